#include "QXUserModel/Windows/QXWindowState.h"

#include <istream>
#include <ostream>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DocumentPrefs.h"
#include "DBEngine/Find/DBRequestSet.h"
#include "DBEngine/Sets/DBResultSet.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Streams/HBCharStreams.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "Support/Locale/International.h"
#include "Support/Locale/Locale.h"
#include "Support/Runtime/BlobProxy.h"

namespace Quarn {

namespace {

using StateSlot = char[WindowState::kSlotSize];

void PutRect(SwapOStream& out, const XRect& rect) {
    out.PutSwapped(rect.top);
    out.PutSwapped(rect.left);
    out.PutSwapped(rect.bottom);
    out.PutSwapped(rect.right);
}

bool GetRect(SwapIStream& in, XRect& rect) {
    XRect read = rect;
    in.GetSwapped(read.top);
    in.GetSwapped(read.left);
    in.GetSwapped(read.bottom);
    if (!in.GetSwapped(read.right).good()) return false;
    rect = read;
    return true;
}

bool GetByte(SwapIStream& in, uint32_t& value) {
    uint8_t byte = 0;
    if (!in.GetSwapped(byte).good()) return false;
    value = byte;
    return true;
}

}  // namespace

void WindowState::Initialize() {
    mWindowRect = XRect{};
    mAltWindowRect = mWindowRect;
    Flags = kDefaultFlags;
    const Locale system(Locale::kSystem);
    RulerUnits = system.GetInternational() && system->Metric() ? 1 : 0;
    GridUnits = 2;
    GridOffset = 6;
    TSquarePos = CoordPoint(40.0f, 50.0f);
    ObjHAlign = 0;
    ObjVAlign = 0;
}

bool WindowState::ReadFrom(SwapIStream& in) {
    WindowState read = *this;
    bool ok = GetRect(in, read.mWindowRect) && GetRect(in, read.mAltWindowRect) &&
              in.GetSwapped(read.Flags).good() && GetByte(in, read.RulerUnits) && GetByte(in, read.GridUnits) &&
              in.GetSwapped(read.GridOffset).good() && in.Get(read.TSquarePos).good() &&
              GetByte(in, read.ObjHAlign);
    if (ok) {
        uint8_t last = 0;
        in.GetSwapped(last);
        ok = !in.GetIStream().fail();
        read.ObjVAlign = last;
    }
    if (!ok) {
        Initialize();
        return false;
    }
    uint8_t extra = 0;
    if (in.GetIStream().good() && in.GetSwapped(extra).good()) {
        read.ObjHAlign = 0;
        read.ObjVAlign = 0;
        read.TSquarePos = CoordPoint(40.0f, 50.0f);
    }
    *this = read;
    return true;
}

void WindowState::WriteTo(SwapOStream& out) const {
    PutRect(out, mWindowRect);
    PutRect(out, mAltWindowRect);
    out.PutSwapped(Flags);
    out.PutSwapped(uint8_t(RulerUnits));
    out.PutSwapped(uint8_t(GridUnits));
    out.PutSwapped(GridOffset);
    out.Put(TSquarePos);
    out.PutSwapped(uint8_t(ObjHAlign));
    out.PutSwapped(uint8_t(ObjVAlign));
}

bool WindowState::Read(HBPosition& position, const HBAbstractKey& key) {
    HBStackIStream<StateSlot> in(position, key);
    if (in.Kind() == HBCharIStreamBuffer::kAbsent || in.fail()) {
        Initialize();
        return false;
    }
    return ReadFrom(in);
}

void WindowState::Write(HBPosition& position, const HBAbstractKey& key) const {
    HBStackOStream<StateSlot> out(position, key);
    WriteTo(out);
}

// ---- the window's saved state ----

namespace {

using StatePath = HBKey<HBAbstractKey::kMaxLength>;

// The top-level keys of the occurrences and tables a storage file keeps state for: past
// the last base-table id while the key's first code byte is 0xD0 to 0xDF.
std::vector<HBSerialKey<5>> StateTables(HBPosition& root) {
    const HBSerialKey<5> start(0x104080);
    std::vector<HBSerialKey<5>> tables;
    HBKey<HBAbstractKey::kMaxLength> key{std::in_place, 0};
    NullBlobProxy nothing;
    root.GetBegin();
    while (root.GetNext(key, nothing) != HBPosition::kNoEntry) {
        if (key <= start) continue;
        if (key.Length() < 2 || (key.Bytes()[2] >> 4) != 0xD || key.Length() > 4) break;
        HBSerialKey<5> table{std::in_place, 0};
        table = key;
        tables.push_back(table);
    }
    return tables;
}

}  // namespace

bool QXWindowModel::SaveState() const {
    DBFile* file = mFileUser->GetDatabaseFile();
    if (!file || file->IsReadOnly() || mFileUser->HasFlag(QXFileUser::kSavedForHibernation)) return false;
    const int32_t type = file->GetHeaderType();
    if (type != 4 && type != 5) return false;
    HBPosition root;
    if (!mFileUser->AnchorAtCacheRoot(root)) return false;

    // Claims no window holds any more: their stored sets and the claim itself go.
    for (const HBSerialKey<5>& table : StateTables(root)) {
        StatePath state{std::in_place, 0}, begin{std::in_place, 0};
        state.Concat(table, KState);
        begin.Concat(table, KState, KBegin);
        if (root.Get(state) != HBPosition::kNode || root.Get(begin) != HBPosition::kNoEntry) continue;
        for (const HBAbstractKey* which : {static_cast<const HBAbstractKey*>(&KList),
                                           static_cast<const HBAbstractKey*>(&KRequests)}) {
            StatePath named{std::in_place, 0};
            named.Concat(table, KState, *which);
            HBSerialKey<5> set{std::in_place, 0};
            if (root.Get(named, set, sizeof set) != HBPosition::kValue || set.IsEmpty()) continue;
            StatePath stored{std::in_place, 0};
            stored.Concat(table, KList, set);
            (void)root.Delete(stored);
        }
        (void)root.Delete(state);
    }

    if (mResultSet) mResultSet->SetDefaultRowKey(GetCurrentRow());
    if (mRequestSet) mRequestSet->SetDefaultRowKey(GetCurrentRequest());
    // The current occurrence's entry names the sets in use now.
    if (DBRowSet* found = mResultSet.Get(); found && !mOccurrence.IsEmpty()) {
        DataAccessCache& current = GetTableCache(mOccurrence);
        if (auto* list = dynamic_cast<DBResultSet*>(found)) current.mResultSetKey = list->GetListKey();
        if (DBRequestSet* requests = GetRequestSet()) current.mRequestSetKey = requests->GetSetSerial();
    }
    for (const auto& [table, cache] : mDataAccessCache) {
        StatePath begin{std::in_place, 0}, found{std::in_place, 0}, requests{std::in_place, 0};
        begin.Concat(table, KState, KBegin);
        found.Concat(table, KState, KList);
        requests.Concat(table, KState, KRequests);
        (void)root.Put(begin, nullptr, 0);
        (void)root.Put(found, cache.mResultSetKey);
        (void)root.Put(requests, cache.mRequestSetKey);
    }

    DocumentPrefs& prefs = mFileUser->GetDocumentPrefs();
    if ((prefs.mFlags & 0x40) == 0 && mLayoutKey.Length() <= 4) prefs.mOpenLayout = mLayoutKey;

    WindowState state = mWindowState;
    GetWindowRects(state.mWindowRect, state.mAltWindowRect, true);
    state.Flags = mStateFlags & ~WindowState::kUnsavedFlags;
    StatePath key{std::in_place, 0};
    key.Concat(KStatus, KState);
    state.Write(root, key);
    root.Disassociate();
    return true;
}

}  // namespace Quarn
