// The window's part of the saved session. The saved session outlives the process and is
// read as outside input: every key is length-checked, cache lists end at KUnknown or at the
// stream's end, and a value that makes no sense leaves the window's own.

#include <bit>
#include <cmath>
#include <istream>
#include <ostream>

#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Find/DBRequestSet.h"
#include "DBEngine/Sets/DBResultSet.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "QXUserModel/ActiveObjects/ActiveObjectBase.h"
#include "QXLayout/Objects/LayoutObject.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Objects/TabControlInfo.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "QXUserModel/Scripts/ScriptRuntimeBase.h"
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
    // The timer without its parameter calculation, which is not kept across a relaunch.
    PutKey(out, mTimerFileKey);
    PutKey(out, mTimerScriptKey);
    out.PutSwapped(std::bit_cast<unsigned long long>(mTimerInterval));
    out.PutSwapped(mTimerStart);
    GetTransaction().SaveForHibernation(*mFileUser, out);
    if (mActiveObject)
        mActiveObject->SaveForHibernation(out);
    else
        out.PutSwapped(int8_t(ActiveObjectBase::kNone));
}

DBError QXWindowModel::RestoreFromHibernation(SwapIStream& in) {
    // A resumed window comes back as it was: no trigger runs on the way, neither those of
    // its layout and mode nor those of the object it enters again.
    struct NoTriggers {
        ScriptRuntimeBase& runtime;
        const bool allowed = runtime.GetTriggersAllowed();
        explicit NoTriggers(ScriptRuntimeBase& r) : runtime(r) { runtime.SetTriggersAllowed(false); }
        ~NoTriggers() { runtime.SetTriggersAllowed(allowed); }
    } quiet(GetSession().GetScriptRuntime());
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
    if (stream.good() && in.GetSwapped(mode).good() && mode <= kQuietMode) (void)SetUserMode(UserMode(mode), false, false);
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
    // The timer, only when all of it was read and its interval makes sense; it runs
    // without a parameter.
    HBSerialKey<5> timerFile{std::in_place, 0}, timerScript{std::in_place, 0};
    unsigned long long intervalBits = 0;
    uint32_t start = 0;
    if (stream.good() && GetKey(in, timerFile) && GetKey(in, timerScript) && in.GetSwapped(intervalBits).good() &&
        in.GetSwapped(start).good()) {
        const double interval = std::bit_cast<double>(intervalBits);
        if (std::isfinite(interval) && interval >= 0) {
            mTimerFileKey = timerFile;
            mTimerScriptKey = timerScript;
            mTimerParameter = nullptr;
            mTimerInterval = interval;
            mTimerStart = start;
        }
    }
    if (!stream.good()) return 0;
    const DBError transaction = GetTransaction().RestoreFromHibernation(*mFileUser, in);
    const DBError focus = mActiveObject ? mActiveObject->RestoreFromHibernation(true, in) : DBError(0);
    return transaction != 0 ? transaction : focus;
}

}  // namespace Quarn
