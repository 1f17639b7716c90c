/*
 * Checks how a failure gets tied to the field it happened in. ProcessFieldError attaches a
 * DBFieldError to the caller's DBError and passes that to an interactive handler if there is one;
 * Retrieve reads the field back. The attached information sits in the ErrorTable and the error
 * refers to it by index, where 0 means nothing is attached. The fixture compares the table's live
 * entries before and after a test, so a leaked entry fails the test that caused it.
 */
#include "DBEngine/Fields/DBFieldError.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Locks/DBLockError.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Runtime/ErrorString.h"

namespace Quarn {
namespace {

// Records what it is handed and may change it.
class RecordingHandler : public InteractiveErrorHandler {
public:
    // Code and attached field are noted before mChange runs, so they show what the handler was
    // given and not what it left behind. An empty mChange leaves the error as it came.
    void Process(Error& error) override {
        ++mCalls;
        mSeenCode = error.Code();
        DBFieldError seen(0);
        mSawField = seen.Retrieve(error);
        if (mChange) mChange(error);
    }
    int mCalls = 0;
    int mSeenCode = 0;
    bool mSawField = false;
    std::function<void(Error&)> mChange;
};

class DBFieldErrorTest : public ::testing::Test {
protected:
    DBFileUser mUser{Locale(Locale::kEnglish)};
    DBFileUser mOtherUser{Locale(Locale::kEnglish)};
    const DBFieldSpec mSpec{HBSerialKey<5>(0x80 + 3), HBSerialKey<5>(12), 7};
    const DBFieldSpec mOtherSpec{HBSerialKey<5>(0xD0 + 1), HBSerialKey<5>(40), 1};
    size_t mLiveBefore = ErrorTable::LiveEntries();

    // Runs after the test body's locals are gone, so their errors have released their entries by
    // now; whatever still exceeds mLiveBefore was leaked.
    void TearDown() override { EXPECT_EQ(ErrorTable::LiveEntries(), mLiveBefore); }
};

// The form a DBFieldError has with no field to name: no user, both keys KUnknown, and repetition 1
// rather than 0. The code is not part of that; it stays what the constructor was given, hence the
// parameter.
void ExpectEmptyForm(const DBFieldError& error, int code) {
    EXPECT_EQ(error.mCode, code);
    EXPECT_EQ(error.mOrdinal, 0);
    EXPECT_EQ(error.GetFileUser(), nullptr);
    EXPECT_EQ(error.GetFieldSpec().GetTableKey(), KUnknown);
    EXPECT_EQ(error.GetFieldSpec().GetFieldKey(), KUnknown);
    EXPECT_EQ(error.GetFieldSpec().GetRepetition(), 1);
}

TEST_F(DBFieldErrorTest, AttachesTheFieldToAFailureWithoutInformation) {
    for (int code : {102, 509, -1, 20405}) {
        SCOPED_TRACE(code);
        DBError error(code);
        ProcessFieldError(mUser, mSpec, nullptr, error);
        EXPECT_EQ(error.Code(), code);
        EXPECT_NE(error.Index(), 0);

        DBFieldError field(0);
        ASSERT_TRUE(field.Retrieve(error));
        EXPECT_EQ(field.mCode, code);
        EXPECT_EQ(field.mOrdinal, 0);
        EXPECT_EQ(field.GetFileUser(), &mUser);
        EXPECT_EQ(field.GetFieldSpec(), mSpec);
        EXPECT_TRUE(DBFieldError(0).Retrieve(DBError(error)));  // every copy carries it
    }
}

TEST_F(DBFieldErrorTest, NoErrorIsLeftAloneAndTheHandlerNotAsked) {
    RecordingHandler handler;
    DBError error(0);
    ProcessFieldError(mUser, mSpec, &handler, error);
    EXPECT_EQ(error.Code(), 0);
    EXPECT_EQ(error.Index(), 0);
    EXPECT_EQ(handler.mCalls, 0);
}

TEST_F(DBFieldErrorTest, InformationAlreadyAttachedStays) {
    DBLockError lock(303);
    lock.mHolderName = L"Chris";
    DBError earlier(509);
    earlier.Set(DBFieldError(509, mOtherUser, mOtherSpec));
    const struct {
        const char* name;
        std::function<void(DBError&)> attach;
        bool fieldError;  // a field error is found afterwards, naming the earlier field
    } cases[] = {
        {"lock conflict", [&](DBError& e) { e.Set(lock); }, false},
        {"own text", [](DBError& e) { e.Set(ErrorString(1408, L"no such table")); }, false},
        {"batch count", [](DBError& e) { e.Set(ErrorCount(509)); }, false},
        {"earlier field", [&](DBError& e) { e = earlier; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DBError error;
        c.attach(error);
        // Code and index are read after attaching, so the rows need not state them. An unchanged
        // index shows that the entry itself was kept, not replaced by an equal one.
        const int code = error.Code();
        const uint16_t index = error.Index();
        RecordingHandler handler;
        ProcessFieldError(mUser, mSpec, &handler, error);
        EXPECT_EQ(error.Code(), code);
        EXPECT_EQ(error.Index(), index);
        EXPECT_EQ(handler.mCalls, 1);

        // 5 matches none of the codes attached here, so finding it afterwards shows that a failed
        // Retrieve leaves the code alone.
        DBFieldError field(5);
        EXPECT_EQ(field.Retrieve(error), c.fieldError);
        if (c.fieldError) {
            EXPECT_EQ(field.GetFileUser(), &mOtherUser);
            EXPECT_EQ(field.GetFieldSpec(), mOtherSpec);
        } else {
            ExpectEmptyForm(field, 5);
        }
    }
    DBLockError kept;
    DBError error(303);
    error.Set(lock);
    ProcessFieldError(mUser, mSpec, nullptr, error);
    ASSERT_TRUE(kept.Retrieve(error));
    EXPECT_EQ(kept.mHolderName, L"Chris");
}

TEST_F(DBFieldErrorTest, TheHandlerSeesTheFieldAndHasTheLastWord) {
    // Code and attachment change independently: setting the index to 0 keeps 509 but drops the
    // field, while writing 201 to mErrorCode keeps the field under a new code. Assigning a whole
    // new Error replaces both.
    const struct {
        const char* name;
        std::function<void(Error&)> change;
        int code;        // what the caller goes on with
        bool fieldLeft;  // and whether the field error is still attached
    } cases[] = {
        {"shows it", nullptr, 509, true},
        {"filters it out", [](Error& e) { e = Error(); }, 0, false},
        {"keeps only the code", [](Error& e) { e.SetErrorIndexInternal(0); }, 509, false},
        {"changes the code", [](Error& e) { e.mErrorCode = 201; }, 201, true},
        {"turns it into another", [](Error& e) { e = Error(8003); }, 8003, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHandler handler;
        handler.mChange = c.change;
        DBError error(509);
        ProcessFieldError(mUser, mSpec, &handler, error);
        EXPECT_EQ(handler.mCalls, 1);
        EXPECT_EQ(handler.mSeenCode, 509);
        EXPECT_TRUE(handler.mSawField);
        EXPECT_EQ(error.Code(), c.code);
        EXPECT_EQ(DBFieldError(0).Retrieve(error), c.fieldLeft);
    }
}

TEST_F(DBFieldErrorTest, RetrieveLeavesTheEmptyFormWhenNoFieldErrorIsAttached) {
    DBFieldError field(5);
    ExpectEmptyForm(field, 5);
    EXPECT_FALSE(field.Retrieve(DBError(509)));
    ExpectEmptyForm(field, 5);

    DBError counted;
    counted.Set(ErrorCount(509));
    EXPECT_FALSE(field.Retrieve(counted));  // the kind it is built on is not a field error
    ExpectEmptyForm(field, 5);
}

TEST_F(DBFieldErrorTest, HeapCopyAndCopiesKeepEveryPart) {
    DBFieldError original(509, mUser, mSpec);
    // A fresh attachment has ordinal 0, so a copy that lost the ordinal would go unnoticed without
    // this 3. MakePtr hands over a heap object with a reference count of 0, which leaves the
    // unique_ptr as its owner.
    original.mOrdinal = 3;
    std::unique_ptr<DBFieldError> copy(original.MakePtr());
    EXPECT_EQ(copy->mCode, 509);
    EXPECT_EQ(copy->mOrdinal, 3);
    EXPECT_EQ(copy->GetFileUser(), &mUser);
    EXPECT_EQ(copy->GetFieldSpec(), mSpec);
    EXPECT_EQ(copy->GetRefCount(), 0);

    DBError error;
    error.Set(original);
    DBFieldError back(0);
    ASSERT_TRUE(back.Retrieve(error));
    EXPECT_EQ(back.mOrdinal, 3);
    EXPECT_EQ(back.GetFieldSpec(), mSpec);
}

TEST_F(DBFieldErrorTest, OverrideAllErrorsLeavesNoErrorAndNothingAttached) {
    OverrideAllErrors handler;
    DBError error(509);
    ProcessFieldError(mUser, mSpec, &handler, error);
    EXPECT_EQ(error.Code(), 0);
    EXPECT_EQ(error.Index(), 0);
    EXPECT_FALSE(DBFieldError(0).Retrieve(error));

    // Called without ProcessFieldError in between, the handler also has to cope with an error that
    // is already 0 and with codes at both ends of the 16-bit range.
    for (int code : {0, 1, -32768, 32767}) {
        Error plain(code);
        handler.Process(plain);
        EXPECT_EQ(plain.Code(), 0);
        EXPECT_EQ(plain.Index(), 0);
    }
}

}  // namespace
}  // namespace Quarn
