/*
 * Pins the byte layout, order and arithmetic of keys, first with hand-written byte lists and then,
 * where the range is too large to list, with random keys held against a plain model. The helpers
 * turn byte lists into keys and back; a list is the stored form, with the count byte first, so
 * expected values read like the bytes in a file. Most random tests use a fixed seed, while the
 * join test draws a new one and reports it on failure. The last test drives the incrementer the
 * way a position would: write the stored value into its proxy, call it, then look at the proxy and
 * the caller's key.
 */
#include "HBAM/Keys/HBKey.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Keys/SerialKeyIncrementer.h"
#include "Support/Locale/CollationKey.h"
#include "Support/Runtime/CRC.h"
#include "Support/Text/unistring.h"

using namespace Quarn;

namespace {

using Bytes = std::vector<int>;

// Takes the count byte from the list unchecked, so malformed keys such as {3, 5, 1, 2} can be
// built on purpose. The storage is zeroed first, which gives the bytes past the list a known
// value. The list must fit the storage.
HBKey<255> K(const Bytes& bytes) {
    HBKey<255> key;
    std::memset(key.mKeyString, 0, sizeof key.mKeyString);
    for (size_t i = 0; i < bytes.size(); ++i) key.mKeyString[i] = static_cast<unsigned char>(bytes[i]);
    return key;
}

// Length() leaves out the count byte, hence the + 1: an empty key gives the one-element list {0}.
Bytes B(const HBAbstractKey& key) {
    return Bytes(key.Bytes(), key.Bytes() + key.Length() + 1);
}

std::string Hex(const Bytes& bytes) {
    std::string s;
    // Two digits, a space and the terminator fill the four characters, so each value must lie in 0
    // to 255.
    char buf[4];
    for (int b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X ", b);
        s += buf;
    }
    return s;
}

// The count is zeroed before the value is set, so the call starts from a defined key. The check is
// an EXPECT because a gtest ASSERT cannot be used in a function that returns a value.
HBKey<255> Serial(uint64_t v) {
    HBKey<255> key;
    key.mKeyString[0] = 0;
    EXPECT_TRUE(key.SetSerialKeyValue(v));
    return key;
}

// The key as a list of sub-keys: the model of the key order.
unistring U(const char* utf8) {
    unistring s;
    s.ConvertFromCString(utf8, 1);
    return s;
}

// Vectors compare element by element with a prefix first, and so do the byte vectors inside, which
// is the order keys must have. Lengths are not checked, so the key must be well formed.
std::vector<std::vector<uint8_t>> SubKeys(const HBAbstractKey& key) {
    std::vector<std::vector<uint8_t>> out;
    const unsigned char* k = key.Bytes();
    // For {4, 1, 0x41, 1, 0x42} pos goes 1, 3, 5 and stops past the count 4, giving the sub-keys
    // 41 and 42.
    for (unsigned pos = 1; pos <= k[0]; pos += 1 + k[pos]) out.emplace_back(k + pos + 1, k + pos + 1 + k[pos]);
    return out;
}

}  // namespace

// In the row 'ab' against 'b' a raw comparison would meet the length bytes 2 and 1 first and
// answer the other way; the data bytes 0x61 and 0x62 must decide.
TEST(HBKey, OrdersSubKeyBySubKey) {
    struct Case {
        Bytes a, b;
        int expected;
    } cases[] = {
        {{0}, {0}, 0},
        {{0}, {2, 1, 0}, -1},
        {{2, 1, 0x41}, {3, 2, 0x41, 0x00}, -1},           // the shorter sub-key first
        {{3, 2, 0x41, 0x00}, {2, 1, 0x42}, -1},
        {{4, 1, 0x41, 1, 0x42}, {2, 1, 0x41}, 1},         // a key before its extensions
        {{4, 1, 0x41, 1, 0x42}, {4, 1, 0x41, 1, 0x43}, -1},
        {{3, 2, 0x61, 0x62}, {2, 1, 0x62}, -1},           // sub-keys, not raw bytes
        {{2, 1, 0x80}, {2, 1, 0x7F}, 1},                  // unsigned bytes
        {{4, 1, 0x41, 1, 0x00}, {5, 1, 0x41, 2, 0x00, 0x00}, -1},
        {{4, 1, 0x41, 1, 0x42}, {4, 1, 0x41, 1, 0x42}, 0},
        {{3, 2, 0x41, 0x42}, {4, 1, 0x41, 1, 0x42}, 1},   // 'AB' after 'A' whatever follows
    };
    for (const Case& c : cases) {
        const HBKey<255> a = K(c.a), b = K(c.b);
        SCOPED_TRACE(Hex(c.a) + "vs " + Hex(c.b));
        // The results are compared with -1, 0 and 1 exactly, so a Compare that returned some other
        // negative or positive number would fail here.
        EXPECT_EQ(a.Compare(b), c.expected);
        EXPECT_EQ(b.Compare(a), -c.expected);
        EXPECT_EQ(a < b, c.expected < 0);
        EXPECT_EQ(a > b, c.expected > 0);
        EXPECT_EQ(a <= b, c.expected <= 0);
        EXPECT_EQ(a >= b, c.expected >= 0);
        EXPECT_EQ(a == b, c.expected == 0);
        EXPECT_EQ(a != b, c.expected != 0);
    }
}

TEST(HBKey, KeyWordsHaveTheirBytesAndOrder) {
    EXPECT_EQ(B(KNull), (Bytes{0}));
    EXPECT_EQ(B(KBegin), (Bytes{2, 1, 0}));
    EXPECT_EQ(B(KEnd), (Bytes{2, 1, 0xFF}));
    EXPECT_EQ(B(KTemp), (Bytes{3, 2, 0xFF, 0x00}));
    // The marker's code lies past its count of 0, where B() does not reach, so the storage is read
    // directly.
    EXPECT_EQ(KBeginH.mKeyString[0], 0);
    EXPECT_EQ(KBeginH.mKeyString[1], 1);
    EXPECT_EQ(KEndH.mKeyString[1], 0xFF);
    EXPECT_TRUE(KBegin == KUnknown && KUnknown == KSerNum);
    // The data of KEnd, FF, is a prefix of KTemp's FF 00, and the longer sub-key sorts later.
    EXPECT_TRUE(KTemp > KEnd);
    EXPECT_TRUE(KNull < KBegin);
    // KEnd after every serial key of the classes 1 to 8, before those of class 9.
    for (int n = 1; n <= 8; ++n) EXPECT_TRUE(Serial(HBAbstractKey::sSerialOffsets[n] - 1) < KEnd) << n;
    // Entry n of the offsets is the first value whose form takes n + 1 bytes. Entry 8 therefore
    // starts the nine-byte forms, which open with 0xFF like KEnd but go on for eight more bytes
    // and so sort after it.
    EXPECT_TRUE(KEnd < Serial(HBAbstractKey::sSerialOffsets[8]));
    EXPECT_TRUE(KEnd < Serial(std::numeric_limits<uint64_t>::max()));
}

TEST(HBKey, OrderAgreesWithSubKeyListModel) {
    const unsigned seed = 20261216;
    std::mt19937 rng(seed);
    // Keys have zero to three sub-keys of zero to three bytes, drawn from 0 to 3 and 0xFF. The
    // tiny alphabet makes equal keys, shared prefixes and extreme bytes common; with free bytes
    // most pairs would already differ at the first one.
    auto randomKey = [&]() {
        HBKey<255> key;
        key.mKeyString[0] = 0;
        const int subKeys = int(rng() % 4);
        for (int i = 0; i < subKeys; ++i) {
            unsigned char data[4];
            const int n = int(rng() % 4);
            for (int j = 0; j < n; ++j) data[j] = static_cast<unsigned char>(rng() % 3 == 0 ? 0xFF : rng() % 4);
            key.Append(data, n);
        }
        return key;
    };
    for (int i = 0; i < 20000; ++i) {
        const HBKey<255> a = randomKey(), b = randomKey();
        const auto ma = SubKeys(a), mb = SubKeys(b);
        const int expected = ma < mb ? -1 : (mb < ma ? 1 : 0);
        ASSERT_EQ(a.Compare(b), expected) << "seed " << seed << " step " << i << ": " << Hex(B(a)) << "vs " << Hex(B(b));
        ASSERT_EQ(a == b, expected == 0) << "seed " << seed << " step " << i;
    }
}

// A form holds the value less the first value of its length class, with the class marked in the
// top bits of the lead byte. 300 is 128 + 172, so its bytes are 80 AC; 70000 is 16512 + 0xD0F0, so
// they are C0 D0 F0. No value has two forms.
TEST(HBKey, SerialFormsMatchTheFormat) {
    struct Case {
        uint64_t value;
        Bytes bytes;
    } cases[] = {
        {0, {2, 1, 0x00}},
        {127, {2, 1, 0x7F}},
        {128, {3, 2, 0x80, 0x00}},
        {300, {3, 2, 0x80, 0xAC}},
        {16511, {3, 2, 0xBF, 0xFF}},
        {16512, {4, 3, 0xC0, 0x00, 0x00}},
        {70000, {4, 3, 0xC0, 0xD0, 0xF0}},
        {1000000000000ull, {7, 6, 0xF8, 0xE0, 0xC4, 0x84, 0xCF, 0x80}},
        {0x102040810204080ull, {10, 9, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}},
        {~0ull, {10, 9, 0xFF, 0xFE, 0xFD, 0xFB, 0xF7, 0xEF, 0xDF, 0xBF, 0x7F}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(B(Serial(c.value)), c.bytes);
        EXPECT_EQ(K(c.bytes).GetSerialKeyValue(), c.value);
    }
    // Neither the empty key nor a lone empty sub-key holds a form, and both read as 0.
    EXPECT_EQ(K({0}).GetSerialKeyValue(), 0u);
    EXPECT_EQ(K({1, 0}).GetSerialKeyValue(), 0u);
}

TEST(HBKey, SerialFormsRoundTripAndSortNumericallyOverTheWholeRange) {
    std::vector<uint64_t> values = {0, ~0ull};
    // The last value of each length class and the first of the next, such as 127 and 128, are
    // where the form grows by a byte and the order could break.
    for (int n = 1; n < 9; ++n) {
        values.push_back(HBAbstractKey::sSerialOffsets[n] - 1);
        values.push_back(HBAbstractKey::sSerialOffsets[n]);
    }
    const unsigned seed = 77;
    std::mt19937_64 rng(seed);
    // The random shift spreads the values over all magnitudes. Unshifted 64-bit numbers would
    // almost all fall into the nine-byte class.
    for (int i = 0; i < 20000; ++i) values.push_back(rng() >> (rng() % 64));
    for (size_t i = 0; i < values.size(); ++i) {
        const uint64_t v = values[i];
        const HBKey<255> key = Serial(v);
        ASSERT_EQ(key.GetSerialKeyValue(), v) << "seed " << seed;
        ASSERT_EQ(key.Length(), HBAbstractKey::SerialFormLength(v) + 1) << v;
        // A key of length 10 holds a nine-byte form: its value reads back, yet IsValidSerialKey
        // refuses it.
        ASSERT_EQ(key.IsValidSerialKey(), key.Length() < 10) << v;
        if (i > 0) {
            const uint64_t w = values[i - 1];
            const HBKey<255> other = Serial(w);
            ASSERT_EQ(key.Compare(other), v < w ? -1 : (v > w ? 1 : 0)) << "seed " << seed << ": " << v << " vs " << w;
        }
        // The largest value has no successor; v + 1 would wrap to 0 and the comparison would fail.
        if (v != ~0ull) {
            ASSERT_TRUE(key < Serial(v + 1)) << v;
        }
    }
}

TEST(HBKey, SerialIncrementEqualsEncodingOfTheSum) {
    // The increment changes the key in place, so each lambda works on its own key and returns it.
    // Here the carry leaves the one-byte class, and the key must grow rather than turn 7F into 80.
    EXPECT_EQ(B([] { auto k = K({2, 1, 0x7F}); k.IncrementSerialKey(1); return k; }()), (Bytes{3, 2, 0x80, 0x00}));
    EXPECT_EQ(B([] { auto k = K({3, 2, 0xBF, 0xFF}); k.IncrementSerialKey(1); return k; }()),
              (Bytes{4, 3, 0xC0, 0, 0}));
    // An empty key counts as 0, which lets a counter start without a stored value.
    EXPECT_EQ(B([] { auto k = K({0}); k.IncrementSerialKey(5); return k; }()), (Bytes{2, 1, 5}));
    // The last eight-byte form steps to the first nine-byte one, whose eight bytes after 0xFF are
    // all zero.
    EXPECT_EQ(B([] { auto k = K({9, 8, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}); k.IncrementSerialKey(1); return k; }()),
              (Bytes{10, 9, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}));

    const unsigned seed = 4242;
    std::mt19937_64 rng(seed);
    for (int i = 0; i < 20000; ++i) {
        const uint64_t v = rng() >> (rng() % 64);
        // The shift is at least 32, so the amount fits 32 bits, and it varies up to 63 so that
        // small amounts come up as well.
        const uint32_t amount = static_cast<uint32_t>(rng() >> (32 + rng() % 32));
        HBKey<255> key = Serial(v);
        // Tested by subtraction, since v + amount could itself wrap round.
        const bool fits = v <= ~0ull - amount;
        ASSERT_EQ(key.IncrementSerialKey(amount), fits) << "seed " << seed << ": " << v << " + " << amount;
        // When the sum does not fit, the key must still hold the old value byte for byte.
        ASSERT_EQ(B(key), B(Serial(fits ? v + amount : v))) << "seed " << seed << ": " << v << " + " << amount;
    }
    HBKey<255> top = Serial(~0ull);
    EXPECT_FALSE(top.IncrementSerialKey(1));
    EXPECT_EQ(top.GetSerialKeyValue(), ~0ull);
    // A form too long for its storage is refused.
    HBSerialKey<2> small(127);
    // 127 is {2, 1, 7F} and fills the two bytes after the count; 128 would need three.
    EXPECT_FALSE(small.IncrementSerialKey(1));
    EXPECT_EQ(small.GetSerialKeyValue(), 127u);
}

TEST(HBKey, SerialDecrementEqualsEncodingOfTheDifference) {
    // The borrow crosses a class border downwards, so the key loses a byte.
    EXPECT_EQ(B([] { auto k = K({3, 2, 0x80, 0x00}); k.DecrementSerialKey(1); return k; }()), (Bytes{2, 1, 0x7F}));
    // On an empty key the amount is not taken off: the result is the form of 0, not a borrow below
    // zero.
    EXPECT_EQ(B([] { auto k = K({0}); k.DecrementSerialKey(9); return k; }()), (Bytes{2, 1, 0}));
    // Below zero the borrow is dropped: the bytes of KEnd, no serial key, and a false result.
    HBKey<255> zero = K({2, 1, 0});
    EXPECT_FALSE(zero.DecrementSerialKey(1));
    EXPECT_EQ(B(zero), (Bytes{2, 1, 0xFF}));
    EXPECT_FALSE(zero.IsValidSerialKey());

    const unsigned seed = 99;
    std::mt19937_64 rng(seed);
    for (int i = 0; i < 20000; ++i) {
        const uint64_t v = rng() >> (rng() % 64);
        const uint32_t amount = static_cast<uint32_t>(rng() >> (32 + rng() % 32));
        HBKey<255> key = Serial(v);
        // An amount equal to the value is allowed and leaves 0. For larger amounts the false
        // result is checked here, but not the bytes.
        ASSERT_EQ(key.DecrementSerialKey(amount), amount <= v) << "seed " << seed;
        if (amount <= v) {
            ASSERT_EQ(B(key), B(Serial(v - amount))) << "seed " << seed << ": " << v << " - " << amount;
        }
    }
}

TEST(HBKey, SerialChecksAndPrefixes) {
    EXPECT_TRUE(K({2, 1, 0x7F}).IsValidSerialKey());
    EXPECT_FALSE(K({2, 1, 0x80}).IsValidSerialKey());
    EXPECT_FALSE(K({3, 2, 0x7F, 0x00}).IsValidSerialKey());
    // A serial key is a single sub-key; these two would each be valid alone.
    EXPECT_FALSE(K({4, 1, 0x01, 1, 0x02}).IsValidSerialKey());
    EXPECT_FALSE(Serial(~0ull).IsValidSerialKey());
    EXPECT_EQ(K({3, 2, 0x80, 0x05}).GetSerialKeyValue(), 133u);
    // The double form reads the bytes as a plain big-endian number, 0x8005 = 32773, without the
    // class offset that makes the integer value 128 + 5 = 133.
    EXPECT_EQ(K({3, 2, 0x80, 0x05}).GetDoubleSerialKeyValue(), 32773.0);
    EXPECT_EQ(K({0}).GetDoubleSerialKeyValue(), 0.0);

    struct Case {
        Bytes in, out;
    } cases[] = {
        {{5, 4, 0x81, 0x02, 0x07, 0x08}, {3, 2, 0x81, 0x02}},
        {{3, 2, 0x7F, 0x05}, {2, 1, 0x7F}},
        {{0}, {0}},
        {{4, 3, 0xC1, 0x02, 0x03}, {4, 3, 0xC1, 0x02, 0x03}},
    };
    // The lead byte says how much to keep. 0x81 opens a two-byte form, so 07 08 are cut and the
    // count drops from 5 to 3; 0x7F stands alone, so the 05 goes.
    for (const Case& c : cases) {
        HBKey<255> out;
        HBAbstractKey::TruncateSerialKey(K(c.in), out);
        EXPECT_EQ(B(out), c.out) << Hex(c.in);
    }
}

TEST(HBKey, BuildsAndTakesApartKeys) {
    HBKey<255> k = K({2, 1, 0x41});
    // Appending a key adds its sub-keys with their length bytes but not its count: 2 + 3 gives 5.
    EXPECT_TRUE(k.Append(K({3, 2, 0x42, 0x43})));
    EXPECT_EQ(B(k), (Bytes{5, 1, 0x41, 2, 0x42, 0x43}));
    k.TruncateLast();
    EXPECT_EQ(B(k), (Bytes{2, 1, 0x41}));
    k.TruncateLast();
    EXPECT_EQ(B(k), (Bytes{0}));

    HBKey<255> c;
    c.Concat(K({0}), K({2, 1, 7}));
    EXPECT_EQ(B(c), (Bytes{2, 1, 7}));
    c.Concat(c, K({2, 1, 8}));  // this key as the first argument: appended in place
    EXPECT_EQ(B(c), (Bytes{4, 1, 7, 1, 8}));
    // The parts add up to 2 + 4 + 4 + 0 + 2 = 12 bytes. The first part is written where this key's
    // own bytes stand, so those have to be kept for the two later uses.
    c.Concat(K({2, 1, 6}), c, c, K({0}), K({2, 1, 9}));  // this key as a later argument too
    EXPECT_EQ(B(c), (Bytes{12, 1, 6, 1, 7, 1, 8, 1, 7, 1, 8, 1, 9}));
    c.Prepend(K({2, 1, 5}));
    EXPECT_EQ(c.SubKeyCount(), 7);
    c = c.Bytes();  // its own bytes
    EXPECT_EQ(c.SubKeyCount(), 7);

    HBKey<255> part;
    // Sub-keys are numbered from 1. The key now holds 5, 6, 7, 8, 7, 8, 9, so number 2 is 6, while
    // 8 and 0 name none and yield the empty key.
    c.Extract(part, 2);
    EXPECT_EQ(B(part), (Bytes{2, 1, 6}));
    c.Extract(part, 8);
    EXPECT_EQ(B(part), (Bytes{0}));
    c.Extract(part, 0);
    EXPECT_EQ(B(part), (Bytes{0}));
    c.ExtractLast(part);
    EXPECT_EQ(B(part), (Bytes{2, 1, 9}));
    // ExtractKey takes a byte position, not a number: bytes 1 and 2 hold the first sub-key, so 3
    // is the length byte of the second.
    c.ExtractKey(part, 3);
    EXPECT_EQ(B(part), (Bytes{2, 1, 6}));
    K({3, 5, 1, 2}).ExtractKey(part, 1);  // its length runs past the key
    EXPECT_EQ(B(part), (Bytes{0}));

    EXPECT_EQ(K({0}).SubKeyCount(), 0);
    // A lone empty sub-key counts as none, although in the next line an empty one followed by
    // another gives two.
    EXPECT_EQ(K({1, 0}).SubKeyCount(), 0);
    EXPECT_EQ(K({3, 0, 1, 9}).SubKeyCount(), 2);

    HBKey<255> j = K({3, 2, 0x0A, 0x0B});
    // The joined bytes, length byte included, become data of the last sub-key: its length goes
    // from 2 to 4 and the count from 3 to 5.
    j.ConjoinData(K({2, 1, 0x0C}).Bytes());
    EXPECT_EQ(B(j), (Bytes{5, 4, 0x0A, 0x0B, 1, 0x0C}));
    j.CombineSubKeys();
    HBKey<255> inv = K({3, 2, 0x00, 0x01});
    // The data 00 01 is complemented to FF FE and two 0xFF bytes follow it, so the key grows by
    // two and needs room for them.
    inv.Invert();
    EXPECT_EQ(B(inv), (Bytes{5, 4, 0xFF, 0xFE, 0xFF, 0xFF}));
    HBKey<255> two = K({4, 1, 7, 1, 8});
    // The first length byte grows to cover the rest, 1 to 3, and the second stays behind as data,
    // so the count does not change.
    two.CombineSubKeys();
    EXPECT_EQ(B(two), (Bytes{4, 3, 7, 1, 8}));

    HBKey<255> set;
    const unsigned char data[3] = {1, 2, 3};
    set.Set(data, 3);
    EXPECT_EQ(B(set), (Bytes{4, 3, 1, 2, 3}));
    auto copy = set.CreateCopy();
    EXPECT_EQ(std::memcmp(copy.get(), set.Bytes(), 5), 0);
}

// Joins of keys of every length from empty to past 16 bytes (the sizes the copy treats
// apart), this key among the parts or not, or a part lying in this key's storage, against
// the joined bytes.
TEST(HBKey, ConcatJoinsTheBytesOfKeysOfEveryLength) {
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // The bytes after the count are random and need not form valid sub-keys; a join has to copy by
    // count alone.
    const auto make = [&](unsigned length) {
        Bytes bytes{static_cast<unsigned char>(length)};
        for (unsigned i = 0; i < length; ++i) bytes.push_back(static_cast<unsigned char>(random()));
        return bytes;
    };
    for (int round = 0; round < 2000; ++round) {
        // Each length is at most 25, so three parts come to no more than 75 bytes and no join may
        // be refused for lack of room.
        const unsigned length[3] = {unsigned(random() % 26), unsigned(random() % 26), unsigned(random() % 26)};
        const Bytes a = make(length[0]), b = make(length[1]), own = make(length[2]);
        HBKey<255> c = K(own);
        Bytes want{0};
        const int form = random() % 4;
        bool joined = false;
        if (form == 0) {
            joined = c.Concat(K(a), K(b));
            want.insert(want.end(), a.begin() + 1, a.end());
            want.insert(want.end(), b.begin() + 1, b.end());
        } else if (form == 1) {
            // Part a lands on the bytes of c that are still to be copied, and its length decides
            // how many of them it covers.
            joined = c.Concat(K(a), c, K(b));
            want.insert(want.end(), a.begin() + 1, a.end());
            want.insert(want.end(), own.begin() + 1, own.end());
            want.insert(want.end(), b.begin() + 1, b.end());
        } else if (form == 2) {
            joined = c.Concat(c, c);
            want.insert(want.end(), own.begin() + 1, own.end());
            want.insert(want.end(), own.begin() + 1, own.end());
        } else {
            // A part in this key's storage past its bytes, where the join writes.
            unsigned char* storage = c.Bytes();
            // The whole stored form of b, count byte included, goes right behind this key: with an
            // own length of 3 it starts at byte 4. Even the longest pair ends far inside the
            // storage.
            for (size_t i = 0; i < b.size(); ++i) storage[1 + length[2] + i] = static_cast<unsigned char>(b[i]);
            const auto& inner = *reinterpret_cast<const HBAbstractKey*>(storage + 1 + length[2]);
            // Once a is longer than the own key it is written over the count byte of the inner
            // part, so that part must be read or moved beforehand.
            joined = c.Concat(K(a), inner);
            want.insert(want.end(), a.begin() + 1, a.end());
            want.insert(want.end(), b.begin() + 1, b.end());
        }
        // The count was a placeholder until the parts were in; the list's size includes it, hence
        // the - 1.
        want[0] = static_cast<unsigned char>(want.size() - 1);
        ASSERT_TRUE(joined) << "form " << form;
        ASSERT_EQ(B(c), want) << "form " << form << ", lengths " << length[0] << " " << length[1] << " " << length[2];
    }
}

TEST(HBKey, GrowingPastTheStorageIsRefused) {
    HBKey<5> small;
    small = K({2, 1, 1});
    EXPECT_TRUE(small.Append(K({2, 1, 2})));
    EXPECT_FALSE(small.Append(K({2, 1, 3})));  // 6 bytes do not fit in 5
    EXPECT_EQ(B(small), (Bytes{4, 1, 1, 1, 2}));
    HBKey<255> big = K({0});
    unsigned char data[200] = {};
    // 200 data bytes and their length byte make 201. Another 60 would need 61 more, 262 in all,
    // past the limit of 255, and joining the key with itself would need 402.
    EXPECT_TRUE(big.Append(data, 200));
    EXPECT_FALSE(big.Append(data, 60));
    EXPECT_FALSE(big.Concat(big, big));
    EXPECT_EQ(big.Length(), 201u);
    HBSerialKey<5> serial(0x10204080ull);  // a 5-byte form does not fit a 4-byte storage
    // A value that cannot be stored leaves the empty key, not a shortened form.
    EXPECT_EQ(serial.Length(), 0u);
}

TEST(HBKey, AssignmentCopiesTheCountedBytesAndRefusesWhatDoesNotFit) {
    // 0x1234 is 128 + 0x11B4, stored as {3, 2, 0x91, 0xB4}. The rows that must be refused expect
    // to find these bytes unchanged.
    HBSerialKey<5> before(0x1234);
    const struct {
        const char* what;
        Bytes from;
        bool sameStorage;  // assigned from an HBSerialKey<5>, not through HBAbstractKey
        Bytes expected;
    } rows[] = {
        {"a serial key", {3, 2, 0x81, 0x10}, true, {3, 2, 0x81, 0x10}},
        {"the empty key", {0}, true, {0}},
        {"a full storage", {5, 4, 1, 2, 3, 4}, true, {5, 4, 1, 2, 3, 4}},
        {"a count past the storage", {9, 8, 1, 2, 3, 4, 5}, true, B(before)},
        {"a shorter key word", {2, 1, 0}, false, {2, 1, 0}},
        {"a longer key", {7, 6, 1, 2, 3, 4, 5, 6}, false, B(before)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        HBSerialKey<5> target = before;
        if (row.sameStorage) {
            HBSerialKey<5> source;
            std::memset(source.mKeyString, 0xEE, sizeof source.mKeyString);
            // The bound stops a list longer than the storage from being written past its end. The
            // count byte 9 still goes in, which is the case the assignment must notice by itself.
            for (size_t i = 0; i < row.from.size() && i < sizeof source.mKeyString; ++i)
                source.mKeyString[i] = static_cast<unsigned char>(row.from[i]);
            target = source;
        } else {
            target = K(row.from);
        }
        EXPECT_EQ(B(target), row.expected);
    }
    HBSerialKey<5> self(0x55);
    HBSerialKey<5>& alias = self;
    // Assigning a key to itself must leave its bytes as they were.
    self = alias;
    EXPECT_EQ(B(self), B(HBSerialKey<5>(0x55)));
}

TEST(HBKey, EqualityIsByteForByteOverTheCount) {
    const struct {
        Bytes a, b;
        bool equal;
    } rows[] = {
        {{0}, {0}, true},
        {{2, 1, 7}, {2, 1, 7}, true},
        {{2, 1, 7}, {2, 1, 8}, false},
        {{4, 1, 7, 1, 9}, {4, 1, 7, 1, 8}, false},  // only the last byte differs
        {{4, 1, 7, 1, 9}, {4, 2, 7, 1, 9}, false},  // only the first
        {{2, 1, 7}, {4, 1, 7, 1, 9}, false},        // a prefix
        {{3, 2, 7, 7}, {3, 2, 7, 8}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(Hex(row.a) + "/ " + Hex(row.b));
        HBKey<255> a = K(row.a), b = K(row.b);
        // K() zeroes the rest of both keys, so without this byte the two would agree past the
        // count as well and an overlong comparison would go unnoticed.
        b.mKeyString[row.b.size()] = 0x5A;  // bytes past the count take no part
        EXPECT_EQ(a == b, row.equal);
        EXPECT_EQ(b == a, row.equal);
        EXPECT_EQ(a == b, a.Compare(b) == 0);
    }
}

// SameKey, which reads keys a word at a time, against a byte-by-byte model and operator==
// (seed 7321), for keys of every length a word read splits differently: equal keys, keys
// that differ in one byte at every place, and bytes past the count that differ; keys in
// small storage too, whose last byte ends the storage.
TEST(HBKey, SameKeyAgreesWithByteByByteEqualityAtEveryLength) {
    std::mt19937 random(7321);
    const auto model = [](const HBAbstractKey& a, const HBAbstractKey& b) {
        if (a.Length() != b.Length()) return false;
        for (unsigned i = 1; i <= a.Length(); ++i)
            if (a.Bytes()[i] != b.Bytes()[i]) return false;
        return true;
    };
    // Each use also checks that the answer is the same with the keys swapped and that operator==
    // agrees.
    const auto same = [](const HBAbstractKey& a, const HBAbstractKey& b) {
        const bool words = HBAbstractKey::SameKey(a, b);
        EXPECT_EQ(words, HBAbstractKey::SameKey(b, a));
        EXPECT_EQ(words, a == b);
        return words;
    };
    // Lengths 0 to 40 are taken one by one, then in steps of 27: 67, 94 and so on to 229. The next
    // would be 256, which ends the loop.
    for (unsigned length = 0; length <= 255; length = length < 40 ? length + 1 : length + 27) {
        SCOPED_TRACE("length " + std::to_string(length));
        HBKey<255> a, b;
        a.mKeyString[0] = b.mKeyString[0] = static_cast<unsigned char>(length);
        for (unsigned i = 1; i <= 255; ++i) {
            a.mKeyString[i] = static_cast<unsigned char>(random());
            // Past the count b holds the complement of a, so every byte there differs and a word
            // read that fails to mask them out reports a false difference.
            b.mKeyString[i] = i <= length ? a.mKeyString[i] : static_cast<unsigned char>(~a.mKeyString[i]);
        }
        EXPECT_TRUE(same(a, b));
        EXPECT_TRUE(same(a, a));
        for (unsigned at = 1; at <= length; ++at) {
            const unsigned char kept = b.mKeyString[at];
            // Flipping one random bit is the smallest possible difference; the byte is put back
            // afterwards so that each round differs in a single place.
            b.mKeyString[at] = static_cast<unsigned char>(kept ^ (1u << (random() % 8)));
            EXPECT_FALSE(same(a, b)) << "at " << at;
            EXPECT_FALSE(model(a, b)) << "at " << at;
            b.mKeyString[at] = kept;
        }
        // The bytes stay the same and the count alone grows by one, so the keys must come out
        // different. The largest length tried is 229, so the count cannot overflow.
        b.mKeyString[0] = static_cast<unsigned char>(length + 1);
        EXPECT_EQ(same(a, b), model(a, b));
    }
    // Serial keys in their own storage, of every form length.
    for (uint64_t value : {uint64_t(0), uint64_t(0x7F), uint64_t(0x3FFF), uint64_t(0x1FFFFF), uint64_t(0x0FFFFFFF)}) {
        // The forms are one to four bytes long, and the longest fills the storage. 0x7F and its
        // successor differ in length; the other pairs differ in their last byte.
        const HBSerialKey<5> a(value), b(value), c(value + 1);
        EXPECT_TRUE(same(a, b)) << value;
        EXPECT_EQ(same(a, c), model(a, c)) << value;
    }
}

TEST(HBKey, TestsContainmentValidityAndEquality) {
    const HBKey<255> k = K({5, 1, 1, 2, 2, 3});
    EXPECT_TRUE(k.Contains(K({2, 1, 1})));
    EXPECT_TRUE(k.Contains(k));
    EXPECT_TRUE(k.Contains(K({0})));
    // The data 1 2 does occur in k, but spread over two sub-keys, so it does not count as
    // contained.
    EXPECT_FALSE(k.Contains(K({3, 2, 1, 2})));
    EXPECT_FALSE(K({0}).Contains(k));

    const HBKey<255> s = K({4, 3, 0x0A, 0x0B, 0x0C});
    EXPECT_TRUE(s.SubContains(K({2, 1, 0x0B})));
    EXPECT_TRUE(s.SubContains(K({3, 2, 0x0B, 0x0C})));
    // The data must be one unbroken run: 0A and 0C both occur, but 0B stands between them.
    EXPECT_FALSE(s.SubContains(K({3, 2, 0x0A, 0x0C})));
    EXPECT_TRUE(s.SubContains(K({1, 0})));
    EXPECT_FALSE(k.SubContains(K({2, 1, 1})));

    EXPECT_TRUE(k.SubKeyEqual(K({3, 2, 2, 3}), 2));
    EXPECT_TRUE(k.SubKeyEqual(K({3, 2, 2, 3}), 9));  // past the last: the last
    // Number 0 is taken as the first sub-key, just as a number past the end is taken as the last.
    EXPECT_TRUE(k.SubKeyEqual(K({2, 1, 1}), 0));
    EXPECT_FALSE(k.SubKeyEqual(K({2, 1, 2}), 2));
    // h = (h << 1) ^ (h >> 20) ^ byte over the length byte and the data: 1, then 2 ^ 0x41.
    EXPECT_EQ(K({2, 1, 0x41}).SubKeyHash(1), 0x43u);
    // The preceding sub-key has no part in the hash, so the result equals that of 0x41 standing
    // alone.
    EXPECT_EQ(K({4, 1, 9, 1, 0x41}).SubKeyHash(2), 0x43u);

    EXPECT_TRUE(HBAbstractKey::IsValid(K({0}).Bytes()));
    EXPECT_TRUE(HBAbstractKey::IsValid(K({5, 1, 1, 2, 2, 3}).Bytes()));
    // 00 01 is a marker and 1, 9 a sub-key, together the 4 bytes counted. Read as an ordinary
    // empty sub-key, the 00 would shift the walk and leave 9 as a length running past the end.
    EXPECT_TRUE(HBAbstractKey::IsValid(K({4, 0, 1, 1, 9}).Bytes()));  // a marker counts two bytes
    EXPECT_FALSE(HBAbstractKey::IsValid(K({3, 3, 1, 2}).Bytes()));

    HBKey<255> v = K({2, 1, 1});
    // The count 4 exceeds the limit 3. On refusal the target does not keep its old key but becomes
    // KBegin.
    EXPECT_FALSE(v.CopyValid(K({4, 3, 1, 2, 3}), 3));
    EXPECT_EQ(B(v), B(KBegin));
    EXPECT_FALSE(v.CopyValid(K({3, 3, 1, 2}), 255));
    EXPECT_EQ(B(v), B(KBegin));
    EXPECT_TRUE(v.CopyValid(K({0}), 0));
    EXPECT_EQ(B(v), (Bytes{0}));
}

// Interpolate answers true when it has no key to offer, as for equal bounds. In the first row low
// has no second byte, which counts as 0, and half of 0x80 gives 0x40. In the last the difference
// is 0x10 - 0x90 = -0x80, so the probe is 0x90 - 0x40 = 0x50.
TEST(HBKey, InterpolatesProbeKeys) {
    struct Case {
        Bytes low, high;
        bool none;
        Bytes probe;
    } cases[] = {
        {{2, 1, 0x10}, {3, 2, 0x10, 0x80}, false, {3, 2, 0x10, 0x40}},
        {{2, 1, 0x01}, {2, 1, 0x03}, false, {2, 1, 0x02}},
        {{2, 1, 0x05}, {2, 1, 0x05}, true, {}},
        {{2, 1, 0x90}, {2, 1, 0x10}, false, {2, 1, 0x50}},  // a signed difference, halved toward zero
    };
    for (const Case& c : cases) {
        HBKey<255> probe = K({0});
        EXPECT_EQ(probe.Interpolate(K(c.low), K(c.high)), c.none);
        // The probe's contents are not checked when there is none.
        if (!c.none) {
            EXPECT_EQ(B(probe), c.probe);
        }
    }
}

TEST(HBKey, DisplaysKeys) {
    struct Case {
        Bytes key;
        const char* text;    // InternalKeyToText
        const char* stream;  // operator<<
    } cases[] = {
        {{0}, "", ""},
        {{5, 1, 1, 2, 2, 3}, "01.0203", "01.0203"},
        {{3, 2, 0x0A, 0xFF}, "0AFF", "0AFF"},
        {{6, 0, 1, 1, 0x41, 0, 0xFF}, ".01.00FF", "BH.41.EH"},  // markers read as such only by the stream form
        {{2, 0, 7}, ".", "<invalid>"},
        {{1, 0}, "", "<invalid>"},
        {{3, 5, 0xAB, 0xCD}, "ABCD", "ABCD"},  // a length past the key shows the bytes it has
    };
    // In the marker row the text form takes 00 as an empty sub-key, 01 as the length of the next,
    // and then 0x41 as a length that runs past the key, so it shows the 00 FF that are left. The
    // stream form steps over the marker codes and stays aligned.
    for (const Case& c : cases) {
        unistring text;
        K(c.key).InternalKeyToText(text);
        EXPECT_TRUE(text == U(c.text)) << Hex(c.key);
        std::ostringstream out;
        out << K(c.key);
        EXPECT_EQ(out.str(), c.stream) << Hex(c.key);
    }
    // The stream's own settings survive.
    std::ostringstream out;
    out.width(6);
    out.fill('*');
    // The width of 6 must still apply to the number after the key, and 255 must print in decimal
    // although the key was written in hexadecimal.
    out << K({2, 1, 0x0A}) << 255;
    EXPECT_EQ(out.str(), "0A***255");
}

TEST(HBKey, IntegerKeysHoldTheirValuesBigEndian) {
    HBInt16Key a(0x1234);
    EXPECT_EQ(B(a), (Bytes{3, 2, 0x12, 0x34}));
    // The sum is 0x10001, which wraps to 1 in 16 bits: unlike serial keys, integer keys do not
    // refuse an overflow.
    a.Increment(0xFFFF - 0x1234 + 2);
    EXPECT_EQ(a.GetValue(), 1);
    HBInt32Key b(0x01020304u);
    EXPECT_EQ(B(b), (Bytes{5, 4, 1, 2, 3, 4}));
    b.Decrement(0x01020305);
    EXPECT_EQ(b.GetValue(), 0xFFFFFFFFu);
    b.Increment(2);
    EXPECT_EQ(b.GetValue(), 1u);
    // 00 01 sorts before 01 00. With the low byte first, the two keys would compare the wrong way
    // round.
    EXPECT_TRUE(HBInt16Key(1) < HBInt16Key(0x100));
    EXPECT_TRUE(HBInt32Key(0xFF) < HBInt32Key(0x100));
}

TEST(HBKey, TextKeysAreCollationKeys) {
    const char* words[] = {"apple", "Apple", "banana", "\xC3\xA9t\xC3\xA9", "zebra", ""};
    for (Locale::Type language : {Locale::kEnglish, Locale::kGerman, Locale::kUnicodeStandard}) {
        for (const char* w : words) {
            const unistring text = U(w);
            HBKey<255> key;
            key.SetTextKeyValue(text, language, 210);
            unsigned char expected[256];
            // The limit of 210 covers the whole stored key, so the count byte and the sub-key's
            // length byte leave 208. The call replaces this room with the length it used.
            unsigned char length = 208;
            BuildCollationKey(language, expected, length, text.data(), text.length(), false, 0);
            if (length == 0) {
                EXPECT_EQ(B(key), B(KBegin)) << w;
                continue;
            }
            EXPECT_EQ(key.Length(), length + 1u) << w;
            EXPECT_EQ(key.mKeyString[1], length) << w;
            EXPECT_EQ(std::memcmp(key.mKeyString + 2, expected, length), 0) << w;
            EXPECT_LE(key.Length(), 209u);
        }
        // Keys order as the collation compares.
        for (const char* x : words)
            for (const char* y : words) {
                const unistring tx = U(x), ty = U(y);
                HBKey<255> kx, ky;
                kx.SetTextKeyValue(tx, language, 255);
                ky.SetTextKeyValue(ty, language, 255);
                // Empty text is stored as KBegin, not as a collation key, so its place in the
                // order is not compared here.
                if (tx.empty() || ty.empty()) continue;
                const int c = CompareByCollationKey(language, tx.data(), tx.length(), ty.data(), ty.length());
                EXPECT_EQ(kx.Compare(ky) < 0, c < 0) << x << " " << y;
            }
    }
    // A short storage takes at most what fits.
    HBKey<5> small;
    // The limit passed is larger than the storage, so the storage has to set the bound.
    small.SetTextKeyValue(U("abcdefgh"), Locale::kEnglish, 255);
    EXPECT_LE(small.Length(), 5u);
}

TEST(HBKey, FeedsItsBytesToTheDigest) {
    const HBKey<255> k = K({3, 2, 7, 8});
    CRCContext a, b;
    k.UpdateCRC(a);
    // The digest covers the count byte too, 4 bytes for a count of 3.
    b.Update(k.Bytes(), 4);
    CRC da, db;
    a.Finalize(da);
    b.Finalize(db);
    EXPECT_EQ(da, db);
}

TEST(SerialKeyIncrementer, IssuesKeysFromAStoredCounter) {
    HBSerialKey<9> key;
    SerialKeyIncrementer incrementer(key, 9);
    // No counter is stored yet, so it starts as an empty key and the first key issued is 1, not 0.
    ASSERT_TRUE(incrementer(false));
    EXPECT_EQ(B(key), (Bytes{2, 1, 1}));
    BlobProxy& blob = incrementer.Blob();
    // The proxy leaves out the count byte: what goes back to the file is the sub-key's length byte
    // and the value.
    EXPECT_EQ(blob.GetSize(), 2u);
    EXPECT_EQ(blob.GetData()[0], 1);
    EXPECT_EQ(blob.GetData()[1], 1);

    // The counter as stored: 02 7F, the key 127; the next is 128.
    SerialKeyIncrementer next(key, 9);
    const unsigned char stored[2] = {1, 0x7F};
    next.Blob().SetPosition(0);
    // The two bytes written are the sub-key length 1 and the value 0x7F; the count follows from
    // how much was written.
    ASSERT_TRUE(next.Blob().Write(stored, 2));
    ASSERT_TRUE(next(true));
    EXPECT_EQ(B(key), (Bytes{3, 2, 0x80, 0x00}));
    // The step to 128 lengthens the form, so the proxy must report the new size or the write back
    // would lose the last byte.
    EXPECT_EQ(next.Blob().GetSize(), 3u);

    // A damaged counter issues nothing and leaves the key alone.
    SerialKeyIncrementer damaged(key, 9);
    // The length byte claims 5 bytes but 2 follow, so the counter is refused before it is
    // advanced.
    const unsigned char bad[3] = {5, 1, 2};
    damaged.Blob().Write(bad, 3);
    EXPECT_FALSE(damaged(true));
    EXPECT_EQ(B(key), (Bytes{3, 2, 0x80, 0x00}));
}
