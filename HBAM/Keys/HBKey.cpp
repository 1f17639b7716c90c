/*
 * Builds, compares and takes apart keys held as a count byte followed by length-prefixed sub-keys,
 * and converts 64-bit numbers to and from an order-preserving serial form. The bytes begin at the
 * object itself, so the methods ending in Within are told the storage size as capacity and keep
 * the result inside it. Small walkers step from length byte to length byte and clip a sub-key that
 * claims more than the key holds; the editing, extracting and hashing methods rely on them. The
 * serial methods share two tables that must stay in step with each other.
 */
#include "HBAM/Keys/HBKey.h"

#include <cstdint>
#include <cstring>
#include <iomanip>
#include <ios>
#include <ostream>

#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Keys/SerialKeyIncrementer.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Locale/International.h"
#include "Support/Runtime/CRC.h"
#include "Support/Runtime/CopyFewBytes.h"
#include "Support/Text/unistring.h"

namespace Quarn {

// Entry n - 1 is the lowest first byte of an n-byte form, and the next entry is the first one
// above its range, so a 2-byte form starts with 0x80 to 0xBF. Rising markers make longer forms,
// which hold larger values, sort after shorter ones.
const unsigned char HBAbstractKey::sSerialBaseValues[9] = {0x00, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE, 0xFF};
// Each entry is the number of values all shorter forms hold: 0x80 one-byte values plus 0x4000
// two-byte ones give 0x4080. Subtracting it leaves the payload, so no value has two forms.
const uint64_t HBAbstractKey::sSerialOffsets[9] = {
    0,           0x80,          0x4080,          0x204080,         0x10204080,
    0x810204080, 0x40810204080, 0x2040810204080, 0x102040810204080};

namespace {

// Where the sub-key whose length byte stands at pos ends (one past its last data byte),
// clipped to the key's bytes. A zero-length sub-key is its length byte alone.
inline unsigned SubKeyEnd(const unsigned char* k, unsigned pos) {
    // For 03 05 AA BB the length byte claims an end at 7, which is cut back to 4.
    const unsigned end = pos + 1 + k[pos];
    return end > k[0] + 1u ? k[0] + 1u : end;
}

// The length byte position of the last sub-key: the one followed by fewer than two bytes.
unsigned LastSubKeyPos(const unsigned char* k) {
    const unsigned length = k[0];
    // Stops where the next sub-key would have no byte after its length byte, so in 03 01 AA 00 the
    // sub-key at 1 is the last and the final 00 is left over. Callers that lengthen the last
    // sub-key have to move that byte along.
    unsigned pos = 1;
    while (pos + 1 + k[pos] < length) pos += 1 + k[pos];
    return pos;
}

// The length byte position of the sub-key with 1-based number n; numbers below 2 give the
// first, numbers past the last give the last.
unsigned NthSubKeyPos(const unsigned char* k, int n) {
    const unsigned length = k[0];
    unsigned pos = 1;
    for (int i = 1; i < n && pos + 1 + k[pos] < length; ++i) pos += 1 + k[pos];
    return pos;
}

// Writes a one-sub-key key of count data bytes into out (count <= 254).
void MakeOneSubKey(unsigned char* out, const unsigned char* data, unsigned count) {
    // The data moves before the two header bytes are written, because it may lie in out itself,
    // where they would overwrite it.
    std::memmove(out + 2, data, count);
    out[0] = static_cast<unsigned char>(count + 1);
    out[1] = static_cast<unsigned char>(count);
}

}  // namespace

namespace {

// The key order from the sub-keys whose length bytes stand at pa and pb, with leftA and
// leftB bytes left from there.
int CompareFrom(const unsigned char* a, const unsigned char* b, unsigned pa, unsigned pb, int leftA, int leftB) {
    while (leftA > 0 && leftB > 0) {
        // Data lengths, clipped to the bytes the key still has.
        const int lenA = a[pa] < leftA ? a[pa] : leftA - 1;
        const int lenB = b[pb] < leftB ? b[pb] : leftB - 1;
        const int common = lenA < lenB ? lenA : lenB;
        if (common > 0) {
            const int c = std::memcmp(a + pa + 1, b + pb + 1, static_cast<size_t>(common));
            if (c != 0) return c < 0 ? -1 : 1;
        }
        // One sub-key's data begins the other's, so the shorter goes first and later sub-keys no
        // longer count.
        if (lenA != lenB) return lenA < lenB ? -1 : 1;
        leftA -= lenA + 1;
        leftB -= lenB + 1;
        pa += static_cast<unsigned>(lenA) + 1;
        pb += static_cast<unsigned>(lenB) + 1;
    }
    return leftA == leftB ? 0 : (leftA < leftB ? -1 : 1);
}

}  // namespace

int HBAbstractKey::CompareRaw(const unsigned char* a, const unsigned char* b) {
    // Up to their first differing byte the two keys have the same sub-key structure, so
    // that byte alone decides unless it is a length byte.
    const unsigned la = a[0];
    const unsigned lb = b[0];
    const unsigned n = la < lb ? la : lb;
    unsigned i = 1;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Compares eight bytes at once while they all lie within the shorter key. In little-endian
    // order the lowest set bit of x ^ y falls in the first differing byte, so the trailing zero
    // count divided by 8 is its offset.
    for (; i + 8 <= n + 1; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) {
            i += unsigned(__builtin_ctzll(x ^ y)) / 8;
            break;
        }
    }
#endif
    while (i <= n && a[i] == b[i]) ++i;
    if (i > n) return la == lb ? 0 : (la < lb ? -1 : 1);  // one is the other's leading bytes
    // Finds the sub-key that holds byte i. Reading only a's lengths is enough because the bytes
    // before i are equal in both keys.
    unsigned p = 1;
    while (p + 1u + a[p] <= i) p += 1u + a[p];
    if (p < i) return a[i] < b[i] ? -1 : 1;  // a data byte of sub-keys of the same length
    // A differing length byte does not decide by itself, since data is weighed first: 02 01 05
    // sorts after 03 02 04 00 because 05 exceeds 04. The counts passed on are the bytes from p to
    // each key's end.
    return CompareFrom(a, b, p, p, int(la - (p - 1)), int(lb - (p - 1)));
}

bool HBAbstractKey::SetWithin(unsigned capacity, const void* bytes, int count) {
    unsigned char* k = Bytes();
    // A pointer to the key's own count byte leaves the key as it is, whatever count says.
    if (bytes == k) return true;
    if (count < 0 || unsigned(count) + 1 > capacity) return false;
    MakeOneSubKey(k, static_cast<const unsigned char*>(bytes), unsigned(count));
    return true;
}

bool HBAbstractKey::AppendWithin(unsigned capacity, const unsigned char* bytes, int count) {
    unsigned char* k = Bytes();
    if (count < 0 || k[0] + 1u + unsigned(count) > capacity) return false;
    // The old count places both the data and the new length byte, so it is updated last: 02 01 AA
    // with BB CC appended gives 05 01 AA 02 BB CC.
    std::memmove(k + k[0] + 2, bytes, unsigned(count));
    k[k[0] + 1] = static_cast<unsigned char>(count);
    k[0] = static_cast<unsigned char>(k[0] + 1 + count);
    return true;
}

bool HBAbstractKey::ConcatWithin(unsigned capacity, std::initializer_list<const HBAbstractKey*> keys) {
    unsigned total = 0;
    // Only the counted bytes are joined, so 02 01 AA and 02 01 BB give 04 01 AA 01 BB, and an
    // empty key adds nothing.
    for (const HBAbstractKey* key : keys) total += key->Length();
    if (total > capacity) return false;
    // Built in place unless an argument's bytes lie where it writes (then aside): the
    // copy back of a buffer just written in pieces waits on those stores.
    const uintptr_t begin = reinterpret_cast<uintptr_t>(Bytes()), end = begin + total + 1;
    bool aside = false;
    for (const HBAbstractKey* key : keys) {
        const uintptr_t from = reinterpret_cast<uintptr_t>(key->Bytes());
        // Append and Prepend pass this key as an argument, so they overlap and build in the
        // buffer.
        aside = aside || (from < end && begin < from + key->Length() + 1);
    }
    unsigned char buffer[kMaxLength + 1];
    unsigned char* const out = aside ? buffer : Bytes();
    unsigned at = 1;
    for (const HBAbstractKey* key : keys) {
        CopyFewBytes(out + at, key->Bytes() + 1, key->Length());
        at += key->Length();
    }
    out[0] = static_cast<unsigned char>(total);
    if (aside) CopyFewBytes(Bytes(), buffer, total + 1);
    return true;
}

// The raw key's length bytes become data too: 02 01 AA joined with 02 01 BB gives 04 03 AA 01 BB.
bool HBAbstractKey::ConjoinDataWithin(unsigned capacity, const unsigned char* raw) {
    unsigned char* k = Bytes();
    const unsigned add = raw[0];
    if (k[0] == 0) return false;  // no sub-key to join onto
    const unsigned pos = LastSubKeyPos(k);
    if (k[pos] + add > 255 || k[0] + add > capacity) return false;
    unsigned char copy[kMaxLength + 1];
    std::memcpy(copy, raw + 1, add);  // raw may lie inside this key
    // The end and the size of the tail, at most one byte, come from the old lengths, so both
    // lengths change only after the moves.
    const unsigned end = SubKeyEnd(k, pos);
    std::memmove(k + end + add, k + end, k[0] + 1u - end);
    std::memcpy(k + end, copy, add);
    k[pos] = static_cast<unsigned char>(k[pos] + add);
    k[0] = static_cast<unsigned char>(k[0] + add);
    return true;
}

void HBAbstractKey::CombineSubKeys() {
    unsigned char* k = Bytes();
    // Later length bytes turn into data: 04 01 AA 01 BB becomes 04 03 AA 01 BB.
    if (k[0] >= 1) k[1] = static_cast<unsigned char>(k[0] - 1);
}

bool HBAbstractKey::CopyValidWithin(unsigned capacity, const HBAbstractKey& key, unsigned max) {
    if (key.Length() <= max && key.Length() <= capacity && IsValid(key.Bytes())) {
        AssignWithin(capacity, key.Bytes());
        return true;
    }
    AssignWithin(capacity, KBegin.Bytes());
    return false;
}

std::unique_ptr<unsigned char[]> HBAbstractKey::CreateCopy() const {
    // Sized to the count, so the block the caller receives has no room for growth.
    std::unique_ptr<unsigned char[]> copy(new unsigned char[Length() + 1]);
    std::memcpy(copy.get(), Bytes(), Length() + 1);
    return copy;
}

// A lone trailing length byte counts as the last sub-key here, unlike in LastSubKeyPos: 03 01 AA
// 00 becomes 02 01 AA.
void HBAbstractKey::TruncateLast() {
    unsigned char* k = Bytes();
    const unsigned length = k[0];
    if (length == 0) return;
    unsigned pos = 1;
    unsigned last = 1;
    while (pos <= length) {
        last = pos;
        pos += 1 + k[pos];
    }
    k[0] = static_cast<unsigned char>(last - 1);
}

int HBAbstractKey::SubKeyCount() const {
    const unsigned char* k = Bytes();
    const unsigned length = k[0];
    if (length <= 1) return 0;
    int count = 0;
    for (unsigned pos = 1; pos <= length; pos += 1 + k[pos]) ++count;
    return count;
}

void HBAbstractKey::Extract(HBAbstractKey& out, int n) const {
    const unsigned char* k = Bytes();
    const unsigned length = k[0];
    unsigned pos = 1;
    for (int i = 1; n >= 1 && pos <= length; ++i, pos += 1 + k[pos]) {
        if (i == n) {
            ExtractKey(out, pos);
            return;
        }
    }
    out.Bytes()[0] = 0;
}

void HBAbstractKey::ExtractKey(HBAbstractKey& out, unsigned position) const {
    const unsigned char* k = Bytes();
    // A sub-key that runs past the count gives the empty key, not a clipped one.
    if (position < 1 || position > k[0] || position + k[position] > k[0]) {
        out.Bytes()[0] = 0;
        return;
    }
    // out may be this key, since the data is moved first. It must have room for the data and two
    // more bytes, as no capacity is passed.
    MakeOneSubKey(out.Bytes(), k + position + 1, k[position]);
}

void HBAbstractKey::ExtractLast(HBAbstractKey& out) const {
    const unsigned char* k = Bytes();
    if (k[0] == 0) {
        out.Bytes()[0] = 0;
        return;
    }
    ExtractKey(out, LastSubKeyPos(k));
}

// Finds the form length from the first byte: the smallest class whose following marker is greater.
// 05 04 80 AC 11 22 starts with 0x80, below 0xC0, so two bytes are kept and the result is 03 02 80
// AC. The buffer lets in and out be the same key.
void HBAbstractKey::TruncateSerialKey(const HBAbstractKey& in, HBAbstractKey& out) {
    const unsigned char* k = in.Bytes();
    unsigned char buffer[kMaxLength + 1];
    std::memcpy(buffer, k, k[0] + 1u);
    if (k[0] >= 2) {
        const unsigned n = k[1] < 8 ? k[1] : 8;
        const unsigned char first = k[2];
        unsigned cls = n;
        if (n <= 1 || first < 0x80) {
            cls = 1;
        } else {
            for (unsigned c = 2; c <= n; ++c)
                if (sSerialBaseValues[c] > first) {
                    cls = c;
                    break;
                }
        }
        if (cls + 1 < k[0]) {
            buffer[0] = static_cast<unsigned char>(cls + 1);
            buffer[1] = static_cast<unsigned char>(cls);
        }
    }
    std::memcpy(out.Bytes(), buffer, buffer[0] + 1u);
}

// Every key lies under the empty key, and a well-formed key lies under itself. Equal leading bytes
// are not enough: 02 02 AA is no ancestor of 03 02 AA BB, whose sub-key ends one byte later.
bool HBAbstractKey::Contains(const HBAbstractKey& ancestor) const {
    const unsigned char* k = Bytes();
    const unsigned char* a = ancestor.Bytes();
    if (a[0] == 0) return true;
    if (a[0] > k[0] || std::memcmp(k + 1, a + 1, a[0]) != 0) return false;
    // The ancestor must end where one of this key's sub-keys ends.
    unsigned pos = 1;
    while (pos <= a[0]) pos += 1 + k[pos];
    return pos == a[0] + 1u;
}

// Looks for the other key's data as an unbroken run in this key's data, so 04 03 AA BB CC contains
// 03 02 BB CC. Both keys must be one sub-key that fills the count; empty data matches at once.
bool HBAbstractKey::SubContains(const HBAbstractKey& other) const {
    const unsigned char* k = Bytes();
    const unsigned char* o = other.Bytes();
    if (k[0] < 1 || k[1] != k[0] - 1 || o[0] < 1 || o[1] != o[0] - 1) return false;
    const unsigned n = k[1];
    const unsigned m = o[1];
    if (m > n) return false;
    for (unsigned i = 0; i + m <= n; ++i)
        if (std::memcmp(k + 2 + i, o + 2, m) == 0) return true;
    return false;
}

// Compares sub-key n of this key with the first sub-key of other. An empty key equals only another
// empty one, and n is held to the existing sub-keys by NthSubKeyPos.
bool HBAbstractKey::SubKeyEqual(const HBAbstractKey& other, int n) const {
    const unsigned char* k = Bytes();
    const unsigned char* o = other.Bytes();
    if (k[0] == 0 || o[0] == 0) return k[0] == o[0];
    const unsigned pos = NthSubKeyPos(k, n);
    const unsigned end = SubKeyEnd(k, pos);
    const unsigned oEnd = SubKeyEnd(o, 1);
    // Same length byte, and the same bytes present within both keys.
    return k[pos] == o[1] && end - pos == oEnd - 1 && std::memcmp(k + pos + 1, o + 2, end - pos - 1) == 0;
}

uint32_t HBAbstractKey::SubKeyHash(int n) const {
    const unsigned char* k = Bytes();
    if (k[0] == 0) return 0;
    const unsigned pos = NthSubKeyPos(k, n);
    const unsigned end = SubKeyEnd(k, pos);
    uint32_t h = 0;
    // The hash covers the length byte and the same clipped bytes SubKeyEqual compares, so equal
    // sub-keys hash alike. For 01 05 it goes 0, 1, 7.
    for (unsigned i = pos; i < end; ++i) h = (h << 1) ^ (h >> 20) ^ k[i];
    return h;
}

// The empty key is valid and so is 02 00 01. 01 00 is not: its marker code is absent, and pos ends
// at 3 instead of 2.
bool HBAbstractKey::IsValid(const unsigned char* raw) {
    const unsigned length = raw[0];
    unsigned pos = 1;
    while (pos <= length) pos += raw[pos] == 0 ? 2 : 1 + raw[pos];
    return pos == length + 1;
}

bool HBAbstractKey::IsValidSerialKey() const {
    const unsigned char* k = Bytes();
    const unsigned length = k[0];
    if (length < 2 || length > 9 || k[1] != length - 1) return false;
    const unsigned n = length - 1;
    // The first byte must belong to the class the length names: 03 02 80 AC passes, while 03 02 05
    // 00 fails because 05 is below 0x80.
    return k[2] >= sSerialBaseValues[n - 1] && k[2] < sSerialBaseValues[n];
}

void HBAbstractKey::UpdateCRC(CRCContext& context) const { context.Update(Bytes(), Length() + 1u); }

unsigned HBAbstractKey::SerialFormLength(uint64_t value) {
    unsigned n = 1;
    while (n < 9 && value >= sSerialOffsets[n]) ++n;
    return n;
}

bool HBAbstractKey::SetSerialKeyValueWithin(unsigned capacity, uint64_t value) {
    const unsigned n = SerialFormLength(value);
    if (n + 1 > capacity) return false;
    // For 300 the form has 2 bytes: 300 less 0x80 is 0xAC, so the payload is 00 AC and the marker
    // makes the key 03 02 80 AC.
    uint64_t d = value - sSerialOffsets[n - 1];
    unsigned char* k = Bytes();
    for (unsigned i = n; i-- > 0; d >>= 8) k[2 + i] = static_cast<unsigned char>(d);
    k[2] |= sSerialBaseValues[n - 1];
    k[0] = static_cast<unsigned char>(n + 1);
    k[1] = static_cast<unsigned char>(n);
    return true;
}

uint64_t HBAbstractKey::GetSerialKeyValue() const {
    const unsigned char* k = Bytes();
    if (k[0] < 2) return 0;
    const unsigned n = k[0] - 1u < 9 ? k[0] - 1u : 9;
    // Clears the marker and keeps the payload bits beside it: 80 AC leaves 0xAC, and adding back
    // 0x80 gives 300.
    uint64_t v = k[2] & static_cast<unsigned char>(~sSerialBaseValues[n - 1]);
    for (unsigned i = 1; i < n; ++i) v = v << 8 | k[2 + i];
    return v + sSerialOffsets[n - 1];
}

// Works in the copy w, so a refusal at any point leaves the key untouched. A key of fewer than two
// bytes starts from the serial form of 0.
bool HBAbstractKey::IncrementSerialKeyWithin(unsigned capacity, uint32_t amount) {
    const unsigned char* k = Bytes();
    unsigned char w[12] = {2, 1, 0};
    if (k[0] >= 2) {
        if (k[0] > 10) return false;
        std::memcpy(w, k, k[0] + 1u);
    }
    unsigned n = w[0] - 1u;
    unsigned char* p = w + 2;
    uint64_t carry = amount;
    for (unsigned i = n; i-- > 0 && carry != 0;) {
        const uint64_t sum = p[i] + carry;
        p[i] = static_cast<unsigned char>(sum);
        carry = sum >> 8;
    }
    // A sum past the end of a class runs into the next marker or leaves a carry. 7F plus 1 gives
    // 80, reshaped to 80 00; 7F plus 0x90 gives 0F and a carry, reshaped to 80 8F. A large amount
    // may pass through several classes.
    while (n < 9 && (carry != 0 || p[0] >= sSerialBaseValues[n])) {
        // Into the next class: its size leaves the payload, its marker enters.
        const unsigned char marker = sSerialBaseValues[n];
        const unsigned char old = p[0];
        std::memmove(p + 1, p, n);
        p[1] = static_cast<unsigned char>(old - marker);
        // When old is below the marker, the subtraction above wrapped and takes 1 from the carry.
        const uint64_t sum = marker + carry - (old < marker ? 1 : 0);
        p[0] = static_cast<unsigned char>(sum);
        carry = sum >> 8;
        ++n;
    }
    if (carry != 0) return false;  // past 2^64 - 1
    if (n == 9) {
        if (p[0] != 0xFF) return false;
        // The largest payload of the last class is 2^64 - 1 less its smallest value.
        uint64_t payload = 0;
        for (unsigned i = 1; i < 9; ++i) payload = payload << 8 | p[i];
        if (payload > ~uint64_t(0) - sSerialOffsets[8]) return false;
    }
    if (n + 1 > capacity) return false;
    w[0] = static_cast<unsigned char>(n + 1);
    w[1] = static_cast<unsigned char>(n);
    std::memcpy(Bytes(), w, n + 2);
    return true;
}

bool HBAbstractKey::DecrementSerialKey(uint32_t amount) {
    unsigned char* k = Bytes();
    if (k[0] < 2) {
        k[0] = 2;
        k[1] = 1;
        k[2] = 0;
        return true;
    }
    if (k[0] > 10) return false;
    // Below 0 the borrow out of the first byte is dropped (0 less 1 gives 02 01 FF, the
    // bytes of KEnd): the bytes are no serial key, which the result says.
    const bool below = amount > GetSerialKeyValue();
    unsigned n = k[0] - 1u;
    unsigned char* p = k + 2;
    uint64_t borrow = amount;
    for (unsigned i = n; i-- > 0 && borrow != 0;) {
        const uint64_t take = borrow & 0xFF;
        borrow >>= 8;
        if (p[i] < take) ++borrow;
        p[i] = static_cast<unsigned char>(p[i] - take);
    }
    // A first byte below its marker means the value fell into a shorter form, so the first two
    // bytes are folded into one. 80 00 less 1 gives 7F FF, and 7F + FF + 1 leaves 7F, the form of
    // 127.
    while (n >= 2 && p[0] < sSerialBaseValues[n - 1]) {
        p[0] = static_cast<unsigned char>(p[0] + p[1] + 1);
        std::memmove(p + 1, p + 2, n - 2);
        --n;
    }
    k[0] = static_cast<unsigned char>(n + 1);
    k[1] = static_cast<unsigned char>(n);
    return !below;
}

double HBAbstractKey::GetDoubleSerialKeyValue() const {
    const unsigned char* k = Bytes();
    double v = 0.0;
    // The marker is read as part of the number, so 80 AC gives 32940, not 300. Bytes from index 8
    // on scale the result but count as zero, leaving six significant bytes, which a double holds
    // exactly.
    for (unsigned i = 2; i <= k[0]; ++i) v = v * 256.0 + (i < 8 ? k[i] : 0);
    return v;
}

bool HBAbstractKey::Interpolate(const HBAbstractKey& low, const HBAbstractKey& high) {
    const unsigned char* l = low.Bytes();
    const unsigned char* h = high.Bytes();
    const unsigned la = l[0] == 0 ? 0 : SubKeyEnd(l, 1) - 2;
    const unsigned lb = h[0] == 0 ? 0 : SubKeyEnd(h, 1) - 2;
    const unsigned char* a = l + 2;
    const unsigned char* b = h + 2;
    unsigned char probe[kMaxLength + 1];
    for (unsigned i = 0; i < lb; ++i) {
        // The probe keeps the common bytes and ends with one midpoint byte: 10 20 and 10 40 give
        // 10 30. Halving rounds toward low's byte, so 0A and 0B give 0A. Testing i == la first
        // keeps the read within low's data.
        if (i == la || a[i] != b[i]) {
            std::memcpy(probe, a, i);
            if (i == la)
                probe[i] = static_cast<unsigned char>(b[i] / 2);
            else
                probe[i] = static_cast<unsigned char>(a[i] + (int(b[i]) - int(a[i])) / 2);
            MakeOneSubKey(Bytes(), probe, i + 1);
            return false;
        }
    }
    // high's data is empty, equal to low's or a leading part of it, so no byte is left to halve.
    return true;
}

bool HBAbstractKey::GenerateSerialKeyWithin(unsigned capacity, HBPosition& position) {
    // The incrementer hands over a key only when the counter moved, so an empty result
    // means nothing was issued.
    HBKey<255> issued{std::in_place, 0};
    SerialKeyIncrementer incrementer(issued, capacity);
    if (!position.Transform(KSerNum, incrementer) || issued.IsEmpty()) return false;
    return AssignWithin(capacity, issued.Bytes());
}

// 02 01 05 becomes 04 03 FA FF FF. The two FF bytes turn the order round for a value that begins
// another: 05 sorts before 05 01, but FA FF FF sorts after FA FE FF FF. Each call adds two bytes,
// so a second one does not restore the key.
bool HBAbstractKey::InvertWithin(unsigned capacity) {
    unsigned char* k = Bytes();
    if (k[0] == 0) return false;
    const unsigned pos = LastSubKeyPos(k);
    if (k[pos] + 2u > 255 || k[0] + 2u > capacity) return false;
    const unsigned end = SubKeyEnd(k, pos);
    for (unsigned i = pos + 1; i < end; ++i) k[i] = static_cast<unsigned char>(~k[i]);
    std::memmove(k + end + 2, k + end, k[0] + 1u - end);
    k[end] = 0xFF;
    k[end + 1] = 0xFF;
    k[pos] = static_cast<unsigned char>(k[pos] + 2);
    k[0] = static_cast<unsigned char>(k[0] + 2);
    return true;
}

void HBAbstractKey::SetTextKeyValueWithin(unsigned capacity, const unistring& text, Locale::Type language,
                                          unsigned char maxLength) {
    unsigned char* k = Bytes();
    // limit includes the count byte, and the sub-key's length byte takes one more, so a maxLength
    // of 32 leaves at most 30 bytes of collation data.
    const unsigned limit = maxLength < capacity + 1 ? maxLength : capacity + 1;
    unsigned char length = static_cast<unsigned char>(limit >= 2 ? limit - 2 : 0);
    Locale locale(language);
    const International* international = locale.GetInternational();
    if (length > 0 && international) {
        international->MakeKey(k + 2, length, text.data(), text.length(), false, 0);
        if (length > 0 && length + 2u <= limit) {
            k[0] = static_cast<unsigned char>(length + 1);
            k[1] = length;
            return;
        }
    }
    AssignWithin(capacity, KBegin.Bytes());
}

namespace {

// Passes put each data byte as 0 to 255, and -1 between sub-keys, which no data byte can equal.
template <class Put>
void ForEachDisplayByte(const unsigned char* k, Put put) {
    const unsigned length = k[0];
    for (unsigned pos = 1; pos <= length;) {
        if (pos > 1) put(-1);
        const unsigned end = SubKeyEnd(k, pos);
        for (unsigned i = pos + 1; i < end; ++i) put(k[i]);
        pos += 1 + k[pos];
    }
}

}  // namespace

template <>
void HBAbstractKey::InternalKeyToText<unistring>(unistring& out) const {
    static const char kDigits[] = "0123456789ABCDEF";
    out.clear();
    // 04 01 AA 01 BB becomes AA.BB.
    ForEachDisplayByte(Bytes(), [&](int b) {
        if (b < 0) {
            out.append(1, u'.');
        } else {
            out.append(1, static_cast<unsigned short>(kDigits[b >> 4]));
            out.append(1, static_cast<unsigned short>(kDigits[b & 15]));
        }
    });
}

std::ostream& operator<<(std::ostream& stream, const HBAbstractKey& key) {
    const std::ios_base::fmtflags flags = stream.flags();
    const std::streamsize width = stream.width();
    const char fill = stream.fill();
    const unsigned char* k = key.Bytes();
    const unsigned length = k[0];
    stream << std::hex << std::uppercase << std::setfill('0');
    for (unsigned pos = 1; pos <= length;) {
        if (pos > 1) stream << '.';
        // A marker takes two bytes in this walk, as in IsValid; one without a code byte prints as
        // invalid.
        if (k[pos] == 0) {
            // A marker: zero length and a code byte.
            const int code = pos + 1 <= length ? k[pos + 1] : -1;
            stream << (code == 1 ? "BH" : code == 0xFF ? "EH" : "<invalid>");
            pos += 2;
            continue;
        }
        const unsigned end = SubKeyEnd(k, pos);
        // The width holds for one output only, so it is set for each byte; otherwise 05 would
        // print as 5.
        for (unsigned i = pos + 1; i < end; ++i) stream << std::setw(2) << unsigned(k[i]);
        pos += 1 + k[pos];
    }
    stream.flags(flags);
    stream.width(width);
    stream.fill(fill);
    return stream;
}

}  // namespace Quarn
