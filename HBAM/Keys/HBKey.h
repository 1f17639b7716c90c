#pragma once
// Keys of the storage engine: a count byte L followed by L bytes of sub-keys, each a
// length byte and that many data bytes. Every stored value lies under a key; serial
// keys carry record and object ids in an order-preserving form of 1 to 9 bytes.
//
// HBAbstractKey owns no bytes: its operations work on the bytes that begin at the object,
// which the derived classes supply (HBKey<N>, HBSerialKey<N>, HBInt16Key, HBInt32Key).
// Reading operations never look past byte L, whatever the sub-key lengths claim.
// Operations that grow a key refuse (return false, key unchanged) a result longer than
// the storage: 255 bytes through HBAbstractKey, N through HBKey<N> and HBSerialKey<N>.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <utility>

#include "Support/Locale/Locale.h"

namespace Quarn {

class CRCContext;
class HBPosition;
class unistring;

class HBAbstractKey {
public:
    static constexpr unsigned kMaxLength = 255;

    // Serial forms: the first-byte marker and the smallest value of each length class.
    static const unsigned char sSerialBaseValues[9];
    static const uint64_t sSerialOffsets[9];

    constexpr HBAbstractKey() {}  // writes nothing: the derived storage sets the bytes
    // Copies the other key's count byte and the bytes it counts.
    HBAbstractKey& operator=(const HBAbstractKey& other) {
        AssignWithin(kMaxLength, other.Bytes());
        return *this;
    }
    // The same from raw key bytes (a key word, a page, another key's storage).
    HBAbstractKey& operator=(const unsigned char* raw) {
        AssignWithin(kMaxLength, raw);
        return *this;
    }

    const unsigned char* Bytes() const { return reinterpret_cast<const unsigned char*>(this); }
    unsigned char* Bytes() { return reinterpret_cast<unsigned char*>(this); }
    unsigned Length() const { return Bytes()[0]; }
    bool IsEmpty() const { return Bytes()[0] == 0; }

    // Order: sub-key by sub-key (data bytes unsigned, then the shorter sub-key), then the
    // key with fewer bytes left; the empty key first. Equality is byte for byte.
    int Compare(const HBAbstractKey& other) const { return CompareRaw(Bytes(), other.Bytes()); }
    static int CompareRaw(const unsigned char* a, const unsigned char* b);
    // Keys are mostly a few bytes long: compared byte by byte in place.
    bool operator==(const HBAbstractKey& other) const {
        const unsigned char* a = Bytes();
        const unsigned char* b = other.Bytes();
        if (a == b) return true;
        if (a[0] != b[0]) return false;
        for (unsigned i = a[0]; i != 0; --i)
            if (a[i] != b[i]) return false;
        return true;
    }
    // Equality as operator== gives it, the counted bytes read a word at a time: for keys
    // that were written a while before (a field's or an occurrence's, kept by the reader),
    // which a read just after the key's bytes were written one by one would stall on.
    static bool SameKey(const HBAbstractKey& a, const HBAbstractKey& b) {
        const unsigned char* x = a.Bytes();
        const unsigned char* y = b.Bytes();
        return x == y || (x[0] == y[0] && SameBytes(x + 1, y + 1, x[0]));
    }
    // Whether count bytes match, read a word of up to eight bytes at a time; a short run is
    // read as two words that overlap where it is shorter than both. No byte past the run is
    // read.
    static bool SameBytes(const unsigned char* a, const unsigned char* b, unsigned count) {
        if (count >= 4) {
            if (count <= 8)
                return LoadWord<uint32_t>(a) == LoadWord<uint32_t>(b) &&
                       LoadWord<uint32_t>(a + count - 4) == LoadWord<uint32_t>(b + count - 4);
            for (; count > 8; count -= 8, a += 8, b += 8)
                if (LoadWord<uint64_t>(a) != LoadWord<uint64_t>(b)) return false;
            // The last word ends at the run's end, over bytes compared already.
            return LoadWord<uint64_t>(a + count - 8) == LoadWord<uint64_t>(b + count - 8);
        }
        if (count >= 2)
            return LoadWord<uint16_t>(a) == LoadWord<uint16_t>(b) &&
                   LoadWord<uint16_t>(a + count - 2) == LoadWord<uint16_t>(b + count - 2);
        return count == 0 || a[0] == b[0];
    }
    bool operator!=(const HBAbstractKey& other) const { return !(*this == other); }
    bool operator<(const HBAbstractKey& other) const { return Compare(other) < 0; }
    bool operator>(const HBAbstractKey& other) const { return Compare(other) > 0; }
    bool operator<=(const HBAbstractKey& other) const { return Compare(other) <= 0; }
    bool operator>=(const HBAbstractKey& other) const { return Compare(other) >= 0; }

    // Building. Every argument key may be this key itself.
    bool Set(const void* bytes, int count) { return SetWithin(kMaxLength, bytes, count); }
    bool Append(const unsigned char* bytes, int count) { return AppendWithin(kMaxLength, bytes, count); }
    bool Append(const HBAbstractKey& key) { return ConcatWithin(kMaxLength, {this, &key}); }
    bool Append(const HBAbstractKey& a, const HBAbstractKey& b) { return ConcatWithin(kMaxLength, {this, &a, &b}); }
    HBAbstractKey& operator+=(const HBAbstractKey& key) {
        Append(key);
        return *this;
    }
    bool Prepend(const HBAbstractKey& key) { return ConcatWithin(kMaxLength, {&key, this}); }
    bool Concat(const HBAbstractKey& a, const HBAbstractKey& b) { return ConcatWithin(kMaxLength, {&a, &b}); }
    bool Concat(const HBAbstractKey& a, const HBAbstractKey& b, const HBAbstractKey& c) {
        return ConcatWithin(kMaxLength, {&a, &b, &c});
    }
    bool Concat(const HBAbstractKey& a, const HBAbstractKey& b, const HBAbstractKey& c, const HBAbstractKey& d) {
        return ConcatWithin(kMaxLength, {&a, &b, &c, &d});
    }
    bool Concat(const HBAbstractKey& a, const HBAbstractKey& b, const HBAbstractKey& c, const HBAbstractKey& d,
                const HBAbstractKey& e) {
        return ConcatWithin(kMaxLength, {&a, &b, &c, &d, &e});
    }
    // Appends the bytes of a raw key after its count byte to the data of the last sub-key.
    bool ConjoinData(const unsigned char* raw) { return ConjoinDataWithin(kMaxLength, raw); }
    // Makes the whole key one sub-key whose data is all former sub-keys.
    void CombineSubKeys();
    // Copies a key whose length is at most max and whose sub-keys fill it exactly;
    // otherwise this key becomes KBegin and the answer is false.
    bool CopyValid(const HBAbstractKey& key, unsigned max) { return CopyValidWithin(kMaxLength, key, max); }
    std::unique_ptr<unsigned char[]> CreateCopy() const;
    // Removes the last sub-key; a key of one sub-key becomes empty.
    void TruncateLast();

    // Taking apart.
    int SubKeyCount() const;
    // The sub-key of 1-based number n as a one-sub-key key; empty when there is none.
    void Extract(HBAbstractKey& out, int n) const;
    // The sub-key whose length byte stands at the byte position (1 is the first).
    void ExtractKey(HBAbstractKey& out, unsigned position) const;
    void ExtractLast(HBAbstractKey& out) const;
    // The serial number that opens the input's first sub-key, as a one-sub-key key.
    static void TruncateSerialKey(const HBAbstractKey& in, HBAbstractKey& out);

    // Testing.
    bool Contains(const HBAbstractKey& ancestor) const;
    bool SubContains(const HBAbstractKey& other) const;
    bool SubKeyEqual(const HBAbstractKey& other, int n) const;
    uint32_t SubKeyHash(int n) const;
    // Raw key bytes whose sub-keys fill L exactly (a zero-length sub-key counts as two
    // bytes: its length byte and a marker code).
    static bool IsValid(const unsigned char* raw);
    bool IsValid() const { return IsValid(Bytes()); }
    bool IsValidSerialKey() const;
    void UpdateCRC(CRCContext& context) const;

    // Serial keys.
    bool SetSerialKeyValue(uint64_t value) { return SetSerialKeyValueWithin(kMaxLength, value); }
    uint64_t GetSerialKeyValue() const;
    // Adds in place, lengthening the form as needed (an empty key counts as 0). False,
    // and no change, when the key is no serial key or the sum passes 2^64 - 1.
    bool IncrementSerialKey(uint32_t amount) { return IncrementSerialKeyWithin(kMaxLength, amount); }
    // Subtracts in place (an empty key becomes the serial key of 0 and nothing is
    // subtracted). False, and no change, when the key is no serial key; false when the
    // amount exceeds its value, the borrow then dropped (0 less 1 gives 02 01 FF).
    bool DecrementSerialKey(uint32_t amount);
    double GetDoubleSerialKeyValue() const;
    // The number of bytes of the serial form of a value (1 to 9).
    static unsigned SerialFormLength(uint64_t value);

    // Takes the next serial key from the counter stored under KSerNum of the position's
    // anchor, advancing the counter in one step. False, and no change, when the counter
    // cannot be read, advanced or stored, or the new key does not fit.
    bool GenerateSerialKey(HBPosition& position) { return GenerateSerialKeyWithin(kMaxLength, position); }

    // A probe key between low and high by their first sub-keys: false when one was made,
    // true when none could be.
    bool Interpolate(const HBAbstractKey& low, const HBAbstractKey& high);
    // Turns the last sub-key into its descending form.
    bool Invert() { return InvertWithin(kMaxLength); }
    // The collation key of the text in the language, at most maxLength bytes in all;
    // KBegin for an empty collation key.
    void SetTextKeyValue(const unistring& text, Locale::Type language, unsigned char maxLength) {
        SetTextKeyValueWithin(kMaxLength, text, language, maxLength);
    }

    // Display text: every data byte as two upper-case hexadecimal digits, the sub-keys
    // separated by ".".
    template <class String>
    void InternalKeyToText(String& out) const;

protected:
    // The bytes at p as a word, read wherever they lie.
    template <typename Unsigned>
    static Unsigned LoadWord(const unsigned char* p) {
        Unsigned word;
        std::memcpy(&word, p, sizeof word);
        return word;
    }
    constexpr HBAbstractKey(const HBAbstractKey&) = default;

    bool AssignWithin(unsigned capacity, const unsigned char* raw) {
        unsigned char* k = Bytes();
        if (raw == k) return true;
        if (raw[0] > capacity) return false;
        std::memmove(k, raw, raw[0] + 1u);
        return true;
    }
    bool SetWithin(unsigned capacity, const void* bytes, int count);
    bool AppendWithin(unsigned capacity, const unsigned char* bytes, int count);
    bool ConcatWithin(unsigned capacity, std::initializer_list<const HBAbstractKey*> keys);
    bool ConjoinDataWithin(unsigned capacity, const unsigned char* raw);
    bool CopyValidWithin(unsigned capacity, const HBAbstractKey& key, unsigned max);
    bool SetSerialKeyValueWithin(unsigned capacity, uint64_t value);
    bool IncrementSerialKeyWithin(unsigned capacity, uint32_t amount);
    bool InvertWithin(unsigned capacity);
    bool GenerateSerialKeyWithin(unsigned capacity, HBPosition& position);
    void SetTextKeyValueWithin(unsigned capacity, const unistring& text, Locale::Type language,
                               unsigned char maxLength);
};

template <>
void HBAbstractKey::InternalKeyToText<unistring>(unistring& out) const;

// Prints a key sub-key by sub-key, separated by "."; each data byte as two hexadecimal
// digits; a zero-length sub-key as BH (code 1), EH (code 0xFF) or <invalid>.
std::ostream& operator<<(std::ostream& stream, const HBAbstractKey& key);

// Storage for keys of at most N bytes after the count byte. The growing operations refuse
// results longer than N.
template <unsigned N>
class HBKeyStorage : public HBAbstractKey {
    static_assert(N >= 1 && N <= 255, "a key holds 1 to 255 bytes");

public:
    constexpr HBKeyStorage() {}  // writes nothing
    // A key from its bytes, count byte first: HBKey<3>(std::in_place, 2, 1, 0).
    template <class... Bytes>
    constexpr explicit HBKeyStorage(std::in_place_t, Bytes... bytes) : mKeyString{static_cast<unsigned char>(bytes)...} {}
    constexpr HBKeyStorage(const HBKeyStorage&) = default;
    HBKeyStorage& operator=(const HBKeyStorage& other) {
        if constexpr (N <= 31) {
            // A short key of the same storage is copied whole, as its copy constructor
            // does; one whose count passes the storage is refused, as AssignWithin does.
            if (this != &other && other.mKeyString[0] <= N) std::memcpy(mKeyString, other.mKeyString, N + 1);
        } else {
            AssignWithin(N, other.Bytes());
        }
        return *this;
    }
    HBKeyStorage& operator=(const HBAbstractKey& other) {
        AssignWithin(N, other.Bytes());
        return *this;
    }
    HBKeyStorage& operator=(const unsigned char* raw) {
        AssignWithin(N, raw);
        return *this;
    }

    bool Set(const void* bytes, int count) { return SetWithin(N, bytes, count); }
    bool Append(const unsigned char* bytes, int count) { return AppendWithin(N, bytes, count); }
    bool Append(const HBAbstractKey& key) { return ConcatWithin(N, {this, &key}); }
    bool Append(const HBAbstractKey& a, const HBAbstractKey& b) { return ConcatWithin(N, {this, &a, &b}); }
    HBKeyStorage& operator+=(const HBAbstractKey& key) {
        Append(key);
        return *this;
    }
    bool Prepend(const HBAbstractKey& key) { return ConcatWithin(N, {&key, this}); }
    bool Concat(const HBAbstractKey& a, const HBAbstractKey& b) { return ConcatWithin(N, {&a, &b}); }
    bool Concat(const HBAbstractKey& a, const HBAbstractKey& b, const HBAbstractKey& c) {
        return ConcatWithin(N, {&a, &b, &c});
    }
    bool Concat(const HBAbstractKey& a, const HBAbstractKey& b, const HBAbstractKey& c, const HBAbstractKey& d) {
        return ConcatWithin(N, {&a, &b, &c, &d});
    }
    bool Concat(const HBAbstractKey& a, const HBAbstractKey& b, const HBAbstractKey& c, const HBAbstractKey& d,
                const HBAbstractKey& e) {
        return ConcatWithin(N, {&a, &b, &c, &d, &e});
    }
    bool ConjoinData(const unsigned char* raw) { return ConjoinDataWithin(N, raw); }
    bool CopyValid(const HBAbstractKey& key, unsigned max) { return CopyValidWithin(N, key, max); }
    bool SetSerialKeyValue(uint64_t value) { return SetSerialKeyValueWithin(N, value); }
    bool IncrementSerialKey(uint32_t amount) { return IncrementSerialKeyWithin(N, amount); }
    bool Invert() { return InvertWithin(N); }
    bool GenerateSerialKey(HBPosition& position) { return this->GenerateSerialKeyWithin(N, position); }
    void SetTextKeyValue(const unistring& text, Locale::Type language, unsigned char maxLength) {
        SetTextKeyValueWithin(N, text, language, maxLength);
    }

    unsigned char mKeyString[N + 1];
};

template <unsigned N>
class HBKey : public HBKeyStorage<N> {
public:
    using HBKeyStorage<N>::HBKeyStorage;
    using HBKeyStorage<N>::operator=;
    constexpr HBKey() {}  // writes nothing
    // The key of one 1-byte sub-key: 02 01 b.
    explicit HBKey(unsigned char b) : HBKeyStorage<N>(std::in_place, 2, 1, b) { static_assert(N >= 2); }
};

// Storage for a key of one serial sub-key; N - 1 bytes of serial form.
template <unsigned N>
class HBSerialKey : public HBKeyStorage<N> {
public:
    using HBKeyStorage<N>::HBKeyStorage;
    using HBKeyStorage<N>::operator=;
    constexpr HBSerialKey() {}  // writes nothing
    // The serial key of a value, or the empty key when its form does not fit.
    explicit HBSerialKey(uint64_t value) {
        this->mKeyString[0] = 0;
        this->SetSerialKeyValue(value);
    }
};

// One 2-byte sub-key: 03 02, the value most significant byte first.
class HBInt16Key : public HBAbstractKey {
public:
    explicit HBInt16Key(uint16_t value = 0) { SetValue(value); }
    HBInt16Key(const HBInt16Key&) = default;
    HBInt16Key& operator=(const HBInt16Key&) = default;
    void SetValue(uint16_t value) {
        mKeyString[0] = 3;
        mKeyString[1] = 2;
        mKeyString[2] = static_cast<unsigned char>(value >> 8);
        mKeyString[3] = static_cast<unsigned char>(value);
    }
    uint16_t GetValue() const { return static_cast<uint16_t>(mKeyString[2] << 8 | mKeyString[3]); }
    void Increment(int amount) { SetValue(static_cast<uint16_t>(GetValue() + static_cast<unsigned>(amount))); }

    unsigned char mKeyString[4];
};

// One 4-byte sub-key: 05 04, the value most significant byte first.
class HBInt32Key : public HBAbstractKey {
public:
    explicit HBInt32Key(uint32_t value = 0) { SetValue(value); }
    HBInt32Key(const HBInt32Key&) = default;
    HBInt32Key& operator=(const HBInt32Key&) = default;
    void SetValue(uint32_t value) {
        mKeyString[0] = 5;
        mKeyString[1] = 4;
        for (int i = 0; i < 4; ++i) mKeyString[2 + i] = static_cast<unsigned char>(value >> (24 - 8 * i));
    }
    uint32_t GetValue() const {
        return uint32_t(mKeyString[2]) << 24 | uint32_t(mKeyString[3]) << 16 | uint32_t(mKeyString[4]) << 8 |
               mKeyString[5];
    }
    void Increment(int amount) { SetValue(GetValue() + static_cast<uint32_t>(amount)); }
    void Decrement(int amount) { SetValue(GetValue() - static_cast<uint32_t>(amount)); }

    unsigned char mKeyString[6];
};

}  // namespace Quarn
