#include "DBEngine/Locks/DBTransaction.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string_view>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Cursors/DBPendingCalculations.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Fields/DBFieldError.h"
#include "DBEngine/Locks/DBLockManager.h"
#include "DBEngine/Locks/DBTransactionGuard.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Positions/HBBulkPosition.h"
#include "HBAM/Positions/HBBulkWriter.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/FewOnStack.h"
#include "Support/Runtime/Task.h"

namespace Quarn {

bool DBTransaction::ErrorsRecord::operator==(const ErrorsRecord& other) const {
    return mFileId == other.mFileId && mFieldSpec == other.mFieldSpec && mRecordId == other.mRecordId &&
           int(mError) == int(other.mError);
}

DBTransaction::DBTransaction(bool defer)
    : mTransactionId(DBLockManager::NextTransactionId()),
      mArea(std::make_unique<HBTempPosition>()),
      mDeferLocalNotifications(defer) {}

DBTransaction::~DBTransaction() {
    PendingCalculations::Forget(*this);
    if (mRowCount != 0) Abort();
    DeliverDeferred();
    mRowCount = 0;
    SyncSession();
    ClearCache();
    mCachedPos.Disassociate();
}

// ---- naming rows ----

DBTransaction::RowState DBTransaction::StateOf(unsigned char byte, uint32_t size) {
    if (size != 1 || byte < kRowStateNew || byte > kRowStateDeleted) return kRowStateNone;
    return RowState(byte);
}

bool DBTransaction::GetNextRow(HBBulkPosition& reader, HBSerialKey<9>& key, RowState& state) {
    for (;;) {
        unsigned char byte = 0;
        BlobProxy data(&byte, 1);
        const int found = reader.FindNext(key, data);
        if (found == HBPosition::kNoEntry) return false;
        const RowState read = found == HBPosition::kNode ? kRowStateOpen : StateOf(byte, data.GetPosition());
        if (read != kRowStateNone) {
            state = read;
            return true;
        }
    }
}

namespace {

// The state of the row at key and whether the area has no entry there at all.
DBTransaction::RowState ReadRowState(HBPosition& area, const HBAbstractKey& key, bool& absent) {
    // A node is an open row; reading it into a buffer would take it for a big value.
    const int found = area.Get(key);
    absent = found == HBPosition::kNoEntry;
    if (found == HBPosition::kNode) return DBTransaction::kRowStateOpen;
    if (found != HBPosition::kValue) return DBTransaction::kRowStateNone;
    unsigned char byte = 0;
    uint32_t size = 0;
    area.Get(key, &byte, size, 1);
    return DBTransaction::StateOf(byte, size);
}

}  // namespace

DBTransaction::RowState DBTransaction::ReadState(HBPosition& area, const HBAbstractKey& key) {
    bool absent = false;
    return ReadRowState(area, key, absent);
}

uint32_t DBTransaction::GetFileId(const DBFileUser& fileUser) {
    // The database file's storage serial: unique among the files open in the process.
    const HBFile* storage = fileUser.GetDatabaseStorage();
    return storage ? uint32_t(storage->mSerialNumber) : 0;
}

void DBTransaction::MakeAreaKey(const DBFileUser& fileUser, const HBAbstractKey& keyPath, HBAbstractKey& key) {
    key.Concat(HBInt32Key(GetFileId(fileUser)), keyPath);
}

const DBFileUser* DBTransaction::FileUserOf(const DBCursor& cursor) {
    const DBRowSetPtr& set = cursor.GetRowSet();
    if (set.Get() && set->GetFileUser()) return set->GetFileUser();
    return cursor.GetTableAliasFile();
}

bool DBTransaction::RowKey(const DBCursor& cursor, HBAbstractKey& key) {
    const DBFileUser* fileUser = FileUserOf(cursor);
    if (!fileUser) return false;
    const HBAbstractKey& path = cursor.GetKeyPath();
    if (path.IsEmpty()) return false;
    HBKey<HBAbstractKey::kMaxLength> full{std::in_place, 0};
    if (!full.Concat(HBInt32Key(GetFileId(*fileUser)), path)) return false;
    key = full;
    return true;
}

static bool IsForeign(const DBCursor& cursor) {
    const DBTableProxy* proxy = cursor.GetTableProxy();
    return proxy && proxy->GetForeignDataSource() != nullptr;
}

void DBTransaction::ClearCache() const {
    mCachedKey = KNull;
    mCachedState = kRowStateNone;
    mCachedAbsent = false;
    mCachedFileUser = nullptr;
    mCachedPos.Invalidate();
    mCachedBeside = false;
    mFreshRow = false;
    mFreshMarks.clear();
    mPendingMarks = 0;
}

namespace {
std::atomic<bool> sWriteMarksTogether{true};
std::atomic<bool> sWriteMarksAsRun{true};

// Whether a mark is a single sub-key: such marks of one row are entries of its node alone,
// and the order they are put in leaves the same entries.
bool IsOneSubKey(const std::string& mark) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(mark.data());
    return mark.size() >= 2 && bytes[0] >= 2 && bytes[1] != 0 && bytes[1] + 1u == bytes[0];
}
}  // namespace

void DBTransaction::WriteMarksTogether(bool together) {
    sWriteMarksTogether.store(together, std::memory_order_relaxed);
}

void DBTransaction::WriteMarksAsRun(bool run) { sWriteMarksAsRun.store(run, std::memory_order_relaxed); }

void DBTransaction::WritePendingMarks() const {
    if (mPendingMarks == 0) return;
    const size_t first = mFreshMarks.size() - mPendingMarks;
    mPendingMarks = 0;
    HBBulkWriter writer;
    const bool bound = writer.Grab(mCachedPos);
    const size_t count = mFreshMarks.size() - first;
    // Marks of one sub-key each are put in key order, those after the node's last entry
    // built beside one another without a walk each (the row's first marks all are); marks
    // of a repetition, which may lie below another mark's node, keep the order they were
    // marked in.
    bool run = bound && count > 1 && sWriteMarksAsRun.load(std::memory_order_relaxed);
    for (size_t m = first; run && m < mFreshMarks.size(); ++m) run = IsOneSubKey(mFreshMarks[m]);
    if (run) {
        constexpr size_t kFewMarks = 32;
        FewOnStack<const std::string*, kFewMarks> kept(count);
        const std::string** order = kept.data();
        for (size_t m = 0; m < count; ++m) order[m] = &mFreshMarks[first + m];
        auto raw = [](const std::string* mark) { return reinterpret_cast<const unsigned char*>(mark->data()); };
        // One sub-key each: in key order as their data bytes are, unsigned, the shorter
        // first.
        std::sort(order, order + count, [](const std::string* a, const std::string* b) {
            return std::string_view(*a).substr(2) < std::string_view(*b).substr(2);
        });
        // A mark met twice is one entry.
        const size_t distinct = size_t(std::unique(order, order + count, [](const std::string* a, const std::string* b) {
                                           return *a == *b;
                                       }) - order);
        FewOnStack<HBBulkWriter::Value, kFewMarks> values(distinct);
        static const unsigned char kNoBytes = 0;
        for (size_t m = 0; m < distinct; ++m) values[m] = {raw(order[m]), &kNoBytes, 0};
        writer.PutFromPlace(unsigned(distinct));
        writer.SplitAsPositions();
        // The row's node holds its fresh marks alone: when the first of these follows all
        // that were written before, nothing of the node comes after them.
        bool last = true;
        for (size_t m = 0; last && m < first; ++m)
            last = HBAbstractKey::CompareRaw(raw(&mFreshMarks[m]), values[0].mKey) < 0;
        const bool all = writer.PutChildren(values.data(), distinct, last);
        writer.Release();
        if (all) return;
        // A mark that could not be stored is looked for again next time.
        HBKey<HBAbstractKey::kMaxLength> key{std::in_place, 0};
        for (size_t m = first; m < mFreshMarks.size();) {
            std::memcpy(key.Bytes(), mFreshMarks[m].data(), mFreshMarks[m].size());
            if (mCachedPos.Get(key) != HBPosition::kNoEntry)
                ++m;
            else
                mFreshMarks.erase(mFreshMarks.begin() + long(m));
        }
        return;
    }
    // In the order they were marked, under one hold of the area's file, from the row's
    // page: the pages those puts leave, one by one.
    if (bound) {
        writer.PutFromPlace(unsigned(count));
        writer.SplitAsPositions();
    }
    HBKey<HBAbstractKey::kMaxLength> key{std::in_place, 0};
    for (size_t m = first; m < mFreshMarks.size();) {
        std::memcpy(key.Bytes(), mFreshMarks[m].data(), mFreshMarks[m].size());
        // A mark that could not be stored is looked for again next time.
        if (bound ? writer.Put(key, nullptr, 0) : mCachedPos.Put(key, nullptr, 0))
            ++m;
        else
            mFreshMarks.erase(mFreshMarks.begin() + long(m));
    }
    if (bound) writer.Release();
}

namespace {

// Whether key is the area form RowKey gives of the row at path of the file user's file
// (its file id, then the path), read in place rather than made again: a record's fields
// each ask for the state of the same row.
bool IsAreaKeyOf(const HBAbstractKey& key, const DBFileUser& fileUser, const HBAbstractKey& path) {
    const unsigned length = path.Length();
    if (length == 0 || key.Length() != 5 + length) return false;
    const HBInt32Key id(DBTransaction::GetFileId(fileUser));
    const unsigned char* bytes = key.Bytes();
    return std::memcmp(bytes + 1, id.Bytes() + 1, 5) == 0 && std::memcmp(bytes + 6, path.Bytes() + 1, length) == 0;
}

// The offset of key's last sub-key (its length byte); 0 for an empty key.
unsigned LastSubKeyAt(const HBAbstractKey& key) {
    const unsigned char* bytes = key.Bytes();
    unsigned at = 1, last = 0;
    while (at <= bytes[0]) {
        last = at;
        at += 1u + bytes[at];
    }
    return last;
}

// The key's last sub-key as a key of its own.
HBKey<HBAbstractKey::kMaxLength> LastSubKeyOf(const HBAbstractKey& key) {
    const unsigned at = LastSubKeyAt(key);
    HBKey<HBAbstractKey::kMaxLength> last{std::in_place, 0};
    unsigned char* bytes = last.Bytes();
    bytes[0] = static_cast<unsigned char>(key.Length() + 1u - at);
    std::memcpy(bytes + 1, key.Bytes() + at, bytes[0]);
    return last;
}

// Whether the rows at the area keys a and b are children of the same node.
bool SameParent(const HBAbstractKey& a, const HBAbstractKey& b) {
    const unsigned at = LastSubKeyAt(a);
    return at > 1 && at == LastSubKeyAt(b) && std::memcmp(a.Bytes() + 1, b.Bytes() + 1, at - 1) == 0;
}

std::atomic<bool> sStepBesideRows{true};

}  // namespace

DBTransaction::RowState DBTransaction::LoadRow(const DBCursor& cursor) const {
    const DBFileUser* fileUser = FileUserOf(cursor);
    if (fileUser && !mCachedKey.IsEmpty() && mCachedFileUser == fileUser &&
        IsAreaKeyOf(mCachedKey, *fileUser, cursor.GetKeyPath()))
        return mCachedState;
    WritePendingMarks();
    HBKey<HBAbstractKey::kMaxLength> key{std::in_place, 0};
    if (!RowKey(cursor, key)) return kRowStateNone;
    // The row opened last is mostly this one's sibling: its node is kept to make this
    // one's beside it.
    const bool beside = mCachedState == kRowStateOpen && !mCachedKey.IsEmpty() && SameParent(mCachedKey, key) &&
                        sStepBesideRows.load(std::memory_order_relaxed);
    mFreshRow = false;
    mCachedBeside = false;
    // Where the page of that row's node shows this one absent beside it, the area holds
    // nothing for it: no search of the area asks.
    const bool shownAbsent = beside && mCachedPos.SiblingAbsent(LastSubKeyOf(key));
    mCachedKey = key;
    mCachedFileUser = fileUser;
    if (shownAbsent) {
        mCachedAbsent = true;
        mCachedState = kRowStateNone;
    } else {
        mCachedState = ReadRowState(*mArea, key, mCachedAbsent);
    }
    if (mCachedState == kRowStateNone && mCachedAbsent && beside) {
        mCachedBeside = true;
    } else if (mCachedState != kRowStateOpen || !mCachedPos.GetAnchor(*mArea, key)) {
        mCachedPos.Invalidate();
        if (mCachedState == kRowStateOpen) mCachedState = kRowStateNone;
    }
    return mCachedState;
}

void DBTransaction::CacheOpenRow(const DBCursor& cursor, const HBPosition& node) const {
    HBKey<HBAbstractKey::kMaxLength> key{std::in_place, 0};
    Guard hold(*this);
    WritePendingMarks();
    if (!RowKey(cursor, key)) return;
    mFreshRow = false;
    mFreshMarks.clear();
    mCachedAbsent = false;
    mCachedBeside = false;
    mCachedKey = key;
    mCachedFileUser = FileUserOf(cursor);
    mCachedPos = node;
    mCachedState = kRowStateOpen;
}

bool DBTransaction::PutState(const HBAbstractKey& key, RowState state) {
    WritePendingMarks();
    mFreshRow = false;
    mCachedAbsent = false;
    // A node (an open row with its touched fields) is replaced by the leaf.
    if (mArea->Get(key) == HBPosition::kNode) mArea->Delete(key);
    const unsigned char byte = static_cast<unsigned char>(state);
    return mArea->Put(key, &byte, 1);
}

bool DBTransaction::AnchorParent(const HBAbstractKey& key, HBPosition& position) const {
    WritePendingMarks();
    HBKey<HBAbstractKey::kMaxLength> parent{std::in_place, 0};
    parent = key;
    parent.TruncateLast();
    if (parent.IsEmpty() || !position.GetAnchor(*mArea, parent)) {
        position.Invalidate();
        return false;
    }
    return true;
}

void DBTransaction::DeleteRowEntry(const HBAbstractKey& key) {
    WritePendingMarks();
    mArea->Delete(key);
    ClearCache();
}

void DBTransaction::KeepFileUser(const DBFileUser& fileUser) {
    if (std::find(mFileUsers.begin(), mFileUsers.end(), &fileUser) == mFileUsers.end())
        mFileUsers.push_back(&fileUser);
}

void DBTransaction::SyncSession() {
    DBSession* want = mRowCount != 0 ? mSession : nullptr;
    if (want == mListedIn) return;
    if (mListedIn) mListedIn->RemoveTransaction(*this);
    mListedIn = want;
    if (mListedIn) mListedIn->AddTransaction(*this);
}

// ---- rows ----

DBError DBTransaction::Add(const DBCursor& cursor) { return cursor.OpenRow(*this); }

namespace {
std::atomic<bool> sTrustFreshRows{true};
}  // namespace

void DBTransaction::TrustFreshRows(bool trust) { sTrustFreshRows.store(trust, std::memory_order_relaxed); }

void DBTransaction::StepBesideRows(bool step) { sStepBesideRows.store(step, std::memory_order_relaxed); }

void DBTransaction::AddRow(const DBCursor& cursor, RowState state, bool count, bool fresh) {
    const DBFileUser* fileUser = FileUserOf(cursor);
    HBKey<HBAbstractKey::kMaxLength> key{std::in_place, 0};
    if (!fileUser || !RowKey(cursor, key)) return;
    const bool foreign = IsForeign(cursor);
    Guard hold(*this);
    hold.Sync();
    WritePendingMarks();
    // A transaction made before the engine's temporary file was there makes its area now.
    if (mRowCount == 0 && !mArea->IsValid()) mArea = std::make_unique<HBTempPosition>();
    if (!mSession || mRowCount == 0) mSession = fileUser->GetSession();
    fresh = fresh && state == kRowStateNew && sTrustFreshRows.load(std::memory_order_relaxed);
    const RowState previous = fresh ? kRowStateNone : LoadRow(cursor);
    KeepFileUser(*fileUser);
    if (count) ++mRowCount;
    if (foreign) mHasForeign = true;

    switch (state) {
        case kRowStateOpen:
            if (cursor.IsFindRequest()) {
                // A find request's whole content is the row.
                cursor.SetupRowPos(false, false);
                const HBPosition* request = cursor.GetRowPos();
                if (request) mArea->CopyFrom(*request, KNull, key, 0, nullptr);
            }
            // An open row that is opened again keeps the fields it touched: their earlier
            // values are what commit and revert settle the library references with.
            mFreshRow = false;
            // A row the area was just seen not to hold has no value to take away, and its
            // node is made and anchored in one search, or beside the row opened before
            // without one.
            if (previous == kRowStateNone && !fresh && !cursor.IsFindRequest() && mCachedAbsent &&
                key == mCachedKey && mCachedFileUser == fileUser && MakeAbsentNode(key)) {
                mFreshRow = true;
                mCachedState = kRowStateOpen;
            } else {
                if (previous == kRowStateOpen) {
                    mArea->PutNodeIfMissing(key);
                } else {
                    if (mArea->Get(key) == HBPosition::kValue) mArea->Delete(key);
                    if (!cursor.IsFindRequest()) mFreshRow = mArea->PutNode(key);
                    else mArea->PutNodeIfMissing(key);
                }
                mCachedState = mCachedPos.GetAnchor(*mArea, key) ? kRowStateOpen : kRowStateNone;
            }
            mFreshRow = mFreshRow && mCachedState == kRowStateOpen;
            mFreshMarks.clear();
            break;
        case kRowStateDeleted:
            if (previous == kRowStateOpen) {
                // The record was open: what its editing changed is undone first.
                HBPosition rows;
                AnchorParent(key, rows);
                cursor.RevertRow(*this, rows, kRowStateOpen);
            } else if (previous == kRowStateNew) {
                // Created in this transaction: the new row goes (its lock with it) and a
                // deleted row takes its place, so the row count stays as it was.
                if (count && mRowCount > 0) --mRowCount;
                cursor.ReleaseRow(*this, 1);
                mArea->Delete(key);
            }
            if (previous == kRowStateOpen) {
                PutState(key, kRowStateDeleted);
            } else {
                // No open row's node is there to replace (and a put over a node would
                // replace it whole): the state goes in with one search, not two.
                const unsigned char byte = kRowStateDeleted;
                mArea->Put(key, &byte, 1);
            }
            mCachedPos.Invalidate();
            mCachedState = kRowStateDeleted;
            mFreshRow = false;
            break;
        default:
            if (previous == kRowStateOpen) {
                PutState(key, state);
            } else {
                // As for a deletion: no open row's node to replace, one search.
                mFreshRow = false;
                const unsigned char byte = static_cast<unsigned char>(state);
                mArea->Put(key, &byte, 1);
            }
            mCachedPos.Invalidate();
            mCachedState = state;
            break;
    }
    // LoadRow may have run again under the cursor's callbacks: the cache names this row.
    mCachedAbsent = false;
    mCachedBeside = false;
    mCachedKey = key;
    mCachedFileUser = fileUser;
}

bool DBTransaction::MakeAbsentNode(const HBAbstractKey& key) const {
    const bool beside = mCachedBeside;
    mCachedBeside = false;
    if (beside) {
        const int made = mCachedPos.PutSiblingAnchor(LastSubKeyOf(key));
        if (made >= 0) return made == 1;
    }
    return mCachedPos.SetAnchor(*mArea, key);
}

void DBTransaction::AddDeletedRows(DBCursor& cursor, const std::vector<HBSerialKey<9>>& rids) {
    if (rids.empty()) return;
    cursor.Set(rids.front());
    const DBFileUser* fileUser = FileUserOf(cursor);
    HBKey<HBAbstractKey::kMaxLength> parent{std::in_place, 0};
    const bool ascending = std::adjacent_find(rids.begin(), rids.end(), [](const auto& a, const auto& b) {
                               return !(a < b);
                           }) == rids.end();
    if (!fileUser || cursor.IsFindRequest() || !ascending || !RowKey(cursor, parent)) {
        for (const HBSerialKey<9>& rid : rids) {
            cursor.Set(rid);
            AddRow(cursor, kRowStateDeleted, true);
        }
        return;
    }
    parent.TruncateLast();
    Guard hold(*this);
    hold.Sync();
    WritePendingMarks();
    if (mRowCount == 0 && !mArea->IsValid()) mArea = std::make_unique<HBTempPosition>();
    if (!mSession || mRowCount == 0) mSession = fileUser->GetSession();
    // The rows held already take AddRow's way, each on its record; the others are new to
    // the area and go in key order under one hold of its file.
    std::vector<HBSerialKey<9>> held;
    HBPosition rows;
    if (mRowCount != 0 && rows.GetAnchor(*mArea, parent)) {
        HBSerialKey<9> rid{std::in_place, 0};
        RowState state = kRowStateNone;
        rows.GetBegin();
        while (GetNextRow(rows, rid, state)) held.push_back(rid);
    }
    std::vector<const HBSerialKey<9>*> fresh;
    fresh.reserve(rids.size());
    auto next = held.begin();
    for (const HBSerialKey<9>& rid : rids) {
        while (next != held.end() && *next < rid) ++next;
        if (next != held.end() && *next == rid) {
            cursor.Set(rid);
            AddRow(cursor, kRowStateDeleted, true);
        } else {
            fresh.push_back(&rid);
        }
    }
    if (fresh.empty()) return;
    KeepFileUser(*fileUser);
    if (IsForeign(cursor)) mHasForeign = true;
    mRowCount += fresh.size();
    rows.SetAnchor(*mArea, parent);
    const unsigned char byte = kRowStateDeleted;
    // A table's first rows, as a cascade adds them, are laid out page by page after the
    // first; into rows there already they go in one by one.
    NullBlobProxy nothing;
    rows.GetBegin();
    HBKey<HBAbstractKey::kMaxLength> any;
    const bool empty = rows.GetNext(any, nothing) == HBPosition::kNoEntry;
    rows.GetBegin();
    HBBulkWriter writer;
    if (writer.Grab(rows)) {
        if (empty && fresh.size() > 1) {
            std::vector<HBBulkWriter::Value> run;
            run.reserve(fresh.size());
            for (const HBSerialKey<9>* rid : fresh) run.push_back({rid->Bytes(), &byte, 1});
            (void)writer.PutRun(run.data(), run.size(), 0);
        } else {
            for (const HBSerialKey<9>* rid : fresh) (void)writer.Put(*rid, &byte, 1);
        }
        writer.Release();
    } else {
        for (const HBSerialKey<9>* rid : fresh) (void)rows.Put(*rid, &byte, 1);
    }
    ClearCache();
}

bool DBTransaction::ModifyRow(const DBCursor& cursor, HBPosition& rowPos, const HBAbstractKey& fieldKey, bool copy) {
    const bool foreign = IsForeign(cursor);
    if (foreign) mHasForeign = true;
    Guard hold(*this);
    if (LoadRow(cursor) != kRowStateOpen) return false;
    if (!rowPos.IsValid()) {
        // The record went away while it was edited: its row no longer counts.
        WritePendingMarks();
        HBKey<HBAbstractKey::kMaxLength> key = mCachedKey;
        PutState(key, kRowStateNone);
        mCachedPos.Invalidate();
        mCachedState = kRowStateNone;
        return false;
    }
    // Touched before: the first value stays.
    const std::string mark(reinterpret_cast<const char*>(fieldKey.Bytes()), size_t(fieldKey.Length()) + 1);
    if (mFreshRow) {
        if (std::find(mFreshMarks.begin(), mFreshMarks.end(), mark) != mFreshMarks.end()) return false;
    } else if (mCachedPos.Get(fieldKey) != HBPosition::kNoEntry) {
        return false;
    }
    // A fresh row's mark waits to be written with the others.
    if (mFreshRow && !copy && !foreign && mPasses == 0 && sWriteMarksTogether.load(std::memory_order_relaxed)) {
        mFreshMarks.push_back(mark);
        ++mPendingMarks;
        return false;
    }
    // Written at once, after those held back.
    WritePendingMarks();
    bool copied = false;
    if (copy || foreign) {
        copied = rowPos.Get(fieldKey) != HBPosition::kNoEntry && mCachedPos.CopyFrom(rowPos, fieldKey, fieldKey, 0, nullptr) != 0;
        if (copy) mSavedPriorData = true;
    }
    // A field without an earlier value is still marked as touched; a mark that could not
    // be stored is looked for again next time.
    const bool marked = copied || mCachedPos.Put(fieldKey, nullptr, 0);
    if (mFreshRow && marked) mFreshMarks.push_back(mark);
    return copied;
}

DBError DBTransaction::RemoveRow(const DBCursor& cursor, bool revert) {
    if (mRowCount == 0) return kRowNotHeld;
    // A row leaves with its calculations entered, as the copy that stays holds them.
    PendingCalculations::BringCurrent(*this);
    DBError error = 0;
    Guard hold(*this);
    hold.Sync();
    WritePendingMarks();
    const RowState state = LoadRow(cursor);
    if (state == kRowStateNone) return kRowNotHeld;
    HBKey<HBAbstractKey::kMaxLength> key = mCachedKey;
    if (revert) {
        HBPosition rows;
        AnchorParent(key, rows);
        std::unique_ptr<DBCursor> copy = cursor.MakeCursor();
        if (copy) {
            error = copy->RevertRow(*this, rows, state);
            copy->ReleaseRow(*this, 0);
        } else {
            error = cursor.RevertRow(*this, rows, state);
            cursor.ReleaseRow(*this, 0);
        }
    } else {
        cursor.ReleaseRow(*this, 1);
    }
    DeleteRowEntry(key);
    if (!IsForeign(cursor) && mRowCount > 0) --mRowCount;
    return error;
}

DBTransaction::RowState DBTransaction::GetRowState(const DBCursor& cursor) const {
    // The count too is read under the guard: another thread may be adding the first row.
    Guard hold(*this);
    if (mRowCount == 0) return kRowStateNone;
    return LoadRow(cursor);
}

DBTransaction::RowState DBTransaction::GetTransactionPos(const DBCursor& cursor, HBPosition& position) const {
    Guard hold(*this);
    WritePendingMarks();
    const RowState state = mRowCount == 0 ? kRowStateNone : LoadRow(cursor);
    HBKey<HBAbstractKey::kMaxLength> key{std::in_place, 0};
    if (!RowKey(cursor, key)) {
        position.Invalidate();
        return state;
    }
    AnchorParent(key, position);
    return state;
}

bool DBTransaction::HoldsKey(const DBTransaction& transaction, const void* context) {
    const HBAbstractKey& key = *static_cast<const HBAbstractKey*>(context);
    Guard hold(transaction);
    if (transaction.mRowCount == 0) return false;
    return ReadState(*transaction.mArea, key) != kRowStateNone;
}

bool DBTransaction::IsHeld(const DBSession& session, const HBAbstractKey& key) {
    return session.AnyTransaction(&HoldsKey, &key);
}

bool DBTransaction::IsHeld(const DBFileUser& fileUser, const HBSerialKey<5>& table) const {
    Guard hold(*this);
    if (mRowCount == 0) return false;
    WritePendingMarks();
    HBKey<HBAbstractKey::kMaxLength> key{std::in_place, 0};
    key.Concat(HBInt32Key(GetFileId(fileUser)), table, KItems);
    HBPosition rows;
    if (rows.GetAnchor(*mArea, key)) {
        HBKey<HBAbstractKey::kMaxLength> rid{std::in_place, 0};
        RowState state = kRowStateNone;
        rows.GetBegin();
        if (GetNextRow(rows, rid, state)) return true;
    }
    key.TruncateLast();
    key.Append(KList);
    return mArea->Get(key) == HBPosition::kNode;
}

bool DBTransaction::IsLocking(const DBCursor& cursor) const {
    if (mLocksLost) return false;
    if (cursor.GetAccessFlags() & DBCursor::kCursorNoRecordLocks) return false;
    return !IsForeign(cursor);
}

void DBTransaction::Reset(bool all) {
    // Rows forgotten keep their copies, with their calculations entered.
    if (all) PendingCalculations::BringCurrent(*this);
    {
        Guard hold(*this);
        hold.Sync();
        WritePendingMarks();
        if (all) {
            mHasForeign = false;
            mLocksLost = false;
            if (mRowCount != 0) {
                mArea->DeleteBelow();
                mRowCount = 0;
                mSavedPriorData = false;
                mTransactionId = DBLockManager::NextTransactionId();
            }
            // Deferred notices still name their tables through the file users.
            if (mDeferredTables.empty()) mFileUsers.clear();
        }
        ClearCache();
        mFieldErrors.clear();
        mHandledErrors = 0;
    }
}

// ---- notices ----

void DBTransaction::NotifyDataChange(const DBTableProxy& proxy, unsigned long kind, const HBSerialKey<9>* rid,
                                     const DBFieldSpec* spec) {
    // A field's change without a record (a global field) is never held back.
    if (!mDeferLocalNotifications || (!rid && spec)) {
        proxy.NotifyDataChange(int(kind), rid, spec);
        return;
    }
    Defer(proxy, kind);
}

void DBTransaction::NotifyDataChange(const DBTableProxy& proxy, unsigned long kind, const DBRidList& rids) {
    if (!mDeferLocalNotifications) {
        DBRidListIter iter(&rids, false, false);
        proxy.NotifyDataChange(kind, rids, iter, nullptr);
        return;
    }
    Defer(proxy, kind);
}

void DBTransaction::Defer(const DBTableProxy& proxy, unsigned long kind) {
    mDeferredKinds |= kind;
    const DBFileUser& fileUser = proxy.GetFileUser();
    const HBSerialKey<5>& table = proxy.GetTableKey();
    for (const DeferredTable& deferred : mDeferredTables)
        if (deferred.mFileUser == &fileUser && deferred.mTable == table) return;
    mDeferredTables.push_back({&fileUser, table});
    KeepFileUser(fileUser);
}

void DBTransaction::DeliverDeferred() {
    // One table-wide notice per touched table, carrying every kind held back. The list is
    // taken first: a hook may change records in this transaction again.
    std::vector<DeferredTable> tables;
    tables.swap(mDeferredTables);
    const unsigned long kinds = mDeferredKinds;
    mDeferredKinds = 0;
    for (const DeferredTable& deferred : tables) {
        // A file user closed meanwhile has nobody left to tell.
        if (!deferred.mFileUser->IsOpen()) continue;
        if (const DBTableProxy* proxy = deferred.mFileUser->GetTableProxy(deferred.mTable))
            proxy->NotifyDataChange(int(kinds), nullptr, nullptr);
    }
    if (mRowCount == 0 && mDeferredTables.empty()) mFileUsers.clear();
}

void DBTransaction::DeferLocalNotifications(bool defer) {
    if (defer == mDeferLocalNotifications) return;
    if (!defer) DeliverDeferred();
    mDeferLocalNotifications = defer;
    mDeferredKinds = 0;
}

// ---- field errors ----

void DBTransaction::SaveFieldError(const DBField& field, const DBFieldSpec& spec, const HBSerialKey<9>& rid,
                                   DBError error) {
    if (error == 0) return;
    ErrorsRecord record;
    record.mFileId = GetFileId(field.GetFieldCatalog().GetFileUser());
    record.mFieldSpec.Set(field.GetTableKey(), HBSerialKey<5>(), spec.GetRepetition());
    record.mFieldSpec.SetFieldKey(field.GetKey());
    record.mRecordId = rid;
    record.mError = error;
    if (std::find(mFieldErrors.begin(), mFieldErrors.end(), record) == mFieldErrors.end())
        mFieldErrors.push_back(record);
}

void DBTransaction::HandleFieldError(const DBField& field, const DBFieldSpec& spec, const HBSerialKey<9>& rid,
                                     DBError& error) {
    SaveFieldError(field, spec, rid, error);
    if (error == 0) return;
    // During a commit with a handler the row validates and the error is shown later;
    // otherwise it is reported now, naming the field.
    if (mErrorHandler) error = 0;
    else ProcessFieldError(field.GetFieldCatalog().GetFileUser(), spec, nullptr, error);
}

void DBTransaction::RemoveFieldError(const DBField& field, const DBFieldSpec& spec, const HBSerialKey<9>& rid) {
    const uint32_t fileId = GetFileId(field.GetFieldCatalog().GetFileUser());
    DBFieldSpec named;
    named.Set(field.GetTableKey(), HBSerialKey<5>(), spec.GetRepetition());
    named.SetFieldKey(field.GetKey());
    mFieldErrors.erase(std::remove_if(mFieldErrors.begin(), mFieldErrors.end(),
                                      [&](const ErrorsRecord& record) {
                                          return record.mFileId == fileId && record.mFieldSpec == named &&
                                                 record.mRecordId == rid;
                                      }),
                       mFieldErrors.end());
    mHandledErrors = uint32_t(std::min<size_t>(mHandledErrors, mFieldErrors.size()));
}

// ---- index locks ----

void DBTransaction::AddIndexLock(const DBFileUser& fileUser, const HBAbstractKey& path) {
    if (HoldsIndexLock(fileUser, path)) return;
    IndexLockRecord record;
    record.mFileUser = &fileUser;
    record.mPath = path;
    mIndexLocks.push_back(std::move(record));
}

bool DBTransaction::HoldsIndexLock(const DBFileUser& fileUser, const HBAbstractKey& path) const {
    for (const IndexLockRecord& record : mIndexLocks)
        if (record.mFileUser == &fileUser && record.mPath == path) return true;
    return false;
}

bool DBTransaction::DropIndexLocks() {
    bool released = false;
    for (IndexLockRecord& record : mIndexLocks) {
        DBLock lock(*record.mFileUser, record.mPath, DBLockManager::kSharedEdit);
        lock.mTransaction = mTransactionId;
        if (DBLockManager::Get().Unlock(lock, 0, false) == 0) released = true;
    }
    mIndexLocks.clear();
    return released;
}

}  // namespace Quarn
