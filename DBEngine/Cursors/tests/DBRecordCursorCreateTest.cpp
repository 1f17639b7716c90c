// Creating records through the record cursor: where the new record goes in its set, what
// a failed creation leaves, ids of temporary tables, creation auto-entry and the access
// mark; and records created in portals made to belong to their parent record, over a
// scripted relationship graph and scripted related sets.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/CascadeCreator.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Cursors/tests/CursorTestSupport.h"
#include "DBEngine/Depend/DBDepend.h"
#include "DBEngine/Fields/DBFieldError.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Schema/DBRelationshipGraph.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sets/DBRelatedSet.h"
#include "HBAM/File/HBFile.h"

namespace Quarn {
namespace {

using CatalogTest::Path;
using CursorTest::IdOf;
using CursorTest::Rid;
using Ids = std::vector<uint64_t>;

constexpr uint64_t kParent = 129, kChild = 130, kMiddle = 131;
constexpr uint64_t kTempTable = 2113664;  // first key byte 0xE0
constexpr uint64_t kMatch = 1, kOther = 2, kSerial = 3;

HBSerialKey<5> Key5(uint64_t n) { return HBSerialKey<5>(n); }

// A row set in an order of its own that takes new rows after the row it is given.
class RowList : public CursorTest::MemoryRowSet {
public:
    RowList(const DBFileUser* user, uint64_t table, Ids ids)
        : MemoryRowSet(user, Key5(table), ids) {}
    DBError AddRow(const DBRow& row, const DBRow& after) override {
        const uint64_t id = row.mKey.GetSerialKeyValue();
        mList.Add(row.mKey);
        auto at = mOrder.end();
        if (after.mKey == KBegin) at = mOrder.begin();
        else if (after.mKey != KEnd) at = std::find(mOrder.begin(), mOrder.end(), after.mKey.GetSerialKeyValue());
        if (at != mOrder.end() && after.mKey != KBegin) ++at;
        mOrder.insert(at, id);
        return 0;
    }
    bool CalcRowKey(const long long& offset, DBRow& row, bool) const override {
        return MemoryRowSet::CalcRowKey(offset, row, false);
    }
};

// The records related to a parent record: a set of ids with the relationship it follows,
// whether it is sorted and whether related records may be created through it.
class PortalSet : public DBRelatedSet {
public:
    PortalSet(const DBFileUser& user, uint64_t table, Ids ids, const DBRecordCursor& parent,
              const DBRelationshipGraph& graph, uint64_t relation, bool side)
        : DBRelatedSet(&user, Key5(table)), mParent(parent), mGraph(&graph), mRelation(relation), mSide(side) {
        for (uint64_t id : ids) AddRow(DBRow(Rid(id), 0), DBRow(DBRow::MakeKey(KEnd), 0));
    }
    const DBAbstractRidList* GetRowIdList() const override { return &mList; }
    long long GetRowCount() const override { return (long long)mOrder.size(); }
    bool HasRow(const HBSerialKey<9>& rid) const override { return mList.IsSet(rid); }
    bool CalcRowKey(const long long& offset, DBRow& row, bool) const override {
        if (offset < 1 || offset > GetRowCount()) {
            row.SetKey(DBRow::MakeKey(offset < 1 ? KBegin : KEnd));
            return false;
        }
        row.SetKey(Rid(mOrder[size_t(offset - 1)]), offset);
        return true;
    }
    long long CalcRowOffset(DBRow& row, bool) const override {
        auto at = std::find(mOrder.begin(), mOrder.end(), IdOf(row));
        return row.mOffset = at == mOrder.end() ? 0 : at - mOrder.begin() + 1;
    }
    bool OffsetRowKey(const long long& delta, DBRow& row, bool) const override {
        long long from = 0;
        if (row.mKey == KEnd) from = GetRowCount() + 1;
        else if (row.mKey != KBegin) from = CalcRowOffset(row, false);
        return CalcRowKey(from + delta, row, false);
    }
    bool IsSorted() const override { return mSortedSet; }
    bool CanCreateRelated() const override { return mCanCreate; }
    const DBCursor* GetParentCursor() const override { return &mParent; }
    DBError GetRelation(const DBRelationshipGraph*& graph, HBSerialKey<5>& relation, bool& side) const override {
        graph = mGraph;
        relation = Key5(mRelation);
        side = mSide;
        return 0;
    }
    void AddDependency(DBTransaction& transaction) override { mKeptBy.push_back(transaction.GetId()); }
    bool IsKeptBy(const DBTransaction& transaction) const {
        return std::find(mKeptBy.begin(), mKeptBy.end(), transaction.GetId()) != mKeptBy.end();
    }
    DBError AddRow(const DBRow& row, const DBRow&) override {
        mList.Add(row.mKey);
        mOrder.push_back(row.mKey.GetSerialKeyValue());
        return 0;
    }

    static uint64_t IdOf(const DBRow& row) { return row.mKey.GetSerialKeyValue(); }

    DBRecordCursor mParent;
    const DBRelationshipGraph* mGraph;
    uint64_t mRelation;
    bool mSide;
    bool mSortedSet = false;
    bool mCanCreate = true;
    CursorTest::MemoryRidList mList;
    Ids mOrder;
    std::vector<uint32_t> mKeptBy;  // the transactions the set was registered with
};

// The relationships between the tables (each table its own occurrence here).
struct Relation {
    uint64_t key, left, right;
    std::vector<DBJoinPred> predicates;
};

class Graph : public DBRelationshipGraph {
public:
    DBError GetTableAliases(std::vector<HBSerialKey<5>>& occurrences) const override {
        for (uint64_t t : {kParent, kChild, kMiddle}) occurrences.push_back(Key5(t));
        return 0;
    }
    DBError GetNeighbours(const HBSerialKey<5>&, std::vector<Neighbour>&) const override { return 3; }
    DBError SetAtFirst(const HBSerialKey<5>&, const HBSerialKey<5>&, HBSerialKey<5>&, bool&, bool&) const override {
        return 3;
    }
    DBError GetRelatedTable(const HBSerialKey<5>& relation, bool side, HBSerialKey<5>& occurrence) const override {
        const Relation* r = Find(relation);
        if (!r) return 103;
        occurrence = Key5(side ? r->right : r->left);
        return 0;
    }
    DBError GetJoinPredicates(const HBSerialKey<5>& relation, std::vector<DBJoinPred>& predicates) const override {
        const Relation* r = Find(relation);
        if (!r) return 103;
        predicates = r->predicates;
        return 0;
    }
    DBError GetSortSpec(const HBSerialKey<5>&, bool, std::vector<HBSerialKey<5>>&) const override { return 0; }

    std::vector<Relation> mRelations;

private:
    const Relation* Find(const HBSerialKey<5>& key) const {
        for (const Relation& r : mRelations)
            if (r.key == key.GetSerialKeyValue()) return &r;
        return nullptr;
    }
};

// Hands out the related sets a test prepared, by occurrence, and notes what was asked.
class PortalMaker : public DBRelatedSetMaker {
public:
    PortalMaker() { mPrevious = Install(this); }
    ~PortalMaker() override { Install(mPrevious); }
    DBError Make(const DBCursor& cursor, const HBSerialKey<5>& occurrence, const DBSortSpec*, const DBCalcFormula*,
                 short, DBRelatedSetPtr& set) override {
        const uint64_t table = occurrence.GetSerialKeyValue();
        mAsked.push_back(std::to_string(table) + (cursor.GetAccessFlags() & 0x30 ? " unrestricted" : ""));
        auto found = mSets.find(table);
        if (found == mSets.end()) return DBRowSet::kSetUnavailable;
        set = found->second.Get();
        return 0;
    }
    std::map<uint64_t, RefCountedObjPtr<PortalSet>> mSets;
    std::vector<std::string> mAsked;

private:
    DBRelatedSetMaker* mPrevious;
};

// A table's proxy: its record list, record access, and the record sets it reaches (its
// records taken back out of the sets on a revert).
class CreateProxy : public FieldTest::FixedTableProxy {
public:
    using FixedTableProxy::FixedTableProxy;
    int GetRowAccessLevel(int selector) const override { return selector == 1 ? mView : selector == 2 ? mEdit : 1; }
    const DBAbstractRidList* GetMasterRecList() const override { return &mRecords; }
    DBError ExtendRecordSets(const HBSerialKey<9>& rid, const DBRowSet* skip) const override {
        if (mRefuseSets) return kUnavailable;
        mRecords.Add(rid);
        mSkipped = skip;
        return 0;
    }
    DBError PruneRecordSets(const HBSerialKey<9>& rid) const override {
        mRecords.Remove(rid.GetSerialKeyValue());
        for (const auto& set : mSets) set->Remove(rid.GetSerialKeyValue());
        for (const auto& set : mPortals) {
            set->mList.Remove(rid.GetSerialKeyValue());
            set->mOrder.erase(std::remove(set->mOrder.begin(), set->mOrder.end(), rid.GetSerialKeyValue()),
                              set->mOrder.end());
        }
        return 0;
    }

    int mView = 1, mEdit = 1;
    bool mRefuseSets = false;
    mutable CursorTest::MemoryRidList mRecords;
    mutable const DBRowSet* mSkipped = nullptr;
    std::vector<RefCountedObjPtr<CursorTest::MemoryRowSet>> mSets;
    std::vector<RefCountedObjPtr<PortalSet>> mPortals;
};

// A file user with one proxy per table.
class CreateUser : public FieldTest::TestFileUser {
public:
    using TestFileUserOn::TestFileUserOn;
    DBTableProxy* GetTableProxy(const HBSerialKey<5>& table) const override {
        auto found = mProxies.find(table.GetSerialKeyValue());
        return found == mProxies.end() ? nullptr : found->second.get();
    }
    std::map<uint64_t, std::unique_ptr<CreateProxy>> mProxies;
};

class RecordCreation : public FieldTest::FieldFile {
protected:
    void SetUp() override {
        FieldFile::SetUp();
        mCatalog = nullptr;
        DropUser();
        mFile = std::make_unique<DBFile>(mStorage.get());
        auto user = std::make_unique<CreateUser>(Locale(Locale::kEnglish), &mSession, mFile.get());
        mCreateUser = user.get();
        mTestUser = user.get();
        mUser = std::move(user);
        FieldTest::Definition text;
        FieldTest::Definition serial;
        serial.mOptions = DBField::kAutoEnterSerial;
        for (uint64_t table : {kParent, kChild, kMiddle, kTempTable}) {
            auto proxy = std::make_unique<CreateProxy>(*mUser);
            proxy->mTable = Key5(table);
            mCreateUser->mProxies[table] = std::move(proxy);
            if (table == kTempTable) continue;
            StoreField(kMatch, text, Key5(table));
            StoreField(kOther, text, Key5(table));
            StoreField(kSerial, serial, Key5(table));
            // Records 1 to 3 were issued already.
            HBPosition root, records;
            ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
            Path list{std::in_place, 0};
            list.Concat(Key5(table), KItems);
            ASSERT_TRUE(records.SetAnchor(root, list) || records.IsValid());
            for (int n = 0; n < 3; ++n) {
                HBSerialKey<9> rid;
                ASSERT_TRUE(rid.GenerateSerialKey(records));
                Proxy(table).mRecords.Add(rid);
            }
        }
    }
    void TearDown() override {
        mCreateUser->mProxies.clear();
        FieldFile::TearDown();
    }

    CreateProxy& Proxy(uint64_t table) { return *mCreateUser->mProxies[table]; }

    // A cursor on a record (or KBegin for 0) of a set of the table.
    DBRecordCursor On(uint64_t table, Ids ids, uint64_t id) {
        auto* set = new RowList(mUser.get(), table, ids);
        Proxy(table).mSets.push_back(set);
        DBRecordCursor cursor;
        cursor.SetRowSet(DBRowSetPtr(set));
        cursor.Set(id ? Rid(id) : DBRow::MakeKey(KBegin));
        return cursor;
    }
    static const RowList& SetOf(const DBCursor& cursor) {
        return static_cast<const RowList&>(*cursor.GetRowSet());
    }

    static Path RecordPath(uint64_t table, uint64_t id) {
        Path path{std::in_place, 0};
        path.Concat(Key5(table), KItems, Rid(id));
        return path;
    }
    // A text written into a record of the database file.
    void Store(uint64_t table, uint64_t id, uint64_t field, const char* text) {
        HBPosition root;
        ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        HBPosition record(root, RecordPath(table, id));
        DBData value;
        ASSERT_EQ(0, value.SetAsText(std::string(text), mUser->GetLocale(), kDBText));
        HBKey<HBAbstractKey::kMaxLength> key;
        DBFieldSpec(Key5(table), Key5(field), 1).GetFieldRepetitionKey(key);
        ASSERT_EQ(0, value.Save(*mUser, record, key, kDBText, Key5(table)));
    }
    // A field of the cursor's record as the cursor reads it: "" when empty.
    std::string Value(const DBRecordCursor& cursor, uint64_t field) {
        const HBSerialKey<5> table = cursor.GetTableAliasKey();
        DBField definition(*mUser, table, Key5(field));
        DBData value;
        const DBError error = cursor.GetData(value, DBFieldSpec(table, Key5(field), 1), definition, 0, 0);
        if (error != 0) return "error " + std::to_string(int(error));
        const std::u16string units = ValueTest::Chars(value.GetAsText());
        return std::string(units.begin(), units.end());
    }
    // What the temporary file holds at a path: 0 nothing, 1 a value, 2 a node.
    int InTemp(const HBAbstractKey& path) {
        HBPosition root;
        if (!root.SetAnchorToRoot(mUser->GetTempFile())) return -1;
        return root.Get(path);
    }
    // The field's serial number is entered when a record of the table is created: the
    // trigger list of the table's creation (or pure creation) auto-entry.
    void EnterSerialOnCreation(uint64_t table, const HBAbstractKey& list = KCreation) {
        Trigger(list, 1, 1, 1, kSerial, Key5(table));
    }
    std::string LockCalls() const {
        std::string out;
        for (const auto& call : mLocks.mCalls) out += call.what + " " + std::to_string(call.type) + "; ";
        return out;
    }

    CreateUser* mCreateUser = nullptr;
};

// ---- creating ----

// The new record goes right after the record the cursor stood on, or last; its id comes
// from the table's record list under that list's lock, and the record is locked for the
// transaction until it leaves it.
TEST_F(RecordCreation, ANewRecordGoesAfterTheCurrentOneOrLast) {
    struct Case {
        bool atEnd;
        uint64_t id;
        Ids order;
    };
    const Case cases[] = {{false, 4, {1, 2, 4, 3}}, {true, 5, {1, 2, 3, 5}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.atEnd);
        mLocks.mCalls.clear();
        mTestUser->mDataChanges.clear();
        DBRecordCursor cursor = On(kChild, {1, 2, 3}, 2);
        DBTransaction transaction;
        ASSERT_EQ(0, int(cursor.Create(transaction, nullptr, c.atEnd)));
        EXPECT_EQ(c.id, IdOf(cursor));
        EXPECT_EQ(c.order, SetOf(cursor).mOrder);
        EXPECT_EQ(int(DBTransaction::kRowStateNew), int(transaction.GetRowState(cursor)));
        EXPECT_TRUE(Proxy(kChild).mRecords.IsSet(Rid(c.id)));
        EXPECT_EQ(cursor.GetRowSet().Get(), Proxy(kChild).mSkipped);
        EXPECT_EQ(2, InTemp(RecordPath(kChild, c.id)));
        Path mark{std::in_place, 0};
        mark.Concat(Key5(kChild), KAccess, Rid(c.id));
        EXPECT_EQ(0, InTemp(mark)) << "no mark with access to all records";
        ASSERT_FALSE(mTestUser->mDataChanges.empty());
        EXPECT_EQ(0x1100u, mTestUser->mDataChanges.back().kind);
        EXPECT_EQ(std::vector<uint64_t>{c.id}, mTestUser->mDataChanges.back().ids);
        EXPECT_EQ("lock 4; lock 9; unlock 4; ", LockCalls());
        EXPECT_EQ(1, mLocks.mHeld);
        // Values written go into the new record.
        DBField field(*mUser, Key5(kChild), Key5(kOther));
        DBData value;
        ASSERT_EQ(0, value.SetAsText(std::string("typed"), mUser->GetLocale(), kDBText));
        ASSERT_EQ(0, int(cursor.PutData(transaction, value, DBFieldSpec(Key5(kChild), Key5(kOther), 1), field,
                                         nullptr, true)));
        EXPECT_EQ("typed", Value(cursor, kOther));
        EXPECT_EQ(0, int(transaction.RemoveRow(cursor, true)));
        EXPECT_EQ(0, mLocks.mHeld);
        EXPECT_EQ(0, InTemp(RecordPath(kChild, c.id)));
    }
}

// A record whose creation fails after its id was issued leaves the transaction empty, the
// cursor on its former record, no record lock held and nothing in the temporary file.
TEST_F(RecordCreation, AFailedCreationLeavesCursorAndTransactionAsBefore) {
    EnterSerialOnCreation(kChild);
    Path serialNode{std::in_place, 0};
    serialNode.Concat(Key5(kChild), KCatalog, KItems, Key5(kSerial));
    struct Case {
        const char* what;
        bool serialLocked, setsRefused, readOnly;
        int expected;
    };
    const Case cases[] = {
        {"the creation auto-entry meets a locked schema", true, false, false, 303},
        {"the record sets cannot take the record", false, true, false, 3},
        {"a read-only file", false, false, true, 6},
    };
    uint64_t issued = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mLocks.mRefuseLock = [&](const HBAbstractKey& path) { return c.serialLocked && path == serialNode; };
        Proxy(kChild).mRefuseSets = c.setsRefused;
        mFile->SetReadOnly(c.readOnly);
        DBRecordCursor cursor = On(kChild, {1, 2, 3}, 2);
        DBTransaction transaction;
        EXPECT_EQ(c.expected, int(cursor.Create(transaction, nullptr, false)));
        if (!c.readOnly) ++issued;
        EXPECT_EQ(2u, IdOf(cursor));
        EXPECT_TRUE(transaction.IsEmpty());
        EXPECT_EQ(0, mLocks.mHeld);
        EXPECT_EQ((Ids{1, 2, 3}), SetOf(cursor).mOrder);
        EXPECT_FALSE(Proxy(kChild).mRecords.IsSet(Rid(issued)));
        EXPECT_EQ(0, InTemp(RecordPath(kChild, issued)));
    }
    mLocks.mRefuseLock = nullptr;
    Proxy(kChild).mRefuseSets = false;
    mFile->SetReadOnly(false);
    DBRecordCursor cursor = On(kChild, {1, 2, 3}, 2);
    DBTransaction transaction;
    ASSERT_EQ(0, int(cursor.Create(transaction, nullptr, false)));
    EXPECT_EQ(issued + 1, IdOf(cursor));
    EXPECT_EQ("2", Value(cursor, kSerial)) << "the serial drawn by the creation that failed later is used up";
    DBRecordCursor::ReleaseRowLocks(transaction, 0);
}

// Creation auto-entry enters values unless auto-entry is off.
TEST_F(RecordCreation, CreationAutoEntryFollowsTheSwitch) {
    EnterSerialOnCreation(kChild, KCreation);
    struct Case {
        uint64_t table;
        bool enabled;
        const char* entered;
    };
    const Case cases[] = {{kChild, true, "1"}, {kChild, false, ""}, {kChild, true, "2"}};
    for (const Case& c : cases) {
        DBRecordCursor cursor = On(c.table, {1, 2, 3}, 3);
        cursor.SetAutoEntryEnabled(c.enabled);
        DBTransaction transaction;
        ASSERT_EQ(0, int(cursor.Create(transaction, nullptr, true)));
        EXPECT_EQ(c.entered, Value(cursor, kSerial)) << c.table << " " << c.enabled;
        transaction.RemoveRow(cursor, true);
    }
}

// A creator whose record access is limited reaches the new record through its access mark.
TEST_F(RecordCreation, LimitedAccessMarksTheNewRecord) {
    struct Case {
        int view, edit;
        int marked;
    };
    const Case cases[] = {{1, 1, 0}, {2, 1, 1}, {1, 2, 1}, {1, 0, 1}};
    for (const Case& c : cases) {
        Proxy(kChild).mView = c.view;
        Proxy(kChild).mEdit = c.edit;
        DBRecordCursor cursor = On(kChild, {1, 2, 3}, 1);
        DBTransaction transaction;
        ASSERT_EQ(0, int(cursor.Create(transaction, nullptr, true)));
        Path mark{std::in_place, 0};
        mark.Concat(Key5(kChild), KAccess, cursor.GetRowKey());
        EXPECT_EQ(c.marked, InTemp(mark)) << c.view << " " << c.edit;
        DBRecordCursor::ReleaseRowLocks(transaction, 0);
    }
}

// A temporary table's ids come from its node in the temporary file; without the node the
// table is missing. No record lock is taken.
TEST_F(RecordCreation, TemporaryTableRecordsTakeTheirIdsFromTheTemporaryFile) {
    DBRecordCursor cursor = On(kTempTable, {}, 0);
    DBTransaction transaction;
    EXPECT_EQ(106, int(cursor.Create(transaction, nullptr, true)));
    EXPECT_EQ(CursorTest::kBeginId, IdOf(cursor));
    HBPosition root;
    ASSERT_TRUE(root.SetAnchorToRoot(mUser->GetTempFile()));
    ASSERT_TRUE(root.PutNode(Key5(kTempTable)));
    for (uint64_t expected : {1, 2}) {
        ASSERT_EQ(0, int(cursor.Create(transaction, nullptr, true)));
        EXPECT_EQ(expected, IdOf(cursor));
        EXPECT_EQ(2, InTemp(RecordPath(kTempTable, expected)));
    }
    EXPECT_EQ((Ids{1, 2}), SetOf(cursor).mOrder);
    EXPECT_TRUE(mLocks.mCalls.empty());
}

// ---- portals ----

class PortalCreation : public RecordCreation {
protected:
    static constexpr uint64_t kDirect = 1, kToMiddle = 2, kMiddleToChild = 3;

    void SetUp() override {
        RecordCreation::SetUp();
        mParentCursor = std::make_unique<DBRecordCursor>(On(kParent, {1, 2, 3}, 1));
    }
    void TearDown() override {
        mMaker.mSets.clear();
        mParentCursor.reset();
        RecordCreation::TearDown();
    }
    void Relate(uint64_t key, uint64_t left, uint64_t right, std::vector<DBJoinPred> predicates) {
        mGraph.mRelations.push_back({key, left, right, std::move(predicates)});
    }
    static DBJoinPred Join(DBJoinPred::Type type, uint64_t left, uint64_t right) {
        return DBJoinPred(type, Key5(left), Key5(right));
    }
    // The parent's related set of a table through a relationship whose right side it is.
    RefCountedObjPtr<PortalSet> Portal(uint64_t table, Ids ids, uint64_t relation) {
        RefCountedObjPtr<PortalSet> set(new PortalSet(*mUser, table, ids, *mParentCursor, mGraph, relation, true));
        Proxy(table).mPortals.push_back(set);
        return set;
    }
    // Creates a record in the portal and links it to the parent.
    DBError CreateIn(const RefCountedObjPtr<PortalSet>& portal, DBRecordCursor& cursor, DBTransaction& transaction) {
        cursor.SetRowSet(DBRowSetPtr(portal.Get()));
        if (DBError error = cursor.Create(transaction, nullptr, true); error != 0) return error;
        return cursor.CascadeCreate(transaction, nullptr);
    }
    std::string ParentValue(uint64_t field) { return Value(*mParentCursor, field); }
    DBRecordCursor Record(uint64_t table, uint64_t id) { return On(table, {id}, id); }

    Graph mGraph;
    PortalMaker mMaker;
    std::unique_ptr<DBRecordCursor> mParentCursor;
};

// Through one relationship on "=": the new record takes the parent's value; a parent with
// an empty match field takes the new record's (auto-entered) value; when both hold one the
// parent keeps its own and the new record's is overwritten. Nothing else is created.
TEST_F(PortalCreation, ASingleRelationshipCopiesTheMatchValueEitherWay) {
    EnterSerialOnCreation(kChild);
    Relate(kDirect, kParent, kChild, {Join(DBJoinPred::kEqual, kMatch, kMatch)});
    Relate(4, kParent, kChild, {Join(DBJoinPred::kEqual, kMatch, kSerial)});
    Store(kParent, 1, kMatch, "P7");
    Store(kParent, 3, kMatch, "P9");
    Store(kParent, 2, kOther, "an empty match field");
    struct Case {
        const char* what;
        uint64_t parent, relation, childField;
        const char* parentAfter;
        const char* childAfter;
    };
    const Case cases[] = {
        {"a filled parent, an empty child", 1, kDirect, kMatch, "P7", "P7"},
        {"an empty parent takes the auto-entered serial", 2, 4, kSerial, "2", "2"},
        {"both filled: the parent's value wins", 3, 4, kSerial, "P9", "P9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mParentCursor->Set(Rid(c.parent));
        RefCountedObjPtr<PortalSet> portal = Portal(kChild, {}, c.relation);
        DBRecordCursor cursor;
        DBTransaction transaction;
        ASSERT_EQ(0, int(CreateIn(portal, cursor, transaction)));
        EXPECT_EQ(c.childAfter, Value(cursor, c.childField));
        EXPECT_EQ(c.parentAfter, ParentValue(kMatch));
        EXPECT_EQ(c.parent == 2 ? DBTransaction::kRowStateOpen : DBTransaction::kRowStateNone,
                  transaction.GetRowState(*mParentCursor));
        EXPECT_EQ((Ids{IdOf(cursor)}), portal->mOrder);
        EXPECT_EQ(1u, transaction.GetRowCount() - (c.parent == 2 ? 1 : 0));
        EXPECT_TRUE(portal->IsKeptBy(transaction));
        DBRecordCursor::ReleaseRowLocks(transaction, 0);
        transaction.Abort();
        EXPECT_EQ(0, mLocks.mHeld);
    }
}

// Through an intermediate occurrence: the first intermediate record joins a new record
// whose match field is empty; a new record holding a value of its own gets an intermediate
// record of its own when the way allows creating one (linked to the parent in turn), and
// otherwise fails with 415, leaving nothing held. Without intermediate records one is made.
TEST_F(PortalCreation, AChainTakesOrMakesTheIntermediateRecord) {
    EnterSerialOnCreation(kChild);
    Relate(kToMiddle, kParent, kMiddle, {Join(DBJoinPred::kEqual, kMatch, kMatch)});
    Relate(kMiddleToChild, kMiddle, kChild, {Join(DBJoinPred::kEqual, kOther, kMatch)});
    Relate(4, kMiddle, kChild, {Join(DBJoinPred::kEqual, kOther, kSerial)});
    Store(kParent, 1, kMatch, "P7");
    Store(kMiddle, 2, kMatch, "P7");
    Store(kMiddle, 2, kOther, "M2");
    struct Case {
        const char* what;
        Ids middles;
        bool canCreate;
        uint64_t relation, childField;
        int expected;
        const char* childAfter;
        bool madeMiddle;
    };
    const Case cases[] = {
        {"an empty child takes the first intermediate's value", {2}, true, kMiddleToChild, kMatch, 0, "M2", false},
        {"a filled child gets an intermediate record of its own", {2}, true, 4, kSerial, 0, "2", true},
        {"which the way may not create", {2}, false, 4, kSerial, 415, "", false},
        {"no intermediate record yet", {}, true, 4, kSerial, 0, "4", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RefCountedObjPtr<PortalSet> middles = Portal(kMiddle, c.middles, kToMiddle);
        middles->mCanCreate = c.canCreate;
        mMaker.mSets[kMiddle] = middles;
        RefCountedObjPtr<PortalSet> portal = Portal(kChild, {}, c.relation);
        DBRecordCursor cursor;
        DBTransaction transaction;
        EXPECT_EQ(c.expected, int(CreateIn(portal, cursor, transaction)));
        EXPECT_EQ(c.madeMiddle ? c.middles.size() + 1 : c.middles.size(), middles->mOrder.size());
        if (c.expected != 0) {
            EXPECT_EQ(CursorTest::kEndId, IdOf(cursor));
            EXPECT_TRUE(transaction.IsEmpty());
            EXPECT_EQ(0, mLocks.mHeld);
            continue;
        }
        EXPECT_EQ(c.childAfter, Value(cursor, c.childField));
        if (c.madeMiddle) {
            DBRecordCursor made(DBRelatedSetPtr(middles.Get()));
            made.Get(static_cast<long long>(middles->mOrder.size()));
            EXPECT_EQ("P7", Value(made, kMatch)) << "linked to the parent";
            EXPECT_EQ(c.childAfter, Value(made, kOther)) << "joined by the child's value";
            EXPECT_EQ(DBTransaction::kRowStateNew, transaction.GetRowState(made));
            EXPECT_TRUE(middles->IsKeptBy(transaction));
        }
        EXPECT_EQ(DBTransaction::kRowStateNone, transaction.GetRowState(*mParentCursor));
        DBRecordCursor::ReleaseRowLocks(transaction, 0);
        transaction.Abort();
    }
}

// A step that fails after an intermediate record was made takes that record away again:
// here the parent's match field is empty and so is the new intermediate's.
TEST_F(PortalCreation, AFailedLinkRemovesTheIntermediateRecordAgain) {
    EnterSerialOnCreation(kChild);
    Relate(kToMiddle, kParent, kMiddle, {Join(DBJoinPred::kEqual, kMatch, kMatch)});
    Relate(kMiddleToChild, kMiddle, kChild, {Join(DBJoinPred::kEqual, kOther, kSerial)});
    RefCountedObjPtr<PortalSet> middles = Portal(kMiddle, {}, kToMiddle);
    mMaker.mSets[kMiddle] = middles;
    RefCountedObjPtr<PortalSet> portal = Portal(kChild, {}, kMiddleToChild);
    DBRecordCursor cursor;
    DBTransaction transaction;
    const DBError error = CreateIn(portal, cursor, transaction);
    EXPECT_EQ(510, int(error));
    DBFieldError named(0);
    ASSERT_TRUE(named.Retrieve(error));
    EXPECT_EQ(Key5(kParent), named.GetFieldSpec().GetTableKey());
    EXPECT_EQ(Key5(kMatch), named.GetFieldSpec().GetFieldKey());
    EXPECT_TRUE(middles->mOrder.empty());
    EXPECT_TRUE(portal->mOrder.empty());
    EXPECT_TRUE(transaction.IsEmpty());
    EXPECT_EQ(0, mLocks.mHeld);
    EXPECT_EQ(CursorTest::kEndId, IdOf(cursor));
}

// Joins that a copied value cannot satisfy: not-equal needs a value of the new record's
// own (510 naming its field); a cartesian join needs none.
TEST_F(PortalCreation, JoinsThatCannotBeCopied) {
    Relate(5, kParent, kChild, {Join(DBJoinPred::kNotEqual, kMatch, kMatch)});
    Relate(6, kParent, kChild, {Join(DBJoinPred::kCartesian, kMatch, kMatch)});
    Store(kParent, 1, kMatch, "P7");
    {
        DBRecordCursor cursor;
        DBTransaction transaction;
        const DBError error = CreateIn(Portal(kChild, {}, 5), cursor, transaction);
        EXPECT_EQ(510, int(error));
        DBFieldError named(0);
        ASSERT_TRUE(named.Retrieve(error));
        EXPECT_EQ(Key5(kChild), named.GetFieldSpec().GetTableKey());
        EXPECT_EQ(Key5(kMatch), named.GetFieldSpec().GetFieldKey());
        EXPECT_TRUE(transaction.IsEmpty());
    }
    DBRecordCursor cursor;
    DBTransaction transaction;
    ASSERT_EQ(0, int(CreateIn(Portal(kChild, {}, 6), cursor, transaction)));
    EXPECT_EQ("", Value(cursor, kMatch));
    EXPECT_EQ(1u, transaction.GetRowCount());
    DBRecordCursor::ReleaseRowLocks(transaction, 0);
}

// A sorted portal's new record also joins the parent's unsorted set, and the one that
// ignores record access when the parent's user is restricted. A cursor on no related set
// cannot be linked.
TEST_F(PortalCreation, ASortedPortalShowsTheRecordInTheUnsortedSets) {
    Relate(kDirect, kParent, kChild, {Join(DBJoinPred::kEqual, kMatch, kMatch)});
    Store(kParent, 1, kMatch, "P7");
    RefCountedObjPtr<PortalSet> unsorted = Portal(kChild, {}, kDirect);
    mMaker.mSets[kChild] = unsorted;
    CursorTest::RowAccess all;
    for (bool restricted : {false, true}) {
        mTestUser->mGlobal = !restricted;
        mTestUser->mPrivileges = restricted ? &all : nullptr;
        mMaker.mAsked.clear();
        unsorted->mOrder.clear();
        RefCountedObjPtr<PortalSet> portal = Portal(kChild, {}, kDirect);
        portal->mSortedSet = true;
        DBRecordCursor cursor;
        DBTransaction transaction;
        ASSERT_EQ(0, int(CreateIn(portal, cursor, transaction)));
        const std::vector<std::string> asked =
            restricted ? std::vector<std::string>{"130", "130 unrestricted"} : std::vector<std::string>{"130"};
        EXPECT_EQ(asked, mMaker.mAsked);
        EXPECT_EQ(restricted ? (Ids{IdOf(cursor), IdOf(cursor)}) : (Ids{IdOf(cursor)}), unsorted->mOrder);
        EXPECT_TRUE(unsorted->IsKeptBy(transaction));
        DBRecordCursor::ReleaseRowLocks(transaction, 0);
    }
    mTestUser->mGlobal = true;
    mTestUser->mPrivileges = nullptr;

    DBRecordCursor plain = On(kChild, {1, 2, 3}, 0);
    DBTransaction transaction;
    ASSERT_EQ(0, int(plain.Create(transaction, nullptr, true)));
    EXPECT_EQ(415, int(plain.CascadeCreate(transaction, nullptr)));
    EXPECT_EQ(DBTransaction::kRowStateNew, transaction.GetRowState(plain)) << "nothing else happens";
    DBRecordCursor::ReleaseRowLocks(transaction, 0);
}

}  // namespace
}  // namespace Quarn
