/*
 * Shows the sort dialog with GTK and makes the engine thread wait for its outcome. Run gathers
 * fields and value lists on the engine thread, has the dialog built and presented on the main
 * thread, and copies the order back if Sort or Unsort was chosen. The order screen pushes an entry
 * screen, which in turn pushes a list of summary fields or value lists. The screens keep no copy
 * of the order: they change it through the editors and then reload their rows from it. Those
 * reloads are put off to an idle callback, since the event being handled often belongs to a row
 * about to be replaced.
 */
#include "Mobile/QXClient-iPhone/Classes/Dialogs/SortRecordsUI.h"

#include <gtk/gtk.h>

#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/ValueLists/DBValueList.h"
#include "DBEngine/ValueLists/DBValueListCatalog.h"
#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/UIThreadRunner.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/Browser/TableViewController.h"
#include "Mobile/QXClient-iPhone/Classes/Menus/CatalogBrowserRows.h"
#include "Platform/UI/Texts.h"
#include "QXLayout/Layouts/QXLayout.h"

namespace Quarn {

using Platform::UI::LocalizedString;

namespace {

// Rows are made again at each reload; a reload asked for from a row's own event waits for
// the event to end.
void ReloadSoon(const std::shared_ptr<TableViewController>& table) {
    // A weak pointer is held so that a pending reload neither keeps a closed screen alive nor
    // touches one that is gone.
    std::weak_ptr<TableViewController> weak = table;
    auto* held = new std::weak_ptr<TableViewController>(weak);
    // The source runs once. The heap copy is freed by the destroy notify, which GLib calls when
    // the source is removed, even if it never ran.
    g_idle_add_full(G_PRIORITY_HIGH_IDLE, +[](gpointer d) -> gboolean {
        if (auto t = static_cast<std::weak_ptr<TableViewController>*>(d)->lock()) t->reloadData();
        return G_SOURCE_REMOVE;
    }, held, +[](gpointer d) { delete static_cast<std::weak_ptr<TableViewController>*>(d); });
}

// Returns a key for LocalizedString, not text to show.
const char* DirectionText(SortOrderEditor::Icon icon) {
    switch (icon) {
        case SortOrderEditor::kDescendingIcon: return "SortDescending";
        case SortOrderEditor::kValueListIcon: return "SortByValueList";
        default: return "SortAscending";
    }
}

// A plain list of choices: the summary fields through the field list picker.
class ChoiceList : public TableViewController {
public:
    ChoiceList(std::string title, std::string header, std::vector<std::string> rows, std::vector<bool> enabled,
               int checked, std::function<void(size_t)> chosen)
        : TableViewController(std::move(title)), mHeader(std::move(header)), mRows(std::move(rows)),
          mEnabled(std::move(enabled)), mChecked(checked), mChosen(std::move(chosen)) {
        // The summary fields' choice lists every field of the layout.
        lazyRows = true;
    }

protected:
    size_t numberOfRows(size_t) override { return mRows.size(); }
    std::string headerText(size_t) override { return mHeader; }
    void configureCell(size_t, size_t row, HeldDownTableCell& cell) override {
        cell.SetText(mRows[row]);
        // The enabled list may be shorter than the rows; rows past its end count as enabled.
        // didSelectRow applies the same rule, so change both together.
        const bool enabled = row < mEnabled.size() ? bool(mEnabled[row]) : true;
        gtk_widget_set_sensitive(cell.Row(), enabled);
        if (int(row) == mChecked) cell.SetAccessoryView(gtk_image_new_from_icon_name("object-select-symbolic"));
    }
    void didSelectRow(size_t, size_t row, bool) override {
        if (row < mRows.size() && (row >= mEnabled.size() || mEnabled[row])) mChosen(row);
    }

private:
    std::string mHeader;
    std::vector<std::string> mRows;
    std::vector<bool> mEnabled;
    int mChecked;
    std::function<void(size_t)> mChosen;
};

// The catalog browser over the file's value lists: the lists in the file's order, a list
// named "-" splitting them into sections, those hidden from menus left out, the entry's own
// checked. It has no Done button, and its delegate, the entry editor, answers NO to a
// choice: the browser stays in place and the entry editor takes it and goes back itself,
// leaving the dialog open.
class ValueListBrowser : public TableViewController {
public:
    ValueListBrowser(const std::vector<SortValueList>& lists, size_t selected, std::function<void(size_t)> chosen)
        : TableViewController(LocalizedString("SortByValueList")), mChosen(std::move(chosen)) {
        for (const SortValueList& list : lists) mEntries.push_back({list.name, list.folderState});
        // mEntries keeps the order of the given lists, so a member index from the page is also an
        // index into the caller's vector.
        mPage = CatalogBrowserRows(mEntries, 0, selected);
    }

protected:
    size_t numberOfSections() override { return mPage.sections.size(); }
    size_t numberOfRows(size_t section) override { return mPage.sections[section].size(); }
    void configureCell(size_t section, size_t row, HeldDownTableCell& cell) override {
        const CatalogBrowserRow& member = mPage.sections[section][row];
        cell.SetText(mEntries[member.member].name);
        if (int(section) == mPage.selectedSection && int(row) == mPage.selectedRow)
            cell.SetAccessoryView(gtk_image_new_from_icon_name("object-select-symbolic"));
        else if (member.isFolder)
            cell.SetAccessoryView(MakeDisclosureIndicator());
    }
    void didSelectRow(size_t section, size_t row, bool) override {
        // The value-list catalog has no folders: every row is a list.
        const CatalogBrowserRow& member = mPage.sections[section][row];
        // The member index is handed over, not the row. With lists A, "-" and B, the row for B is
        // section 1, row 0, but its member index is 2.
        if (!member.isFolder) mChosen(member.member);
    }

private:
    std::vector<CatalogMemberEntry> mEntries;
    CatalogBrowserPage mPage;
    std::function<void(size_t)> mChosen;
};

// Edits one entry, named by the row it had when the screen was opened. The entry editor checks
// that position on each use, so the handlers can run after the entry is gone.
class EntryScreen : public TableViewController {
public:
    EntryScreen(SortRecordsUI& ui, size_t entry) : TableViewController(""), mUI(&ui), mEntry(ui.editor(), entry) {
        // The title is set here because the base class is constructed before mEntry, which
        // supplies the name.
        setTitle(mEntry.title());
    }

protected:
    size_t numberOfSections() override { return 3; }
    size_t numberOfRows(size_t section) override { return section == 0 ? 3 : 1; }
    std::string headerText(size_t section) override { return section == 1 ? LocalizedString("SortBySummary") : ""; }
    void configureCell(size_t section, size_t row, HeldDownTableCell& cell) override {
        if (section == 0) {
            const char* keys[] = {"SortAscending", "SortDescending", "SortByValueList"};
            cell.SetText(LocalizedString(keys[row]));
            if (int(row) == mEntry.checkedRow())
                cell.SetAccessoryView(gtk_image_new_from_icon_name("object-select-symbolic"));
            if (row == 2) {
                gtk_widget_set_sensitive(cell.Row(), mEntry.valueListRowEnabled());
                if (mEntry.checkedRow() == 2) cell.SetDetailText(ValueListName());
            }
        } else if (section == 1) {
            cell.SetText(mEntry.summaryFieldName());
            GtkWidget* toggle = gtk_switch_new();
            // The state is set before the handler is connected; otherwise building the row would
            // itself count as a toggle.
            gtk_switch_set_active(GTK_SWITCH(toggle), mEntry.summarySwitchOn());
            gtk_accessible_update_property(GTK_ACCESSIBLE(toggle), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                           LocalizedString("SortBySummary").c_str(), -1);
            g_object_set_data(G_OBJECT(toggle), "qx-entry-screen", this);
            g_signal_connect(toggle, "state-set", G_CALLBACK(+[](GtkSwitch*, gboolean on, gpointer d) -> gboolean {
                                 static_cast<EntryScreen*>(d)->toggleReorderBySummary(on);
                                 // FALSE lets GTK's own handler run and bring the switch's state
                                 // in line with its position.
                                 return FALSE;
                             }), this);
            cell.SetAccessoryView(toggle);
        } else {
            cell.SetText(LocalizedString("SortRemoveFromOrder"));
            gtk_label_set_xalign(GTK_LABEL(cell.TextLabel()), 0.5f);
            gtk_widget_set_hexpand(cell.TextLabel(), TRUE);
        }
    }
    void didSelectRow(size_t section, size_t row, bool) override {
        if (!mEntry.valid()) return;
        if (section == 0 && row < 2) {
            mEntry.chooseDirection(int(row));
            ReloadSoon(Self());
        } else if (section == 0 && row == 2) {
            if (!mEntry.valueListRowEnabled()) return;
            mEntry.beginValueListChoice();
            pushValueLists();
        } else if (section == 1) {
            selectSummaryField();
        } else if (section == 2) {
            // The screen must leave right after this: with entry 0 of two removed, position 0
            // would name the entry that used to be second.
            mEntry.removeFromOrder();
            if (navigationController()) navigationController()->popViewController(true);
        }
    }

private:
    // Needs a shared_ptr that already owns the screen, so it cannot be called from the
    // constructor.
    std::shared_ptr<TableViewController> Self() {
        return std::static_pointer_cast<TableViewController>(shared_from_this());
    }
    // Empty when the entry's key is not among the gathered lists, for instance when no value list
    // is set.
    std::string ValueListName() const {
        const DBSortSpec::Entry* e = mEntry.entry();
        if (!e) return "";
        for (const SortValueList& list : mUI->valueLists())
            if (list.key == e->mValueListKey) return list.name;
        return "";
    }
    void toggleReorderBySummary(bool on) {
        // A signal that reports the state the entry already has would otherwise open the picker
        // again or clear nothing.
        if (on == mEntry.summarySwitchOn()) return;
        if (on) {
            selectSummaryField();
        } else {
            mEntry.setSummarySwitchOff();
        }
        // Turning the switch on stores nothing until a field is picked, so this reload draws it
        // from the entry, which is still off. The switch sits in one of the rows to be replaced,
        // hence the delay.
        ReloadSoon(Self());
    }
    // The picker is not shown itself. It supplies the rows and passes the choice to mEntry, while
    // a ChoiceList displays them; row i must therefore mean the same field in both.
    void selectSummaryField() {
        // The field list picker over the order editor's fields, summary fields alone choosable.
        auto picker = std::make_shared<FieldListViewController>(mUI->editor().fieldSpecList(), mEntry);
        picker->setPromptString(LocalizedString("SortBySummary"));
        std::vector<std::string> rows;
        std::vector<bool> enabled;
        int checked = -1;
        for (size_t i = 0; i < picker->rowCount(); ++i) {
            rows.push_back(picker->rowText(i));
            enabled.push_back(picker->rowEnabled(i));
            if (checked < 0 && picker->rowChecked(i)) checked = int(i);
        }
        std::weak_ptr<TableViewController> self = Self();
        // The closure owns the picker, which would otherwise be gone when this method returns. The
        // screen is held weakly, and locking it first matters because the picker's delegate,
        // mEntry, lives inside it.
        auto list = std::make_shared<ChoiceList>(LocalizedString("SortBySummary"), picker->promptString(), rows, enabled,
                                                 checked, [picker, self](size_t row) {
                                                     // The picker's delegate is the entry screen's editor.
                                                     auto s = self.lock();
                                                     if (!s) return;
                                                     // The choice is stored before going back and
                                                     // reloading, so the redrawn rows show the new
                                                     // summary field and the cleared value list.
                                                     picker->didSelectRow(row);
                                                     if (s->navigationController()) s->navigationController()->popViewController(true);
                                                     ReloadSoon(s);
                                                 });
        if (navigationController()) navigationController()->pushViewController(list, true);
    }
    void pushValueLists() {
        // The largest size_t stands for no selection; it stays when the entry has no value list or
        // its list was not gathered.
        size_t selected = size_t(-1);
        const DBSortSpec::Entry* e = mEntry.entry();
        for (size_t i = 0; i < mUI->valueLists().size(); ++i)
            if (e && e->mValueListKey != KNull && mUI->valueLists()[i].key == e->mValueListKey) selected = i;
        std::weak_ptr<TableViewController> self = Self();
        SortRecordsUI* ui = mUI;
        // This points into the screen, so the closure uses it only after the lock has shown the
        // screen still exists.
        SortOrderEntryEditor* entry = &mEntry;
        auto browser = std::make_shared<ValueListBrowser>(ui->valueLists(), selected, [ui, entry, self](size_t member) {
            auto s = self.lock();
            if (!s) return;
            entry->didSelectValueList(ui->valueLists()[member].key);
            if (s->navigationController()) s->navigationController()->popViewController(true);
            ReloadSoon(s);
        });
        if (navigationController()) navigationController()->pushViewController(browser, true);
        // beginValueListChoice may just have turned a descending entry ascending, so the rows
        // behind the browser are out of date even if nothing is picked.
        ReloadSoon(Self());
    }

    SortRecordsUI* mUI;
    SortOrderEntryEditor mEntry;
};

// Section 0 shows the entries in sort order and section 1 the layout's fields. Both are read from
// the editor each time rows are made.
class OrderScreen : public TableViewController {
public:
    explicit OrderScreen(SortRecordsUI& ui) : TableViewController(LocalizedString("MenuSortRecords")), mUI(&ui) {
        // A layout may have thousands of fields: only the rows in view are made.
        lazyRows = true;
    }

    // An entry screen on top may have changed or removed an entry, so the rows are made afresh
    // whenever this screen appears.
    void viewDidAppear(bool) override { reloadData(); }

protected:
    size_t numberOfSections() override { return 2; }
    size_t numberOfRows(size_t section) override {
        return section == 0 ? mUI->editor().entryCount() : mUI->editor().fieldSpecList().size();
    }
    std::string headerText(size_t section) override { return section == 1 ? LocalizedString("SortListHeader") : ""; }
    void configureCell(size_t section, size_t row, HeldDownTableCell& cell) override {
        SortOrderEditor& editor = mUI->editor();
        if (section == 0) {
            cell.SetText(editor.entryText(row));
            cell.SetDetailText(LocalizedString(DirectionText(editor.entryIcon(row))));
            cell.SetAccessoryView(MakeDisclosureIndicator());
            // Entries are moved by dragging them onto another entry or onto the field list.
            GtkDragSource* source = gtk_drag_source_new();
            gtk_drag_source_set_actions(source, GDK_ACTION_MOVE);
            // The handler is a plain function without captures, so the row travels with the drag
            // source. It stays right because each move or toggle has the rows made again.
            g_object_set_data(G_OBJECT(source), "qx-row", GSIZE_TO_POINTER(row));
            g_signal_connect(source, "prepare", G_CALLBACK(+[](GtkDragSource* s, double, double, gpointer) -> GdkContentProvider* {
                                 const gsize row = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(s), "qx-row"));
                                 // The payload is a guint holding the entry's index; its type must
                                 // match the one the drop targets are created for.
                                 return gdk_content_provider_new_typed(G_TYPE_UINT, guint(row));
                             }), nullptr);
            gtk_widget_add_controller(cell.Row(), GTK_EVENT_CONTROLLER(source));
        } else {
            const DBFieldSpec& field = editor.fieldSpecList()[row];
            cell.SetText(editor.displayNameForField(field));
            const bool allowed = editor.allowSelectionForField(field);
            // Only the label is greyed, because GTK gives an insensitive widget no input and the
            // row's drop target would stop working.
            gtk_widget_set_sensitive(cell.TextLabel(), allowed);
            // Not tapped, but still a place to drop an entry on: the whole list takes drops.
            gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(cell.Row()), allowed);
            if (editor.showSelectionForField(field))
                cell.SetAccessoryView(gtk_image_new_from_icon_name("object-select-symbolic"));
        }
        GtkDropTarget* target = gtk_drop_target_new(G_TYPE_UINT, GDK_ACTION_MOVE);
        // Row and section 0 are stored as a null pointer and read back as 0, so the first row
        // needs no special case.
        g_object_set_data(G_OBJECT(target), "qx-section", GSIZE_TO_POINTER(section));
        g_object_set_data(G_OBJECT(target), "qx-row", GSIZE_TO_POINTER(row));
        g_signal_connect(target, "drop", G_CALLBACK(+[](GtkDropTarget* t, const GValue* value, double, double, gpointer d) -> gboolean {
                             auto* me = static_cast<OrderScreen*>(d);
                             const size_t section = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(t), "qx-section"));
                             const size_t row = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(t), "qx-row"));
                             const size_t from = g_value_get_uint(value);
                             SortOrderEditor& editor = me->mUI->editor();
                             // Refuses an index that is no longer in the order, for instance if an
                             // entry was removed during the drag.
                             if (!editor.canMoveRow(from)) return FALSE;
                             // With three entries, dropping entry 0 on field row 7 asks for
                             // section 1, row 7, gets target 2 and so moves the entry to the end.
                             editor.moveEntry(from, editor.targetForMove(int(section), row));
                             ReloadSoon(me->Self());
                             return TRUE;
                         }), this);
        gtk_widget_add_controller(cell.Row(), GTK_EVENT_CONTROLLER(target));
    }
    void didSelectRow(size_t section, size_t row, bool) override {
        SortOrderEditor& editor = mUI->editor();
        if (section == 0) {
            if (row < editor.entryCount() && navigationController())
                navigationController()->pushViewController(std::make_shared<EntryScreen>(*mUI, row), true);
            return;
        }
        // Both sections change with a toggle: the field gains or loses its check mark and an entry
        // row comes or goes. A summary or container field is ignored by the editor.
        editor.selectFieldRow(row);
        ReloadSoon(Self());
    }

private:
    std::shared_ptr<TableViewController> Self() {
        return std::static_pointer_cast<TableViewController>(shared_from_this());
    }
    SortRecordsUI* mUI;
};

}  // namespace

SortRecordsUI::SortRecordsUI(const DBSortSpec& order, std::vector<SortField> fields, std::vector<SortValueList> valueLists)
    : mValueLists(std::move(valueLists)) {
    // The editor works on a copy, so the caller's order is untouched until Run copies the result
    // back.
    mEditor.setSortSpec(order, std::move(fields));
}

SortRecordsUI::~SortRecordsUI() {
    // The hook is cleared first so that closing the window during destruction cannot reach the
    // closed callback through a half-destroyed object.
    mEditor.onDismiss = nullptr;
    if (mNavigation && mNavigation->isPresented()) mNavigation->dismiss();
}

// Cancel, Escape, Sort, Unsort and a failure to show the dialog all go through the editor's
// dismiss hook, so closed is called from one place.
void SortRecordsUI::present(std::function<void()> closed) {
    mClosed = std::move(closed);
    auto root = std::make_shared<OrderScreen>(*this);
    mNavigation = std::make_unique<NavigationController>(root);
    mEditor.onDismiss = [this] {
        if (mNavigation && mNavigation->isPresented()) mNavigation->dismiss();
        // The callback is taken out before it is called, so a second dismissal, such as Escape
        // after Cancel, finds nothing to call and the waiting thread is released once.
        if (auto closed = std::exchange(mClosed, nullptr)) closed();
    };
    // Cancel leaves the action at kNoAction, which is how Run knows that nothing was applied.
    root->setLeftButton(MakeBarButton(LocalizedString("Cancel"), [this] { mEditor.dismissAction(); }));
    root->setToolbarItems({MakeBarButton(LocalizedString("SortRecordsUnsort"), [this] { mEditor.applyUnsortAction(); }),
                           MakeBarButton(LocalizedString("SortRecordsSort"), [this] { mEditor.applySortAction(); }, true)});
    mNavigation->setToolbarHidden(false);
    // Escape is Cancel.
    GtkEventController* keys = gtk_event_controller_key_new();
    // In the capture phase the navigation view gets Escape before the focused widget inside it can
    // use the key.
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed", G_CALLBACK(+[](GtkEventControllerKey*, guint key, guint, GdkModifierType, gpointer d) -> gboolean {
                         if (key != GDK_KEY_Escape) return FALSE;
                         static_cast<SortRecordsUI*>(d)->mEditor.dismissAction();
                         return TRUE;
                     }), this);
    gtk_widget_add_controller(mNavigation->view(), keys);
    mNavigation->presentModally(true);
    if (!mNavigation->isPresented()) {
        // Nowhere to show it: closed at once, as cancelled, so the engine thread goes on.
        mEditor.dismissAction();
        return;
    }
    // The order screen made its rows as it appeared (viewDidAppear): not twice.
    gtk_widget_grab_focus(mNavigation->view());
}

// Returns true when Sort or Unsort was chosen. Otherwise, as when called on the main thread, order
// and action keep their values.
bool SortRecordsUI::Run(const QXLayout& layout, DBSortSpec& order, int& action) {
    if (IsMainThread()) return false;  // the dialog waits on the engine thread only
    std::vector<SortField> fields = GatherSortFields(layout);
    std::vector<SortValueList> lists;
    const DBFileUser& user = layout.GetCatalog().GetFileUser();
    // A file without a value list catalog gives an empty browser rather than stopping the dialog.
    if (DBValueListCatalog* catalog = user.GetValueListCatalog()) {
        std::unique_ptr<DBCatalog::DBMemberIterator> it(catalog->MakeIterator(DBCatalog::kCustomOrder));
        while (it && it->Next(1)) {
            SortValueList list;
            list.key = it->GetCurrentKey();
            // The member's own name: the catalog keeps no name of its members.
            list.name = StringWithUnistring(DBValueList(*catalog, it->GetCurrentKey()).GetName());
            list.folderState = uint32_t(catalog->GetFolderState(it->GetCurrentKey()));
            lists.push_back(std::move(list));
        }
    }
    std::unique_ptr<SortRecordsUI> ui;
    // The closure needs the runner's address, but the runner is constructed from the closure. The
    // pointer is therefore captured by reference and filled in before the call is performed.
    UIThreadRunner* runnerP = nullptr;
    UIThreadRunner runner([&] {
        ui = std::make_unique<SortRecordsUI>(order, std::move(fields), std::move(lists));
        // The wait is opened before present, because present calls closed before it returns when
        // the dialog cannot be shown.
        runnerP->BeginCallSynchronization(true);
        // The pointer is copied here, as this callback usually runs after the outer closure has
        // returned. The runner itself lives in Run, which is still waiting.
        ui->present([runnerP] { runnerP->EndCallSynchronization(); });
    });
    runnerP = &runner;
    runner.PerformAndWaitForCallCompletion();
    bool applied = false;
    // The editor is read and the widgets are destroyed on the main thread, where they were made.
    // The closure writes to locals of Run, so it has to finish before Run goes on.
    PerformOnMainThread([&] {
        if (!ui) return;
        const int chosen = ui->editor().sortAction();
        // kSort is 0 and kUnsort is 1, so both pass; kNoAction is -1 and leaves the caller's order
        // as it was.
        if (chosen >= 0) {
            // Just the entries and flags are copied back; anything else in the caller's order
            // stays as it was.
            order.mVector = ui->editor().sortSpec().mVector;
            order.mFlags = ui->editor().sortSpec().mFlags;
            action = chosen;
            applied = true;
        }
        // Reset here, not at the end of Run, because the destructor may dismiss a GTK window and
        // Run ends on the engine thread.
        ui.reset();
    }, true);
    return applied;
}

}  // namespace Quarn
