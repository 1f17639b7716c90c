/*
 * Drives the input panel of a focused field: the value list, the modal text editor and the date
 * picker. Panel events are handled on the main thread, and OnEngine posts the work on the field's
 * data to the engine thread. OnEngine and OnMain name the field by window and object index and
 * drop the work once the focus has moved. List titles go round in a loop: bindRow or fetchWindow
 * marks a row pending, cacheValueListItem fetches and caches it, and reloadValueListItem clears
 * the mark and redraws. A list being edited is a copy, parked in mEditingValueList until the
 * editor closes.
 */
#include "Mobile/QXClient-iPhone/Classes/Input/ActiveObjectDelegate.h"

#include <gtk/gtk.h>

#include <algorithm>

#include "DBEngine/Values/DBData.h"
#include "Mobile/QXClient-iPhone/Classes/App/CurrentUIState.h"
#include "Mobile/QXClient-iPhone/Classes/App/EngineThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/QXClientAppDelegate.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/Input/ActiveObject.h"
#include "Mobile/QXClient-iPhone/Classes/Input/ValueListPicker.h"
#include "Mobile/QXClient-iPhone/Classes/Menus/CommandDispatch.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/ClientViewController.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/ClientWindow.h"
#include "DBEngine/ValueLists/DBValueList.h"
#include "Platform/UI/DateTimePicker.h"
#include "Platform/UI/TextViewEditController.h"
#include "Platform/UI/Texts.h"
#include "QXUserModel/Windows/QXSession.h"
#include "Support/Text/Text.h"

namespace Quarn {

namespace {

// Counts the titles fetched by cacheValueListItem over all delegates. It is atomic because the
// engine thread raises it while FetchCount may be called elsewhere.
std::atomic<long> gFetches{0};

// The focused object of the window on screen when it is still the one given, at the index.
ActiveObject* StillFocused(const ClientWindow* window, short index) {
    ClientViewController* controller = ClientViewController::Shared();
    ClientWindow* shown = controller ? controller->clientWindow() : nullptr;
    // The stored window is only compared and never followed, so a pointer to a window already
    // closed does no harm here. A null one matches nothing either.
    if (!shown || shown != window) return nullptr;
    auto* active = dynamic_cast<ActiveObject*>(shown->GetActiveObject());
    return active && active->GetObjIndex() == index ? active : nullptr;
}

}  // namespace

ActiveObjectDelegate::ActiveObjectDelegate(ActiveObject& owner) : mOwner(owner) {}

ActiveObjectDelegate::~ActiveObjectDelegate() {
    // The response handler holds a plain this, so it is disconnected before the chooser goes;
    // otherwise a late response could reach a deleted delegate.
    if (mFileChooser) {
        g_signal_handlers_disconnect_by_data(mFileChooser, this);
        gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(mFileChooser));
        g_object_unref(mFileChooser);
    }
}

long ActiveObjectDelegate::FetchCount() { return gFetches.load(); }

void ActiveObjectDelegate::OnEngine(std::function<void(ActiveObject&)> work) const { EnginePoster()(std::move(work)); }

// Returns a poster that holds the window and index by value and not this, so it can be kept by a
// camera or signature screen that outlasts the delegate. Work posted without an engine thread is
// dropped silently.
std::function<void(std::function<void(ActiveObject&)>)> ActiveObjectDelegate::EnginePoster() const {
    const auto* window = dynamic_cast<const ClientWindow*>(&mOwner.GetWindow());
    const short index = mOwner.GetObjIndex();
    return [window, index](std::function<void(ActiveObject&)> work) {
        if (!gAppDelegate || !gAppDelegate->engineThread()) return;
        gAppDelegate->engineThread()->Post([window, index, work = std::move(work)] {
            // The focus is tested when the work runs, not when it is posted. The work gets the
            // object found then, which is why callers go through active.Delegate() instead of
            // capturing this.
            if (ActiveObject* active = StillFocused(window, index)) work(*active);
        });
    };
}

// The counterpart of OnEngine, with the same test of focus on arrival. The false lets the caller
// go on without waiting.
void ActiveObjectDelegate::OnMain(std::function<void(ActiveObject&)> work) const {
    const auto* window = dynamic_cast<const ClientWindow*>(&mOwner.GetWindow());
    const short index = mOwner.GetObjIndex();
    PerformOnMainThread([window, index, work = std::move(work)] {
        if (ActiveObject* active = StillFocused(window, index)) work(*active);
    }, false);
}

std::unique_ptr<ValueListPicker> ActiveObjectDelegate::MakeValueListPicker() {
    // Marks left from an earlier picker would keep its rows from being requested for the new one.
    mPending.clear();
    ValueListPicker::DataSource source;
    source.rowCount = [this] { return mOwner.GetValueListItemCount(); };
    source.bindRow = [this](ValueListPicker& picker, GtkWidget* cell, long row) { bindRow(picker, cell, row); };
    source.didSelectRow = [this](long row) { didSelectRow(row); };
    source.scrolled = [this](ValueListPicker& picker) { fetchWindow(picker); };
    return std::make_unique<ValueListPicker>(std::move(source));
}

std::unique_ptr<Platform::UI::DateTimePicker> ActiveObjectDelegate::MakeDatePicker(int mode) {
    auto picker = std::make_unique<Platform::UI::DateTimePicker>(Platform::UI::DateTimePicker::Mode(mode));
    picker->setChanged([this] { datePickerValueChanged(); });
    return picker;
}

// ---- the list ----

void ActiveObjectDelegate::bindRow(ValueListPicker& picker, GtkWidget* cell, long row) {
    bool other = false, edit = false;
    // Only the cache is asked here, so binding a row never waits for the engine. A row without a
    // title is shown blank and filled in by reloadValueListItem.
    const std::optional<std::string> title = mOwner.GetCachedValueListItem(row, other, edit);
    // A title that is exactly "-" stands for a dividing line, not a value.
    if (title && *title == "-") {
        ValueListPicker::bindDivider(cell);
        return;
    }
    if (title) {
        ValueListPicker::bindValue(cell, title, mOwner.HasValueListItem(row, false));
        return;
    }
    ValueListPicker::bindValue(cell, std::nullopt, false);
    // The list view makes rows some way beyond those shown: only those near the shown
    // ones are fetched now, the others as they come near.
    saveVisibleRows(picker);
    // The window is tested before the insert, so a row too far off is not marked and can still be
    // requested later. insert gives true only the first time, which keeps a row bound twice from
    // being fetched twice.
    if (row >= mFirstVisible.load() && row <= mLastVisible.load() && mPending.insert(row).second)
        OnEngine([row](ActiveObject& active) { active.Delegate().cacheValueListItem(row); });
}

// Widens the shown rows by ten on either side and keeps the start at 0 or above: rows 20 to 29
// give 10 to 39, and rows 3 to 12 give 0 to 22. With nothing visible yet the window is row 0
// alone.
void ActiveObjectDelegate::saveVisibleRows(const ValueListPicker& picker) {
    long first = 0, last = 0;
    if (const auto visible = picker.visibleRows()) {
        first = std::max(0L, visible->first - 10);
        last = visible->second + 10;
    }
    mFirstVisible.store(first);
    mLastVisible.store(last);
}

void ActiveObjectDelegate::fetchWindow(const ValueListPicker& picker) {
    saveVisibleRows(picker);
    // The upper bound may lie past the end of the list, so the loop is also held to the row count.
    const long count = picker.rowCount();
    for (long row = mFirstVisible.load(); row <= mLastVisible.load() && row < count; ++row) {
        bool other = false, edit = false;
        // Rows already cached, and those flagged other or edit, need no fetch. The insert stands
        // last, so only a row that is really requested gets marked.
        if (mOwner.GetCachedValueListItem(row, other, edit) || other || edit || !mPending.insert(row).second) continue;
        OnEngine([row](ActiveObject& active) { active.Delegate().cacheValueListItem(row); });
    }
}

void ActiveObjectDelegate::cacheValueListItem(long row) {
    // A row the user has scrolled away from is left for when it shows again.
    if (row < mFirstVisible.load() || row > mLastVisible.load()) {
        // The mark has to go, or the row would never be requested again. The erase is sent to the
        // main thread because mPending has no lock.
        OnMain([row](ActiveObject& active) { active.Delegate().mPending.erase(row); });
        return;
    }
    DBData value;
    bool other = false, edit = false;
    if (!mOwner.GetValueListItem(row, value, other, edit, false)) return;
    ++gFetches;
    // The title is cached before the redraw is posted, so that bindRow finds it and does not ask
    // for the row again.
    mOwner.AddCachedValueListItem(row, StringWithDBData(value));
    OnMain([row](ActiveObject& active) { active.Delegate().reloadValueListItem(row); });
}

void ActiveObjectDelegate::reloadValueListItem(long row) {
    // Cleared before the window test, so a row that has meanwhile scrolled away is not left
    // marked.
    mPending.erase(row);
    if (row < mFirstVisible.load() || row > mLastVisible.load()) return;
    if (ValueListPicker* picker = ValueListPicker::FromView(mOwner.SetupInputPanelView())) picker->reloadRow(row);
}

void ActiveObjectDelegate::didSelectRow(long row) { mOwner.SelectValueListItem(row); }

// Puts the picked row into the field. The rows flagged other and edit open an editor instead and
// store nothing yet; for the rest the field's display type decides how the value goes in.
void ActiveObjectDelegate::selectValueListItem(long row) {
    DBData value;
    bool other = false, edit = false;
    if (!mOwner.GetValueListItem(row, value, other, edit, true)) return;
    if (other) {
        editFieldValue();
        return;
    }
    if (edit) {
        editValueListValues();
        // editValueListValues hides the panel when its editor opens, so the panel is asked for
        // again here.
        mOwner.mInputFlags.fetch_or(ActiveObject::kShowPanelRequested);
        mOwner.SetWantsPopupPanel(true);
        return;
    }
    const uint8_t display = mOwner.FieldDisplayType();
    if (display == 1) {
        Text* text = mOwner.GetTextObj();
        // Whole means that the selection covers the full text: with 5 characters, 0 to 5 counts,
        // while 0 to 4 or a caret at 5 does not. An empty text with its caret at 0 counts as
        // whole.
        const bool whole = text && text->GetSelectionStart() == 0 && text->GetSelectionEnd() == text->GetLength();
        if (whole) {
            mOwner.PutValueListEntry(value, true, false, false);
            mOwner.SetWantsPopupPanel(false);
            // The text object is fetched afresh, so nothing depends on the earlier pointer
            // outliving the change of value.
            if (Text* now = mOwner.GetTextObj()) now->SetSelection(0, now->GetLength());
            mOwner.MarkTextChanged();
            DispatchCommand(&mOwner.GetWindow(), 55808, nullptr);
        } else {
            mOwner.PutValueListEntry(value, false, false, !mOwner.HasValueListItem(row, false));
        }
    } else if (display == 3) {
        // The row's present state is turned round: a value the field already has passes false, one
        // it lacks passes true.
        mOwner.PutValueListEntry(value, false, !mOwner.HasValueListItem(row, true), false);
    } else {
        mOwner.PutValueListEntry(value, true, false, false);
        if (mOwner.GetKind() == ActiveObjectBase::kPopupField) DispatchCommand(&mOwner.GetWindow(), 55808, nullptr);
    }
    mOwner.MarkTextChanged();
    // The marks follow the field's new value while the panel stays.
    if (mOwner.WantsPopupPanel()) mOwner.ResetInputPanelSelection(false);
}

// ---- the text editors ----

namespace {

std::string StringOfText(const Text& text) {
    unistring units;
    for (unsigned long i = 0; i < text.GetLength(); ++i) units.push_back(text.GetTextBuffer().GetChar(i));
    return StringWithUnistring(units);
}

// Line feeds typed in the editor are the engine's carriage returns.
std::string WithCarriageReturns(std::string text) {
    for (char& c : text)
        if (c == '\n') c = '\r';
    return text;
}

// Both conversions swap one character for one: a list kept as "a\rb" is edited as "a\nb" and comes
// back as "a\rb". An untouched list thus compares equal after the editor closes and is not
// committed.
std::string WithLineFeeds(std::string text) {
    for (char& c : text)
        if (c == '\r') c = '\n';
    return text;
}

}  // namespace

void ActiveObjectDelegate::editFieldValue() {
    PerformOnMainThread([this] {
        ClientViewController* controller = ClientViewController::Shared();
        // An editor already open is kept, since replacing it would destroy it while it is on
        // screen.
        if (!controller || !controller->view() || mEditor) return;
        const DBData* value = mOwner.GetData();
        mEditor = std::make_unique<Platform::UI::TextViewEditController>(
            Platform::UI::LocalizedString("OtherItem"), WithLineFeeds(value ? StringWithDBData(*value) : std::string()),
            mOwner.FieldDataType() == kDBText ? 0 : 2);
        mEditor->textEditCompleted = [this](const std::optional<std::string>& text) { textEditCompleted(text); };
        // A modal screen takes the panel's place.
        controller->hideInputPanel();
        mEditor->present(controller->view());
    }, true);
}

// Opens the editor on a copy of the value list, so the field's own list stays as it is while the
// user types. Errors are collected on the main thread and reported after the block.
void ActiveObjectDelegate::editValueListValues() {
    DBError error;
    PerformOnMainThread([this, &error] {
        ClientViewController* controller = ClientViewController::Shared();
        DBValueList* list = mOwner.GetValueList();
        if (!controller || !controller->view() || mEditor || !list) return;
        std::unique_ptr<DBValueList> copy;
        // An external list only refers to a list kept elsewhere, so the reference is resolved
        // first and the copy is made from the file and key it leads to.
        if (list->GetType() == DBValueList::kExternalList) {
            const DBFileUser* fileUser = nullptr;
            HBSerialKey<7> key{std::in_place, 0};
            if (const Error resolved = DBValueList::ResolveExternalValueList(*list, fileUser, key); resolved != 0 || !fileUser) {
                error = resolved != 0 ? DBError(resolved) : DBError(102);
                return;
            }
            copy = std::make_unique<DBValueList>(*fileUser, key);
        } else {
            copy = std::make_unique<DBValueList>(*list);
        }
        if ((error = copy->OpenCustomListEdit()) != 0) return;
        Text values;
        if (!copy->GetCustomListData(values)) {
            // The edit was opened just above, so it has to be ended before the copy is dropped.
            copy->Abort();
            return;
        }
        // Besides keeping the copy alive, this member tells textEditCompleted that the closing
        // editor belongs to the list and not to the field's value.
        mEditingValueList = std::move(copy);
        mEditor = std::make_unique<Platform::UI::TextViewEditController>(
            Platform::UI::LocalizedString("EditValueList"), WithLineFeeds(StringOfText(values)),
            mOwner.FieldDataType() == kDBText ? 0 : 2);
        mEditor->textEditCompleted = [this](const std::optional<std::string>& text) { textEditCompleted(text); };
        controller->hideInputPanel();
        mEditor->present(controller->view());
    }, true);
    // The block writes error through a reference, so it has to have finished by now; the true in
    // the call makes it wait.
    if (error != 0) mOwner.GetWindow().GetSession().HandleError(error);
}

// Serves both editors, for accepting and for cancelling. release() empties mEditor at once, so
// another editor can open before the idle callback deletes this one.
void ActiveObjectDelegate::textEditCompleted(const std::optional<std::string>& text) {
    if (mEditor) mEditor->dismiss();
    // The editor goes once its button's press is over.
    if (auto* editor = mEditor.release())
        g_idle_add_once([](gpointer e) { delete static_cast<Platform::UI::TextViewEditController*>(e); }, editor);
    std::optional<std::string> value;
    if (text) value = WithCarriageReturns(*text);
    // A cancelled list edit is posted too, with no text, because the open edit on the copy still
    // has to be ended. A cancelled field value needs no work at all.
    if (mEditingValueList) {
        // The list's commit, its iterator and the titles are the engine thread's.
        OnEngine([value](ActiveObject& active) { active.Delegate().valueListEditCompletedOnEngineThread(value); });
        return;
    }
    if (value) OnEngine([value](ActiveObject& active) { active.Delegate().textEditCompletedOnEngineThread(*value); });
}

void ActiveObjectDelegate::textEditCompletedOnEngineThread(const std::string& text) {
    DBData value;
    // Text that cannot be turned into a value leaves the field as it was.
    if (value.SetAsText(text, mOwner.GetWindow().GetFileUser().GetLocale(), kDBText) != 0) return;
    mOwner.PutValueListEntry(value, true, true, false);
    mOwner.MarkTextChanged();
}

void ActiveObjectDelegate::valueListEditCompletedOnEngineThread(const std::optional<std::string>& text) {
    // The copy is moved out first, so the member is empty again and the list is released on every
    // way out.
    std::unique_ptr<DBValueList> list = std::move(mEditingValueList);
    if (!list) return;
    if (text) {
        Text old;
        const std::string before = list->GetCustomListData(old) ? StringOfText(old) : std::string();
        // Text left unchanged skips the commit and keeps the cached titles.
        if (before != *text) {
            list->SetCustomListData(Text(GetUnistringValue(*text)));
            const DBError error = list->Commit(true, nullptr);
            if (error == 0) {
                // The iterator and the cached titles still describe the old list. They are dropped
                // before the panel is reset, or it would be filled with the old titles again.
                mOwner.ResetValueListIter();
                mOwner.FlushCachedValueListItems();
                mOwner.ResetInputPanelSelection(true);
                mOwner.Invalidate();
            }
            mOwner.GetWindow().GetSession().HandleError(error);
        }
    }
    // Ends the edit (nothing left of it after a commit).
    list->Abort();
}

// ---- the date picker ----

void ActiveObjectDelegate::datePickerValueChanged() {
    auto* picker = Platform::UI::DateTimePicker::FromView(mOwner.SetupInputPanelView());
    if (!picker) return;
    // The date is read from the widget on the main thread, and only the number travels to the
    // engine.
    const double millis = picker->date();
    OnEngine([millis](ActiveObject& active) { active.Delegate().datePickerValueChangedEngine(millis); });
}

// Stores the picked date as a value of the field's own type, as one undoable change. A refused
// change is reported, and the picker is then set back to the field's value.
void ActiveObjectDelegate::datePickerValueChangedEngine(double millis) {
    const DBError error = mOwner.BeginModify(UndoOperations(19));
    if (error == 0) {
        if (DBData* value = mOwner.GetData()) {
            ConvertDateToDBData(UDate(millis), *value, DBDataType(mOwner.FieldDataType()));
            (void)value->GetAsText();
        }
        mOwner.EndModify(true);
        mOwner.MarkTextChanged();
    } else {
        mOwner.GetWindow().GetSession().HandleError(error);
    }
    // The picker shows what the field holds now, taken or refused.
    PerformOnMainThread([this] {
        if (auto* picker = Platform::UI::DateTimePicker::FromView(mOwner.SetupInputPanelView())) datePickerSetDate(*picker);
    }, true);
}

void ActiveObjectDelegate::datePickerSetDate(Platform::UI::DateTimePicker& picker) {
    const DBData* value = mOwner.GetData();
    picker.setSelectionIndicator(value && !value->IsEmpty() && value->IsValid());
    // Without a value the picker starts at the present time. g_get_real_time counts microseconds,
    // so 1,700,000,000,000,000 becomes 1,700,000,000,000 milliseconds.
    picker.setDate(value ? DateWithDBData(*value) : double(g_get_real_time() / 1000));
}

}  // namespace Quarn
