#pragma once
// The engine's one string type: UTF-16 code units with the interface of the standard
// basic string, held in a copy-on-write block shared by copies (constant-time copy, one
// pointer wide), extended with the engine's case, token and pattern operations.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <functional>
#include <iosfwd>
#include <iterator>
#include <string>
#include <type_traits>

namespace Quarn {

// Character traits of 16-bit units. Declared here rather than relying on the library's
// generic traits template, which the standard does not provide for unsigned short. The
// integer type is wider than a unit so that end-of-file never collides with U+FFFF.
struct UniCharTraits {
    using char_type = unsigned short;
    using int_type = unsigned int;
    using off_type = std::streamoff;
    using pos_type = std::streampos;
    using state_type = std::mbstate_t;

    static constexpr void assign(char_type& a, const char_type& b) noexcept { a = b; }
    static constexpr bool eq(char_type a, char_type b) noexcept { return a == b; }
    static constexpr bool lt(char_type a, char_type b) noexcept { return a < b; }
    static int compare(const char_type* a, const char_type* b, std::size_t n) noexcept {
        for (std::size_t i = 0; i < n; ++i)
            if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
        return 0;
    }
    static std::size_t length(const char_type* s) noexcept {
        std::size_t n = 0;
        while (s[n] != 0) ++n;
        return n;
    }
    static const char_type* find(const char_type* s, std::size_t n, const char_type& c) noexcept {
        for (std::size_t i = 0; i < n; ++i)
            if (s[i] == c) return s + i;
        return nullptr;
    }
    static char_type* move(char_type* d, const char_type* s, std::size_t n) noexcept;
    static char_type* copy(char_type* d, const char_type* s, std::size_t n) noexcept;
    static char_type* assign(char_type* d, std::size_t n, char_type c) noexcept {
        for (std::size_t i = 0; i < n; ++i) d[i] = c;
        return d;
    }
    static constexpr char_type to_char_type(int_type c) noexcept { return static_cast<char_type>(c); }
    static constexpr int_type to_int_type(char_type c) noexcept { return c; }
    static constexpr bool eq_int_type(int_type a, int_type b) noexcept { return a == b; }
    static constexpr int_type eof() noexcept { return static_cast<int_type>(-1); }
    static constexpr int_type not_eof(int_type c) noexcept { return c == eof() ? 0 : c; }
};

class unistring {
public:
    using traits_type = UniCharTraits;
    using value_type = unsigned short;
    using size_type = unsigned long;
    using difference_type = long;
    using reference = unsigned short&;
    using const_reference = const unsigned short&;
    using pointer = unsigned short*;
    using const_pointer = const unsigned short*;
    using iterator = unsigned short*;
    using const_iterator = const unsigned short*;
    using reverse_iterator = std::reverse_iterator<iterator>;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;
    // The standard 16-bit string the engine exchanges with streams.
    using std_string = std::basic_string<unsigned short, UniCharTraits>;

    static constexpr size_type npos = static_cast<size_type>(-1);
    static constexpr size_type kMaxLength = 536870910;

    template <class It>
    static constexpr bool IsIterator = std::is_same_v<It, iterator> || std::is_same_v<It, const_iterator>;

    // Construction and assignment.
    unistring() noexcept;
    unistring(const unistring& other);
    unistring(unistring&& other) noexcept;
    unistring(const unistring& other, size_type pos, size_type n = npos);
    unistring(const std_string& other);  // NOLINT: converts freely, as the standard string
    unistring(const unsigned short* s);  // NOLINT
    unistring(const unsigned short* s, size_type n);
    explicit unistring(unsigned short ch);
    unistring(size_type n, unsigned short ch);
    unistring(const wchar_t* s);  // NOLINT
    template <class InputIt, class = typename std::iterator_traits<InputIt>::iterator_category>
    unistring(InputIt first, InputIt last) : unistring() {
        for (; first != last; ++first) push_back(static_cast<unsigned short>(*first));
    }
    ~unistring();

    unistring& operator=(const unistring& other);
    unistring& operator=(unistring&& other) noexcept;
    unistring& operator=(const std_string& other) { return assign(other.data(), other.size()); }
    unistring& operator=(const unsigned short* s) { return assign(s); }
    unistring& operator=(unsigned short ch) { return assign(1, ch); }
    unistring& operator=(const wchar_t* s);

    unistring& assign(const unistring& str);
    unistring& assign(const unistring& str, size_type pos, size_type n = npos);
    unistring& assign(const unsigned short* s);
    unistring& assign(const unsigned short* s, size_type n);
    unistring& assign(size_type n, unsigned short ch);
    unistring& assign(const wchar_t* s, size_type n);

    // Size and capacity.
    size_type size() const noexcept { return Header()->mLength; }
    size_type length() const noexcept { return size(); }
    size_type capacity() const noexcept { return Header()->mCapacity; }
    size_type max_size() const noexcept { return kMaxLength; }
    bool empty() const noexcept { return size() == 0; }
    void resize(size_type n) { resize(n, 0); }
    void resize(size_type n, unsigned short ch);
    void reserve(size_type n = 0);
    void shrink_to_fit() { reserve(0); }
    void clear() noexcept;
    // Empties the string but keeps a block this string alone owns, with its capacity, so
    // that a string filled again and again (a decoder's target) allocates once.
    void ClearKeepingCapacity() noexcept;

    // Access. The mutable forms make the block private: later copies copy the units.
    const unsigned short* c_str() const noexcept { return mData; }
    const unsigned short* data() const noexcept { return mData; }
    unsigned short* data() { return Leak(); }
    const_reference operator[](size_type pos) const noexcept { return mData[pos]; }
    reference operator[](size_type pos) { return Leak()[pos]; }
    const_reference at(size_type pos) const;
    reference at(size_type pos);
    const_reference front() const { return mData[0]; }
    reference front() { return Leak()[0]; }
    const_reference back() const { return mData[size() - 1]; }
    reference back() { return Leak()[size() - 1]; }

    const_iterator begin() const noexcept { return mData; }
    const_iterator end() const noexcept { return mData + size(); }
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }
    iterator begin() { return Leak(); }
    iterator end() { return Leak() + size(); }
    const_reverse_iterator rbegin() const noexcept { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const noexcept { return const_reverse_iterator(begin()); }
    reverse_iterator rbegin() { return reverse_iterator(end()); }
    reverse_iterator rend() { return reverse_iterator(begin()); }

    // Editing.
    unistring& operator+=(const unistring& str) { return append(str); }
    unistring& operator+=(const std_string& str) { return append(str.data(), str.size()); }
    unistring& operator+=(const unsigned short* s) { return append(s); }
    unistring& operator+=(unsigned short ch) { push_back(ch); return *this; }
    unistring& operator+=(const wchar_t* s) { return append(s); }
    unistring& append(const unistring& str);
    unistring& append(const unistring& str, size_type pos, size_type n = npos);
    unistring& append(const unsigned short* s);
    unistring& append(const unsigned short* s, size_type n);
    unistring& append(size_type n, unsigned short ch);
    unistring& append(const wchar_t* s);
    unistring& append(const wchar_t* s, size_type n);
    void push_back(unsigned short ch);
    void pop_back();
    unistring& AppendAscii(const char* s);

    unistring& insert(size_type pos, const unistring& str);
    unistring& insert(size_type pos, const unistring& str, size_type pos2, size_type n = npos);
    unistring& insert(size_type pos, const unsigned short* s);
    unistring& insert(size_type pos, const unsigned short* s, size_type n);
    unistring& insert(size_type pos, size_type n, unsigned short ch);
    unistring& insert(size_type pos, const wchar_t* s);
    // The iterator forms take only iterators, so that a position written as a literal 0
    // picks the position forms, as with the standard string.
    template <class It, class = std::enable_if_t<IsIterator<It>>>
    iterator insert(It p, unsigned short ch) { return InsertAt(p - mData, 1, ch); }
    template <class It, class = std::enable_if_t<IsIterator<It>>>
    iterator insert(It p, size_type n, unsigned short ch) { return InsertAt(p - mData, n, ch); }

    unistring& replace(size_type pos, size_type n, const unistring& str);
    unistring& replace(size_type pos, size_type n, const unistring& str, size_type pos2,
                       size_type n2 = npos);
    unistring& replace(size_type pos, size_type n, const unsigned short* s);
    unistring& replace(size_type pos, size_type n, const unsigned short* s, size_type n2);
    unistring& replace(size_type pos, size_type n, size_type count, unsigned short ch);
    unistring& replace(size_type pos, size_type n, const wchar_t* s);

    unistring& erase(size_type pos = 0, size_type n = npos);
    template <class It, class = std::enable_if_t<IsIterator<It>>>
    iterator erase(It p) { return EraseAt(p - mData, 1); }
    template <class It, class = std::enable_if_t<IsIterator<It>>>
    iterator erase(It first, It last) { return EraseAt(first - mData, last - first); }

    void swap(unistring& other) noexcept { std::swap(mData, other.mData); }
    unistring substr(size_type pos = 0, size_type n = npos) const;
    size_type copy(unsigned short* dst, size_type n, size_type pos = 0) const;
    operator std_string() const { return std_string(mData, size()); }  // NOLINT

    // Searching (standard semantics; npos when nothing is found).
    size_type find(const unistring& str, size_type pos = 0) const noexcept;
    size_type find(const unsigned short* s, size_type pos, size_type n) const noexcept;
    size_type find(const unsigned short* s, size_type pos = 0) const;
    size_type find(unsigned short ch, size_type pos = 0) const noexcept;
    size_type rfind(const unistring& str, size_type pos = npos) const noexcept;
    size_type rfind(const unsigned short* s, size_type pos, size_type n) const noexcept;
    size_type rfind(unsigned short ch, size_type pos = npos) const noexcept;
    size_type find_first_of(const unistring& str, size_type pos = 0) const noexcept;
    size_type find_first_of(const unsigned short* s, size_type pos, size_type n) const noexcept;
    size_type find_first_of(unsigned short ch, size_type pos = 0) const noexcept { return find(ch, pos); }
    size_type find_last_of(const unistring& str, size_type pos = npos) const noexcept;
    size_type find_last_of(const unsigned short* s, size_type pos, size_type n) const noexcept;
    size_type find_last_of(unsigned short ch, size_type pos = npos) const noexcept { return rfind(ch, pos); }
    size_type find_first_not_of(const unistring& str, size_type pos = 0) const noexcept;
    size_type find_first_not_of(const unsigned short* s, size_type pos, size_type n) const noexcept;
    size_type find_first_not_of(unsigned short ch, size_type pos = 0) const noexcept;
    size_type find_last_not_of(const unistring& str, size_type pos = npos) const noexcept;
    size_type find_last_not_of(const unsigned short* s, size_type pos, size_type n) const noexcept;
    size_type find_last_not_of(unsigned short ch, size_type pos = npos) const noexcept;
    bool starts_with(const unistring& str) const noexcept;
    bool ends_with(const unistring& str) const noexcept;

    // Comparison (units as unsigned numbers; on a common prefix the shorter is smaller).
    int compare(const unistring& str) const noexcept;
    int compare(size_type pos, size_type n, const unistring& str) const;
    int compare(size_type pos, size_type n, const unistring& str, size_type pos2,
                size_type n2 = npos) const;
    int compare(const unsigned short* s) const;
    int compare(size_type pos, size_type n, const unsigned short* s, size_type n2) const;

    // The engine's own operations. loc is a locale type; only the Turkish type changes a
    // result (capital I pairs with the dotless i, small i with the dotted capital I).
    bool operator==(const wchar_t* s) const;
    bool CaseInsensitiveEqual(const unistring& other) const;
    bool CaseInsensitiveEqual(const unistring& other, size_type index, size_type count) const;
    int CaseInsensitiveCompare(const unistring& other, int loc) const;
    int CaseInsensitiveCompare(const unsigned short* other, int loc) const;
    void Lowercase(int loc);
    void Uppercase(int loc);
    // Index of the first token at or after start (tokens are separated by space, line and
    // paragraph separators and the controls U+0009..U+000D), or npos; length gets its length.
    size_type GetToken(size_type start, size_type& length) const;
    size_type PatternCount(const unistring& pattern) const;
    size_type FindLastPattern(const unistring& pattern, int loc) const;
    bool ReplaceAll(const unistring& find, const unistring& replacement);
    void DeleteChar(unsigned short ch);
    int ExtractTrailingNumber(int& start) const;
    // The decimal text of an integer in the system locale's conventions, replacing the
    // contents; and this text read as a number in those conventions (its integer part).
    unistring& NumToString(long value);
    unistring& NumToString(long long value);
    long long StringToNum() const;

    // Conversions to and from 8-bit text (encoding numbers as Unicode::Encoding). Output
    // that does not fit is shortened at a unit boundary (never inside a surrogate pair)
    // rather than refused; a failed conversion gives the documented empty result.
    bool ConvertToCString(char* buffer, size_type size, int encoding) const;
    bool ConvertToPascalString(unsigned char* buffer, size_type size, int encoding) const;
    bool ConvertToNonUnichars(char* buffer, size_type* length, int encoding) const;
    bool ConvertToStdString(std::string& out, int encoding) const;
    bool ConvertFromNonUnichars(const char* bytes, size_type length, int encoding);
    bool ConvertFromCString(const char* text, int encoding);
    bool ConvertFromStdString(const std::string& text, int encoding);
    // The platform's own strings are UTF-8 text; read in composed form (NFC).
    void ConvertFromPlatformString(const std::string& utf8);
    std::string ConvertToPlatformString() const;
    // Fills the encoding table and installs the 16-bit stream facets in the global
    // locale; called by the runtime's start-up before any conversion.
    static void SetupEncodingTable();

    // Removes menu mnemonic markers: a "(&X)" accelerator suffix, and "&" (with bit 0
    // of options, "&&" stands for a literal "&").
    void CleanupString(int options);
    // Percent-encoded UTF-8 for a URL component.
    bool ConvertToUTF8URL(std::string& out) const;
    // Percent-encoded UTF-8 for the whole address a web viewer opens.
    unistring GetAsWebViewerURL() const;

private:
    struct Rep {
        uint32_t mLength;
        uint32_t mCapacity;
        int32_t mRefCount;  // 0: one owner; n > 0: n + 1 owners; -1: private
    };
    static_assert(sizeof(Rep) % alignof(unsigned short) == 0);

    Rep* Header() const noexcept { return reinterpret_cast<Rep*>(mData) - 1; }
    static unsigned short* EmptyData() noexcept;
    static bool IsEmptyRep(const Rep* rep) noexcept { return rep->mCapacity == 0; }
    static unsigned short* Allocate(size_type capacity, size_type oldCapacity);
    static unsigned short* ShareOrCopy(unsigned short* data);
    static void Release(unsigned short* data) noexcept;
    static size_type CheckPos(size_type pos, size_type size, const char* what);
    static size_type Clamp(size_type pos, size_type n, size_type size) {
        return n > size - pos ? size - pos : n;
    }

    // Makes room for n2 units in place of the n1 units at pos (pos and n1 already
    // checked), with a private block; returns the start of the room.
    unsigned short* Mutate(size_type pos, size_type n1, size_type n2, const char* what);
    unistring& ReplaceUnits(size_type pos, size_type n1, const unsigned short* s, size_type n2,
                            const char* what);
    unistring& ReplaceFill(size_type pos, size_type n1, size_type n2, unsigned short ch,
                           const char* what);
    unistring& ReplaceWide(size_type pos, size_type n1, const wchar_t* s, size_type n2,
                           const char* what);
    unsigned short* Leak();
    iterator InsertAt(difference_type pos, size_type n, unsigned short ch);
    iterator EraseAt(difference_type pos, difference_type n);

    unsigned short* mData;
};

// Concatenation and comparison.
unistring operator+(const unistring& a, const unistring& b);
unistring operator+(const unistring& a, const unsigned short* b);
unistring operator+(const unsigned short* a, const unistring& b);
unistring operator+(const unistring& a, unsigned short b);
unistring operator+(unsigned short a, const unistring& b);
inline bool operator==(const unistring& a, const unistring& b) noexcept {
    return a.size() == b.size() && a.compare(b) == 0;
}
inline bool operator==(const unistring& a, const unsigned short* b) { return a.compare(b) == 0; }
inline std::strong_ordering operator<=>(const unistring& a, const unistring& b) noexcept {
    return a.compare(b) <=> 0;
}
inline void swap(unistring& a, unistring& b) noexcept { a.swap(b); }
// Writes the string as UTF-8 (up to a U+0000); a failed conversion sets the bad flag.
std::ostream& operator<<(std::ostream& out, const unistring& s);

}  // namespace Quarn

template <>
struct std::hash<Quarn::unistring> {
    std::size_t operator()(const Quarn::unistring& s) const noexcept;
};
