#include "Support/Runtime/MsgQ.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "Support/Runtime/Thread.h"

namespace Quarn {
namespace {

// A message that counts its deletions.
struct CountedMsg : Msg {
    CountedMsg(long code, std::atomic<int>& deletions) : Msg(code), mDeletions(deletions) {}
    ~CountedMsg() override { ++mDeletions; }
    std::atomic<int>& mDeletions;
};

class MsgQTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(Thread::InitializeSupport(), 0); }
    void TearDown() override { Thread::ShutdownSupport(); }
};

TEST_F(MsgQTest, MessagesComeOutInPostingOrder) {
    MsgQ queue;
    EXPECT_EQ(queue.TryGetMsg(), nullptr);
    EXPECT_EQ(queue.PeekMsg(), nullptr);
    queue.PostMsg(nullptr);  // ignored
    for (long code : {5, 6, 7}) queue.PostNewMsg(code);
    EXPECT_EQ(queue.PeekMsg()->GetMsgCode(), 5);
    for (long code : {5, 6, 7}) {
        Msg* msg = code == 6 ? queue.TryGetMsg() : queue.GetMsg();
        ASSERT_NE(msg, nullptr);
        EXPECT_EQ(msg->GetMsgCode(), code);
        EXPECT_EQ(msg->mNext, nullptr);
        delete msg;
    }
    EXPECT_EQ(queue.TryGetMsg(), nullptr);
    EXPECT_EQ(queue.mFirstMsg, nullptr);
    EXPECT_EQ(queue.mLastMsg, nullptr);
}

TEST_F(MsgQTest, GetMsgWaitsForAPostFromAnotherThread) {
    MsgQ queue;
    std::thread poster([&] {
        while (queue.mAvailable.Waiters() == 0) std::this_thread::yield();
        queue.PostNewMsg(42);
    });
    Msg* msg = queue.GetMsg();
    poster.join();
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(msg->GetMsgCode(), 42);
    delete msg;
}

TEST_F(MsgQTest, EachMessageGoesToExactlyOneGetter) {
    MsgQ queue;
    constexpr int kGetters = 3, kPerPoster = 200, kPosters = 2;
    std::vector<std::vector<long>> got(kGetters);
    std::vector<std::thread> threads;
    for (int g = 0; g < kGetters; ++g)
        threads.emplace_back([&, g] {
            for (;;) {
                Msg* msg = queue.GetMsg();
                long code = msg->GetMsgCode();
                delete msg;
                if (code < 0) return;
                got[g].push_back(code);
            }
        });
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p)
        posters.emplace_back([&, p] {
            for (int i = 0; i < kPerPoster; ++i) queue.PostNewMsg(p * kPerPoster + i);
        });
    for (auto& t : posters) t.join();
    for (int g = 0; g < kGetters; ++g) queue.PostNewMsg(-1);
    for (auto& t : threads) t.join();

    std::multiset<long> all;
    for (auto& codes : got) {
        all.insert(codes.begin(), codes.end());
        // One poster's messages reach any single getter in posting order.
        long last[kPosters] = {-1, -1};
        for (long code : codes) {
            int p = static_cast<int>(code / kPerPoster);
            EXPECT_GT(code, last[p]);
            last[p] = code;
        }
    }
    EXPECT_EQ(all.size(), size_t(kPosters * kPerPoster));
    EXPECT_EQ(std::set<long>(all.begin(), all.end()).size(), all.size());
}

TEST_F(MsgQTest, DestroyingAQueueReleasesItsWaitersWithNull) {
    auto* queue = new MsgQ;
    std::atomic<int> nulls{0};
    std::vector<std::thread> getters;
    for (int i = 0; i < 2; ++i)
        getters.emplace_back([&] {
            if (queue->GetMsg() == nullptr) ++nulls;
        });
    while (queue->mAvailable.Waiters() < 2) std::this_thread::yield();
    delete queue;  // returns only after both getters have left the queue
    for (auto& t : getters) t.join();
    EXPECT_EQ(nulls.load(), 2);
}

TEST_F(MsgQTest, DestroyingAQueueDeletesMessagesNobodyTook) {
    std::atomic<int> deletions{0};
    {
        MsgQ queue;
        for (int i = 0; i < 3; ++i) queue.PostMsg(new CountedMsg(i, deletions));
    }
    EXPECT_EQ(deletions.load(), 3);
}

TEST_F(MsgQTest, GetMsgUntilGivesUpAtThePastDeadline) {
    MsgQ queue;
    timespec past{};
    clock_gettime(CLOCK_MONOTONIC, &past);
    EXPECT_EQ(queue.GetMsgUntil(past), nullptr);
    queue.PostNewMsg(9);
    Msg* msg = queue.GetMsgUntil(past);  // a message already there is taken
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(msg->GetMsgCode(), 9);
    delete msg;
}

TEST_F(MsgQTest, ThreadsOwnTwoQueuesAndAChainOfExtraOnes) {
    std::atomic<int> deletions{0};
    std::thread owner([&] {
        Thread* self = Thread::CurrentThread();
        ASSERT_NE(self->mMsgQ, nullptr);
        ASSERT_NE(self->mReplyQ, nullptr);
        EXPECT_NE(self->mMsgQ, self->mReplyQ);
        auto* extra = new MsgQ;
        extra->mNextQueue = self->mExtraQueues;
        self->mExtraQueues = extra;
        extra->PostMsg(new CountedMsg(1, deletions));
        self->mReplyQ->PostMsg(new CountedMsg(2, deletions));
    });
    owner.join();
    Thread::sThreadGlobals.load()->DeleteDeadAttachThreads();  // deletes the object and its queues
    EXPECT_EQ(deletions.load(), 2);
}

}  // namespace
}  // namespace Quarn
