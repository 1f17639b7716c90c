// Dependency lists walked for a record: trigger lists written byte by byte into the file's
// trigger data, dependents evaluated through a record cursor whose writes and reads are
// kept in a model, lookups answered by a scripted query engine, serial numbers drawn
// under the scripted lock manager, and the clock set to a fixed day.

#include "DBEngine/Depend/DBDependList.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Cursors/tests/CursorTestSupport.h"
#include "DBEngine/Fields/tests/FieldTestSupport.h"
#include "DBEngine/Find/tests/ScriptedQuery.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Sessions/tests/HostedFileFixture.h"
#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Values/DBData.h"
#include "DBEngine/Values/tests/ValueTestSupport.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Numbers/DateTime.h"
#include "Support/Text/Text.h"

namespace Quarn {
namespace {

using CatalogTest::Path;
using TriggerRec = DBDepend::DBTriggerRec;

HBSerialKey<5> Key5(uint64_t n) { return HBSerialKey<5>(n); }

// Narrows the UTF-16 units to char one by one, so the result is faithful for ASCII text; a wider
// unit would lose its high byte. The values these tests compare are kept to ASCII for that reason.
std::string TextOf(const DBData& value) {
    const std::u16string units = ValueTest::Chars(value.GetAsText());
    return std::string(units.begin(), units.end());
}

// A proxy that keeps the notices and summary flushes it is given, and the record visited
// last.
class RecordingProxy : public CursorTest::CountingTableProxy {
public:
    // One call of NotifyDataChange, flattened for comparing. A null record id becomes allRecords;
    // a call without a field spec is kept as field 0 and repetition -1, which keeps it apart from
    // a spec whose repetition is 0. The equality operator lets a case compare its whole vector of
    // notices at once.
    struct Notice {
        int kind;
        bool allRecords;
        uint64_t field;
        int repetition;
        bool operator==(const Notice& other) const {
            return std::tie(kind, allRecords, field, repetition) ==
                   std::tie(other.kind, other.allRecords, other.field, other.repetition);
        }
    };
    using CountingTableProxy::CountingTableProxy;
    DBError GetMasterRecordSet(RefCountedObjPtr<DBRowSet>& set) const override {
        set = new CursorTest::MemoryRowSet(&mUser, mTable, {1, 2, 3});
        return 0;
    }
    void NotifyDataChange(int kind, const HBSerialKey<9>* rid, const DBFieldSpec* spec) const override {
        mNotices.push_back({kind, rid == nullptr, spec ? spec->GetFieldKey().GetSerialKeyValue() : 0,
                            spec ? spec->GetRepetition() : -1});
    }
    void FlushSummaries(const HBAbstractKey& field, const HBSerialKey<9>* rid) const override {
        mFlushes.emplace_back(field.GetSerialKeyValue(), rid == nullptr);
    }
    // Answers the record visited before and puts the new one in its place in the same call.
    // Visiting 5 and then 7 answers false first, then true with previous set to 5. Zero stands for
    // "nothing visited yet", so 0 cannot serve as a record id here. On false, AutoEnterData enters
    // no last-visited value.
    bool SetNextVisitedRow(const HBSerialKey<9>& rid, HBSerialKey<9>& previous) const override {
        const bool known = mVisited != 0;
        if (known) previous = HBSerialKey<9>(mVisited);
        mVisited = rid.GetSerialKeyValue();
        return known;
    }

    // Mutable because the proxy's overrides are const. The proxy belongs to the fixture and
    // outlives a single case, so a test that loops over cases has to clear these vectors itself.
    mutable std::vector<Notice> mNotices;
    mutable std::vector<std::pair<uint64_t, bool>> mFlushes;  // field, all records
    mutable uint64_t mVisited = 0;
};

// A record cursor whose field values live in a model: writes are kept in order and read
// back; a read asking only whether a value is stored answers 8 for none.
class ModelCursor : public DBRecordCursor {
public:
    struct Write {
        uint64_t field;
        int repetition;
        std::string text;
        short flags;  // the cursor's access switches while writing
    };
    // Values are keyed by field and repetition without the record id, so one cursor models one
    // record. The existence probe leaves the data untouched. An ordinary read of a missing value
    // is not an error: it gives an empty value of the field's type and answers 0.
    DBError GetData(DBData& data, const DBFieldSpec& spec, const DBField& field, unsigned long loadFlags,
                    unsigned short) const override {
        const auto found = mValues.find({field.GetKey().GetSerialKeyValue(), spec.GetRepetition()});
        if (loadFlags == 0xFF00) return found == mValues.end() ? DBError(8) : DBError(0);
        data.Clear(field.GetDataType());
        if (found != mValues.end()) data = found->second;
        return 0;
    }
    // Logs the write before storing it, so mWrites keeps repeated writes of one field while
    // mValues holds the last. The access flags are taken at this moment because the walk puts the
    // cursor's switches back when it ends; asking afterwards would show nothing. The table key of
    // the spec goes to a vector of its own, as just the lookup tests look at it.
    DBError PutData(DBTransaction&, DBData& data, const DBFieldSpec& spec, const DBField& field,
                    InteractiveErrorHandler*, bool) const override {
        const uint64_t key = field.GetKey().GetSerialKeyValue();
        mWrites.push_back({key, spec.GetRepetition(), TextOf(data), GetAccessFlags()});
        mSpecTables.push_back(spec.GetTableKey().GetSerialKeyValue());
        mValues[{key, spec.GetRepetition()}] = data;
        // Runs inside the walk that caused the write, while the list is still stepping through its
        // entries. This is how a test makes the cursor drop its lists at the worst moment.
        if (mResetOnWrite) ResetDependencies();
        return 0;
    }
    std::string Value(uint64_t field, int repetition = 1) const {
        const auto found = mValues.find({field, repetition});
        return found == mValues.end() ? "<none>" : TextOf(found->second);
    }
    // "field:repetition=text" for each write, in order.
    std::vector<std::string> Writes() const {
        std::vector<std::string> list;
        for (const Write& write : mWrites)
            list.push_back(std::to_string(write.field) + ":" + std::to_string(write.repetition) + "=" + write.text);
        return list;
    }

    // Mutable because reading and writing through a cursor are const operations. Tests also seed
    // values here directly, which leaves no trace in mWrites.
    mutable std::map<std::pair<uint64_t, int>, DBData> mValues;
    mutable std::vector<Write> mWrites;
    mutable std::vector<uint64_t> mSpecTables;
    bool mResetOnWrite = false;  // a write drops the cursor's dependency lists
};

class DependList : public CursorTest::RecordFile<RecordingProxy> {
protected:
    static constexpr uint64_t kOccurrence = 1065089;  // the cursor's table occurrence

    void SetUp() override {
        RecordFile::SetUp();
        StoreCatalog(Table());
        // The literal is split after the escape because a hexadecimal escape takes every hex digit
        // that follows: joined, the "de" of "desk" would become part of the character. The short
        // name is what stands before that separator.
        mSession.SetSessionName(unistring(L"Ann\xE000" L"desk 4"));  // short name "Ann"
    }

    // A cursor on a record of the table, through the occurrence.
    std::unique_ptr<ModelCursor> ModelOn(uint64_t id) {
        auto cursor = std::make_unique<ModelCursor>();
        cursor->SetRowSet(DBRowSetPtr(new CursorTest::MemoryRowSet(mUser.get(), Table(), {1, 2, 3})));
        cursor->Set(CursorTest::Rid(id));
        // The occurrence matters to lookups: DoLookup saves the cursor's alias, switches to the
        // occurrence the lookup starts from and puts the saved one back afterwards. Without an
        // alias there would be nothing to restore.
        EXPECT_TRUE(cursor->SetTableAlias(*mUser, Key5(kOccurrence)));
        return cursor;
    }

    using RecordFile::Trigger;
    // The trigger list of a field's key.
    void Trigger(uint64_t field, uint64_t order, uint8_t type, uint8_t flags, uint64_t dependent) {
        // Wrapping the number in a key selects the inherited overload, which the using declaration
        // above keeps visible beside this one.
        Trigger(Key5(field), order, type, flags, dependent);
    }
    // A normal text field with options.
    HBSerialKey<5> Normal(uint64_t n, unsigned long options = 0, uint16_t repetitions = 1, uint8_t kind = 0,
                          DBDataType type = kDBText) {
        // The kind has a meaning only together with kAutoEnterValue. Kinds 0 to 4 are creation
        // values and 5 to 9 the same values at modification, so kind 7 is 7 % 5 = 2, a timestamp,
        // and kind 3 is the user name.
        FieldTest::Definition definition;
        definition.mData = type;
        definition.mOptions = options;
        definition.mRepetitions = repetitions;
        definition.mAutoEnterKind = kind;
        return StoreField(n, definition);
    }
    // The lookup record of a field: its type, options, the source field (of the table,
    // read through the base table) and the occurrence it starts from.
    void Lookup(uint64_t field, uint8_t type, uint8_t options, uint64_t source, uint64_t from) {
        // The struct is stored as its raw bytes, so its memory layout has to be the one
        // GetLookupDef reads. The source spec names the base table, and that key is what DoLookup
        // hands to the query engine as the source, while the starting occurrence is passed
        // separately.
        DBField::LookupDef lookup;
        lookup.mType = type;
        lookup.mOptions = options;
        lookup.mSource = DBFieldSpec(Table(), Key5(source), 1);
        lookup.mFromOccurrence = Key5(from);
        PutRaw(Key5(field), KLookup, &lookup, sizeof lookup);
    }
    // Goes around PutData on purpose: the value counts as already stored, and a test can still
    // require mWrites to be empty.
    void SetText(const ModelCursor& cursor, uint64_t field, int repetition, const char* text) {
        DBData value;
        ASSERT_EQ(0, value.SetAsText(std::string(text), mUser->GetLocale(), kDBText));
        cursor.mValues[{field, repetition}] = value;
    }
    // The serial value a field will give next.
    std::string NextSerial(uint64_t field) {
        // Builds a new field object for each question, so the answer does not come from the object
        // that drew the last number during the walk.
        const unistring next = DBField(*mCatalog, Key5(field)).GetNextSerialValue();
        return std::string(next.begin(), next.end());
    }

    // Auto-entered dates and times fall on 14 March 2026 at noon.
    CursorTest::FixedDay mDay{2026, 3, 14};
};

// ---- walking a list ----

TEST_F(DependList, AFieldWithoutAListEvaluatesNothingAndIsMarked) {
    // Field 2 gets a list so that the file does hold trigger data for the table. The negative
    // answer for field 1 then means that this one key has no list, not that the table has none.
    const HBSerialKey<5> written = Normal(1), other = Normal(2);
    Normal(3, DBField::kAutoEnterConstant);
    Trigger(2, 2, 1, 1, 3);  // only field 2 has a list
    auto cursor = ModelOn(1);
    DBTransaction transaction;
    DBField field(*mUser, Table(), written);
    EXPECT_FALSE(DBDependencyList(*cursor, written).IsFound());
    EXPECT_TRUE(DBDependencyList(*cursor, other).IsFound());
    EXPECT_EQ(0, cursor->PullDependencies(transaction, &cursor->GetRowKey(), DBFieldSpec(Table(), written, 1), field));
    EXPECT_TRUE(field.GetOptions() & DBField::kPullingMark) << "the next write skips the look";
    EXPECT_TRUE(cursor->Writes().empty());
    EXPECT_TRUE(mProxy->mNotices.empty());
}

// Creation auto-entry in the order of the list, not of the field keys: the first option
// that applies wins, and only what can be had is entered.
TEST_F(DependList, CreationValuesFollowTheListInItsOrder) {
    // Both options are set to test the order of the chain in AutoEnterData: the serial is asked
    // about first, and the value option is an else branch that is then not reached.
    Normal(7, DBField::kAutoEnterSerial | DBField::kAutoEnterValue);  // serial wins over the date
    Normal(9, DBField::kAutoEnterConstant);
    PutText(9, KAutoValue, "fixed");
    Normal(8, DBField::kAutoEnterValue, 1, 0, kDBDate);       // creation date
    // At creation AutoEnterData does not look at whether a kind belongs to creation or
    // modification, so kind 7 is entered too. The test for kinds from 5 up stands in the
    // modification branch alone.
    Normal(6, DBField::kAutoEnterValue, 1, 7, kDBTimeStamp);  // modification timestamp, also at creation
    Normal(5, DBField::kAutoEnterValue, 1, 3);   // user name: the session's
    // Kind 12 lies past the ten known kinds, and DoAutoEnterVariable leaves before reducing it.
    // Without that limit 12 % 5 = 2 would enter a timestamp. It is no error either: the field is
    // just not entered.
    Normal(4, DBField::kAutoEnterValue, 1, 12);  // no such kind
    Normal(3);                                   // no auto-entry at all
    // The dependents in the order they are to be entered. The loop below numbers them from 2 up,
    // so field 9 comes first and field 3 last, nearly the reverse of their keys; a walk by field
    // key would fail the checks on the write order.
    const uint64_t order[] = {9, 7, 8, 6, 5, 4, 3};
    for (size_t i = 0; i < std::size(order); ++i) Trigger(KCreation, 2 + i, 1, 1, order[i]);

    auto cursor = ModelOn(1);
    DBTransaction transaction;
    // The record has to be known to the transaction as new, or DoAutoEnterSerial draws no number
    // and field 7 gets no write.
    transaction.AddRow(*cursor, DBTransaction::kRowStateNew, true);
    DBDependencyList list(*cursor, KCreation);
    ASSERT_TRUE(list.IsFound());
    EXPECT_EQ(0, list.Eval(transaction, DBDependencyList::kCreation, 1));
    // Seven dependents give five writes: field 4 has an unknown kind and field 3 no auto-entry
    // option, and both pass without a write or an error.
    ASSERT_EQ(5u, cursor->mWrites.size());
    EXPECT_EQ("9:1=fixed", cursor->Writes()[0]);
    EXPECT_EQ("5:1=Ann", cursor->Writes()[4]);
    EXPECT_EQ("7:1=1", cursor->Writes()[1]) << "a serial, not the date";
    // One number was drawn and the stored next value moved on by one. A second draw during the
    // same walk would show 3 here.
    EXPECT_EQ("2", NextSerial(7));
    const DBData& date = cursor->mValues.at({8, 1});
    EXPECT_EQ(8u, cursor->mWrites[2].field);
    EXPECT_EQ(6u, cursor->mWrites[3].field);
    const DateTime& day = date.GetAsDate();
    EXPECT_EQ(std::make_tuple(2026, 3, 14), std::make_tuple(day.GetComponentValue(DateTime::kYear),
                                                            day.GetComponentValue(DateTime::kMonth),
                                                            day.GetComponentValue(DateTime::kDay)));
    const DateTime& stamp = cursor->mValues.at({6, 1}).GetAsTimeStamp();
    EXPECT_EQ(std::make_tuple(14, 12, 0, 0),
              std::make_tuple(stamp.GetComponentValue(DateTime::kDay), stamp.GetHour(), stamp.GetMinute(),
                              stamp.GetSec()));
    for (const ModelCursor::Write& write : cursor->mWrites) {
        // Compares these two switches alone, so that others which may be on during a write do not
        // disturb the check.
        EXPECT_EQ(DBCursor::kCursorNoFieldAccessCheck | DBCursor::kCursorNoDependencies,
                  write.flags & (DBCursor::kCursorNoFieldAccessCheck | DBCursor::kCursorNoDependencies))
            << "writes neither check field access nor start nested evaluations";
    }
    EXPECT_EQ(0, cursor->GetAccessFlags()) << "the cursor's switches come back";
}

// Names come from the file user at creation and modification alike: the user name is the
// session's short name, the account name the one the file user logged in with.
TEST_F(DependList, NamesAreTheSessionsAndTheLoginsAtCreationAndModification) {
    // Gives the account name a source different from the session name set in SetUp. With equal
    // names the test could not tell which of the two a field received.
    DBAuthenticationInfo login;
    login.SetToUserNamePassword(unistring(L"alice"), unistring(L"pw"));
    mUser->SetAuthenticationInfo(login);
    Normal(3, DBField::kAutoEnterValue, 1, 3);  // creation user name
    Normal(4, DBField::kAutoEnterValue, 1, 4);  // creation account name
    Normal(5, DBField::kAutoEnterValue, 1, 8);  // modification user name
    Normal(6, DBField::kAutoEnterValue, 1, 9);  // modification account name
    // The field number doubles as the place in the list, so the writes are expected in ascending
    // order of fields. The creation list holds all four fields, the modification kinds included,
    // since creation enters both halves of the kinds.
    for (uint64_t field : {3, 4, 5, 6}) Trigger(KCreation, field, 1, 1, field);
    for (uint64_t field : {5, 6}) Trigger(KModification, field, 1, 1, field);
    struct Case {
        const char* what;
        const HBAbstractKey& key;
        int reason;
        std::vector<std::string> writes;
    };
    const Case cases[] = {
        {"creation", KCreation, DBDependencyList::kCreation, {"3:1=Ann", "4:1=alice", "5:1=Ann", "6:1=alice"}},
        {"modification", KModification, DBDependencyList::kModification, {"5:1=Ann", "6:1=alice"}},
    };
    for (const Case& c : cases) {
        auto cursor = ModelOn(1);
        DBTransaction transaction;
        transaction.AddRow(*cursor, DBTransaction::kRowStateNew, true);
        DBDependencyList list(*cursor, c.key);
        ASSERT_TRUE(list.IsFound()) << c.what;
        EXPECT_EQ(0, list.Eval(transaction, c.reason, 1)) << c.what;
        EXPECT_EQ(c.writes, cursor->Writes()) << c.what;
    }
}

// Serial numbers are drawn for new records only; modification values follow a
// modification, creation values stay.
TEST_F(DependList, ModificationEntersSerialsOnlyForNewRecords) {
    // For a modification AutoEnterData asks about kSerialOnCommit first. When the record is not
    // new, DoAutoEnterSerial answers no error and nothing entered, so field 4 is passed over
    // quietly and the walk goes on to field 5.
    Normal(4, DBField::kSerialOnCommit);
    Normal(5, DBField::kAutoEnterValue, 1, 5);  // modification date
    // Kind 0 is below kFirstModificationKind, so this field has to stay untouched in all three
    // cases although the modification list names it.
    Normal(6, DBField::kAutoEnterValue, 1, 0);  // creation date
    Trigger(KModification, 2, 1, 1, 4);
    Trigger(KModification, 3, 1, 1, 5);
    Trigger(KModification, 4, 1, 1, 6);
    struct Case {
        const char* what;
        DBTransaction::RowState state;
        std::vector<uint64_t> written;
    };
    const Case cases[] = {
        {"a new record", DBTransaction::kRowStateNew, {4, 5}},
        {"an opened record", DBTransaction::kRowStateOpen, {5}},
        {"a record not held", DBTransaction::kRowStateNone, {5}},
    };
    for (const Case& c : cases) {
        auto cursor = ModelOn(2);
        DBTransaction transaction;
        // The state "none" is made by leaving the record out of the transaction; GetRowState is
        // then asked about a record it was not given.
        if (c.state != DBTransaction::kRowStateNone) transaction.AddRow(*cursor, c.state, true);
        DBDependencyList list(*cursor, KModification);
        EXPECT_EQ(0, list.Eval(transaction, DBDependencyList::kModification, 1)) << c.what;
        std::vector<uint64_t> written;
        for (const ModelCursor::Write& write : cursor->mWrites) written.push_back(write.field);
        EXPECT_EQ(c.written, written) << c.what;
    }
}

// Committing a record runs its modification auto-entry, unless auto-entry is switched off.
TEST_F(DependList, CommittingARecordEntersModificationValuesUnlessAutoEntryIsOff) {
    Normal(5, DBField::kAutoEnterValue, 1, 5);  // modification date
    Trigger(KModification, 3, 1, 1, 5);
    for (const bool enabled : {true, false}) {
        auto cursor = ModelOn(2);
        cursor->SetAutoEntryEnabled(enabled);
        DBTransaction transaction;
        transaction.AddRow(*cursor, DBTransaction::kRowStateNew, true);
        // Both positions are left unanchored and the result of the commit is ignored: what counts
        // here is which fields auto-entry wrote through the cursor on the way.
        HBPosition area, working;
        (void)cursor->CommitRow(transaction, area, working, DBTransaction::kRowStateNew);
        std::vector<uint64_t> written;
        for (const ModelCursor::Write& write : cursor->mWrites) written.push_back(write.field);
        EXPECT_EQ(enabled ? std::vector<uint64_t>{5} : std::vector<uint64_t>{}, written) << enabled;
    }
}

// A dependent following repetition n of the changed field has no repetition beyond its
// own; one following every repetition is evaluated from the first.
TEST_F(DependList, TypeOneDependentsStopAtTheirRepetitions) {
    // The changed field has three repetitions and the dependent two, so a write of repetition 3
    // has no counterpart in the dependent. Type 1 then looks up nothing, while type 2 starts at
    // repetition 1 whichever repetition was written.
    Normal(1, 0, 3);
    Normal(2, DBField::kLookup, 2);
    Lookup(2, DBField::LookupDef::kNoCopy, 0, 5, kOccurrence);
    Normal(5);
    QueryTest::ScriptedQuery query;
    // The failing answer makes CopyLookupData return before it copies anything, and Eval drops
    // that error. What is left to observe is which repetitions were asked for.
    query.mLookupError = DBQuery::kUnavailable;
    struct Case {
        uint8_t type;
        short repetition;
        int reason;
        std::vector<int> asked;  // repetitions looked up
    };
    const Case cases[] = {
        {1, 1, 0, {1}},
        {1, 2, 0, {2}},
        {1, 3, 0, {}},       // beyond the dependent's two repetitions
        {2, 3, 0, {1}},      // every repetition: the lookup ends the walk after the first
        {1, 3, 0x10, {}},    // all repetitions widen only calculations
    };
    for (const Case& c : cases) {
        // Stored under the same key and the same order number 2 each time, so a case replaces the
        // entry of the case before it and the list keeps a single dependent.
        Trigger(1, 2, c.type, 1, 2);
        query.mLookups.clear();
        auto cursor = ModelOn(1);
        DBTransaction transaction;
        DBDependencyList list(*cursor, Key5(1));
        EXPECT_EQ(0, list.Eval(transaction, c.reason, c.repetition));
        std::vector<int> asked;
        for (const auto& question : query.mLookups) asked.push_back(question.repetition);
        EXPECT_EQ(c.asked, asked) << "type " << int(c.type) << " repetition " << c.repetition;
    }
}

// ---- lookups ----

TEST_F(DependList, LookupsCopyTheSourceValueOrKeepTheTarget) {
    Normal(1);
    Normal(2, DBField::kLookup);
    Normal(5);
    PutText(2, KLookupValue, "none found");
    // Source values go into the file itself, not into the model: CopyLookupData opens a plain
    // record cursor of its own on the record found. Just the target's reads and writes pass
    // through ModelCursor.
    Write(mStorage.get(), 2, Key5(5), "Paris");
    Write(mStorage.get(), 3, Key5(5), "");
    Trigger(1, 2, 1, 1, 2);
    QueryTest::ScriptedQuery query;
    struct Case {
        const char* what;
        uint8_t type;
        uint8_t options;
        DBError error;
        uint64_t source;
        std::string expected;
    };
    const Case cases[] = {
        {"a found record's value", DBField::LookupDef::kNoCopy, 0, 0, 2, "Paris"},
        {"an empty source value keeps the target", DBField::LookupDef::kNoCopy, 0, 0, 3, "old"},
        {"unless empty values are copied", DBField::LookupDef::kNoCopy, 1, 0, 3, ""},
        {"no record with the stored text", DBField::LookupDef::kUseText, 0, 401, 0, "none found"},
        {"no record without it keeps the target", DBField::LookupDef::kNextLower, 0, 401, 0, "old"},
        {"a failed lookup copies nothing", DBField::LookupDef::kUseText, 1, 3, 0, "old"},
    };
    for (const Case& c : cases) {
        // The lookup starts from an occurrence other than the cursor's own. With the same one,
        // neither the switch in DoLookup nor the return to the saved alias could be seen.
        Lookup(2, c.type, c.options, 5, kOccurrence + 1);
        query.mLookupError = c.error;
        // The cases with an error give record 0, which is not used: CopyLookupData builds a source
        // cursor only when the lookup answered 0.
        query.mLookupRid = c.source;
        query.mLookups.clear();
        auto cursor = ModelOn(1);
        SetText(*cursor, 2, 1, "old");
        DBTransaction transaction;
        DBDependencyList list(*cursor, Key5(1));
        // Zero also for the failed lookup: its error 3 comes back from CopyLookupData, and Eval
        // drops it, being neither a success nor 303. The kept target value is the visible effect.
        EXPECT_EQ(0, list.Eval(transaction, 0, 1)) << c.what;
        EXPECT_EQ(c.expected, cursor->Value(2)) << c.what;
        ASSERT_EQ(1u, query.mLookups.size()) << c.what;
        EXPECT_EQ(kOccurrence + 1, query.mLookups[0].occurrence) << "asked from the lookup's occurrence";
        EXPECT_EQ(Table().GetSerialKeyValue(), query.mLookups[0].source);
        EXPECT_EQ(c.type, query.mLookups[0].type);
        EXPECT_EQ(Key5(kOccurrence), cursor->GetTableAliasKey()) << "the cursor's occurrence comes back";
        // DoLookup puts the starting occurrence into the spec before copying, so a write names
        // that occurrence and not the cursor's. In the cases that keep the target there are no
        // writes and the loop checks nothing.
        for (uint64_t table : cursor->mSpecTables) EXPECT_EQ(kOccurrence + 1, table) << c.what;
    }
}

// With repeating match fields each repetition finds its own record: all of them with
// reason 0x10, else one per step of the caller's repetition loop.
TEST_F(DependList, RepeatingMatchFieldsLookUpEachRepetition) {
    Normal(1, 0, 3);
    Normal(2, DBField::kLookup, 3);
    Normal(5);
    Lookup(2, DBField::LookupDef::kNoCopy, 0, 5, kOccurrence);
    Write(mStorage.get(), 2, Key5(5), "Oslo");
    Trigger(1, 2, 2, 1, 2);
    QueryTest::ScriptedQuery query;
    // With repeating match fields a found record fills just the repetition it was looked up for;
    // otherwise one lookup would fill all the repetitions that source and target share.
    query.mRepeating = true;
    query.mLookupError = 0;
    query.mLookupRid = 2;
    // Both reasons ask for 1, 2 and 3 but by different loops. With 0x10 DoLookup goes on by itself
    // until the repetition reaches the field's maximum: 1 < 3 and 2 < 3 continue, 3 < 3 does not
    // and clears mMoreRepetitions. With 0 it leaves after each lookup with mMoreRepetitions
    // standing, and the step that called it comes back for the next one.
    const std::pair<int, std::vector<int>> cases[] = {{0x10, {1, 2, 3}}, {0, {1, 2, 3}}};
    for (const auto& [reason, repetitions] : cases) {
        query.mLookups.clear();
        auto cursor = ModelOn(1);
        DBTransaction transaction;
        DBDependencyList list(*cursor, Key5(1));
        EXPECT_EQ(0, list.Eval(transaction, reason, 1));
        std::vector<int> asked;
        for (const auto& question : query.mLookups) asked.push_back(question.repetition);
        EXPECT_EQ(repetitions, asked) << reason;
        // The source field has a single repetition, so CopyLookupData reads repetition 1 of it
        // each time, and the same text lands in all three targets.
        for (int repetition = 1; repetition <= 3; ++repetition) EXPECT_EQ("Oslo", cursor->Value(2, repetition));
    }
}

// ---- calculations, summaries and the error rule ----

TEST_F(DependList, CalculationsAnnounceOrKeepTheirStoredValue) {
    FieldTest::Definition calculation;
    calculation.mType = DBField::kCalculation;
    StoreField(3, calculation);  // stored: cannot be solved yet, keeps its value
    // The same definition is reused with one option added, so fields 3 and 4 differ in nothing but
    // being stored or not.
    calculation.mOptions = DBField::kUnstored;
    StoreField(4, calculation);
    FieldTest::Definition summary;
    summary.mType = DBField::kSummary;
    StoreField(6, summary);
    Normal(1, 0, 2);
    using Notice = RecordingProxy::Notice;
    struct Case {
        const char* what;
        uint8_t type;
        uint8_t flags;
        uint64_t dependent;
        int reason;
        bool defer;
        std::vector<Notice> notices;
        std::vector<std::pair<uint64_t, bool>> flushes;
    };
    const Case cases[] = {
        {"a stored calculation", 1, 2, 3, 0, false, {}, {}},
        {"an unstored one: its repetition of the record", 1, 0x42, 4, 0, false, {{0x1200, false, 4, 2}}, {}},
        {"every repetition", 2, 0x42, 4, 0, false, {{0x1200, false, 4, 0}}, {}},
        {"of a global", 1, 0xC2, 4, 0, false, {{0x1200, true, 4, 2}}, {}},
        {"reading a global", 1, 0x52, 4, 0, false, {{0x1200, true, 4, 2}}, {}},
        {"no record", 1, 0x42, 4, 4, false, {{0x1200, true, 4, 2}}, {}},
        {"notices held back", 1, 0x42, 4, 0, true, {}, {}},
        {"a summary", 2, 3, 6, 0, false, {{0x1200, true, 6, 0}}, {{6, false}}},
        {"a summary with no record", 2, 3, 6, 4, false, {{0x1200, true, 6, 0}}, {{6, false}}},
        {"summaries left out", 2, 3, 6, 0x20, false, {}, {}},
    };
    for (const Case& c : cases) {
        // Replaces the entry of the case before it, as the order number 2 stays the same. The two
        // vectors below are cleared because the proxy is shared by all cases.
        Trigger(1, 2, c.type, c.flags, c.dependent);
        mProxy->mNotices.clear();
        mProxy->mFlushes.clear();
        auto cursor = ModelOn(1);
        SetText(*cursor, 3, 1, "kept");
        DBTransaction transaction(c.defer);
        DBDependencyList list(*cursor, Key5(1));
        // Repetition 2 is the one written. A type-1 dependent is therefore announced with
        // repetition 2, and a type-2 dependent with 0, which stands for the whole field.
        EXPECT_EQ(0, list.Eval(transaction, c.reason, 2)) << c.what;
        EXPECT_EQ(c.notices, mProxy->mNotices) << c.what;
        EXPECT_EQ(c.flushes, mProxy->mFlushes) << c.what;
        // None of the cases may write: an unstored calculation or a summary has nothing to store,
        // and the stored one has no formula here. The value "kept" was seeded straight into the
        // model, so it does not count as a write.
        EXPECT_TRUE(cursor->mWrites.empty()) << c.what;
        EXPECT_EQ("kept", cursor->Value(3)) << c.what;
    }
}

// A dependent meeting a schema locked by another user ends the walk with 303; other
// errors are dropped and the walk goes on.
TEST_F(DependList, OnlyASchemaLockStopsTheWalk) {
    Normal(2, DBField::kAutoEnterSerial);
    Normal(3, DBField::kLookup);  // no lookup record: -1, dropped
    Normal(4, DBField::kAutoEnterConstant);
    PutText(4, KAutoValue, "after");
    // The list runs 3, 2, 4: first the lookup whose error is dropped, then the serial that may
    // meet the lock, then a constant. The constant's write tells whether the walk went on after
    // the serial.
    Trigger(KCreation, 2, 1, 1, 3);
    Trigger(KCreation, 3, 1, 1, 2);
    Trigger(KCreation, 4, 1, 1, 4);
    struct Case {
        const char* what;
        int conflicts;
        DBError result;
        std::vector<std::string> writes;
    };
    const Case cases[] = {
        {"the serial's lock is granted", 0, 0, {"2:1=1", "4:1=after"}},
        {"the serial's lock conflicts", 1, 303, {}},
    };
    for (const Case& c : cases) {
        // The number of conflicts the scripted lock manager will answer. Set anew for each case,
        // since the manager belongs to the fixture.
        mLocks.mConflicts = c.conflicts;
        auto cursor = ModelOn(3);
        DBTransaction transaction;
        transaction.AddRow(*cursor, DBTransaction::kRowStateNew, true);
        DBDependencyList list(*cursor, KCreation);
        EXPECT_EQ(c.result, list.Eval(transaction, DBDependencyList::kCreation, 1)) << c.what;
        EXPECT_EQ(c.writes, cursor->Writes()) << c.what;
        // Checked after both outcomes: whether the serial was drawn or refused, no lock may stay
        // behind once the walk is over.
        EXPECT_EQ(0, mLocks.mHeld);
    }
}

// The probe in AutoEnterData asks only whether a value is stored. The seeded text makes the model
// answer 0 instead of 8, so the step returns before it asks the field for its formula, and "typed"
// stays.
TEST_F(DependList, AnAutoEnterCalculationWithoutReplaceKeepsAValue) {
    Normal(1);
    Normal(2, DBField::kAutoEnterCalc);
    Trigger(1, 2, 1, 1, 2);
    auto cursor = ModelOn(1);
    SetText(*cursor, 2, 1, "typed");
    DBTransaction transaction;
    DBDependencyList list(*cursor, Key5(1));
    EXPECT_EQ(0, list.Eval(transaction, 0, 1));
    EXPECT_EQ("typed", cursor->Value(2));
    EXPECT_TRUE(cursor->mWrites.empty());
}

// ---- deferred batches ----

TEST_F(DependList, ADeferredBatchEvaluatesEachDependentOnceAtItsEnd) {
    Normal(1);
    Normal(2);
    Normal(3, DBField::kLookup);
    Lookup(3, DBField::LookupDef::kNoCopy, 0, 5, kOccurrence);
    Normal(5);
    Write(mStorage.get(), 2, Key5(5), "Rome");
    FieldTest::Definition summary;
    summary.mType = DBField::kSummary;
    StoreField(6, summary);
    // Both changed fields have the same two dependents, the lookup 3 and the summary 6. Evaluated
    // field by field they would be entered twice; merged, each appears once.
    for (uint64_t field : {1, 2}) {
        Trigger(field, 2, 1, 1, 3);
        Trigger(field, 3, 2, 3, 6);
    }
    {
        // Gives each dependent a place in the table as a whole, under KAll: field 3 gets 1 and
        // field 6 gets 2. The block ends the positions on the file before the cursor starts its
        // work.
        HBPosition root;
        ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        Path path{std::in_place, 0};
        path.Concat(KCatalog, KAliases, KIndex, KDependencies, Table());
        path.Append(KAll);
        HBPosition node(root, path);
        const uint64_t orders[][2] = {{3, 1}, {6, 2}};
        for (const auto& [field, order] : orders) {
            const HBSerialKey<11> key(order);
            // The place is stored as the bytes of a serial key without its first byte, hence the
            // offset of one.
            ASSERT_TRUE(node.Put(Key5(field), key.Bytes() + 1, key.Length()));
        }
    }
    QueryTest::ScriptedQuery query;
    query.mLookupError = 0;
    query.mLookupRid = 2;
    auto cursor = ModelOn(1);
    DBTransaction transaction;
    // The changed fields are the children of this position, with empty values: the key alone
    // carries the information.
    HBTempPosition changed(mStorage.get());
    changed.Put(Key5(1), "", 0);
    changed.Put(Key5(2), "", 0);
    EXPECT_TRUE(cursor->DeferDependencies(transaction, changed, false));
    EXPECT_TRUE(transaction.HasDeferredDependencies());
    for (uint64_t field : {1, 2}) {
        DBField written(*mUser, Table(), Key5(field));
        // Still answers 0 while the batch is open, but evaluates nothing; the following check on
        // the lookups shows that the work was put off.
        EXPECT_EQ(0, cursor->PullDependencies(transaction, &cursor->GetRowKey(), DBFieldSpec(Table(), Key5(field), 1),
                                              written));
    }
    EXPECT_TRUE(query.mLookups.empty()) << "nothing before the batch ends";
    // The batch is evaluated with kDeferredReason, which includes kNoSummaries. So the lookup is
    // done here, while field 6 is passed over until its list is dropped.
    cursor->DoDeferredDependencies(transaction);
    EXPECT_EQ(1u, query.mLookups.size()) << "the lookup once for both fields";
    EXPECT_TRUE(mProxy->mFlushes.empty()) << "summaries wait for the batch to be dropped";
    cursor->Flush();
    EXPECT_TRUE(mProxy->mFlushes.empty()) << "a flush keeps the batch";
    cursor->ResetDependencies();
    // Flushed once and for all records: the batch may have touched many, so DoSummaryDependents
    // has no single record to name.
    EXPECT_EQ((std::vector<std::pair<uint64_t, bool>>{{6, true}}), mProxy->mFlushes);
    EXPECT_EQ("Rome", cursor->Value(3));
}

// A write that drops the cursor's lists while the field's list is walked leaves the walk
// whole: the list goes when the cursor drops its lists next.
TEST_F(DependList, ListsDroppedDuringTheirWalkGoAfterIt) {
    Normal(1);
    for (uint64_t field : {2, 3}) {
        Normal(field, DBField::kLookup);
        Lookup(field, DBField::LookupDef::kNoCopy, 0, 5, kOccurrence);
        Trigger(1, field, 1, 1, field);
    }
    Normal(5);
    Write(mStorage.get(), 2, Key5(5), "Lima");
    QueryTest::ScriptedQuery query;
    query.mLookupError = 0;
    query.mLookupRid = 2;
    auto cursor = ModelOn(1);
    // The write of field 2 makes the cursor drop its lists while field 3 is still to come. If the
    // list were destroyed at that moment, the walk would go on in freed memory; the two writes
    // expected below show that it reached its end.
    cursor->mResetOnWrite = true;
    DBTransaction transaction;
    DBField written(*mUser, Table(), Key5(1));
    EXPECT_EQ(0, cursor->PullDependencies(transaction, &cursor->GetRowKey(), DBFieldSpec(Table(), Key5(1), 1), written));
    EXPECT_EQ((std::vector<std::string>{"2:1=Lima", "3:1=Lima"}), cursor->Writes());
}

TEST_F(DependList, LookupTriggersAreFieldsThatALookupFollows) {
    Normal(1);
    Normal(2);
    Normal(3, DBField::kLookup);
    Normal(4, DBField::kAutoEnterCalc);
    // The calculation stands before the lookup in field 1's list, so the answer for field 1 needs
    // a search past the first entry. Field 2 has a calculation alone, and field 9 has no list at
    // all.
    Trigger(1, 2, 1, 1, 4);
    Trigger(1, 3, 1, 1, 3);
    Trigger(2, 2, 1, 1, 4);
    auto cursor = ModelOn(1);
    // KUnknown leaves the list unpositioned. IsLookupTrigger is const and takes the field to ask
    // about, so one such object can answer for several fields.
    const DBDependencyList list(*cursor, KUnknown);
    const std::pair<uint64_t, bool> cases[] = {{1, true}, {2, false}, {9, false}};
    for (const auto& [field, expected] : cases)
        EXPECT_EQ(expected, list.IsLookupTrigger(DBField(*mUser, Table(), Key5(field)))) << field;
}

// ---- a hosted file ----

// This process as a guest of a real host whose clock stands on 2 January 2031, while its
// own stands on 14 March 2026: a new record of the hosted file is dated by the host.
class HostedDependList : public HostedTest::HostedFileFixture {
protected:
    static constexpr uint64_t kTable = 129;

    // Puts the creation date and time fields of the table, and the trigger list that
    // enters them, into the file before the host shares it.
    void AddDatedTable(const char* name) {
        // Written through a storage file opened directly, since no session has the file open yet.
        // It has to be closed again before the host starts, and the inner block ends the positions
        // on it before that.
        HBFile storage(PathOf(name));
        ASSERT_TRUE(storage.Open(File::kReadWritePermission));
        const HBSerialKey<5> table = Key5(kTable);
        {
            HBPosition root;
            ASSERT_TRUE(root.SetAnchorToRoot(&storage));
            Path index{std::in_place, 0};
            index.Concat(table, KCatalog, KIndex);
            HBPosition(root, index).Put(KModCount, Key5(1));
            // Date and time are the two kinds for which DoAutoEnterVariable asks a hosted file for
            // the host's timestamp. Their field numbers 1 and 2 also serve as their places in the
            // creation list.
            for (const auto& [field, kind, type] : {std::tuple{1, 0, kDBDate}, std::tuple{2, 1, kDBTime}}) {
                FieldTest::Definition definition;
                definition.mData = type;
                definition.mOptions = DBField::kAutoEnterValue;
                definition.mAutoEnterKind = uint8_t(kind);
                uint8_t bytes[DBField::FieldDefinition::kSize];
                definition.Stored().Write(bytes);
                Path node{std::in_place, 0};
                node.Concat(table, KCatalog, KItems, Key5(field));
                ASSERT_TRUE(HBPosition(root, node).Put(KType, bytes, sizeof bytes));
                unsigned char record[DBDepend::DBTriggerRec::kMaxRead];
                // Write answers how many bytes the record took, and just those are stored; the
                // buffer is merely large enough for any record.
                const uint32_t size = DBDepend::DBTriggerRec(1, 1, Key5(field)).Write(record);
                Path list{std::in_place, 0};
                list.Concat(KCatalog, KAliases, KIndex, KDependencies, table);
                list.Append(KCreation);
                ASSERT_TRUE(HBPosition(root, list).Put(HBSerialKey<11>(field), record, size));
            }
        }
        ASSERT_TRUE(storage.Close());
    }
};

TEST_F(HostedDependList, AGuestDatesANewRecordByTheHostsClock) {
    // The order matters: the table has to be in the file before the host opens and shares it, and
    // the guest can connect only once the host has given its port.
    AddDatedTable("Contacts.qx7");
    const uint16_t port = StartHost({"--clock", "2031-01-02"});
    CursorTest::FixedDay day{2026, 3, 14};
    DBSession guest(Login("alice", "pw"));
    UniversalPath contacts;
    MakePathFromNetAddress(contacts, Address(port), -1, SecureFile::U("Contacts"));
    RefCountedObjPtr<DBFileUser> user;
    ASSERT_EQ(0, int(guest.OpenFileUser(user, contacts, nullptr, Login("alice", "pw"), 0)));
    {
        // The block destroys list, transaction and cursor before the file user is closed below, as
        // they refer to it.
        ModelCursor cursor;
        cursor.SetRowSet(DBRowSetPtr(new CursorTest::MemoryRowSet(user.Get(), Key5(kTable), {1})));
        cursor.Set(CursorTest::Rid(1));
        DBTransaction transaction;
        transaction.AddRow(cursor, DBTransaction::kRowStateNew, true);
        DBDependencyList list(cursor, KCreation);
        ASSERT_TRUE(list.IsFound());
        EXPECT_EQ(0, list.Eval(transaction, DBDependencyList::kCreation, 1));
        ASSERT_EQ(2u, cursor.mWrites.size());
        // The date comes from the host's timestamp with its time part set to zero. 2026 here would
        // mean that the guest's own clock was used.
        const DateTime& date = cursor.mValues.at({1, 1}).GetAsDate();
        EXPECT_EQ(std::make_tuple(2031, 1, 2), std::make_tuple(date.GetComponentValue(DateTime::kYear),
                                                                date.GetComponentValue(DateTime::kMonth),
                                                                date.GetComponentValue(DateTime::kDay)));
        const DateTime& time = cursor.mValues.at({2, 1}).GetAsTime();
        EXPECT_EQ(std::make_tuple(12, 0), std::make_tuple(time.GetHour(), time.GetMinute()));
    }
    EXPECT_EQ(0, int(guest.CloseFileUser(user)));
}

}  // namespace
}  // namespace Quarn
