#include "Support/Runtime/RefCountedObj.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Quarn;

namespace {

std::atomic<int> gDestroyed{0};

struct Base : RefCountedObj {
    ~Base() override { ++gDestroyed; }
};
struct Derived : Base {
    explicit Derived(bool& flag) : mFlag(flag) {}
    ~Derived() override { mFlag = true; }
    bool& mFlag;
};

}  // namespace

TEST(AtomicHelpers, ReturnNewValuesAndChangeFlagsOnlyFromExactValues) {
    int v = 3;
    EXPECT_EQ(AtomicCount32Add(v, -5), -2);
    EXPECT_EQ(AtomicCount32Inc(v), -1);
    EXPECT_EQ(AtomicCount32Dec(v), -2);

    struct Case { int start; bool setResult; int afterSet; bool clearResult; int afterClear; };
    for (Case c : {Case{0, true, 1, true, 0}, Case{1, false, 1, true, 0}, Case{2, false, 2, false, 2},
                   Case{-1, false, -1, false, -1}}) {
        int flag = c.start;
        EXPECT_EQ(AtomicBool32Set(flag), c.setResult) << c.start;
        EXPECT_EQ(flag, c.afterSet) << c.start;
        EXPECT_EQ(AtomicBool32Clear(flag), c.clearResult) << c.start;
        EXPECT_EQ(flag, c.afterClear) << c.start;
    }
}

TEST(RefCountedObj, HolderDeletesThroughMostDerivedDestructorOnce) {
    gDestroyed = 0;
    bool derivedGone = false;
    {
        RefCountedObjPtr<Base> a(new Derived(derivedGone));
        EXPECT_EQ(a->GetRefCount(), 1);
        RefCountedObjPtr<Base> b(a);
        EXPECT_EQ(a->GetRefCount(), 2);
        b.Set(a.Get());  // already held: unchanged
        EXPECT_EQ(a->GetRefCount(), 2);
        b.Set(nullptr);
        EXPECT_FALSE(b);
        EXPECT_EQ(a->GetRefCount(), 1);
        EXPECT_FALSE(derivedGone);
    }
    EXPECT_TRUE(derivedGone);
    EXPECT_EQ(gDestroyed, 1);
}

TEST(RefCountedObj, ReleaseBelowZeroReturnsNegativeAndDeletesNothing) {
    gDestroyed = 0;
    Base obj;  // never held: its creator owns it
    EXPECT_EQ(obj.RemoveReference(), -1);
    EXPECT_EQ(gDestroyed, 0);
}

TEST(RefCountedObj, ConcurrentReleaseDeletesExactlyOnce) {
    for (int round = 0; round < 20; ++round) {
        gDestroyed = 0;
        RefCountedObjPtr<Base> shared(new Base);
        std::vector<std::thread> threads;
        std::atomic<bool> go{false};
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([copy = shared, &go]() mutable {
                while (!go) std::this_thread::yield();
                for (int i = 0; i < 100; ++i) {
                    RefCountedObjPtr<Base> more(copy);
                    RefCountedObjPtr<Base> other;
                    other = more;
                }
                copy.Set(nullptr);
            });
        }
        shared.Set(nullptr);
        go = true;
        for (auto& t : threads) t.join();
        ASSERT_EQ(gDestroyed, 1) << "round " << round;
    }
}

TEST(RefCountedObj, ATriedReferenceIsTakenOnlyWhileAnotherIsHeld) {
    Base never;  // never held: nothing to take a reference from
    EXPECT_FALSE(never.TryAddReference());
    EXPECT_EQ(never.GetRefCount(), 0);
    gDestroyed = 0;
    {
        RefCountedObjPtr<Base> held(new Base);
        EXPECT_TRUE(held->TryAddReference());
        EXPECT_EQ(held->GetRefCount(), 2);
        EXPECT_EQ(held->RemoveReference(), 1);
    }
    EXPECT_EQ(gDestroyed, 1);

    // A walker racing the last release. The releasing thread's destruction waits for the
    // walker, as a listed object's destruction waits for the lock of the list being
    // walked: from the moment the release begins, no tried reference may be taken.
    struct Slow : RefCountedObj {
        Slow(std::atomic<bool>& going, std::atomic<bool>& walked, std::thread::id releaser)
            : mGoing(going), mWalked(walked), mReleaser(releaser) {}
        ~Slow() override {
            mGoing = true;
            if (std::this_thread::get_id() == mReleaser)
                while (!mWalked) std::this_thread::yield();
        }
        std::atomic<bool>& mGoing;
        std::atomic<bool>& mWalked;
        std::thread::id mReleaser;
    };
    for (int round = 0; round < 50; ++round) {
        std::atomic<bool> going{false}, walked{false}, heldWhileGoing{false};
        auto* object = new Slow(going, walked, std::this_thread::get_id());
        RefCountedObjPtr<Slow> holder(object);
        std::thread walker([&] {
            for (int i = 0; i < 20000 && !walked; ++i) {
                if (going) break;  // the object's memory lasts until this thread says so
                if (!object->TryAddReference()) continue;
                if (going) heldWhileGoing = true;
                if (object->RemoveReference() == 0) return;  // this walk's release deleted it
            }
            walked = true;
        });
        std::this_thread::yield();
        holder = nullptr;
        walker.join();
        ASSERT_FALSE(heldWhileGoing) << "round " << round;
    }
}
