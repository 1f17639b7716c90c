/*
 * Finds, joins, caches and discards the rows related to one source row, be it a record or a find
 * request. DBRelatedSetPtr::Reset builds a set key, finds or makes the live set for it under the
 * proxy's lock, and calls Setup on a new one. Setup reuses the row ids stored in the file user's
 * temporary file or has DBQuery join them, then filters and sorts. IsCurrent decides on reuse from
 * what is stored beside the ids: the source's modification count and either occurrence stamps or a
 * transaction's mark. The Flush functions delete by key prefix, so they depend on the part order
 * in MakeSourceKey.
 */
#include "DBEngine/Sets/DBRelatedSet.h"

#include <atomic>
#include <utility>
#include <vector>

#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Find/DBQuery.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Schema/DBRelationCatalog.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sets/DBSortSpec.h"
#include "DBEngine/Sets/DBSummary.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/CRC.h"
#include "Support/Runtime/Mutex.h"
#include "Support/Runtime/Task.h"

namespace Quarn {

namespace {

// The progress task of a filter pass.
constexpr long kFilterTask = 0;
// The cursor switch that keeps stored related rows from being reused.
constexpr uint16_t kNoCacheReuse = DBCursor::kCursorNoRelatedSetCache;
// Both switches together: access is not filtered.
constexpr uint16_t kUnfiltered = DBCursor::kCursorNoRecordAccessCheck | DBCursor::kCursorNoFieldAccessCheck;

// Inverse of WriteBigEndian. The casts come before the shifts because a byte of 128 or more,
// promoted to int, would overflow when shifted by 24.
uint32_t ReadBigEndian(const unsigned char* bytes) {
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

// Stamps and transaction ids are stored as four bytes, highest first: 258 becomes 0, 0, 1, 2.
// Readers reject a value of any other size.
void WriteBigEndian(uint32_t value, unsigned char* bytes) {
    bytes[0] = static_cast<unsigned char>(value >> 24);
    bytes[1] = static_cast<unsigned char>(value >> 16);
    bytes[2] = static_cast<unsigned char>(value >> 8);
    bytes[3] = static_cast<unsigned char>(value);
}

// An occurrence's stamp: its proxy's file user's catalog generation plus the proxy's data
// modification count, so that a schema change and a data change both move it.
uint32_t StampOf(const DBTableProxy& proxy) {
    // The sum is only compared for equality, so unsigned wrap-around does no harm. With generation
    // 3 and count 40 the stamp is 43; once the count reaches 41 it is 44, and a set stored with 43
    // is no longer current.
    return proxy.GetFileUser().GetCatalogGeneration() + proxy.GetDataModCount();
}

// False when the file user has no temporary file; callers then treat the cache as empty.
bool TempRoot(const DBFileUser& fileUser, HBPosition& root) {
    HBFile* temp = fileUser.GetTempFile();
    return temp && root.SetAnchorToRoot(temp);
}

// The children of the node at key below parent, in key order; none when it is no node.
// Children whose keys do not fit in a table or record key are passed over.
template <class Key>
std::vector<Key> Children(const HBPosition& parent, const HBAbstractKey& key) {
    // The keys are gathered into a vector before the caller acts on them, so a caller may delete
    // the nodes it visits without disturbing this walk.
    std::vector<Key> keys;
    HBPosition node;
    if (!node.GetAnchor(parent, key)) return keys;
    node.GetBegin();
    HBKey<32> child{std::in_place, 0};
    // Only the child keys matter here, so one byte is room enough for the values, which are
    // ignored.
    unsigned char scratch[1];
    uint32_t size = 0;
    while (node.GetNext(child, scratch, size, sizeof scratch) != HBPosition::kNoEntry) {
        Key entry{std::in_place, 0};
        if (child.IsValidSerialKey() && entry.CopyValid(child, HBAbstractKey::kMaxLength)) keys.push_back(entry);
    }
    return keys;
}

// Parts 1 to 4 of a set key: up to the source record.
bool MakeSourceKey(const DBCursor& cursor, const HBSerialKey<5>& related, HBKey<64>& key) {
    // The parts run from general to specific: source occurrence, related occurrence, source
    // record. Deleting a shorter key therefore removes all sets of a pair, and a full one the sets
    // of a single record.
    key = KNull;
    const HBSerialKey<9>& rid = cursor.GetRowKey();
    // A find request's id means something only within its request set, so that set's key leads.
    // Here the request id comes before the related occurrence, the reverse of the record form, and
    // Flush for a cursor relies on this to list the occurrences below one request.
    if (cursor.IsFindRequest()) {
        const DBRowSetPtr& requests = cursor.GetRowSet();
        if (!requests) return false;
        return key.Concat(requests->GetSetKey(), KJoinResults, rid, related);
    }
    return key.Concat(KJoinResults, cursor.GetTableAliasKey(), related, rid);
}

}  // namespace

// ---- construction ----

DBRelatedSet::DBRelatedSet(const DBFileUser& fileUser, const HBSerialKey<5>& relatedOccurrence,
                           const DBTableProxy& proxy, const HBAbstractKey& setKey, const DBCursor& source,
                           short repetition)
    : DBRecordSet(fileUser, relatedOccurrence, proxy, setKey, false, false),
      mSourceCursor(source.MakeCursor()),
      mRepetition(repetition) {}

// The form without storage, used by MakeInMemory. It has no source cursor, so Setup and Refresh
// return at once and the rows are whatever is added to it.
DBRelatedSet::DBRelatedSet(const DBFileUser* fileUser, const HBSerialKey<5>& tableKey)
    : DBRecordSet(fileUser, tableKey) {}

DBRelatedSet::~DBRelatedSet() {
    // The stale flag lives in this object and is lost with it, so summaries over changed rows must
    // be flushed now. A set in error or without a valid position is passed over.
    if (mSummariesStale && mError == 0 && mPosition.IsValid()) DBSummary::FlushAll(*this);
    // The list lets go of its node; the stored form stays cached.
    mRidList.Disassociate();
}

const DBAbstractRidList* DBRelatedSet::GetRowIdList() const { return &mRidList; }

DBAbstractRidList* DBRelatedSet::GetEditableRowIdList() { return &mRidList; }

// Writes cached list changes through to the node, so that the stored form agrees with the live
// one. A list that is not associated, such as one kept in memory, has no node to write to.
void DBRelatedSet::FlushRidList() const {
    if (mRidList.IsAssociated()) mRidList.FlushCache();
}

// The flush comes after the base class has changed the list, or the stored rows would lack the new
// id. It runs whether or not the addition succeeded.
DBError DBRelatedSet::AddRow(const DBRow& row, const DBRow& after) {
    const DBError error = DBRowSet::AddRow(row, after);
    FlushRidList();
    return error;
}

bool DBRelatedSet::RemoveRow(const DBRow& row) {
    const bool removed = DBRowSet::RemoveRow(row);
    FlushRidList();
    return removed;
}

// ---- keys ----

void DBRelatedSet::MakeVariantKey(const DBCursor& cursor, const DBSortSpec* sort, const DBCalcFormula* filter,
                                  short repetition, HBKey<20>& variant) {
    // A repetition alone picks the variant: sort and filter do not enter the key then. Otherwise
    // equal sort and filter definitions give the same digest, and so share one stored set.
    if (repetition != 0) {
        variant = HBInt16Key(static_cast<uint16_t>(repetition));
    } else if (!sort && !filter) {
        variant = KUnknown;
    } else {
        CRCContext context;
        context.Initialize();
        // Both definitions feed one digest, the sort first. Changing this order would give other
        // keys for the same request.
        if (sort) sort->UpdateCRC(context);
        if (filter) filter->UpdateCRC(context);
        CRC digest;
        context.Finalize(digest);
        // The key's raw form: 17 bytes follow the first one, namely the sub-key's length of 16 and
        // its 16 digest bytes, which makes 18 in all.
        unsigned char raw[18] = {17, 16};
        for (int i = 0; i < 16; ++i) raw[2 + i] = digest.mBytes[i];
        variant = raw;
    }
    const DBFileUser* fileUser = cursor.GetTableAliasFile();
    // Rows joined without access checks may include records that another access would hide, so
    // they get a key of their own. One of the two switches is not enough: the masked flags must
    // equal the whole of kUnfiltered.
    const bool unfiltered = (fileUser && fileUser->HasGlobalAccess()) ||
                            (static_cast<uint16_t>(cursor.GetAccessFlags()) & kUnfiltered) == kUnfiltered;
    // The first data byte of the one sub-key.
    if (unfiltered) variant.Bytes()[2] ^= kUnfilteredBit;
}

// False when the cursor has no file user, when a find request has no request set, or when the
// parts do not fit in the key. The content of setKey is not to be used then.
bool DBRelatedSet::MakeSetKey(const DBCursor& cursor, const HBSerialKey<5>& relatedOccurrence,
                              const DBSortSpec* sort, const DBCalcFormula* filter, short repetition,
                              HBKey<64>& setKey) {
    if (!cursor.GetTableAliasFile() || !MakeSourceKey(cursor, relatedOccurrence, setKey)) return false;
    HBKey<20> variant{std::in_place, 0};
    MakeVariantKey(cursor, sort, filter, repetition, variant);
    return setKey.Append(variant);
}

// ---- finding and filling ----

DBError DBRelatedSetPtr::Reset(const DBCursor& cursor, const HBSerialKey<5>& occurrence, const DBSortSpec* sort,
                               const DBCalcFormula* filter, short repetition) {
    // An installed maker replaces the whole path below: no key is built, no lock taken and no
    // stored set looked up.
    if (DBRelatedSetMaker* maker = DBRelatedSetMaker::Get()) {
        Set(nullptr);
        const DBError error = maker->Make(cursor, occurrence, sort, filter, repetition, *this);
        // A maker that answers success makes a set.
        if (error == 0 && !Get()) return DBRowSet::kSetUnavailable;
        return error;
    }
    HBKey<64> key{std::in_place, 0};
    if (!DBRelatedSet::MakeSetKey(cursor, occurrence, sort, filter, repetition, key)) {
        Set(nullptr);
        return DBRowSet::kSetUnavailable;
    }
    const DBFileUser& fileUser = *cursor.GetTableAliasFile();
    // Asking again for the set already held returns its present error without the lock and without
    // a check for stale rows; that check belongs to Refresh.
    if (DBRelatedSet* held = Get(); held && held->GetFileUser() == &fileUser && held->GetSetKey() == key)
        return held->GetError();
    DBTableProxy* proxy = fileUser.GetTableProxy(occurrence);
    Set(nullptr);
    if (!proxy) return DBError::kTableMissing;
    const DBError status = proxy->GetStatus();
    // Finding, making and filling happen under the proxy's lock, so that one key is never
    // joined twice at once.
    MutexHolder hold(proxy->GetRowSetLock());
    // The lookup covers row sets of other kinds too, so a hit under this key still has to prove
    // itself a related set.
    DBRowSet* found = proxy->FindRowSet(fileUser, key);
    DBRelatedSet* set = found ? found->AsRelatedSet() : nullptr;
    if (found && !set) return DBRowSet::kSetUnavailable;
    const bool made = set == nullptr;
    if (made) {
        set = new DBRelatedSet(fileUser, occurrence, *proxy, key, cursor, repetition);
        proxy->AddRowSet(set);
    }
    Set(set);
    // A request for a set whose join is still running gets the set with kBeingFilled as its error.
    // Calling Setup again here would clear the rows the join is collecting.
    if (set->GetError() != DBRelatedSet::kBeingFilled) {
        // A live set whose last fill failed is filled again rather than kept failed for as
        // long as anyone holds it.
        bool fill = made;
        // A refill needs a node to store into, so the error is cleared only once AnchorPosition
        // has succeeded.
        if (!made && set->GetError() != 0 && set->AnchorPosition()) {
            set->SetError(0);
            fill = true;
        }
        if (set->GetError() == 0) set->TakeStatus(status);
        if (fill) set->Setup(sort, filter, false);
    }
    return set->GetError();
}

DBRelatedSetPtr DBRelatedSetPtr::MakeInMemory(const DBFileUser& fileUser, const HBSerialKey<5>& occurrence) {
    // No proxy knows this set, so Reset cannot find it and the rebuild calls that go through a
    // proxy do not reach it.
    DBRelatedSetPtr set(new DBRelatedSet(&fileUser, occurrence));
    set->mRidList.KeepIdsInMemory();
    return set;
}

// With force the stored rows are joined anew even if they are current; without it they are reused
// when IsCurrent agrees. Problems are left in mError for the caller to read.
void DBRelatedSet::Setup(const DBSortSpec* sort, const DBCalcFormula* filter, bool force) {
    if (!mPosition.GetFilePtr() || !mSourceCursor) return;
    // Refresh and Rebuild pass the set's own filter back in. The pointer comparison keeps it:
    // resetting first and copying afterwards would read a deleted formula.
    if (filter != mFilter.get()) {
        mFilter.reset();
        if (filter) mFilter = std::make_unique<DBCalcFormula>(*filter);
    }
    // A copy: sorting stores the order into the set's own.
    std::unique_ptr<DBSortSpec> given;
    // Records whether the order was asked for by the caller. An order taken from the relationship
    // further down leaves this false, so a later rebuild passes no sort and reads the
    // relationship's order afresh.
    if (sort != mSortSpec.get()) mHasSortSpec = sort != nullptr;
    if (mHasSortSpec && sort) given = std::make_unique<DBSortSpec>(*sort);

    const DBFileUser* sourceUser = mSourceCursor->GetTableAliasFile();
    DBRelationCatalog* relations = sourceUser ? sourceUser->GetRelationCatalog() : nullptr;
    mRelation.reset();
    if (relations) {
        mRelation = std::make_unique<DBRelation>(*relations, KUnknown);
        // SetAtLast reports on which side the related occurrence lies. If it is the right one, the
        // source is the left one, and that side later selects the sort and the creation option.
        bool relatedIsRight = true;
        if (mRelation->SetAtLast(mSourceCursor->GetTableAliasKey(), mTableKey, relatedIsRight)) {
            mSourceIsLeft = relatedIsRight;
        } else {
            mRelation.reset();
        }
    }
    if (!mRelation) {
        mError = kNoRelationPath;
        return;
    }

    // Taken before the join and stored after it. Should the source change in between, the stored
    // count is the older one, and the set counts as out of date instead of current.
    const HBSerialKey<9> modCount = mSourceCursor->GetModCount();
    bool stored = false;
    // With kNoCacheReuse set, stored stays false even if rows exist, so the reuse branch is not
    // taken and the rows are joined again.
    if (!(static_cast<uint16_t>(mSourceCursor->GetAccessFlags()) & kNoCacheReuse))
        stored = mPosition.Get(KItems) != HBPosition::kNoEntry;
    mRidList.Initialize(mPosition, KItems, true);
    if (!force && stored && IsCurrent(modCount)) {
        // The stored ids were written after the filter had run, so only the order has to be loaded
        // again.
        ReloadMetaTree(given.get(), false);
        return;
    }

    // A fresh join: the rows, the order and the dependencies of any former one go.
    mRidList.Clear();
    ClearOrder(true);
    // KModified holds either a transaction's mark as its own value or stamps as its children. Both
    // describe the former rows and must go before the join can record new dependencies.
    mPosition.Delete(KModified);
    // Set for the length of the join, so that a Reset for the same key made meanwhile does not
    // start a second fill.
    mError = kBeingFilled;
    mError = DBQuery::Get().PerformJoin(*this);
    // Results 0 and 1 both keep the rows. After any other result the stored form is dropped, so
    // that no later set takes a partial list for a finished one.
    if (mError != 0 && mError != 1) {
        DropStoredForm();
        return;
    }
    mPosition.Put(KModCount, modCount);
    StampRelated();
    FlushRidList();
    // The node held rows before this join, so summaries stored for them may not fit the new ones.
    if (stored) mSummariesStale = true;
    (void)ApplyFilterCalc();
    const DBSortSpec* order = given.get();
    // The caller's sort comes first; the relationship's own applies only when none was given. A
    // sort with an empty vector counts as given and leaves the rows in list order.
    if (!order && mRelation->GetSortRelated(mSourceIsLeft)) {
        given = std::make_unique<DBSortSpec>(mRelation->GetSortSpec(mSourceIsLeft));
        order = given.get();
    }
    if (!order || order->mVector.empty()) {
        ResetCursorOffsets(0LL);
        return;
    }
    (void)Sort(*order, true);
}

void DBRelatedSet::DropStoredForm() {
    // The list lets go of its node before it is cleared and before the node is deleted; deleting
    // at mSetKey takes ids, count and stamps together.
    mRidList.Disassociate();
    mRidList.Clear();
    ClearOrder(true);
    HBPosition root;
    if (mFileUser && TempRoot(*mFileUser, root)) root.Delete(mSetKey);
}

// Stores the related occurrence's present stamp below KModified, keyed by the occurrence, where
// IsCurrent looks for it. Without a proxy nothing is written.
void DBRelatedSet::StampRelated() const {
    DBTableProxy* proxy = mFileUser ? mFileUser->GetTableProxy(mTableKey) : nullptr;
    if (!proxy) return;
    unsigned char bytes[4];
    WriteBigEndian(StampOf(*proxy), bytes);
    HBKey<16> key{std::in_place, 0};
    key.Concat(KModified, mTableKey);
    mPosition.Put(key, bytes, 4);
}

void DBRelatedSet::Refresh(bool notify) {
    if (!mSourceCursor || IsCurrent(mSourceCursor->GetModCount())) return;
    // The node may have been deleted by a Flush since the last fill, so the position is anchored
    // anew before Setup writes to it.
    AnchorPosition();
    Setup(mHasSortSpec ? mSortSpec.get() : nullptr, mFilter.get(), true);
    if (notify && mFileUser) {
        const HBSerialKey<9>& rid = mSourceCursor->GetRowKey();
        mFileUser->OnRelationChange(mSourceCursor->GetTableAliasKey(), mTableKey, &rid, nullptr);
    }
}

// Unlike Refresh this does not ask whether the rows are current and tells nobody. It serves sets
// whose stored node has been deleted.
void DBRelatedSet::Rebuild() {
    AnchorPosition();
    ClearOrder(true);
    Setup(mHasSortSpec ? mSortSpec.get() : nullptr, mFilter.get(), true);
}

bool DBRelatedSet::IsCurrent(const HBSerialKey<9>& modCount) const {
    if (mError != 0 || !mFileUser) return false;
    HBSerialKey<9> stored;
    // A missing count reads as KNull and so differs from any real count, which makes the set out
    // of date.
    if (mPosition.Get(KModCount, stored, 10) == HBPosition::kNoEntry) stored = KNull;
    if (stored != modCount) return false;
    HBPosition stamps;
    bool any = false;
    if (stamps.GetAnchor(mPosition, KModified)) {
        stamps.GetBegin();
        HBKey<32> occurrence{std::in_place, 0};
        // One byte more than a stamp needs, so that a longer value cannot pass for one of four
        // bytes.
        unsigned char bytes[5] = {};
        uint32_t size = 0;
        int found;
        while ((found = stamps.GetNext(occurrence, bytes, size, sizeof bytes)) != HBPosition::kNoEntry) {
            any = true;
            // A damaged stamp tells nothing about the rows: they are built again.
            HBSerialKey<5> table{std::in_place, 0};
            if (found != HBPosition::kValue || size != 4 || !occurrence.IsValidSerialKey() ||
                !table.CopyValid(occurrence, HBAbstractKey::kMaxLength))
                return false;
            const DBTableProxy* proxy = mFileUser->GetTableProxy(table);
            // One moved stamp is enough. A set that read occurrences A and B is out of date when
            // either has changed, even if the other still matches.
            if (!proxy || StampOf(*proxy) != ReadBigEndian(bytes)) return false;
        }
    }
    // Without stamps nothing vouches for the rows except a transaction that is still open. Once it
    // ends, its mark matches no transaction and the rows are joined again.
    return any || IsHeldByTransaction(*mFileUser, mPosition);
}

// The mark is the value of KModified itself, not of a child. A node with stamps only has no such
// value and is not held.
bool DBRelatedSet::IsHeldByTransaction(const DBFileUser& fileUser, const HBPosition& position) {
    HBPosition at(position);
    unsigned char bytes[5] = {};
    uint32_t size = 0;
    if (at.Get(KModified, bytes, size, sizeof bytes) != HBPosition::kValue || size != 4) return false;
    const DBSession* session = fileUser.GetSession();
    if (!session) return false;
    const uint32_t id = ReadBigEndian(bytes);
    return session->AnyTransaction(
        [](const DBTransaction& transaction, const void* context) {
            return transaction.GetId() == *static_cast<const uint32_t*>(context);
        },
        &id);
}

DBError DBRelatedSet::ApplyFilterCalc() {
    if (!mFilter) return 0;
    const long long count = mRidList.GetCount();
    Task task(kFilterTask, 1, 0, count);
    task.Begin();
    DBRecordCursor cursor{DBRelatedSetPtr(this)};
    DBData* value = DBData::GrabTempBuffer();
    const DBFile* file = mFileUser ? mFileUser->GetDatabaseFile() : nullptr;
    long long done = 0;
    HBSerialKey<9> rid = DBRow::MakeKey(KBegin);
    // Goes on from the last id by key, not by position, so removing the current id does not break
    // the walk.
    while (mRidList.NextAfter(rid, rid)) {
        if ((file && (file->GetStatusFlags() & DBFile::kStatusUnavailable)) || !task.Continue(done)) {
            // An interrupted pass leaves no rows at all: the ids not yet reached were never tested
            // and must not be shown as matches.
            mRidList.Clear();
            break;
        }
        ++done;
        cursor.Set(rid);
        mFilter->mEvaluateWhenEmpty = true;
        const DBError solved = mFilter->Solve(*value, &cursor, nullptr, nullptr, nullptr, nullptr, 65535);
        // A row stays only if the formula was solved and is true; an error in the calculation
        // removes it.
        if (solved != 0 || !value->GetAsBoolean()) {
            mRidList.Remove(rid);
            mSummariesStale = true;
        }
    }
    DBData::ReleaseTempBuffer(value);
    cursor.Disassociate();
    FlushRidList();
    return 0;
}

// ---- dependencies ----

void DBRelatedSet::AddDependency(const DBRelatedSet& other) {
    HBPosition from;
    if (&other == this || !from.GetAnchor(other.mPosition, KModified)) return;
    from.GetBegin();
    HBKey<32> occurrence{std::in_place, 0};
    unsigned char bytes[5] = {};
    uint32_t size = 0;
    int found;
    std::vector<std::pair<HBKey<48>, uint32_t>> stamps;
    while ((found = from.GetNext(occurrence, bytes, size, sizeof bytes)) != HBPosition::kNoEntry) {
        if (found != HBPosition::kValue || size != 4) continue;
        HBKey<48> key{std::in_place, 0};
        if (key.Concat(KModified, occurrence)) stamps.emplace_back(key, ReadBigEndian(bytes));
    }
    // A set held by a transaction keeps its mark until it is built again.
    if (mPosition.Get(KModified) == HBPosition::kValue) return;
    for (const auto& [key, stamp] : stamps) {
        unsigned char value[4];
        WriteBigEndian(stamp, value);
        mPosition.Put(key, value, 4);
    }
}

// Replaces all stamps by the transaction's id, so the set counts as current only while that
// transaction is open and the source's count is unchanged.
void DBRelatedSet::AddDependency(DBTransaction& transaction) {
    if (!mPosition.IsValid()) return;
    unsigned char bytes[4];
    WriteBigEndian(transaction.GetId(), bytes);
    mPosition.Delete(KModified);
    mPosition.Put(KModified, bytes, 4);
    FlushRidList();
}

bool DBRelatedSet::CanCreateRelated() const {
    if (!mRelation || !mSourceCursor) return false;
    // The option belongs to the side where the record would be made: a source on the left needs
    // kCreateRight.
    if (!mRelation->GetOption(mSourceIsLeft ? DBRelation::kCreateRight : DBRelation::kCreateLeft)) return false;
    const HBSerialKey<9>& rid = mSourceCursor->GetRowKey();
    if (rid == KBegin || rid == KEnd) return false;
    return !mSourceCursor->IsFindRequest();
}

// On failure graph is null, while relation and side keep what the caller had in them. The graph
// belongs to the source's file user, and side is true when the source is on the left.
DBError DBRelatedSet::GetRelation(const DBRelationshipGraph*& graph, HBSerialKey<5>& relation, bool& side) const {
    graph = nullptr;
    const DBFileUser* sourceUser = mSourceCursor ? mSourceCursor->GetTableAliasFile() : nullptr;
    const DBRelationCatalog* relations = sourceUser ? sourceUser->GetRelationCatalog() : nullptr;
    if (!mRelation || !relations) return kNoRelationPath;
    graph = relations;
    relation = mRelation->GetKey();
    side = mSourceIsLeft;
    return 0;
}

// ---- the cache ----

bool DBRelatedSet::IsCached(const DBCursor& cursor, const HBSerialKey<5>& relatedOccurrence,
                            const HBSerialKey<9>& rid) {
    const DBFileUser* fileUser = cursor.GetTableAliasFile();
    HBKey<64> key{std::in_place, 0};
    HBPosition root;
    if (!fileUser || !MakeSourceKey(cursor, relatedOccurrence, key) || !TempRoot(*fileUser, root)) return false;
    HBPosition variants;
    if (!variants.GetAnchor(root, key)) return false;
    variants.GetBegin();
    HBKey<32> variant{std::in_place, 0};
    unsigned char scratch[1];
    uint32_t size = 0;
    // Each variant below the source record is tried, since the id may be in the list of one sort,
    // filter or access and missing from another. Whether a list is still current is not checked.
    while (variants.GetNext(variant, scratch, size, sizeof scratch) != HBPosition::kNoEntry) {
        HBPosition node;
        if (node.GetAnchor(variants, variant) && DBAbstractRidList::IsSet(node, KItems, rid)) return true;
    }
    return false;
}

void DBRelatedSet::Flush(const DBFileUser& fileUser, const HBSerialKey<5>& from, const HBSerialKey<5>& to,
                         const HBSerialKey<9>* rid, bool notify) {
    HBKey<48> key{std::in_place, 0};
    const bool fits = rid ? key.Concat(KJoinResults, from, to, *rid) : key.Concat(KJoinResults, from, to);
    HBPosition root;
    // SafeDelete comes first and suffices when no live set rests inside. Only after it refuses is
    // the node deleted outright, and then the live sets must be rebuilt because their storage is
    // gone.
    if (fits && TempRoot(fileUser, root) && root.Get(key) != HBPosition::kNoEntry && !root.SafeDelete(key)) {
        // A live set rests inside: it goes too, and is built again where it stands.
        root.Delete(key);
        if (const DBTableProxy* proxy = fileUser.GetTableProxy(to)) proxy->RebuildRelatedSets(key);
    }
    // Listeners are told even if nothing was cached, because the relation's rows may have changed
    // all the same.
    if (notify) fileUser.OnRelationChange(from, to, rid, nullptr);
}

void DBRelatedSet::Flush(const DBCursor& cursor, bool notify) {
    const DBFileUser* fileUser = cursor.GetTableAliasFile();
    if (!fileUser) return;
    const HBSerialKey<9> rid = cursor.GetRowKey();
    // Before the first and after the last row there is no record, so no key could be formed.
    if (rid == KBegin || rid == KEnd) return;
    if (cursor.IsFindRequest()) {
        const DBRowSetPtr& requests = cursor.GetRowSet();
        HBKey<64> base{std::in_place, 0};
        HBPosition root;
        if (!requests || !base.Concat(requests->GetSetKey(), KJoinResults, rid) || !TempRoot(*fileUser, root))
            return;
        HBPosition node;
        if (!node.GetAnchor(root, base)) return;
        for (const HBSerialKey<5>& related : Children<HBSerialKey<5>>(root, base)) {
            HBKey<64> key{std::in_place, 0};
            if (!key.Concat(base, related)) continue;
            root.Delete(key);
            if (const DBTableProxy* proxy = fileUser->GetTableProxy(related)) proxy->RebuildRelatedSets(key);
            if (notify) fileUser->OnRelationChange(cursor.GetTableAliasKey(), related, &rid, &requests->GetSetKey());
        }
        return;
    }
    const DBTableProxy* proxy = cursor.GetTableProxy();
    // The record's sets in one file user, for every occurrence of its table there.
    auto flushIn = [&](const DBFileUser& user, const HBSerialKey<5>& occurrence) {
        HBPosition root;
        if (!TempRoot(user, root)) return;
        HBKey<16> key{std::in_place, 0};
        key.Concat(KJoinResults, occurrence);
        for (const HBSerialKey<5>& related : Children<HBSerialKey<5>>(root, key))
            Flush(user, occurrence, related, &rid, notify);
    };
    // The cursor's own file: each source occurrence of the same table.
    {
        HBPosition root;
        if (TempRoot(*fileUser, root))
            for (const HBSerialKey<5>& occurrence : Children<HBSerialKey<5>>(root, KJoinResults))
                if (occurrence == cursor.GetTableAliasKey() || (proxy && fileUser->GetTableProxy(occurrence) == proxy))
                    flushIn(*fileUser, occurrence);
    }
    if (!proxy) return;
    // Other files that refer to the table through occurrences of theirs.
    DBTableProxy::TableReferenceList::ReadGuard references(proxy->GetFileReferences());
    for (const DBTableProxy::TableReferenceList::Entry& entry : references.Entries()) {
        const DBFileUser* user = static_cast<const DBFileUser*>(entry.mOwner);
        // The cursor's own file was handled above and would otherwise be flushed and notified
        // twice.
        if (user && user != fileUser) flushIn(*user, entry.mOccurrence);
    }
}

void DBRelatedSet::Flush(const DBFileUser& fileUser) {
    HBPosition root;
    if (!TempRoot(fileUser, root) || root.Get(KJoinResults) == HBPosition::kNoEntry) return;
    const DBSession* session = fileUser.GetSession();
    const bool open = session && session->GetTransactionCount() != 0;
    // With no transaction open, one deletion can clear the whole cache. If a live set prevents it,
    // the walk below goes pair by pair and rebuilds such sets.
    if (!open && root.SafeDelete(KJoinResults)) return;
    for (const HBSerialKey<5>& from : Children<HBSerialKey<5>>(root, KJoinResults)) {
        HBKey<16> fromKey{std::in_place, 0};
        fromKey.Concat(KJoinResults, from);
        for (const HBSerialKey<5>& to : Children<HBSerialKey<5>>(root, fromKey)) {
            if (!open) {
                Flush(fileUser, from, to, nullptr, false);
                continue;
            }
            HBKey<32> pairKey{std::in_place, 0};
            pairKey.Concat(fromKey, to);
            for (const HBSerialKey<9>& source : Children<HBSerialKey<9>>(root, pairKey)) {
                HBKey<48> sourceKey{std::in_place, 0};
                sourceKey.Concat(pairKey, source);
                HBPosition sourceNode;
                if (!sourceNode.GetAnchor(root, sourceKey)) continue;
                // One held variant protects all variants of its source record, because the
                // deletion below works on the record's key and not on a single variant.
                bool held = false;
                sourceNode.GetBegin();
                HBKey<32> variant{std::in_place, 0};
                unsigned char scratch[1];
                uint32_t size = 0;
                while (!held && sourceNode.GetNext(variant, scratch, size, sizeof scratch) != HBPosition::kNoEntry) {
                    HBPosition node;
                    held = node.GetAnchor(sourceNode, variant) && IsHeldByTransaction(fileUser, node);
                }
                // This position must leave the node before Flush deletes it.
                sourceNode.Disassociate();
                if (!held) Flush(fileUser, from, to, &source, false);
            }
        }
    }
}

// Walks the dependents listed at position under KRelationDepend, key, source occurrence, related
// occurrence, and flushes each pair. A record id limits this to that record's sets, and no
// modification count is raised then.
void DBRelatedSet::Flush(const DBFileUser& fileUser, const HBPosition& position, const HBAbstractKey& key,
                         const HBSerialKey<9>* rid, bool notify) {
    HBKey<64> listKey{std::in_place, 0};
    if (!listKey.Concat(KRelationDepend, key)) return;
    bool raised = false;
    for (const HBSerialKey<5>& from : Children<HBSerialKey<5>>(position, listKey)) {
        if (!rid && !raised) {
            // Every set that read the table through this relationship goes stale.
            if (const DBTableProxy* proxy = fileUser.GetTableProxy(from)) proxy->IncrementDataModCount();
            raised = true;
        }
        HBKey<64> fromKey{std::in_place, 0};
        if (!fromKey.Concat(listKey, from)) continue;
        for (const HBSerialKey<5>& to : Children<HBSerialKey<5>>(position, fromKey))
            Flush(fileUser, from, to, rid, notify);
    }
}

// ---- the maker seam ----

namespace {
std::atomic<DBRelatedSetMaker*> sRelatedSetMaker{nullptr};
}

// Returns the former maker, so that the caller can put it back. Installing null restores the
// normal path in Reset. The maker is not owned here and must outlive its installation.
DBRelatedSetMaker* DBRelatedSetMaker::Install(DBRelatedSetMaker* maker) { return sRelatedSetMaker.exchange(maker); }

DBRelatedSetMaker* DBRelatedSetMaker::Get() { return sRelatedSetMaker.load(); }

}  // namespace Quarn
