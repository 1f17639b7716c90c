// The window's part of the saved session. The saved session outlives the process and is
// read as outside input: every key is length-checked, cache lists end at KUnknown or at the
// stream's end, and a value that makes no sense leaves the window's own.

#include <bit>
#include <cmath>
#include <istream>
#include <ostream>

#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Find/DBRequestSet.h"
#include "DBEngine/Sets/DBResultSet.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "QXLayout/LayoutObject.h"
#include "QXLayout/LayoutObjectList.h"
#include "QXLayout/QXLayout.h"
#include "QXLayout/TabControlInfo.h"
#include "QXUserModel/QXWindowModel.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/SCSUCompress.h"
#include "Support/Text/SCSUExpand.h"

namespace Quarn {

namespace {

void PutKey(SwapOStream& out, const HBAbstractKey& key) { out.PutBytes(key.Bytes(), key.Length() + 1u); }

// A stored key of at most N - 1 bytes that is a whole key; false (the stream failed when
// the key was too long) otherwise.
template <unsigned N>
bool GetKey(SwapIStream& in, HBKeyStorage<N>& key) {
    unsigned char raw[N] = {};
    if (in.Get(raw, N).fail()) return false;
    if (!HBAbstractKey::IsValid(raw)) return false;
    key = raw;
    return true;
}

bool SensibleZoom(float zoom) { return std::isfinite(zoom) && zoom > 0; }

// Each tab control of the layout in object-list order.
template <class Each>
void ForEachTabControl(QXLayout& layout, Each each) {
    LayoutObjectListIter objects = layout.GetObjectList(true);
    LayoutObjectList* list = objects.GetList();
    if (!list || !list->IsLoaded()) return;
    for (short i = 0; i < list->GetCount(); ++i) {
        LayoutObject& object = *list->GetObjPtr(i);
        if (object.objType == LayoutObject::kTabControl) each(objects, i, object);
    }
}

}  // namespace

void QXWindowModel::SaveForHibernation(SwapOStream& out) {
    SCSUCompressFromUnistring title(mWindowTitle);
    out.Put(title);

    if (DBRowSet* found = mResultSet.Get()) {
        found->SetDefaultRowKey(GetCurrentRow());
        found->FlushToDisk();
    }
    if (DBRowSet* requests = mRequestSet.Get()) {
        requests->SetDefaultRowKey(GetCurrentRequest());
        requests->FlushToDisk();
    }

    for (const auto& [layout, view] : mViewCache) {
        PutKey(out, layout);
        out.PutSwapped(uint8_t(view.mViewStyle));
        out.PutSwapped(view.mScaleFactor);
    }
    PutKey(out, KUnknown);
    // The current occurrence's entry names the sets in use now.
    if (DBRowSet* found = mResultSet.Get(); found && !mOccurrence.IsEmpty()) {
        DataAccessCache& current = GetTableCache(mOccurrence);
        if (auto* list = dynamic_cast<DBResultSet*>(found)) current.mResultSetKey = list->GetListKey();
        if (DBRequestSet* requests = GetRequestSet()) current.mRequestSetKey = requests->GetSetSerial();
    }
    for (const auto& [occurrence, cache] : mDataAccessCache) {
        PutKey(out, occurrence);
        PutKey(out, cache.mResultSetKey);
        PutKey(out, cache.mRequestSetKey);
    }
    PutKey(out, KUnknown);

    out.PutSwapped(mStateFlags);
    out.PutSwapped(uint8_t(mUserMode));
    out.PutSwapped(GetScaleFactor());
    PutKey(out, mMenuSetKey);
    if (mLayout)
        ForEachTabControl(*mLayout, [&](LayoutObjectListIter&, short, LayoutObject& control) {
            out.PutSwapped(control.GetCurVisPanelIndex());
        });
    // The timer: no timer is kept by the window yet, so an empty one holds its place.
    PutKey(out, KNull);
    PutKey(out, KNull);
    out.PutSwapped(std::bit_cast<unsigned long long>(0.0));
    out.PutSwapped(uint32_t(0));
    GetTransaction().SaveForHibernation(*mFileUser, out);
}

DBError QXWindowModel::RestoreFromHibernation(SwapIStream& in) {
    std::istream& stream = in.GetIStream();
    {
        unistring title;
        SCSUExpandToUnistring expand(title);
        if (in.Get(expand).good()) mWindowTitle = title;
    }
    for (;;) {
        HBSerialKey<7> layout{std::in_place, 0};
        if (!GetKey(in, layout) || layout == KUnknown) break;
        uint8_t style = 0;
        float zoom = 0;
        in.GetSwapped(style);
        if (!in.GetSwapped(zoom).good()) break;
        ViewCacheData& view = mViewCache[layout];
        if (style <= kTableView) view.mViewStyle = ViewStyle(style);
        if (SensibleZoom(zoom)) view.mScaleFactor = zoom;
    }
    for (;;) {
        HBSerialKey<5> occurrence{std::in_place, 0}, found{std::in_place, 0}, requests{std::in_place, 0};
        if (!GetKey(in, occurrence) || occurrence == KUnknown) break;
        if (!GetKey(in, found) || !GetKey(in, requests)) break;
        DataAccessCache& cache = mDataAccessCache[occurrence];
        cache.mResultSetKey = found;
        cache.mRequestSetKey = requests;
    }
    Init();

    uint32_t flags = 0;
    if (stream.good() && in.GetSwapped(flags).good()) mStateFlags = flags;
    uint8_t mode = 0;
    if (stream.good() && in.GetSwapped(mode).good() && mode <= kQuietMode) SetUserModeQuietly(UserMode(mode));
    float zoom = 0;
    if (stream.good() && in.GetSwapped(zoom).good() && SensibleZoom(zoom)) SetScaleFactor(zoom);
    HBSerialKey<5> menuSet{std::in_place, 0};
    if (stream.good() && GetKey(in, menuSet) && !menuSet.IsEmpty()) (void)SetCustomMenuSet(menuSet, false);
    if (mLayout)
        ForEachTabControl(*mLayout, [&](LayoutObjectListIter& objects, short index, LayoutObject& control) {
            int16_t panel = 0;
            if (!stream.good() || !in.GetSwapped(panel).good()) return;
            const TabControlInfo info(objects, index);
            if (panel >= 0 && size_t(panel) < info.mPanels.size()) control.SetCurVisPanelIndex(panel);
        });
    // The timer is read past; the window keeps none yet.
    HBSerialKey<5> timerFile{std::in_place, 0}, timerScript{std::in_place, 0};
    unsigned long long intervalBits = 0;
    uint32_t start = 0;
    if (stream.good() && GetKey(in, timerFile) && GetKey(in, timerScript)) {
        in.GetSwapped(intervalBits);
        in.GetSwapped(start);
    }
    if (!stream.good()) return 0;
    return GetTransaction().RestoreFromHibernation(*mFileUser, in);
}

}  // namespace Quarn
