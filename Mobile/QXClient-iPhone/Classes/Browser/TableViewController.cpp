#include "Mobile/QXClient-iPhone/Classes/Browser/TableViewController.h"

#include <algorithm>

#include "Platform/UI/Gestures.h"
#include "Platform/UI/Texts.h"
#include "Platform/UI/Views.h"

namespace Quarn {

GtkWidget* MakeDisclosureIndicator() {
    GtkWidget* mark = gtk_label_new("\u203A");
    gtk_widget_add_css_class(mark, "dim-label");
    gtk_widget_set_name(mark, "DisclosureIndicator");
    return mark;
}

TableViewController::~TableViewController() {
    if (mMoreLater) g_source_remove(mMoreLater);
    mCells.clear();
    mList.reset();
}

GtkWidget* TableViewController::loadView() {
    mList = std::make_unique<Platform::UI::SectionedList>();
    mList->onSelect = [this](size_t section, size_t row) {
        HeldDownTableCell* cell = cellAt(section, row);
        const bool held = cell && cell->WasHeldDown();
        // The selection may reload the list or pop this screen: hold on to it meanwhile.
        auto keep = shared_from_this();
        didSelectRow(section, row, held);
    };
    GtkWidget* view = mList->Widget();
    // Scrolling, resizing and rows going away bring the view's end nearer the last row made.
    GtkAdjustment* vertical = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(view));
    auto later = +[](GtkAdjustment*, gpointer d) {
        auto* self = static_cast<TableViewController*>(d);
        if (!self->lazyRows || self->mMoreLater) return;
        // After layout, when the adjustment tells the new sizes.
        self->mMoreLater = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, +[](gpointer d) -> gboolean {
            auto* me = static_cast<TableViewController*>(d);
            me->mMoreLater = 0;
            me->makeRowsNearView();
            return G_SOURCE_REMOVE;
        }, self, nullptr);
    };
    g_signal_connect(vertical, "value-changed", G_CALLBACK(later), this);
    g_signal_connect(vertical, "changed", G_CALLBACK(later), this);
    reloadData();
    return view;
}

void TableViewController::reloadData() {
    if (!mList) return;
    const size_t sections = numberOfSections();
    for (size_t s = 0; s < mList->SectionCount(); ++s) mList->RemoveAllRows(s);
    while (mList->SectionCount() < sections) mList->AddSection();
    // The old cells go once the event that led here (a click on one of them) is over.
    auto* old = new std::vector<std::vector<std::unique_ptr<HeldDownTableCell>>>(std::move(mCells));
    g_idle_add_full(G_PRIORITY_DEFAULT, +[](gpointer d) -> gboolean {
        delete static_cast<std::vector<std::vector<std::unique_ptr<HeldDownTableCell>>>*>(d);
        return G_SOURCE_REMOVE;
    }, old, nullptr);
    mCells.clear();
    mCells.resize(sections);
    mRowCounts.assign(sections, 0);
    for (size_t s = 0; s < sections; ++s) {
        mRowCounts[s] = numberOfRows(s);
        const size_t first = lazyRows ? std::min(mRowCounts[s], kFirstRows) : mRowCounts[s];
        for (size_t r = 0; r < first; ++r) MakeRow(s, r);
    }
    refreshTexts();
}

void TableViewController::refreshTexts() {
    if (!mList) return;
    for (size_t s = 0; s < mCells.size(); ++s) {
        mList->SetHeader(s, headerText(s));
        mList->SetFooter(s, footerText(s));
    }
}

void TableViewController::MakeRow(size_t section, size_t row) {
    auto cell = std::make_unique<HeldDownTableCell>();
    if (rowHeight > 0) gtk_widget_set_size_request(cell->Row(), -1, rowHeight);
    configureCell(section, row, *cell);
    if (canDeleteRow(section, row)) {
        HeldDownTableCell* c = cell.get();
        Platform::UI::WatchSwipe(cell->Row(), [this, c](int direction) {
            size_t s = 0, r = 0;
            if (direction < 0 && Find(c, s, r)) beginDeleting(s, r);
        });
    }
    mList->AddRow(section, *cell);
    mCells[section].push_back(std::move(cell));
}

bool TableViewController::Find(const HeldDownTableCell* cell, size_t& section, size_t& row) const {
    for (size_t s = 0; s < mCells.size(); ++s)
        for (size_t r = 0; r < mCells[s].size(); ++r)
            if (mCells[s][r].get() == cell) {
                section = s;
                row = r;
                return true;
            }
    return false;
}

HeldDownTableCell* TableViewController::cellAt(size_t section, size_t row) {
    if (section >= mCells.size() || row >= mRowCounts[section]) return nullptr;
    // A row not made yet is made now, with those before it.
    while (mCells[section].size() <= row) MakeRow(section, mCells[section].size());
    return mCells[section][row].get();
}

void TableViewController::makeRowsNearView() {
    if (!mList || !lazyRows) return;
    GtkAdjustment* vertical = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(mList->Widget()));
    const double page = gtk_adjustment_get_page_size(vertical);
    const double end = gtk_adjustment_get_value(vertical) + page;
    const double upper = gtk_adjustment_get_upper(vertical);
    if (page <= 0 || end + page < upper) return;
    for (size_t s = 0; s < mCells.size(); ++s) {
        const size_t made = mCells[s].size();
        if (made >= mRowCounts[s]) continue;
        const size_t until = std::min(mRowCounts[s], made + kMoreRows);
        for (size_t r = made; r < until; ++r) MakeRow(s, r);
        return;  // the adjustment's change brings the next look
    }
}

bool TableViewController::beginDeleting(size_t section, size_t row) {
    HeldDownTableCell* cell = cellAt(section, row);
    if (!cell || !canDeleteRow(section, row)) return false;
    GtkWidget* button = MakeBarButton(Platform::UI::LocalizedString("Delete"), [this, cell] {
        size_t s = 0, r = 0;
        if (!Find(cell, s, r)) return;
        auto keep = shared_from_this();
        commitDelete(s, r);
    });
    gtk_widget_add_css_class(button, "destructive-action");
    cell->SetAccessoryView(button);
    return true;
}

void TableViewController::deleteShownRow(size_t section, size_t row) {
    if (section >= mCells.size() || row >= mCells[section].size()) return;
    --mRowCounts[section];
    mList->RemoveRow(section, row);
    // The cell goes after the button's click that led here has returned.
    HeldDownTableCell* leaving = mCells[section][row].release();
    mCells[section].erase(mCells[section].begin() + long(row));
    g_idle_add_full(G_PRIORITY_DEFAULT, +[](gpointer d) -> gboolean {
        delete static_cast<HeldDownTableCell*>(d);
        return G_SOURCE_REMOVE;
    }, leaving, nullptr);
    refreshTexts();
}

}  // namespace Quarn
