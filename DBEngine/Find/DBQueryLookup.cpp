// The default query engine's lookups: the first related record, or, when none is related
// and the lookup asks for it, the record of the nearest value, found through the target's
// value indexes here or on its host. Small hosted tables joined on one equal field, and
// hosts too old to run the nearest-value program, are looked up by the query kernel
// probing the target's indexes from this process.

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Find/DBProgramPosition.h"
#include "DBEngine/Find/DBQuery.h"
#include "DBEngine/Find/DBQueryHosting.h"
#include "DBEngine/Find/DBQueryProgram.h"
#include "DBEngine/Find/DBQueryProgramRunner.h"
#include "DBEngine/Find/ZRBCursorIter.h"
#include "DBEngine/Find/ZRBINLJoinIter.h"
#include "DBEngine/Find/ZRBOneRowCursorIter.h"
#include "DBEngine/Find/ZRBQueryEnv.h"
#include "DBEngine/Find/ZRBRidListResultIter.h"
#include "DBEngine/Find/ZRBScanIter.h"
#include "DBEngine/Schema/DBRelationCatalog.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBRelatedSet.h"
#include "DBEngine/Sets/DBResultSet.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Remote/RCTransaction.h"
#include "Support/Runtime/Mutex.h"
#include "Support/Runtime/Task.h"
#include "Support/Runtime/Thread.h"

namespace Quarn {

namespace {

using namespace QueryHosting;
using DataKey = HBKey<HBAbstractKey::kMaxLength>;

constexpr int kOutOfStack = 7;
constexpr int kNoRelationPath = 103;
constexpr long kLookupTask = 137;
// Hosted lookup tables below this many records, joined on one equal field, are probed
// from here rather than through a related set built on the host.
constexpr long long kSmallHostedTable = 25000;
// Hosts up to this version do not run the nearest-value program.
constexpr uint32_t kOldHostVersion = 3;

// The relationship's predicates in stored order.
std::vector<DBJoinPred> PredicatesOf(const DBRelation& relation) {
    std::vector<DBJoinPred> predicates;
    HBSerialKey<9> key{std::in_place, 0};
    DBJoinPred predicate;
    for (bool more = relation.GetFirstJoinPredicate(key, predicate); more;
         more = relation.GetNextJoinPredicate(key, predicate))
        predicates.push_back(predicate);
    return predicates;
}

// The operator as the index join applies it to the lookup side's field: the stored one
// (left OP right) mirrored when the lookup occurrence is on the right.
DBJoinPred::Type KernelOperator(DBJoinPred::Type op, bool lookupIsRight) {
    if (!lookupIsRight) return op;
    switch (op) {
        case DBJoinPred::kLess: return DBJoinPred::kGreater;
        case DBJoinPred::kLessOrEqual: return DBJoinPred::kGreaterOrEqual;
        case DBJoinPred::kGreater: return DBJoinPred::kLess;
        case DBJoinPred::kGreaterOrEqual: return DBJoinPred::kLessOrEqual;
        default: return op;
    }
}

// File users ended so far: a kept lookup plan names file users by address, which a later
// file user may take over.
std::atomic<uint64_t> sFileUsersEnded{0};

// The fields of lookups kept by each thread (the source's and the target's): a copy of a
// kept field costs less than a field made anew (its catalog found, its definition read), and
// reads its definition and its access level again where they changed as that field would.
// Kept while the file user's catalogs do not change; a file user's end drops every thread's
// kept fields while the file user is still whole (they hold its catalogs).
class KeptFields {
public:
    KeptFields() {
        const std::lock_guard<std::mutex> hold(AllMutex());
        All().push_back(this);
    }
    ~KeptFields() {
        {
            const std::lock_guard<std::mutex> hold(AllMutex());
            std::vector<KeptFields*>& all = All();
            all.erase(std::remove(all.begin(), all.end(), this), all.end());
        }
        Drop();
    }
    KeptFields(const KeptFields&) = delete;
    KeptFields& operator=(const KeptFields&) = delete;

    // The field of the base table, from the kept one where it stands.
    DBField Get(const DBFileUser& user, const HBSerialKey<5>& table, const HBAbstractKey& field) {
        const uint32_t generation = user.GetCatalogGeneration(), changes = user.GetCatalogChangeCount();
        {
            const std::lock_guard<std::mutex> hold(mMutex);
            for (auto kept = mEntries.begin(); kept != mEntries.end(); ++kept) {
                if (kept->user != &user || kept->table != table || !(kept->field == field)) continue;
                if (kept->generation == generation && kept->changes == changes) return DBField(*kept->prototype);
                mEntries.erase(kept);
                break;
            }
        }
        DBField made(user, table, field);
        // Its definition read first, for the copies to take.
        (void)made.GetFieldDefinition();
        Entry entry{&user, generation, changes, table, HBSerialKey<5>{std::in_place, 0},
                    std::make_unique<DBField>(made)};
        entry.field = field;
        const std::lock_guard<std::mutex> hold(mMutex);
        if (mEntries.size() >= kMost) mEntries.erase(mEntries.begin());
        mEntries.push_back(std::move(entry));
        return made;
    }

    // A file user ends: every thread's kept fields go.
    static void DropAll() {
        const std::lock_guard<std::mutex> hold(AllMutex());
        for (KeptFields* kept : All()) kept->Drop();
    }

private:
    static constexpr size_t kMost = 8;
    struct Entry {
        const DBFileUser* user;
        uint32_t generation, changes;
        HBSerialKey<5> table, field;
        std::unique_ptr<DBField> prototype;
    };
    void Drop() {
        std::vector<Entry> gone;
        const std::lock_guard<std::mutex> hold(mMutex);
        gone.swap(mEntries);
    }
    // Never destroyed: threads may end after the process's statics.
    static std::mutex& AllMutex() {
        static std::mutex* mutex = new std::mutex;
        return *mutex;
    }
    static std::vector<KeptFields*>& All() {
        static std::vector<KeptFields*>* all = new std::vector<KeptFields*>;
        return *all;
    }

    std::mutex mMutex;
    std::vector<Entry> mEntries;
};

thread_local KeptFields tKeptFields;

// What reading a lookup's first related record from the target's index needs of the
// relationship, read from the catalogs once and kept while neither file user's catalogs
// change and no file user ends. usable is false where the related set must answer.
struct LookupPlan {
    const DBFileUser* user = nullptr;
    HBSerialKey<5> from{std::in_place, 0}, occurrence{std::in_place, 0};
    uint64_t ended = 0;
    uint32_t generation = 0, changes = 0;
    const DBFileUser* targetUser = nullptr;
    uint32_t targetGeneration = 0, targetChanges = 0;
    bool usable = false;
    DBJoinPred predicate;  // target field first
    HBSerialKey<5> targetTable{std::in_place, 0};
    DBFieldSpec spec;
    DBJoinFieldInfo info;
    // The base table of the field spec's table, whose field catalog the source field is
    // read from (empty where the field is made from the field spec itself: a temporary
    // table).
    HBSerialKey<5> fieldTable{std::in_place, 0};
    // The temporary file and its change count at which no related set was kept from the
    // source occurrence into the occurrence: while the count stays, none is.
    mutable const HBFile* noSetsIn = nullptr;
    mutable uint64_t noSetsAt = 0;
    // The same for a count at which some set was kept: while it stays, one is.
    mutable const HBFile* setsIn = nullptr;
    mutable uint64_t setsAt = 0;

    bool Stands(const DBFileUser& by, const HBSerialKey<5>& source, const HBSerialKey<5>& to) const {
        return user == &by && from == source && occurrence == to && ended == sFileUsersEnded.load() &&
               generation == by.GetCatalogGeneration() && changes == by.GetCatalogChangeCount() &&
               (!targetUser || (targetGeneration == targetUser->GetCatalogGeneration() &&
                                targetChanges == targetUser->GetCatalogChangeCount()));
    }
};

// The relationship read into the plan: usable for an unsorted relationship of one equality
// straight from the source occurrence into a local stored table of a non-global field,
// where the related set is the union of the index entries of the record's values.
void ReadPlan(LookupPlan& plan, const DBFileUser& user, const HBSerialKey<5>& from, const HBSerialKey<5>& occurrence) {
    plan = LookupPlan();
    plan.user = &user;
    plan.from = from;
    plan.occurrence = occurrence;
    // Taken before the catalogs are read: a change while they are read shows at the next use.
    plan.ended = sFileUsersEnded.load();
    plan.generation = user.GetCatalogGeneration();
    plan.changes = user.GetCatalogChangeCount();
    DBRelationCatalog* relations = user.GetRelationCatalog();
    if (!relations) return;
    DBRelation relation(*relations, KUnknown);
    bool direction = true;
    if (!relation.SetAtLast(from, occurrence, direction)) return;
    if (relation.IsCartesianProduct(direction) || relation.GetSortRelated(direction)) return;
    const DBFileUser& relationUser = relation.GetCatalog().GetFileUser();
    if (&relationUser != &user) return;
    const DBTableAlias source(user, relation.GetRelatedTable(!direction));
    const DBTableAlias target(user, occurrence);
    if (source.GetKey() != from || source.IsForeignTable(false) || target.IsForeignTable(false)) return;
    const DBFileUser* sourceUser = nullptr;
    const DBFileUser* targetUser = nullptr;
    HBSerialKey<5> sourceTable{std::in_place, 0};
    if (!BaseTable(source, sourceUser, sourceTable) || !BaseTable(target, targetUser, plan.targetTable)) return;
    if (!targetUser || IsHosted(sourceUser) || IsHosted(targetUser)) return;
    if (targetUser != &user) {
        plan.targetUser = targetUser;
        plan.targetGeneration = targetUser->GetCatalogGeneration();
        plan.targetChanges = targetUser->GetCatalogChangeCount();
    }
    std::vector<DBJoinPred> predicates = PredicatesOf(relation);
    if (predicates.size() != 1) return;
    if (direction) predicates[0].Reverse();
    if (predicates[0].GetType() != DBJoinPred::kEqual) return;
    std::vector<DBFieldSpec> specs;
    std::vector<DBJoinFieldInfo> infos;
    if (DBQueryProgram::CreateFieldSpecList(specs, infos, from, relation, !direction) != 0 || specs.size() != 1)
        return;
    plan.predicate = predicates[0];
    plan.spec = specs[0];
    plan.info = infos[0];
    // The field catalog the file user gives for the field spec's table, found as it finds it.
    const HBSerialKey<5>& specTable = plan.spec.GetTableKey();
    if (DBTableAlias::IsBaseTable(specTable)) {
        plan.fieldTable = specTable;
    } else if (!DBTableAlias::IsTemporaryTable(specTable) && DBTableAlias::IsTableAlias(specTable)) {
        if (const DBTableAliasCatalog* occurrences = user.GetTableAliasCatalog()) {
            const HBSerialKey<5> base = occurrences->GetBaseTable(specTable);
            if (DBTableAlias::IsBaseTable(base)) plan.fieldTable = base;
        }
    }
    plan.usable = true;
}

// The thread's kept plan for the lookup (a few, the oldest read again first).
const LookupPlan& PlanFor(const DBFileUser& user, const HBSerialKey<5>& from, const HBSerialKey<5>& occurrence) {
    constexpr size_t kPlans = 8;
    thread_local LookupPlan plans[kPlans];
    thread_local size_t next = 0;
    for (const LookupPlan& plan : plans)
        if (plan.Stands(user, from, occurrence)) return plan;
    LookupPlan& plan = plans[next];
    next = (next + 1) % kPlans;
    ReadPlan(plan, user, from, occurrence);
    return plan;
}

// What a lookup read from the index at once works in: the record's value, from the pool
// of temporary values, and the list of its keys, whose room the thread keeps for its next
// lookups. A lookup reached from the record read (a calculation's) takes its own.
class LookupScratch {
public:
    LookupScratch() : mValue(DBData::GrabTempBuffer()) {
        if (!tSpareKeys.empty()) {
            mKeys = std::move(tSpareKeys.back());
            tSpareKeys.pop_back();
        }
    }
    LookupScratch(const LookupScratch&) = delete;
    LookupScratch& operator=(const LookupScratch&) = delete;
    ~LookupScratch() {
        DBData::ReleaseTempBuffer(mValue);
        // A long list of a record of many values is let go rather than kept for good.
        if (tSpareKeys.size() < kKeptLists && mKeys.capacity() <= kKeptKeys) {
            mKeys.clear();
            tSpareKeys.push_back(std::move(mKeys));
        }
    }

    DBData& Value() { return *mValue; }
    std::vector<DataKey>& Keys() { return mKeys; }

private:
    static constexpr size_t kKeptLists = 4, kKeptKeys = 16;
    static thread_local std::vector<std::vector<DataKey>> tSpareKeys;
    DBData* mValue;
    std::vector<DataKey> mKeys;
};

thread_local std::vector<std::vector<DataKey>> LookupScratch::tSpareKeys;

// The first record related to the cursor's record in the occurrence read from the
// target's index, without building the related set, where the plan allows: that set's
// first record is the lowest id among the index entries of the record's values; without
// one, for a lookup of the nearest value, that record in nearest (KUnknown for none). False
// where the related set must answer (see ReadPlan; a scripted set maker, a find request,
// a table that reports a failure, viewing decided record by record); otherwise error holds
// what the related set would have given.
bool FirstRelatedAtOnce(const DBRecordCursor& cursor, const HBSerialKey<5>& occurrence, short repetition,
                        uint8_t lookupType, bool& related, HBSerialKey<9>& found, HBSerialKey<9>& nearest,
                        DBError& error) {
    related = false;
    nearest = KUnknown;
    if (DBRelatedSetMaker::Get() || cursor.IsFindRequest()) return false;
    const DBFileUser* user = cursor.GetTableAliasFile();
    if (!user) return false;
    const LookupPlan& plan = PlanFor(*user, cursor.GetTableAliasKey(), occurrence);
    if (!plan.usable) return false;
    const DBFileUser& targetUser = plan.targetUser ? *plan.targetUser : *user;
    const DBTableProxy* proxy = user->GetTableProxy(occurrence);
    const DBTableProxy* targetProxy = targetUser.GetTableProxy(plan.targetTable);
    // The occurrence's proxy is mostly the target table's own: its status is asked once.
    if (!proxy || proxy->GetStatus() != 0 || !targetProxy || (targetProxy != proxy && targetProxy->GetStatus() != 0))
        return false;
    // A set kept for the record (a portal's, perhaps with rows of an open transaction)
    // answers as it stands.
    HBFile* temp = user->GetTempFile();
    if (!temp) return false;
    if (plan.noSetsIn != temp || plan.noSetsAt != temp->GetChangeCount()) {
        // Counted before the look: a set kept while it looks moves the count past it.
        const uint64_t count = temp->GetChangeCount();
        HBKey<64> setKey{std::in_place, 0}, sets{std::in_place, 0};
        HBPosition root;
        if (!DBRelatedSet::MakeSetKey(cursor, occurrence, nullptr, nullptr, repetition, setKey) ||
            !sets.Concat(KJoinResults, cursor.GetTableAliasKey(), occurrence) || !root.SetAnchorToRoot(temp))
            return false;
        if (root.Get(sets) == HBPosition::kNoEntry) {
            plan.noSetsIn = temp;
            plan.noSetsAt = count;
        } else if (root.Get(setKey) != HBPosition::kNoEntry) {
            return false;
        }
    }
    // Copied: the plan may be read again for another lookup while this one runs (a
    // calculation reached from the record read).
    const DBJoinPred predicate = plan.predicate;
    const DBFieldSpec spec = plan.spec;
    const DBJoinFieldInfo info = plan.info;
    const HBSerialKey<5> targetTable = plan.targetTable;
    const HBSerialKey<5> fieldTable = plan.fieldTable;

    const ThreadSession session(*user);
    // The record is read through the caller's cursor: walking records, its place on the
    // last one read makes the step to the next one short.
    // From the base table the plan found: reading the occurrence from the catalogs again
    // for each lookup costs as much as the index read.
    const DBField field = DBTableAlias::IsBaseTable(fieldTable)
                              ? DBQueryProgram::KeptLookupField(*user, fieldTable, spec.GetFieldKey())
                              : DBField(*user, spec);
    LookupScratch scratch;
    DBData& value = scratch.Value();
    std::vector<DataKey>& keys = scratch.Keys();
    auto keep = [&](const HBAbstractKey& key) { keys.emplace_back(std::in_place, 0) = key; };
    const DBError read = DBQueryProgram::ProjectFieldKeys(cursor, repetition, spec, info, field, value, keep);
    if (read != 0) {
        error = read;
        return true;
    }
    bool answered = false;
    HBSerialKey<9> first{std::in_place, 0};
    const DBError joined =
        DBQueryProgram::LocalFirstJoined(&targetUser, predicate, targetTable, keys, lookupType, answered, first, nearest);
    if (!answered) return false;
    error = joined;
    if (error == 0 && !first.IsEmpty() && first != KUnknown) {
        found = first;
        related = true;
    }
    return true;
}

// Every record related to the cursor's record in the occurrence (the set of repetition 0,
// unsorted and unfiltered) read from the target's index into a set made in memory,
// without building the related set, where the plan allows and no set lives for the record
// or is kept for any record of the two occurrences (a kept set answers as it stands; with
// none kept, telling so costs no read while the temporary file is unchanged). False, set
// left alone, where the related set must answer; otherwise error holds the join's outcome,
// the set's ids cleared on an error.
bool AllRelatedAtOnce(const DBRecordCursor& cursor, const HBSerialKey<5>& occurrence, DBRelatedSetPtr& set,
                      DBError& error) {
    if (DBRelatedSetMaker::Get() || cursor.IsFindRequest()) return false;
    const DBFileUser* user = cursor.GetTableAliasFile();
    if (!user) return false;
    const LookupPlan& plan = PlanFor(*user, cursor.GetTableAliasKey(), occurrence);
    if (!plan.usable) return false;
    HBFile* temp = user->GetTempFile();
    if (!temp) return false;
    const uint64_t count = temp->GetChangeCount();
    if (plan.setsIn == temp && plan.setsAt == count) return false;
    const DBFileUser& targetUser = plan.targetUser ? *plan.targetUser : *user;
    DBTableProxy* proxy = user->GetTableProxy(occurrence);
    const DBTableProxy* targetProxy = targetUser.GetTableProxy(plan.targetTable);
    if (!proxy || proxy->GetStatus() != 0 || !targetProxy || (targetProxy != proxy && targetProxy->GetStatus() != 0))
        return false;
    HBKey<64> setKey{std::in_place, 0};
    if (!DBRelatedSet::MakeSetKey(cursor, occurrence, nullptr, nullptr, 0, setKey)) return false;
    // A set living for the record (a portal's, perhaps with rows of its own) answers as
    // it stands.
    {
        MutexHolder hold(proxy->GetRowSetLock());
        if (proxy->FindRowSet(*user, setKey)) return false;
    }
    if (plan.noSetsIn != temp || plan.noSetsAt != count) {
        // Counted before the look: a set kept while it looks moves the count past it.
        HBKey<64> sets{std::in_place, 0};
        HBPosition root;
        if (!sets.Concat(KJoinResults, cursor.GetTableAliasKey(), occurrence) || !root.SetAnchorToRoot(temp))
            return false;
        if (root.Get(sets) != HBPosition::kNoEntry) {
            plan.setsIn = temp;
            plan.setsAt = count;
            return false;
        }
        plan.noSetsIn = temp;
        plan.noSetsAt = count;
    }
    const DBJoinPred predicate = plan.predicate;
    const DBFieldSpec spec = plan.spec;
    const DBJoinFieldInfo info = plan.info;
    const HBSerialKey<5> targetTable = plan.targetTable;
    const HBSerialKey<5> fieldTable = plan.fieldTable;

    const ThreadSession session(*user);
    const DBField field = DBTableAlias::IsBaseTable(fieldTable)
                              ? DBQueryProgram::KeptLookupField(*user, fieldTable, spec.GetFieldKey())
                              : DBField(*user, spec);
    LookupScratch scratch;
    DBData& value = scratch.Value();
    std::vector<DataKey>& keys = scratch.Keys();
    auto keep = [&](const HBAbstractKey& key) { keys.emplace_back(std::in_place, 0) = key; };
    if (DBQueryProgram::ProjectFieldKeys(cursor, 0, spec, info, field, value, keep) != 0) return false;
    DBRelatedSetPtr made = DBRelatedSetPtr::MakeInMemory(*user, occurrence);
    DBAbstractRidList* found = made ? made->GetEditableRowIdList() : nullptr;
    if (!found) return false;
    bool answered = false;
    const DBError joined = DBQueryProgram::LocalEqualJoined(&targetUser, predicate, targetTable, keys, answered, *found);
    if (!answered) return false;
    error = joined;
    if (error != 0) found->Clear();
    set = made;
    return true;
}

// The first record of the set related to the cursor's record in the occurrence, when
// there is one (related stays false otherwise).
DBError FirstRelated(const DBRecordCursor& cursor, const HBSerialKey<5>& occurrence, short repetition,
                     bool& related, HBSerialKey<9>& found) {
    related = false;
    DBRelatedSetPtr set;
    if (DBError error = set.Reset(cursor, occurrence, nullptr, nullptr, repetition); error != 0) return error;
    const DBAbstractRidList* list = set ? set->GetRowIdList() : nullptr;
    if (!list || list->IsClear()) return 0;
    DBRecordCursor first(set);
    if (!first.Get(1)) return 0;
    found = first.GetRowKey();
    related = true;
    return 0;
}

// The nearest-value search as a query program: the source values projected here, then
// the target's indexes searched here or by the target's host.
DBError ProgramLookup(const DBRecordCursor& cursor, short repetition, const HBSerialKey<5>& occurrence,
                      uint8_t lookupType, const DBTableAlias& lookup, HBSerialKey<9>& found) {
    const DBFileUser* user = cursor.GetTableAliasFile();
    DBRelationCatalog* relations = user->GetRelationCatalog();
    if (!relations) return kNoRelationPath;
    DBRelation relation(*relations, KUnknown);
    bool direction = true;
    if (!relation.SetAtLast(cursor.GetTableAliasKey(), occurrence, direction)) return kNoRelationPath;
    HBSerialKey<5> sourceKey{std::in_place, 0};
    sourceKey = relation.GetRelatedTable(!direction);
    const bool direct = sourceKey == cursor.GetTableAliasKey();
    const DBFileUser* targetUser = nullptr;
    HBSerialKey<5> targetTable{std::in_place, 0};
    if (!BaseTable(lookup, targetUser, targetTable)) return DBError::kTableMissing;
    const bool hosted = IsHosted(targetUser);
    RCConnection* connection = hosted ? ConnectionOf(targetUser) : nullptr;
    if (hosted && !connection) return RCTransaction::kConnectionDown;

    const ThreadSession session(*user);
    Task task(kLookupTask, 0, 0, 0);
    DBQueryProgramRunner runner(*user);
    runner.SetTask(&task);
    runner.SetRemoteConnection(connection);
    DBProgramPosition* program = runner.GetProgramPosition();
    DataKey values{std::in_place, 0};
    if (!program || !program->GetNextUploadDataKey(values)) return DBError::kFileIOError;
    std::vector<DBFieldSpec> specs;
    std::vector<DBJoinFieldInfo> infos;
    DBError error = DBQueryProgram::CreateFieldSpecList(specs, infos, sourceKey, relation, !direction);
    if (error != 0) return error;
    if (direct) {
        error = DBQueryProgram::LocalProjection(user, cursor, repetition, specs, infos, program->GetAreaPosition(),
                                                values);
    } else {
        // The first record of the intermediate set, at every repetition.
        DBRelatedSetPtr intermediate;
        if (error = intermediate.Reset(cursor, sourceKey, nullptr, nullptr, repetition); error != 0) return error;
        DBRecordCursor first(intermediate);
        if (!first.Get(1)) return DBQuery::kNoMatch;
        error = DBQueryProgram::LocalProjection(user, first, 0, specs, infos, program->GetAreaPosition(), values);
    }
    if (error != 0) return error;

    HBSerialKey<9> nearest{std::in_place, 0};
    if (!hosted) {
        std::vector<DBJoinPred> predicates = PredicatesOf(relation);
        for (DBJoinPred& predicate : predicates)
            if (direction) predicate.Reverse();
        error = DBQueryProgram::LocalLookupProjection(targetUser, predicates, targetTable, program->GetAreaPosition(),
                                                      values, lookupType, nearest);
        if (error != 0) return error;
    } else {
        HBPosition instruction, predicateNode;
        HBKey<32> number{std::in_place, 0};
        DataKey answer{std::in_place, 0}, predicates{std::in_place, 0};
        if (!program->CreateNextInstruction(17, instruction, number) ||
            !instruction.Put(KLookupHigher, lookupType == DBQueryProgram::kNextHigher ? KTrue : KFalse) ||
            !instruction.Put(KTableKey, targetTable) ||
            !DBProgramPosition::PutFileId(instruction, DBProgramPosition::FileIdOf(*targetUser)))
            return DBError::kFileIOError;
        DBProgramPosition::PutGlobalAccessKey(instruction, number, *targetUser);
        if (!instruction.Put(KSrc, values) || !program->GetNextDownloadDataKey(answer) ||
            !instruction.Put(KDest, answer) || !program->GetNextUploadDataKey(predicates) ||
            !instruction.Put(KJoinPreds, predicates) || !program->GetDataPosition(predicateNode, predicates))
            return DBError::kFileIOError;
        instruction.Disassociate();
        error = DBQueryProgram::WriteJoinPredicates(predicateNode, relation, direction);
        predicateNode.Disassociate();
        if (error != 0) return error;
        if (error = runner.Execute(user->GetSession()); error != 0) return error;
        HBPosition node;
        HBKey<10> read{std::in_place, 0};
        if (!node.GetAnchor(program->GetAreaPosition(), answer) ||
            node.Get(KBegin, read, 10) != HBPosition::kValue || !read.IsValidSerialKey())
            return DBQuery::kNoMatch;
        nearest = read;
    }
    // Every predicate left records the related set did not show (they were filtered
    // away): nothing to copy.
    if (nearest.IsEmpty() || nearest == KUnknown) return DBQuery::kNoMatch;
    found = nearest;
    return 0;
}

}  // namespace

DBField DBQueryProgram::KeptLookupField(const DBFileUser& user, const HBSerialKey<5>& table,
                                        const HBAbstractKey& field) {
    return tKeptFields.Get(user, table, field);
}

bool DBQuery::LocalRelatedAtOnce(const DBRecordCursor& cursor, const HBSerialKey<5>& occurrence,
                                 DBRelatedSetPtr& set, DBError& error) {
    const Thread* thread = Thread::CurrentThread();
    if (thread && thread->OutOfStack()) return false;
    return AllRelatedAtOnce(cursor, occurrence, set, error);
}

void DBQuery::FileUserEnded() {
    sFileUsersEnded.fetch_add(1);
    KeptFields::DropAll();
}

DBError DBQuery::LocalPerformLookup(const DBRecordCursor& cursor, short repetition, const HBSerialKey<5>& occurrence,
                                    uint8_t lookupType, HBSerialKey<9>& found) {
    const Thread* thread = Thread::CurrentThread();
    if (thread && thread->OutOfStack()) return kOutOfStack;
    const DBFileUser* user = cursor.GetTableAliasFile();
    if (!user) return DBError::kFileMissing;
    // A local target answers from its index where it can, before the occurrences are read.
    bool related = false;
    DBError error = 0;
    HBSerialKey<9> nearest{std::in_place, 0};
    if (FirstRelatedAtOnce(cursor, occurrence, repetition, lookupType, related, found, nearest, error)) {
        if (error != 0 || related) return error;
        if (lookupType != DBQueryProgram::kNextLower && lookupType != DBQueryProgram::kNextHigher) return kNoMatch;
        if (nearest.IsEmpty() || nearest == KUnknown) return kNoMatch;
        found = nearest;
        return 0;
    }
    const DBTableAlias lookup(*user, occurrence);
    const bool foreign = lookup.IsForeignTable(false);
    const DBFileUser* targetUser = lookup.GetBaseTableFile();
    const bool hosted = IsHosted(targetUser) && !foreign;

    if (hosted) {
        // A single equal predicate straight from the cursor's occurrence, into a small
        // table, is probed from here.
        DBRelationCatalog* relations = user->GetRelationCatalog();
        if (!relations) return kNoRelationPath;
        DBRelation relation(*relations, KUnknown);
        bool direction = true;
        bool single = true;
        if (relation.SetAtLast(cursor.GetTableAliasKey(), occurrence, direction)) {
            const std::vector<DBJoinPred> predicates = PredicatesOf(relation);
            single = relation.GetRelatedTable(!direction) == cursor.GetTableAliasKey() && predicates.size() == 1 &&
                     predicates[0].GetType() == DBJoinPred::kEqual;
        }
        if (single) {
            const DBTableProxy* proxy = lookup.GetTableProxy();
            if (!proxy || proxy->GetRowCount() < kSmallHostedTable)
                return PerformLocalLookup(cursor, repetition, occurrence, lookupType, found);
        }
    }

    if (error = FirstRelated(cursor, occurrence, repetition, related, found); error != 0 || related) return error;
    if (lookupType != DBQueryProgram::kNextLower && lookupType != DBQueryProgram::kNextHigher) return kNoMatch;
    if (foreign) return kNoMatch;
    if (hosted && HostVersionOf(targetUser) <= kOldHostVersion)
        return PerformLocalLookup(cursor, repetition, occurrence, lookupType, found);
    return ProgramLookup(cursor, repetition, occurrence, lookupType, lookup, found);
}

DBError DBQuery::PerformLocalLookup(const DBRecordCursor& cursor, short repetition, const HBSerialKey<5>& occurrence,
                                    uint8_t lookupType, HBSerialKey<9>& found) {
    const DBFileUser* user = cursor.GetTableAliasFile();
    DBRelationCatalog* relations = user ? user->GetRelationCatalog() : nullptr;
    if (!relations) return kNoRelationPath;
    DBRelation relation(*relations, KUnknown);
    bool direction = true;
    if (!relation.SetAtLast(cursor.GetTableAliasKey(), occurrence, direction)) return kNoRelationPath;
    const std::vector<DBJoinPred> predicates = PredicatesOf(relation);
    if (predicates.empty()) return kNoRelationPath;
    HBSerialKey<5> sourceKey{std::in_place, 0};
    sourceKey = relation.GetRelatedTable(!direction);
    const bool direct = sourceKey == cursor.GetTableAliasKey();
    const ThreadSession session(*user);

    ZRB::QueryEnv env(*user, nullptr, nullptr, true);
    // The first predicate that is not cartesian; the last one when all are.
    size_t first = 0;
    while (first + 1 < predicates.size() && predicates[first].GetType() == DBJoinPred::kCartesian) ++first;
    const DBJoinPred& predicate = predicates[first];
    const DBFieldSpec outerSpec(sourceKey, predicate.GetRelatedField(!direction), direct ? repetition : 1);
    const DBFieldSpec innerSpec(occurrence, predicate.GetRelatedField(direction), 1);

    DBRecordCursor row(cursor);
    DBRelatedSetPtr intermediate;
    bool single = false;
    if (direct) {
        env.AppendIterator(new ZRB::OneRowCursorIter(env, &row));
        single = repetition != 0;
    } else {
        if (DBError error = intermediate.Reset(cursor, sourceKey, nullptr, nullptr, repetition); error != 0)
            return error;
        env.AppendIterator(new ZRB::CursorIter(env, DBRowSetPtr(intermediate.Get()), 0));
    }
    env.mTableKeys.push_back(sourceKey);
    ZRB::INLJoinIter* join = nullptr;
    if (predicate.GetType() == DBJoinPred::kCartesian) {
        env.AppendIterator(new ZRB::ScanIter(env, occurrence, 1));
    } else {
        join = new ZRB::INLJoinIter(env, 1, 0, outerSpec, innerSpec);
        join->SetJoinOp(KernelOperator(predicate.GetType(), direction));
        join->mSingleRepetition = single;
        env.AppendIterator(join);
    }
    env.mTableKeys.push_back(occurrence);

    HBTempPosition area(user->GetTempFile());
    DBRidList matches(area, KBegin, false), candidates(area, KIndex, false), scratch(area, KType, false);
    matches.Clear();
    candidates.Clear();
    auto* collect = new ZRB::RidListResultIter(env, 2, 1, matches);
    env.AppendIterator(collect);
    // The iterators were made on the schema as it stands now: setting them up may have
    // read a hosted file's catalogs into its cache, which counts as a change.
    env.mCatalogChangeCount = user->GetCatalogChangeCount();
    Task task(kLookupTask, 0, 0, 0);
    task.Begin();
    DBError error = env.Execute(task);

    // Each further predicate narrows the matches; the candidates keep the records that
    // passed the predicates before the one that left none.
    for (size_t next = first + 1; next < predicates.size() && error == 0 && !matches.IsClear() && join; ++next) {
        const DBJoinPred& further = predicates[next];
        if (further.GetType() == DBJoinPred::kCartesian) continue;
        scratch.Clear();
        collect->mResult = &scratch;
        join->ReInitialize(env, DBFieldSpec(sourceKey, further.GetRelatedField(!direction), direct ? repetition : 1),
                           DBFieldSpec(occurrence, further.GetRelatedField(direction), 1));
        join->SetJoinOp(KernelOperator(further.GetType(), direction));
        join->mSingleRepetition = single;
        candidates.Copy(matches);
        env.mCatalogChangeCount = user->GetCatalogChangeCount();
        error = env.Execute(task);
        matches.AndRids(scratch);
    }

    if (error == 0) {
        if (!matches.IsClear()) {
            DBRidListIter walk(&matches, false, false);
            walk.GetBegin();
            HBSerialKey<9> lowest{std::in_place, 0};
            if (walk.NextRid(lowest)) found = lowest;
            // With the relationship's sort, the first record in that order.
            if (relation.GetSortRelated(direction) && !matches.HasOneRid()) {
                DBResultSetPtr sorted;
                HBSerialKey<5> none{std::in_place, 0};
                none = KNull;
                if (sorted.Reset(*user, occurrence, none, &matches, false) == 0 && sorted &&
                    sorted->Sort(relation.GetSortSpec(direction), true) == 0) {
                    const std::unique_ptr<DBCursor> ordered = sorted->MakeCursor();
                    if (ordered && ordered->Get(1)) found = ordered->GetRowKey();
                }
            }
        } else if ((lookupType == DBQueryProgram::kNextLower || lookupType == DBQueryProgram::kNextHigher) && join) {
            error = env.Lookup(lookupType, candidates.IsClear() ? nullptr : &candidates, found, task);
        } else {
            error = kNoMatch;
        }
    }
    task.End();
    return error;
}

}  // namespace Quarn
