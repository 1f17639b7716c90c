#include "HBAM/Remote/RCTransaction.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "HBAM/Keys/HBKey.h"
#include "HBAM/Remote/RCConnection.h"
#include "Support/Runtime/CRC.h"
#include "Support/Runtime/Thread.h"
#include "Support/Text/SCSUCompress.h"
#include "Support/Text/SCSUExpand.h"
#include "Support/Text/unistring.h"

using namespace Quarn;

namespace {

using Bytes = std::vector<uint8_t>;

// A call of no particular kind: the buffer format is the same for every class.
class Call : public RCTransaction {
public:
    Call(int16_t op, RCConnection& connection, uint32_t capacity, void* buffer = nullptr, uint32_t length = 0)
        : RCTransaction(op, connection, capacity, buffer, length) {}
    void Perform() override {}
    Bytes Used() const { return Bytes(GetBuffer(), GetBuffer() + GetLength()); }
};

CRC Token() {
    CRC token;
    for (int i = 0; i < 16; ++i) token.mBytes[i] = static_cast<unsigned char>(0xA0 + i);
    return token;
}

PasswordHash Hash() {
    PasswordHash hash;
    for (int i = 0; i < 20; ++i) hash.mBytes[i] = static_cast<unsigned char>(3 * i + 1);
    return hash;
}

HBKey<255> Key(std::initializer_list<int> bytes) {
    HBKey<255> key;
    std::memset(key.mKeyString, 0, sizeof key.mKeyString);
    size_t i = 0;
    for (int b : bytes) key.mKeyString[i++] = static_cast<unsigned char>(b);
    return key;
}

unistring U(const char16_t* text) { return unistring(reinterpret_cast<const unsigned short*>(text)); }

class RCTransactionTest : public ::testing::Test {
protected:
    RCConnection mConnection{9, Token()};
};

// Header, then each argument in push order; SCSU bytes are the standard's bytes masked
// with 0x5A ("A" 41 -> 1B, "é" E9 in the default window at U+0080 -> B3).
const Bytes kGoldenRequest = {
    0x00, 0x12,                                      // operation code 18
    0x00, 0x00, 0x00, 0x07,                          // session id 7
    0x01, 0x02, 0x03, 0x04,                          // local id
    0x01, 0x41, 0x02,                                // key 02 01 41: its bytes, then its length
    0xBE, 0xEF,                                      // 16-bit
    0x01,                                            // bool
    0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // 64-bit
    0x1B, 0xB3, 0x00, 0x00, 0x00, 0x02,              // "Aé": SCSU bytes, then their count
    0xFF, 0xFE,                                      // 16-bit -2
    0x80,                                            // 8-bit -128
};

// No header: results from offset 0.
const Bytes kGoldenReply = {
    0x78, 0x79, 0x7A,        // three value bytes
    0x00, 0x03,              // their count, placed by the call
    0xFF, 0xFF, 0xFF, 0xFF,  // 32-bit -1
    0x00, 0x00, 0x00, 0x00,  // empty string: a zero count alone
};

TEST_F(RCTransactionTest, RequestBytesAreTheHeaderThenTheArgumentsInPushOrder) {
    Call call(18, mConnection, 64);
    call.mSessionID = 7;
    ASSERT_EQ(call.ResetCallPush(), 0);
    ASSERT_EQ(call.PushLocalId(0x01020304u), 0);
    ASSERT_EQ(call.PushKey(Key({2, 1, 0x41})), 0);
    ASSERT_EQ(call.Push(uint16_t(0xBEEF)), 0);
    ASSERT_EQ(call.Push(true), 0);
    ASSERT_EQ(call.Push(uint64_t(0x0102030405060708)), 0);
    ASSERT_EQ(call.Push(U(u"Aé")), 0);
    ASSERT_EQ(call.Push(int16_t(-2)), 0);
    ASSERT_EQ(call.Push(int8_t(-128)), 0);
    EXPECT_EQ(call.Used(), kGoldenRequest);
}

TEST_F(RCTransactionTest, ReceiverPopsTheArgumentsLastFirstAndRepliesWithoutHeader) {
    Bytes incoming = kGoldenRequest;
    incoming.resize(64);
    Call performed(18, mConnection, 64, incoming.data(), uint32_t(kGoldenRequest.size()));
    int8_t small = 0;
    int16_t minus = 0;
    unistring text;
    uint64_t wide = 0;
    bool flag = false;
    uint16_t half = 0;
    HBKey<8> key;
    uint32_t id = 0;
    ASSERT_EQ(performed.Pop(small), 0);
    ASSERT_EQ(performed.Pop(minus), 0);
    ASSERT_EQ(performed.Pop(text), 0);
    ASSERT_EQ(performed.Pop(wide), 0);
    ASSERT_EQ(performed.Pop(flag), 0);
    ASSERT_EQ(performed.Pop(half), 0);
    ASSERT_EQ(performed.PopKey(key), 0);
    ASSERT_EQ(performed.PopLocalId(id), 0);
    EXPECT_EQ(small, -128);
    EXPECT_EQ(minus, -2);
    EXPECT_EQ(text, U(u"Aé"));
    EXPECT_EQ(wide, 0x0102030405060708u);
    EXPECT_TRUE(flag);
    EXPECT_EQ(half, 0xBEEF);
    EXPECT_EQ(key, Key({2, 1, 0x41}));
    EXPECT_EQ(id, 0x01020304u);
    // Only the header is left, and the pops do not reach into it.
    EXPECT_EQ(performed.GetLength(), RCTransaction::kHeaderLength);
    uint8_t more = 0x55;
    EXPECT_EQ(performed.Pop(more), RCTransaction::kBadBuffer);
    EXPECT_EQ(more, 0x55);

    performed.ResetReplyPush();
    const char value[] = "xyz";
    ASSERT_EQ(performed.PushBytes(value, 3), 0);
    ASSERT_EQ(performed.Push(uint16_t(3)), 0);
    ASSERT_EQ(performed.Push(int32_t(-1)), 0);
    ASSERT_EQ(performed.Push(unistring()), 0);
    EXPECT_EQ(performed.Used(), kGoldenReply);
}

TEST_F(RCTransactionTest, CallerPopsTheReplyFromTheEnd) {
    Call call(18, mConnection, 64);
    ASSERT_EQ(call.ResetCallPush(), 0);
    ASSERT_EQ(call.AdoptReply(kGoldenReply.data(), uint32_t(kGoldenReply.size())), 0);
    unistring empty = U(u"was here");
    int32_t result = 0;
    uint16_t count = 0;
    char value[4] = {};
    ASSERT_EQ(call.Pop(empty), 0);
    ASSERT_EQ(call.Pop(result), 0);
    ASSERT_EQ(call.Pop(count), 0);
    ASSERT_EQ(count, 3);
    ASSERT_EQ(call.PopBytes(value, count), 0);
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(result, -1);
    EXPECT_STREQ(value, "xyz");
    EXPECT_EQ(call.GetLength(), 0u);
}

TEST_F(RCTransactionTest, SessionIdComesFromTheCallingThreadWhenUnset) {
    std::atomic<int32_t>& current = Thread::CurrentThread()->mContext[0];
    const int32_t saved = current.load();
    current = 7;
    Call fromThread(18, mConnection, 16);
    ASSERT_EQ(fromThread.ResetCallPush(), 0);
    Call ownSession(-264, mConnection, 16);
    ownSession.mSessionID = 0x01020304;
    ASSERT_EQ(ownSession.ResetCallPush(), 0);
    current = saved;
    EXPECT_EQ(fromThread.mSessionID, 7u);
    EXPECT_EQ(fromThread.Used(), (Bytes{0x00, 0x12, 0, 0, 0, 7}));
    EXPECT_EQ(ownSession.Used(), (Bytes{0xFE, 0xF8, 1, 2, 3, 4}));
}

TEST_F(RCTransactionTest, StringPushTakesTheChosenUnits) {
    struct Case {
        const char16_t* text;
        uint32_t units;
        Bytes expected;
    };
    const Case cases[] = {
        {u"", 0, {0, 0, 0, 0}},
        {u"", 5, {0, 0, 0, 0}},
        {u"AB", 0, {0x1B, 0x18, 0, 0, 0, 2}},
        {u"AB", 9, {0x1B, 0x18, 0, 0, 0, 2}},
        {u"AB", 1, {0x1B, 0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        Call call(1, mConnection, 16);
        call.ResetReplyPush();
        ASSERT_EQ(call.Push(U(c.text), c.units), 0);
        EXPECT_EQ(call.Used(), c.expected) << "units " << c.units;
    }
}

TEST_F(RCTransactionTest, LongStringsRoundTripAsOneStream) {
    // Far past 250 compressed bytes, mixing scripts so that the coder changes windows.
    unistring text;
    for (int i = 0; i < 400; ++i) text += static_cast<unsigned short>(i % 3 == 0 ? 0x4E00 + i : 0x41 + i % 26);
    Call call(1, mConnection, 2000);
    call.ResetReplyPush();
    ASSERT_EQ(call.Push(text), 0);
    Call back(1, mConnection, 2000);
    ASSERT_EQ(back.AdoptReply(call.GetBuffer(), call.GetLength()), 0);
    unistring out;
    ASSERT_EQ(back.Pop(out), 0);
    EXPECT_EQ(out, text);
    EXPECT_EQ(back.GetLength(), 0u);
}

TEST_F(RCTransactionTest, ObscuredFieldsKeepTheirCountsPlain) {
    const PasswordHash hash = Hash();
    const Bytes secret = {'s', 'e', 'c', 'r', 'e', 't'};
    Call call(280, mConnection, 64);
    call.ResetReplyPush();
    ASSERT_EQ(call.PushEncrypt(hash, secret.data(), uint16_t(secret.size())), 0);
    ASSERT_EQ(call.PushEncrypt(hash, secret.data(), 0), 0);
    ASSERT_EQ(call.PushEncrypt(hash, U(u"AB")), 0);

    Bytes obscured = secret;
    ASSERT_TRUE(Encrypt_ObscureBytes(obscured.data(), int(obscured.size()), mConnection.mToken.mBytes, 16, hash));
    Bytes scsu = {0x1B, 0x18};
    ASSERT_TRUE(Encrypt_ObscureBytes(scsu.data(), 2, mConnection.mToken.mBytes, 16, hash));
    Bytes expected = obscured;
    expected.insert(expected.end(), {0x00, 0x06, 0x00, 0x00});
    expected.insert(expected.end(), scsu.begin(), scsu.end());
    expected.insert(expected.end(), {0x00, 0x00, 0x00, 0x02});
    ASSERT_NE(obscured, secret);
    EXPECT_EQ(call.Used(), expected);

    Call back(280, mConnection, 64);
    ASSERT_EQ(back.AdoptReply(call.GetBuffer(), call.GetLength()), 0);
    unistring text;
    ASSERT_EQ(back.PopEncrypt(hash, text), 0);
    EXPECT_EQ(text, U(u"AB"));
    void* block = nullptr;
    uint16_t count = 99;
    ASSERT_EQ(back.PopEncrypt(hash, block, count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(block, back.GetBuffer() + 8);  // the empty block's position
    ASSERT_EQ(back.PopEncrypt(hash, block, count), 0);
    ASSERT_EQ(count, 6);
    EXPECT_EQ(Bytes(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + count), secret);
    EXPECT_EQ(block, back.GetBuffer());
}

// One kind of value: how to push a sample, and how to pop it, telling whether the popped
// value equals the sample and whether a failed pop left the target as it was.
struct Kind {
    const char* name;
    std::function<Error(RCTransaction&)> push;
    // Pops into a target preset to a sentinel: 0 on success with the sample, else the
    // pop's error; -99 when the value differs or a failure touched the target.
    std::function<int(RCTransaction&)> pop;
};

template <class T>
Kind Fixed(const char* name, T sample, T sentinel) {
    return {name, [=](RCTransaction& t) { return t.Push(sample); },
            [=](RCTransaction& t) {
                T value = sentinel;
                Error e = t.Pop(value);
                if (e == 0) return value == sample ? 0 : -99;
                return value == sentinel ? int(e) : -99;
            }};
}

std::vector<Kind> Kinds() {
    const PasswordHash hash = Hash();
    return {
        Fixed<uint8_t>("u8", 0xAB, 0x11),
        Fixed<bool>("bool", true, false),
        Fixed<int16_t>("i16", -300, 5),
        Fixed<uint32_t>("u32", 0xDEADBEEF, 5),
        Fixed<int64_t>("i64", -0x123456789AB, 5),
        {"bytes", [](RCTransaction& t) { return t.PushBytes("abcde", 5); },
         [](RCTransaction& t) {
             char out[5] = {'-', '-', '-', '-', '-'};
             Error e = t.PopBytes(out, 5);
             if (e == 0) return std::memcmp(out, "abcde", 5) == 0 ? 0 : -99;
             return std::memcmp(out, "-----", 5) == 0 ? int(e) : -99;
         }},
        {"string", [](RCTransaction& t) { return t.Push(U(u"Aé\u4E00z")); },
         [](RCTransaction& t) {
             unistring out = U(u"keep");
             Error e = t.Pop(out);
             if (e == 0) return out == U(u"Aé\u4E00z") ? 0 : -99;
             return out == U(u"keep") ? int(e) : -99;
         }},
        {"key", [](RCTransaction& t) { return t.PushKey(Key({5, 1, 0x41, 2, 0x42, 0x43})); },
         [](RCTransaction& t) {
             HBKey<16> out;
             out = Key({2, 1, 7});
             Error e = t.PopKey(out);
             if (e == 0) return out == Key({5, 1, 0x41, 2, 0x42, 0x43}) ? 0 : -99;
             return out == Key({2, 1, 7}) ? int(e) : -99;
         }},
        {"obscured block", [hash](RCTransaction& t) { return t.PushEncrypt(hash, "secret", 6); },
         [hash](RCTransaction& t) {
             void* bytes = nullptr;
             uint16_t count = 77;
             Error e = t.PopEncrypt(hash, bytes, count);
             if (e == 0) return count == 6 && std::memcmp(bytes, "secret", 6) == 0 ? 0 : -99;
             return bytes == nullptr && count == 77 ? int(e) : -99;
         }},
        {"obscured string", [hash](RCTransaction& t) { return t.PushEncrypt(hash, U(u"pässword")); },
         [hash](RCTransaction& t) {
             unistring out = U(u"keep");
             Error e = t.PopEncrypt(hash, out);
             if (e == 0) return out == U(u"pässword") ? 0 : -99;
             return out == U(u"keep") ? int(e) : -99;
         }},
    };
}

Bytes Encoded(RCConnection& connection, const Kind& kind) {
    Call call(1, connection, 64);
    call.ResetReplyPush();
    EXPECT_EQ(kind.push(call), 0) << kind.name;
    return call.Used();
}

TEST_F(RCTransactionTest, EveryPopOnATruncatedBufferFailsAndChangesNothing) {
    for (const Kind& kind : Kinds()) {
        const Bytes full = Encoded(mConnection, kind);
        // Every shorter tail of the encoding: what a pop sees when the sender put less.
        for (size_t keep = 0; keep <= full.size(); ++keep) {
            const Bytes tail(full.end() - long(keep), full.end());
            Call call(1, mConnection, 64);
            ASSERT_EQ(call.AdoptReply(tail.data(), uint32_t(tail.size())), 0);
            const int result = kind.pop(call);
            if (keep == full.size()) {
                EXPECT_EQ(result, 0) << kind.name;
                EXPECT_EQ(call.GetLength(), 0u) << kind.name;
            } else {
                EXPECT_EQ(result, RCTransaction::kBadBuffer) << kind.name << " with " << keep << " bytes";
                EXPECT_EQ(call.GetLength(), keep) << kind.name << " with " << keep << " bytes";
                EXPECT_EQ(call.Used(), tail) << kind.name << " with " << keep << " bytes";
            }
        }
    }
}

TEST_F(RCTransactionTest, EveryPushPastTheCapacityFailsAndChangesNothing) {
    for (const Kind& kind : Kinds()) {
        const Bytes full = Encoded(mConnection, kind);
        for (size_t room = 0; room < full.size(); ++room) {
            Call call(1, mConnection, uint32_t(2 + room));
            call.ResetReplyPush();
            ASSERT_EQ(call.Push(uint16_t(0x4242)), 0);
            EXPECT_EQ(kind.push(call), RCTransaction::kBadBuffer) << kind.name << " with room " << room;
            EXPECT_EQ(call.Used(), (Bytes{0x42, 0x42})) << kind.name << " with room " << room;
        }
        Call fits(1, mConnection, uint32_t(full.size()));
        fits.ResetReplyPush();
        EXPECT_EQ(kind.push(fits), 0) << kind.name;
    }
}

TEST_F(RCTransactionTest, RequestPopsStopAtTheHeader) {
    Bytes header = {0x00, 0x12, 0, 0, 0, 7, 0xAA};
    // A request shorter than its header holds no arguments at all.
    for (uint32_t length = 0; length <= header.size(); ++length) {
        Call performed(18, mConnection, uint32_t(header.size()), header.data(), length);
        uint8_t value = 0;
        const Error e = performed.Pop(value);
        if (length == header.size()) {
            EXPECT_EQ(e, 0);
            EXPECT_EQ(value, 0xAA);
        } else {
            EXPECT_EQ(e, RCTransaction::kBadBuffer) << "length " << length;
            EXPECT_EQ(performed.GetLength(), length);
        }
    }
}

TEST_F(RCTransactionTest, PeerCountsAndKeysAreCheckedBeforeUse) {
    struct Case {
        const char* what;
        Bytes bytes;
    };
    const Case cases[] = {
        {"string count past the buffer", {0x1B, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"string count one past", {0x1B, 0x00, 0x00, 0x00, 0x02}},
        {"SCSU ending inside a sequence", {0x0E ^ 0x5A, 0x00, 0x00, 0x00, 0x01}},
        {"key longer than its storage", {1, 1, 1, 1, 1, 1, 1, 1, 1, 9}},
        {"key whose sub-key overruns it", {5, 0x41, 2}},
        {"key count past the buffer", {0x41, 0x03}},
    };
    for (const Case& c : cases) {
        Call call(1, mConnection, 32);
        ASSERT_EQ(call.AdoptReply(c.bytes.data(), uint32_t(c.bytes.size())), 0);
        const bool isKey = std::string(c.what).rfind("key", 0) == 0;
        if (isKey) {
            HBKey<8> key;
            key = Key({2, 1, 7});
            EXPECT_EQ(call.PopKey(key), RCTransaction::kBadBuffer) << c.what;
            EXPECT_EQ(key, Key({2, 1, 7})) << c.what;
        } else {
            unistring text = U(u"keep");
            EXPECT_EQ(call.Pop(text), RCTransaction::kBadBuffer) << c.what;
            EXPECT_EQ(text, U(u"keep")) << c.what;
        }
        EXPECT_EQ(call.Used(), c.bytes) << c.what;
    }
}

TEST_F(RCTransactionTest, CapacityIsBoundedAndRepliesMustFitIt) {
    Call huge(1, mConnection, RCTransaction::kMaxCapacity + 1);
    EXPECT_EQ(huge.GetBufferError(), RCTransaction::kBadBuffer);
    EXPECT_EQ(huge.ResetCallPush(), RCTransaction::kBadBuffer);
    EXPECT_EQ(huge.Push(uint8_t(1)), RCTransaction::kBadBuffer);
    EXPECT_EQ(huge.Send(), RCTransaction::kBadBuffer);
    EXPECT_FALSE(RCTransaction::IsAcceptableCapacity(0xFFFFFFFFu));

    uint8_t incoming[4] = {};
    Call overlong(1, mConnection, 4, incoming, 5);
    EXPECT_EQ(overlong.GetBufferError(), RCTransaction::kBadBuffer);
    EXPECT_EQ(overlong.GetLength(), 0u);

    Call tooSmall(1, mConnection, 5);
    EXPECT_EQ(tooSmall.ResetCallPush(), RCTransaction::kBadBuffer);

    Call call(1, mConnection, 8);
    ASSERT_EQ(call.ResetCallPush(), 0);
    const Bytes reply(9, 0x33);
    EXPECT_EQ(call.AdoptReply(reply.data(), 9), RCTransaction::kBadBuffer);
    EXPECT_EQ(call.GetLength(), RCTransaction::kHeaderLength);
    EXPECT_EQ(call.AdoptReply(reply.data(), 8), 0);
    EXPECT_EQ(call.GetLength(), 8u);
}

TEST_F(RCTransactionTest, SendOnADownConnectionSendsNothing) {
    for (int16_t op : {int16_t(18), int16_t(-264)}) {
        Call call(op, mConnection, 16);
        ASSERT_EQ(call.ResetCallPush(), 0);
        ASSERT_EQ(call.Push(uint32_t(5)), 0);
        const Bytes before = call.Used();
        EXPECT_EQ(call.Send(), RCTransaction::kConnectionDown);
        EXPECT_EQ(call.Used(), before);
        EXPECT_TRUE(call.OwnsBuffer());
    }
}

TEST_F(RCTransactionTest, TransactionHoldsItsConnectionForItsLife) {
    EXPECT_EQ(mConnection.GetReferenceCount(), 0u);
    {
        Call a(1, mConnection, 8);
        Call b(1, mConnection, 8);
        EXPECT_EQ(mConnection.GetReferenceCount(), 2u);
    }
    EXPECT_EQ(mConnection.GetReferenceCount(), 0u);
    EXPECT_EQ(mConnection.DecrementReferenceCount(), 0u);
    EXPECT_EQ(mConnection.GetReferenceCount(), 0u);
}

// Random runs of pushes, then the pops in reverse order on the bytes as a reply: every
// value comes back, and the reply is used up exactly.
TEST_F(RCTransactionTest, PushesThenPopsAgreeOnRandomRuns) {
    const std::vector<Kind> kinds = Kinds();
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        std::mt19937 random(seed);
        std::vector<size_t> chosen(random() % 20);
        for (size_t& k : chosen) k = random() % kinds.size();
        Call call(1, mConnection, 1024);
        call.ResetReplyPush();
        for (size_t k : chosen) ASSERT_EQ(kinds[k].push(call), 0) << "seed " << seed;
        Call back(1, mConnection, 1024);
        ASSERT_EQ(back.AdoptReply(call.GetBuffer(), call.GetLength()), 0);
        for (auto k = chosen.rbegin(); k != chosen.rend(); ++k)
            ASSERT_EQ(kinds[*k].pop(back), 0) << "seed " << seed << " kind " << kinds[*k].name;
        EXPECT_EQ(back.GetLength(), 0u) << "seed " << seed;
    }
}

}  // namespace

namespace {

// Masked SCSU bytes decode completely (no sequence left open at the end).
bool DecodesWhole(const uint8_t* bytes, size_t count, unistring& out) {
    SCSUExpandToUnistring expand(out);
    expand.ReStart();
    return expand.NextBytes(reinterpret_cast<const char*>(bytes), count) && expand.Finish();
}

TEST(RCShortString, LongTextsAreCutAfterTheLastWholeCharacterThatFits) {
    struct Case {
        const char* what;
        unistring text;
        uint32_t expectedCount;
    };
    unistring ascii, ideographs, pairs;
    for (int i = 0; i < 300; ++i) ascii += static_cast<unsigned short>('a' + i % 26);
    // Unicode mode: one switch byte, then two bytes a unit.
    for (int i = 0; i < 200; ++i) ideographs += static_cast<unsigned short>(0x4E00 + i);
    // Surrogate pairs: a window on their block once, then one byte each.
    for (int i = 0; i < 300; ++i) pairs.append({0xD800, static_cast<unsigned short>(0xDC00 + i % 64)});
    const Case cases[] = {
        {"ascii", ascii, 250},
        {"ideographs", ideographs, 249},
        {"pairs", pairs, 0},  // checked below: whole pairs only
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> sequence(1004, 0);
        const int end = RCTransaction::PushUnistring(sequence.data(), uint32_t(sequence.size()), 2, c.text);
        const uint32_t count = sequence[2];
        ASSERT_EQ(end, 3 + int(count)) << c.what;
        EXPECT_LE(count, RCTransaction::kShortStringMax) << c.what;
        if (c.expectedCount != 0) {
            EXPECT_EQ(count, c.expectedCount) << c.what;
        }
        unistring decoded;
        ASSERT_TRUE(DecodesWhole(sequence.data() + 3, count, decoded)) << c.what;
        ASSERT_GT(decoded.length(), 0u) << c.what;
        EXPECT_EQ(decoded, unistring(c.text, 0, decoded.length())) << c.what;
        EXPECT_FALSE(decoded.back() >= 0xD800 && decoded.back() <= 0xDBFF) << c.what;
        unistring popped;
        EXPECT_EQ(RCTransaction::PopUnistring(sequence.data(), uint32_t(sequence.size()), 2, popped), end);
        EXPECT_EQ(popped, decoded) << c.what;
    }
}

TEST(RCShortString, StaysWithinTheSequence) {
    uint8_t sequence[6] = {};
    const unistring text = U(u"ABCDEFG");
    EXPECT_EQ(RCTransaction::PushUnistring(sequence, 6, 6, text), -1);
    EXPECT_EQ(RCTransaction::PushUnistring(sequence, 6, -1, text), -1);
    EXPECT_EQ(RCTransaction::PushUnistring(sequence, 6, 1, text), 6);
    EXPECT_EQ(sequence[1], 4);
    unistring out = U(u"keep");
    EXPECT_EQ(RCTransaction::PopUnistring(sequence, 6, 1, out), 6);
    EXPECT_EQ(out, U(u"ABCD"));
    EXPECT_EQ(RCTransaction::PushUnistring(sequence, 6, 5, text), 6);  // room for the count only
    EXPECT_EQ(sequence[5], 0);

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int offset;
    };
    const Case refused[] = {
        {"count past the length", {3, 0x1B, 0x18}, 0},
        {"offset at the length", {1, 0x1B}, 2},
        {"negative offset", {1, 0x1B}, -3},
        {"byte the expander refuses", {1, 0x0C ^ 0x5A}, 0},
    };
    for (const Case& c : refused) {
        unistring kept = U(u"keep");
        EXPECT_EQ(RCTransaction::PopUnistring(c.bytes.data(), uint32_t(c.bytes.size()), c.offset, kept), -1)
            << c.what;
        EXPECT_EQ(kept, U(u"keep")) << c.what;
    }
}

TEST(RCShortString, BytesCutInsideASequenceGiveTheCharactersBefore) {
    // SCU, then U+4E00 and the first byte of U+4E01, as a writer that cut at a byte count.
    const uint8_t bytes[] = {4, 0x0F ^ 0x5A, 0x4E ^ 0x5A, 0x00 ^ 0x5A, 0x4E ^ 0x5A};
    unistring out;
    EXPECT_EQ(RCTransaction::PopUnistring(bytes, sizeof bytes, 0, out), 5);
    EXPECT_EQ(out, unistring(static_cast<unsigned short>(0x4E00)));
}

}  // namespace

namespace {

// Any run of stored bytes pops as the text the coder reads from them, or fails and leaves
// the target as it was: plain runs, runs with tags, window bytes and controls, short and long.
TEST(RCTransactionStrings, PoppedTextsAreWhatTheCoderReads) {
    RCConnection connection{9, Token()};
    const uint8_t kOthers[] = {0x00, 0x01, 0x05, 0x09, 0x0A, 0x0B, 0x0D, 0x0F, 0x10, 0x18, 0x1F, 0x80, 0xC1, 0xFF};
    for (uint32_t seed = 1; seed <= 400; ++seed) {
        std::mt19937 random(seed);
        Bytes bytes(random() % 90);
        const uint32_t others = random() % 3;  // none, a few, many
        for (uint8_t& b : bytes) {
            const bool plain = others == 0 || random() % (others == 1 ? 16 : 3) != 0;
            b = uint8_t((plain ? 0x20 + random() % 0x60 : kOthers[random() % sizeof kOthers]) ^ kSCSUStorageMask);
        }
        unistring expected;
        const bool decodes = DecodesWhole(bytes.data(), bytes.size(), expected);
        Bytes reply = bytes;
        for (int shift = 24; shift >= 0; shift -= 8) reply.push_back(uint8_t(bytes.size() >> shift));
        Call call(1, connection, 256);
        ASSERT_EQ(call.AdoptReply(reply.data(), uint32_t(reply.size())), 0);
        unistring text = U(u"keep");
        const Error popped = call.Pop(text);
        EXPECT_EQ(popped == 0, decodes) << "seed " << seed;
        EXPECT_EQ(text, decodes ? expected : U(u"keep")) << "seed " << seed;
        EXPECT_EQ(call.GetLength(), decodes ? 0u : uint32_t(reply.size())) << "seed " << seed;
    }
}

// A pushed text is the coder's own bytes for it, then their count: plain texts short and
// long, with controls, with characters past ASCII, and each cut where a push may cut it.
TEST(RCTransactionStrings, PushedTextsAreWhatTheCoderWrites) {
    RCConnection connection{9, Token()};
    const unsigned short kOthers[] = {0x00, 0x09, 0x0A, 0x0D, 0x1F, 0x7F, 0x80, 0xE9, 0x3B1, 0x4E00, 0xD83D, 0xFFFD};
    for (uint32_t seed = 1; seed <= 400; ++seed) {
        std::mt19937 random(seed);
        unistring text;
        const uint32_t size = random() % 80, others = random() % 3;  // none, a few, many
        for (uint32_t n = 0; n < size; ++n) {
            const bool plain = others == 0 || random() % (others == 1 ? 16 : 3) != 0;
            text.push_back(plain ? static_cast<unsigned short>(0x20 + random() % 0x60) : kOthers[random() % std::size(kOthers)]);
        }
        const uint32_t units = size == 0 ? 0 : 1 + random() % size;
        const uint32_t taken = units == 0 ? size : units;
        Bytes expected(4 * taken + 16);
        size_t produced = 0;
        {
            SCSUCompressFromUnicharString coder(text.data(), taken);
            if (taken > 0) coder.NextBytes(reinterpret_cast<char*>(expected.data()), expected.size(), produced);
            ASSERT_FALSE(coder.HasError()) << "seed " << seed;
        }
        expected.resize(produced);
        for (int shift = 24; shift >= 0; shift -= 8) expected.push_back(uint8_t(produced >> shift));

        Call call(1, connection, 1024);
        ASSERT_EQ(call.ResetCallPush(), 0);
        const uint32_t header = call.GetLength();
        ASSERT_EQ(call.Push(text, units), 0) << "seed " << seed;
        EXPECT_EQ(Bytes(call.GetBuffer() + header, call.GetBuffer() + call.GetLength()), expected) << "seed " << seed;
        // A text that does not fit fails and leaves the buffer as it was.
        Call small(1, connection, uint32_t(header + expected.size() - 1));
        ASSERT_EQ(small.ResetCallPush(), 0);
        EXPECT_NE(small.Push(text, units), 0) << "seed " << seed;
        EXPECT_EQ(small.GetLength(), header) << "seed " << seed;
    }
}

}  // namespace
