// Validating entries: the checks a value passes when written into a field (type, range,
// value list, length, uniqueness and existence, the validation calculation) and the
// checks a held record passes at commit; failures reach the caller's handler, which may
// clear them.

#include <gtest/gtest.h>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldError.h"
#include "DBEngine/Fields/tests/FieldTestSupport.h"
#include "DBEngine/Cursors/tests/CursorTestSupport.h"
#include "DBEngine/Find/tests/ScriptedQuery.h"
#include "DBEngine/Locks/DBLockError.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/ValueLists/DBRecordValueListIter.h"
#include "DBEngine/ValueLists/tests/StoredValueLists.h"
#include "DBEngine/Values/DBData.h"
#include "DBEngine/Values/tests/ValueTestSupport.h"
#include "Support/Files/FreeSpaceProbe.h"
#include "Support/Runtime/RefCountedObj.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextBuffer.h"

namespace Quarn {
namespace {

using ValueTest::U;

// An error handler that records every error it is handed and clears it when told to.
class ScriptedHandler : public InteractiveErrorHandler {
public:
    void Process(Error& error) override {
        mSeen.push_back(error.Code());
        DBFieldError field(0);
        if (field.Retrieve(error)) mFields.push_back(field.GetFieldSpec());
        if (mClear) error = Error();
    }
    bool mClear = false;
    std::vector<int> mSeen;
    std::vector<DBFieldSpec> mFields;
};

using QueryTest::ScriptedQuery;

class Validation : public CursorTest::RecordFile<> {
protected:
    // A field of the table with its definition stored, and the field object on it.
    std::unique_ptr<DBField> Field(uint64_t n, DBDataType type, unsigned long validation, unsigned long options = 0) {
        FieldTest::Definition definition;
        definition.mData = type;
        definition.mValidation = validation;
        definition.mOptions = options;
        StoreField(n, definition);
        return std::make_unique<DBField>(*mCatalog, FieldKey(n));
    }
    DBData Value(const std::u16string& text, DBDataType type) {
        DBData value;
        EXPECT_EQ(0, value.SetAsText(U(text), mUser->GetLocale(), type));
        return value;
    }
    static DBFieldSpec Spec(uint64_t n, short repetition = 1) {
        return DBFieldSpec(Table(), FieldKey(n), repetition);
    }

    // Writes the value through ValidateData; the error and the text after it.
    std::pair<int, std::u16string> Check(const DBField& field, uint64_t n, const std::u16string& text,
                                         bool dataEntry) {
        DBData value = Value(text, kDBText);
        const DBError error = mCursor.ValidateData(*mTransaction, value, field, Spec(n), &mHandler, dataEntry);
        return {error.Code(), ValueTest::Chars(value.GetAsText())};
    }
    // Stores a validation calculation's text in the field's node.
    void StoreValidationFormula(uint64_t n) {
        HBPosition root, node;
        ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        const CatalogTest::Path path = NodePath(Table(), FieldKey(n));
        node.SetAnchor(root, path);
        HBPosition formula(node, KValidateFormula);
        formula.Put(KFormula, CatalogTest::Text("Self > 0"));
        formula.Disassociate();
        node.Disassociate();
        mUser->NotifyCatalogChange(path, true);
    }

    // Temporary tables (those of value lists) get the session's proxies; the table keeps
    // the scripted one.
    void UseSessionTempTables() {
        mTestUser->mProxyOf = [this](const HBSerialKey<5>& table) -> DBTableProxy* {
            if (DBTableProxy::IsTempTableId(table)) return mUser->DBFileUser::GetTableProxy(table);
            return mProxy.get();
        };
    }
    // Puts the cursor on a record of the table.
    void OnRecord(uint64_t id) { mCursor = Cursor(id); }
    void SetUp() override {
        RecordFile::SetUp();
        mTransaction = std::make_unique<DBTransaction>();
    }
    void TearDown() override {
        mTransaction.reset();
        mCursor.Disassociate();
        DBRecordValueListIter::RemoveEntriesForFileUser(mUser.get());
        mTestUser->mProxyOf = nullptr;
        RecordFile::TearDown();
    }
    // The list of fields checked at commit, as the table's dependency data holds it.
    HBPosition RequiredList(std::initializer_list<uint64_t> fields) {
        HBPosition root, list;
        EXPECT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        CatalogTest::Path path{std::in_place, 0};
        path.Concat(Table(), KRequired);
        root.Delete(path);
        list.SetAnchor(root, path);
        for (uint64_t n : fields) list.Put(FieldKey(n), "", 0);
        if (mDamagedListEntry) {
            // A key of seven bytes, before every field key: no field spec's.
            const HBKey<9> damaged(std::in_place, 8, 7, 0, 0, 0, 0, 0, 0, 1);
            list.Put(damaged, "", 0);
        }
        return list;
    }

    bool mDamagedListEntry = false;
    // Made once the engine runs: its area lives in the engine's temporary file.
    std::unique_ptr<DBTransaction> mTransaction;
    DBRecordCursor mCursor;
    ScriptedHandler mHandler;
};

// What a written value is checked and tidied for, by the field's options and whether it
// is typed by a user (data entry).
TEST_F(Validation, TypeChecksFollowTheOptionsAndDataEntry) {
    struct Case {
        const char* what;
        DBDataType type;
        unsigned long validation;
        bool dataEntry;
        std::u16string text;
        int error;
        std::u16string after;
    };
    const unsigned long always = DBField::kValidateAlways;
    const Case cases[] = {
        {"no options: a number is only cleaned", kDBNumber, 0, false, u"\uFF11\uFF12", 0, u"12"},
        {"data entry cleans a number too", kDBNumber, 0, true, u"\uFF11\uFF12", 0, u"12"},
        {"a number field without the option is not judged", kDBNumber, 0, true, u"abc", 0, u"abc"},
        {"the number option judges strictly", kDBNumber, DBField::kValidNumber, true, u"abc", 502, u"abc"},
        {"a number passes the number option", kDBNumber, DBField::kValidNumber, true, u"\uFF14\uFF12", 0, u"42"},
        {"without data entry nothing is judged", kDBNumber, DBField::kValidNumber, false, u"abc", 0, u"abc"},
        {"validating every write judges it", kDBNumber, DBField::kValidNumber | always, false, u"abc", 502, u"abc"},
        {"an empty value passes", kDBNumber, DBField::kValidNumber, true, u"", 0, u""},
        {"a date field is judged as a date", kDBDate, 0, true, u"13/45/2020", 500, u"13/45/2020"},
        {"a sound date passes", kDBDate, 0, true, u"1/2/2020", 0, u"1/2/2020"},
        {"outside data entry a date is trimmed", kDBDate, 0, false, u"1/2/2020 10:20:30", 0, u"01/02/2020"},
        {"data entry does not trim", kDBDate, 0, true, u"1/2/2020 10:20:30", 500, u"1/2/2020 10:20:30"},
        {"the date option on a text field", kDBText, DBField::kValidDate, true, u"someday", 500, u"someday"},
        {"the time option is strict: an hour alone fails", kDBText, DBField::kValidTime, true, u"10", 501, u"10"},
        {"a full time passes", kDBText, DBField::kValidTime, true, u"10:20:30", 0, u"10:20:30"},
        {"a time field without the option is lenient", kDBTime, 0, true, u"10", 0, u"10"},
        {"the date option on a timestamp field wants a timestamp", kDBTimeStamp, DBField::kValidDate, true,
         u"1/2/2020", 501, u"1/2/2020"},
        {"a text field without options", kDBText, 0, true, u"anything", 0, u"anything"},
    };
    uint64_t n = 1;
    for (const Case& c : cases) {
        const auto field = Field(n, c.type, c.validation);
        mHandler.mSeen.clear();
        const auto [error, after] = Check(*field, n, c.text, c.dataEntry);
        EXPECT_EQ(c.error, error) << c.what;
        EXPECT_EQ(c.after, after) << c.what;
        EXPECT_EQ(c.error ? std::vector<int>{c.error} : std::vector<int>{}, mHandler.mSeen) << c.what;
        ++n;
    }
}

// A handler that clears a failure lets the value through; it saw the field the error names.
TEST_F(Validation, AHandlerMayKeepAValueThatFailed) {
    const auto field = Field(4, kDBNumber, DBField::kInRange);
    PutText(4, KMinValue, "1");
    PutText(4, KMaxValue, "10");
    mHandler.mClear = true;
    EXPECT_EQ(0, Check(*field, 4, u"11", true).first);
    EXPECT_EQ(std::vector<int>{503}, mHandler.mSeen);
    ASSERT_EQ(1u, mHandler.mFields.size());
    EXPECT_EQ(FieldKey(4), mHandler.mFields[0].GetFieldKey());
    EXPECT_EQ(Table(), mHandler.mFields[0].GetTableKey());
    mHandler.mClear = false;
    EXPECT_EQ(503, Check(*field, 4, u"11", true).first) << "without the handler's consent the failure stands";
    EXPECT_EQ(503, mCursor.ValidateData(*mTransaction, *std::make_unique<DBData>(Value(u"0", kDBText)), *field, Spec(4),
                                        nullptr, true)
                       .Code())
        << "no handler: the failure is returned";
}

// A global field is checked for not-empty and its calculation when the value is written;
// an empty value passes every other check.
TEST_F(Validation, GlobalFieldsCheckNotEmptyAndTheCalculationAtOnce) {
    struct Case {
        const char* what;
        unsigned long options;
        unsigned long validation;
        bool formula;
        std::u16string text;
        int error;
    };
    const unsigned long global = DBField::kGlobal;
    const Case cases[] = {
        {"empty global", global, DBField::kNotEmpty, false, u"", 509},
        {"filled global", global, DBField::kNotEmpty, false, u"x", 0},
        {"empty record field: left to commit", 0, DBField::kNotEmpty, false, u"", 0},
        {"empty value passes range and length", global, DBField::kInRange | DBField::kMaxLength, false, u"", 0},
        {"a calculation that cannot be solved", global, DBField::kValidateCalc, true, u"x", 507},
        {"no calculation stored", global, DBField::kValidateCalc, false, u"x", 0},
        {"a record field's calculation waits for commit", 0, DBField::kValidateCalc, true, u"x", 0},
    };
    uint64_t n = 20;
    for (const Case& c : cases) {
        const auto field = Field(n, kDBText, c.validation, c.options);
        if (c.formula) StoreValidationFormula(n);
        mHandler.mSeen.clear();
        EXPECT_EQ(c.error, Check(*field, n, c.text, true).first) << c.what;
        EXPECT_EQ(c.error ? std::vector<int>{c.error} : std::vector<int>{}, mHandler.mSeen) << c.what;
        ++n;
    }
}

// The validation calculation: none stored passes; a stored one that cannot be solved fails
// with 507, for every repetition the caller asks with the formula it keeps.
TEST_F(Validation, AValidationCalculationThatCannotBeSolvedFails) {
    const auto plain = Field(1, kDBText, DBField::kValidateCalc);
    const auto calculated = Field(2, kDBText, DBField::kValidateCalc);
    StoreValidationFormula(2);
    RefCountedObjPtr<DBCalcFormula> formula;
    EXPECT_EQ(0, mCursor.ValidateByCalc(formula, *plain, Spec(1)).Code());
    for (short repetition : {1, 2}) {
        EXPECT_EQ(507, mCursor.ValidateByCalc(formula, *calculated, Spec(2, repetition)).Code()) << repetition;
    }
}

// Unique and existing checks during data entry ask the index; an empty value is not
// looked up; an index that cannot be read fails the check.
TEST_F(Validation, UniqueAndExistingAskTheIndex) {
    const unsigned long indexed = DBField::kIndexKind0;
    const auto unique = Field(1, kDBText, DBField::kUnique, indexed);
    const auto existing = Field(2, kDBText, DBField::kExisting, indexed);
    EXPECT_EQ(106, Check(*unique, 1, u"a", true).first) << "the cursor's table has no proxy: no pass";
    ScriptedQuery query;
    struct Case {
        const DBField* field;
        uint64_t n;
        std::u16string text;
        bool exists;
        int error;
    };
    const Case cases[] = {
        {unique.get(), 1, u"a", false, 0},  {unique.get(), 1, u"a", true, 504},
        {existing.get(), 2, u"a", true, 0}, {existing.get(), 2, u"a", false, 505},
        {unique.get(), 1, u"", true, 0},    {existing.get(), 2, u"", false, 0},
    };
    for (const Case& c : cases) {
        query.mExists = c.exists;
        query.mAsked.clear();
        EXPECT_EQ(c.error, Check(*c.field, c.n, c.text, true).first)
            << c.n << " " << std::string(c.text.begin(), c.text.end()) << " exists " << c.exists;
        EXPECT_EQ(c.text.empty() ? 0u : 1u, query.mAsked.size());
    }
    query.mExists = true;
    query.mAsked.clear();
    EXPECT_EQ(0, Check(*unique, 1, u"a", false).first) << "outside data entry the index is not asked";
    EXPECT_TRUE(query.mAsked.empty());
}

// Both ends of a range belong to it; the bounds are read as the field's type.
TEST_F(Validation, RangeEndsAreInside) {
    struct Case {
        DBDataType type;
        const char* min;
        const char* max;
        std::u16string value;
        int expected;
    };
    const Case cases[] = {
        {kDBNumber, "1", "10", u"1", 0},    {kDBNumber, "1", "10", u"10", 0},
        {kDBNumber, "1", "10", u"0", 503},  {kDBNumber, "1", "10", u"11", 503},
        {kDBNumber, "1", "10", u"9.5", 0},  {kDBNumber, "1", "10", u"10.01", 503},
        {kDBNumber, "-5", "5", u"-5", 0},   {kDBNumber, "-5", "5", u"-6", 503},
        {kDBText, "b", "d", u"b", 0},       {kDBText, "b", "d", u"d", 0},
        {kDBText, "b", "d", u"a", 503},     {kDBText, "b", "d", u"e", 503},
        {kDBDate, "1/1/2020", "12/31/2020", u"1/1/2020", 0},
        {kDBDate, "1/1/2020", "12/31/2020", u"12/31/2020", 0},
        {kDBDate, "1/1/2020", "12/31/2020", u"12/31/2019", 503},
        {kDBDate, "1/1/2020", "12/31/2020", u"1/1/2021", 503},
    };
    uint64_t n = 1;
    for (const Case& c : cases) {
        const auto field = Field(n, c.type, DBField::kInRange);
        PutText(n, KMinValue, c.min);
        PutText(n, KMaxValue, c.max);
        mHandler.mSeen.clear();
        const DBData value = Value(c.value, c.type);
        const DBError error = mCursor.ValidateFieldOptions(value, *field, Spec(n), &mHandler);
        EXPECT_EQ(c.expected, error.Code()) << c.min << ".." << c.max << " type " << c.type;
        EXPECT_EQ(c.expected ? std::vector<int>{c.expected} : std::vector<int>{}, mHandler.mSeen);
        ++n;
    }
}

// The maximum length counts user-perceived characters as ICU's character break iterator
// finds them, not code units.
TEST_F(Validation, MaximumLengthCountsGraphemesLikeIcu) {
    const std::u16string texts[] = {
        u"abc",
        u"e\u0301a\u0301o",                      // three letters with combining accents: 5 units
        u"a\u0308\u0301b",                       // two marks on one letter, then a plain one
        u"\u1100\u1161\u11A8\u1100",             // Hangul jamo: one syllable and a lead
        u"a\r\nb",                               // CR LF is one
        u"\U00010400\U00010401",                 // two characters outside the BMP
    };
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    ASSERT_TRUE(U_SUCCESS(status));
    const auto field = Field(1, kDBText, DBField::kMaxLength);
    for (const std::u16string& text : texts) {
        const icu::UnicodeString icuText(text.data(), int32_t(text.size()));
        breaks->setText(icuText);
        unsigned long graphemes = 0;
        for (int32_t at = breaks->next(); at != icu::BreakIterator::DONE; at = breaks->next()) ++graphemes;
        const DBData value = Value(text, kDBText);
        const std::string shown = std::to_string(text.size()) + " units, " + std::to_string(graphemes) + " graphemes";
        for (unsigned long max : {graphemes, graphemes - 1, (unsigned long)text.size()}) {
            field->SetValidMaxDataLength(max);
            const int expected = graphemes > max ? 511 : 0;
            EXPECT_EQ(expected, mCursor.ValidateFieldOptions(value, *field, Spec(1), nullptr).Code())
                << shown << ", maximum " << max;
        }
    }
}

// Each return-separated value of an entry must be in the custom list stored in the file.
TEST_F(Validation, EveryValueOfAnEntryMustBeInTheList) {
    UseSessionTempTables();
    const HBSerialKey<5> list = ValueListTest::StoreValueList(*mUser, u"Colours", {}, u"red\ngreen");
    ASSERT_NE(list, KUnknown);
    const auto field = Field(1, kDBText, DBField::kInValueList);
    // The field's entry record names the list: its key, no phonetic field, two spare bytes.
    PutRaw(FieldKey(1), KEntry, KeyBytes6(list) + KeyBytes6(Unknown()) + std::string(2, '\0'));
    struct Case {
        std::u16string text;
        int expected;
    };
    const Case cases[] = {
        {u"red", 0}, {u"red\rgreen", 0}, {u"green\rred", 0},
        {u"red\rblue", 506}, {u"blue\rred", 506}, {u"blue", 506}, {u"", 0},
    };
    for (const Case& c : cases) {
        mHandler.mSeen.clear();
        EXPECT_EQ(c.expected, mCursor.ValidateFieldOptions(Value(c.text, kDBText), *field, Spec(1), &mHandler).Code())
            << std::string(c.text.begin(), c.text.end());
        EXPECT_EQ(c.expected ? std::vector<int>{c.expected} : std::vector<int>{}, mHandler.mSeen);
    }
}

// A list that cannot be read fails the member check with the iterator's error, never
// passes it: one missing from the file (108), and a list of a field the table lacks (102).
TEST_F(Validation, AMemberCheckOnAListThatCannotBeReadFails) {
    UseSessionTempTables();
    ValueListTest::StoredDefinition fieldList;
    fieldList.type = DBValueList::kFieldValues;
    fieldList.table = 129;
    fieldList.field = 2;
    const HBSerialKey<5> missingField = ValueListTest::StoreValueList(*mUser, u"Names", fieldList);
    struct Case {
        HBSerialKey<5> list;
        int expected;
    };
    const Case cases[] = {{HBSerialKey<5>(77), 108}, {missingField, 102}};
    const auto field = Field(1, kDBText, DBField::kInValueList);
    for (const Case& c : cases) {
        PutRaw(FieldKey(1), KEntry, KeyBytes6(c.list) + KeyBytes6(Unknown()) + std::string(2, '\0'));
        mHandler.mSeen.clear();
        EXPECT_EQ(c.expected, mCursor.ValidateFieldOptions(Value(u"red", kDBText), *field, Spec(1), &mHandler).Code());
        EXPECT_EQ(std::vector<int>{c.expected}, mHandler.mSeen);
    }
}

// At commit a unique check takes the field's index lock first: a conflict is refused as
// 301 and checks nothing, a stopped lock manager's refusal is returned as it is; neither
// leaves a lock behind or an entry in the transaction.
TEST_F(Validation, ARefusedIndexLockFailsTheUniqueCheck) {
    OnRecord(2);
    const auto unique = Field(1, kDBText, DBField::kUnique, DBField::kIndexKind0);
    ScriptedQuery query;
    HBPosition none;
    struct Case {
        const char* what;
        int conflicts;
        bool stopped;
        int error;
    };
    const Case cases[] = {
        {"another user holds the index", 1, false, 301},
        {"the lock manager is stopped", 0, true, 8002},
    };
    for (const Case& c : cases) {
        mLocks.mConflicts = c.conflicts;
        mLocks.mRefuseLock = nullptr;
        DBLockManager* previous = nullptr;
        if (c.stopped) previous = DBLockManager::Install(nullptr);
        query.mAsked.clear();
        const DBError error = mCursor.ValidateByIndex(*mTransaction, Value(u"a", kDBText), *unique, none, true);
        if (c.stopped) DBLockManager::Install(previous);
        EXPECT_EQ(c.error, error.Code()) << c.what;
        EXPECT_TRUE(query.mAsked.empty()) << c.what << ": nothing is checked without the lock";
        EXPECT_EQ(0, mLocks.mHeld) << c.what;
        EXPECT_TRUE(mTransaction->GetIndexLocks().empty()) << c.what;
    }
    DBLockError info;
    mLocks.mConflicts = 1;
    mLocks.mConflictHolder = CatalogTest::Text("Grace");
    const DBError conflict = mCursor.ValidateByIndex(*mTransaction, Value(u"a", kDBText), *unique, none, true);
    ASSERT_TRUE(info.Retrieve(conflict));
    EXPECT_EQ(CatalogTest::Text("Grace"), info.mHolderName) << "the holder is named";

    // Without lockIndex (data entry) no lock is asked for.
    const int locksBefore = mLocks.CountCalls("lock");
    EXPECT_EQ(0, mCursor.ValidateByIndex(*mTransaction, Value(u"a", kDBText), *unique, none, false).Code());
    EXPECT_EQ(locksBefore, mLocks.CountCalls("lock"));
}

// At commit every required field of a new or opened record must hold a value, except one
// that gets its serial number at commit in a new record; deleted records are not checked.
TEST_F(Validation, RequiredFieldsAtCommit) {
    OnRecord(1);
    Field(1, kDBText, DBField::kNotEmpty);
    Field(2, kDBText, DBField::kNotEmpty, DBField::kSerialOnCommit);
    Field(3, kDBText, 0);
    Field(4, kDBText, DBField::kNotEmpty, DBField::kGlobal);
    Write(mStorage.get(), 1, FieldKey(3), "other field");
    HBPosition none;
    struct Case {
        const char* what;
        std::initializer_list<uint64_t> required;
        int state;
        int error;
    };
    const Case cases[] = {
        {"an empty required field of a new record", {1}, 1, 509},
        {"of an opened record", {1}, 2, 509},
        {"a deleted record is not checked", {1}, 3, 0},
        {"a serial at commit passes a new record", {2}, 1, 0},
        {"but not an opened one", {2}, 2, 509},
        {"a field without the option", {3}, 1, 0},
        {"a key without a field definition", {9}, 1, 0},
        {"a global field whose record this table cannot give", {4}, 1, 3},
    };
    for (const Case& c : cases) {
        HBPosition required = RequiredList(c.required);
        mCursor.Flush();
        EXPECT_EQ(c.error, mCursor.ValidateRow(*mTransaction, none, required, c.state).Code()) << c.what;
    }
    mDamagedListEntry = true;
    HBPosition damaged = RequiredList({1});
    mCursor.Flush();
    EXPECT_EQ(509, mCursor.ValidateRow(*mTransaction, none, damaged, 1).Code()) << "a damaged entry ends no walk";
    mDamagedListEntry = false;

    Write(mStorage.get(), 1, FieldKey(1), "filled");
    HBPosition required = RequiredList({1});
    mCursor.Flush();
    EXPECT_EQ(0, mCursor.ValidateRow(*mTransaction, none, required, 1).Code()) << "a filled required field";
}

// Two new records of one transaction with the same value of a unique field: the index
// does not see them, so the transaction's own records are compared, and only the one with
// the higher record id fails; an opened record's unchanged field is not checked. The
// field's index lock is taken once for the whole transaction.
TEST_F(Validation, TheLaterOfTwoEqualHeldRecordsFailsUniqueAtCommit) {
    Field(1, kDBText, DBField::kUnique, DBField::kIndexKind0);
    ScriptedQuery query;  // the index holds no other record with the value
    HBFile* temp = mUser->GetTempFile();
    ASSERT_NE(temp, nullptr);
    mProxy->mChanges = 1;  // records are read from the transaction's copies
    for (uint64_t id : {3, 1, 2}) {
        Write(temp, id, FieldKey(1), id == 3 ? "other" : "same");
        mTransaction->AddRow(Cursor(id), id == 3 ? DBTransaction::kRowStateOpen : DBTransaction::kRowStateNew, true);
    }
    HBPosition required = RequiredList({1});
    struct Case {
        uint64_t id;
        int state;
        int error;
    };
    const Case cases[] = {{1, 1, 0}, {2, 1, 504}, {3, 2, 0}, {1, 1, 0}};
    for (const Case& c : cases) {
        const DBRecordCursor cursor = Cursor(c.id);
        HBPosition rows;
        mTransaction->GetTransactionPos(cursor, rows);
        ASSERT_TRUE(rows.IsValid()) << c.id;
        EXPECT_EQ(c.error, cursor.ValidateRow(*mTransaction, rows, required, c.state).Code()) << "record " << c.id;
    }
    int indexLocks = 0;
    for (const auto& call : mLocks.mCalls) indexLocks += call.what == "lock" && call.type == DBLockManager::kSharedEdit;
    EXPECT_EQ(1, indexLocks) << "one index lock per transaction";
    EXPECT_EQ(1u, mTransaction->GetIndexLocks().size());
    ASSERT_EQ(1u, mTransaction->GetFieldErrors().size()) << "the failure is kept for the commit's report";
    EXPECT_EQ(CursorTest::Rid(2), mTransaction->GetFieldErrors()[0].mRecordId);
    EXPECT_EQ(504, mTransaction->GetFieldErrors()[0].mError.Code());
}

// An earlier held record whose value cannot be read leaves the check undecided: its error
// is the answer, not a pass as if its value were different.
TEST_F(Validation, AnUnreadableHeldRecordFailsTheUniqueCheck) {
    Field(1, kDBText, DBField::kUnique, DBField::kIndexKind0);
    ScriptedQuery query;
    mProxy->mChanges = 1;
    mTransaction->AddRow(Cursor(1), DBTransaction::kRowStateNew, true);  // no copy anywhere
    Write(mUser->GetTempFile(), 2, FieldKey(1), "same");
    mTransaction->AddRow(Cursor(2), DBTransaction::kRowStateNew, true);
    HBPosition required = RequiredList({1});
    const DBRecordCursor cursor = Cursor(2);
    HBPosition rows;
    mTransaction->GetTransactionPos(cursor, rows);
    EXPECT_EQ(101, cursor.ValidateRow(*mTransaction, rows, required, 1).Code());
}

// A unique failure the user overrides while typing is kept in the transaction so that the
// commit reports it again; a new value of the field forgets it.
TEST_F(Validation, AnOverriddenUniqueFailureIsKeptUntilTheFieldChanges) {
    const auto unique = Field(1, kDBText, DBField::kUnique, DBField::kIndexKind0);
    OnRecord(1);
    ScriptedQuery query;
    query.mExists = true;
    mHandler.mClear = true;
    EXPECT_EQ(0, Check(*unique, 1, u"taken", true).first);
    EXPECT_EQ(std::vector<int>{504}, mHandler.mSeen);
    ASSERT_EQ(1u, mTransaction->GetFieldErrors().size());
    EXPECT_EQ(504, mTransaction->GetFieldErrors()[0].mError.Code());
    EXPECT_EQ(CursorTest::Rid(1), mTransaction->GetFieldErrors()[0].mRecordId);
    query.mExists = false;
    EXPECT_EQ(0, Check(*unique, 1, u"free", true).first);
    EXPECT_TRUE(mTransaction->GetFieldErrors().empty());
}

int64_t EnoughFreeSpace(const File&) { return DBSession::sMinDiskSpaceForWrites; }

// Written through the cursor, a value that fails validation is stored only when the
// caller's handler keeps it.
TEST_F(Validation, AWriteStoresAFailedValueOnlyWhenTheHandlerKeepsIt) {
    const FreeSpaceProbe::Probe previous = FreeSpaceProbe::Install(&EnoughFreeSpace);
    const auto field = Field(1, kDBNumber, DBField::kInRange);
    PutText(1, KMinValue, "1");
    PutText(1, KMaxValue, "10");
    Write(mStorage.get(), 1, FieldKey(1), "5");
    const DBRecordCursor cursor = Cursor(1);
    struct Case {
        const char* text;
        bool keep;
        int error;
        const char* stored;
    };
    const Case cases[] = {{"11", false, 503, "5"}, {"7", false, 0, "7"}, {"12", true, 0, "12"}};
    for (const Case& c : cases) {
        mHandler.mClear = c.keep;
        mHandler.mSeen.clear();
        DBData value;
        ASSERT_EQ(0, value.SetAsText(std::string(c.text), mUser->GetLocale(), kDBNumber));
        EXPECT_EQ(c.error, cursor.PutData(*mTransaction, value, Spec(1), *field, &mHandler, true).Code()) << c.text;
        mProxy->mChanges += 1;  // the transaction's copy is where the record is read now
        EXPECT_EQ(c.stored, Read(cursor, FieldKey(1))) << c.text;
    }
    FreeSpaceProbe::Install(previous);
}

}  // namespace
}  // namespace Quarn
