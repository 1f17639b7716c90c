/*
 * Checks the back channel's queue, block packer and block reader with hand-written bytes, fixed
 * counts, and random and concurrent traffic. Messages enter through Post, leave PackBackChannel as
 * one block, and ProcessBackChannel hands them to Record, which appends them to the vector tSink
 * points at. A block is the marker FF FF, then for each message a four-byte code and a two-byte
 * length, both big-endian, and the data. tSink is per thread and must be set before Record is
 * called, since Record follows it unchecked.
 */
#include "HBAM/Remote/RCBackChannel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <random>
#include <thread>
#include <vector>

using namespace Quarn;

namespace {

using Bytes = std::vector<uint8_t>;

struct Delivered {
    RCConnection* connection;
    long code;
    Bytes data;
    bool operator==(const Delivered& other) const {
        return connection == other.connection && code == other.code && data == other.data;
    }
};

// Where the callback records what it is handed, per thread.
thread_local std::vector<Delivered>* tSink = nullptr;

int Record(RCConnection* connection, long code, const unsigned char* data, unsigned short length) {
    // The bytes are copied because the records outlive the block, which is often a temporary of
    // the caller.
    tSink->push_back({connection, code, Bytes(data, data + length)});
    return 0;
}

// Reads one block on this thread and returns what Record was handed, pointing tSink at a local
// vector for the length of the call only. The error goes to result when the caller asks for it.
std::vector<Delivered> Process(const Bytes& block, Error* result = nullptr, RCConnection* connection = nullptr) {
    std::vector<Delivered> got;
    tSink = &got;
    const Error e = RCBackChannel::ProcessBackChannel(block.data(), block.size(), connection, Record);
    tSink = nullptr;
    if (result != nullptr) *result = e;
    return got;
}

// The message copies the data (last argument true), so temporaries may be passed and the
// const_cast changes nothing. Data must be at most 65535 bytes: the cast would turn a length of
// 65536 into 0.
void Post(RCBackChannel& channel, long code, const Bytes& data) {
    ASSERT_EQ(0, int(channel.Post(new BackChannelMsg(code, const_cast<unsigned char*>(data.data()),
                                                     static_cast<unsigned short>(data.size()), true))));
}

// A distinct pointer for the connection a block arrived on; never dereferenced.
RCConnection* const kConnection = reinterpret_cast<RCConnection*>(uintptr_t(0x1000));

TEST(RCBackChannel, PacksTheWireFormatByteForByte) {
    struct Case {
        const char* what;
        std::vector<std::pair<long, Bytes>> messages;
        Bytes block;
    };
    const std::vector<Case> cases = {
        {"nothing waiting", {}, {0xFF, 0xFF}},
        {"code 7, three bytes", {{7, {1, 2, 3}}}, {0xFF, 0xFF, 0, 0, 0, 7, 0, 3, 1, 2, 3}},
        {"negative code, no data", {{-2, {}}}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0}},
        {"two in order, length above 255",
         {{0x01020304, Bytes(0x0102, 0xAB)}, {-2147483647 - 1, {9}}},
         [] {
             // Code 01 02 03 04 and length 01 02 (258) have differing bytes, so a swapped byte
             // order shows. The second message has the smallest 32-bit code, 80 00 00 00 on the
             // wire.
             Bytes b = {0xFF, 0xFF, 1, 2, 3, 4, 1, 2};
             b.insert(b.end(), 0x0102, 0xAB);
             b.insert(b.end(), {0x80, 0, 0, 0, 0, 1, 9});
             return b;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RCBackChannel channel;
        for (const auto& [code, data] : c.messages) Post(channel, code, data);
        EXPECT_EQ(c.block, channel.PackBackChannel());
        EXPECT_FALSE(channel.HasWaiting());

        // The reader hands back exactly what was posted, codes with their sign.
        Error e;
        // The reader gets the hand-written block, not the packer's output, so matching mistakes in
        // the two cannot cancel out.
        const std::vector<Delivered> got = Process(c.block, &e, kConnection);
        EXPECT_EQ(0, int(e));
        // The sizes must agree first: the loop runs over got and indexes c.messages with it, so a
        // missing message would go unnoticed and an extra one would read past the end.
        ASSERT_EQ(c.messages.size(), got.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ((Delivered{kConnection, c.messages[i].first, c.messages[i].second}), got[i]);
    }
}

TEST(RCBackChannel, MessageCopiesOrTakesOverItsData) {
    unsigned char source[3] = {1, 2, 3};
    BackChannelMsg copied(5, source, 3, true);
    // Changing the source after construction shows whether the message holds its own copy.
    source[0] = 9;
    ASSERT_TRUE(copied.IsUsable());
    EXPECT_EQ(0, std::memcmp(copied.mData, "\x01\x02\x03", 3));

    auto* owned = new unsigned char[2]{7, 8};
    BackChannelMsg taken(5, owned, 2, false);
    EXPECT_EQ(owned, taken.mData);  // freed by the message

    // Null data of a non-zero length is refused by the queue rather than read.
    RCBackChannel channel;
    EXPECT_EQ(RCBackChannel::kNoMemory, int(channel.Post(new BackChannelMsg(5, nullptr, 4, true))));
    EXPECT_EQ(RCBackChannel::kNoMemory, int(channel.Post(new BackChannelMsg(5, nullptr, 4, false))));
    EXPECT_EQ(RCBackChannel::kNoMemory, int(channel.Post(nullptr)));
    EXPECT_EQ(0, int(channel.Post(new BackChannelMsg(5, nullptr, 0, true))));
    // Only the message with null data and length 0 is in the block, so the three refused posts
    // left nothing in the queue.
    EXPECT_EQ((Bytes{0xFF, 0xFF, 0, 0, 0, 5, 0, 0}), channel.PackBackChannel());
}

TEST(RCBackChannel, ABlockStopsAtItsTargetAndTheRestWait) {
    RCBackChannel channel;
    for (int i = 0; i < 1000; ++i) Post(channel, i, Bytes(100, uint8_t(i)));
    EXPECT_EQ(1000u, channel.WaitingCount());
    const Bytes first = channel.PackBackChannel();
    // Each message takes 6 + 100 bytes. After 309 of them the block has 2 + 309 * 106 = 32756
    // bytes, still under the target; the 310th brings it to 32862 and ends it, leaving 690
    // waiting.
    EXPECT_EQ(32862u, first.size());
    EXPECT_EQ(690u, channel.WaitingCount());
    const std::vector<Delivered> got = Process(first);
    ASSERT_EQ(310u, got.size());
    EXPECT_EQ(309, got.back().code);
    // The next block carries on where the first stopped.
    const std::vector<Delivered> next = Process(channel.PackBackChannel());
    ASSERT_FALSE(next.empty());
    EXPECT_EQ(310, next.front().code);
}

TEST(RCBackChannel, OneLongMessagePassesTheTargetWhole) {
    RCBackChannel channel;
    // 65535 is the largest length the two-byte field can hold. The message passes the target on
    // its own yet is not split, and the empty one behind it, a mere 6 bytes, waits for the next
    // block.
    Post(channel, 1, Bytes(65535, 0x5A));
    Post(channel, 2, {});
    const Bytes block = channel.PackBackChannel();
    EXPECT_EQ(2u + 6 + 65535, block.size());
    EXPECT_EQ(1u, channel.WaitingCount());
}

// Random messages through queue, blocks and reader: everything arrives once, in order,
// and no block is longer than its target plus the last message it took.
TEST(RCBackChannel, RoundTripsRandomMessagesInOrder) {
    // The seed is fixed, so a failing round can be repeated; the trace names both.
    const unsigned seed = 20261216;
    std::mt19937 rng(seed);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
        RCBackChannel channel;
        std::vector<Delivered> posted;
        const int count = int(rng() % 400);
        for (int i = 0; i < count; ++i) {
            // About one message in eight may be up to 19999 bytes long, so that blocks fill up;
            // the others have 0 to 59 bytes, which includes empty ones.
            const size_t length = rng() % 8 == 0 ? rng() % 20000 : rng() % 60;
            Bytes data(length);
            for (auto& b : data) b = uint8_t(rng());
            // The wire holds 32 bits of the code. Where long is wider, an uncast 0xFFFFFFFE would
            // be posted as 4294967294 but come back as -2.
            const long code = static_cast<int32_t>(rng());
            Post(channel, code, data);
            posted.push_back({nullptr, code, data});
        }
        std::vector<Delivered> got;
        for (;;) {
            const Bytes block = channel.PackBackChannel();
            size_t messages;
            ASSERT_EQ(0, int(RCBackChannel::CheckBlock(block.data(), block.size(), messages)));
            // A block without messages means the queue is drained. The loop must end here, before
            // part.back() is called on an empty vector.
            if (messages == 0) break;
            const std::vector<Delivered> part = Process(block);
            // Without its last message, header included, the block must be below the target: the
            // packer may take another message only while that holds.
            ASSERT_LT(block.size() - (6 + part.back().data.size()), RCBackChannel::kBlockTarget);
            got.insert(got.end(), part.begin(), part.end());
        }
        EXPECT_EQ(posted, got);
    }
}

// A block cut short anywhere is either refused whole, or, where the cut falls between two
// messages, is a shorter good block carrying exactly the messages before the cut.
TEST(RCBackChannel, EveryTruncationIsRefusedOrEndsOnAMessage) {
    RCBackChannel channel;
    Post(channel, 7, {1, 2, 3});
    Post(channel, -2, {});
    Post(channel, 300, Bytes(260, 0xEE));
    const Bytes block = channel.PackBackChannel();
    const std::vector<Delivered> all = Process(block);
    ASSERT_EQ(3u, all.size());
    // The cuts that fall after the marker (2), the first message (6 + 3 bytes, so 11) and the
    // second (6 bytes, so 17). The index of a cut is the number of messages before it: 11 is at
    // index 1 and delivers one.
    const std::vector<size_t> boundaries = {2, 2 + 9, 2 + 9 + 6};
    // Starts at 1 because an empty block is not an error but means no back channel.
    for (size_t cut = 1; cut < block.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        const Bytes prefix(block.begin(), block.begin() + long(cut));
        Error e;
        const std::vector<Delivered> got = Process(prefix, &e);
        const auto at = std::find(boundaries.begin(), boundaries.end(), cut);
        if (at == boundaries.end()) {
            EXPECT_EQ(RCBackChannel::kBadBlock, int(e));
            EXPECT_TRUE(got.empty());
        } else {
            EXPECT_EQ(0, int(e));
            EXPECT_EQ(std::vector<Delivered>(all.begin(), all.begin() + (at - boundaries.begin())), got);
        }
    }
}

TEST(RCBackChannel, RefusesMalformedBlocksAndDeliversNothingOfThem) {
    struct Case {
        const char* what;
        Bytes block;
        int error;
        size_t delivered;
    };
    // The cases with a good first message still expect 0 delivered: the whole block has to be
    // checked before the first callback, or that message would already be out when the fault is
    // found.
    const std::vector<Case> cases = {
        {"empty: no back channel", {}, 0, 0},
        {"bare marker", {0xFF, 0xFF}, 0, 0},
        {"one byte", {0xFF}, RCBackChannel::kBadBlock, 0},
        {"wrong marker", {0xFF, 0xFE, 0, 0, 0, 7, 0, 0}, RCBackChannel::kBadBlock, 0},
        {"operation code, not a block", {0x00, 0x05, 0, 0, 0, 1}, RCBackChannel::kBadBlock, 0},
        {"good message then a length past the end",
         {0xFF, 0xFF, 0, 0, 0, 7, 0, 1, 0xAA, 0, 0, 0, 8, 0xFF, 0xFF, 1, 2},
         RCBackChannel::kBadBlock,
         0},
        {"good message then a cut header", {0xFF, 0xFF, 0, 0, 0, 7, 0, 0, 0, 0, 0}, RCBackChannel::kBadBlock, 0},
        {"largest length, one byte short", [] {
             // The header claims 65535 bytes and 65534 follow, so a bounds check that is off by
             // one would let it through.
             Bytes b = {0xFF, 0xFF, 0, 0, 0, 1, 0xFF, 0xFF};
             b.insert(b.end(), 65534, 0);
             return b;
         }(),
         RCBackChannel::kBadBlock, 0},
        {"largest length, whole", [] {
             Bytes b = {0xFF, 0xFF, 0, 0, 0, 1, 0xFF, 0xFF};
             b.insert(b.end(), 65535, 0);
             return b;
         }(),
         0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Error e;
        EXPECT_EQ(c.delivered, Process(c.block, &e).size());
        EXPECT_EQ(c.error, int(e));
    }
}

TEST(RCBackChannel, DeliversNothingWithoutACallback) {
    const Bytes good = {0xFF, 0xFF, 0, 0, 0, 7, 0, 0};
    // Claims one data byte and has none: the block is checked even when there is no callback to
    // deliver to.
    const Bytes bad = {0xFF, 0xFF, 0, 0, 0, 7, 0, 1};
    EXPECT_EQ(0, int(RCBackChannel::ProcessBackChannel(good.data(), good.size(), nullptr, nullptr)));
    EXPECT_EQ(RCBackChannel::kBadBlock,
              int(RCBackChannel::ProcessBackChannel(bad.data(), bad.size(), nullptr, nullptr)));
    // tSink is null here, so a call of Record would crash the test rather than pass unnoticed.
    EXPECT_EQ(0, int(RCBackChannel::ProcessBackChannel(nullptr, 0, nullptr, Record)));
}

// Producers post while two packers drain the same queue: every message lands in exactly
// one block, and each block keeps every producer's messages in posting order.
TEST(RCBackChannel, ConcurrentPostersAndPackersLoseAndRepeatNothing) {
    constexpr int kProducers = 4;
    constexpr int kEach = 400;
    RCBackChannel channel;
    std::atomic<int> producing{kProducers};
    // Sized before the threads start and never resized, so the pointers the packers keep in tSink
    // stay valid.
    std::vector<std::vector<Delivered>> received(2);
    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; ++p)
        threads.emplace_back([&, p] {
            for (int i = 0; i < kEach; ++i) {
                Bytes data = {uint8_t(p), uint8_t(i >> 8), uint8_t(i)};
                // The code names producer and position: 850 is message 50 of producer 2, as 850 /
                // 400 = 2. It also gives each message a slot of its own in the final count.
                channel.Post(new BackChannelMsg(p * kEach + i, data.data(), 3, true));
            }
            // Counted down only after the producer's last post, so zero means that nothing more
            // will be queued.
            --producing;
        });
    for (int k = 0; k < 2; ++k)
        threads.emplace_back([&, k] {
            tSink = &received[k];
            for (;;) {
                // Must be read before packing. Read afterwards, it could turn zero just after an
                // empty pack, and messages posted in between would stay in the queue.
                const bool last = producing.load() == 0;
                const Bytes block = channel.PackBackChannel();
                const size_t before = received[k].size();
                ASSERT_EQ(0, int(RCBackChannel::ProcessBackChannel(block.data(), block.size(), nullptr, Record)));
                // Starts afresh for each block, as posting order is checked within a block only;
                // -1 lets code 0 pass as the first.
                std::vector<long> lastCode(kProducers, -1);
                for (size_t i = before; i < received[k].size(); ++i) {
                    const long code = received[k][i].code;
                    ASSERT_GT(code, lastCode[code / kEach]);
                    lastCode[code / kEach] = code;
                }
                // An empty block, the bare two-byte marker, ends the loop only if the producers
                // had finished before it was packed; otherwise the queue may just be empty for the
                // moment.
                if (last && block.size() == 2) break;
            }
            tSink = nullptr;
        });
    for (auto& t : threads) t.join();
    std::vector<int> seen(kProducers * kEach, 0);
    for (const auto& list : received)
        for (const Delivered& d : list) {
            // The range is checked first because the code is used as an index into seen.
            ASSERT_GE(d.code, 0);
            ASSERT_LT(d.code, kProducers * kEach);
            ++seen[d.code];
        }
    // A count of 0 is a lost message, 2 one that was delivered twice.
    for (int code = 0; code < kProducers * kEach; ++code) EXPECT_EQ(1, seen[code]) << "code " << code;
}

}  // namespace
