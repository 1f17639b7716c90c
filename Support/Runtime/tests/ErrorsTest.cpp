/*
 * Checks how an Error pairs a code with a 16-bit index into the shared ErrorTable. Set stores a
 * copy of an information object there, copies of the Error add to the entry's reference count, and
 * the entry is destroyed when the last holder lets go. Index 0 means that nothing is attached.
 * Retrieve copies the entry back out if its kind fits. The conversion from errno values and the
 * base interactive handler are covered at the end.
 */
#include "Support/Runtime/Errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>
#include <utility>
#include <vector>

using namespace Quarn;

namespace {

// Reset by the tests that use it, and back at 0 once no entry or temporary is left. It is a plain
// int, so the threaded test reads it after the joins.
int gAlive = 0;

// An information kind that counts its live instances, to see when the table destroys it.
struct Counted : ErrorDetail {
    explicit Counted(int code) : ErrorDetail(code) { ++gAlive; }
    Counted(const Counted& other) : ErrorDetail(other) { ++gAlive; }
    ~Counted() override { --gAlive; }
    // The table clones through this override, so its copy is a full Counted whose destructor
    // lowers gAlive.
    Counted* MakePtr() const override { return new Counted(*this); }
};

}  // namespace

TEST(Error, SetHandsOutConsecutiveIndexesAndCopiesShareOne) {
    Error a, b;
    a.Set(ErrorDetail(7));
    b.Set(ErrorDetail(8));
    EXPECT_EQ(a.mErrorCode, 7);
    EXPECT_NE(a.mErrorIndex, 0);
    EXPECT_EQ(b.mErrorIndex, uint16_t(a.mErrorIndex + 1));
    Error c(a);
    EXPECT_EQ(c.mErrorIndex, a.mErrorIndex);
    EXPECT_EQ(c.GetExtendedError(), a.GetExtendedError());
    EXPECT_EQ(Error(3).GetExtendedError(), nullptr);
}

TEST(Error, EntryLivesExactlyAsLongAsItsHolders) {
    gAlive = 0;
    size_t before = ErrorTable::LiveEntries();
    {
        Error a;
        // The temporary counts too, but dies at the end of this statement.
        a.Set(Counted(20405));
        EXPECT_EQ(gAlive, 1);  // only the table's copy remains
        {
            Error copy = a;
            Error assigned;
            assigned = a;
            assigned = assigned;  // self-assignment changes nothing
            assigned = copy;      // same index: nothing changes
            EXPECT_EQ(ErrorTable::LiveEntries(), before + 1);
        }
        EXPECT_EQ(gAlive, 1);
        EXPECT_EQ(a.GetExtendedError()->GetRefCount(), 1);

        a.Set(Counted(20406));  // the first entry, no longer held, is destroyed
        EXPECT_EQ(gAlive, 1);
        EXPECT_EQ(a.mErrorCode, 20406);
        EXPECT_EQ(ErrorTable::LiveEntries(), before + 1);

        a.Set(ErrorCount());  // code 0: plain success, index dropped
        EXPECT_EQ(a.mErrorCode, 0);
        EXPECT_EQ(a.mErrorIndex, 0);
        EXPECT_EQ(gAlive, 0);
    }
    EXPECT_EQ(ErrorTable::LiveEntries(), before);
}

TEST(Error, MovesHandTheirHoldOverWithoutChangingTheCount) {
    gAlive = 0;
    const size_t before = ErrorTable::LiveEntries();
    {
        Error a;
        a.Set(Counted(20405));
        const uint16_t index = a.mErrorIndex;
        Error moved(std::move(a));
        EXPECT_EQ(moved.mErrorCode, 20405);
        EXPECT_EQ(moved.mErrorIndex, index);
        EXPECT_EQ(a.mErrorCode, 20405);  // the code stays with the moved-from error
        EXPECT_EQ(a.mErrorIndex, 0);
        EXPECT_EQ(moved.GetExtendedError()->GetRefCount(), 1);

        // Onto an error holding another entry: that one is let go.
        Error other;
        other.Set(Counted(20406));
        EXPECT_EQ(gAlive, 2);
        // moved brings the 20405 entry and other lets its 20406 entry go, so two live objects
        // become one.
        other = std::move(moved);
        EXPECT_EQ(gAlive, 1);
        EXPECT_EQ(other.mErrorIndex, index);
        EXPECT_EQ(moved.mErrorIndex, 0);

        // Onto a holder of the same entry: each keeps its own hold.
        Error copy(other);
        EXPECT_EQ(copy.GetExtendedError()->GetRefCount(), 2);
        // Source and target already share the entry, so nothing is handed over and the count stays
        // 2.
        copy = std::move(other);
        EXPECT_EQ(copy.mErrorIndex, index);
        EXPECT_EQ(copy.GetExtendedError()->GetRefCount(), 2);
        other = Error();
        EXPECT_EQ(copy.GetExtendedError()->GetRefCount(), 1);

        Error& self = copy;
        copy = std::move(self);  // self-move changes nothing
        EXPECT_EQ(copy.mErrorIndex, index);
        EXPECT_EQ(gAlive, 1);
    }
    EXPECT_EQ(gAlive, 0);
    EXPECT_EQ(ErrorTable::LiveEntries(), before);
}

TEST(Error, AttachingAnIndexNoLongerInTheTableKeepsTheCodeOnly) {
    Error gone;
    gone.Set(ErrorDetail(5));
    // Kept past the entry's life: the next assignment drops the last hold, and a later lookup of
    // this index finds nothing.
    uint16_t stale = gone.mErrorIndex;
    gone = Error();
    Error e(12);
    e.SetErrorIndexInternal(stale);
    EXPECT_EQ(e.mErrorCode, 12);
    EXPECT_EQ(e.mErrorIndex, 0);
    EXPECT_EQ(e.GetExtendedError(), nullptr);
}

TEST(ErrorCount, KeepsTheLastCodeAndCountsFailures) {
    ErrorCount zeros;
    zeros += 0;
    zeros += 0;
    EXPECT_EQ(zeros.mCode, 0);
    EXPECT_EQ(zeros.mOrdinal, 0);
    Error plain;
    plain.Set(zeros);
    EXPECT_EQ(plain.mErrorCode, 0);
    EXPECT_EQ(plain.mErrorIndex, 0);

    ErrorCount count;
    // With 5, 0, 7 the zero neither counts nor replaces the code, which leaves two failures and 7
    // as the last code.
    count += 5;
    count += 0;
    count += 7;
    count.mSecondCount = 9;
    EXPECT_EQ(count.mCode, 7);
    EXPECT_EQ(count.mOrdinal, 2);
    Error batch;
    batch.Set(count);
    ErrorCount back;
    ASSERT_TRUE(back.Retrieve(batch));
    EXPECT_EQ(back.mCode, 7);
    EXPECT_EQ(back.mOrdinal, 2);
    EXPECT_EQ(back.mSecondCount, 9);
}

TEST(Error, RetrieveAnswersOnlyForItsOwnKind) {
    Error e;
    // The entry is an ErrorCount, so an ErrorDetail asking for it gets false and keeps its 99 and
    // 123.
    e.Set(ErrorCount(4));
    ErrorDetail detail(99);
    detail.mDetails = 123;
    EXPECT_FALSE(detail.Retrieve(e));
    EXPECT_EQ(detail.mCode, 99);
    EXPECT_EQ(detail.mDetails, 123u);
    EXPECT_FALSE(detail.Retrieve(Error(4)));

    Error derived;
    derived.Set(Counted(6));  // a kind derived from ErrorDetail answers for ErrorDetail
    EXPECT_TRUE(detail.Retrieve(derived));
    EXPECT_EQ(detail.mCode, 6);
}

TEST(Error, IndexWrapSkipsEntriesStillHeld) {
    Error held;
    held.Set(ErrorDetail(1));
    uint16_t heldIndex = held.mErrorIndex;
    Error churn;
    // 65541 sets exceed the 65535 nonzero values of a 16-bit index, so the counter must wrap and
    // pass over both 0 and the held index.
    for (int i = 0; i < 0x10000 + 5; ++i) {
        churn.Set(ErrorDetail(2));
        ASSERT_NE(churn.mErrorIndex, 0);
        ASSERT_NE(churn.mErrorIndex, heldIndex) << "after " << i << " sets";
    }
    ErrorDetail back;
    ASSERT_TRUE(back.Retrieve(held));
    EXPECT_EQ(back.mCode, 1);
}

TEST(Error, CopiesOnManyThreadsReleaseTheSharedEntryOnce) {
    gAlive = 0;
    for (int round = 0; round < 20; ++round) {
        Error source;
        source.Set(Counted(20410));
        std::vector<std::thread> threads;
        for (int t = 0; t < 6; ++t) {
            // Captured by value, so each thread owns a hold taken before source is released below.
            threads.emplace_back([copy = source]() {
                for (int i = 0; i < 200; ++i) {
                    Error a(copy);
                    Error b;
                    b = a;
                    ErrorDetail d;
                    d.Retrieve(b);
                }
            });
        }
        // Dropped while the threads may still run, so the last release can fall to any of them.
        source = Error();
        for (auto& t : threads) t.join();
        // A double release would take this below 0, a lost one would leave it above.
        ASSERT_EQ(gAlive, 0) << "round " << round;
    }
}

TEST(ConvertUnixError, MapsErrnoNamesToCodes) {
    struct Case { int errnum; int code; };
    // Several errno values share a code; EAGAIN and EINTR give -1.
    const Case cases[] = {
        {0, 0},          {EPERM, 20402},  {ENXIO, 20402},  {EACCES, 20402}, {EMFILE, 20402},
        {EROFS, 20402},  {ENOENT, 20405}, {EBADF, 20405},  {EINVAL, 20405}, {EIO, 20410},
        {EPIPE, 20410},  {ENOMEM, 2},     {ENOBUFS, 2},    {EEXIST, 20406}, {ENOTDIR, 20403},
        {ENAMETOOLONG, 20403}, {EFBIG, 20409}, {EDQUOT, 20409}, {ENOSPC, 809}, {EAGAIN, -1},
        {EINTR, -1},
    };
    for (const Case& c : cases) {
        Error e = ConvertUnixError(c.errnum);
        EXPECT_EQ(e.mErrorCode, c.code) << "errno " << c.errnum;
        // This form attaches nothing, so the index stays 0 for failures as well.
        EXPECT_EQ(e.mErrorIndex, 0) << "errno " << c.errnum;
    }
}

TEST(ConvertUnixError, DetailFormAttachesErrnoAndDetail) {
    Error full = ConvertUnixError(ENOSPC, 4096);
    EXPECT_EQ(full.mErrorCode, 809);
    ErrorDetail detail;
    ASSERT_TRUE(detail.Retrieve(full));
    EXPECT_EQ(detail.mCode, 809);
    // The errno value lands in mOrdinal and the second argument in mDetails.
    EXPECT_EQ(detail.mOrdinal, ENOSPC);
    EXPECT_EQ(detail.mDetails, 4096u);

    // errno 0 is success, so the detail 5 is discarded and no entry is made.
    Error none = ConvertUnixError(0, 5);
    EXPECT_EQ(none.mErrorCode, 0);
    EXPECT_EQ(none.mErrorIndex, 0);
}

TEST(InteractiveErrorHandler, BaseProcessLeavesTheErrorAlone) {
    InteractiveErrorHandler handler;
    Error e(20402);
    handler.Process(e);
    EXPECT_EQ(e.mErrorCode, 20402);
}
