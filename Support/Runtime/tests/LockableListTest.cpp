/*
 * Checks a lockable pointer list that spreads its items over 32 buckets by address and keeps a bit
 * in mHasData for each bucket in use. The Atomic methods lock for one call, while a loop object
 * keeps the lock for its whole life, so a walk sees a list that does not change. Addresses are
 * mostly made up and serve as values to compare, not to read through. Later tests compare the list
 * with a multiset and run it from several threads.
 */
#include "Support/Runtime/LockableList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "Support/Runtime/Thread.h"

namespace Quarn {
namespace {

void* P(uintptr_t address) { return reinterpret_cast<void*>(address); }

// The loop holds the list's lock until the for ends, so the caller must not hold it.
std::vector<void*> Walk(const LockableListBaseClass& list) {
    std::vector<void*> items;
    for (LockableListLoopBaseClass it(list); !it.Done(); it.Advance()) items.push_back(it.CurrentItem());
    return items;
}

TEST(LockableList, BucketsFollowAddressBitsSixToTenAndIterateFromTheTop) {
    LockableListBaseClass list;
    list.AtomicAddItem(P(0x1000));
    list.AtomicAddItem(P(0x1040));
    // The bucket is (address >> 6) & 31: 0x1040 gives 0x41, hence 1, and 0x1800 gives 0x60, hence
    // 0.
    EXPECT_EQ(LockableListBaseClass::BucketOf(P(0x1000)), 0);
    EXPECT_EQ(LockableListBaseClass::BucketOf(P(0x1040)), 1);
    EXPECT_EQ(LockableListBaseClass::BucketOf(P(0x17c0)), 31);
    EXPECT_EQ(LockableListBaseClass::BucketOf(P(0x1800)), 0);
    EXPECT_EQ(Walk(list), (std::vector<void*>{P(0x1040), P(0x1000)}));
    EXPECT_EQ(list.mHasData, 0x3u);

    list.AtomicAddItem(P(0x17c0));
    list.AtomicAddItem(P(0x1800));
    list.AtomicAddItem(P(0x1400));  // bucket 16
    // Buckets run from 31 down to 0, and items of one bucket in the order added, so 0x1000
    // precedes 0x1800.
    EXPECT_EQ(Walk(list), (std::vector<void*>{P(0x17c0), P(0x1400), P(0x1040), P(0x1000), P(0x1800)}));
    for (unsigned n = 0; n < 5; ++n) EXPECT_EQ(list.AtomicNthItem(n), Walk(list)[n]);
    EXPECT_EQ(list.AtomicNthItem(5), nullptr);
}

TEST(LockableList, AnyItemIsTheLastAddedRightAfterAnAdd) {
    LockableListBaseClass list;
    EXPECT_EQ(list.AtomicAnyItem(), nullptr);
    EXPECT_EQ(list.AtomicRemoveAnyItem(), nullptr);
    list.AtomicAddItem(P(0x2040));
    list.AtomicAddItem(P(0x1000));
    // Iteration would start with 0x2040 in bucket 1; the last add points the search at bucket 0
    // instead.
    EXPECT_EQ(list.AtomicAnyItem(), P(0x1000));
    EXPECT_EQ(list.AtomicRemoveAnyItem(), P(0x1000));
    // Bucket 0 is now empty: the search wraps from 0 to 31 and down to bucket 1.
    EXPECT_EQ(list.AtomicAnyItem(), P(0x2040));
    EXPECT_EQ(list.AtomicRemoveAnyItem(), P(0x2040));
    EXPECT_EQ(list.AtomicCountOfItems(), 0u);
    EXPECT_EQ(list.mHasData, 0u);
}

TEST(LockableList, DuplicatesAreHeldAndRemovedOneAtATime) {
    LockableListBaseClass list;
    list.AtomicAddItem(P(0x3000));
    list.AtomicAddItem(P(0x3000));
    EXPECT_EQ(list.AtomicCountOfItems(), 2u);
    EXPECT_TRUE(list.AtomicRemoveItem(P(0x3000)));
    EXPECT_TRUE(list.AtomicExists(P(0x3000)));
    // Falls in bucket 1, which is empty, while 0x3000 is in bucket 0.
    EXPECT_FALSE(list.AtomicRemoveItem(P(0x3040)));  // never added
    EXPECT_EQ(list.AtomicCountOfItems(), 1u);
    EXPECT_TRUE(list.AtomicRemoveItem(P(0x3000)));
    EXPECT_FALSE(list.AtomicExists(P(0x3000)));
}

TEST(LockableList, RemoveAllEmptiesEverything) {
    LockableListBaseClass list;
    // Fills buckets 0, 1, 2 and 31, with two items in bucket 0.
    for (uintptr_t a : {0x1000, 0x1040, 0x1080, 0x2000, 0x27c0}) list.AtomicAddItem(P(a));
    list.AtomicRemoveAll();
    EXPECT_EQ(list.AtomicCountOfItems(), 0u);
    EXPECT_EQ(list.AtomicAnyItem(), nullptr);
    EXPECT_TRUE(Walk(list).empty());
    EXPECT_TRUE(Walk(LockableListBaseClass()).empty());
}

TEST(LockableList, MoveAddsToTheOtherListEvenWhenAbsentHere) {
    LockableListBaseClass here, there;
    here.AtomicAddItem(P(0x1000));
    here.AtomicMoveItemTo(P(0x1000), there);
    here.AtomicMoveItemTo(P(0x5000), there);
    EXPECT_EQ(here.AtomicCountOfItems(), 0u);
    EXPECT_EQ(there.AtomicCountOfItems(), 2u);
    EXPECT_TRUE(there.AtomicExists(P(0x5000)));
    there.AtomicMoveItemTo(P(0x5000), there);  // the same list: left alone
    EXPECT_EQ(there.AtomicCountOfItems(), 2u);
}

TEST(LockableList, IteratorHoldsTheLockUntilDestroyed) {
    LockableListBaseClass list;
    {
        LockableListLoopBaseClass it(list);
        EXPECT_TRUE(it.Done());
        EXPECT_FALSE(list.mListMutex.TryGrab());
    }
    // Success takes the lock, so it must be released before GrabLists.
    EXPECT_TRUE(list.mListMutex.TryGrab());
    list.Release();
    // GrabLists returns with the lock held, as the two calls without locking of their own require,
    // until Release.
    LockableListBaseClass& held = list.GrabLists();
    held.AddBucketSetBit(P(0x1000));
    EXPECT_TRUE(held.RemoveItemWithoutLock(P(0x1000)));
    held.Release();
}

TEST(LockableList, TypedFrontCasts) {
    int values[3] = {};
    LockableList<int> list;
    for (int& v : values) list.AtomicAddItem(&v);
    // A set, because the order depends on where the array lies in memory.
    std::set<int*> seen;
    for (LockableListLoop<int> it(list); !it.Done(); it.Advance()) seen.insert(it.Current());
    EXPECT_EQ(seen, (std::set<int*>{&values[0], &values[1], &values[2]}));
    EXPECT_EQ(list.AtomicRemoveAnyItem() != nullptr, true);
}

// Against a multiset model, with random pointers spread over the buckets.
TEST(LockableList, BehavesLikeAMultiset) {
    const unsigned seed = 20261216;
    std::mt19937 random(seed);
    LockableListBaseClass list;
    std::multiset<void*> model;
    // 96 addresses 32 bytes apart: neighbours share a bucket in pairs, and 48 bucket steps wrap
    // past 32, so buckets 0 to 15 can get four different pointers and the rest two.
    auto pick = [&] { return P(0x10000 + (random() % 96) * 0x20); };
    for (int step = 0; step < 5000; ++step) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << " step " << step);
        void* p = pick();
        switch (random() % 5) {
            case 0:
            case 1:
                list.AtomicAddItem(p);
                model.insert(p);
                break;
            case 2: {
                bool held = model.count(p) != 0;
                ASSERT_EQ(list.AtomicRemoveItem(p), held);
                // Erasing by iterator removes one copy, as the list does; erasing by value would
                // remove all equal ones.
                if (held) model.erase(model.find(p));
                break;
            }
            case 3: {
                void* any = list.AtomicRemoveAnyItem();
                ASSERT_EQ(any == nullptr, model.empty());
                if (any) {
                    // Which item comes out is left open; the model merely has to hold it.
                    ASSERT_TRUE(model.count(any));
                    model.erase(model.find(any));
                }
                break;
            }
            default:
                ASSERT_EQ(list.AtomicExists(p), model.count(p) != 0);
        }
        ASSERT_EQ(list.AtomicCountOfItems(), model.size());
        if (step % 97 == 0) {
            std::vector<void*> walked = Walk(list);
            ASSERT_EQ(std::multiset<void*>(walked.begin(), walked.end()), model);
            // Rebuilt from the model, to show that emptied buckets clear their bit.
            uint32_t bits = 0;
            for (void* q : model) bits |= 1u << LockableListBaseClass::BucketOf(q);
            ASSERT_EQ(list.mHasData, bits);
        }
    }
}

// Threads add and remove their own pointers while another iterates: every walk sees a
// consistent list (the count it holds, no pointer twice), and the end state is exact.
TEST(LockableList, IterationWhileOthersAddAndRemove) {
    ASSERT_EQ(Thread::InitializeSupport(), 0);
    LockableListBaseClass list;
    constexpr int kWorkers = 3, kSteps = 3000, kPointers = 40;
    std::atomic<int> running{kWorkers};
    std::atomic<long> steps{0};
    // One model per worker, so they need no lock; they are read after the joins.
    std::vector<std::multiset<void*>> models(kWorkers);
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w)
        workers.emplace_back([&, w] {
            std::mt19937 random(1000 + w);
            for (int step = 0; step < kSteps; ++step) {
                // Ranges lie 0x100000 apart and span 0xa00, so workers never share a pointer, yet
                // they compete for the same buckets.
                void* p = P(0x100000 * (w + 1) + (random() % kPointers) * 0x40);
                if (random() % 2) {
                    list.AtomicAddItem(p);
                    models[w].insert(p);
                } else if (list.AtomicRemoveItem(p)) {
                    models[w].erase(models[w].find(p));
                }
                ++steps;
            }
            --running;
        });
    int walks = 0;
    // -1 matches no step count, so the first walk does not wait.
    long walkedAt = -1;
    do {
        // The lock is not fair, and a walker that takes it again the moment it lets it go
        // can starve the workers for minutes on a loaded machine: each walk waits, without
        // the lock, until some worker has made a step since the last.
        while (running.load() > 0 && steps.load() == walkedAt) std::this_thread::yield();
        walkedAt = steps.load();
        // Lives to the end of the loop body, so the lock is free again while waiting above.
        LockableListLoopBaseClass it(list);
        std::multiset<void*> seen;
        for (; !it.Done(); it.Advance()) seen.insert(it.CurrentItem());
        ASSERT_EQ(seen.size(), list.mItemCount);  // stable while the walk holds the lock
        // At least two walks are made, even if the workers finish first.
        ++walks;
    } while (running.load() > 0 || walks < 2);
    for (auto& t : workers) t.join();

    std::multiset<void*> expected;
    for (auto& m : models) expected.insert(m.begin(), m.end());
    std::vector<void*> walked = Walk(list);
    EXPECT_EQ(std::multiset<void*>(walked.begin(), walked.end()), expected);
    Thread::ShutdownSupport();
}

TEST(LockableList, OppositeMovesDoNotDeadlock) {
    LockableListBaseClass a, b;
    constexpr int kItems = 64, kRounds = 200;
    for (int i = 0; i < kItems; ++i) a.AtomicAddItem(P(0x1000 + i * 0x40));
    for (int i = 0; i < kItems; ++i) b.AtomicAddItem(P(0x9000 + i * 0x40));
    auto mover = [](LockableListBaseClass& from, LockableListBaseClass& to) {
        for (int r = 0; r < kRounds; ++r) {
            // The lock is let go between finding an item and moving it, and p is null when the
            // other thread has emptied the list.
            void* p = from.AtomicAnyItem();
            if (p) from.AtomicMoveItemTo(p, to);
        }
    };
    // Each thread moves out of the list the other moves into; if each locked its source first and
    // then waited for the target, both could stop for good.
    std::thread one(mover, std::ref(a), std::ref(b)), two(mover, std::ref(b), std::ref(a));
    one.join();
    two.join();
    // A pointer taken by AnyItem may have moved away before its move, and is then added
    // twice; the total never shrinks.
    EXPECT_GE(a.AtomicCountOfItems() + b.AtomicCountOfItems(), unsigned(2 * kItems));
}

}  // namespace
}  // namespace Quarn
