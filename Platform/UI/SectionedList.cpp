#include "Platform/UI/SectionedList.h"

#include <algorithm>
#include <climits>

namespace Quarn::Platform::UI {

SectionedList::SectionedList() {
    mScroll = gtk_scrolled_window_new();
    g_object_ref_sink(mScroll);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(mScroll), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_widget_set_vexpand(mScroll, TRUE);
    mBox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(mScroll), mBox);
}

SectionedList::~SectionedList() {
    for (size_t s = 0; s < mSections.size(); ++s) RemoveAllRows(s);
    g_object_unref(mScroll);
}

void SectionedList::SetText(GtkWidget* label, const std::string& text) {
    gtk_label_set_text(GTK_LABEL(label), text.c_str());
    gtk_widget_set_visible(label, !text.empty());
}

size_t SectionedList::AddSection(const std::string& header, const std::string& footer) {
    Section s;
    s.header = gtk_label_new(nullptr);
    s.footer = gtk_label_new(nullptr);
    gtk_label_set_xalign(GTK_LABEL(s.header), 0);
    gtk_label_set_wrap(GTK_LABEL(s.footer), TRUE);
    gtk_widget_add_css_class(s.header, "heading");
    gtk_widget_add_css_class(s.footer, "dim-label");
    for (GtkWidget* l : {s.header, s.footer}) {
        gtk_widget_set_margin_start(l, 12);
        gtk_widget_set_margin_end(l, 12);
        gtk_widget_set_margin_top(l, 6);
        gtk_widget_set_margin_bottom(l, 6);
    }
    s.list = gtk_list_box_new();
    gtk_list_box_set_selection_mode(GTK_LIST_BOX(s.list), GTK_SELECTION_NONE);
    gtk_list_box_set_show_separators(GTK_LIST_BOX(s.list), TRUE);
    gtk_list_box_set_activate_on_single_click(GTK_LIST_BOX(s.list), TRUE);
    size_t index = mSections.size();
    g_object_set_data(G_OBJECT(s.list), "qx-section", GSIZE_TO_POINTER(index));
    g_signal_connect(s.list, "row-activated", G_CALLBACK(+[](GtkListBox* list, GtkListBoxRow* row, gpointer self) {
                         auto* me = static_cast<SectionedList*>(self);
                         // Seen by the row's own long-press activation, which then stands back.
                         g_object_set_data(G_OBJECT(row), "qx-activated", GINT_TO_POINTER(1));
                         size_t section = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(list), "qx-section"));
                         const size_t first = me->mSections[section].first;
                         if (me->onSelect) me->onSelect(section, first + size_t(gtk_list_box_row_get_index(row)));
                     }),
                     this);
    for (GtkWidget* w : {s.header, s.list, s.footer}) gtk_box_append(GTK_BOX(mBox), w);
    SetText(s.header, header);
    SetText(s.footer, footer);
    mSections.push_back(s);
    return index;
}

void SectionedList::SetHeader(size_t section, const std::string& text) {
    if (section < mSections.size()) SetText(mSections[section].header, text);
}

void SectionedList::SetFooter(size_t section, const std::string& text) {
    if (section < mSections.size()) SetText(mSections[section].footer, text);
}

std::string SectionedList::Footer(size_t section) const {
    if (section >= mSections.size() || !gtk_widget_get_visible(mSections[section].footer)) return "";
    return gtk_label_get_text(GTK_LABEL(mSections[section].footer));
}

void SectionedList::AddRow(size_t section, TableCell& cell) {
    if (section >= mSections.size()) return;
    gtk_list_box_append(GTK_LIST_BOX(mSections[section].list), cell.Row());
    mSections[section].rows.push_back(GTK_WIDGET(g_object_ref(cell.Row())));
}

void SectionedList::InsertRow(size_t section, size_t index, TableCell& cell) {
    if (section >= mSections.size()) return;
    gtk_list_box_insert(GTK_LIST_BOX(mSections[section].list), cell.Row(), index > size_t(INT_MAX) ? -1 : int(index));
    mSections[section].rows.push_back(GTK_WIDGET(g_object_ref(cell.Row())));
}

void SectionedList::SetSpace(GtkWidget* space, int height) {
    gtk_widget_set_size_request(space, -1, std::max(height, 0));
    gtk_widget_set_visible(space, height > 0);
}

void SectionedList::SetShownStretch(size_t section, size_t firstRow, int spaceBefore, int spaceAfter) {
    if (section >= mSections.size()) return;
    Section& s = mSections[section];
    s.first = firstRow;
    // The spaces are there only while wanted: a list shown whole has none.
    if (spaceBefore <= 0 && spaceAfter <= 0) {
        if (s.before) {
            gtk_box_remove(GTK_BOX(mBox), s.before);
            gtk_box_remove(GTK_BOX(mBox), s.after);
            s.before = s.after = nullptr;
        }
        return;
    }
    if (!s.before) {
        s.before = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        s.after = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_widget_set_name(s.before, "RowsBefore");
        gtk_widget_set_name(s.after, "RowsAfter");
        gtk_box_insert_child_after(GTK_BOX(mBox), s.before, s.header);
        gtk_box_insert_child_after(GTK_BOX(mBox), s.after, s.list);
    }
    SetSpace(s.before, spaceBefore);
    SetSpace(s.after, spaceAfter);
}

size_t SectionedList::FirstShownRow(size_t section) const {
    return section < mSections.size() ? mSections[section].first : 0;
}

GtkWidget* SectionedList::RowList(size_t section) const {
    return section < mSections.size() ? mSections[section].list : nullptr;
}

void SectionedList::RemoveAllRows(size_t section) {
    if (section >= mSections.size()) return;
    Section& s = mSections[section];
    for (GtkWidget* row : s.rows) {
        if (gtk_widget_get_parent(row) == s.list) gtk_list_box_remove(GTK_LIST_BOX(s.list), row);
        g_object_unref(row);
    }
    s.rows.clear();
}

bool SectionedList::RemoveRow(size_t section, size_t index) {
    if (section >= mSections.size()) return false;
    Section& s = mSections[section];
    GtkListBoxRow* row = gtk_list_box_get_row_at_index(GTK_LIST_BOX(s.list), int(index));
    if (!row) return false;
    auto it = std::find(s.rows.begin(), s.rows.end(), GTK_WIDGET(row));
    gtk_list_box_remove(GTK_LIST_BOX(s.list), GTK_WIDGET(row));
    if (it != s.rows.end()) {
        g_object_unref(*it);
        s.rows.erase(it);
    }
    return true;
}

size_t SectionedList::RowCount(size_t section) const {
    if (section >= mSections.size()) return 0;
    size_t n = 0;
    for (GtkWidget* row : mSections[section].rows)
        if (gtk_widget_get_parent(row) == mSections[section].list) ++n;
    return n;
}

}  // namespace Quarn::Platform::UI
