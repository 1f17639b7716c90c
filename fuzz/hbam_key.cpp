// Keys from outside: any bytes taken as keys never make an operation read or write past
// the key's storage; the order is antisymmetric and agrees with equality on keys whose
// sub-keys fill them; serial keys decode what they encode, add and subtract as numbers
// and sort as their numbers.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "HBAM/Keys/HBKey.h"
#include "Support/Text/unistring.h"

using namespace Quarn;

namespace {

// The sub-keys, stepped over by their length bytes, fill the key exactly.
bool Fills(const HBAbstractKey& key) {
    const unsigned char* k = key.Bytes();
    unsigned pos = 1;
    while (pos <= k[0]) pos += 1 + k[pos];
    return pos == k[0] + 1u;
}

std::vector<std::vector<uint8_t>> SubKeys(const HBAbstractKey& key) {
    std::vector<std::vector<uint8_t>> out;
    const unsigned char* k = key.Bytes();
    for (unsigned pos = 1; pos <= k[0]; pos += 1 + k[pos]) out.emplace_back(k + pos + 1, k + pos + 1 + k[pos]);
    return out;
}

// A key from the input: its count byte, clipped to the bytes there are.
size_t TakeKey(const uint8_t* data, size_t size, HBKey<255>& key) {
    std::memset(key.mKeyString, 0, sizeof key.mKeyString);
    if (size == 0) return 0;
    const size_t count = data[0] < size - 1 ? data[0] : size - 1;
    key.mKeyString[0] = static_cast<unsigned char>(count);
    std::memcpy(key.mKeyString + 1, data + 1, count);
    return count + 1;
}

uint64_t Take64(const uint8_t*& data, size_t& size) {
    uint64_t v = 0;
    for (int i = 0; i < 8 && size > 0; ++i, ++data, --size) v = v << 8 | *data;
    return v;
}

HBKey<255> Serial(uint64_t v) {
    HBKey<255> k;
    if (!k.SetSerialKeyValue(v) || k.GetSerialKeyValue() != v) std::abort();
    return k;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HBKey<255> a, b;
    size_t used = TakeKey(data, size, a);
    used += TakeKey(data + used, size - used, b);
    const uint8_t* rest = data + used;
    size_t left = size - used;

    // Order.
    const int ab = a.Compare(b);
    if (ab != -b.Compare(a) || a.Compare(a) != 0) std::abort();
    if ((ab < 0) != (a < b) || (ab > 0) != (a > b)) std::abort();
    if (Fills(a) && Fills(b)) {
        if ((ab == 0) != (a == b)) std::abort();
        // The order of the lists of sub-keys.
        const auto la = SubKeys(a), lb = SubKeys(b);
        if (ab != (la < lb ? -1 : lb < la ? 1 : 0)) std::abort();
    }

    // Taking apart and building never pass the storage.
    HBKey<255> out;
    const int count = a.SubKeyCount();
    for (int n = 0; n <= count + 1; ++n) a.Extract(out, n);
    a.ExtractLast(out);
    for (unsigned pos = 0; pos <= a.Length(); ++pos) a.ExtractKey(out, pos);
    a.Contains(b);
    a.SubContains(b);
    a.SubKeyEqual(b, count);
    a.SubKeyHash(count);
    HBAbstractKey::IsValid(a.Bytes());
    unistring text;
    a.InternalKeyToText(text);
    std::ostringstream stream;
    stream << a;
    HBAbstractKey::TruncateSerialKey(a, out);
    out.Interpolate(a, b);
    HBKey<255> c = a;
    c.ConjoinData(b.Bytes());
    c = a;
    c.Invert();
    c = a;
    c.Concat(c, b, c);
    c.CopyValid(b, 255);
    if (Fills(a)) {
        if (!a.Contains(a)) std::abort();
        c = a;
        if (c.Append(b.Bytes() + 1, b.Length() > 200 ? 200 : int(b.Length()))) {
            c.TruncateLast();
            if (!(c == a)) std::abort();
        }
    }
    c = a;
    c.TruncateLast();
    if (c.Length() > a.Length()) std::abort();

    // Arbitrary bytes as a serial key.
    c = a;
    const uint64_t before = c.GetSerialKeyValue();
    const uint32_t amount = static_cast<uint32_t>(Take64(rest, left));
    if (c.IsValidSerialKey()) {
        if (c.IncrementSerialKey(amount) && c.GetSerialKeyValue() != before + amount) std::abort();
    } else {
        c.IncrementSerialKey(amount);
    }
    c = a;
    if (c.IsValidSerialKey()) {
        if (c.DecrementSerialKey(amount) != (amount <= before)) std::abort();
        if (amount <= before && !(c == Serial(before - amount))) std::abort();
    } else {
        c.DecrementSerialKey(amount);
    }
    c.GetDoubleSerialKeyValue();

    // Numbers as serial keys.
    const uint64_t v = Take64(rest, left);
    const uint64_t w = Take64(rest, left) >> (v & 63);
    const HBKey<255> kv = Serial(v), kw = Serial(w);
    if (kv.Compare(kw) != (v < w ? -1 : v > w ? 1 : 0)) std::abort();
    if (kv.IsValidSerialKey() != (kv.Length() <= 9)) std::abort();
    HBKey<255> sum = kv;
    const bool fits = v <= ~uint64_t(0) - amount;
    if (sum.IncrementSerialKey(amount) != fits) std::abort();
    if (!(sum == Serial(fits ? v + amount : v))) std::abort();
    HBKey<255> difference = kv;
    if (difference.DecrementSerialKey(amount) != (amount <= v)) std::abort();
    if (amount <= v && !(difference == Serial(v - amount))) std::abort();
    return 0;
}
