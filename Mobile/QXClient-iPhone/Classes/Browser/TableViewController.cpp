#include "Mobile/QXClient-iPhone/Classes/Browser/TableViewController.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "Platform/UI/Gestures.h"
#include "Platform/UI/Texts.h"
#include "Platform/UI/Views.h"

namespace Quarn {

namespace {

// A row's height before any was seen.
constexpr double kGuessedRowHeight = 44;

bool HoldsFocus(GtkWidget* row) {
    GtkRoot* root = gtk_widget_get_root(row);
    GtkWidget* focus = root ? gtk_root_get_focus(root) : nullptr;
    return focus && (focus == row || gtk_widget_is_ancestor(focus, row));
}

}  // namespace

GtkWidget* MakeDisclosureIndicator() {
    GtkWidget* mark = gtk_label_new("\u203A");
    gtk_widget_add_css_class(mark, "dim-label");
    gtk_widget_set_name(mark, "DisclosureIndicator");
    return mark;
}

TableViewController::~TableViewController() {
    StopWatchingFrames();
    if (mList) {
        // The view may outlive its controller in a parent's hands: it no longer reports here.
        GtkWidget* view = mList->Widget();
        g_signal_handlers_disconnect_by_data(view, this);
        g_signal_handlers_disconnect_by_data(gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(view)), this);
        for (size_t s = 0; s < mList->SectionCount(); ++s) g_signal_handlers_disconnect_by_data(mList->RowList(s), this);
    }
    mCells.clear();
    mSpare.clear();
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
    // Scrolling, resizing and rows going away change what is in view.
    GtkAdjustment* vertical = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(view));
    auto later = +[](GtkAdjustment*, gpointer d) { static_cast<TableViewController*>(d)->PlaceSoon(); };
    g_signal_connect(vertical, "value-changed", G_CALLBACK(later), this);
    g_signal_connect(vertical, "changed", G_CALLBACK(later), this);
    // A screen uncovered again places its rows for where it is now.
    g_signal_connect(view, "map", G_CALLBACK(+[](GtkWidget*, gpointer d) { static_cast<TableViewController*>(d)->PlaceSoon(); }),
                     this);
    reloadData();
    return view;
}

void TableViewController::PlaceSoon() {
    if (!lazyRows || !mList) return;
    // Right after the next frame's layout, when the rows tell where they are and how high.
    GdkFrameClock* clock = gtk_widget_get_frame_clock(mList->Widget());
    if (!clock) return;  // not shown yet: its adjustment changes once it is
    if (clock != mClock) {
        StopWatchingFrames();
        mClock = GDK_FRAME_CLOCK(g_object_ref(clock));
        mAfterPaint = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer d) {
                                           auto* me = static_cast<TableViewController*>(d);
                                           if (!std::exchange(me->mPlaceWanted, false)) return;
                                           me->placeRows();
                                       }),
                                       this);
    }
    mPlaceWanted = true;
    gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_AFTER_PAINT);
}

void TableViewController::StopWatchingFrames() {
    if (!mClock) return;
    g_signal_handler_disconnect(mClock, mAfterPaint);
    g_object_unref(mClock);
    mClock = nullptr;
}

void TableViewController::reloadData() {
    if (!mList) return;
    const std::vector<size_t> firstBefore = mFirst;
    std::vector<size_t> madeBefore;
    for (const Cells& cells : mCells) madeBefore.push_back(cells.size());
    const size_t sections = numberOfSections();
    for (size_t s = 0; s < mList->SectionCount(); ++s) mList->RemoveAllRows(s);
    while (mList->SectionCount() < sections) {
        const size_t section = mList->AddSection();
        // Home and End go to the section's first and last rows, made or not: made before the
        // list moves the focus to them, scrolled to after it has.
        GtkWidget* rows = mList->RowList(section);
        g_signal_connect(rows, "move-cursor",
                         G_CALLBACK(+[](GtkListBox* list, GtkMovementStep step, int count, gboolean, gboolean, gpointer d) {
                             if (step != GTK_MOVEMENT_BUFFER_ENDS || count == 0) return;
                             auto* me = static_cast<TableViewController*>(d);
                             const size_t s = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(list), "qx-section"));
                             if (s < me->mCells.size()) me->MoveToEnd(s, count > 0);
                         }),
                         this);
        g_signal_connect_after(rows, "move-cursor",
                               G_CALLBACK(+[](GtkListBox*, GtkMovementStep step, int count, gboolean, gboolean, gpointer d) {
                                   auto* me = static_cast<TableViewController*>(d);
                                   if (step != GTK_MOVEMENT_BUFFER_ENDS || count == 0 || !me->mShowFocus) return;
                                   GtkAdjustment* vertical =
                                       gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(me->mList->Widget()));
                                   gtk_adjustment_set_value(vertical, me->mFocusGuess);
                               }),
                               this);
    }
    // The old cells go once the event that led here (a click on one of them) is over.
    auto* old = new std::vector<Cells>(std::move(mCells));
    old->push_back(std::move(mSpare));
    g_idle_add_full(G_PRIORITY_DEFAULT, +[](gpointer d) -> gboolean {
        delete static_cast<std::vector<Cells>*>(d);
        return G_SOURCE_REMOVE;
    }, old, nullptr);
    mCells.clear();
    mCells.resize(sections);
    mSpare.clear();
    mFirst.assign(sections, 0);
    mRowCounts.assign(sections, 0);
    mHeights.resize(sections, 0);
    mFocusAway = false;
    // A long list is made again where it was (the first time: rows from the top down).
    size_t budget = kFirstRows;
    const bool wasPlaced = !madeBefore.empty();
    for (size_t s = 0; s < sections; ++s) {
        const size_t count = numberOfRows(s);
        mRowCounts[s] = count;
        size_t first = 0, made = count;
        if (lazyRows && wasPlaced) {
            made = std::min(s < madeBefore.size() ? madeBefore[s] : 0, count);
            first = std::min(s < firstBefore.size() ? firstBefore[s] : 0, count - made);
        } else if (lazyRows) {
            made = std::min(count, budget);
            budget -= made;
        }
        mFirst[s] = first;
        for (size_t r = 0; r < made; ++r) AppendRow(s);
        if (lazyRows) SetSpaces(s);
    }
    refreshTexts();
    PlaceSoon();
}

void TableViewController::refreshTexts() {
    if (!mList) return;
    for (size_t s = 0; s < mCells.size(); ++s) {
        mList->SetHeader(s, headerText(s));
        mList->SetFooter(s, footerText(s));
    }
}

std::unique_ptr<HeldDownTableCell> TableViewController::MakeCell(size_t section, size_t row) {
    std::unique_ptr<HeldDownTableCell> cell;
    if (!mSpare.empty()) {
        cell = std::move(mSpare.back());
        mSpare.pop_back();
    } else {
        cell = std::make_unique<HeldDownTableCell>();
    }
    if (rowHeight > 0) gtk_widget_set_size_request(cell->Row(), -1, rowHeight);
    configureCell(section, row, *cell);
    if (canDeleteRow(section, row)) {
        HeldDownTableCell* c = cell.get();
        Platform::UI::WatchSwipe(cell->Row(), [this, c](int direction) {
            size_t s = 0, r = 0;
            if (direction < 0 && Find(c, s, r)) beginDeleting(s, r);
        });
    }
    return cell;
}

void TableViewController::AppendRow(size_t section) {
    auto cell = MakeCell(section, mFirst[section] + mCells[section].size());
    mList->AddRow(section, *cell);
    mCells[section].push_back(std::move(cell));
}

void TableViewController::PrependRow(size_t section) {
    auto cell = MakeCell(section, mFirst[section] - 1);
    mList->InsertRow(section, 0, *cell);
    mCells[section].insert(mCells[section].begin(), std::move(cell));
    --mFirst[section];
}

void TableViewController::LetGoOf(size_t section, size_t index) {
    Cells& cells = mCells[section];
    std::unique_ptr<HeldDownTableCell> cell = std::move(cells[index]);
    cells.erase(cells.begin() + long(index));
    if (HoldsFocus(cell->Row())) {
        // The focus waits on the section's list for the row to come back.
        mFocusAway = true;
        mFocusSection = section;
        mFocusRow = mFirst[section] + index;
        GrabWithoutScrolling(mList->RowList(section));
    }
    mList->RemoveRow(section, index);
    if (index == 0) ++mFirst[section];
    cell->PrepareForReuse();
    mSpare.push_back(std::move(cell));
}

void TableViewController::GrabWithoutScrolling(GtkWidget* widget) {
    GtkWidget* viewport = gtk_scrolled_window_get_child(GTK_SCROLLED_WINDOW(mList->Widget()));
    const bool follows = GTK_IS_VIEWPORT(viewport) && gtk_viewport_get_scroll_to_focus(GTK_VIEWPORT(viewport));
    if (follows) gtk_viewport_set_scroll_to_focus(GTK_VIEWPORT(viewport), FALSE);
    gtk_widget_grab_focus(widget);
    if (follows) gtk_viewport_set_scroll_to_focus(GTK_VIEWPORT(viewport), TRUE);
}

double TableViewController::RowHeight(size_t section) {
    // As the rows made and laid out are high, borders and all; a row not laid out yet has
    // no height.
    double sum = 0;
    size_t seen = 0;
    GtkWidget* list = mList->RowList(section);
    for (const auto& cell : mCells[section]) {
        graphene_rect_t frame;
        if (gtk_widget_get_height(cell->Row()) > 0 && gtk_widget_compute_bounds(cell->Row(), list, &frame) &&
            frame.size.height > 0) {
            sum += frame.size.height;
            ++seen;
        }
    }
    if (seen) mHeights[section] = sum / double(seen);
    if (mHeights[section] > 0) return mHeights[section];
    if (rowHeight > 0) return rowHeight;
    for (double h : mHeights)
        if (h > 0) return h;
    return kGuessedRowHeight;
}

void TableViewController::SetSpaces(size_t section) {
    const double h = RowHeight(section);
    const size_t first = mFirst[section], after = mRowCounts[section] - first - mCells[section].size();
    mList->SetShownStretch(section, first, int(std::lround(double(first) * h)), int(std::lround(double(after) * h)));
}

bool TableViewController::Find(const HeldDownTableCell* cell, size_t& section, size_t& row) const {
    for (size_t s = 0; s < mCells.size(); ++s)
        for (size_t r = 0; r < mCells[s].size(); ++r)
            if (mCells[s][r].get() == cell) {
                section = s;
                row = mFirst[s] + r;
                return true;
            }
    return false;
}

HeldDownTableCell* TableViewController::cellAt(size_t section, size_t row) {
    if (section >= mCells.size() || row < mFirst[section] || row - mFirst[section] >= mCells[section].size())
        return nullptr;
    return mCells[section][row - mFirst[section]].get();
}

void TableViewController::placeRows() {
    if (!mList || !lazyRows) return;
    GtkAdjustment* vertical = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(mList->Widget()));
    const double page = gtk_adjustment_get_page_size(vertical);
    // A screen covered by another keeps its rows as they are.
    if (page <= 0 || !gtk_widget_get_mapped(mList->Widget())) return;
    if (mShowFocus) ShowFocusedRow();
    // What is in view and half a page above and below it, in the list's own coordinates.
    const double top = gtk_adjustment_get_value(vertical) - page / 2;
    const double bottom = gtk_adjustment_get_value(vertical) + page * 1.5;
    for (size_t s = 0; s < mCells.size(); ++s) {
        GtkWidget* list = mList->RowList(s);
        graphene_rect_t made;
        if (!gtk_widget_compute_bounds(list, gtk_widget_get_parent(list), &made)) continue;
        const double h = RowHeight(s);
        const size_t count = mRowCounts[s], first = mFirst[s], shown = mCells[s].size();
        // The row at a height: in the space before the rows made, among them, or after them.
        const double madeTop = made.origin.y, madeBottom = made.origin.y + made.size.height;
        auto rowAt = [&](double y) -> double {
            if (y < madeTop) return double(first) - (madeTop - y) / h;
            if (y < madeBottom || shown == 0) {
                const double each = shown ? made.size.height / double(shown) : h;
                return double(first) + (y - madeTop) / each;
            }
            return double(first + shown) + (y - madeBottom) / h;
        };
        const auto clampRow = [count](double r) { return size_t(std::clamp(r, 0.0, double(count))); };
        const size_t from = clampRow(std::floor(rowAt(top)));
        const size_t until = std::max(from, clampRow(std::ceil(rowAt(bottom))));
        if (from != first || until != first + shown)
            MakeStretch(s, from, until);
        else
            SetSpaces(s);  // as high as the rows are now seen to be
    }
    if (mFocusAway) {
        GtkRoot* root = gtk_widget_get_root(mList->Widget());
        GtkWidget* waiting = mFocusSection < mCells.size() ? mList->RowList(mFocusSection) : nullptr;
        if (!root || !waiting || gtk_root_get_focus(root) != waiting) {
            mFocusAway = false;  // the focus went elsewhere meanwhile
        } else if (HeldDownTableCell* cell = cellAt(mFocusSection, mFocusRow)) {
            mFocusAway = false;
            GrabWithoutScrolling(cell->Row());
        }
    }
}

void TableViewController::MakeStretch(size_t s, size_t from, size_t until) {
    const size_t first = mFirst[s], shown = mCells[s].size();
    if (until <= first || from >= first + shown) {
        // Nothing in common: all let go of, then made from the new first row.
        while (!mCells[s].empty()) LetGoOf(s, mCells[s].size() - 1);
        mFirst[s] = from;
        while (mFirst[s] + mCells[s].size() < until) AppendRow(s);
    } else {
        while (mFirst[s] < from) LetGoOf(s, 0);
        while (mFirst[s] + mCells[s].size() > until) LetGoOf(s, mCells[s].size() - 1);
        while (mFirst[s] > from) PrependRow(s);
        while (mFirst[s] + mCells[s].size() < until) AppendRow(s);
    }
    SetSpaces(s);
}

void TableViewController::MoveToEnd(size_t s, bool last) {
    const size_t count = mRowCounts[s];
    if (!lazyRows || count == 0) return;
    // The section's first or last rows, made before the list moves the focus to them.
    const size_t rows = std::min(count, std::max(mCells[s].size(), kFirstRows));
    const size_t from = last ? count - rows : 0;
    // Where the section's rows begin, as the list is laid out now.
    GtkWidget* list = mList->RowList(s);
    graphene_rect_t made;
    const double h = RowHeight(s);
    const bool placed = gtk_widget_compute_bounds(list, gtk_widget_get_parent(list), &made);
    const double start = placed ? made.origin.y - double(mFirst[s]) * h : 0;
    if (from != mFirst[s] || rows != mCells[s].size()) MakeStretch(s, from, from + rows);
    // Scrolled where the row will be at once, and exactly to it once it is laid out.
    GtkAdjustment* vertical = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(mList->Widget()));
    mFocusGuess = gtk_adjustment_get_value(vertical);
    if (placed) mFocusGuess = last ? start + double(count) * h - gtk_adjustment_get_page_size(vertical) : start;
    mShowFocus = true;
    PlaceSoon();
}

void TableViewController::ShowFocusedRow() {
    // The list scrolls to a row given the focus before it was laid out, once it is.
    GtkRoot* root = gtk_widget_get_root(mList->Widget());
    GtkWidget* focus = root ? gtk_root_get_focus(root) : nullptr;
    for (size_t s = 0; focus && s < mCells.size(); ++s)
        for (const auto& cell : mCells[s]) {
            if (focus != cell->Row() && !gtk_widget_is_ancestor(focus, cell->Row())) continue;
            graphene_rect_t frame;
            GtkWidget* content = gtk_widget_get_parent(mList->RowList(s));
            if (!gtk_widget_compute_bounds(cell->Row(), content, &frame) || frame.size.height <= 0) return;
            GtkAdjustment* vertical = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(mList->Widget()));
            gtk_adjustment_clamp_page(vertical, frame.origin.y, frame.origin.y + frame.size.height);
            mShowFocus = false;
            return;
        }
    mShowFocus = false;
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
    if (section >= mCells.size() || row >= mRowCounts[section]) return;
    --mRowCounts[section];
    if (row < mFirst[section]) {
        --mFirst[section];
    } else if (const size_t index = row - mFirst[section]; index < mCells[section].size()) {
        mList->RemoveRow(section, index);
        // The cell goes after the button's click that led here has returned.
        HeldDownTableCell* leaving = mCells[section][index].release();
        mCells[section].erase(mCells[section].begin() + long(index));
        g_idle_add_full(G_PRIORITY_DEFAULT, +[](gpointer d) -> gboolean {
            delete static_cast<HeldDownTableCell*>(d);
            return G_SOURCE_REMOVE;
        }, leaving, nullptr);
    }
    if (lazyRows) {
        SetSpaces(section);
        PlaceSoon();
    }
    refreshTexts();
}

}  // namespace Quarn
