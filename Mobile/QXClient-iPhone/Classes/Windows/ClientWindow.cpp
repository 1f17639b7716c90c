/*
 * Feeds engine events to the one view controller on screen and puts the engine's questions to the
 * user. Notices about rows, data, layout and mode set dirty bits, and the tick, OnIdle, applies
 * them to the controller in a fixed order if this window is the one bound to it. While a script
 * runs, AllowFreezeWindow can raise a process-wide flag under which no window counts as current;
 * the tick lowers it once the script runtime allows drawing. The view rectangle, scale limits,
 * content size, cached image and quick-find text are guarded by mStateLock. The scroll state is
 * written to and read from the hibernation stream in the same order, after the base class's part.
 */
#include "Mobile/QXClient-iPhone/Classes/Windows/ClientWindow.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Sets/DBRelatedSet.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/Sessions/DocumentPrefs.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"
#include "Mobile/QXClient-iPhone/Classes/Printing/QXPrintController.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/Dialogs/ModalAlert.h"
#include "Mobile/QXClient-iPhone/Classes/Dialogs/SortRecordsUI.h"
#include "Mobile/QXClient-iPhone/Classes/Input/ActiveObject.h"
#include "Mobile/QXClient-iPhone/Classes/Session/ScriptRuntime.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/ClientViewController.h"
#include "Mobile/QXClient-iPhone/Classes/Session/ClientFileUser.h"
#include "Platform/UI/Texts.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXScript/Profiles/PrintSettingsCommon.h"
#include "QXUserModel/Drawing/LVPartInstanceManager.h"
#include "QXUserModel/Drawing/ViewTargetDescriptor.h"
#include "QXUserModel/External/ELOInstance.h"
#include "Mobile/QXClient-iPhone/Classes/Input/ChartELO.h"
#include "Mobile/QXClient-iPhone/Classes/Input/WebViewerELO.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/RecordDataView.h"
#include "QXUserModel/Scripts/EngineScriptRuntime.h"
#include "QXUserModel/Windows/QXSession.h"
#include "Support/Runtime/ErrorString.h"
#include "Support/Runtime/Errors.h"
#include "Support/Runtime/SwapStreams.h"

namespace Quarn {

// While true, IsCurrentWindow answers false for every window. The tick lowers it, and the creation
// of external objects puts it aside for a while and then restores it.
std::atomic<bool> gWindowRefreshFrozen{false};
std::atomic<int> kTitleBarHeight{0};

namespace {

std::string L(const char* key) { return Platform::UI::LocalizedString(key); }

// False as well when the session has no runtime or one of another class, since the cast then gives
// null.
bool IsScriptRunning(const QXSession& session) {
    const auto* runtime = dynamic_cast<const EngineScriptRuntime*>(session.PeekScriptRuntime());
    return runtime && runtime->IsScriptRunning();
}

// The integer typed into an alert's field (main thread's widget), 0 when it holds none.
long long FieldIntegerValue(GtkWidget* field) {
    long long value = 0;
    // The lambda writes to a local of this frame, so the call must wait for the main thread, which
    // the true argument asks for. atoll stops at the first character that is no digit: "12a" reads
    // as 12, "abc" as 0.
    PerformOnMainThread([field, &value] { value = std::atoll(gtk_editable_get_text(GTK_EDITABLE(field))); }, true);
    return value;
}

// The leading integer of a text, 0 when it has none.
int LeadingInteger(const unistring& text) {
    const std::string s = StringWithUnistring(text);
    return std::atoi(s.c_str());
}

// The application frame of the main screen, at (0, 0): a window's frame when none is given.
XRect ApplicationFrameRect() {
    const DeviceSizes sizes = DeviceSizes::Get();
    XRect r;
    r.right = int16_t(sizes.frameWidth);
    r.bottom = int16_t(sizes.frameHeight);
    return r;
}

// Gives the address of a temporary. In the constructors below the temporary lives until the base
// constructor's call has ended, so the pointer is good during that call and must not be kept.
const XRect* Address(const XRect& rect) { return &rect; }

}  // namespace

// ---- construction ----

ClientWindow::ClientWindow(const QXFileUser& fileUser, const HBAbstractKey& layout, const unistring* name,
                           const XRect* rect)
    : QXWindowModel(fileUser, layout, name, rect ? rect : Address(ApplicationFrameRect())) {}

ClientWindow::ClientWindow(const ClientWindow& source, const HBAbstractKey& layout, const unistring* name,
                           const XRect* rect)
    : QXWindowModel(source, layout, name, rect ? rect : Address(ApplicationFrameRect())) {
    // The rectangle and the image are read under one lock of the source, so they belong together
    // and ReleaseCachedImage cannot destroy the bitmap while it is being painted from.
    std::scoped_lock lock(source.mStateLock);
    mViewRect = source.mViewRect;
    if (source.mCachedImage) {
        // The new window's own image of the same bitmap.
        cairo_surface_t* image = cairo_surface_create_similar_image(
            source.mCachedImage, CAIRO_FORMAT_RGB24, cairo_image_surface_get_width(source.mCachedImage),
            cairo_image_surface_get_height(source.mCachedImage));
        // The pixels are painted into a surface of this window's own. Each window destroys its
        // image in ReleaseCachedImage, so a shared pointer without a second reference would be
        // destroyed twice.
        cairo_t* cr = cairo_create(image);
        cairo_set_source_surface(cr, source.mCachedImage, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        mCachedImage = image;
    }
}

ClientWindow::~ClientWindow() {
    // The controller is asked directly and not through IsCurrentWindow, which would answer false
    // during a freeze and leave the controller pointing at a destroyed window. The call waits for
    // the main thread, so the window is unbound before its members go.
    if (ClientViewController* controller = ClientViewController::Shared())
        if (controller->clientWindow() == this)
            PerformOnMainThread([controller] { controller->clearClientWindow(); }, true);
    ReleaseCachedImage();
}

// ---- current window and freezing ----

bool ClientWindow::IsCurrentWindow() const {
    if (gWindowRefreshFrozen.load()) return false;
    ClientViewController* controller = ClientViewController::Shared();
    return controller && controller->clientWindow() == this;
}

// Raises the freeze for the shown window of a running script. Once it is raised IsCurrentWindow is
// false, so a second call before the tick returns false although the freeze still stands; the
// callers here ignore the result.
bool ClientWindow::AllowFreezeWindow() {
    if (!IsCurrentWindow() || !IsScriptRunning(GetSession())) return false;
    gWindowRefreshFrozen.store(true);
    return true;
}

void ClientWindow::RememberQuickFindText(const unistring& text) {
    std::scoped_lock lock(mStateLock);
    mQuickFindText = text;
}

unistring ClientWindow::GetQuickFindText() const {
    std::scoped_lock lock(mStateLock);
    return mQuickFindText;
}

void ClientWindow::GetPageFormat(PageFormatCommon& format) const { QXPrintController::PageFormatForWindow(*this, format); }

void ClientWindow::SetUseSystemFormats() {
    if (!GetFileUser().HasFlag(QXFileUser::kForeignFormat)) return;
    if (!(GetStateFlags() & kAskSystemFormats)) return;
    if (!(GetFileUser().GetDocumentPrefs().mFlags & 0x200)) return;
    // The request is cleared before the alert opens, so the question is put once, whatever the
    // answer and even if this is called again while the alert is up. Answer 1 turns the system
    // formats on, any other turns them off.
    SetFlag(kAskSystemFormats, false);
    const int answer = DoConfirmAlert("", L("ConfirmUseSystemFormats"), L("ConfirmFileSettings"),
                                      L("ConfirmSystemSettings"), std::nullopt);
    SetFlag(kSystemFormats, answer == 1);
}

// ---- hooks ----

CoordRect ClientWindow::GetScrollableViewBounds() const { return GetViewRect(); }

void ClientWindow::SetScaleFactor(float factor) {
    QXWindowModel::SetScaleFactor(factor);
    SetDirty(kDirtyContentSize);
    AllowFreezeWindow();
}

// Nothing is drawn here, even with flush set: after the base class's work the bits wait for the
// next tick, and a running script may put that off further.
void ClientWindow::RefreshWindow(bool flush, bool resetExternal, bool third) {
    QXWindowModel::RefreshWindow(flush, resetExternal, third);
    SetDirty(kDirtyToolbar | kDirtyWindowStatus | kDirtyDataViews);
    AllowFreezeWindow();
}

void ClientWindow::OnRowStateChange() { SetDirty(kDirtyToolbar | kDirtyWindowStatus); }

void ClientWindow::OnWindowNameChange() { SetDirty(kDirtyToolbar | kDirtyWindowStatus); }

void ClientWindow::OnWindowActivate() {
    QXWindowModel::OnWindowActivate();
    SetDirty(kDirtyToolbar | kDirtyWindowStatus | kDirtyCustomMenus | kDirtyContentSize);
    AllowFreezeWindow();
}

void ClientWindow::OnWindowDeactivate() {
    if (HasAnyELOInstances()) GetELOManager().HideInstances(nullptr);
}

void ClientWindow::OnViewChange() {
    SetDirty(kDirtyToolbar | kDirtyWindowStatus | kDirtyContentSize);
    AllowFreezeWindow();
    SetDirty(kDirtyScrollToRow);
}

void ClientWindow::OnRowSelectionChange(bool entered, bool last) {
    QXWindowModel::OnRowSelectionChange(entered, last);
    // Naming the class makes this a direct call, so a subclass's override is not entered. It marks
    // the toolbar, status and data views; the scroll to the row is marked separately below.
    ClientWindow::RefreshWindow(false, false, false);
    GetLayout().ResetScrollSettings(true);
    SetDirty(kDirtyScrollToRow);
}

void ClientWindow::OnRowCountChange(DBRowSet* set) {
    QXWindowModel::OnRowCountChange(set);
    // Sets other than the window's own found set, such as related ones, end here after the base
    // class has seen them.
    if (!set || set != GetResultSet()) return;
    SetDirty(kDirtyToolbar | kDirtyWindowStatus);
    // The number of rows decides how tall a list or table is, so these also need their content
    // size worked out again. A view of one record needs just its count and status refreshed.
    if (IsListOrTable()) {
        if (DBCursor* top = GetTopCursor()) top->GetNearest();
        SetDirty(kDirtyContentSize);
        AllowFreezeWindow();
    }
}

void ClientWindow::OnRowSetChange(DBRowSet* set, bool flag, bool reselect) {
    QXWindowModel::OnRowSetChange(set, flag, reselect);
    if (set && set == GetResultSet()) {
        if (IsListOrTable()) {
            MarkTableViewColumnsBySortOrder();
            SetDirty(kDirtyContentSize);
        } else {
            SetDirty(kDirtyDataViews);
        }
        // With reselect, the selection change marks everything the else branch does, and the data
        // views and the scroll to the row besides.
        if (reselect)
            ClientWindow::OnRowSelectionChange(false, false);
        else
            SetDirty(kDirtyToolbar | kDirtyWindowStatus);
    }
    AllowFreezeWindow();
}

void ClientWindow::OnDataChange(unsigned long kind, const HBSerialKey<5>& occurrence, const HBSerialKey<9>* rid,
                                const DBFieldSpec* spec) {
    QXWindowModel::OnDataChange(kind, occurrence, rid, spec);
    // With one of these three bits already pending, the cursor and cache lookups of RowDataChange
    // are skipped.
    if (IsDirty(kDirtyDataViews | kDirtyResetViews | kDirtyContentSize)) return;
    RowDataChange(kind, occurrence, rid);
}

void ClientWindow::OnDataChange(unsigned long kind, const HBSerialKey<5>& occurrence, const DBRidList& rids,
                                DBRidListIter& iter, const DBFieldSpec* spec) {
    QXWindowModel::OnDataChange(kind, occurrence, rids, iter, spec);
    if (IsDirty(kDirtyDataViews | kDirtyResetViews | kDirtyContentSize)) return;
    // A notice of many records at once redraws without looking at them.
    if ((kind & 0x700) == 0x400 && rids.GetCount() > 1) {
        // A null record makes RowDataChange mark the data views outright. The bits under 0x700
        // must be exactly 0x400: kind 0x401 with 3 records gives 0x400 and comes here, while kind
        // 0x500 gives 0x500 and goes through the loop below, record by record.
        RowDataChange(kind, occurrence, nullptr);
        return;
    }
    // The walk has an iterator of its own; the caller's iter is handed to the base class alone.
    DBRidListIter each(&rids, true, false);
    each.GetBegin();
    HBSerialKey<9> row{std::in_place, 0};
    while (each.NextRid(row)) {
        RowDataChange(kind, occurrence, &row);
        // The bit stands for the whole window, so after the first record that shows, the rest of
        // the list could add nothing.
        if (IsDirty(kDirtyDataViews)) return;
    }
}

// Marks the data views if the changed record can concern what this window shows. A record of
// another table counts when the related sets hold it cached for the cursor; one of the window's
// own table counts when a list can find its offset, or, in a view of one record, when it is the
// current one.
void ClientWindow::RowDataChange(unsigned long, const HBSerialKey<5>& occurrence, const HBSerialKey<9>* rid) {
    if (!rid) {
        SetDirty(kDirtyDataViews);
        return;
    }
    DBCursor* cursor = GetCursor();
    if (!cursor) return;
    const DBRowSet* set = cursor->GetRowSet().Get();
    // Without a row set this is false and the related branch returns, so set is not null where the
    // list branch uses it.
    const bool sameTable = set && set->GetTableKey() == occurrence;
    if (!sameTable) {
        if (DBRelatedSet::IsCached(*cursor, occurrence, *rid)) SetDirty(kDirtyDataViews);
        return;
    }
    if (IsListOrTable()) {
        LVPartInstanceManager* manager = GetPartInstanceManager();
        Coord offset;
        // Membership in the found set is tested first, so the offset is not looked up for a record
        // the list does not hold.
        if (set->HasRow(*rid) && manager && manager->FindOffsetFromRowKey(*rid, offset, nullptr, false))
            SetDirty(kDirtyDataViews);
        return;
    }
    if (cursor->GetRowKey() == *rid) SetDirty(kDirtyDataViews);
}

void ClientWindow::OnLayoutChange(bool changed) {
    QXWindowModel::OnLayoutChange(changed);
    MarkTableViewColumnsBySortOrder();
    SetDirty(kDirtyToolbar | kDirtyWindowStatus | kDirtyContentSize);
    AllowFreezeWindow();
    // A notice without a change of layout keeps the zoom, the scroll position and the menu set as
    // they are.
    if (!changed) return;
    if (!(GetStateFlags() & kZoomLocked)) {
        float zoom = SavedLayoutScaleFactor();
        // A saved factor of 0 means none was saved. A saved 1.5 is taken as it is; with 0, a list
        // or table starts at 1.0 and a view of one record at kMinScaleFactor. A locked zoom skips
        // all of this.
        if (zoom == 0) zoom = IsListOrTable() ? 1.0f : kMinScaleFactor;
        RetainScaleFactor(zoom);
    }
    // Both scroll bits are set on purpose: the tick then makes one scroll to the current row and
    // passes the scroll home along as its argument.
    SetDirty(kDirtyScrollHome | kDirtyScrollToRow);
    HBSerialKey<5> menuSet{std::in_place, 0};
    menuSet = GetLayout().GetMenuSetKey();
    // The menus are marked when the call gives 0, no error; on a failure they stay as they were.
    if (SetCustomMenuSet(menuSet, false) == 0) SetDirty(kDirtyCustomMenus);
}

void ClientWindow::OnModeChange(UserMode previous) {
    QXWindowModel::OnModeChange(previous);
    MarkTableViewColumnsBySortOrder();
    ResetContentSize(true, false);
    SetDirty(kDirtyToolbar | kDirtyWindowStatus | kDirtyCustomMenus);
    AllowFreezeWindow();
    // The animation is for mode changes outside a running script, and the caller waits until
    // doModeChangeAnimation returns on the main thread. The dirty bits are set whether or not it
    // runs.
    if (IsCurrentWindow() && !IsScriptRunning(GetSession()))
        if (ClientViewController* controller = ClientViewController::Shared())
            PerformOnMainThread([controller] { controller->doModeChangeAnimation(); }, true);
    SetDirty(kDirtyScrollToRow);
}

DBError ClientWindow::SetUserMode(UserMode mode, bool halt, bool enterTriggers) {
    // Preview is entered and left without the mode's triggers.
    if (mode == kPreviewMode || GetUserMode() == kPreviewMode) {
        // On this path halt and enterTriggers have no effect and the result is 0, no error.
        SetUserModeQuietly(mode);
        return 0;
    }
    return QXWindowModel::SetUserMode(mode, halt, enterTriggers);
}

void ClientWindow::ShowWindow() {
    ClientViewController* controller = ClientViewController::Shared();
    // The base class's work is skipped only if the window is in the shown state, bound to the
    // controller and first in the session's order. A window that is shown but second in order
    // still goes through it and can come to the front. The controller is compared directly, so a
    // freeze does not make the window look hidden.
    const bool shownFirst = GetDisplayState() == kShown && controller && controller->clientWindow() == this &&
                            GetSession().GetWindowByIndex(0) == this;
    if (shownFirst) return;
    QXWindowModel::ShowWindow();
}

void* ClientWindow::FindViewControllerForObjIndex(short index) const {
    // The record view of the part that holds the object, while this window is shown.
    ClientViewController* controller = ClientViewController::Shared();
    if (!controller || controller->clientWindow() != this) return nullptr;
    RecordDataView* view = nullptr;
    // Objects in parts other than the header and footer are served by the body's view.
    switch (FindOwningViewPartType(index)) {
        case kHeaderPart: view = controller->headerView(); break;
        case kFooterPart: view = controller->footerView(); break;
        default: view = controller->bodyView(); break;
    }
    // A void pointer keeps no type, so the receiver must cast back to exactly WebViewHost.
    // Converting to that base first gives the right address even where it differs from the
    // RecordDataView's own; a null view stays null.
    return view ? static_cast<WebViewHost*>(view) : nullptr;
}

ActiveObjectBase* ClientWindow::CreateActiveObject() { return new ActiveObject(*this); }

LVPartInstanceManager* ClientWindow::CreatePartInstanceManager() const {
    return new LVPartInstanceManager(const_cast<ClientWindow&>(*this));
}

DBError ClientWindow::CreateELOInstance(const DBCursor& cursor, short index, const CoordRect& frame,
                                        const CoordRect& clip, ELO_Instance*& instance) {
    instance = nullptr;
    // The freeze is lifted while the instance is made. The guard's destructor puts the earlier
    // value back on each of the returns below, so a new early return needs no code for it.
    const bool frozen = gWindowRefreshFrozen.exchange(false);
    struct Restore {
        bool frozen;
        ~Restore() { gWindowRefreshFrozen.store(frozen); }
    } restore{frozen};
    LayoutObjectListIter objects = GetLayout().GetObjectList(false);
    if (!objects.SetIndex(index)) return 3;
    const LayoutObject* object = objects.GetObject();
    if (!object) return 3;
    ClientViewController* controller = ClientViewController::Shared();
    const bool current = controller && controller->clientWindow() == this;
    ELO_Param param;
    // A window that is not on screen can still have instances made; they get neither controller
    // nor view.
    param.viewController = current ? controller : nullptr;
    param.view = current ? FindViewControllerForObjIndex(index) : nullptr;
    param.frame = frame;
    param.clip = clip;
    param.scaleFactor = GetScaleFactor();
    param.interaction = (object->flags & 0x1) != 0;
    param.notAButton = !object->IsButton();
    const ActiveObjectBase* focus = GetActiveObject();
    // The index alone is not enough: in a list the same layout object appears once per row, and
    // all of its instances would count as focused. The record keys must match too.
    param.focused = focus && focus->GetObjIndex() == index && focus->GetRowCursor() &&
                    focus->GetRowCursor()->GetRowKey().GetSerialKeyValue() == cursor.GetRowKey().GetSerialKeyValue();
    const QuadChar type = object->GetTypeID();
    void* view = param.view;
    if (type == QuadChar::kObjType_Webviewer) {
        auto* made = new WebViewerELO();
        made->Init(type, object->GetTypeIndex(), param, view);
        // Init reports through InitResult, not by a return value. A failed object is deleted here
        // and instance keeps the null it was given at the start, so the caller receives either a
        // working object or an error. The chart below follows the same steps.
        if (made->InitResult() != 0) {
            const int result = made->InitResult();
            delete made;
            return DBError(result);
        }
        instance = made;
        return 0;
    }
    if (type == QuadChar::kObjType_Chart) {
        auto* made = new ChartELO();
        made->Init(type, object->GetTypeIndex(), param, view);
        if (made->InitResult() != 0) {
            const int result = made->InitResult();
            delete made;
            return DBError(result);
        }
        instance = made;
        return 0;
    }
    return 3;
}

DBError ClientWindow::ClientCreateELOInstance(const DBCursor& cursor, short index, const CoordRect& frame,
                                              const CoordRect& clip, const DBData&, ELO_Instance*& instance) {
    // Wraps the same lifting that CreateELOInstance does. If the flag was true, this call keeps
    // true, the inner one finds false and restores false, and the store at the end brings true
    // back.
    const bool frozen = gWindowRefreshFrozen.exchange(false);
    const DBError error = CreateELOInstance(cursor, index, frame, clip, instance);
    if (error != 0) {
        // CreateELOInstance leaves null on its error returns, and deleting null does nothing, so
        // its failed objects are not freed twice.
        delete instance;
        instance = nullptr;
    }
    gWindowRefreshFrozen.store(frozen);
    return error;
}

bool ClientWindow::ShouldDisplayMultiRowViewHeader() const {
    if (!QXWindowModel::ShouldDisplayMultiRowViewHeader()) return false;
    const ActiveObjectBase* focus = GetActiveObject();
    // A header with the focused object in it stays whatever its size, or zooming in could take
    // away the field being edited.
    if (focus && focus->GetObjIndex() >= 0 && FindOwningViewPartType(focus->GetObjIndex()) == kHeaderPart) return true;
    const float zoom = GetScaleFactor();
    // The header must leave at least 100 points for the rest. With a view 460 high and a header of
    // 200, zoom 1.5 gives 360 >= 300 and it shows; zoom 2 gives 360 >= 400 and it is hidden.
    return GetViewRect().Height().mValue - 100.0f >= GetLayout().GetHeaderHeight().mValue * zoom;
}

bool ClientWindow::ShouldDisplayMultiRowViewFooter() const {
    if (!QXWindowModel::ShouldDisplayMultiRowViewFooter()) return false;
    const ActiveObjectBase* focus = GetActiveObject();
    if (focus && focus->GetObjIndex() >= 0 && FindOwningViewPartType(focus->GetObjIndex()) == kFooterPart) return true;
    const float zoom = GetScaleFactor();
    const QXLayout& layout = GetLayout();
    // The header's zoomed height is taken off first, then the 100 points. With a view 460 high and
    // a header and footer of 100 each, zoom 1.5 leaves 210 for a footer of 150 and it shows; zoom
    // 2 leaves 160 for 200 and it does not.
    return GetViewRect().Height().mValue - layout.GetHeaderHeight().mValue * zoom - 100.0f >=
           layout.GetFooterHeight().mValue * zoom;
}

void ClientWindow::TEMP_DetermineViewPartByPoint(const CoordPoint& point, ViewTargetDescriptor& target) const {
    // Header above, footer at its offset, the body between, in view points.
    const float zoom = GetScaleFactor();
    const float y = point.mY.mValue;
    const float header = ShouldDisplayMultiRowViewHeader() ? GetLayout().GetHeaderHeight().mValue * zoom : 0;
    const float footer = GetFooterViewOffset().mValue;
    // A view of one record is all body. Otherwise the header is tested first and a hidden one,
    // with height 0, never matches. With a header of 50 at zoom 2 and the footer at 400, y = 80 is
    // header, 100 is body and 400 is footer.
    if (!IsListOrTable()) target.mPartType = kBodyPart;
    else if (header > 0 && y < header) target.mPartType = kHeaderPart;
    else if (ShouldDisplayMultiRowViewFooter() && y >= footer) target.mPartType = kFooterPart;
    else target.mPartType = kBodyPart;
}

Coord ClientWindow::TEMP_GetOffsetToFooterView() const { return GetFooterViewOffset(); }

// ---- the tick ----

void ClientWindow::OnIdle(bool busy) {
    QXWindowModel::OnIdle(busy);
    // A script runtime that does not allow drawing ends the tick here: the freeze stays up and
    // nothing is applied to the controller. Without such a runtime the tick goes on.
    if (auto* runtime = dynamic_cast<ScriptRuntime*>(GetSession().PeekScriptRuntime()))
        if (!runtime->AllowDrawing(busy)) return;
    // Must come before the IsCurrentWindow test below, which answers false during a freeze and
    // would stop the tick before any view is updated.
    gWindowRefreshFrozen.store(false);
    ClientViewController* controller = ClientViewController::Shared();
    ResetContentSizeAsNeeded();
    if (!IsCurrentWindow() || !controller || !controller->isViewLoaded()) return;
    if (IsDirty(kDirtyResetViews)) controller->resetViews();
    // The stretch of records is moved before the data views are refreshed, so the refresh draws
    // the new stretch. Each step asks for its bit only when its turn comes, so a bit set by an
    // earlier step is still applied in this tick.
    if (IsDirty(kDirtyBoundaryCrossing)) FinishContentBoundaryCrossing();
    // A list scrolled by the user to the end of its stretch of records moves the stretch
    // on (the scroll only kept the offset; the records are the tick's to move).
    else if (IsListOrTable()) AdjustViewAcrossContentBoundaries();
    // Called at each tick that gets this far, whatever bits are set.
    controller->syncActiveView();
    if (IsDirty(kDirtyWindowStatus)) controller->refreshWindowStatus();
    if (IsDirty(kDirtyToolbar)) controller->resetToolbar();
    if (IsDirty(kDirtyDataViews)) controller->refreshDataViews();
    auto* active = dynamic_cast<ActiveObject*>(GetActiveObject());
    // One scroll at most per tick, after the views are up to date: to the row first, then home,
    // then the restored offset, then the focused field. The restored offset is reached only with
    // both earlier bits clear, which is why RestoreFromHibernation clears them.
    if (IsDirty(kDirtyScrollToRow))
        ScrollToCurrentRow(IsDirty(kDirtyScrollHome));
    else if (IsDirty(kDirtyScrollHome))
        ScrollHome();
    else if (IsDirty(kDirtyRestoreScroll))
        SetScrollOffset(GetKeptOffset());
    else if (IsDirty(kDirtyScrollActive) && active)
        active->ScrollIntoView(false);
    if (IsDirty(kDirtyUndo) && active) active->RefreshActiveUndo();
}

// ---- the engine's questions ----

long long ClientWindow::MaxOmitCount() const {
    const DBRowSet* set = GetResultSet();
    const DBCursor* cursor = GetRecordCursor();
    if (!set || !cursor) return 0;
    // Counts from the current record to the last, both included, with offsets starting at 1:
    // record 4 of 10 gives 10 - 4 + 1 = 7.
    return set->GetRowCount() - cursor->GetRowOffset() + 1;
}

bool ClientWindow::SpecifyOmitCount(long long& count) {
    const long long maximum = MaxOmitCount();
    // Asks again until the user cancels or the number is from 0 to the maximum.
    for (;;) {
        InputAlertView alert(L("OmitRecordsTitle"), FormatWithValue(L("OmitRecordsMessage"), std::to_string(maximum)),
                             L("Cancel"), {L("OmitButton")});
        GtkWidget* field = alert.addIntegerFieldWithValue(count);
        const int answer = RunModalAlert(alert);
        // The typed number replaces count even if the alert is then cancelled, so the caller must
        // look at the result first. After a number out of range, the next alert opens with what
        // was typed.
        count = field ? FieldIntegerValue(field) : count;
        // Cancel is looked at before the range, so it works with any number in the field.
        if (answer == 0) return false;
        if (DoRangeValidation(count, 0, maximum)) return answer == 1;
    }
}

bool ClientWindow::SpecifySortSpec(DBSortSpec& order, SortAction& action) {
    int chosen = int(action);
    // The dialog works on an int copy of the action, which is written back only when Run returns
    // true; the sort order itself is passed to it directly.
    if (!SortRecordsUI::Run(GetLayout(), order, chosen)) return false;
    action = SortAction(chosen);
    return true;
}

DBError ClientWindow::SpecifyReplace(ReplaceSettings&, DBData&, const DBField&) { return 3; }

bool ClientWindow::ConfirmRelookup(DBField& field) {
    ErrorString text(3307, field.GetName());
    const DBRowSet* set = GetResultSet();
    // The number of found records goes into the question with the field's name; without a result
    // set it is 0.
    text.mOrdinal = set ? int(set->GetRowCount()) : 0;
    DBError question(3307);
    question.Set(text);
    return GetSession().ConfirmActionChoice(question) == 1;
}

void ClientWindow::ConfirmQueryResult(DBError& error) {
    const int code = int(error);
    switch (code) {
        case 400: case 401: case 500: case 501: case 502: case 508: {
            const int answer = GetSession().ConfirmActionChoice(error);
            // Answers 1 and 2 replace the error with codes 1 and 16. With any other answer the
            // caller keeps the error it passed in.
            if (answer == 1) error = DBError(1);
            else if (answer == 2) error = DBError(16);
            return;
        }
        case 0: {
            // The count of found records is told only outside scripts: a running script silences
            // it, and so does a runtime that answers true to IsScript.
            if (IsScriptRunning(GetSession())) return;
            const auto* runtime = dynamic_cast<const EngineScriptRuntime*>(GetSession().PeekScriptRuntime());
            if (runtime && runtime->IsScript()) return;
            const DBRowSet* set = GetResultSet();
            // A missing set counts as 0 records, which takes the plural text; the singular is for
            // exactly 1.
            const long long found = set ? set->GetRowCount() : 0;
            InputAlertView alert("", FormatWithValue(L(found == 1 ? "ConfirmQueryResultSingular" : "ConfirmQueryResultPlural"),
                                               std::to_string(found)),
                                 std::nullopt, {L("OK")});
            RunModalAlert(alert);
            return;
        }
        default: return;
    }
}

void ClientWindow::SetBulkError(DBError& error, const unistring& first, const unistring& second) {
    // The counts ride on the error: its code is the bulk error's.
    ErrorCount counts(2040);
    // Texts "12" and "3" give the counts 12 and 3; a text that does not begin with a number gives
    // 0.
    counts.mOrdinal = LeadingInteger(first);
    counts.mSecondCount = LeadingInteger(second);
    // The caller's earlier error is dropped before the counts are set.
    error = DBError(0);
    error.Set(counts);
}

// ---- the saved session ----

void ClientWindow::SaveForHibernation(SwapOStream& stream) {
    QXWindowModel::SaveForHibernation(stream);
    HBSerialKey<9> top{std::in_place, 0};
    // Without a top cursor the initial key is written, so the stream has the same layout either
    // way. At most 9 key bytes follow the length byte: a key of length 3 takes 4 bytes in all.
    if (DBCursor* cursor = GetTopCursor()) top = cursor->GetRowKey();
    // The key as stored: its length byte, then its bytes.
    stream.PutBytes(top.Bytes(), size_t(std::min(top.Length(), 9u)) + 1);
    // The four floats are x, y, width and height, in the order RestoreScrollState reads them.
    const CoordRect view = GetViewRect();
    stream.PutSwapped(view.mTopLeft.mX.mValue);
    stream.PutSwapped(view.mTopLeft.mY.mValue);
    stream.PutSwapped(view.Width().mValue);
    stream.PutSwapped(view.Height().mValue);
}

bool ClientWindow::RestoreScrollState(SwapIStream& stream, HBSerialKey<9>& topRow, CoordRect& viewRect) {
    uint8_t length = 0;
    // A longer key would overrun the buffer of 10 below, which holds the length byte and up to 9
    // more.
    if (!stream.GetSwapped(length) || length > 9) return false;
    // The key as stored: its length byte, then its bytes.
    uint8_t bytes[10] = {length};
    if (length && !stream.GetBytes(bytes + 1, length)) return false;
    float values[4] = {};
    // isfinite is needed beside the sign test because a NaN compares false with 0 and would pass
    // as a position.
    for (float& value : values)
        if (!stream.GetSwapped(value) || !std::isfinite(value) || value < 0) return false;
    // Both results are written after everything has been read and checked, so a short or bad
    // stream leaves the caller's values alone.
    topRow = bytes;
    viewRect = CoordRect(CoordPoint(values[0], values[1]), CoordSize(values[2], values[3]));
    return true;
}

DBError ClientWindow::RestoreFromHibernation(SwapIStream& stream) {
    const DBError error = QXWindowModel::RestoreFromHibernation(stream);
    // The base class's error is returned from here on, whatever happens to the scroll state: a
    // stream that ends early or holds bad values just leaves the scrolling as the base class set
    // it up.
    if (!stream.GetIStream().good()) return error;
    HBSerialKey<9> top{std::in_place, 0};
    CoordRect view;
    if (!RestoreScrollState(stream, top, view)) return error;
    {
        std::scoped_lock lock(mStateLock);
        mViewRect = view;
    }
    // A pending scroll to the row or home would win over the restored offset in the tick.
    ClearDirty(kDirtyScrollHome | kDirtyScrollToRow);
    SetDirty(kDirtyRestoreScroll);
    if (!top.IsEmpty())
        if (DBCursor* cursor = GetTopCursor()) cursor->Set(top);
    return error;
}

// ---- the kept state ----

CoordRect ClientWindow::GetViewRect() const {
    // The offset and size are copied together under the lock, so they are from the same moment.
    // Later changes do not reach the copy.
    std::scoped_lock lock(mStateLock);
    return mViewRect;
}

void ClientWindow::SetViewSize(const CoordSize& size) {
    std::scoped_lock lock(mStateLock);
    // Replaces the size and keeps the scroll offset; SetKeptOffset does the reverse.
    mViewRect.mWidthHeight = size;
}

CoordSize ClientWindow::GetContentSize() const {
    std::scoped_lock lock(mStateLock);
    return mContentSize;
}

float ClientWindow::GetMinScaleFactor() const {
    std::scoped_lock lock(mStateLock);
    return mMinScaleFactor;
}

float ClientWindow::GetMaxScaleFactor() const {
    std::scoped_lock lock(mStateLock);
    return mMaxScaleFactor;
}

CoordPoint ClientWindow::GetKeptOffset() const {
    std::scoped_lock lock(mStateLock);
    return mViewRect.mTopLeft;
}

void ClientWindow::SetKeptOffset(const CoordPoint& point) {
    std::scoped_lock lock(mStateLock);
    mViewRect.mTopLeft = point;
}

cairo_surface_t* ClientWindow::GetCachedImage() const {
    std::scoped_lock lock(mStateLock);
    // The lock covers just the reading of the pointer. No reference is added, so the image remains
    // the window's and is good until ReleaseCachedImage.
    return mCachedImage;
}

void ClientWindow::ReleaseCachedImage() {
    cairo_surface_t* image = nullptr;
    {
        std::scoped_lock lock(mStateLock);
        // The pointer is taken out and cleared under the lock, then destroyed outside it. Of two
        // calls at once, one gets the image and the other null, so it is destroyed once; a later
        // call does nothing.
        image = mCachedImage;
        mCachedImage = nullptr;
    }
    if (image) cairo_surface_destroy(image);
}

}  // namespace Quarn
