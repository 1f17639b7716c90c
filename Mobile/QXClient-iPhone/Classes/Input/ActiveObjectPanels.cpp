// The active object's input panel: which one the focused field gets, the requests to
// show and hide it, and the value-list rows the picker shows.
#include <gtk/gtk.h>

#include "DBEngine/Fields/DBField.h"
#include "DBEngine/ValueLists/DBValueListIterPtr.h"
#include "DBEngine/Values/DBData.h"
#include "Mobile/QXClient-iPhone/Classes/App/CurrentUIState.h"
#include "Mobile/QXClient-iPhone/Classes/App/EngineThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/QXClientAppDelegate.h"
#include "Mobile/QXClient-iPhone/Classes/Input/ActiveInputController.h"
#include "Mobile/QXClient-iPhone/Classes/Input/ActiveObject.h"
#include "Mobile/QXClient-iPhone/Classes/Input/ActiveObjectDelegate.h"
#include "Mobile/QXClient-iPhone/Classes/Input/ContainerActions.h"
#include "Mobile/QXClient-iPhone/Classes/Input/ValueListPicker.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/ClientViewController.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/ClientWindow.h"
#include "Platform/UI/DateTimePicker.h"
#include "Platform/UI/Texts.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Objects/LayoutObject.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXUserModel/Scripts/ScriptRuntimeBase.h"
#include "QXUserModel/Windows/QXSession.h"

namespace Quarn {

namespace {

// The panel the object made: it owns its view, the object owns the panel.
template <typename T>
GtkWidget* Keep(std::unique_ptr<T> panel, std::shared_ptr<void>& owner) {
    // The view is read before the move, which leaves panel empty.
    GtkWidget* view = panel->view();
    // The type-erased owner keeps the deleter of T, so resetting it later still destroys the panel
    // as a T.
    owner = std::shared_ptr<T>(std::move(panel));
    return view;
}

}  // namespace

// Gives 0 for anything that is not a field of the layout. The index is tested before SetIndex, so
// a negative one never reaches the list.
uint8_t ActiveObject::FieldDisplayType() const {
    LayoutObjectListIter objects = GetWindow().GetLayout().GetObjectList(true);
    const LayoutObject* object = GetObjIndex() >= 0 && objects.SetIndex(GetObjIndex()) ? objects.GetObject() : nullptr;
    return object && object->objType == LayoutObject::kField ? object->GetDisplayType() : 0;
}

// Without a field the flags are 0, so GetValueListItemCount then counts no other-value row.
uint16_t ActiveObject::FieldObjectFlags() const {
    LayoutObjectListIter objects = GetWindow().GetLayout().GetObjectList(true);
    const LayoutObject* object = GetObjIndex() >= 0 && objects.SetIndex(GetObjIndex()) ? objects.GetObject() : nullptr;
    return object && object->objType == LayoutObject::kField ? object->GetFieldFlags() : 0;
}

// Without a field the type falls back to text, for which SetupInputPanelView makes no date picker.
int ActiveObject::FieldDataType() const { return GetField() ? int(GetField()->GetDataType()) : int(kDBText); }

GtkWidget* ActiveObject::SetupInputPanelView() {
    if (!WantsPopupPanel() || GetObjIndex() < 0 || !IsFieldKind()) return nullptr;
    if (GetKind() == kContainerField) {
        // The panel is made once but laid out on each call. When no button is offered the caller
        // gets null, while the panel itself is kept for the next call.
        if (!mInputPanelView) mInputPanelView = Keep(Delegate().MakeContainerActions(), mInputPanelOwner);
        return RelayoutInputArea() ? mInputPanelView : nullptr;
    }
    const uint8_t display = FieldDisplayType();
    // Display types 0 and 6 pass by the value list and get a date picker, if any, by data type.
    // With another display type and no value list there is no panel, even when the field holds a
    // date.
    if (display != 0 && display != 6) {
        (void)GetValueList();
        if (mInputPanelView) return mInputPanelView;
        if (!HasValueListIter()) return nullptr;
        mInputPanelView = Keep(Delegate().MakeValueListPicker(), mInputPanelOwner);
        return mInputPanelView;
    }
    if (mInputPanelView) return mInputPanelView;
    int mode = -1;
    switch (FieldDataType()) {
        case kDBDate: mode = Platform::UI::DateTimePicker::kDate; break;
        case kDBTime: mode = Platform::UI::DateTimePicker::kTime; break;
        case kDBTimeStamp: mode = Platform::UI::DateTimePicker::kDateAndTime; break;
        default: return nullptr;
    }
    mInputPanelView = Keep(Delegate().MakeDatePicker(mode), mInputPanelOwner);
    return mInputPanelView;
}

void ActiveObject::ReleaseInputPanelView() {
    if (!mInputPanelView) return;
    // The order matters: clearing the pointer first makes a repeated call return at once and lets
    // the controller sync against no view. Only then is the owner reset, since that may destroy
    // the panel whose view the controller was still showing.
    mInputPanelView = nullptr;
    SetWantsPopupPanel(false);
    if (ClientViewController* controller = ClientViewController::Shared())
        controller->activeInputController().syncInputPanelView();
    mInputPanelOwner.reset();
}

bool ActiveObject::RelayoutInputArea() {
    if (GetKind() != kContainerField) return false;
    ContainerActions* actions = ContainerActions::FromView(mInputPanelView);
    if (!actions) return false;
    const int orientation = gCurrentUIState ? gCurrentUIState->UIOrientation : 1;
    return Delegate().layoutContainerActionContents(*actions, orientation);
}

void ActiveObject::SetInputPanelEnabled(bool enabled) { Delegate().setInputPanelEnabled(enabled); }

// Brings the panel in line with the field: a date picker is set anew, a value list has its
// selection looked up again. A container panel matches neither cast and is left alone.
void ActiveObject::ResetInputPanelSelection(bool scroll) {
    auto work = [this, scroll] {
        GtkWidget* view = mInputPanelView;
        if (auto* date = Platform::UI::DateTimePicker::FromView(view)) {
            Delegate().datePickerSetDate(*date);
        } else if (auto* picker = ValueListPicker::FromView(view)) {
            (void)FindValueListSelection(mValueListSelection);
            std::optional<long> row;
            // With several rows chosen, the first of the selection is the one scrolled to.
            if (scroll && !mValueListSelection.empty()) row = long(mValueListSelection.front());
            picker->reloadSelection(row);
        }
    };
    if (IsMainThread()) work();
    else PerformOnMainThread(work, true);
}

// Counts the values plus the extra rows after them. With 5 values and the other-value flag, count
// is 6 and rows 5 and 6 are tested; if row 6 is the edit row the answer is 7. Without the flag
// only row 5 is tested, giving 5 or 6.
long ActiveObject::GetValueListItemCount() const {
    DBValueListIterPtr* holder = HasValueListIter() ? GetValueListIter() : nullptr;
    if (!holder || !holder->Get()) return 0;
    long count = long(holder->Get()->GetCount());
    if (FieldObjectFlags() & kValueListOther) ++count;
    bool other = false, edit = false;
    for (long row = long(holder->Get()->GetCount()); row < count + 1; ++row)
        if (TestValueListOtherItems(row, other, edit) && edit) return count + 1;
    return count;
}

std::optional<std::string> ActiveObject::GetCachedValueListItem(long row, bool& other, bool& edit) const {
    // The two extra rows have fixed titles and are answered before the cache. Otherwise no value
    // means the row is invalid or its title has not been fetched.
    if (!TestValueListOtherItems(row, other, edit)) return std::nullopt;
    if (other) return Platform::UI::LocalizedString("OtherItem");
    if (edit) return Platform::UI::LocalizedString("EditItem");
    std::lock_guard<std::mutex> lock(mValueListTitlesMutex);
    // A lookup is what creates the cache; AddCachedValueListItem drops titles while there is none.
    if (!mValueListTitles) mValueListTitles = std::make_unique<std::vector<std::optional<std::string>>>();
    if (row < 0 || size_t(row) >= mValueListTitles->size()) return std::nullopt;
    return (*mValueListTitles)[size_t(row)];
}

void ActiveObject::AddCachedValueListItem(long row, const std::string& title) const {
    std::lock_guard<std::mutex> lock(mValueListTitlesMutex);
    if (!mValueListTitles || row < 0) return;
    // Titles may arrive in any order. Row 12 put into an empty cache makes 13 entries, and rows 0
    // to 11 still read as not fetched.
    if (size_t(row) >= mValueListTitles->size()) mValueListTitles->resize(size_t(row) + 1);
    (*mValueListTitles)[size_t(row)] = title;
}

void ActiveObject::FlushCachedValueListItems() const {
    std::lock_guard<std::mutex> lock(mValueListTitlesMutex);
    // The cache is dropped, not just emptied, so a title that arrives before the next lookup is
    // not stored.
    mValueListTitles.reset();
}

bool ActiveObject::HasValueListItem(long row, bool refresh) const {
    // Without refresh the answer comes from the selection last found, which spares a lookup for
    // each row of a list.
    if (refresh) (void)FindValueListSelection(mValueListSelection);
    for (long long position : mValueListSelection)
        if (position == row) return true;
    return false;
}

void ActiveObject::SelectValueListItem(long row) {
    EngineThread* engine = gAppDelegate ? gAppDelegate->engineThread() : nullptr;
    if (!engine || engine->IsCurrent()) {
        Delegate().selectValueListItem(row);
        return;
    }
    // The window pointer is only compared, never followed, so it may outlive its window in the
    // queue. Window and index must both still match when the work runs, else the choice is
    // dropped.
    const auto* window = &mClientWindow;
    const short index = GetObjIndex();
    engine->Post([window, index, row] {
        ClientViewController* controller = ClientViewController::Shared();
        ClientWindow* shown = controller ? controller->clientWindow() : nullptr;
        auto* active = shown == window ? dynamic_cast<ActiveObject*>(shown->GetActiveObject()) : nullptr;
        if (active && active->GetObjIndex() == index) active->Delegate().selectValueListItem(row);
    });
}

}  // namespace Quarn
