// Replace and relookup over a window's found set on real files: values written in batches
// that survive a reopen, a stop that keeps the committed batches, serial numbers counted
// up with the field's next value moved on, the record the window itself holds written in
// its own transaction, and the refusals before any record is touched.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/tests/CatalogTestSupport.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Fields/DBFieldError.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Values/DBData.h"
#include "DBEngine/Values/tests/ValueTestSupport.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXScript/Scripts/ScriptStep.h"
#include "QXScript/Scripts/ScriptStepList.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXUserModel/DataEntry/ReplaceSettings.h"
#include "QXUserModel/tests/UserModelFixture.h"
#include "Support/Runtime/Task.h"
#include "Support/Runtime/Thread.h"
#include "Support/Text/Text.h"

namespace Quarn::UserModelTest {
namespace {

// Reduces engine text to plain chars for comparison. Each UTF-16 unit yields exactly one char and
// units from 128 up become '?', so the length is kept but different non-ASCII characters compare
// equal.
std::string Chars(const Text& text) {
    std::string out;
    for (char16_t c : ValueTest::Chars(text)) out.push_back(c < 128 ? char(c) : '?');
    return out;
}

// Answers the replace dialog with the test's settings and records the bulk summary.
class ReplaceWindow : public TestWindow {
public:
    using TestWindow::TestWindow;
    // Runs in place of the user: ReplaceRecords passes in the settings and the value it would
    // show, and the canned answers go back through the reference. The settings are filled in even
    // when mDialogError makes the call fail, so a cancelled dialog still returns altered settings.
    DBError SpecifyReplace(ReplaceSettings& settings, DBData& value, const DBField&) override {
        ++mAsked;
        mShownValue = Chars(value.GetAsText());
        settings.mReplaceKind = mKind;
        settings.mSerialIncrement = mIncrement;
        settings.mSerialInitialValue = U(mInitial);
        settings.mUpdateNextSerial = mUpdateNext;
        return mDialogError;
    }
    // Keeps one entry per summary, as error code and count text, so an empty mBulk after a replace
    // means that no summary was sent.
    void SetBulkError(DBError& error, const unistring& count, const unistring&) override {
        mBulk.push_back({int(error), Std(count)});
    }
    // The answers below may be changed at any time before ReplaceRecords, as they are read only
    // when the dialog is asked. They belong to one window: after OpenOn makes a new one they are
    // back at these defaults.
    uint32_t mKind = ReplaceSettings::kCurrentValue;
    int32_t mIncrement = 1;
    std::string mInitial;
    bool mUpdateNext = false;
    int mDialogError = 0;
    int mAsked = 0;
    std::string mShownValue;
    std::vector<std::pair<int, std::string>> mBulk;
};

// Makes the session build ReplaceWindow objects. The static_cast in OpenOn relies on this, so the
// fixture must use this session for every window it opens that way.
class ReplaceSession : public TestSession {
public:
    using TestSession::TestSession;
    QXWindowModel* CreateWindowObject(const QXFileUser& fileUser, const HBAbstractKey& layout, const unistring* name,
                                      const XRect* rect) const override {
        return new ReplaceWindow(fileUser, layout, name, rect);
    }
};

// Stops the task when it is told it stands at the given value.
class StopAt : public TaskHandler {
public:
    explicit StopAt(long long value) : mValue(value) {}
    bool Continue(Task& task) override {
        // The position is compared for equality, so a task that steps past mValue without
        // reporting it is not stopped. Once set, mStopped stays set and every later call answers
        // false too, whichever task asks.
        if (task.mTaskID == 160 && task.mCurrent == mValue) mStopped = true;
        return !mStopped;
    }
    long long mValue;
    bool mStopped = false;
};

// Key 4 is used both for the definition written into the file and for the layout object, so the
// two must stay the same.
inline const HBSerialKey<5> kDateField(4);

class DataEntryReplaceTest : public UserModelFiles {
protected:
    void SetUp() override {
        UserModelFiles::SetUp();
        // Replaces the session after the base set-up and before any file is opened, so mFile and
        // its windows belong to the ReplaceSession.
        mSession = std::make_unique<ReplaceSession>(Login());
    }

    // Records 1 to n; the layout shows the text field and, with date, a date field 4.
    void Build(size_t records, uint32_t textOptions = 0, bool date = false) {
        FileSpec spec;
        // The ids run from 1 without gaps, which lets the tests read entry i of Reopened as record
        // i + 1.
        for (uint64_t id = 1; id <= records; ++id) spec.records.push_back(id);
        spec.textOptions = textOptions;
        const MadeFile made = Make("Replace.qx7", spec);
        // The date field is written straight into the storage while no session has the file open.
        // The storage must be closed again before Open below, so that the session reads a file
        // that already holds the field.
        if (date) {
            HBFile storage(PathOf("Replace.qx7"));
            ASSERT_TRUE(storage.Open(File::kReadWritePermission));
            DBField::FieldDefinition definition;
            definition.mFieldType = DBField::kNormal;
            definition.mDataType = kDBDate;
            uint8_t bytes[DBField::FieldDefinition::kSize];
            definition.Write(bytes);
            HBPosition field(&storage, MakePath({&kTable, &KCatalog, &KItems, &kDateField}));
            EXPECT_TRUE(field.Put(KType, bytes, uint32_t(sizeof bytes)));
            // The position refers to the local storage object, so it is detached before that is
            // closed.
            field.Disassociate();
            EXPECT_TRUE(storage.Close());
        }
        mOccurrence = made.occurrences[0];
        mFile = Open("Replace.qx7");
        ASSERT_NE(mFile, nullptr);
        // The order of adding fixes the object indexes that the tests give to EnterObject: 0 is
        // the text field and 1 the date field. The asserts on Add check this.
        QXLayout layout(mFile->GetLayoutCatalog(), made.layouts[0]);
        ASSERT_EQ(int(layout.Open()), 0);
        ASSERT_TRUE(layout.GetPartList().GetList()->AddPart(LayoutPart(LayoutPart::kBody, Coord(600))));
        LayoutObjectListIter list = layout.GetObjectList(true);
        LayoutObject object(LayoutObject::kField);
        object.SetFieldSpec(DBFieldSpec(mOccurrence, kTextField, 1));
        object.SetNumOfReps(1);
        object.mBoundsRect = CoordRect(Coord(10), Coord(10), Coord(110), Coord(30));
        ASSERT_EQ(list.GetList()->Add(object, nullptr), 0);
        if (date) {
            // The same object is reused with a new field and a lower rectangle: 40 to 60, clear of
            // the first at 10 to 30.
            object.SetFieldSpec(DBFieldSpec(mOccurrence, kDateField, 1));
            object.mBoundsRect = CoordRect(Coord(10), Coord(40), Coord(110), Coord(60));
            ASSERT_EQ(list.GetList()->Add(object, nullptr), 1);
        }
        // The layout has to be committed before the window opens on it, otherwise the window would
        // have no field objects to enter.
        ASSERT_EQ(int(layout.Commit(true, nullptr)), 0);
        OpenOn(1);
    }
    // Gives the test a fresh window and focus on the record. The focus object is handed to the
    // window and the fixture never deletes it. No field is entered yet: each test does that with
    // EnterObject, and without it a replace is refused.
    void OpenOn(uint64_t record) {
        mWindow = static_cast<ReplaceWindow*>(OpenWindow(*mFile));
        ASSERT_NE(mWindow, nullptr);
        mFocus = new ActiveObjectBase(*mWindow);
        mWindow->SetActiveObject(mFocus);
        mWindow->GetDataEntryModel().GotoRow(HBSerialKey<9>(record));
    }
    // Every record's text, read from the file opened again.
    std::vector<std::string> Reopened() {
        // Closing the window first means the values read below come from the file and not from the
        // window's pending changes. Afterwards mWindow is null and mFocus belongs to the closed
        // window, so OpenOn must run before either is used again.
        EXPECT_EQ(int(mSession->CloseWindow(*mWindow, true)), 0);
        mWindow = nullptr;
        mFile = Open("Replace.qx7");
        std::vector<std::string> values;
        // A failure here or below returns an empty list, which the size or value checks of the
        // callers then report.
        if (!mFile) return values;
        RefCountedObjPtr<DBFieldCatalog> fields = mFile->GetFieldCatalog(kTable);
        DBField field(*fields, kTextField);
        DBTableProxy* proxy = mFile->GetTableProxy(kTable);
        RefCountedObjPtr<DBRowSet> all;
        if (!proxy || proxy->GetMasterRecordSet(all) != 0) return values;
        DBRecordCursor cursor;
        cursor.SetRowSet(DBRowSetPtr(all.Get()));
        // Reset stands on the first record and answers false for an empty set, so the body runs
        // once for each record in the master set's order.
        for (bool on = cursor.Reset(); on; on = cursor.GetNext()) {
            DBData value;
            EXPECT_EQ(int(cursor.GetData(value, DBFieldSpec(kTable, kTextField, 1), field, 0xffff, 0xffff)), 0);
            values.push_back(Chars(value.GetAsText()));
        }
        return values;
    }
    // Pads with zeros to at least the width: prefix "A", 9 and width 4 give "A0009", while 1209
    // fills the width and gives "A1209". A width of 0 or 1 adds no padding.
    static std::string Serial(const char* prefix, int n, int width) {
        char text[32];
        std::snprintf(text, sizeof text, "%s%0*d", prefix, width, n);
        return text;
    }

    void TearDown() override {
        // The second session goes first, while the files and the engine set up by the base fixture
        // still exist.
        mOther.reset();
        UserModelFiles::TearDown();
    }

    std::unique_ptr<TestSession> mOther;
    HBSerialKey<5> mOccurrence{std::in_place, 0};
    QXFileUser* mFile = nullptr;
    ReplaceWindow* mWindow = nullptr;
    ActiveObjectBase* mFocus = nullptr;
};

TEST_F(DataEntryReplaceTest, SerialReplaceCommitsInBatchesAndAStopKeepsThem) {
    Build(1200, DBField::kAutoEnterSerial);
    RefCountedObjPtr<DBFieldCatalog> fields = mFile->GetFieldCatalog(kTable);
    const std::string before = Std(DBField(*fields, kTextField).GetNextSerialValue());
    // Drops the reference to the field catalog before Reopened closes the window and opens the
    // file again.
    fields = nullptr;
    ASSERT_EQ(int(mFocus->EnterObject(0, 1, 0, true, nullptr)), 0);
    mWindow->mKind = ReplaceSettings::kSerialNumbers;
    mWindow->mInitial = "A0009";
    mWindow->mUpdateNext = true;
    // The 700th record: 699 records done before it.
    StopAt stop(699);
    // The handler is installed on the thread, and stop is a local object. The old handler is put
    // back right after the call, before any check that could leave the test early and let the
    // thread keep a dangling pointer.
    Thread* thread = Thread::CurrentThread();
    TaskHandler* saved = thread->mTaskHandler;
    thread->mTaskHandler = &stop;
    EXPECT_EQ(int(mWindow->GetDataEntryModel().ReplaceRecords()), 1);
    thread->mTaskHandler = saved;
    EXPECT_EQ(mWindow->mAsked, 1);
    EXPECT_TRUE(mWindow->mBulk.empty());
    {
        // Of the 699 records done, only the first 500 were committed: record 500 holds A0508, and
        // records 501 to 699 lose their values with the unfinished batch.
        const std::vector<std::string> values = Reopened();
        ASSERT_EQ(values.size(), 1200u);
        for (size_t i = 0; i < values.size(); ++i)
            ASSERT_EQ(values[i], i < 500 ? Serial("A", int(9 + i), 4) : "") << "record " << i + 1;
    }
    // The stop left the field's next value alone.
    fields = mFile->GetFieldCatalog(kTable);
    EXPECT_EQ(Std(DBField(*fields, kTextField).GetNextSerialValue()), before);
    fields = nullptr;

    // The old window went with Reopened, so the new one needs the field entered and the dialog
    // answers set again.
    OpenOn(1);
    ASSERT_EQ(int(mFocus->EnterObject(0, 1, 0, true, nullptr)), 0);
    mWindow->mKind = ReplaceSettings::kSerialNumbers;
    mWindow->mInitial = "A0009";
    mWindow->mUpdateNext = true;
    ASSERT_EQ(int(mWindow->GetDataEntryModel().ReplaceRecords()), 0);
    const std::vector<std::string> values = Reopened();
    ASSERT_EQ(values.size(), 1200u);
    // The second run starts again at A0009 and covers the whole set, so the 500 kept values are
    // overwritten with the same numbers. Record 1200 gets 9 + 1199, A1208.
    for (size_t i = 0; i < values.size(); ++i) ASSERT_EQ(values[i], Serial("A", int(9 + i), 4)) << "record " << i + 1;
    fields = mFile->GetFieldCatalog(kTable);
    // The next value is one increment past the last number given out, A1208 + 1.
    EXPECT_EQ(Std(DBField(*fields, kTextField).GetNextSerialValue()), "A1209");
}

TEST_F(DataEntryReplaceTest, CurrentValueReachesEveryRecordAndTheOneTheWindowHolds) {
    Build(3);
    ASSERT_EQ(int(mFocus->EnterObject(0, 1, 0, true, nullptr)), 0);
    // Write access comes before the text is changed, and the modified flag is set by hand because
    // Set on the text is called directly. The edit is still unsaved when the replace starts.
    ASSERT_EQ(int(mFocus->GrabWriteAccess(false, true)), 0);
    (void)mFocus->GetText()->Set(reinterpret_cast<const unsigned short*>(u"Same"), 4);
    mFocus->mFieldModified = true;
    ASSERT_EQ(int(mWindow->GetDataEntryModel().ReplaceRecords()), 0);
    // The dialog saw the saved value of the current record.
    EXPECT_EQ(mWindow->mShownValue, "Same");
    EXPECT_TRUE(mWindow->mBulk.empty());
    // The current record stays in the window's own transaction until it commits.
    ASSERT_EQ(int(mFocus->ExitRow(true, true)), 0);
    EXPECT_EQ(Reopened(), (std::vector<std::string>{"Same", "Same", "Same"}));
}

TEST_F(DataEntryReplaceTest, RefusalsTouchNoRecord) {
    Build(2, 0);
    DataEntryModel& model = mWindow->GetDataEntryModel();
    // Nothing focused.
    EXPECT_EQ(int(model.ReplaceRecords()), 5);
    // Both commands give 5 while the window has a focus object but no entered field. The field
    // entered next rules this refusal out for the rest of the test.
    EXPECT_EQ(int(model.RelookupRecords()), 5);
    ASSERT_EQ(int(mFocus->EnterObject(0, 1, 0, true, nullptr)), 0);
    struct Case {
        uint32_t kind;
        int dialog;
        int expected;
    };
    // A cancelled dialog ends it with its error; a calculation without one is refused.
    for (const Case& c : {Case{ReplaceSettings::kCurrentValue, 1, 1}, Case{ReplaceSettings::kCalculation, 0, 406}}) {
        mWindow->mKind = c.kind;
        mWindow->mDialogError = c.dialog;
        EXPECT_EQ(int(model.ReplaceRecords()), c.expected) << c.kind;
    }
    // The text field is no lookup's match field: 402 naming it.
    const DBError refused = model.RelookupRecords();
    EXPECT_EQ(int(refused), 402);
    // The details start out empty and are filled from the error that RelookupRecords returned,
    // which carries the field besides its code.
    DBFieldError details(0);
    ASSERT_TRUE(details.Retrieve(refused));
    EXPECT_EQ(details.GetFieldSpec().GetFieldKey(), kTextField);
    // Outside browse mode neither is available.
    mWindow->SetUserModeQuietly(QXWindowModel::kFindMode);
    // The field is still entered here, so the 3 comes from the mode and not from a missing field,
    // which would give 5.
    EXPECT_EQ(int(model.ReplaceRecords()), 3);
    EXPECT_EQ(int(model.RelookupRecords()), 3);
    mWindow->SetUserModeQuietly(QXWindowModel::kBrowseMode);
    ASSERT_EQ(int(mFocus->ExitRow(false, true)), 0);
    // Checked before the window closes: none of the refused calls left a change pending in the
    // window's transaction.
    EXPECT_TRUE(mWindow->GetTransaction().IsEmpty());
    EXPECT_EQ(Reopened(), (std::vector<std::string>{"", ""}));
}

// Serial numbers go only into text and number fields: refused before any record.
TEST_F(DataEntryReplaceTest, SerialNumbersIntoADateFieldAreRefused) {
    Build(2, 0, true);
    // Index 1 is the date field, which is on the layout only because Build was called with date
    // set.
    ASSERT_EQ(int(mFocus->EnterObject(1, 1, 0, true, nullptr)), 0);
    mWindow->mKind = ReplaceSettings::kSerialNumbers;
    mWindow->mInitial = "1";
    EXPECT_EQ(int(mWindow->GetDataEntryModel().ReplaceRecords()), 406);
    // The dialog was asked once, so this refusal comes after the answer and depends on the kind
    // chosen in it.
    EXPECT_EQ(mWindow->mAsked, 1);
    EXPECT_TRUE(mWindow->mBulk.empty());
    ASSERT_EQ(int(mFocus->ExitRow(false, true)), 0);
    EXPECT_EQ(Reopened(), (std::vector<std::string>{"", ""}));
}

// Relookup needs records: an empty found set is refused before a field is chosen.
TEST_F(DataEntryReplaceTest, RelookupOnAnEmptyFoundSetIsNotAvailable) {
    Make("Empty.qx7");
    QXFileUser* file = Open("Empty.qx7");
    ASSERT_NE(file, nullptr);
    TestWindow* window = OpenWindow(*file);
    ASSERT_NE(window, nullptr);
    // No field is entered here either, yet the result is 3 and not the 5 seen when records exist:
    // the found set is checked before the field.
    EXPECT_EQ(int(window->GetDataEntryModel().RelookupRecords()), 3);
}

// The replace step's stored items: each taken only in its exact size, the flags only as
// the byte 1; a step without stored parameters leaves the defaults.
TEST_F(DataEntryReplaceTest, SettingsReadFromTheStepsStoredItems) {
    Build(1);
    CatalogTest::PlainCatalog catalog(*mFile, 0);
    DBCatalogMember owner(catalog, KNull);
    // The step list keeps its items under this member, so the member is created and committed
    // before the list is used.
    ASSERT_EQ(int(owner.Create(nullptr)), 0);
    ASSERT_EQ(int(owner.Commit(true, nullptr)), 0);
    ScriptStepList list(owner);
    list.SetLoaded();
    // Two steps: step 0 receives stored items below, while step 1 never gets any and shows the
    // defaults.
    ASSERT_TRUE(list.Reserve(2));
    {
        ReplaceSettings settings;
        settings.LoadSettings(list, *list.GetStepPtr(1));
        EXPECT_EQ(settings.mReplaceKind, 0u);
        EXPECT_EQ(settings.mSerialIncrement, 0);
        EXPECT_TRUE(settings.mSerialInitialValue.empty());
    }
    ScriptStep& step = *list.GetStepPtr(0);
    // Stores the initial value as item 3 and gives the step its parameter key. This has to come
    // before put, which builds its keys from that key.
    step.SetTextData(list, U("B007"), 3);
    ASSERT_FALSE(step.GetParamKey().IsEmpty());
    // Writes raw bytes under the step's parameter key followed by the item number, which allows
    // sizes that a normal setter would not store. Item 3 is left alone, so the text stays "B007"
    // in every case.
    auto put = [&](short index, std::vector<unsigned char> bytes) {
        HBKey<HBAbstractKey::kMaxLength> key;
        ASSERT_TRUE(key.Concat(step.GetParamKey(), HBInt16Key(uint16_t(index)), KUnique));
        ASSERT_TRUE(list.GetDataPos().Put(key, bytes.data(), uint32_t(bytes.size())));
    };
    struct Case {
        std::vector<unsigned char> kind, increment, update, entry;
        uint32_t expectKind;
        int32_t expectIncrement;
        bool expectUpdate, expectEntry;
    };
    // Numbers are stored with the high byte first: 0, 0, 0, 2 is 2, FF FF FF FE is -2 and 0, 0, 1,
    // 0 is 256. A flag byte of 2 reads as false, and so does the two-byte item 1, 1.
    const Case cases[] = {
        {{0, 0, 0, 2}, {0xFF, 0xFF, 0xFF, 0xFE}, {1}, {0}, 2, -2, true, false},
        {{0, 0, 2}, {0, 0, 1, 0}, {2}, {1}, 0, 256, false, true},        // a short kind is not read
        {{0, 0, 0, 1, 0}, {0, 0, 0}, {1, 1}, {1}, 0, 0, false, true},     // nor a long one
    };
    for (const Case& c : cases) {
        // Each case overwrites the items of the one before, and the settings object is new each
        // time. An item of the wrong size therefore shows the default 0 and not the previous
        // case's 2 or 256.
        put(1, c.kind);
        put(2, c.increment);
        put(4, c.update);
        put(5, c.entry);
        ReplaceSettings settings;
        settings.LoadSettings(list, step);
        EXPECT_EQ(settings.mReplaceKind, c.expectKind);
        EXPECT_EQ(settings.mSerialIncrement, c.expectIncrement);
        EXPECT_EQ(settings.mUpdateNextSerial, c.expectUpdate);
        EXPECT_EQ(settings.mUseEntryOptions, c.expectEntry);
        EXPECT_EQ(Std(settings.mSerialInitialValue), "B007");
        EXPECT_EQ(settings.mCalculation.Get(), nullptr);
    }
}

// A record another session holds fails alone: the walk goes on, the serial number still
// counts it, and the view is told how many failed.
TEST_F(DataEntryReplaceTest, RecordHeldByAnotherSessionCountsOneFailure) {
    Build(3);
    mFile->GetDatabaseFile()->mShared.store(true);
    mOther = std::make_unique<TestSession>(Login());
    RefCountedObjPtr<DBFileUser> out;
    ASSERT_EQ(int(mOther->OpenFileUser(out, PathOf("Replace.qx7"), nullptr, DBAuthenticationInfo(), 0)), 0);
    auto* otherFile = dynamic_cast<QXFileUser*>(out.Get());
    ASSERT_NE(otherFile, nullptr);
    // This session is a plain TestSession, so its window is a TestWindow and must not be cast to
    // ReplaceWindow.
    auto* other = static_cast<TestWindow*>(mOther->OpenWindow(*otherFile, nullptr, nullptr, nullptr, true, true, nullptr));
    ASSERT_NE(other, nullptr);
    // Opening the row for editing makes the other session hold record 2 until the Abort below, and
    // so through the whole replace.
    other->SetCurrentRow(HBSerialKey<9>(2));
    ASSERT_EQ(int(other->GetDataEntryModel().OpenRow()), 0);

    ASSERT_EQ(int(mFocus->EnterObject(0, 1, 0, true, nullptr)), 0);
    mWindow->mKind = ReplaceSettings::kSerialNumbers;
    mWindow->mInitial = "S1";
    // The call returns the failed record's error although the other two records were written; the
    // summary carries the same code with the count as text.
    EXPECT_EQ(int(mWindow->GetDataEntryModel().ReplaceRecords()), 301);
    EXPECT_EQ(mWindow->mBulk, (std::vector<std::pair<int, std::string>>{{301, "1"}}));
    // Lets go of record 2 without saving, so its empty value in the reopened file shows that
    // neither session wrote it.
    EXPECT_EQ(int(other->GetDataEntryModel().Abort(false)), 0);
    ASSERT_EQ(int(mFocus->ExitRow(false, true)), 0);
    // With the default increment of 1 the numbers run S1, S2, S3. S2 was used up on the held
    // record and is not given to record 3.
    EXPECT_EQ(Reopened(), (std::vector<std::string>{"S1", "", "S3"}));
}

}  // namespace
}  // namespace Quarn::UserModelTest
