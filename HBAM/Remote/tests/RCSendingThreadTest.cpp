#include "HBAM/Remote/RCSendingThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Remote/RCTransaction.h"
#include "HBAM/Remote/RemoteTaskHandler.h"
#include "Support/Runtime/Task.h"
#include "Support/Runtime/Thread.h"
#include "Support/Runtime/tests/TestSeed.h"

namespace Quarn {
namespace {

// A peer in this process. It echoes the request reversed; while held it keeps each
// exchange waiting for the gate; it may fail or throw instead of answering.
class FakePeer : public InternalConnectData {
public:
    enum class Mode { kEcho, kFail, kThrow };

    PeerOutcome Perform(uint32_t, uint32_t, std::vector<uint8_t>& transaction, std::vector<uint8_t>&) override {
        Enter();
        if (mMode == Mode::kThrow) throw std::runtime_error("peer failed");
        if (mMode == Mode::kFail) return PeerOutcome{PeerOutcome::kFailed, "failed"};
        // Some answers come at once, others after a while, as a host's do.
        if (mJitter && !transaction.empty() && transaction.back() % 4 != 0)
            std::this_thread::sleep_for(std::chrono::microseconds(transaction.back() % 4 * 40));
        std::reverse(transaction.begin(), transaction.end());
        return PeerOutcome{};
    }
    PeerOutcome Notify(uint32_t, const uint8_t*, uint32_t length, std::vector<uint8_t>&) override {
        Enter();
        mNotified += length;
        return PeerOutcome{};
    }
    PeerOutcome Tickle(uint32_t, uint32_t, std::vector<uint8_t>&) override { return PeerOutcome{}; }
    PeerOutcome Reconnect(uint32_t, bool& accepted) override {
        accepted = false;
        return PeerOutcome{};
    }
    void Disconnect(uint32_t, uint32_t) override {}

    void Enter() {
        int now = ++mInside;
        int seen = mMostInside.load();
        while (now > seen && !mMostInside.compare_exchange_weak(seen, now)) {
        }
        mEntered.V();
        if (mHold) mGate.P();
        --mInside;
    }

    std::atomic<Mode> mMode{Mode::kEcho};
    std::atomic<bool> mHold{false};
    std::atomic<bool> mJitter{false};
    std::atomic<int> mInside{0};
    std::atomic<int> mMostInside{0};
    std::atomic<uint32_t> mNotified{0};
    Semaphore mEntered{0};
    Semaphore mGate{0};
};

class RCSendingThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(Thread::InitializeSupport(), 0);
        auto peer = std::make_unique<FakePeer>();
        mPeer = peer.get();
        ASSERT_TRUE(mConnection.Attach(std::move(peer)));
    }
    void TearDown() override {
        mPool.reset();
        Thread::ShutdownSupport();
    }

    Error Call(const std::vector<uint8_t>& request, std::vector<uint8_t>& reply, Task* task = nullptr,
               uint32_t timeout = 0) {
        return mPool->Exchange(mConnection, request.data(), static_cast<uint32_t>(request.size()), 64, false, task,
                               timeout, reply);
    }

    RCConnection mConnection{7, CRC()};
    FakePeer* mPeer = nullptr;
    std::unique_ptr<RCSendingPool> mPool = std::make_unique<RCSendingPool>();
};

TEST_F(RCSendingThreadTest, CarriesTheExchangeAndReusesAnIdleThread) {
    for (uint8_t i = 0; i < 5; ++i) {
        std::vector<uint8_t> reply;
        ASSERT_EQ(Call({i, 2, 3}, reply), 0);
        EXPECT_EQ(reply, (std::vector<uint8_t>{3, 2, i}));
    }
    EXPECT_EQ(mPool->ThreadCount(), 1u);
    EXPECT_EQ(mConnection.GetReferenceCount(), 0u);
}

TEST_F(RCSendingThreadTest, ManyCallersShareAtMostFortyThreads) {
    // Hold the peer until every slot is taken, with more callers waiting for one.
    mPeer->mHold = true;
    constexpr int kCallers = 60;
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c)
        callers.emplace_back([&, c] {
            std::vector<uint8_t> reply;
            const std::vector<uint8_t> request{static_cast<uint8_t>(c), 1};
            if (Call(request, reply) != 0 || reply != std::vector<uint8_t>{1, static_cast<uint8_t>(c)}) ++wrong;
        });
    for (unsigned i = 0; i < RCSendingPool::kMaxThreads; ++i) mPeer->mEntered.P();
    EXPECT_EQ(mPool->ThreadCount(), RCSendingPool::kMaxThreads);
    mPeer->mHold = false;
    for (int c = 0; c < kCallers; ++c) mPeer->mGate.V();
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(mPeer->mMostInside.load(), static_cast<int>(RCSendingPool::kMaxThreads));
    EXPECT_EQ(mPool->ThreadCount(), RCSendingPool::kMaxThreads);
    EXPECT_EQ(mPool->IdleCount(), RCSendingPool::kMaxThreads);
    EXPECT_EQ(mConnection.GetReferenceCount(), 0u);
}

// Callers on one connection, each with its own requests, get the answers to their own
// requests, some at once and some after the peer took a while; every thread and
// reference comes back.
TEST_F(RCSendingThreadTest, ManyCallersOnOneConnectionGetTheirOwnReplies) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    mPeer->mJitter = true;
    constexpr int kCallers = 8, kCalls = 300;
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c)
        callers.emplace_back([&, c] {
            std::mt19937 random(seed + unsigned(c) * 7919u);
            for (int i = 0; i < kCalls; ++i) {
                std::vector<uint8_t> request(1 + random() % 48);
                for (uint8_t& byte : request) byte = static_cast<uint8_t>(random());
                request[0] = static_cast<uint8_t>(c);
                std::vector<uint8_t> reply;
                const Error result = Call(request, reply);
                std::reverse(request.begin(), request.end());
                if (result != 0 || reply != request) ++wrong;
            }
        });
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(wrong.load(), 0);
    mPool->WaitUntilIdle();
    EXPECT_EQ(mPool->IdleCount(), mPool->ThreadCount());
    EXPECT_LE(mPool->ThreadCount(), unsigned(kCallers));
    EXPECT_EQ(mConnection.GetReferenceCount(), 0u);
}

// Every caller waiting on a connection that goes down learns it at once, with the
// connection's error and its reply untouched; a call made after that never reaches the
// peer.
TEST_F(RCSendingThreadTest, ADroppedConnectionWakesEveryWaiter) {
    mPeer->mHold = true;
    constexpr int kCallers = 12;
    std::atomic<int> down{0}, touched{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c)
        callers.emplace_back([&, c] {
            std::vector<uint8_t> reply{42};
            if (Call({static_cast<uint8_t>(c), 1}, reply) == RCConnection::kConnectionDown) ++down;
            if (reply != std::vector<uint8_t>{42}) ++touched;
        });
    for (int c = 0; c < kCallers; ++c) mPeer->mEntered.P();
    mConnection.InternalDisconnect(false);
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(down.load(), kCallers);
    EXPECT_EQ(touched.load(), 0);
    std::vector<uint8_t> reply;
    EXPECT_EQ(Call({1}, reply), RCConnection::kConnectionDown);
    EXPECT_FALSE(mPeer->mEntered.TryP());
    mPeer->mHold = false;
    for (int c = 0; c < kCallers; ++c) mPeer->mGate.V();
    mPool.reset();  // waits for the abandoned exchanges
    EXPECT_EQ(mConnection.GetReferenceCount(), 0u);
}

// A failed exchange takes its connection down; the caller learns of it either from the
// exchange or from the connection, whichever it sees first.
TEST_F(RCSendingThreadTest, PeerFailuresReachTheCaller) {
    for (FakePeer::Mode mode : {FakePeer::Mode::kFail, FakePeer::Mode::kThrow}) {
        RCConnection connection(9, CRC());
        auto peer = std::make_unique<FakePeer>();
        peer->mMode = mode;
        ASSERT_TRUE(connection.Attach(std::move(peer)));
        std::vector<uint8_t> reply{42};
        const std::vector<uint8_t> request{1, 2};
        const Error result = mPool->Exchange(connection, request.data(), 2, 64, false, nullptr, 0, reply);
        EXPECT_TRUE(result == -1 || result == RCConnection::kConnectionDown) << int(result);
        EXPECT_EQ(reply, std::vector<uint8_t>{42});
        mPool->WaitUntilIdle();
        EXPECT_FALSE(connection.IsConnected());
    }
    std::vector<uint8_t> reply;
    EXPECT_EQ(Call({1, 2}, reply), 0);
    EXPECT_EQ(mPool->ThreadCount(), 1u);
}

TEST_F(RCSendingThreadTest, ASlowPeerEndsTheWaitWithTheTimeOut) {
    mPeer->mHold = true;
    std::vector<uint8_t> reply{42};
    EXPECT_EQ(Call({1, 2}, reply, nullptr, 30), RCSendingPool::kCallTimedOut);
    EXPECT_EQ(reply, std::vector<uint8_t>{42});
    // The abandoned exchange ends on its thread later and the thread is reused.
    mPeer->mHold = false;
    mPeer->mGate.V();
    ASSERT_EQ(Call({3}, reply), 0);
    EXPECT_EQ(reply, std::vector<uint8_t>{3});
    EXPECT_LE(mPool->ThreadCount(), 2u);
}

TEST_F(RCSendingThreadTest, AStoppedTaskEndsTheWait) {
    // The task reports to the handler of a call served for another peer that has gone.
    RCConnection client(8, CRC());
    RemoteTaskHandler handler(client);
    Task task(3, 1, 0, 0, &handler);
    task.Begin();
    mPeer->mHold = true;
    std::vector<uint8_t> reply;
    EXPECT_EQ(Call({1}, reply, &task), RCSendingPool::kTaskStopped);
    EXPECT_EQ(task.mError, 1);
    task.End();
    mPeer->mGate.V();
}

TEST_F(RCSendingThreadTest, ALostConnectionEndsTheWait) {
    mPeer->mHold = true;
    std::thread dropper([&] {
        mPeer->mEntered.P();
        mConnection.InternalDisconnect(false);
    });
    std::vector<uint8_t> reply;
    EXPECT_EQ(Call({1}, reply), RCConnection::kConnectionDown);
    dropper.join();
    mPeer->mGate.V();
    mPool.reset();  // waits for the abandoned exchange
    EXPECT_EQ(mConnection.GetReferenceCount(), 0u);
}

TEST_F(RCSendingThreadTest, AOneWayMessageDoesNotWaitForThePeer) {
    mPeer->mHold = true;
    std::vector<uint8_t> reply{42};
    const std::vector<uint8_t> message{1, 2, 3};
    EXPECT_EQ(mPool->Exchange(mConnection, message.data(), 3, 64, true, nullptr, 0, reply), 0);
    EXPECT_EQ(reply, std::vector<uint8_t>{42});
    mPeer->mGate.V();
    mPool.reset();
    EXPECT_EQ(mPeer->mNotified.load(), 3u);
}

TEST_F(RCSendingThreadTest, ShutdownCollectsEveryThread) {
    std::vector<std::thread> callers;
    for (int c = 0; c < 8; ++c)
        callers.emplace_back([&] {
            std::vector<uint8_t> reply;
            EXPECT_EQ(Call({1}, reply), 0);
        });
    for (auto& caller : callers) caller.join();
    EXPECT_GE(mPool->ThreadCount(), 1u);
    mPool->DeleteIdleThreads();
    EXPECT_EQ(mPool->ThreadCount(), 0u);
    EXPECT_EQ(mPool->IdleCount(), 0u);
}

// A one-way message hands its thread back to the pool from the thread itself, often
// before the caller that started the thread is done starting it: the next caller that
// takes the thread, and a pool stopped at once, must find it started, and every thread
// is ended and joined exactly once.
TEST_F(RCSendingThreadTest, APoolStoppedWhileItsThreadsStartEndsEveryOne) {
    constexpr int kRounds = 150, kCallers = 6, kMessages = 3;
    const std::vector<uint8_t> message{1, 2};
    for (int round = 0; round < kRounds; ++round) {
        auto pool = std::make_unique<RCSendingPool>();
        std::atomic<int> ready{0};
        std::atomic<int> failed{0};
        std::vector<std::thread> callers;
        for (int c = 0; c < kCallers; ++c)
            callers.emplace_back([&] {
                ++ready;
                while (ready.load() < kCallers) std::this_thread::yield();
                std::vector<uint8_t> reply;
                for (int m = 0; m < kMessages; ++m)
                    if (pool->Exchange(mConnection, message.data(), 2, 64, true, nullptr, 0, reply) != 0) ++failed;
            });
        for (auto& caller : callers) caller.join();
        pool.reset();  // while the last threads may still be starting
        ASSERT_EQ(failed.load(), 0) << "round " << round;
    }
    EXPECT_EQ(mPeer->mNotified.load(), uint32_t(kRounds * kCallers * kMessages * message.size()));
    EXPECT_EQ(mConnection.GetReferenceCount(), 0u);
}

class PlainCall : public RCTransaction {
public:
    PlainCall(int16_t op, RCConnection& connection) : RCTransaction(op, connection, 32, nullptr, 0) {}
    void Perform() override {}
    std::vector<uint8_t> Used() const { return {GetBuffer(), GetBuffer() + GetLength()}; }
};

TEST_F(RCSendingThreadTest, ATransactionTakesItsReplyFromASendingThread) {
    PlainCall call(18, mConnection);
    ASSERT_EQ(call.ResetCallPush(), 0);
    ASSERT_EQ(call.Push(uint8_t(0x55)), 0);
    std::vector<uint8_t> expected = call.Used();
    std::reverse(expected.begin(), expected.end());
    ASSERT_EQ(call.Send(), 0);
    EXPECT_EQ(call.Used(), expected);
}

TEST_F(RCSendingThreadTest, ATransactionStopsWaitingWhenItsConnectionGoesDown) {
    mPeer->mHold = true;
    PlainCall call(18, mConnection);
    ASSERT_EQ(call.ResetCallPush(), 0);
    const std::vector<uint8_t> request = call.Used();
    std::thread dropper([&] {
        mPeer->mEntered.P();
        mConnection.InternalDisconnect(false);
    });
    EXPECT_EQ(call.Send(), RCTransaction::kConnectionDown);
    EXPECT_EQ(call.Used(), request);
    dropper.join();
    mPeer->mGate.V();
    // The abandoned exchange holds the connection until it ends on its thread.
    RCSendingPool::Process().WaitUntilIdle();
    EXPECT_EQ(mConnection.GetReferenceCount(), 1u);  // the transaction's own
    RCSendingPool::Process().DeleteIdleThreads();
}

// A carried run: the job makes its exchanges one after the other on one sending thread,
// hands work to the waiting caller through its task, and its answer is the caller's.
TEST_F(RCSendingThreadTest, ACarriedRunMakesItsExchangesOnOneThreadAndFeedsItsCaller) {
    struct Caller : TaskHandler {
        std::atomic<int> handed{0}, taken{0};
        bool Continue(Task&) override {
            taken.store(handed.load());
            return true;
        }
    } caller;
    Task task(1, 0, 0, 0, &caller);
    task.Begin();
    std::vector<std::thread::id> threads;
    std::vector<std::vector<uint8_t>> replies;
    auto job = [&](RCSendingThread& thread) -> Error {
        for (uint8_t i = 0; i < 6; ++i) {
            std::vector<uint8_t> reply;
            const std::vector<uint8_t> request{i, 1};
            if (Error e = mConnection.Send(request.data(), 2, 64, false, reply); e != 0) return e;
            if (!thread.Hold()) return RCConnection::kConnectionDown;
            threads.push_back(std::this_thread::get_id());
            replies.push_back(reply);
            thread.Let();
            // Each piece handed over is taken before the next exchange.
            ++caller.handed;
            thread.Wake();
            while (caller.taken.load() != caller.handed.load()) std::this_thread::yield();
        }
        return Error(77);
    };
    EXPECT_EQ(mPool->Carry(mConnection, job, &task, 0), 77);
    ASSERT_EQ(replies.size(), 6u);
    for (uint8_t i = 0; i < 6; ++i) EXPECT_EQ(replies[i], (std::vector<uint8_t>{1, i}));
    EXPECT_EQ(std::count(threads.begin(), threads.end(), threads[0]), 6);
    EXPECT_NE(threads[0], std::this_thread::get_id());
    EXPECT_EQ(caller.taken.load(), 6);
    EXPECT_EQ(mPool->ThreadCount(), 1u);
    mPool->WaitUntilIdle();
    EXPECT_EQ(mConnection.GetReferenceCount(), 0u);
    task.End();
}

// A caller that gives up (its connection lost, its task stopped) returns at once; its
// job, still in an exchange, finds it gone on its next Hold and never touches its state.
TEST_F(RCSendingThreadTest, ACarriedRunWhoseCallerGivesUpNeverTouchesTheCallerAgain) {
    for (const bool stopTask : {false, true}) {
        SCOPED_TRACE(stopTask ? "task stopped" : "connection lost");
        RCConnection connection(9, CRC());
        auto owned = std::make_unique<FakePeer>();
        FakePeer* peer = owned.get();
        peer->mHold = true;
        ASSERT_TRUE(connection.Attach(std::move(owned)));
        auto state = std::make_unique<std::vector<uint8_t>>();
        auto heldAfter = std::make_shared<std::atomic<int>>(0);
        std::vector<uint8_t>* caller = state.get();
        auto job = [&connection, caller, heldAfter](RCSendingThread& thread) -> Error {
            for (uint8_t i = 0; i < 3; ++i) {
                std::vector<uint8_t> reply;
                const uint8_t request[2] = {i, 2};
                connection.Send(request, 2, 64, false, reply);
                if (!thread.Hold()) return RCConnection::kConnectionDown;
                ++*heldAfter;
                caller->push_back(i);
                thread.Let();
            }
            return Error();
        };
        RCConnection other(8, CRC());
        RemoteTaskHandler handler(other);  // a call for a peer that has gone: it stops
        Task stopping(3, 1, 0, 0, &handler);
        stopping.Begin();
        std::thread dropper([&] {
            peer->mEntered.P();
            if (!stopTask) connection.InternalDisconnect(false);
        });
        const Error result = mPool->Carry(connection, job, stopTask ? &stopping : nullptr, 0);
        EXPECT_EQ(result, stopTask ? RCSendingPool::kTaskStopped : RCConnection::kConnectionDown);
        dropper.join();
        EXPECT_TRUE(state->empty());
        state.reset();  // the caller's state is gone; the job must not reach it
        peer->mHold = false;
        peer->mGate.V();
        mPool->WaitUntilIdle();
        EXPECT_EQ(heldAfter->load(), 0);
        EXPECT_EQ(connection.GetReferenceCount(), 0u);
        stopping.End();
    }
}

}  // namespace
}  // namespace Quarn
