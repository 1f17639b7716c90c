// The validation alerts of data entry on a real file with fields of every kind the
// messages tell apart: the message text with its parameters, the accept and revert
// choices offered and the result of each answer, for every failure code; accepted global
// fields; silent rejection; the writer's failures reaching the shell through the focused
// field's save.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "DBEngine/Fields/DBFieldError.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Schema/DBUserAccount.h"
#include "DBEngine/Calc/DBCalcScan.h"
#include "DBEngine/Sessions/DBResource.h"
#include "DBEngine/Values/DBData.h"
#include "DBEngine/Values/tests/ValueTestSupport.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXUserModel/DataEntry/DataEntryValidation.h"
#include "QXUserModel/Scripts/EngineScriptRuntime.h"
#include "QXScript/Scripts/QXScript.h"
#include "QXScript/Scripts/QXScriptCatalog.h"
#include "QXUserModel/tests/UserModelFixture.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Text/Text.h"

namespace Quarn::UserModelTest {
namespace {

// Records every alert and answers with the answer set.
class AnsweringHandler : public DataEntryValidationHandler {
public:
    using DataEntryValidationHandler::DataEntryValidationHandler;
    short PostAlert(const unistring& message, bool offerRevert, bool offerAccept) override {
        mAlerts.push_back({Std(message), offerRevert, offerAccept});
        return mAnswer;
    }
    struct Alert {
        std::string message;
        bool revert;
        bool accept;
    };
    std::vector<Alert> mAlerts;
    short mAnswer = 0;
};

// The shell's focused object: one handler, reset for each save and commit.
class ValidatingFocus : public ActiveObjectBase {
public:
    explicit ValidatingFocus(QXWindowModel& window)
        : ActiveObjectBase(window), mHandler(true, false, false, false, &window) {}
    DataEntryValidationHandler* GetValidationHandler(bool rejectSilently, bool recordLevel) const override {
        mHandler.Reset(true, rejectSilently, recordLevel, false, &GetWindow());
        return &mHandler;
    }
    mutable AnsweringHandler mHandler;
};

std::string Chars(const Text& text) {
    std::string out;
    for (char16_t c : ValueTest::Chars(text)) out.push_back(c < 128 ? char(c) : '?');
    return out;
}

struct FieldMade {
    uint64_t key;
    const char* name;
    DBDataType type;
    uint32_t options;
    uint32_t validation;
    bool onLayout;
    const char* min = nullptr;
    const char* max = nullptr;
    const char* message = nullptr;
    uint32_t maxLength = 0;
};

// Field 1 is the fixture's text field; it is given a name and a maximum length here.
const std::vector<FieldMade> kFields = {
    {1, "Notes", kDBText, 0, 0, true, nullptr, nullptr, nullptr, 5},
    {2, "Amount", kDBNumber, 0, DBField::kInRange, true, "1", "10"},
    {3, "Due", kDBDate, 0, 0, true},
    {4, "Due2", kDBDate, 0, 0x2000, true},
    {5, "At", kDBTime, 0, 0, true},
    {6, "At2", kDBTime, 0, 0x4000, true},
    {7, "Stamp", kDBTimeStamp, 0, 0, true},
    {8, "Stamp2", kDBTimeStamp, 0, 0x2000, true},
    {9, "Setting", kDBText, 0x10000, 0, true},
    {10, "Hidden", kDBText, 0, 0, false},
    {11, "Own", kDBNumber, 0, DBField::kCustomMessage, true, "3", "7", "Own: \x7f" "0 wants \x7f" "1 to \x7f" "2"},
    {12, "Strict", kDBNumber, 0, DBField::kStrictValidation, true},
    {13, "HiddenOwn", kDBText, 0, DBField::kCustomMessage, false, nullptr, nullptr, "Fill \x7f" "0 elsewhere"},
};

// A runtime that steps through scripts, each step running the test's action.
class ActingRuntime : public EngineScriptRuntime {
public:
    using EngineScriptRuntime::EngineScriptRuntime;
    DBError DispatchStep(bool& handled) override {
        handled = false;
        if (mAction) mAction(*this);
        return 0;
    }
    bool AllowTriggers(QXFileUser*, bool) override { return true; }
    std::function<void(ActingRuntime&)> mAction;
};

class ScriptingSession : public TestSession {
public:
    using TestSession::TestSession;
    ScriptRuntimeBase* CreateScriptRuntime() const override {
        return new ActingRuntime(const_cast<ScriptingSession&>(*this));
    }
};

class DataEntryValidationTest : public UserModelFiles {
protected:
    void SetUp() override {
        UserModelFiles::SetUp();
        mSession = std::make_unique<ScriptingSession>(Login());
        UniversalPath strings;
        strings.SetCommandLineFormat(U(QX_STRS_FILE));
        ASSERT_TRUE(DBResource::OpenResource(strings));
    }
    void TearDown() override {
        mWindow = nullptr;
        mFile = nullptr;
        UserModelFiles::TearDown();
        DBResource::CloseResource();
        // The scanner read its function names from the texts: the next test starts without.
        DBCalcScan::UnSetup();
    }

    // notesValidation: further validation options of the text field.
    void Build(uint32_t notesValidation = 0) {
        FileSpec spec;
        spec.records = {1, 2};
        MadeFile made = Make("Valid.qx7", spec);
        mOccurrence = made.occurrences[0];
        {
            HBFile storage(PathOf("Valid.qx7"));
            ASSERT_TRUE(storage.Open(File::kReadWritePermission));
            for (const FieldMade& field : kFields) {
                DBField::FieldDefinition definition;
                definition.mFieldType = DBField::kNormal;
                definition.mDataType = uint8_t(field.type);
                definition.mOptions = field.options;
                definition.mValidationOptions = field.validation | (field.key == 1 ? notesValidation : 0);
                definition.mMaxDataLength = field.maxLength;
                uint8_t bytes[DBField::FieldDefinition::kSize];
                definition.Write(bytes);
                const HBSerialKey<5> key(field.key);
                HBPosition node(&storage, MakePath({&kTable, &KCatalog, &KItems, &key}));
                EXPECT_TRUE(node.Put(KType, bytes, uint32_t(sizeof bytes)));
                EXPECT_TRUE(node.Put(KName, U(field.name)));
                if (field.min) {
                    EXPECT_TRUE(node.Put(KMinValue, U(field.min)));
                }
                if (field.max) {
                    EXPECT_TRUE(node.Put(KMaxValue, U(field.max)));
                }
                if (field.message) {
                    EXPECT_TRUE(node.Put(KMessage, U(field.message)));
                }
                node.Disassociate();
            }
            if (notesValidation & DBField::kNotEmpty) {
                // The table's list of fields a commit checks for a value.
                HBPosition required(&storage, MakePath({&KCatalog, &KAliases, &KIndex, &KDependencies, &kTable,
                                                        &KRequired}));
                EXPECT_TRUE(required.PutNodeIfMissing(kTextField));
                required.Disassociate();
            }
            ASSERT_TRUE(storage.Close());
        }
        mFile = Open("Valid.qx7");
        ASSERT_NE(mFile, nullptr);
        QXLayout layout(mFile->GetLayoutCatalog(), made.layouts[0]);
        ASSERT_EQ(int(layout.Open()), 0);
        ASSERT_TRUE(layout.GetPartList().GetList()->AddPart(LayoutPart(LayoutPart::kBody, Coord(900))));
        LayoutObjectListIter list = layout.GetObjectList(true);
        int row = 0;
        for (const FieldMade& field : kFields) {
            if (!field.onLayout) continue;
            LayoutObject object(LayoutObject::kField);
            object.SetFieldSpec(Spec(field.key));
            object.SetNumOfReps(1);
            object.mBoundsRect = CoordRect(Coord(10), Coord(10 + 30 * row), Coord(110), Coord(30 + 30 * row));
            ASSERT_GE(list.GetList()->Add(object, nullptr), 0);
            ++row;
        }
        ASSERT_EQ(int(layout.Commit(true, nullptr)), 0);
        mWindow = OpenWindow(*mFile);
        ASSERT_NE(mWindow, nullptr);
    }
    DBFieldSpec Spec(uint64_t field) const { return DBFieldSpec(mOccurrence, HBSerialKey<5>(field), 1); }
    static uint64_t KeyOf(const std::string& name) {
        for (const FieldMade& field : kFields)
            if (name == field.name) return field.key;
        ADD_FAILURE() << name;
        return 0;
    }
    // The failure as the engine's writer hands it to the handler: named by the field.
    int Fail(DataEntryValidationHandler& handler, const std::string& field, int code) {
        DBError error(code);
        ProcessFieldError(*mFile, Spec(KeyOf(field)), &handler, error);
        return int(error);
    }
    // Works as a user whose privilege set lets no failing value be accepted (the built-in
    // data-entry set), or with full access again.
    void AsDataEntryUser(bool on) {
        if (!on) {
            mFile->SetPrivileges(KNull, true);
            return;
        }
        if (mDataEntryAccount.IsEmpty() || mDataEntryAccount == KUnknown) {
            DBUserAccount account(*mFile->GetUserAccountCatalog(), KUnknown);
            ASSERT_EQ(int(account.Create(nullptr)), 0);
            ASSERT_EQ(int(account.SetName(U("dora"))), 0);
            HBSerialKey<7> dataEntry{std::in_place, 0};
            dataEntry = KType;
            account.SetPrivilegesKey(dataEntry);
            ASSERT_EQ(int(account.SetPassword(U("pw"), false)), 0);
            ASSERT_EQ(int(account.Commit(true, nullptr)), 0);
            mDataEntryAccount = account.GetKey();
        }
        mFile->SetPrivileges(mDataEntryAccount, false);
        ASSERT_FALSE(mFile->HasAccess(0x400));
    }

    QXFileUser* mFile = nullptr;
    TestWindow* mWindow = nullptr;
    HBSerialKey<5> mOccurrence{std::in_place, 0};
    HBKey<HBAbstractKey::kMaxLength> mDataEntryAccount{std::in_place, 0};
};

struct AlertCase {
    const char* field;
    int code;
    bool dataEntryUser;  // no file option to accept failing values
    bool recordLevel;
    // The alert: its text (empty: none shown), then the choices offered.
    const char* message;
    bool revert;
    bool accept;
    // The result for the answers 1, 3 and 0.
    int onAccept, onRevert, onOther;
};

TEST_F(DataEntryValidationTest, MessageChoicesAndResultByFailure) {
    Build();
    const char* date = "12/25/2003";
    const char* time = "11:09:03 PM";
    const std::string allow = "Allow this value?";
    const std::string form = "Enter a value of this form.";
    const std::vector<AlertCase> cases = {
        // A number, a range: the accept forms for a user who may accept.
        {"Amount", 502, false, false, "\"Amount\" requires a numeric value. Allow this value?", true, true, 0, 1, 502},
        {"Amount", 502, true, false, "\"Amount\" requires a numeric value.", true, false, 502, 1, 502},
        {"Strict", 502, false, false, "\"Strict\" requires a numeric value.", true, false, 502, 1, 502},
        {"Amount", 503, false, false, "\"Amount\" requires a value from 1 to 10. Allow this value?", true, true, 0, 1,
         503},
        {"Amount", 503, true, true, "\"Amount\" requires a value from 1 to 10.", true, false, 503, 1, 503},
        // Dates and times: the message by type and option, never accepted.
        {"Due", 500, false, false, "", true, false, 500, 1, 500},
        {"Due2", 500, false, false, "", true, false, 500, 1, 500},
        {"At", 501, false, false, "", true, false, 501, 1, 501},
        {"At2", 501, false, false, "", true, false, 501, 1, 501},
        {"Stamp", 500, false, false, "", true, false, 500, 1, 500},
        {"Stamp2", 501, false, false, "", true, false, 501, 1, 501},
        // A number field failing as a date or time gets the second message, and may accept.
        {"Amount", 500, false, false, "", true, true, 0, 1, 500},
        {"Amount", 501, true, false, "", true, false, 501, 1, 501},
        // Unique, existing, value list, calculation, find, length.
        {"Notes", 504, false, false, "\"Notes\" requires a value that is unique, and another record already holds "
                                     "this value. Allow this value?", true, true, 0, 1, 504},
        {"Notes", 505, true, false, "\"Notes\" requires a value that already exists in another record, and no other "
                                    "record holds it.", true, false, 505, 1, 505},
        {"Notes", 506, false, false, "\"Notes\" is defined to contain only specific values. Allow this value?", true,
         true, 0, 1, 506},
        {"Notes", 507, true, false, "\"Notes\" is defined to contain only specific values.", true, false, 507, 1, 507},
        {"Notes", 508, false, false, "The find criteria in \"Notes\" are not valid.", true, true, 0, 1, 508},
        {"Notes", 511, false, false, "\"Notes\" allows at most 5 characters. Allow this value?", true, true, 0, 1, 511},
        // Required: without accept no revert either, even on a field save.
        {"Notes", 509, false, false, "\"Notes\" requires a value. Allow this field to be left empty?", true, true, 0,
         1, 509},
        {"Notes", 509, true, false, "\"Notes\" requires a value.", false, false, 509, 509, 509},
        // Overridable: both choices whatever the rights.
        {"Notes", 512, true, false, "\"Notes\" holds a value that does not meet its validation. Allow this value?",
         true, true, 0, 1, 512},
        {"Setting", 512, true, true, "\"Setting\" holds a value that does not meet its validation. Allow this value?",
         true, true, 0, 1, 512},
        // A global field offers no revert at record level, and one at field level.
        {"Setting", 506, false, true, "\"Setting\" is defined to contain only specific values. Allow this value?",
         false, true, 0, 506, 506},
        {"Setting", 506, false, false, "\"Setting\" is defined to contain only specific values. Allow this value?",
         true, true, 0, 1, 506},
        // Off the layout: accepted at once where the user may, else cancelled.
        {"Hidden", 504, false, false, "\"Hidden\" requires a valid value, and the field is not on this layout, so it "
                                      "cannot be corrected here.", true, false, 0, 1, 0},
        {"Hidden", 509, true, false, "\"Hidden\" requires a valid value, and the field is not on this layout, so it "
                                     "cannot be corrected here.", false, false, 1, 1, 1},
        {"HiddenOwn", 507, true, false, "Fill HiddenOwn elsewhere", true, false, 1, 1, 1},
        {"HiddenOwn", 507, false, false, "\"HiddenOwn\" requires a valid value, and the field is not on this layout, "
                                         "so it cannot be corrected here.", true, false, 0, 1, 0},
        // The field's own text, with the same parameters; no accept form of it.
        {"Own", 503, false, false, "Own: Own wants 3 to 7", true, true, 0, 1, 503},
        {"Own", 510, true, false, "Own: Own wants  to ", true, false, 510, 1, 510},
        // No message for other codes.
        {"Notes", 510, false, false, "", false, false, 510, 510, 510},
        {"Notes", 9999, false, false, "", false, false, 9999, 9999, 9999},
    };
    // The date and time messages, by field and code, with the sample and the hint.
    const std::map<std::pair<std::string, int>, std::string> samples = {
        {{"Due", 500}, std::string("\"Due\" requires a valid date, such as ") + date + ". " + form},
        {{"Due2", 500}, std::string("\"Due2\" requires a valid date with a four-digit year, such as ") + date + ". " + form},
        {{"At", 501}, std::string("\"At\" requires a valid time, such as ") + time + ". " + form},
        {{"At2", 501}, std::string("\"At2\" requires a valid time of day, such as ") + time + ". " + form},
        {{"Stamp", 500}, std::string("\"Stamp\" requires a valid timestamp, such as ") + date + " " + time + ". " + form},
        {{"Stamp2", 501}, std::string("\"Stamp2\" requires a valid timestamp with a four-digit year, such as ") + date +
                              " " + time + ". " + form},
        {{"Amount", 500}, std::string("\"Amount\" requires a valid date with a four-digit year, such as ") + date +
                              ". " + allow},
        {{"Amount", 501}, std::string("\"Amount\" requires a valid time of day, such as ") + time + ". " + form},
    };
    for (const AlertCase& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + std::to_string(c.code) + (c.dataEntryUser ? " data entry" : "") +
                     (c.recordLevel ? " record" : ""));
        AsDataEntryUser(c.dataEntryUser);
        std::string expected = c.message;
        if (auto it = samples.find({c.field, c.code}); it != samples.end()) expected = it->second;
        const short answers[3] = {1, 3, 0};
        const int results[3] = {c.onAccept, c.onRevert, c.onOther};
        for (int a = 0; a < 3; ++a) {
            AnsweringHandler handler(true, false, c.recordLevel, false, mWindow);
            handler.mAnswer = answers[a];
            EXPECT_EQ(Fail(handler, c.field, c.code), results[a]) << "answer " << answers[a];
            if (expected.empty()) {
                EXPECT_TRUE(handler.mAlerts.empty());
                continue;
            }
            ASSERT_EQ(handler.mAlerts.size(), 1u);
            EXPECT_EQ(handler.mAlerts[0].message, expected);
            EXPECT_EQ(handler.mAlerts[0].revert, c.revert);
            EXPECT_EQ(handler.mAlerts[0].accept, c.accept);
        }
    }
    AsDataEntryUser(false);
}

TEST_F(DataEntryValidationTest, AcceptedGlobalFieldIsNotAskedAgainUntilReset) {
    Build();
    AnsweringHandler handler(true, false, false, false, mWindow);
    handler.mAnswer = 1;
    EXPECT_EQ(Fail(handler, "Setting", 506), 0);
    EXPECT_EQ(Fail(handler, "Setting", 503), 0);
    EXPECT_EQ(handler.mAlerts.size(), 1u);
    // A record field is asked about each time.
    EXPECT_EQ(Fail(handler, "Notes", 506), 0);
    EXPECT_EQ(Fail(handler, "Notes", 506), 0);
    EXPECT_EQ(handler.mAlerts.size(), 3u);
    // Declining keeps the failure and remembers nothing.
    handler.Reset(true, false, false, false, mWindow);
    handler.mAnswer = 0;
    EXPECT_EQ(Fail(handler, "Setting", 506), 506);
    EXPECT_EQ(Fail(handler, "Setting", 506), 506);
    EXPECT_EQ(handler.mAlerts.size(), 5u);
    handler.mAnswer = 1;
    EXPECT_EQ(Fail(handler, "Setting", 506), 0);
    handler.Reset(true, false, false, false, mWindow);
    handler.mAnswer = 3;
    EXPECT_EQ(Fail(handler, "Setting", 506), 1);
    EXPECT_EQ(handler.mAlerts.size(), 7u);
}

TEST_F(DataEntryValidationTest, SilentRejectionAndErrorsWithoutAField) {
    Build();
    AnsweringHandler silent(false, true, false, false, mWindow);
    silent.mAnswer = 1;
    EXPECT_EQ(Fail(silent, "Amount", 502), 1);
    Error none;
    silent.Process(none);
    EXPECT_EQ(int(none), 0);
    EXPECT_TRUE(silent.mAlerts.empty());
    // An error that names no field passes unchanged.
    AnsweringHandler handler(true, false, false, false, mWindow);
    handler.mAnswer = 1;
    Error bare(502);
    handler.Process(bare);
    EXPECT_EQ(int(bare), 502);
    EXPECT_TRUE(handler.mAlerts.empty());
    // Without a window the layout check has nothing to look in: only a field's own text.
    AnsweringHandler windowless(true, false, false, false, nullptr);
    windowless.mAnswer = 1;
    EXPECT_EQ(Fail(windowless, "Notes", 504), 504);
    EXPECT_TRUE(windowless.mAlerts.empty());
    EXPECT_EQ(Fail(windowless, "Amount", 503), 0);
    ASSERT_EQ(windowless.mAlerts.size(), 1u);
    EXPECT_EQ(windowless.mAlerts[0].message, "\"Amount\" requires a value from 1 to 10. Allow this value?");
    // The base class shows nothing and keeps the failure.
    DataEntryValidationHandler base(true, false, false, false, mWindow);
    EXPECT_EQ(Fail(base, "Amount", 503), 503);
}

TEST_F(DataEntryValidationTest, FieldSaveTakesTheAnswer) {
    Build();
    auto* focus = new ValidatingFocus(*mWindow);
    mWindow->SetActiveObject(focus);
    mWindow->GetDataEntryModel().GotoRow(HBSerialKey<9>(1));
    const short amount = 1;  // the second object of the layout
    auto type = [&](const char* text) {
        ASSERT_EQ(int(focus->GrabWriteAccess(false, true)), 0);
        const std::string s(text);
        const std::u16string units(s.begin(), s.end());
        (void)focus->GetText()->Set(reinterpret_cast<const unsigned short*>(units.data()), units.size());
        focus->mFieldModified = true;
    };
    ASSERT_EQ(int(focus->EnterObject(amount, 1, 0, true, nullptr)), 0);
    // Kept: the failure stays, with its code, and so does the text.
    type("42");
    focus->mHandler.mAnswer = 0;
    DBError kept = focus->ExitObject(true);
    ASSERT_EQ(int(kept), 1);
    ASSERT_NE(kept.GetExtendedError(), nullptr);
    EXPECT_EQ(kept.GetExtendedError()->mCode, 503);
    ASSERT_EQ(focus->mHandler.mAlerts.size(), 1u);
    EXPECT_EQ(focus->mHandler.mAlerts[0].message, "\"Amount\" requires a value from 1 to 10. Allow this value?");
    EXPECT_EQ(Chars(*focus->GetText()), "42");
    // Reverted: the stored value (none) comes back and the field is left.
    focus->mHandler.mAnswer = 3;
    EXPECT_EQ(int(focus->ExitObject(true)), 0);
    ASSERT_EQ(int(focus->EnterObject(amount, 1, 0, true, nullptr)), 0);
    EXPECT_EQ(Chars(*focus->GetText()), "");
    // Accepted: the value is written and survives the commit.
    type("42");
    focus->mHandler.mAnswer = 1;
    EXPECT_EQ(int(focus->ExitObject(true)), 0);
    ASSERT_EQ(int(focus->ExitRow(true, true)), 0);
    EXPECT_TRUE(mWindow->GetTransaction().IsEmpty());
    DBData stored;
    ASSERT_EQ(int(mWindow->GetData(stored, Spec(2), false)), 0);
    EXPECT_EQ(Chars(stored.GetAsText()), "42");
}

TEST_F(DataEntryValidationTest, ScriptCapturingErrorsSeesTheFailureUnshown) {
    Build();
    auto& runtime = static_cast<ActingRuntime&>(mSession->GetScriptRuntime());
    QXScript script(mFile->GetScriptCatalog(), KNull);
    ASSERT_EQ(int(script.Create(nullptr)), 0);
    ASSERT_EQ(int(script.SetName(U("Capture"))), 0);
    ScriptStepList& steps = script.GetStepListObject();
    steps.SetLoaded();
    ASSERT_TRUE(steps.Reserve(2));
    steps.GetStepPtr(0)->SetStepID(5);
    steps.GetStepPtr(1)->SetStepID(5);
    ASSERT_EQ(int(script.Commit(true, nullptr)), 0);
    HBSerialKey<5> key{std::in_place, 0};
    key = script.GetKey();

    std::vector<int> results;
    AnsweringHandler handler(true, false, false, false, mWindow);
    handler.mAnswer = 1;
    // The first step fails with capture off (shown, accepted), the second with it on.
    runtime.mAction = [&](ActingRuntime& running) {
        results.push_back(Fail(handler, "Amount", 502));
        running.SetErrorCapture(true);
    };
    ASSERT_EQ(int(runtime.CallScript(*mWindow, key, nullptr, 0, false, nullptr, nullptr)), 0);
    for (int tick = 0; tick < 50 && (runtime.IsRunning() || runtime.IsStartPending()); ++tick) runtime.OnIdle();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], 502);
    EXPECT_EQ(handler.mAlerts.size(), 1u);
    // Outside the script the failure is shown again, capture or not.
    EXPECT_FALSE(runtime.IsRunning());
    EXPECT_EQ(Fail(handler, "Amount", 502), 0);
    EXPECT_EQ(handler.mAlerts.size(), 2u);
}

TEST_F(DataEntryValidationTest, RecordCommitTakesTheAnswer) {
    Build(DBField::kNotEmpty);
    auto* focus = new ValidatingFocus(*mWindow);
    mWindow->SetActiveObject(focus);
    mWindow->GetDataEntryModel().GotoRow(HBSerialKey<9>(1));
    const short amount = 1;
    // The amount is typed; the required notes stay empty, which the commit finds.
    auto edit = [&] {
        ASSERT_EQ(int(focus->EnterObject(amount, 1, 0, true, nullptr)), 0);
        ASSERT_EQ(int(focus->GrabWriteAccess(false, true)), 0);
        (void)focus->GetText()->Set(reinterpret_cast<const unsigned short*>(u"5"), 1);
        focus->mFieldModified = true;
        ASSERT_EQ(int(focus->ExitObject(true)), 0);
    };
    const std::string required = "\"Notes\" requires a value. Allow this field to be left empty?";
    // Kept: the commit fails, the row and its change stay for the user to mend.
    edit();
    focus->mHandler.mAnswer = 0;
    EXPECT_EQ(int(focus->ExitRow(true, true)), 1);
    ASSERT_EQ(focus->mHandler.mAlerts.size(), 1u);
    EXPECT_EQ(focus->mHandler.mAlerts[0].message, required);
    EXPECT_TRUE(focus->mHandler.mAlerts[0].revert);
    EXPECT_TRUE(focus->mHandler.mAlerts[0].accept);
    EXPECT_TRUE(focus->HasEnteredRow());
    EXPECT_FALSE(mWindow->GetTransaction().IsEmpty());
    // Reverted: the record's change goes.
    focus->mHandler.mAnswer = 3;
    EXPECT_EQ(int(focus->ExitRow(true, true)), 1);
    EXPECT_TRUE(mWindow->GetTransaction().IsEmpty());
    DBData stored;
    ASSERT_EQ(int(mWindow->GetData(stored, Spec(2), false)), 0);
    EXPECT_TRUE(stored.IsEmpty());
    // Accepted: the record is committed as it stands.
    edit();
    focus->mHandler.mAnswer = 1;
    EXPECT_EQ(int(focus->ExitRow(true, true)), 0);
    EXPECT_TRUE(mWindow->GetTransaction().IsEmpty());
    ASSERT_EQ(int(mWindow->GetData(stored, Spec(2), false)), 0);
    EXPECT_EQ(Chars(stored.GetAsText()), "5");
}

}  // namespace
}  // namespace Quarn::UserModelTest
