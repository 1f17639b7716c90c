// The file user's saved state in its database file, and its part of the saved session.
// The session's record is read as outside input: keys are length-checked, and the window
// list ends at KUnknown, at the stream's end, or at a name that cannot be read.

#include <initializer_list>
#include <istream>
#include <memory>
#include <ostream>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Locks/DBLockManager.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DocumentPrefs.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/BlobProxy.h"
#include "QXUserModel/QXFileUser.h"
#include "QXUserModel/QXSession.h"
#include "QXUserModel/QXWindowModel.h"
#include "QXUserModel/WindowFunctors.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/SCSUCompress.h"
#include "Support/Text/SCSUExpand.h"

namespace Quarn {

namespace {

// The first byte holds the length and is not counted in it, hence the extra one. An empty key is a
// single byte.
void PutKey(SwapOStream& out, const HBAbstractKey& key) { out.PutBytes(key.Bytes(), key.Length() + 1u); }

// A stored key into a 32-byte buffer: one of 31 bytes or less whole; a longer one fails
// the stream. A key whose sub-keys do not fill it is refused as well.
bool GetKey(SwapIStream& in, HBKey<32>& key) {
    // Holds the length byte and up to 31 key bytes. The key is assigned only after both checks
    // pass, so on failure the caller's key keeps its earlier value.
    unsigned char raw[32] = {};
    if (in.Get(raw, sizeof raw).fail() || !HBAbstractKey::IsValid(raw)) return false;
    key = raw;
    return true;
}

// Writes one window as layout key, name and the window's own state. RestoreFromHibernation reads
// them in this order, so a change here must be made there too.
class SaveWindowForHibernation : public WindowForEachFunctor {
public:
    explicit SaveWindowForHibernation(SwapOStream& out) : mOut(out) {}
    void operator()(QXWindowModel* window) override {
        PutKey(mOut, window->GetLayoutKey());
        SCSUCompressFromUnistring name(window->GetWindowName());
        mOut.Put(name);
        window->SaveForHibernation(mOut);
    }

private:
    SwapOStream& mOut;
};

using StatusPath = HBKey<HBAbstractKey::kMaxLength>;

// Joins the keys into one path from the root down: KStatus followed by KDefaults names the
// KDefaults node inside KStatus.
StatusPath Path(std::initializer_list<const HBAbstractKey*> parts) {
    StatusPath path{std::in_place, 0};
    for (const HBAbstractKey* part : parts) path.Append(*part);
    return path;
}

// A node absent from the source is skipped, so the destination keeps whatever it has there.
void CopyNode(HBPosition& destination, HBPosition& source, const StatusPath& key) {
    if (source.Get(key) != HBPosition::kNoEntry)
        (void)destination.CopyFrom(source, key, key, 0, nullptr);
}

}  // namespace

void QXFileUser::SaveState() {
    DBFile* file = GetDatabaseFile();
    HBFile* database = file ? file->GetStorageFile() : nullptr;
    if (!database) return;
    const int32_t type = file->GetHeaderType();
    // Files with any other header type are left alone, before a lock is asked for.
    if (type != 4 && type != 5) return;
    std::unique_ptr<DBLock> lock;
    // The lock on KStatus is held across the upload and all the copying below, and the wait for it
    // has no time limit. Without it nothing is written.
    if (DBLockManager::Get().Lock(DBLockManager::kExclusiveEdit, *this, KStatus, DBLockManager::kWaitForever, nullptr,
                                  lock) != 0 ||
        !lock)
        return;
    const std::vector<HBSerialKey<5>> tables = GetTableKeys();
    // Comes before the read-only test, so global records are uploaded even when none of the
    // copying below takes place.
    for (const HBSerialKey<5>& table : tables)
        if (DBTableProxy* proxy = GetTableProxy(table)) (void)proxy->UploadGlobalRecord();

    HBPosition source, destination;
    // The order matters: a read-only file is not flushed, and the positions are anchored only once
    // the flush has succeeded and the file is marked open. From here source is this user's cache
    // and destination the database itself.
    if (!file->IsReadOnly() && database->Flush() && database->mMarkedOpen && AnchorAtCacheRoot(source) &&
        destination.SetAnchorToRoot(database)) {
        CopyNode(destination, source, Path({&KStatus, &KPageFormat}));
        CopyNode(destination, source, Path({&KStatus, &KPrintSettings}));
        if (mStateWindow) (void)mStateWindow->SaveState();
        const StatusPath defaults = Path({&KStatus, &KDefaults});
        // The preferences go into the cache first, because the copy on the next line takes them
        // from there.
        GetDocumentPrefs().Write(source, defaults);
        CopyNode(destination, source, defaults);
        // The casts give the keys a common pointer type, which the braced list needs.
        for (const HBAbstractKey* node : {static_cast<const HBAbstractKey*>(&KState),
                                          static_cast<const HBAbstractKey*>(&KSSpellOptions),
                                          static_cast<const HBAbstractKey*>(&KProfile)})
            CopyNode(destination, source, Path({&KStatus, node}));

        // Each table's saved sets and orders, from the first key past the base-table ids
        // while the key's first code byte is 0xD0 to 0xDF.
        const HBSerialKey<5> start(1065088);
        // The tables are collected before any is handled, as the lookups in the second loop move
        // source and would lose the place in this walk.
        std::vector<HBSerialKey<5>> stated;
        HBKey<HBAbstractKey::kMaxLength> key{std::in_place, 0};
        NullBlobProxy nothing;
        source.GetBegin();
        while (source.GetNext(key, nothing) != HBPosition::kNoEntry) {
            if (key < start) continue;
            // The length is tested before the code byte is read. A first byte of 0xD3 gives 0xD
            // and is accepted; the first key that does not fit ends the walk, since the keys come
            // in order.
            if (key.Length() < 2 || (key.Bytes()[2] >> 4) != 0xD || key.Length() > 4) break;
            HBSerialKey<5> table{std::in_place, 0};
            table = key;
            stated.push_back(table);
        }
        for (const HBSerialKey<5>& table : stated) {
            DBTableProxy* proxy = GetTableProxy(table);
            // Brings the sets held in memory to where source can read them, so it must come before
            // the copies.
            if (proxy) proxy->FlushRecordSetsToDisk();
            // The old list is deleted in every case, so sets saved earlier do not linger when the
            // table now has none to save.
            const StatusPath list = Path({&table, &KList});
            (void)destination.Delete(list);
            // A table without a proxy is treated as a local one. For a table with a foreign data
            // source nothing replaces the deleted list.
            if ((!proxy || !proxy->GetForeignDataSource()) && source.Get(Path({&table, &KState})) == HBPosition::kNode) {
                (void)destination.Put(Path({&table, &KList, &KSerNum}), KStatus);
                // The value under KState is itself the key of a saved set in KList. If
                // KState/KList holds k, the set at KList/k is copied to KList/KIndex; the one
                // named by KRequests goes to KList/KStatus.
                const struct {
                    const HBAbstractKey* named;
                    const HBAbstractKey* as;
                } sets[] = {{&KList, &KIndex}, {&KRequests, &KStatus}};
                for (const auto& set : sets) {
                    HBSerialKey<7> stored{std::in_place, 0};
                    // The lookup fills "stored", so the test for an empty key has to come second.
                    // A missing or empty name skips just this set.
                    if (source.Get(Path({&table, &KState, set.named}), stored, sizeof stored) != HBPosition::kValue ||
                        stored.IsEmpty())
                        continue;
                    const StatusPath from = Path({&table, &KList, &stored});
                    const StatusPath to = Path({&table, &KList, set.as});
                    if (source.Get(from) != HBPosition::kNoEntry) (void)destination.CopyFrom(source, from, to, 0, nullptr);
                }
            }
            // Outside the condition above, so these nodes are copied for tables of foreign data
            // sources as well.
            for (const HBAbstractKey* node : {static_cast<const HBAbstractKey*>(&KImportOrder),
                                              static_cast<const HBAbstractKey*>(&KExportOrder),
                                              static_cast<const HBAbstractKey*>(&KMailOptions)})
                CopyNode(destination, source, Path({&table, node}));
        }
    }
    // Both positions let go of their files before the lock is given back, also when the copying
    // was skipped.
    source.Disassociate();
    destination.Disassociate();
    (void)DBLockManager::Get().Unlock(*lock, 0);
}

bool QXFileUser::SaveForHibernation(SwapOStream& out) {
    SetFlag(kSavedForHibernation, true);
    // Index 0 is the front window of the whole session, so at most one file user writes 1 here.
    QXWindowModel* front = mQXSession.GetWindowByIndex(0);
    out.PutSwapped(uint8_t(front && &front->GetFileUser() == this ? 1 : 0));
    // The result is kept for the end: the rest is written even if this part reports failure.
    const bool saved = DBFileUser::SaveForHibernation(out);
    PutKey(out, GetDefaultMenuSetKey());
    SaveWindowForHibernation save(out);
    ForEachWindowDo(save);
    // Stands where the next window's layout key would be and so ends the list; without it the
    // reader would take the bytes that follow for another window.
    PutKey(out, KUnknown);
    // Writes to the database and not to the stream, and its outcome does not affect the result.
    SaveState();
    return saved && !out.GetOStream().fail();
}

Error QXFileUser::RestoreFromHibernation(SwapIStream& in) {
    // A resumed file has been opened before: its opening script does not run again.
    SetFlag(kOpenScriptPending, false);
    // Starts at 0, so a failed read counts as having had no front window.
    uint8_t hadFront = 0;
    in.GetSwapped(hadFront);
    Error result = DBFileUser::RestoreFromHibernation(in);
    HBKey<32> menuSet{std::in_place, 0};
    // A key that is unreadable, KUnknown or longer than 4 bytes is dropped and the current menu
    // set stays; the restore goes on either way.
    if (GetKey(in, menuSet) && in.GetIStream().good() && menuSet != KUnknown && menuSet.Length() <= 4)
        mCurrentMenuSetKey = menuSet;

    std::vector<QXWindowModel*> restored;
    for (;;) {
        HBKey<32> layout{std::in_place, 0};
        // Ending here leaves the result as it is, so a list cut off before a key is not reported
        // as an error.
        if (!GetKey(in, layout) || layout == KUnknown) break;
        unistring name;
        SCSUExpandToUnistring expand(name);
        // The key was there but its name was not, which is an error. The windows restored so far
        // are still shown below.
        if (in.Get(expand).fail()) {
            result = Error(-1);
            break;
        }
        // A layout key longer than a layout's names no layout: the window falls back as on
        // a deleted layout.
        HBSerialKey<7> layoutKey{std::in_place, 0};
        // Up to 6 bytes fit beside the length byte; with 7 or more the key stays empty.
        if (layout.Length() < 7) layoutKey = layout;
        QXWindowModel* window = nullptr;
        // A window's error is noted, a later one replacing an earlier, but it does not end the
        // loop.
        if (const DBError error = mQXSession.OpenWindowFromHibernation(*this, name, layoutKey, in, &window);
            error != 0)
            result = Error(int(error));
        if (window) restored.push_back(window);
    }
    // Shown back to front, so that the file's windows stand in their saved order.
    for (auto it = restored.rbegin(); it != restored.rend(); ++it) (*it)->ShowWindow();
    // A saved 1 counts only if the file has a window now; it may have had one whose restoring
    // failed.
    mHadFrontWindow = hadFront == 1 && GetWindowCount() > 0;
    if (mHadFrontWindow)
        if (QXWindowModel* front = GetWindowByIndex(0)) front->ShowWindow();
    return result;
}

DBError QXSession::OpenWindowFromHibernation(QXFileUser& fileUser, const unistring& name, const HBAbstractKey& layout,
                                             SwapIStream& stream, QXWindowModel** opened) {
    // Cleared first, so that after a failure to create the window the caller sees null and not an
    // old pointer.
    if (opened) *opened = nullptr;
    QXWindowModel* window = CreateWindowObject(fileUser, layout, &name, nullptr);
    if (!window) return DBError(-1);
    window->SetActiveObject(window->CreateActiveObject());
    // An error does not discard the window: it is still initialised, added to the session and
    // handed back, so the caller may get both an error and a window to show.
    const DBError error = window->RestoreFromHibernation(stream);
    window->SetInitialized();
    AddWindow(*window);
    if (opened) *opened = window;
    return error;
}

}  // namespace Quarn
