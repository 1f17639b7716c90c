/*
 * Reads, edits and checks relationships between table occurrences, and answers questions about the
 * graph they form. A relationship's own node holds its definition and predicates, while the links
 * and paths live in the occurrence catalog, so edits here have to keep the two in step. SetTables
 * is the step that does this, and Abort, DoDeleteProcessing and DoRecover put the graph right when
 * an edit ends otherwise. Members load their definition lazily into a cache. The catalog also
 * keeps a few path ends for SetAtLast, valid as long as a stamp of change counters stays the same.
 */
#include "DBEngine/Schema/DBRelationCatalog.h"

#include <memory>

#include "DBEngine/Catalogs/DBCatalogIterator.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Depend/DBDepend.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Fields/DBFieldError.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Schema/DBRelationGraph.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBRecoverInfo.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Streams/HBCharStreams.h"
#include "Support/Runtime/SwapStreams.h"

namespace Quarn {

namespace {

// These codes go back to callers as DBError values, where 0 means success.
constexpr int kNotOpen = 8000;
constexpr int kCycle = 8201;
constexpr int kSelfJoin = 8202;
constexpr int kNotJoinable = 8203;
constexpr int kRelationshipMissing = 103;
// Must match the 5 of HBSerialKey<5>: ReadKey's buffer is this plus the length byte, and WriteKey
// cuts longer keys to it.
constexpr unsigned kMaxKeyBytes = 5;
// Engine log texts of a relationship's recovery, and the code of a dropped one.
constexpr unsigned long kLogRelationship = 54;
constexpr unsigned long kLogRelationshipDropped = 69;
constexpr int kRelationshipDropped = 8465;

// A key of the stored form: a length byte and at most 5 bytes that make a key. A longer
// key keeps its first 5 bytes and fails the stream.
bool ReadKey(SwapIStream& stream, HBSerialKey<5>& key) {
    unsigned char raw[kMaxKeyBytes + 1] = {0};
    // The length byte comes from stored data, so the bytes are tested as a key before they are
    // assigned. On failure the caller's key is left as it was.
    if (!stream.Get(raw, sizeof raw) || !HBAbstractKey::IsValid(raw)) return false;
    key = raw;
    return true;
}

void WriteKey(SwapOStream& stream, const HBAbstractKey& key) {
    const unsigned length = key.Length() <= kMaxKeyBytes ? key.Length() : kMaxKeyBytes;
    const unsigned char count = static_cast<unsigned char>(length);
    stream.PutBytes(&count, 1);
    // Byte 0 of a key's bytes is skipped because the length, possibly cut to 5, has just been
    // written in its place.
    stream.PutBytes(key.Bytes() + 1, length);
}

// The length is tested as well as the kind, so a key that passes fits an HBSerialKey<5> without
// loss.
bool IsOccurrenceKey(const HBAbstractKey& key) {
    return key.Length() <= kMaxKeyBytes && DBTableAlias::IsTableAlias(key);
}

}  // namespace

// ---- the definition ----

DBRelation::Definition::Definition() {
    mLeftTable = KUnknown;
    mRightTable = KUnknown;
}

// The order is the stored format and Read must follow it exactly. Note that the right sort
// specification comes before the left one, the reverse of the two table keys.
void DBRelation::Definition::Write(SwapOStream& stream) const {
    WriteKey(stream, mLeftTable);
    WriteKey(stream, mRightTable);
    mRightSortSpec.Write(stream);
    mLeftSortSpec.Write(stream);
    stream.PutSwapped(mOptions);
}

bool DBRelation::Definition::Read(SwapIStream& stream) {
    // Reading goes into a local and is moved over at the end, so a record that breaks off halfway,
    // say after the right sort specification, leaves this definition untouched.
    Definition read;
    if (!ReadKey(stream, read.mLeftTable) || !ReadKey(stream, read.mRightTable)) return false;
    if (!read.mRightSortSpec.Read(stream) || !read.mLeftSortSpec.Read(stream)) return false;
    if (!stream.GetSwapped(read.mOptions)) return false;
    *this = std::move(read);
    return true;
}

// ---- DBRelation ----

DBRelation::DBRelation(DBRelationCatalog& catalog, const HBAbstractKey& key) : DBSchemaMember(catalog, key) {}

// The call to Abort matters for an edit that was never closed: without it the occurrence catalog
// would keep links that no stored definition backs.
DBRelation::~DBRelation() {
    // The graph goes back while the object is whole; then it leaves the catalog's list
    // before its cache goes, since change notices reach live members.
    if (IsOpen()) DBRelation::Abort();
    LeaveCatalog();
}

DBTableAliasCatalog* DBRelation::GetTableAliasCatalog() const {
    return static_cast<const DBSchemaCatalog&>(GetCatalog()).GetTableAliasCatalog();
}

// Loads on first use and returns a reference into the member's cache. Callers that go on to change
// the sides or delete the relationship copy the keys first, since the reference follows the cache.
const DBRelation::Definition& DBRelation::GetDefinition() const {
    if (mDefinitionLoaded) return mDefinition;
    bool read = false;
    HBPosition node;
    if (SetupNodePos(node, GetDataPosKey())) {
        HBCharIStream in(node, KType);
        read = in.Kind() != HBCharIStreamBuffer::kAbsent && mDefinition.Read(in);
        node.Disassociate();
        Release();
    }
    // A failed Read leaves mDefinition as it was, which may be the definition of an earlier load,
    // so it is reset here. The default is then cached like a good result and the node is not read
    // again until ClearCachedData.
    if (!read) mDefinition = Definition();
    mDefinitionLoaded = true;
    return mDefinition;
}

void DBRelation::PutDefinition() {
    if (!IsOpen()) return;
    // Makes sure that a loaded definition is written, not an empty cache. It also means a caller
    // must load the definition before changing fields of mDefinition; otherwise this load would
    // overwrite the changes.
    GetDefinition();
    HBPosition node;
    if (!SetupNodePos(node, GetDataPosKey())) return;
    {
        // The stream has its own block so that it is destroyed while the node position is still
        // attached.
        HBCharOStream out(node, KType);
        mDefinition.Write(out);
    }
    node.Disassociate();
    Release();
    mChanged = true;
}

void DBRelation::ClearCachedData() const {
    // Only the flag is dropped. The old values stay in mDefinition until GetDefinition replaces
    // them.
    mDefinitionLoaded = false;
    DBSchemaMember::ClearCachedData();
}

bool DBRelation::GetFirstJoinPredicate(HBSerialKey<9>& key, DBJoinPred& predicate) const {
    key.SetSerialKeyValue(1);
    return GetNextJoinPredicate(key, predicate);
}

// Each call scans the predicates from the start and takes the first one with a key above the given
// key. With keys 2, 3 and 5 and key at 3, it passes 2 and 3 and returns 5. Since the key alone
// holds the position, the predicate just returned may be deleted without disturbing the walk.
bool DBRelation::GetNextJoinPredicate(HBSerialKey<9>& key, DBJoinPred& predicate) const {
    HBPosition predicates;
    if (!GetDataPos(predicates, KJoinPreds, false)) return false;
    bool found = false;
    HBKey<HBAbstractKey::kMaxLength> entry;
    unsigned char bytes[DBJoinPred::kMaxStoredSize];
    uint32_t size = 0;
    int kind;
    predicates.GetBegin();
    while ((kind = predicates.GetNext(entry, bytes, size, sizeof bytes)) != HBPosition::kNoEntry) {
        // Entries that are no predicate keys are passed over.
        if (entry.Length() > 9 || !entry.IsValidSerialKey() || entry <= key) continue;
        // The key moves on even when the entry turns out to be unreadable, so after a false result
        // it may name the entry that stopped the walk.
        key = entry;
        found = kind == HBPosition::kValue && predicate.Read(bytes, size);
        break;
    }
    predicates.Disassociate();
    Release();
    return found;
}

void DBRelation::DeleteJoinPredicate(const HBAbstractKey& key) {
    if (!IsOpen()) return;
    HBPosition predicates;
    if (!GetDataPos(predicates, KJoinPreds, false)) return;
    // A key that is not there leaves mChanged alone, so a delete without effect does not mark the
    // relationship as changed.
    if (predicates.Delete(key)) mChanged = true;
    predicates.Disassociate();
    Release();
}

// Swaps the graph link first and writes the definition last, so that a refused link never reaches
// the stored form.
DBError DBRelation::SetTables(const HBSerialKey<5>& left, const HBSerialKey<5>& right) {
    if (left == right && left != KUnknown) return kSelfJoin;
    // The definition is written only inside an edit: the graph must not change without it.
    if (!IsOpen()) return kNotOpen;
    DBTableAliasCatalog* occurrences = GetTableAliasCatalog();
    if (!occurrences) return -1;
    const HBSerialKey<5> oldLeft = GetLeftTable(), oldRight = GetRightTable();
    // The old link has to go before the path test below. If A and B are already joined by this
    // relationship, setting A and B again would otherwise find its own link and be refused with
    // 8201.
    occurrences->DisconnectAliases(oldLeft, oldRight);
    DBError error = 0;
    // With a side KUnknown there is nothing to link, and the definition is still written. That is
    // how a relationship is detached from its occurrences.
    if (left != KUnknown && right != KUnknown) {
        HBKey<9> path;
        error = occurrences->GetNextRelation(left, right, path) ? DBError(kCycle)
                                                                 : occurrences->ConnectAliases(left, right, mKey);
    }
    if (error != 0) {
        // The former pair is joined again, so that graph and definition agree.
        if (oldLeft != KUnknown && oldRight != KUnknown) occurrences->ConnectAliases(oldLeft, oldRight, mKey);
        return error;
    }
    mDefinition.mLeftTable = left;
    mDefinition.mRightTable = right;
    PutDefinition();
    return 0;
}

bool DBRelation::SetAtFirst(const HBSerialKey<5>& from, const HBSerialKey<5>& to, bool& fromIsLeft) {
    DBTableAliasCatalog* occurrences = GetTableAliasCatalog();
    HBKey<9> relation;
    if (!occurrences || !occurrences->GetNextRelation(from, to, relation)) return false;
    SetKey(relation);
    fromIsLeft = GetLeftTable() == from;
    return true;
}

// Gets the last relationship by asking for the first step of the reverse path. For occurrences A,
// B, C joined in a row, the step from C towards A is the relationship of B and C, which is the
// last one on the way from A to C.
bool DBRelation::SetAtLast(const HBSerialKey<5>& from, const HBSerialKey<5>& to, bool& toIsRight) {
    const auto& relations = static_cast<const DBRelationCatalog&>(GetCatalog());
    DBRelationCatalog::PathStamp stamp;
    // An open member keeps its key and its own definition; the catalog's kept ends are
    // for members that only read.
    const bool keep = !IsOpen() && relations.GetPathStamp(stamp);
    HBKey<9> relation;
    if (keep) {
        Definition definition;
        if (relations.FindPathEnd(stamp, from, to, relation, definition)) {
            SetKey(relation);
            // Set after SetKey, so that the kept definition is what the cache holds for the new
            // key and the node need not be read.
            mDefinition = std::move(definition);
            mDefinitionLoaded = true;
            toIsRight = mDefinition.mLeftTable != to;
            return true;
        }
    }
    DBTableAliasCatalog* occurrences = GetTableAliasCatalog();
    if (!occurrences || !occurrences->GetNextRelation(to, from, relation)) return false;
    SetKey(relation);
    toIsRight = GetLeftTable() != to;
    // GetDefinition runs before KeepPathEnd is entered, so the second stamp taken there covers
    // both the path lookup and the read of the definition.
    if (keep) relations.KeepPathEnd(stamp, from, to, relation, GetDefinition());
    return true;
}

DBError DBRelation::IsJoinableField(const HBSerialKey<5>& occurrence, const HBSerialKey<5>& field) const {
    const auto& catalog = static_cast<const DBSchemaCatalog&>(GetCatalog());
    RefCountedObjPtr<DBFieldCatalog> fields = catalog.GetFieldCatalog(occurrence);
    // Without a field catalog for the occurrence nothing can be tested, and the field passes.
    // Validate relies on this for sides that have no occurrence yet.
    if (!fields) return 0;
    DBField definition(*fields, field);
    if (definition.GetFieldType() != DBField::kSummary && definition.GetDataType() != kDBContainer) return 0;
    DBError error(kNotJoinable);
    error.Set(DBFieldError(kNotJoinable, catalog.GetFileUser(), DBFieldSpec(occurrence, field, 1)));
    return error;
}

bool DBRelation::IsCartesianProduct(bool side) const {
    HBSerialKey<9> key;
    DBJoinPred predicate;
    if (!GetFirstJoinPredicate(key, predicate)) return false;
    const auto& catalog = static_cast<const DBSchemaCatalog&>(GetCatalog());
    RefCountedObjPtr<DBFieldCatalog> fields = catalog.GetFieldCatalog(GetRelatedTable(side));
    do {
        // In a do-while loop, continue goes to the condition, so this moves on to the next
        // predicate.
        if (predicate.GetType() == DBJoinPred::kCartesian) continue;
        // The field catalog is needed only for predicates that are not cartesian, so its absence
        // counts only here.
        if (!fields) return false;
        DBField field(*fields, predicate.GetRelatedField(side));
        if (!field.IsGlobal()) return false;
    } while (GetNextJoinPredicate(key, predicate));
    return true;
}

// Predicate fields are tested first, even when a side is still KUnknown. The path test comes last
// because it needs two different, known occurrences.
DBError DBRelation::Validate(InteractiveErrorHandler*) {
    const Definition& definition = GetDefinition();
    const HBSerialKey<5> left = definition.mLeftTable, right = definition.mRightTable;
    HBSerialKey<9> key;
    DBJoinPred predicate;
    for (bool more = GetFirstJoinPredicate(key, predicate); more; more = GetNextJoinPredicate(key, predicate)) {
        DBError error = IsJoinableField(left, predicate.GetLeftField());
        if (error == 0) error = IsJoinableField(right, predicate.GetRightField());
        if (error != 0) return error;
    }
    if (left == right && left != KUnknown) return kSelfJoin;
    if (left == KUnknown || right == KUnknown) return 0;
    DBTableAliasCatalog* occurrences = GetTableAliasCatalog();
    HBKey<9> first;
    // The graph holds this relationship's own link at this point, so a path is expected. It is a
    // cycle only when its first step is another relationship's key.
    if (occurrences && occurrences->GetNextRelation(left, right, first) && first != mKey) return kCycle;
    return 0;
}

// The base call validates first, so a refused relationship loses no predicates and no dependency
// data.
DBError DBRelation::DoCommitProcessing(InteractiveErrorHandler* handler) {
    DBError error = DBSchemaMember::DoCommitProcessing(handler);  // validates
    if (error != 0) return error;
    // Duplicates of an earlier predicate go.
    std::vector<std::pair<HBSerialKey<9>, DBJoinPred>> seen;
    HBSerialKey<9> key;
    DBJoinPred predicate;
    for (bool more = GetFirstJoinPredicate(key, predicate); more; more = GetNextJoinPredicate(key, predicate)) {
        bool duplicate = false;
        for (const auto& earlier : seen) duplicate = duplicate || earlier.second.SameStoredForm(predicate);
        if (duplicate) {
            // The earliest of equal predicates stays. If keys 2 and 4 hold the same stored form, 4
            // is deleted and the walk goes on after 4.
            DeleteJoinPredicate(key);
        } else {
            seen.emplace_back(key, predicate);
        }
    }
    // The dependency data of the occurrences joined before and now is rebuilt when the
    // occurrence catalog commits.
    if (DBTableAliasCatalog* occurrences = GetTableAliasCatalog()) {
        // A second member on the same key, not opened for editing, stands for the relationship
        // before this edit, while this member holds the edited sides. A relationship with no
        // stored definition gives KUnknown for both sides, which the loop passes over.
        DBRelation committed(static_cast<DBRelationCatalog&>(GetCatalog()), KUnknown);
        committed.SetKey(mKey);
        const Definition& now = GetDefinition();
        for (const HBSerialKey<5>* table :
             {&committed.GetLeftTable(), &committed.GetRightTable(), &now.mLeftTable, &now.mRightTable})
            if (*table != KUnknown) DBDepend::DeleteDependencyTable(*occurrences, *table);
    }
    return 0;
}

// The link is taken out of the graph here because deleting the node alone would leave the two
// occurrences connected. The dependency data of both sides goes as well, as it was built with the
// link in place.
DBError DBRelation::DoDeleteProcessing(InteractiveErrorHandler*) {
    if (DBTableAliasCatalog* occurrences = GetTableAliasCatalog()) {
        const HBSerialKey<5> left = GetLeftTable(), right = GetRightTable();
        occurrences->DisconnectAliases(left, right);
        for (const HBSerialKey<5>* table : {&left, &right})
            if (*table != KUnknown) DBDepend::DeleteDependencyTable(*occurrences, *table);
    }
    return 0;
}

void DBRelation::Abort() {
    // The graph is put back before the base Abort, because SetTables refuses a member that is not
    // open.
    if (IsOpen() && GetEditLevel() == 0) {
        if (DBTableAliasCatalog* occurrences = GetTableAliasCatalog()) {
            if (IsNew()) {
                // A new relationship has no former pair to return to, so its link is just removed.
                occurrences->DisconnectAliases(GetLeftTable(), GetRightTable());
            } else {
                DBRelation committed(static_cast<DBRelationCatalog&>(GetCatalog()), KUnknown);
                committed.SetKey(mKey);
                // Comparing the sides avoids relinking after an edit that touched only options,
                // sorting or predicates.
                if (committed.GetLeftTable() != GetLeftTable() || committed.GetRightTable() != GetRightTable())
                    SetTables(committed.GetLeftTable(), committed.GetRightTable());
            }
        }
    }
    DBSchemaMember::Abort();
}

// The copy keeps sort specifications and options but joins no occurrences. The source already
// connects its pair, so the same pair here would close a cycle.
DBError DBRelation::Duplicate(const DBCatalogMember& source) {
    DBError error = DBSchemaMember::Duplicate(source);
    if (error != 0) return error;
    // Loads the copied definition before two of its fields are changed, so that PutDefinition
    // writes the rest along with them.
    GetDefinition();
    mDefinition.mLeftTable = KUnknown;
    mDefinition.mRightTable = KUnknown;
    PutDefinition();
    return 0;
}

// Keeps a relationship only when both sides are well formed keys of existing occurrences, and
// deletes it otherwise. The sides are copied at the start, before the base recovery runs and
// before the member may be deleted.
bool DBRelation::DoRecover(Task& task, RecoverInfo& info) {
    const Definition& definition = GetDefinition();
    const HBSerialKey<5> left = definition.mLeftTable, right = definition.mRightTable;
    DBTableAliasCatalog* occurrences = GetTableAliasCatalog();
    std::vector<unistring> names;
    for (const HBSerialKey<5>* table : {&left, &right})
        names.push_back(occurrences && IsOccurrenceKey(*table) ? DBTableAlias(*occurrences, *table).GetName()
                                                                 : unistring());
    info.mLog.Log(RecoverInfo::kLogTextGroup, kLogRelationship, 0, names);
    // Remembered so that dropping the relationship counts as one repair only if the base recovery
    // has not already raised the count for it.
    const uint64_t counted = info.mRepairedCount;
    const bool changed = DBSchemaMember::DoRecover(task, info);
    // The key tests come before MemberExists, so damaged keys are not looked up.
    const bool sound = occurrences && IsOccurrenceKey(left) && IsOccurrenceKey(right) &&
                       occurrences->MemberExists(left) && occurrences->MemberExists(right);
    if (sound) {
        // Disconnects and connects the pair again, so that the graph link follows from the stored
        // definition.
        SetTables(left, right);
        return changed;
    }
    info.mLog.Log(RecoverInfo::kLogTextGroup, kLogRelationshipDropped, kRelationshipDropped, unistring());
    Delete(nullptr);
    if (info.mRepairedCount == counted) ++info.mRepairedCount;
    return true;
}

// ---- DBRelationCatalog ----

DBRelationCatalog::DBRelationCatalog(const DBFileUser& fileUser, DBSchema* schema)
    : DBSchemaCatalog(fileUser, KRelationCatalog, kEditInsideCatalog, schema) {}

// Leaves in the destructor body, while the path ends, their lock and the drop counter still exist.
DBRelationCatalog::~DBRelationCatalog() { LeaveFileUser(); }

// Collects the four counters that together tell whether path or definition data may have changed.
// Two equal stamps, one taken before and one after a read, mean that none of the counters
// differed.
bool DBRelationCatalog::GetPathStamp(PathStamp& stamp) const {
    if (GetSchemaPtr() || IsOpen()) return false;
    const DBTableAliasCatalog* occurrences = GetTableAliasCatalog();
    if (!occurrences || occurrences->IsOpen()) return false;
    const DBFileUser& fileUser = GetFileUser();
    stamp.mCatalogChanges = fileUser.GetCatalogChangeCount();
    stamp.mGeneration = fileUser.GetCatalogGeneration();
    // The acquire load pairs with the increments in ClearCachedData.
    stamp.mDrops = mDrops.load(std::memory_order_acquire);
    stamp.mOccurrenceDrops = occurrences->GetDropCount();
    return true;
}

// Copies the result out under the lock, since another thread may replace entries as soon as it is
// released. Direction counts: the pair A, B and the pair B, A are separate entries, as they end at
// different occurrences.
bool DBRelationCatalog::FindPathEnd(const PathStamp& stamp, const HBSerialKey<5>& from, const HBSerialKey<5>& to,
                                    HBKey<9>& relation, DBRelation::Definition& definition) const {
    MutexHolder hold(mPathEndsLock);
    // Stale entries are only ignored here; the next KeepPathEnd clears them.
    if (!(stamp == mPathEndsStamp)) return false;
    for (const PathEnd& end : mPathEnds) {
        if (end.mFrom != from || end.mTo != to) continue;
        relation = end.mRelation;
        definition = end.mDefinition;
        return true;
    }
    return false;
}

void DBRelationCatalog::KeepPathEnd(const PathStamp& stamp, const HBSerialKey<5>& from, const HBSerialKey<5>& to,
                                    const HBAbstractKey& relation, const DBRelation::Definition& definition) const {
    // A change since the stamp was read may have come before the reads: nothing is kept.
    // (Read before the lock: the stamp asks the file user for its catalogs.)
    PathStamp now;
    if (!GetPathStamp(now) || !(now == stamp)) return;
    MutexHolder hold(mPathEndsLock);
    if (!(stamp == mPathEndsStamp)) {
        // Ends kept under another stamp are stale.
        mPathEnds.clear();
        // The list starts empty again, so the replacement position has to go back to slot 0 with
        // it.
        mNextPathEnd = 0;
        mPathEndsStamp = stamp;
    }
    PathEnd end{from, to, {}, definition};
    end.mRelation = relation;
    // Two members can miss the same pair at the same time and both arrive here. Replacing the
    // entry keeps one per pair.
    for (PathEnd& kept : mPathEnds) {
        if (kept.mFrom == from && kept.mTo == to) {
            kept = std::move(end);
            return;
        }
    }
    if (mPathEnds.size() < kMaxPathEnds) {
        mPathEnds.push_back(std::move(end));
    } else {
        // The full list is reused as a ring, oldest slot first: the ninth pair takes slot 0, the
        // tenth slot 1, and after slot 7 the position is (7 + 1) % 8 = 0.
        mPathEnds[mNextPathEnd] = std::move(end);
        mNextPathEnd = (mNextPathEnd + 1) % kMaxPathEnds;
    }
}

void DBRelationCatalog::ClearCachedData() const {
    // Moving the counter is enough to outdate the kept ends, because their stamp no longer
    // matches. The path ends lock is not needed for that.
    mDrops.fetch_add(1, std::memory_order_acq_rel);
    DBSchemaCatalog::ClearCachedData();
}

void DBRelationCatalog::ClearCachedData(const HBAbstractKey& key, const DBCatalogMember* except) const {
    // Clearing one member outdates every kept end, since an end holds a copy of a definition and
    // is not looked up by relationship.
    mDrops.fetch_add(1, std::memory_order_acq_rel);
    DBSchemaCatalog::ClearCachedData(key, except);
}

DBCatalogMember* DBRelationCatalog::MakeMember(const HBAbstractKey& key) { return new DBRelation(*this, key); }

DBCatalog::DBMemberIterator* DBRelationCatalog::MakeIterator(OrderingID ordering) {
    if (ordering != kKeyOrder) return nullptr;
    return new DBKeyIterator<DBRelationCatalog, DBRelation>(new DBRelation(*this, KUnknown),
                                                            DBMemberIterator::kBeginning);
}

void DBRelationCatalog::GetCatalogKeyPath(HBAbstractKey& path) const { path = KRelationCatalog; }

DBRelationCatalog* DBRelationCatalog::Of(const DBSchemaCatalog& catalog) {
    const DBSchema* schema = catalog.GetSchemaPtr();
    const DBRelationshipGraph* graph =
        schema ? schema->GetRelationshipGraph() : catalog.GetFileUser().GetRelationshipGraph();
    // The cast gives null both when there is no graph and when the graph is not a
    // DBRelationCatalog, so callers have one case to test.
    return const_cast<DBRelationCatalog*>(dynamic_cast<const DBRelationCatalog*>(graph));
}

DBError DBRelationCatalog::Find(const HBSerialKey<5>& key, DBRelation& relation) const {
    // Tested before SetKey, so on 103 the member still stands where it was.
    if (key == KUnknown || !MemberExists(key)) return kRelationshipMissing;
    relation.SetKey(key);
    return 0;
}

DBError DBRelationCatalog::GetTableAliases(std::vector<HBSerialKey<5>>& occurrences) const {
    if (const DBTableAliasCatalog* aliases = GetTableAliasCatalog())
        DBRelationGraph::GetConnectedAliases(*aliases, occurrences);
    return 0;
}

// Appends to the list and does not clear it. An occurrence without links, or a missing occurrence
// catalog, adds nothing and still returns 0.
DBError DBRelationCatalog::GetNeighbours(const HBSerialKey<5>& occurrence, std::vector<Neighbour>& neighbours) const {
    DBTableAliasCatalog* aliases = GetTableAliasCatalog();
    if (!aliases) return 0;
    std::vector<DBRelationGraph::Step> links;
    DBRelationGraph::GetLinks(DBTableAlias(*aliases, occurrence), links);
    for (const DBRelationGraph::Step& link : links) {
        if (link.mRelation.Length() > kMaxKeyBytes) continue;  // no relationship key of this catalog
        Neighbour neighbour;
        neighbour.mTableAlias = link.mTableAlias;
        neighbour.mRelation = link.mRelation;
        neighbours.push_back(neighbour);
    }
    return 0;
}

// A missing path is no error: the result is 0 with found false, and relation and reversed are left
// untouched. So found has to be tested before the other two are used.
DBError DBRelationCatalog::SetAtFirst(const HBSerialKey<5>& first, const HBSerialKey<5>& second,
                                      HBSerialKey<5>& relation, bool& reversed, bool& found) const {
    found = false;
    DBTableAliasCatalog* aliases = GetTableAliasCatalog();
    HBKey<9> step;
    if (!aliases || !aliases->GetNextRelation(first, second, step) || step.Length() > kMaxKeyBytes) return 0;
    // The member constructor wants a catalog that is not const; the member is used for reading
    // only.
    DBRelation member(const_cast<DBRelationCatalog&>(*this), step);
    relation = step;
    // True when first is the right side. For a relationship with A on the left and B on the right,
    // going from B to A is reversed.
    reversed = member.GetLeftTable() != first;
    found = true;
    return 0;
}

DBError DBRelationCatalog::GetRelatedTable(const HBSerialKey<5>& relation, bool side,
                                           HBSerialKey<5>& occurrence) const {
    DBRelation member(const_cast<DBRelationCatalog&>(*this), KUnknown);
    DBError error = Find(relation, member);
    if (error == 0) occurrence = member.GetRelatedTable(side);
    return error;
}

// Appends the predicates in key order, up to the end or to the first one that cannot be read.
DBError DBRelationCatalog::GetJoinPredicates(const HBSerialKey<5>& relation,
                                             std::vector<DBJoinPred>& predicates) const {
    DBRelation member(const_cast<DBRelationCatalog&>(*this), KUnknown);
    DBError error = Find(relation, member);
    if (error != 0) return error;
    HBSerialKey<9> key;
    DBJoinPred predicate;
    for (bool more = member.GetFirstJoinPredicate(key, predicate); more;
         more = member.GetNextJoinPredicate(key, predicate))
        predicates.push_back(predicate);
    return 0;
}

DBError DBRelationCatalog::GetSortSpec(const HBSerialKey<5>& relation, bool side,
                                       std::vector<HBSerialKey<5>>& fields) const {
    DBRelation member(const_cast<DBRelationCatalog&>(*this), KUnknown);
    DBError error = Find(relation, member);
    // A stored sort specification counts only while its option bit is set. With options 0x40, side
    // true gives the right side's fields and side false adds nothing, yet both return 0.
    if (error != 0 || !member.GetSortRelated(side)) return error;
    for (const DBSortSpec::Entry& entry : member.GetSortSpec(side).mVector)
        fields.push_back(entry.mFieldSpec.GetFieldKey());
    return 0;
}

DBError DBRelationCatalog::GetOptions(const HBSerialKey<5>& relation, uint32_t& options) const {
    // Cleared first, so a caller that ignores the 103 sees no options instead of an old value.
    options = 0;
    DBRelation member(const_cast<DBRelationCatalog&>(*this), KUnknown);
    DBError error = Find(relation, member);
    if (error == 0) options = member.GetDefinition().mOptions;
    return error;
}

}  // namespace Quarn
