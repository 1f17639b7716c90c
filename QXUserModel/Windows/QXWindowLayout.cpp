// How a window loads and goes to layouts, opens its layout for change, switches the view
// style, sets layout flags and remembers the style and zoom factor of each layout.
#include "DBEngine/Sessions/DBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Layouts/QXLayoutCatalog.h"
#include "QXUserModel/ActiveObjects/ActiveObjectBase.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "QXUserModel/Scripts/ScriptRuntimeBase.h"
#include "QXUserModel/DataEntry/TriggerActions.h"

namespace Quarn {

namespace {

// Window trigger events and the flags they are masked by.
enum : unsigned short { kLayoutLoad = 101, kRecordLoad = 103, kModeEnter = 106, kLayoutExit = 109, kViewChange = 110 };

}  // namespace

// Looks the key up without making an entry, which matters because any entry found, even one just
// created, takes the place of the layout's default style in LoadLayout. Null means nothing is
// remembered.
const QXWindowModel::ViewCacheData* QXWindowModel::FindViewCache(const HBAbstractKey& layout) const {
    HBSerialKey<7> key{std::in_place, 0};
    key = layout;
    auto it = mViewCache.find(key);
    return it == mViewCache.end() ? nullptr : &it->second;
}

void QXWindowModel::RetainScaleFactor(float factor) {
    DataEntryView::RetainScaleFactor(factor);
    // The style is stored along with the factor: this may create the entry, and LoadLayout would
    // then read an unset style from it.
    ViewCacheData& entry = mViewCache[mLayoutKey];
    entry.mViewStyle = mViewStyle;
    entry.mScaleFactor = factor;
}

float QXWindowModel::SavedLayoutScaleFactor() const {
    const ViewCacheData* entry = FindViewCache(mLayoutKey);
    // A factor of 0 tells the caller that nothing is remembered for this layout.
    return entry ? entry->mScaleFactor : 0;
}

bool QXWindowModel::ConfirmLayoutChange() const {
    DBFile* file = mFileUser->GetDatabaseFile();
    return (file && file->GetHeaderType() == 3) || mFileUser->GuestCount() != 0;
}

// Returns 0 early when the same layout is already loaded in the right form and SetupDataAccess
// reports no change. With force that case skips the reload but still runs the load triggers;
// everything else unloads and loads again.
DBError QXWindowModel::LoadLayout(const HBAbstractKey& requested, bool force, bool arg, bool runTriggers) {
    DBError result = 0;
    QXLayoutCatalog& catalog = mFileUser->GetLayoutCatalog();
    HBSerialKey<7> key{std::in_place, 0};
    key = requested;
    bool other = key != mLayoutKey;
    bool styleChanged = false;
    const bool tableNow = mUserMode != kLayoutMode && mViewStyle == kTableView;
    bool fast = false;
    // The loaded form must match too: going from form to table style on one layout makes tableNow
    // true while the layout was loaded without it, so it is reloaded.
    if (!other && mLayout->IsLoaded() && !mLayoutReloadPending && mLayout->GetLoadTableLayout() == tableNow) {
        if (!SetupDataAccess(mLayout->GetTableAliasKey())) {
            if (!force) return 0;
            SetupTableReferences();
            fast = true;
        }
    }
    if (!fast) {
        mLayoutReloadPending = false;
        if (catalog.MemberExists(key)) {
            // Pending edits of the old layout are committed before it is unloaded; if that fails,
            // the window stays where it is.
            if (other) result = SaveLayout();
        } else if (!other || !catalog.MemberExists(mLayoutKey)) {
            // The layout has gone: the first one the user may see stands in.
            HBKey<HBAbstractKey::kMaxLength> first{std::in_place, 0};
            if (catalog.GetLayoutKey(1, first, false, nullptr))
                key = first;
            else
                key = KUnknown;
        } else {
            result = DBError(kLayoutMissing);
        }
        if (result != 0) return result;
        if (mLayout->IsOpen()) return 0;
        other = key != mLayoutKey;
        // The exit trigger comes before anything is unloaded, so when it holds the move back the
        // window still has its old layout and key, and GotoLayout can queue the whole move.
        if (other && !force && RunTrigger(kLayoutExit, 0x8000)) return DBError(QXSession::kHeldForTrigger);

        mLayout->UnloadLayout();
        mLayout->SetKey(key);
        mLayoutKey = key;
        // The style remembered under the requested key, else the layout's own.
        const ViewCacheData* remembered = FindViewCache(requested);
        const ViewStyle style = remembered ? remembered->mViewStyle : ViewStyle(mLayout->GetDefaultViewStyle());
        DataEntryView::SetViewStyle(style, true);
        const bool table = mUserMode != kLayoutMode && style == kTableView;
        mLayout->SetLoadTableLayout(table);
        // A layout that cannot be loaded as a table is loaded as a form instead.
        if (int(mLayout->LoadLayout(arg)) == kLayoutMissing && table) {
            DataEntryView::SetViewStyle(kFormView, false);
            mLayout->SetLoadTableLayout(false);
            (void)mLayout->LoadLayout(arg);
        }
        // Stores the style really in force, under the key really loaded. After the fallback from
        // table to form, the next load therefore starts with the form.
        mViewCache[mLayoutKey].mViewStyle = mViewStyle;
        mLayout->SetAccessMode(DBCatalogMember::kAccessShared);
        if (other) mMenuSetKey = KNull;
        SetupTableReferences();
        if (!mOccurrence.IsEmpty() && mOccurrence != KUnknown) SetupDataAccess(mOccurrence);
        OnLayoutChange(force || other);
        // True, for example, when a table was wanted and the fallback left a form.
        styleChanged = style != mViewStyle;
    }
    if ((force || other) && runTriggers) {
        RunTrigger(kLayoutLoad, 0);
        if (force) RunTrigger(kModeEnter, 0x100);
        // 0x400 is the flag the record event is masked by, so it is cleared first to let the event
        // run for this load.
        mTriggerMask &= ~0x400u;
        RunTrigger(kRecordLoad, 0x400);
    }
    if (!other && styleChanged && runTriggers) RunTrigger(kViewChange, 0x4000);
    return result;
}

// Going to the current layout does nothing and runs no trigger. Otherwise the active object is
// left first, and if it refuses to exit, the layout is not touched.
DBError QXWindowModel::GotoLayout(const HBAbstractKey& layout, bool runTriggers) {
    if (layout == mLayoutKey) return 0;
    if (layout.IsEmpty() || layout == KUnknown || (mFileUser->GetLayoutCatalog().GetFolderState(layout) & 1))
        return DBError(kLayoutMissing);
    DBError result = 0;
    if (mLayoutKey != KUnknown && mActiveObject) result = mActiveObject->Exit();
    if (result == 0) result = LoadLayout(layout, false, true, runTriggers);
    // The move is handed to the script runtime with the same arguments, and the caller still gets
    // kHeldForTrigger, so it knows the layout has not changed yet.
    if (result == QXSession::kHeldForTrigger)
        GetSession().GetScriptRuntime().CaptureTriggerAction(new GotoLayoutTrigger(layout, runTriggers), nullptr, true);
    return result;
}

// True means the layout is open, not that it is open for shared change: without the right to
// change it, or when the user declines, it is opened with local access. Only force skips these
// checks.
bool QXWindowModel::OpenLayout(bool force, bool confirm, bool reopen) {
    DBError error = 0;
    if (mLayout->IsOpen()) {
        if (reopen) error = mLayout->Open();
    } else {
        bool change = force;
        if (!force) {
            DBFile* file = mFileUser->GetDatabaseFile();
            ScriptRuntimeBase& runtime = GetSession().GetScriptRuntime();
            // The question stands last, so the user is asked only when the file is writable, no
            // script runs and the access allows changes.
            change = file && !file->IsReadOnly() && !runtime.IsRunning() && mLayout->GetLayoutAccess() == QXLayout::kModify &&
                     (!confirm || GetSession().ConfirmAction(DBError(kConfirmLayoutChange)));
        }
        if (change) {
            mLayout->SetAccessMode(DBCatalogMember::kAccessShared);
            error = mLayout->Open();
            // A denied shared open falls back to local access, except under force, where the
            // caller needs the real change and gets the error.
            if (int(error) == QXLayout::kAccessDenied && !force) {
                mLayout->SetAccessMode(DBCatalogMember::kAccessLocal);
                error = mLayout->Open();
            }
        } else {
            mLayout->SetAccessMode(DBCatalogMember::kAccessLocal);
            error = mLayout->Open();
        }
    }
    GetSession().HandleError(error);
    return error == 0;
}

DBError QXWindowModel::SaveLayout() {
    if (!mLayout->IsOpen()) return 0;
    return mLayout->Commit(false, nullptr);
}

namespace {

// The two default-style flags are handled as a pair, both cleared first. Turning the table flag on
// sets both bits, turning the list flag on sets only its own, and turning either off leaves
// neither. Other flags change alone.
uint32_t NewLayoutFlags(uint32_t flags, uint32_t flag, bool on) {
    uint32_t bits = flag;
    if (flag == QXLayout::kTableIsDefault || flag == QXLayout::kListIsDefault) {
        flags &= ~uint32_t(QXLayout::kTableIsDefault | QXLayout::kListIsDefault);
        bits = flag == QXLayout::kTableIsDefault ? uint32_t(QXLayout::kTableIsDefault | QXLayout::kListIsDefault)
                                                 : uint32_t(QXLayout::kListIsDefault);
    }
    return on ? flags | bits : flags & ~bits;
}

}  // namespace

// In layout mode the flag changes only the open layout, and SaveLayout commits it later. In the
// other modes the change is committed and the layout loaded again at once.
DBError QXWindowModel::SetLayoutFlag(uint32_t flag, bool toggle, bool on) {
    if (mUserMode == kLayoutMode) {
        if (!OpenLayout(true, false, false)) return DBError(1);
        OnViewAboutToChange();
        const uint32_t flags = mLayout->GetLayoutDef().mFlags;
        if (toggle) on = (flags & flag) == 0;
        mLayout->SetFlags(long(NewLayoutFlags(flags, flag, on)), true);
        return 0;
    }
    if (flag != 0x1000 && mActiveObject) {
        const DBError error = mActiveObject->Exit();
        if (error != 0) return error;
    }
    if (!OpenLayout(false, ConfirmLayoutChange(), true)) return DBError(1);
    OnViewAboutToChange();
    const uint32_t flags = mLayout->GetLayoutDef().mFlags;
    if (toggle) on = (flags & flag) == 0;
    mLayout->SetFlags(long(NewLayoutFlags(flags, flag, on)), true);
    // Committed before the reload, since LoadLayout does not reload a layout that is still open.
    // The commit's error is returned only after the view has been brought up to date.
    const DBError committed = mLayout->Commit(true, nullptr);
    (void)LoadLayout(mLayoutKey, false, true, true);
    OnViewChange();
    SetRowSelectionInView();
    return committed;
}

DBError QXWindowModel::SetViewStyle(ViewStyle style, bool store) {
    if (style == mViewStyle) return 0;
    if (mActiveObject) {
        const DBError error = mActiveObject->Exit();
        if (error != 0) return error;
    }
    // Failing to open the layout does not stop the switch; the style is then just not stored in
    // the layout's flags.
    const bool opened = store && OpenLayout(false, ConfirmLayoutChange(), false);
    OnViewAboutToChange();
    DataEntryView::SetViewStyle(style, false);
    // Must precede LoadLayout, which takes the style from this cache and would otherwise bring
    // back the old one.
    mViewCache[mLayoutKey].mViewStyle = style;
    if (opened) {
        // Form style is stored as neither flag set.
        uint32_t flags = mLayout->GetLayoutDef().mFlags & ~uint32_t(QXLayout::kTableIsDefault | QXLayout::kListIsDefault);
        if (style == kListView) flags |= QXLayout::kListIsDefault;
        if (style == kTableView) flags |= QXLayout::kTableIsDefault;
        mLayout->SetFlags(long(flags), true);
        (void)mLayout->Commit(true, nullptr);
    }
    const DBError result = LoadLayout(mLayoutKey, false, true, true);
    OnViewChange();
    SetRowSelectionInView();
    RunTrigger(kViewChange, 0x4000);
    return result;
}

}  // namespace Quarn
