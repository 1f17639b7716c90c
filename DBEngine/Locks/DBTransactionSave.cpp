// A record transaction in the saved session: its row count, the temporary key under which
// its rows wait in the file user's temporary file, and its id. Restoring takes the rows
// and the id back and locks the records again.
//
// Saved bytes are outside input: a key that is too long or not sound, a missing area or
// a short record is an error, and nothing of it is taken.
#include <cstring>
#include <memory>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBPendingCalculations.h"
#include "DBEngine/Locks/DBLockManager.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Locks/DBTransactionGuard.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/SwapStreams.h"

namespace Quarn {

namespace {

using Path = HBKey<HBAbstractKey::kMaxLength>;

constexpr unsigned kMaxSavedKey = 31;

// The stored form names whole sub-keys that fill it exactly.
bool IsSoundKey(const unsigned char* bytes) {
    const unsigned length = bytes[0];
    if (length == 0) return false;
    unsigned at = 1;
    while (at <= length) {
        const unsigned sub = bytes[at];
        if (sub == 0 || at + sub > length) return false;
        at += sub + 1;
    }
    return at == length + 1;
}

bool SavedPath(const HBAbstractKey& key, Path& path) {
    path = KNull;
    return path.Concat(KState, KItems, key);
}

// The rows of every file the area holds.
uint64_t CountAreaRows(const HBPosition& area) {
    uint64_t rows = 0;
    HBKey<8> file{std::in_place, 0};
    NullBlobProxy nothing;
    HBPosition walk(area);
    walk.GetBegin();
    for (int found; (found = walk.GetNext(file, nothing)) != HBPosition::kNoEntry;) {
        HBPosition fileNode;
        if (found == HBPosition::kNode && fileNode.GetAnchor(area, file)) rows += DBTransaction::CountRows(fileNode);
    }
    return rows;
}

struct SavedUse {
    uint32_t mId;
    bool mUsed = false;
};

bool UsesId(const DBTransaction& transaction, const void* context) {
    const auto* use = static_cast<const SavedUse*>(context);
    return transaction.GetId() == use->mId && !transaction.IsEmpty();
}

}  // namespace

void DBTransaction::SaveForHibernation(const DBFileUser& fileUser, SwapOStream& stream) {
    // The rows kept in the temporary file hold their calculations entered.
    PendingCalculations::BringCurrent(*this);
    HBFile* temp = fileUser.GetTempFile();
    HBPosition root;
    HBKey<11> key{std::in_place, 0};
    Path saved{std::in_place, 0};
    bool kept = false;
    if (mRowCount != 0 && temp && root.SetAnchorToRoot(temp)) {
        temp->GetNextTempKey(key);
        Guard hold(*this);
        WritePendingMarks();
        kept = key.Length() <= kMaxSavedKey && SavedPath(key, saved) &&
               root.CopyFrom(*mArea, KNull, saved, 0, nullptr) != 0;
    }
    if (mRowCount != 0 && !kept) {
        // Rows that cannot be kept are not written half: they are undone and the record
        // says the transaction was empty.
        if (root.IsValid() && !saved.IsEmpty()) root.Delete(saved);
        Abort();
    }
    stream.PutSwapped(static_cast<unsigned long long>(mRowCount));
    if (mRowCount == 0) return;
    stream.PutBytes(key.Bytes(), size_t(key.Length()) + 1);
    stream.PutSwapped(mTransactionId);

    // The locks go back; the rows wait in the temporary file.
    (void)ProcessFiles(&DBTransaction::UnlockFile);
    {
        Guard hold(*this);
        hold.Sync();
        mHasForeign = false;
        mSavedPriorData = false;
        mRowCount = 0;
        mArea->DeleteBelow();
        mTransactionId = DBLockManager::NextTransactionId();
    }
    Reset(false);
}

DBError DBTransaction::RestoreFromHibernation(const DBFileUser& fileUser, SwapIStream& stream) {
    unsigned long long count = 0;
    stream.GetSwapped(count);
    if (!stream.GetIStream().good()) return DBError::kFileIOError;
    if (count == 0) return 0;
    unsigned char bytes[kMaxSavedKey + 1] = {};
    stream.Get(bytes, sizeof bytes);
    uint32_t id = 0;
    if (!stream.GetIStream().good() || !IsSoundKey(bytes)) return DBError::kFileIOError;
    stream.GetSwapped(id);
    if (!stream.GetIStream().good() || id == 0) return DBError::kFileIOError;
    if (mRowCount != 0) return kRowNotHeld;  // only an empty transaction takes saved rows

    HBKey<kMaxSavedKey> key{std::in_place, 0};
    std::memcpy(key.Bytes(), bytes, size_t(bytes[0]) + 1);
    Path saved{std::in_place, 0};
    HBFile* temp = fileUser.GetTempFile();
    HBPosition root, area;
    if (!temp || !root.SetAnchorToRoot(temp) || !SavedPath(key, saved) || !area.GetAnchor(root, saved))
        return DBError::kFileIOError;

    uint64_t rows = 0;
    {
        Guard hold(*this);
        hold.Sync();
        WritePendingMarks();
        mArea->DeleteBelow();
        if (mArea->CopyFrom(root, saved, KNull, 0, nullptr) == 0) {
            mArea->DeleteBelow();
            return DBError::kFileIOError;
        }
        // The count is taken from the rows themselves, not from the record.
        rows = CountAreaRows(*mArea);
        if (rows == 0) {
            mArea->DeleteBelow();
            return DBError::kFileIOError;
        }
        // Later transactions never take the saved id; one a live transaction holds is not
        // taken again.
        DBLockManager::SkipTransactionIds(id);
        SavedUse use{id};
        DBSession* session = fileUser.GetSession();
        mTransactionId = session && session->AnyTransaction(&UsesId, &use) ? DBLockManager::NextTransactionId() : id;
        mRowCount = rows;
        mSession = session;
        KeepFileUser(fileUser);
        ClearCache();
    }
    area.Disassociate();
    root.Delete(saved);
    return RelockRecords();
}

}  // namespace Quarn
