// The file user's saved state in its database file, and its part of the saved session.
// The session's record is read as outside input: keys are length-checked, and the window
// list ends at KUnknown, at the stream's end, or at a name that cannot be read.

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Locks/DBLockManager.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DocumentPrefs.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBAMSlotCopy.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/BlobProxy.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "QXUserModel/Windows/WindowFunctors.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/SCSUCompress.h"
#include "Support/Text/SCSUExpand.h"

namespace Quarn {

namespace {

void PutKey(SwapOStream& out, const HBAbstractKey& key) { out.PutBytes(key.Bytes(), key.Length() + 1u); }

// A stored key into a 32-byte buffer: one of 31 bytes or less whole; a longer one fails
// the stream. A key whose sub-keys do not fill it is refused as well.
bool GetKey(SwapIStream& in, HBKey<32>& key) {
    unsigned char raw[32] = {};
    if (in.Get(raw, sizeof raw).fail() || !HBAbstractKey::IsValid(raw)) return false;
    key = raw;
    return true;
}

class SaveWindowForHibernation : public WindowForEachFunctor {
public:
    explicit SaveWindowForHibernation(SwapOStream& out) : mOut(out) {}
    void operator()(QXWindowModel* window) override {
        // A window of a file without layouts has the key that ends the list; it goes out
        // as the empty key instead, which names no layout either and reopens the same way.
        const HBAbstractKey& layout = window->GetLayoutKey();
        PutKey(mOut, layout == KUnknown ? static_cast<const HBAbstractKey&>(KNull) : layout);
        SCSUCompressFromUnistring name(window->GetWindowName());
        mOut.Put(name);
        window->SaveForHibernation(mOut);
    }

private:
    SwapOStream& mOut;
};

using StatusPath = HBKey<HBAbstractKey::kMaxLength>;

StatusPath Path(std::initializer_list<const HBAbstractKey*> parts) {
    StatusPath path{std::in_place, 0};
    for (const HBAbstractKey* part : parts) path.Append(*part);
    return path;
}

// The sub-tree below the entry at path in its packed form; false when it cannot be read.
bool Packed(HBPosition& root, const StatusPath& path, std::string& packed) {
    HBPosition node;
    const bool read = node.GetAnchor(root, path) && HBAMSlotCopy::Pack(node.mLocalId, packed) == 0;
    node.Disassociate();
    return read;
}

// Whether the entry at to below destination already holds what the entry at from below
// source holds (the same value, or a node with the same sub-tree), so that a save which
// changed nothing there writes no page. False whenever that cannot be told.
bool Holds(HBPosition& destination, const StatusPath& to, HBPosition& source, const StatusPath& from) {
    const int kind = source.Get(from);
    if (kind == HBPosition::kNoEntry || destination.Get(to) != kind) return false;
    std::string have, want;
    if (kind == HBPosition::kNode) return Packed(destination, to, have) && Packed(source, from, want) && have == want;
    StringProxy<char> haveProxy(have), wantProxy(want);
    return destination.Get(to, haveProxy) == HBPosition::kValue && source.Get(from, wantProxy) == HBPosition::kValue &&
           have == want;
}

void CopyNode(HBPosition& destination, HBPosition& source, const StatusPath& from, const StatusPath& to) {
    if (source.Get(from) != HBPosition::kNoEntry && !Holds(destination, to, source, from))
        (void)destination.CopyFrom(source, from, to, 0, nullptr);
}

void CopyNode(HBPosition& destination, HBPosition& source, const StatusPath& key) {
    CopyNode(destination, source, key, key);
}

// Makes the node at list below root, when there, hold no entries but those named in keep:
// what stands there already and is to stay is not rewritten.
void KeepOnly(HBPosition& root, const StatusPath& list, const std::vector<const HBAbstractKey*>& keep) {
    if (root.Get(list) == HBPosition::kValue) (void)root.Delete(list);
    HBPosition node;
    if (!node.GetAnchor(root, list)) return;
    std::vector<StatusPath> extra;
    StatusPath key{std::in_place, 0};
    NullBlobProxy nothing;
    node.GetBegin();
    while (node.GetNext(key, nothing) != HBPosition::kNoEntry)
        if (std::none_of(keep.begin(), keep.end(), [&](const HBAbstractKey* kept) { return key == *kept; }))
            extra.push_back(key);
    for (const StatusPath& gone : extra) (void)node.Delete(gone);
    node.Disassociate();
}

}  // namespace

void QXFileUser::SaveState() {
    DBFile* file = GetDatabaseFile();
    HBFile* database = file ? file->GetStorageFile() : nullptr;
    if (!database) return;
    const int32_t type = file->GetHeaderType();
    if (type != 4 && type != 5) return;
    std::unique_ptr<DBLock> lock;
    if (DBLockManager::Get().Lock(DBLockManager::kExclusiveEdit, *this, KStatus, DBLockManager::kWaitForever, nullptr,
                                  lock) != 0 ||
        !lock)
        return;
    const std::vector<HBSerialKey<5>> tables = GetTableKeys();
    for (const HBSerialKey<5>& table : tables)
        if (DBTableProxy* proxy = GetTableProxy(table)) (void)proxy->UploadGlobalRecord();

    // A writable file gets its state whether or not the session wrote to it before: the
    // first page written marks it open. Only a paused file, whose clean mark someone holds
    // on to, is left as it is. Nothing is flushed here: every caller flushes the file once
    // after the save (its close, or the saved session's), which makes the state durable
    // with whatever else the file has pending.
    HBPosition source, destination;
    if (!file->IsReadOnly() && (database->mMarkedOpen || !database->mPaused) && AnchorAtCacheRoot(source) &&
        destination.SetAnchorToRoot(database)) {
        CopyNode(destination, source, Path({&KStatus, &KPageFormat}));
        CopyNode(destination, source, Path({&KStatus, &KPrintSettings}));
        if (mStateWindow) (void)mStateWindow->SaveState();
        const StatusPath defaults = Path({&KStatus, &KDefaults});
        GetDocumentPrefs().Write(source, defaults);
        CopyNode(destination, source, defaults);
        for (const HBAbstractKey* node : {static_cast<const HBAbstractKey*>(&KState),
                                          static_cast<const HBAbstractKey*>(&KSSpellOptions),
                                          static_cast<const HBAbstractKey*>(&KProfile)})
            CopyNode(destination, source, Path({&KStatus, node}));

        // Each table's saved sets and orders, from the first key past the base-table ids
        // while the key's first code byte is 0xD0 to 0xDF.
        const HBSerialKey<5> start(1065088);
        std::vector<HBSerialKey<5>> stated;
        HBKey<HBAbstractKey::kMaxLength> key{std::in_place, 0};
        NullBlobProxy nothing;
        source.GetBegin();
        while (source.GetNext(key, nothing) != HBPosition::kNoEntry) {
            if (key < start) continue;
            if (key.Length() < 2 || (key.Bytes()[2] >> 4) != 0xD || key.Length() > 4) break;
            HBSerialKey<5> table{std::in_place, 0};
            table = key;
            stated.push_back(table);
        }
        for (const HBSerialKey<5>& table : stated) {
            DBTableProxy* proxy = GetTableProxy(table);
            if (proxy) proxy->FlushRecordSetsToDisk();
            // The table's saved lists become the marker and the sets named in its state, and
            // nothing else; a list already saved as it is now stays where it is.
            const StatusPath list = Path({&table, &KList});
            if ((!proxy || !proxy->GetForeignDataSource()) && source.Get(Path({&table, &KState})) == HBPosition::kNode) {
                const struct {
                    const HBAbstractKey* named;
                    const HBAbstractKey* as;
                } sets[] = {{&KList, &KIndex}, {&KRequests, &KStatus}};
                std::vector<const HBAbstractKey*> keep{&KSerNum};
                StatusPath from[2] = {StatusPath{std::in_place, 0}, StatusPath{std::in_place, 0}};
                for (size_t i = 0; i < std::size(sets); ++i) {
                    HBSerialKey<7> stored{std::in_place, 0};
                    if (source.Get(Path({&table, &KState, sets[i].named}), stored, sizeof stored) != HBPosition::kValue ||
                        stored.IsEmpty())
                        continue;
                    from[i] = Path({&table, &KList, &stored});
                    if (source.Get(from[i]) != HBPosition::kNoEntry) keep.push_back(sets[i].as);
                    else from[i] = StatusPath{std::in_place, 0};
                }
                KeepOnly(destination, list, keep);
                const StatusPath marker = Path({&table, &KList, &KSerNum});
                HBKey<HBAbstractKey::kMaxLength> saved{std::in_place, 0};
                if (destination.Get(marker, saved, sizeof saved) != HBPosition::kValue || saved != KStatus)
                    (void)destination.Put(marker, KStatus);
                for (size_t i = 0; i < std::size(sets); ++i)
                    if (!from[i].IsEmpty()) CopyNode(destination, source, from[i], Path({&table, &KList, sets[i].as}));
            } else if (destination.Get(list) != HBPosition::kNoEntry) {
                (void)destination.Delete(list);
            }
            for (const HBAbstractKey* node : {static_cast<const HBAbstractKey*>(&KImportOrder),
                                              static_cast<const HBAbstractKey*>(&KExportOrder),
                                              static_cast<const HBAbstractKey*>(&KMailOptions)})
                CopyNode(destination, source, Path({&table, node}));
        }
    }
    source.Disassociate();
    destination.Disassociate();
    (void)DBLockManager::Get().Unlock(*lock, 0);
}

bool QXFileUser::SaveForHibernation(SwapOStream& out) {
    SetFlag(kSavedForHibernation, true);
    QXWindowModel* front = mQXSession.GetWindowByIndex(0);
    out.PutSwapped(uint8_t(front && &front->GetFileUser() == this ? 1 : 0));
    const bool saved = DBFileUser::SaveForHibernation(out);
    PutKey(out, GetDefaultMenuSetKey());
    SaveWindowForHibernation save(out);
    ForEachWindowDo(save);
    PutKey(out, KUnknown);
    SaveState();
    return saved && !out.GetOStream().fail();
}

Error QXFileUser::RestoreFromHibernation(SwapIStream& in) {
    // A resumed file has been opened before: its opening script does not run again.
    SetFlag(kOpenScriptPending, false);
    uint8_t hadFront = 0;
    in.GetSwapped(hadFront);
    Error result = DBFileUser::RestoreFromHibernation(in);
    HBKey<32> menuSet{std::in_place, 0};
    if (GetKey(in, menuSet) && in.GetIStream().good() && menuSet != KUnknown && menuSet.Length() <= 4)
        mCurrentMenuSetKey = menuSet;

    std::vector<QXWindowModel*> restored;
    for (;;) {
        HBKey<32> layout{std::in_place, 0};
        if (!GetKey(in, layout) || layout == KUnknown) break;
        unistring name;
        SCSUExpandToUnistring expand(name);
        if (in.Get(expand).fail()) {
            result = Error(-1);
            break;
        }
        // A layout key longer than a layout's names no layout: the window falls back as on
        // a deleted layout.
        HBSerialKey<7> layoutKey{std::in_place, 0};
        if (layout.Length() < 7) layoutKey = layout;
        QXWindowModel* window = nullptr;
        if (const DBError error = mQXSession.OpenWindowFromHibernation(*this, name, layoutKey, in, &window);
            error != 0)
            result = Error(int(error));
        if (window) restored.push_back(window);
    }
    // Shown back to front, so that the file's windows stand in their saved order.
    for (auto it = restored.rbegin(); it != restored.rend(); ++it) (*it)->ShowWindow();
    mHadFrontWindow = hadFront == 1 && GetWindowCount() > 0;
    if (mHadFrontWindow)
        if (QXWindowModel* front = GetWindowByIndex(0)) front->ShowWindow();
    return result;
}

DBError QXSession::OpenWindowFromHibernation(QXFileUser& fileUser, const unistring& name, const HBAbstractKey& layout,
                                             SwapIStream& stream, QXWindowModel** opened) {
    if (opened) *opened = nullptr;
    QXWindowModel* window = CreateWindowObject(fileUser, layout, &name, nullptr);
    if (!window) return DBError(-1);
    window->SetActiveObject(window->CreateActiveObject());
    const DBError error = window->RestoreFromHibernation(stream);
    window->SetInitialized();
    AddWindow(*window);
    if (opened) *opened = window;
    return error;
}

}  // namespace Quarn
