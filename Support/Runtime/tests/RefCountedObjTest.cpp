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
