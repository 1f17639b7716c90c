/*
 * Implements a copy-on-write string of 16-bit units that points at the text of a block whose
 * header, just before the text, holds length, capacity and an owner count. A count of 0 means one
 * owner, a positive n means n + 1 owners, and -1 marks a private block that copies must duplicate.
 * Edits of a range check the position, clamp the length and call Mutate, which opens a gap in an
 * unshared block for the caller to fill. Writable references and iterators come from Leak, which
 * marks the block private until a later edit resets the count.
 */
#include "Support/Text/unistring.h"

#include <atomic>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include "Support/Runtime/RefCountedObj.h"
#include "Support/Text/Unicode.h"
#include "Support/Text/UnicodeTables.h"

namespace Quarn {

namespace {

// The one block every empty string points at: length 0, capacity 0, never freed.
struct EmptyBlock {
    // These three fields stand in for the header that the string code finds by stepping one Rep
    // back from the text, so their order and sizes have to match Rep.
    uint32_t mLength = 0;
    uint32_t mCapacity = 0;
    int32_t mRefCount = 0;
    unsigned short mTerminator[2] = {0, 0};
};
EmptyBlock sEmptyBlock;

// The count is changed by atomic read-modify-writes (on other threads too, by other
// owners of the block); plain reads and writes of it go through these.
int32_t LoadCount(int32_t& count) {
    return std::atomic_ref<int32_t>(count).load(std::memory_order_acquire);
}
void StoreCount(int32_t& count, int32_t value) {
    std::atomic_ref<int32_t>(count).store(value, std::memory_order_relaxed);
}

// Both constants serve the page rounding in Allocate; the overhead is counted there but not
// requested from operator new.
constexpr unistring::size_type kPageSize = 4096;
constexpr unistring::size_type kAllocatorOverhead = 16;

unsigned short LowerOf(unsigned short ch, int loc) {
    if (loc == Unicode::kTurkishLocale && ch == 0x0049) ch = 0x0131;
    unsigned short mapped = Unicode::CaseOf(ch).mLower;
    return mapped ? mapped : ch;
}

unsigned short UpperOf(unsigned short ch, int loc) {
    // The mirror case: small i turns into dotted capital 0x0130 before the lookup.
    if (loc == Unicode::kTurkishLocale && ch == 0x0069) ch = 0x0130;
    unsigned short mapped = Unicode::CaseOf(ch).mUpper;
    return mapped ? mapped : ch;
}

bool IsTokenSeparator(unsigned short ch) {
    // Tab through carriage return are control characters in Unicode, so the separator categories
    // below would miss them.
    if (ch >= 0x0009 && ch <= 0x000D) return true;
    unsigned char category = Unicode::CategoryOf(ch);
    return category == Unicode::kSeparatorSpace || category == Unicode::kSeparatorLine ||
           category == Unicode::kSeparatorParagraph;
}

// Full-width digits count like ASCII ones, so 0xFF15 gives 5. Other number characters give 0, yet
// ExtractTrailingNumber still lets them take up a decimal place.
int DigitValue(unsigned short ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 0xFF10 && ch <= 0xFF19) return ch - 0xFF10;
    return 0;
}

// Returns its argument so that the check can sit inside the call that reads the pointer, as in
// length(CheckNull(s)).
const unsigned short* CheckNull(const unsigned short* s) {
    if (!s) throw std::logic_error("basic_string: construction from null is not valid");
    return s;
}

}  // namespace

UniCharTraits::char_type* UniCharTraits::move(char_type* d, const char_type* s, std::size_t n) noexcept {
    // The ranges may overlap, which Mutate relies on when it shifts a tail within one block.
    if (n) std::memmove(d, s, n * sizeof(char_type));
    return d;
}

UniCharTraits::char_type* UniCharTraits::copy(char_type* d, const char_type* s, std::size_t n) noexcept {
    // The ranges must not overlap. A zero count skips memcpy because the source may then be null,
    // as when a null pointer with length 0 is assigned.
    if (n) std::memcpy(d, s, n * sizeof(char_type));
    return d;
}

// ---- Blocks ----

unsigned short* unistring::EmptyData() noexcept { return sEmptyBlock.mTerminator; }

// Returns the text of a new block with count 0, length 0 and a terminator in front; the caller
// sets the real length afterwards. oldCapacity is the capacity being outgrown, and 0 turns
// doubling off.
unsigned short* unistring::Allocate(size_type capacity, size_type oldCapacity) {
    if (capacity > kMaxLength) throw std::length_error("basic_string::_S_create");
    // Growth doubles unless more is asked for, which keeps the cost of repeated small appends
    // linear overall. Outgrowing 100 with a request for 101 gives 200, while a request for 250
    // stays 250.
    if (capacity > oldCapacity && capacity < 2 * oldCapacity) capacity = 2 * oldCapacity;
    // A block that spans pages fills its last page.
    size_type bytes = sizeof(Rep) + (capacity + 1) * sizeof(unsigned short) + kAllocatorOverhead;
    // With a 12-byte header, a request for 3000 units counts 12 + 6002 + 16 = 6030 bytes, rounds
    // up to 8192 and yields a capacity of 4081.
    if (bytes > kPageSize) {
        bytes = (bytes + kPageSize - 1) / kPageSize * kPageSize;
        capacity = (bytes - kAllocatorOverhead - sizeof(Rep)) / sizeof(unsigned short) - 1;
    }
    // Doubling and page rounding can both pass the limit tested on entry, so it is applied again.
    if (capacity > kMaxLength) capacity = kMaxLength;
    if (capacity == 0) capacity = 1;  // capacity 0 marks the shared empty block
    // One unit beyond the capacity is requested for the terminator, so a zero may be stored at
    // index capacity.
    void* raw = ::operator new(sizeof(Rep) + (capacity + 1) * sizeof(unsigned short));
    Rep* rep = static_cast<Rep*>(raw);
    rep->mLength = 0;
    rep->mCapacity = static_cast<uint32_t>(capacity);
    rep->mRefCount = 0;
    unsigned short* data = reinterpret_cast<unsigned short*>(rep + 1);
    data[0] = 0;
    return data;
}

// Gives the caller its own claim on the text: the empty block as it is, a private block as a fresh
// copy, and otherwise the same block with one more owner counted. A private block can't be shared
// because a reference handed out by Leak may still write to it, and the change would show in both
// strings.
unsigned short* unistring::ShareOrCopy(unsigned short* data) {
    Rep* rep = reinterpret_cast<Rep*>(data) - 1;
    if (IsEmptyRep(rep)) return data;
    if (LoadCount(rep->mRefCount) < 0) {
        unsigned short* copy = Allocate(rep->mLength, 0);
        // Copies one unit more than the length so that the terminator comes along.
        UniCharTraits::copy(copy, data, rep->mLength + 1);
        (reinterpret_cast<Rep*>(copy) - 1)->mLength = rep->mLength;
        return copy;
    }
    AtomicCount32Inc(rep->mRefCount);
    return data;
}

// Gives up one owner's claim and frees the block with the last one. If two owners both load 1 and
// both decrement, the results are 0 and -1, and the owner that gets -1 frees the block; the test
// therefore relies on the decrement returning the new count.
void unistring::Release(unsigned short* data) noexcept {
    if (data == EmptyData()) return;
    Rep* rep = reinterpret_cast<Rep*>(data) - 1;
    // A private block (-1) and a block with one owner (0) are freed without an atomic
    // operation: no other string can reach them.
    if (LoadCount(rep->mRefCount) <= 0 || AtomicCount32Dec(rep->mRefCount) < 0) ::operator delete(rep);
}

// A pos equal to size passes, since that is where text is added at the end. what becomes the text
// of the exception.
unistring::size_type unistring::CheckPos(size_type pos, size_type size, const char* what) {
    if (pos > size) throw std::out_of_range(what);
    return pos;
}

// Turns the n1 units at pos into a gap of n2 units, keeps the text on both sides and returns the
// start of the gap, which the caller must fill. Callers ensure that pos + n1 is at most the size,
// or the tail length would wrap. With 5 units, pos 1, n1 2 and n2 4, the new size is 7 and the two
// units at 3 move to 5.
unsigned short* unistring::Mutate(size_type pos, size_type n1, size_type n2, const char* what) {
    Rep* rep = Header();
    const size_type oldSize = rep->mLength;
    // Tested by subtraction, so no sum can overflow before the limit is checked.
    if (n2 > n1 && n2 - n1 > kMaxLength - oldSize) throw std::length_error(what);
    const size_type newSize = oldSize - n1 + n2;
    const size_type tail = oldSize - pos - n1;
    if (newSize == 0) {  // an empty result goes back to the shared empty block
        Release(mData);
        mData = EmptyData();
        return mData;
    }
    // Room alone isn't enough: a block with other owners must stay unchanged, because writing into
    // it would alter their text too.
    if (IsEmptyRep(rep) || LoadCount(rep->mRefCount) > 0 || newSize > rep->mCapacity) {
        // Allocation comes before any change, so if it throws, the string still has its old text.
        // The old block is released only after both sides of the gap are copied out of it.
        unsigned short* fresh = Allocate(newSize, IsEmptyRep(rep) ? 0 : rep->mCapacity);
        UniCharTraits::copy(fresh, mData, pos);
        UniCharTraits::copy(fresh + pos + n2, mData + pos + n1, tail);
        Release(mData);
        mData = fresh;
    } else {
        if (tail && n1 != n2) UniCharTraits::move(mData + pos + n2, mData + pos + n1, tail);
        StoreCount(Header()->mRefCount, 0);  // a changed block may be shared again
    }
    Header()->mLength = static_cast<uint32_t>(newSize);
    mData[newSize] = 0;
    return mData + pos;
}

// Prepares the text for writing through a reference or iterator that the caller may keep.
unsigned short* unistring::Leak() {
    Rep* rep = Header();
    if (IsEmptyRep(rep)) return mData;
    // With nothing to replace, Mutate takes its shared branch and copies a non-empty text whole,
    // as tail, into a block of this string's own.
    if (LoadCount(rep->mRefCount) > 0) Mutate(0, 0, 0, "basic_string::_M_leak");
    // From here on ShareOrCopy duplicates the text instead of sharing it, until an edit that
    // invalidates outstanding references sets the count back to 0.
    StoreCount(Header()->mRefCount, -1);
    return mData;
}

unistring& unistring::ReplaceUnits(size_type pos, size_type n1, const unsigned short* s,
                                   size_type n2, const char* what) {
    CheckPos(pos, size(), what);
    n1 = Clamp(pos, n1, size());
    // Mutate may shift or free the block that s points into. A source string that shares this
    // block lands here as well, because its text pointer is the same. Testing n2 first lets a null
    // source with length 0 pass by.
    if (n2 && s >= mData && s <= mData + size()) {
        // The source lies inside this string: take a copy first.
        std::vector<unsigned short> hold(s, s + n2);
        std::memcpy(Mutate(pos, n1, n2, what), hold.data(), n2 * sizeof(unsigned short));
        return *this;
    }
    unsigned short* room = Mutate(pos, n1, n2, what);
    UniCharTraits::copy(room, s, n2);
    return *this;
}

// ch arrives by value, so filling with one of this string's own units works even when Mutate moves
// the text.
unistring& unistring::ReplaceFill(size_type pos, size_type n1, size_type n2, unsigned short ch,
                                  const char* what) {
    CheckPos(pos, size(), what);
    n1 = Clamp(pos, n1, size());
    UniCharTraits::assign(Mutate(pos, n1, n2, what), n2, ch);
    return *this;
}

unistring& unistring::ReplaceWide(size_type pos, size_type n1, const wchar_t* s, size_type n2,
                                  const char* what) {
    if (!s && n2) throw std::logic_error("basic_string: construction from null is not valid");
    CheckPos(pos, size(), what);
    n1 = Clamp(pos, n1, size());
    unsigned short* room = Mutate(pos, n1, n2, what);
    // Keeps the low 16 bits of each value, so a wide 0x1F600 is stored as the single unit 0xF600
    // and not as a surrogate pair.
    for (size_type i = 0; i < n2; ++i) room[i] = static_cast<unsigned short>(s[i] & 0xFFFF);
    return *this;
}

// ---- Construction ----

unistring::unistring() noexcept : mData(EmptyData()) {}
unistring::unistring(const unistring& other) : mData(ShareOrCopy(other.mData)) {}
// The source is left on the empty block, so it remains a usable string and its destructor frees
// nothing.
unistring::unistring(unistring&& other) noexcept : mData(other.mData) { other.mData = EmptyData(); }
// Delegating to the default constructor first gives mData a valid block, which ReplaceUnits reads
// and which the destructor releases if a later step throws. The other filling constructors work
// the same way.
unistring::unistring(const unistring& other, size_type pos, size_type n) : unistring() {
    CheckPos(pos, other.size(), "basic_string::basic_string");
    ReplaceUnits(0, 0, other.mData + pos, Clamp(pos, n, other.size()), "basic_string::basic_string");
}
unistring::unistring(const std_string& other) : unistring() {
    ReplaceUnits(0, 0, other.data(), other.size(), "basic_string::basic_string");
}
unistring::unistring(const unsigned short* s) : unistring() {
    CheckNull(s);
    ReplaceUnits(0, 0, s, UniCharTraits::length(s), "basic_string::basic_string");
}
unistring::unistring(const unsigned short* s, size_type n) : unistring() {
    // Null is accepted together with length 0 and gives an empty string.
    if (n) CheckNull(s);
    ReplaceUnits(0, 0, s, n, "basic_string::basic_string");
}
unistring::unistring(unsigned short ch) : unistring() { ReplaceFill(0, 0, 1, ch, "basic_string::basic_string"); }
unistring::unistring(size_type n, unsigned short ch) : unistring() {
    ReplaceFill(0, 0, n, ch, "basic_string::basic_string");
}
unistring::unistring(const wchar_t* s) : unistring() {
    if (!s) throw std::logic_error("basic_string: construction from null is not valid");
    ReplaceWide(0, 0, s, std::wcslen(s), "basic_string::basic_string");
}
unistring::~unistring() { Release(mData); }

unistring& unistring::operator=(const unistring& other) {
    // Equal pointers mean that both strings already hold the same block, which covers
    // self-assignment and two strings on the empty block.
    if (mData != other.mData) {
        // The new text is claimed before the old one is released: duplicating a private source can
        // throw, and this string must then still hold its own text.
        unsigned short* shared = ShareOrCopy(other.mData);
        Release(mData);
        mData = shared;
    }
    return *this;
}
unistring& unistring::operator=(unistring&& other) noexcept {
    // Without this test, a string moved onto itself would release its text and end up empty.
    if (this != &other) {
        Release(mData);
        mData = other.mData;
        other.mData = EmptyData();
    }
    return *this;
}
unistring& unistring::operator=(const wchar_t* s) {
    if (!s) throw std::logic_error("basic_string: construction from null is not valid");
    return assign(s, std::wcslen(s));
}

unistring& unistring::assign(const unistring& str) { return *this = str; }
unistring& unistring::assign(const unistring& str, size_type pos, size_type n) {
    CheckPos(pos, str.size(), "basic_string::assign");
    // str may be this very string; assigning a part of itself works because ReplaceUnits saves a
    // source that lies in its own text.
    return ReplaceUnits(0, size(), str.mData + pos, Clamp(pos, n, str.size()), "basic_string::assign");
}
unistring& unistring::assign(const unsigned short* s) {
    return ReplaceUnits(0, size(), s, UniCharTraits::length(CheckNull(s)), "basic_string::assign");
}
unistring& unistring::assign(const unsigned short* s, size_type n) {
    return ReplaceUnits(0, size(), n ? CheckNull(s) : s, n, "basic_string::assign");
}
unistring& unistring::assign(size_type n, unsigned short ch) {
    return ReplaceFill(0, size(), n, ch, "basic_string::assign");
}
unistring& unistring::assign(const wchar_t* s, size_type n) {
    return ReplaceWide(0, size(), s, n, "basic_string::assign");
}

// ---- Size and capacity ----

void unistring::resize(size_type n, unsigned short ch) {
    // Growing appends copies of ch. Shrinking goes through erase, so resizing a filled string to 0
    // also gives up its block.
    if (n > kMaxLength) throw std::length_error("basic_string::resize");
    if (n > size())
        append(n - size(), ch);
    else if (n < size())
        erase(n);
}

// Makes room for n units and gives a shared string a block of its own. A request below the current
// size counts as the size, and a request of 0 on an empty string drops whatever block it still
// holds.
void unistring::reserve(size_type n) {
    if (n > kMaxLength) throw std::length_error("basic_string::reserve");
    if (n < size()) n = size();
    const bool shared = !IsEmptyRep(Header()) && LoadCount(Header()->mRefCount) > 0;
    if (n == capacity() && !shared) return;
    if (n == 0) {
        clear();
        return;
    }
    if (n <= capacity() && !shared) return;  // never shrinks in place
    // Passing 0 as the old capacity turns doubling off, so the block is sized for n, apart from
    // page rounding.
    unsigned short* fresh = Allocate(n, 0);
    UniCharTraits::copy(fresh, mData, size() + 1);
    (reinterpret_cast<Rep*>(fresh) - 1)->mLength = static_cast<uint32_t>(size());
    Release(mData);
    mData = fresh;
}

// Gives up the block and its capacity; ClearKeepingCapacity is the variant that keeps an unshared
// block for reuse.
void unistring::clear() noexcept {
    Release(mData);
    mData = EmptyData();
}

void unistring::ClearKeepingCapacity() noexcept {
    Rep* rep = Header();
    if (IsEmptyRep(rep) || LoadCount(rep->mRefCount) > 0) {  // shared: the other owners keep it
        clear();
        return;
    }
    rep->mLength = 0;
    mData[0] = 0;
    StoreCount(rep->mRefCount, 0);  // a changed block may be shared again
}

unistring::const_reference unistring::at(size_type pos) const {
    if (pos >= size()) throw std::out_of_range("basic_string::at");
    return mData[pos];
}
unistring::reference unistring::at(size_type pos) {
    if (pos >= size()) throw std::out_of_range("basic_string::at");
    // Even a mere read through this overload makes the block private, so copies taken before the
    // next edit duplicate the text.
    return Leak()[pos];
}

// ---- Editing ----

unistring& unistring::append(const unistring& str) {
    // An empty string takes over str as a whole, sharing its block where possible instead of
    // copying units. A string with a private block is excluded and goes through ReplaceUnits.
    if (empty() && (IsEmptyRep(Header()) || LoadCount(Header()->mRefCount) >= 0)) return *this = str;
    return ReplaceUnits(size(), 0, str.mData, str.size(), "basic_string::append");
}
unistring& unistring::append(const unistring& str, size_type pos, size_type n) {
    CheckPos(pos, str.size(), "basic_string::append");
    return ReplaceUnits(size(), 0, str.mData + pos, Clamp(pos, n, str.size()), "basic_string::append");
}
unistring& unistring::append(const unsigned short* s) {
    return ReplaceUnits(size(), 0, s, UniCharTraits::length(CheckNull(s)), "basic_string::append");
}
unistring& unistring::append(const unsigned short* s, size_type n) {
    return ReplaceUnits(size(), 0, n ? CheckNull(s) : s, n, "basic_string::append");
}
unistring& unistring::append(size_type n, unsigned short ch) {
    return ReplaceFill(size(), 0, n, ch, "basic_string::append");
}
unistring& unistring::append(const wchar_t* s) {
    if (!s) throw std::logic_error("basic_string: construction from null is not valid");
    return ReplaceWide(size(), 0, s, std::wcslen(s), "basic_string::append");
}
unistring& unistring::append(const wchar_t* s, size_type n) {
    return ReplaceWide(size(), 0, s, n, "basic_string::append");
}
void unistring::push_back(unsigned short ch) {
    // Appending to an unshared block with room is the common case of every expander and
    // builder: store the unit without the general replace path.
    Rep* rep = Header();
    // Capacity leaves out the terminator's place, so a length just below it has room for both
    // stores. A private block passes the test too, since it has a single owner.
    if (!IsEmptyRep(rep) && LoadCount(rep->mRefCount) <= 0 && rep->mLength < rep->mCapacity) {
        mData[rep->mLength] = ch;
        mData[++rep->mLength] = 0;
        StoreCount(rep->mRefCount, 0);  // a changed block may be shared again
        return;
    }
    ReplaceFill(size(), 0, 1, ch, "basic_string::push_back");
}
// On an empty string size() - 1 wraps to the largest value, and erase throws out_of_range.
void unistring::pop_back() { erase(size() - 1, 1); }

unistring& unistring::AppendAscii(const char* s) {
    // Null appends nothing here, whereas append throws for a null pointer given without a length.
    if (!s) return *this;
    const size_type n = std::strlen(s);
    // Checked before size() + n is formed for reserve, so the sum stays within the limit.
    if (n > kMaxLength - size()) throw std::length_error("basic_string::append");
    reserve(size() + n);
    unsigned short* room = Mutate(size(), 0, n, "basic_string::append");
    // Bytes above 0x7F are taken as Latin-1, one unit each.
    for (size_type i = 0; i < n; ++i) room[i] = static_cast<unsigned char>(s[i]);
    return *this;
}

unistring& unistring::insert(size_type pos, const unistring& str) {
    return ReplaceUnits(pos, 0, str.mData, str.size(), "basic_string::insert");
}
unistring& unistring::insert(size_type pos, const unistring& str, size_type pos2, size_type n) {
    CheckPos(pos2, str.size(), "basic_string::insert");
    return ReplaceUnits(pos, 0, str.mData + pos2, Clamp(pos2, n, str.size()), "basic_string::insert");
}
unistring& unistring::insert(size_type pos, const unsigned short* s) {
    return ReplaceUnits(pos, 0, s, UniCharTraits::length(CheckNull(s)), "basic_string::insert");
}
unistring& unistring::insert(size_type pos, const unsigned short* s, size_type n) {
    return ReplaceUnits(pos, 0, n ? CheckNull(s) : s, n, "basic_string::insert");
}
unistring& unistring::insert(size_type pos, size_type n, unsigned short ch) {
    return ReplaceFill(pos, 0, n, ch, "basic_string::insert");
}
unistring& unistring::insert(size_type pos, const wchar_t* s) {
    if (!s) throw std::logic_error("basic_string: construction from null is not valid");
    return ReplaceWide(pos, 0, s, std::wcslen(s), "basic_string::insert");
}
unistring::iterator unistring::InsertAt(difference_type pos, size_type n, unsigned short ch) {
    ReplaceFill(static_cast<size_type>(pos), 0, n, ch, "basic_string::insert");
    // The insertion can move the text to another block, so the iterator is built from the position
    // afterwards, and Leak makes it writable.
    return Leak() + pos;
}

unistring& unistring::replace(size_type pos, size_type n, const unistring& str) {
    return ReplaceUnits(pos, n, str.mData, str.size(), "basic_string::replace");
}
unistring& unistring::replace(size_type pos, size_type n, const unistring& str, size_type pos2,
                              size_type n2) {
    CheckPos(pos2, str.size(), "basic_string::replace");
    return ReplaceUnits(pos, n, str.mData + pos2, Clamp(pos2, n2, str.size()), "basic_string::replace");
}
unistring& unistring::replace(size_type pos, size_type n, const unsigned short* s) {
    return ReplaceUnits(pos, n, s, UniCharTraits::length(CheckNull(s)), "basic_string::replace");
}
unistring& unistring::replace(size_type pos, size_type n, const unsigned short* s, size_type n2) {
    return ReplaceUnits(pos, n, n2 ? CheckNull(s) : s, n2, "basic_string::replace");
}
unistring& unistring::replace(size_type pos, size_type n, size_type count, unsigned short ch) {
    return ReplaceFill(pos, n, count, ch, "basic_string::replace");
}
unistring& unistring::replace(size_type pos, size_type n, const wchar_t* s) {
    if (!s) throw std::logic_error("basic_string: construction from null is not valid");
    return ReplaceWide(pos, n, s, std::wcslen(s), "basic_string::replace");
}

unistring& unistring::erase(size_type pos, size_type n) {
    CheckPos(pos, size(), "basic_string::erase");
    n = Clamp(pos, n, size());
    if (pos == 0 && n == size()) {
        clear();
        return *this;
    }
    // An empty range skips Mutate, which would otherwise copy a shared block without changing
    // anything.
    if (n) Mutate(pos, n, 0, "basic_string::erase");
    return *this;
}
unistring::iterator unistring::EraseAt(difference_type pos, difference_type n) {
    erase(static_cast<size_type>(pos), static_cast<size_type>(n));
    return Leak() + pos;
}

// Copies the units, even when the whole text is asked for, rather than sharing the block.
unistring unistring::substr(size_type pos, size_type n) const {
    CheckPos(pos, size(), "basic_string::substr");
    return unistring(mData + pos, Clamp(pos, n, size()));
}

// Writes no terminator. The result is the number of units written, which dst must have room for.
unistring::size_type unistring::copy(unsigned short* dst, size_type n, size_type pos) const {
    CheckPos(pos, size(), "basic_string::copy");
    n = Clamp(pos, n, size());
    UniCharTraits::copy(dst, mData + pos, n);
    return n;
}

// ---- Searching ----

unistring::size_type unistring::find(const unistring& str, size_type pos) const noexcept {
    return find(str.mData, pos, str.size());
}
unistring::size_type unistring::find(const unsigned short* s, size_type pos, size_type n) const noexcept {
    const size_type len = size();
    // An empty pattern matches at any position up to and including the end.
    if (n == 0) return pos <= len ? pos : npos;
    // Has to come before the loop, where len - n would wrap for a pattern longer than the text.
    if (n > len) return npos;
    for (size_type i = pos; i <= len - n; ++i)
        if (mData[i] == s[0] && UniCharTraits::compare(mData + i, s, n) == 0) return i;
    return npos;
}
unistring::size_type unistring::find(const unsigned short* s, size_type pos) const {
    return find(CheckNull(s), pos, UniCharTraits::length(s));
}
unistring::size_type unistring::find(unsigned short ch, size_type pos) const noexcept {
    for (size_type i = pos; i < size(); ++i)
        if (mData[i] == ch) return i;
    return npos;
}
unistring::size_type unistring::rfind(const unistring& str, size_type pos) const noexcept {
    return rfind(str.mData, pos, str.size());
}
unistring::size_type unistring::rfind(const unsigned short* s, size_type pos, size_type n) const noexcept {
    const size_type len = size();
    if (n > len) return npos;
    // Starts at the last place where n units still fit, or at pos if that is earlier: with 10
    // units, n 3 and pos npos, the start is 7. An empty pattern matches right there.
    size_type i = len - n < pos ? len - n : pos;
    for (;; --i) {
        if (UniCharTraits::compare(mData + i, s, n) == 0) return i;
        // The index is unsigned, so the stop at 0 has to come before the decrement.
        if (i == 0) return npos;
    }
}
unistring::size_type unistring::rfind(unsigned short ch, size_type pos) const noexcept {
    return rfind(&ch, pos, 1);
}
unistring::size_type unistring::find_first_of(const unistring& str, size_type pos) const noexcept {
    return find_first_of(str.mData, pos, str.size());
}
unistring::size_type unistring::find_first_of(const unsigned short* s, size_type pos, size_type n) const noexcept {
    for (size_type i = pos; i < size(); ++i)
        if (UniCharTraits::find(s, n, mData[i])) return i;
    return npos;
}
unistring::size_type unistring::find_last_of(const unistring& str, size_type pos) const noexcept {
    return find_last_of(str.mData, pos, str.size());
}
unistring::size_type unistring::find_last_of(const unsigned short* s, size_type pos, size_type n) const noexcept {
    // Without this exit, size() - 1 below would wrap and the scan would start far outside the
    // text.
    if (empty()) return npos;
    for (size_type i = pos < size() - 1 ? pos : size() - 1;; --i) {
        if (UniCharTraits::find(s, n, mData[i])) return i;
        if (i == 0) return npos;
    }
}
unistring::size_type unistring::find_first_not_of(const unistring& str, size_type pos) const noexcept {
    return find_first_not_of(str.mData, pos, str.size());
}
unistring::size_type unistring::find_first_not_of(const unsigned short* s, size_type pos, size_type n) const noexcept {
    for (size_type i = pos; i < size(); ++i)
        if (!UniCharTraits::find(s, n, mData[i])) return i;
    return npos;
}
unistring::size_type unistring::find_first_not_of(unsigned short ch, size_type pos) const noexcept {
    return find_first_not_of(&ch, pos, 1);
}
unistring::size_type unistring::find_last_not_of(const unistring& str, size_type pos) const noexcept {
    return find_last_not_of(str.mData, pos, str.size());
}
unistring::size_type unistring::find_last_not_of(const unsigned short* s, size_type pos, size_type n) const noexcept {
    if (empty()) return npos;
    for (size_type i = pos < size() - 1 ? pos : size() - 1;; --i) {
        if (!UniCharTraits::find(s, n, mData[i])) return i;
        if (i == 0) return npos;
    }
}
unistring::size_type unistring::find_last_not_of(unsigned short ch, size_type pos) const noexcept {
    return find_last_not_of(&ch, pos, 1);
}
bool unistring::starts_with(const unistring& str) const noexcept {
    return str.size() <= size() && UniCharTraits::compare(mData, str.mData, str.size()) == 0;
}
bool unistring::ends_with(const unistring& str) const noexcept {
    // The size test runs first so that the offset size() - str.size() can't wrap.
    return str.size() <= size() &&
           UniCharTraits::compare(mData + size() - str.size(), str.mData, str.size()) == 0;
}

// ---- Comparison ----

namespace {
// Compares the common length first and lets the lengths decide only on a tie, so a prefix sorts
// before the longer text.
int CompareUnits(const unsigned short* a, unistring::size_type na, const unsigned short* b,
                 unistring::size_type nb) {
    int r = UniCharTraits::compare(a, b, na < nb ? na : nb);
    if (r != 0) return r;
    return na < nb ? -1 : (na > nb ? 1 : 0);
}
}  // namespace

int unistring::compare(const unistring& str) const noexcept {
    return CompareUnits(mData, size(), str.mData, str.size());
}
int unistring::compare(size_type pos, size_type n, const unistring& str) const {
    CheckPos(pos, size(), "basic_string::compare");
    return CompareUnits(mData + pos, Clamp(pos, n, size()), str.mData, str.size());
}
int unistring::compare(size_type pos, size_type n, const unistring& str, size_type pos2,
                       size_type n2) const {
    CheckPos(pos, size(), "basic_string::compare");
    CheckPos(pos2, str.size(), "basic_string::compare");
    return CompareUnits(mData + pos, Clamp(pos, n, size()), str.mData + pos2, Clamp(pos2, n2, str.size()));
}
int unistring::compare(const unsigned short* s) const {
    return CompareUnits(mData, size(), CheckNull(s), UniCharTraits::length(s));
}
int unistring::compare(size_type pos, size_type n, const unsigned short* s, size_type n2) const {
    CheckPos(pos, size(), "basic_string::compare");
    return CompareUnits(mData + pos, Clamp(pos, n, size()), s, n2);
}

unistring operator+(const unistring& a, const unistring& b) {
    unistring r;
    r.reserve(a.size() + b.size());
    // append returns an lvalue reference, so std::move is needed to move the local string out
    // instead of copying it.
    return std::move(r.append(a).append(b));
}
unistring operator+(const unistring& a, const unsigned short* b) { return a + unistring(b); }
unistring operator+(const unsigned short* a, const unistring& b) { return unistring(a) + b; }
unistring operator+(const unistring& a, unsigned short b) {
    unistring r(a);
    r.push_back(b);
    return r;
}
unistring operator+(unsigned short a, const unistring& b) { return unistring(a) + b; }

// ---- The engine's own operations ----

bool unistring::operator==(const wchar_t* s) const {
    // Null equals nothing, not even an empty string. The loop tests the size before it reads a
    // unit, and the last line rejects a text that is longer than s.
    if (!s) return false;
    size_type i = 0;
    for (; s[i] != 0; ++i)
        if (i >= size() || mData[i] != static_cast<unsigned short>(s[i] & 0xFFFF)) return false;
    return i == size();
}

bool unistring::CaseInsensitiveEqual(const unistring& other) const {
    // Lowering works unit by unit and never changes the length, so texts of different sizes can't
    // match.
    if (size() != other.size()) return false;
    for (size_type i = 0; i < size(); ++i)
        if (LowerOf(mData[i], 0) != LowerOf(other.mData[i], 0)) return false;
    return true;
}

// Compares count units of this string from index on with the first count units of other and
// ignores the rest of both. Testing index first keeps size() - index from wrapping.
bool unistring::CaseInsensitiveEqual(const unistring& other, size_type index, size_type count) const {
    if (other.size() < count || index > size() || size() - index < count) return false;
    for (size_type i = 0; i < count; ++i)
        if (LowerOf(mData[index + i], 0) != LowerOf(other.mData[i], 0)) return false;
    return true;
}

namespace {
int CaseCompare(const unsigned short* a, unistring::size_type na, const unsigned short* b,
                unistring::size_type nb, int loc) {
    const unistring::size_type n = na < nb ? na : nb;
    for (unistring::size_type i = 0; i < n; ++i) {
        unsigned short x = LowerOf(a[i], loc), y = LowerOf(b[i], loc);
        if (x != y) return x < y ? -1 : 1;
    }
    return na < nb ? -1 : (na > nb ? 1 : 0);
}
}  // namespace

int unistring::CaseInsensitiveCompare(const unistring& other, int loc) const {
    return CaseCompare(mData, size(), other.mData, other.size(), loc);
}
int unistring::CaseInsensitiveCompare(const unsigned short* other, int loc) const {
    return CaseCompare(mData, size(), CheckNull(other), UniCharTraits::length(other), loc);
}

void unistring::Lowercase(int loc) {
    for (size_type i = 0; i < size(); ++i) {
        unsigned short mapped = LowerOf(mData[i], loc);
        // Leak is called only for a unit that really changes, so a text already in lower case goes
        // on sharing its block. After a change the block stays private, and copies duplicate it
        // until the next edit resets the count.
        if (mapped != mData[i]) Leak()[i] = mapped;
    }
}

void unistring::Uppercase(int loc) {
    for (size_type i = 0; i < size(); ++i) {
        unsigned short mapped = UpperOf(mData[i], loc);
        if (mapped != mData[i]) Leak()[i] = mapped;
    }
}

// Skips separators from start, then measures up to the next separator or the end. For two spaces
// followed by "ab c", start 0 returns 2 with length 2, and going on from 4 finds c at 5. When no
// token is left, it returns npos and doesn't touch length.
unistring::size_type unistring::GetToken(size_type start, size_type& length) const {
    size_type i = start;
    while (i < size() && IsTokenSeparator(mData[i])) ++i;
    if (i >= size()) return npos;
    size_type end = i;
    while (end < size() && !IsTokenSeparator(mData[end])) ++end;
    length = end - i;
    return i;
}

unistring::size_type unistring::PatternCount(const unistring& pattern) const {
    size_type count = 0;
    // Resumes one unit after each match, so overlapping matches count: "aa" occurs twice in "aaa".
    // An empty pattern matches at every position and at the end, giving size() + 1.
    for (size_type at = find(pattern, 0); at != npos; at = find(pattern, at + 1)) ++count;
    return count;
}

unistring::size_type unistring::FindLastPattern(const unistring& pattern, int loc) const {
    // The work is done on lowered copies. Since lowering keeps the number of units, a position
    // found in the copy is also valid in this string.
    unistring text(*this), lowered(pattern);
    text.Lowercase(loc);
    lowered.Lowercase(loc);
    return text.rfind(lowered);
}

bool unistring::ReplaceAll(const unistring& find, const unistring& replacement) {
    if (find.empty()) return false;  // an empty pattern would match forever
    bool replaced = false;
    // Each search resumes behind the inserted text, so a replacement that contains the pattern
    // isn't matched again: replacing "a" with "aa" in "aaa" gives six units and ends. The
    // parameter hides the method, hence this->find.
    for (size_type at = this->find(find, 0); at != npos;
         at = this->find(find, at + replacement.size())) {
        replace(at, find.size(), replacement);
        replaced = true;
    }
    return replaced;
}

void unistring::DeleteChar(unsigned short ch) {
    // Looking first avoids unsharing the block of a string that has nothing to delete.
    if (find(ch) == npos) return;
    unsigned short* units = Leak();
    size_type kept = 0;
    // Kept units slide to the front in place; kept never passes i, so no unit is overwritten
    // before it is read. Deleting b from "abcb" leaves "ac" in front with kept at 2, and erase
    // cuts the rest and resets the private mark.
    for (size_type i = 0; i < size(); ++i)
        if (units[i] != ch) units[kept++] = units[i];
    erase(kept);
}

// Reads number characters backwards from the end to start. On meeting another kind of unit, it
// moves start just behind that unit and returns 0, so a second call with the new start yields the
// value. For "ab12" and start 0, the first call sets start to 2 and returns 0, and the second
// returns 12.
int unistring::ExtractTrailingNumber(int& start) const {
    if (start < 0) start = 0;
    const size_type first = static_cast<size_type>(start);
    if (first >= size()) {
        start = static_cast<int>(size());
        return 0;
    }
    // Accumulated in 32 bits, wrapping, as the engine always has.
    uint32_t value = 0, place = 1;
    for (size_type i = size(); i-- > first;) {
        unsigned char category = Unicode::CategoryOf(mData[i]);
        if (category != Unicode::kNumberDecimalDigit && category != Unicode::kNumberLetter &&
            category != Unicode::kNumberOther) {
            start = static_cast<int>(i + 1);
            return 0;
        }
        // Digits arrive lowest first, so "12" adds 2 * 1 and then 1 * 10.
        value += static_cast<uint32_t>(DigitValue(mData[i])) * place;
        place *= 10;
    }
    return static_cast<int>(value);
}

}  // namespace Quarn

std::size_t std::hash<Quarn::unistring>::operator()(const Quarn::unistring& s) const noexcept {
    // FNV-1a over the units.
    std::size_t h = 14695981039346656037ull;
    for (unsigned short u : s) {
        // Feeds each unit as two bytes, low one first, by arithmetic, so the machine's byte order
        // doesn't matter. Length, capacity and owner count stay out, so equal texts hash alike
        // whether or not they share a block.
        h = (h ^ (u & 0xFF)) * 1099511628211ull;
        h = (h ^ (u >> 8)) * 1099511628211ull;
    }
    return h;
}
