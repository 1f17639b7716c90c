#include "Platform/UI/MenuStack.h"

#include <algorithm>

#include "Platform/UI/Screens.h"
#include "Platform/UI/Texts.h"

namespace Quarn::Platform::UI {

MenuStack::MenuStack(WindowOverlay& overlay) : mOverlay(overlay) {
    mRoot = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // Takes a reference of the stack's own, so the root widget outlives its removal from the
    // overlay; the destructor gives it back.
    g_object_ref_sink(mRoot);
    gtk_widget_set_name(mRoot, "MenuStack");
    gtk_widget_add_css_class(mRoot, "background");
    gtk_widget_set_hexpand(mRoot, TRUE);
    gtk_widget_set_vexpand(mRoot, TRUE);
    mBar = gtk_center_box_new();
    gtk_widget_add_css_class(mBar, "qx-navigation-bar");
    gtk_widget_set_size_request(mBar, -1, 44);
    mBack = gtk_button_new_with_label(LocalizedString("Back").c_str());
    gtk_widget_add_css_class(mBack, "flat");
    g_signal_connect(mBack, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                         static_cast<MenuStack*>(self)->Pop();
                     }),
                     this);
    mDone = gtk_button_new_with_label(LocalizedString("Done").c_str());
    gtk_widget_add_css_class(mDone, "suggested-action");
    g_signal_connect(mDone, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                         auto* me = static_cast<MenuStack*>(self);
                         if (me->mPages.empty()) return;
                         // A copy: the action may take the stack down, and the page with it.
                         std::function<void()> done = me->mPages.back()->spec.onDone;
                         if (done) done();
                         else me->Dismiss();
                     }),
                     this);
    mCancel = gtk_button_new_with_label(LocalizedString("Cancel").c_str());
    gtk_widget_add_css_class(mCancel, "flat");
    gtk_widget_set_visible(mCancel, FALSE);
    g_signal_connect(mCancel, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                         auto* me = static_cast<MenuStack*>(self);
                         if (me->mPages.empty()) return;
                         // Copied for the same reason as the Done action. There is no fallback to
                         // Dismiss here, because UpdateBar shows this button only for a page that
                         // has an onCancel.
                         std::function<void()> cancel = me->mPages.back()->spec.onCancel;
                         if (cancel) cancel();
                     }),
                     this);
    mTitle = gtk_label_new("");
    gtk_widget_add_css_class(mTitle, "title");
    gtk_label_set_ellipsize(GTK_LABEL(mTitle), PANGO_ELLIPSIZE_END);
    GtkWidget* start = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_box_append(GTK_BOX(start), mBack);
    gtk_box_append(GTK_BOX(start), mCancel);
    gtk_center_box_set_start_widget(GTK_CENTER_BOX(mBar), start);
    gtk_center_box_set_center_widget(GTK_CENTER_BOX(mBar), mTitle);
    gtk_center_box_set_end_widget(GTK_CENTER_BOX(mBar), mDone);
    gtk_box_append(GTK_BOX(mRoot), mBar);
    mStack = gtk_stack_new();
    gtk_stack_set_transition_type(GTK_STACK(mStack), GTK_STACK_TRANSITION_TYPE_SLIDE_LEFT_RIGHT);
    gtk_widget_set_vexpand(mStack, TRUE);
    gtk_box_append(GTK_BOX(mRoot), mStack);
    // Escape is the Done of the whole stack, wherever the focus is in the window.
    GtkEventController* keys = gtk_shortcut_controller_new();
    gtk_shortcut_controller_set_scope(GTK_SHORTCUT_CONTROLLER(keys), GTK_SHORTCUT_SCOPE_GLOBAL);
    gtk_shortcut_controller_add_shortcut(
        GTK_SHORTCUT_CONTROLLER(keys),
        gtk_shortcut_new(gtk_keyval_trigger_new(GDK_KEY_Escape, GdkModifierType(0)),
                         gtk_callback_action_new(+[](GtkWidget*, GVariant*, gpointer self) -> gboolean {
                             auto* me = static_cast<MenuStack*>(self);
                             if (me->onEscape) {
                                 // A copy: the hook may take the stack down, and this with it.
                                 std::function<void()> escape = me->onEscape;
                                 escape();
                             } else {
                                 me->Dismiss();
                             }
                             // Tells GTK the key was handled, so Escape goes no further. Nothing
                             // of the stack may be touched here, since the hook may have destroyed
                             // it.
                             return TRUE;
                         }, this, nullptr)));
    gtk_widget_add_controller(mRoot, keys);
    // The window is reachable from mRoot only while it is placed in one, so the focus is followed
    // from map to unmap rather than from construction.
    g_signal_connect(mRoot, "map", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         static_cast<MenuStack*>(self)->FollowFocus(true);
                     }),
                     this);
    g_signal_connect(mRoot, "unmap", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         static_cast<MenuStack*>(self)->FollowFocus(false);
                     }),
                     this);
}

// Drops the window followed before, if there is one, and then takes the present one, so repeated
// calls with true leave a single handler. The reference held on the root keeps the later
// disconnect valid even when mRoot has already left that window.
void MenuStack::FollowFocus(bool on) {
    if (mFollowed) {
        g_signal_handler_disconnect(mFollowed, mFollowHandler);
        g_object_unref(mFollowed);
        mFollowed = nullptr;
        mFollowHandler = 0;
    }
    if (!on) return;
    GtkRoot* root = gtk_widget_get_root(mRoot);
    if (!root) return;
    mFollowed = GTK_ROOT(g_object_ref(root));
    mFollowHandler = g_signal_connect(root, "notify::focus-widget", G_CALLBACK(+[](GObject* root, GParamSpec*, gpointer self) {
                                          auto* me = static_cast<MenuStack*>(self);
                                          if (!me->mPages.empty())
                                              me->mPages.back()->FocusMoved(gtk_root_get_focus(GTK_ROOT(root)));
                                      }),
                                      this);
}

// The map and unmap handlers go first, so that taking mRoot off the overlay cannot call back into
// FollowFocus. Clearing mPresented and calling the overlay directly, not through Dismiss, means
// that onDismissed is not told when the stack is destroyed.
MenuStack::~MenuStack() {
    g_signal_handlers_disconnect_by_data(mRoot, this);
    FollowFocus(false);
    SetFooter(nullptr);
    if (mPresented) {
        mPresented = false;
        mOverlay.Dismiss(mRoot);
    }
    g_object_unref(mRoot);
}

GtkWidget* MenuStack::BuildRowShell(const MenuRow& row) {
    GtkWidget* item = gtk_list_box_row_new();
    const bool reacts = row.enabled && row.selectable;
    gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(item), reacts);
    gtk_list_box_row_set_selectable(GTK_LIST_BOX_ROW(item), FALSE);
    gtk_accessible_update_property(GTK_ACCESSIBLE(item), GTK_ACCESSIBLE_PROPERTY_LABEL, row.title.c_str(), -1);
    if (!row.enabled) gtk_widget_add_css_class(item, "qx-menu-row-disabled");
    return item;
}

void MenuStack::FillRow(GtkWidget* item, const MenuRow& row, GtkWidget*& detail) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_widget_set_margin_start(box, 12);
    gtk_widget_set_margin_end(box, 12);
    gtk_widget_set_margin_top(box, 8);
    gtk_widget_set_margin_bottom(box, 8);
    // A leading icon is centred in a holder without a baseline, as the marks at the end are
    // (SetRowAccessory): on the title's baseline it would make its row a pixel taller.
    if (!row.icon.empty()) {
        GtkWidget* holder = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_widget_set_valign(holder, GTK_ALIGN_CENTER);
        gtk_box_append(GTK_BOX(holder), gtk_image_new_from_icon_name(row.icon.c_str()));
        gtk_box_append(GTK_BOX(box), holder);
    }
    GtkWidget* texts = gtk_box_new(row.detailBelow ? GTK_ORIENTATION_VERTICAL : GTK_ORIENTATION_HORIZONTAL, 4);
    gtk_widget_set_hexpand(texts, TRUE);
    GtkWidget* title = gtk_label_new(row.title.c_str());
    gtk_label_set_use_markup(GTK_LABEL(title), FALSE);
    gtk_label_set_xalign(GTK_LABEL(title), 0);
    // Up to two lines, unless a control at the end wants the room.
    gtk_label_set_wrap(GTK_LABEL(title), row.control == nullptr);
    gtk_label_set_lines(GTK_LABEL(title), 2);
    gtk_label_set_ellipsize(GTK_LABEL(title), PANGO_ELLIPSIZE_END);
    gtk_widget_set_hexpand(title, !row.detailBelow);
    if (row.centred) gtk_label_set_xalign(GTK_LABEL(title), 0.5f);
    gtk_widget_set_sensitive(title, row.enabled);
    gtk_box_append(GTK_BOX(texts), title);
    detail = nullptr;
    // A row without a control gets the label even when its text is empty, so that SetDetail has
    // something to write to later. Only a row with a control and no detail text goes without.
    if (!row.detail.empty() || !row.control) {
        detail = gtk_label_new(row.detail.c_str());
        gtk_label_set_use_markup(GTK_LABEL(detail), FALSE);
        gtk_label_set_xalign(GTK_LABEL(detail), row.detailBelow ? 0.0f : 1.0f);
        gtk_label_set_ellipsize(GTK_LABEL(detail), PANGO_ELLIPSIZE_END);
        gtk_widget_add_css_class(detail, "dim-label");
        if (row.detailBelow) gtk_widget_add_css_class(detail, "caption");
        gtk_box_append(GTK_BOX(texts), detail);
    }
    gtk_box_append(GTK_BOX(box), texts);
    if (row.control) {
        gtk_widget_set_valign(row.control, GTK_ALIGN_CENTER);
        gtk_box_append(GTK_BOX(box), row.control);
    }
    // A disabled row loses its accessory.
    SetRowAccessory(item, box, row.enabled ? row.accessory : MenuRow::kNone);
    gtk_list_box_row_set_child(GTK_LIST_BOX_ROW(item), box);
}

// Swaps the mark at the row's end. The holder is remembered on the row itself under
// "qx-accessory", so a later call can find and remove it; box must be the row's contents box,
// since the old holder is removed from it.
void MenuStack::SetRowAccessory(GtkWidget* item, GtkWidget* box, MenuRow::Accessory accessory) {
    if (auto* old = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(item), "qx-accessory"))) {
        gtk_box_remove(GTK_BOX(box), old);
        g_object_set_data(G_OBJECT(item), "qx-accessory", nullptr);
    }
    if (accessory == MenuRow::kNone) return;
    GtkWidget* image =
        gtk_image_new_from_icon_name(accessory == MenuRow::kCheck ? "object-select-symbolic" : "go-next-symbolic");
    // The mark is centred on the row, in a holder that has no baseline. Set on the title's
    // baseline, it would make its row taller than the rows without one: an image's baseline
    // is its height times the font's ascent share, rounded down, so it falls a pixel or so
    // above a label's of the same height, and the row then needs the label's part above
    // its baseline and the image's below.
    GtkWidget* holder = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_valign(holder, GTK_ALIGN_CENTER);
    gtk_box_append(GTK_BOX(holder), image);
    gtk_box_append(GTK_BOX(box), holder);
    g_object_set_data(G_OBJECT(item), "qx-accessory", holder);
}

void MenuStack::SetAccessory(size_t page, size_t section, size_t row, MenuRow::Accessory accessory) {
    GtkWidget* item = RowWidget(page, section, row);
    if (!item) return;
    MenuRow& spec = mPages[page]->spec.sections[section].rows[row];
    spec.accessory = accessory;
    SetRowAccessory(item, gtk_list_box_row_get_child(GTK_LIST_BOX_ROW(item)), spec.enabled ? accessory : MenuRow::kNone);
}

// Builds the page's widgets from its spec and resets its row bookkeeping. The vectors details,
// rows and built run parallel to spec.sections and its rows, so one pair of indices serves them
// all. The caller must store the result in page.view, which the page's own methods start from.
GtkWidget* MenuStack::BuildPage(Page& page) {
    GtkWidget* scroll = gtk_scrolled_window_new();
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_widget_set_margin_start(column, 10);
    gtk_widget_set_margin_end(column, 10);
    gtk_widget_set_margin_top(column, 10);
    gtk_widget_set_margin_bottom(column, 10);
    // When a page is rebuilt, its handlers still sit on the old view's adjustment and its saved
    // rows belong to the old lists; both must go before new ones are recorded.
    page.StopWatching();
    page.focusedRow = nullptr;
    page.details.clear();
    page.rows.clear();
    page.built.clear();
    page.waiting.clear();
    page.rowHeight = 0;
    // Rows past these (and past the view) are built as they come into view.
    constexpr size_t kRowsBuiltAtOnce = 24;
    size_t count = 0;
    for (size_t s = 0; s < page.spec.sections.size(); ++s) {
        const MenuSection& section = page.spec.sections[s];
        if (!section.header.empty()) {
            GtkWidget* header = gtk_label_new(section.header.c_str());
            gtk_label_set_use_markup(GTK_LABEL(header), FALSE);
            gtk_label_set_xalign(GTK_LABEL(header), 0);
            gtk_widget_add_css_class(header, "heading");
            gtk_widget_set_margin_top(header, 6);
            gtk_box_append(GTK_BOX(column), header);
        }
        GtkWidget* list = gtk_list_box_new();
        gtk_widget_add_css_class(list, "boxed-list");
        gtk_widget_add_css_class(list, "rich-list");
        gtk_list_box_set_selection_mode(GTK_LIST_BOX(list), GTK_SELECTION_NONE);
        page.details.emplace_back();
        page.rows.emplace_back();
        page.built.emplace_back();
        for (const MenuRow& row : section.rows) {
            GtkWidget* detail = nullptr;
            GtkWidget* item = BuildRowShell(row);
            // A row with a control of its own is built at once: the row owns the control.
            const bool now = count++ < kRowsBuiltAtOnce || row.control;
            if (now) {
                FillRow(item, row, detail);
            } else {
                // Stands in with the margins of a row's contents, its height set once a
                // built row has been measured.
                GtkWidget* stand = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
                gtk_widget_set_margin_top(stand, 8);
                gtk_widget_set_margin_bottom(stand, 8);
                gtk_list_box_row_set_child(GTK_LIST_BOX_ROW(item), stand);
                // The row is not in page.rows yet, so the size of the last section's vector is the
                // index it is about to get. Entries are thus added from the top of the page to the
                // bottom, an order FillInView relies on.
                page.waiting.emplace_back(s, page.rows.back().size());
            }
            page.details.back().push_back(detail);
            page.rows.back().push_back(item);
            page.built.back().push_back(now);
            gtk_list_box_append(GTK_LIST_BOX(list), item);
        }
        // The rows' actions by position: the page (and its spec) outlives its list.
        g_object_set_data(G_OBJECT(list), "qx-section", GSIZE_TO_POINTER(s));
        g_object_set_data(G_OBJECT(list), "qx-page", &page);
        g_signal_connect(list, "row-activated", G_CALLBACK(+[](GtkListBox* list, GtkListBoxRow* row, gpointer) {
                             auto* page = static_cast<Page*>(g_object_get_data(G_OBJECT(list), "qx-page"));
                             const size_t s = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(list), "qx-section"));
                             const int r = gtk_list_box_row_get_index(row);
                             if (!page || s >= page->spec.sections.size() || r < 0 ||
                                 size_t(r) >= page->spec.sections[s].rows.size())
                                 return;
                             const MenuRow& spec = page->spec.sections[s].rows[size_t(r)];
                             if (!spec.enabled || !spec.selectable || !spec.onSelect) return;
                             // A copy: the action may pop or take down the page.
                             std::function<void()> action = spec.onSelect;
                             action();
                         }),
                         nullptr);
        gtk_box_append(GTK_BOX(column), list);
    }
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroll), column);
    if (!page.waiting.empty()) {
        // Each layout and each scroll tell the adjustment; the rows then in view are built.
        page.scrolling = GTK_ADJUSTMENT(g_object_ref(gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroll))));
        // Captures nothing, so it converts to a plain C callback; the page comes in as user data,
        // and StopWatching must disconnect both handlers before the page is freed.
        auto told = +[](GtkAdjustment*, gpointer p) { static_cast<Page*>(p)->ViewMoved(); };
        page.changedHandler = g_signal_connect(page.scrolling, "changed", G_CALLBACK(told), &page);
        page.valueHandler = g_signal_connect(page.scrolling, "value-changed", G_CALLBACK(told), &page);
    }
    return scroll;
}

MenuStack::Page::~Page() { StopWatching(); }

// Ends the lazy building and drops what was still asked of the next layout. Testing scrolling
// alone is enough, as the clock and the root are taken only by ViewMoved while the adjustment is
// watched. A second call returns at once, so callers need not check whether the page was watching.
void MenuStack::Page::StopWatching() {
    if (!scrolling) return;
    g_signal_handler_disconnect(scrolling, changedHandler);
    g_signal_handler_disconnect(scrolling, valueHandler);
    g_object_unref(scrolling);
    scrolling = nullptr;
    changedHandler = valueHandler = 0;
    if (clock) {
        g_signal_handler_disconnect(clock, layoutHandler);
        g_object_unref(clock);
        clock = nullptr;
        layoutHandler = 0;
    }
    if (root) {
        g_signal_handler_disconnect(root, focusHandler);
        g_object_unref(root);
        root = nullptr;
        focusHandler = 0;
    }
    moved = false;
    grownAbove.clear();
    keepInView = nullptr;
    filled = false;
}

// Runs in the frame clock's layout phase. The order matters: first the scroll value is corrected
// for rows that grew, then the cursor's row is brought into view at its placed height, and only
// then are more rows built for the next pass.
void MenuStack::Page::LaidOut() {
    // The rows built in the last pass are placed now: the view keeps what it showed, and the
    // cursor's row is shown whole at its built height.
    if (!grownAbove.empty()) KeepViewInPlace();
    if (keepInView) {
        ScrollIntoView(keepInView);
        bool standing = false;
        for (const auto& [s, r] : waiting) standing = standing || rows[s][r] == keepInView;
        if (!standing && !filled) keepInView = nullptr;
    }
    filled = false;
    if (moved) {
        // Cleared before filling, so a move told while rows are being built stays noted for
        // another pass.
        moved = false;
        FillInView();
    }
    if (waiting.empty() && grownAbove.empty() && !keepInView) StopWatching();
}

void MenuStack::Page::KeepViewInPlace() {
    double grown = 0;
    for (GtkWidget* item : grownAbove)
        if (GtkWidget* box = gtk_list_box_row_get_child(GTK_LIST_BOX_ROW(item)))
            grown += gtk_widget_get_height(box) - rowHeight;
    grownAbove.clear();
    if (grown != 0 && scrolling) gtk_adjustment_set_value(scrolling, gtk_adjustment_get_value(scrolling) + grown);
}

void MenuStack::Page::ScrollIntoView(GtkWidget* item) {
    // Where the row stands in the scrolled view itself (0 its top).
    GtkWidget* viewport = view ? gtk_widget_get_first_child(view) : nullptr;
    graphene_rect_t bounds;
    if (!viewport || !gtk_widget_compute_bounds(item, viewport, &bounds)) return;
    GtkAdjustment* v = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(view));
    const double top = gtk_adjustment_get_value(v), seen = gtk_adjustment_get_page_size(v);
    if (seen <= 0) return;
    // Scrolls by the least that is needed. In a view 400 high, a row at 380 with height 40 ends at
    // 420, so the value grows by 20; a row at -15 takes it back by 15, and a row wholly in view
    // changes nothing.
    if (bounds.origin.y < 0) gtk_adjustment_set_value(v, top + bounds.origin.y);
    else if (bounds.origin.y + bounds.size.height > seen)
        gtk_adjustment_set_value(v, top + bounds.origin.y + bounds.size.height - seen);
}

// Keeps the focused row in view as the focus moves between rows. Focus on a control inside a row
// counts as that row, and focus outside the page's column resets focusedRow, so the next row
// entered is not scrolled to.
void MenuStack::Page::FocusMoved(GtkWidget* focus) {
    GtkWidget* column = view ? gtk_widget_get_first_child(gtk_widget_get_first_child(view)) : nullptr;
    GtkWidget* item = nullptr;
    if (focus && column && gtk_widget_is_ancestor(focus, column))
        item = GTK_IS_LIST_BOX_ROW(focus) ? focus : gtk_widget_get_ancestor(focus, GTK_TYPE_LIST_BOX_ROW);
    // Only a move from row to row: the focus entering the page (or a page shown with its
    // marked row in the middle) is left where it is.
    const bool fromRow = focusedRow != nullptr;
    focusedRow = item;
    if (!item || !fromRow) return;
    ScrollIntoView(item);
    // A stand-in is built at the next layout, perhaps taller: shown whole once placed.
    if (clock) {
        keepInView = item;
        gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_LAYOUT);
    }
}

// Only notes the move and asks for a layout pass; rows are not built here, since the adjustment
// may tell of its change in the middle of a layout. The first call with the view on screen also
// takes the frame clock and the window's root, which are kept until StopWatching.
void MenuStack::Page::ViewMoved() {
    moved = true;
    if (!clock) {
        GdkFrameClock* viewClock = view ? gtk_widget_get_frame_clock(view) : nullptr;
        if (!viewClock) return;  // not on screen: its first layout tells again
        clock = GDK_FRAME_CLOCK(g_object_ref(viewClock));
        // After the window's own layout in the same phase: rows built there are placed by
        // the layout the phase runs again before the frame is drawn.
        layoutHandler = g_signal_connect(clock, "layout", G_CALLBACK(+[](GdkFrameClock*, gpointer p) {
                                             static_cast<Page*>(p)->LaidOut();
                                         }),
                                         this);
        if (GtkRoot* viewRoot = gtk_widget_get_root(view)) {
            root = GTK_ROOT(g_object_ref(viewRoot));
            focusHandler = g_signal_connect(root, "notify::focus-widget", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer p) {
                                                static_cast<Page*>(p)->ViewMoved();
                                            }),
                                            this);
        }
    }
    gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_LAYOUT);
}

void MenuStack::Page::Fill(size_t section, size_t row) {
    if (section >= built.size() || row >= built[section].size() || built[section][row]) return;
    built[section][row] = true;
    // A row above the view's top that grows would push what shows down.
    if (clock && scrolling && rowHeight > 0) {
        GtkWidget* column = gtk_widget_get_first_child(gtk_widget_get_first_child(view));
        graphene_rect_t bounds;
        if (column && gtk_widget_compute_bounds(rows[section][row], column, &bounds) &&
            bounds.origin.y < gtk_adjustment_get_value(scrolling))
            grownAbove.push_back(rows[section][row]);
    }
    filled = true;
    GtkWidget* detail = nullptr;
    FillRow(rows[section][row], spec.sections[section].rows[row], detail);
    details[section][row] = detail;
    // This changes waiting, so a caller that is looping over it must stop after the call or work
    // from a copy. The order of the remaining entries is kept.
    waiting.erase(std::remove(waiting.begin(), waiting.end(), std::make_pair(section, row)), waiting.end());
    // The last stand-in gone: the watching ends once what it asks of the next layout is done.
    if (waiting.empty() && grownAbove.empty() && !keepInView) StopWatching();
}

void MenuStack::Page::FillInView() {
    if (waiting.empty() || !view) return;
    GtkWidget* column = gtk_widget_get_first_child(gtk_widget_get_first_child(view));
    if (!column) return;
    if (rowHeight == 0) {
        // The stand-ins take the height most built rows have (the first layout has placed them).
        std::vector<int> heights;
        for (size_t s = 0; s < rows.size(); ++s)
            for (size_t r = 0; r < rows[s].size(); ++r)
                if (built[s][r])
                    if (GtkWidget* box = gtk_list_box_row_get_child(GTK_LIST_BOX_ROW(rows[s][r])))
                        if (const int h = gtk_widget_get_height(box); h > 0) heights.push_back(h);
        // No built row has a height yet, so rowHeight stays 0 and the measuring is tried again at
        // a later pass.
        if (heights.empty()) return;
        std::sort(heights.begin(), heights.end());
        // Finds the longest run of equal values in the sorted heights. From 34, 34, 34, 50, 50 the
        // runs are 3 and 2, so 34 is taken; on a tie the smaller height stays, because a later run
        // must be strictly longer to win.
        int best = heights[0], bestRun = 0;
        for (size_t i = 0, j = 0; i < heights.size(); i = j) {
            while (j < heights.size() && heights[j] == heights[i]) ++j;
            if (int(j - i) > bestRun) best = heights[i], bestRun = int(j - i);
        }
        rowHeight = best;
        for (const auto& [s, r] : waiting)
            gtk_widget_set_size_request(gtk_list_box_row_get_child(GTK_LIST_BOX_ROW(rows[s][r])), -1, rowHeight);
        // Placed anew at their height by the layout this asks for, which tells this again.
        return;
    }
    // The focused row is built wherever it stands, even outside the range around the view. The
    // loop has to end right after Fill, which removes the entry from the list being walked.
    if (GtkWidget* focus = root ? gtk_root_get_focus(root) : nullptr) {
        for (const auto& [s, r] : waiting)
            if (rows[s][r] == focus || gtk_widget_is_ancestor(focus, rows[s][r])) {
                Fill(s, r);
                break;
            }
        if (waiting.empty()) return;
    }
    const double top = gtk_adjustment_get_value(scrolling);
    const double seen = gtk_adjustment_get_page_size(scrolling);
    if (seen <= 0) return;
    // A view's height above and below, so that scrolling finds its rows built.
    const double from = top - seen, to = top + 2 * seen;
    // Gathered first and filled afterwards, because Fill erases from waiting. With the view at
    // 1000 and 400 high, the range runs from 600 to 1800, and a row that only partly reaches into
    // it counts.
    std::vector<std::pair<size_t, size_t>> due;
    for (const auto& [s, r] : waiting) {
        graphene_rect_t bounds;
        GtkWidget* item = rows[s][r];
        if (!gtk_widget_compute_bounds(item, column, &bounds)) continue;
        // Not placed at its height yet: the next layout tells again.
        if (gtk_widget_get_height(gtk_list_box_row_get_child(GTK_LIST_BOX_ROW(item))) != rowHeight) continue;
        // The entries stand in page order, so every later one lies lower still and the search can
        // end here.
        if (bounds.origin.y > to) break;
        if (bounds.origin.y + bounds.size.height >= from) due.emplace_back(s, r);
    }
    for (const auto& [s, r] : due) Fill(s, r);
}

// Makes the last page visible and brings title, bar and scroll position in line with it. Callers
// change mPages first, as only its last entry is looked at; onShowPage is told before the view is
// switched.
void MenuStack::ShowTop(bool forward) {
    if (mPages.empty()) return;
    Page& top = *mPages.back();
    if (onShowPage) onShowPage(mPages.size() - 1);
    gtk_stack_set_transition_type(GTK_STACK(mStack), forward ? GTK_STACK_TRANSITION_TYPE_SLIDE_LEFT
                                                             : GTK_STACK_TRANSITION_TYPE_SLIDE_RIGHT);
    gtk_stack_set_visible_child(GTK_STACK(mStack), top.view);
    gtk_label_set_text(GTK_LABEL(mTitle), top.spec.title.c_str());
    UpdateBar();
    if (top.spec.scrollSection >= 0 && size_t(top.spec.scrollSection) < top.details.size()) {
        // The marked row to the middle once the page has its size.
        GtkWidget* scroll = top.view;
        const int section = top.spec.scrollSection, row = top.spec.scrollRow;
        // Packs both indices into the one pointer the widget can carry. Section 2, row 5 gives 2 *
        // 65536 + 5 + 1 = 131078, and the callback takes off the 1, then divides to get 2 and 5
        // back. This holds for rows below 65536.
        g_object_set_data(G_OBJECT(scroll), "qx-scroll-row", GINT_TO_POINTER(section * 65536 + row + 1));
        g_idle_add_full(G_PRIORITY_LOW, +[](gpointer d) -> gboolean {
            GtkWidget* scroll = GTK_WIDGET(d);
            const int packed = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(scroll), "qx-scroll-row")) - 1;
            GtkWidget* column = gtk_widget_get_first_child(gtk_widget_get_first_child(scroll));
            int section = packed / 65536, index = packed % 65536;
            // The list is found by walking the widgets, since the page may have been popped by the
            // time this runs; only the scrolled window is kept alive, by its reference. Headers
            // are passed over without counting: for section 2 the first two list boxes lower the
            // counter to 0 and the third is used.
            for (GtkWidget* c = column ? gtk_widget_get_first_child(column) : nullptr; c; c = gtk_widget_get_next_sibling(c)) {
                if (!GTK_IS_LIST_BOX(c) || section-- > 0) continue;
                GtkListBoxRow* row = gtk_list_box_get_row_at_index(GTK_LIST_BOX(c), index);
                graphene_rect_t bounds;
                if (row && gtk_widget_compute_bounds(GTK_WIDGET(row), column, &bounds)) {
                    GtkAdjustment* v = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroll));
                    // Puts the row's middle at the view's middle: a row at 500 with height 40 in a
                    // view of 400 gives 500 + 20 - 200 = 320. The adjustment limits the value near
                    // either end of the page.
                    gtk_adjustment_set_value(v, bounds.origin.y + bounds.size.height / 2 -
                                                    gtk_adjustment_get_page_size(v) / 2);
                }
                break;
            }
            g_object_unref(scroll);
            return G_SOURCE_REMOVE;
        }, g_object_ref(scroll), nullptr);
    }
}

// Sets the buttons from the top page and the busy state, so it must run after either changes.
// Cancel takes the place of Back on a page with an onCancel, the first page has no Back, and while
// busy the bar shows none of the three.
void MenuStack::UpdateBar() {
    if (mPages.empty()) return;
    const MenuPage& top = mPages.back()->spec;
    gtk_widget_set_visible(mBack, !mBusy && mPages.size() > 1 && !top.onCancel);
    gtk_widget_set_visible(mCancel, !mBusy && bool(top.onCancel));
    gtk_widget_set_visible(mDone, !mBusy && top.doneButton);
    gtk_button_set_label(GTK_BUTTON(mDone), top.doneTitle.empty() ? LocalizedString("Done").c_str()
                                                                  : top.doneTitle.c_str());
    gtk_widget_set_sensitive(mDone, top.doneEnabled);
}

void MenuStack::Present(MenuPage root) {
    if (mPresented) return;
    // The first page is pushed before the overlay shows the stack, so the bar and the title are
    // already filled when it appears.
    Push(std::move(root));
    mPresented = true;
    mOverlay.Present(mRoot, true);
}

// The page lives on the heap because its signal handlers and lists hold its address, which must
// not change when mPages grows. The spec has to be in place before BuildPage, which reads it and
// sets handlers that look up actions in it.
void MenuStack::Push(MenuPage spec) {
    auto page = std::make_unique<Page>();
    page->spec = std::move(spec);
    page->view = BuildPage(*page);
    // The serial number is never reused, so a new view's name cannot clash with one still in the
    // stack, as when Replace holds the old and the new view together for a moment.
    gtk_stack_add_named(GTK_STACK(mStack), page->view, ("page" + std::to_string(++mSerial)).c_str());
    mPages.push_back(std::move(page));
    ShowTop(true);
}

// Takes off the top page, but never the first, for which it answers false. The popped page is held
// in gone until its view has left the stack, since the view's lists point to it; the page below is
// shown first, so the view removed is not the visible one.
bool MenuStack::Pop() {
    if (mPages.size() <= 1) return false;
    std::unique_ptr<Page> gone = std::move(mPages.back());
    mPages.pop_back();
    ShowTop(false);
    gtk_stack_remove(GTK_STACK(mStack), gone->view);
    return true;
}

void MenuStack::Dismiss() {
    if (!mPresented) return;
    mPresented = false;
    mOverlay.Dismiss(mRoot);
    if (onDismissed) {
        // Moved out and emptied before the call, so it is told once and the callback may destroy
        // the stack. Nothing of the stack may be used after told().
        std::function<void()> told = std::move(onDismissed);
        onDismissed = nullptr;
        told();
    }
}

// Makes the page at this index the top one. With four pages, PopTo(1) takes off two and leaves
// pages 0 and 1; for the top page itself or an index beyond it nothing changes and the answer is
// false. ShowTop runs once, however many pages go.
bool MenuStack::PopTo(size_t page) {
    if (page + 1 >= mPages.size()) return false;
    std::vector<std::unique_ptr<Page>> gone;
    while (mPages.size() > page + 1) {
        gone.push_back(std::move(mPages.back()));
        mPages.pop_back();
    }
    ShowTop(false);
    for (auto& p : gone) gtk_stack_remove(GTK_STACK(mStack), p->view);
    return true;
}

// Rebuilds a page in place, keeping the same Page object and its position. A covered page changes
// without becoming visible; for the top one the new view is shown without a slide before the old
// is removed. onShowPage is not told, and the spec's scroll row is not applied.
void MenuStack::Replace(size_t index, MenuPage spec) {
    if (index >= mPages.size()) return;
    Page& page = *mPages[index];
    GtkWidget* old = page.view;
    page.spec = std::move(spec);
    page.view = BuildPage(page);
    gtk_stack_add_named(GTK_STACK(mStack), page.view, ("page" + std::to_string(++mSerial)).c_str());
    if (index + 1 == mPages.size()) {
        gtk_stack_set_transition_type(GTK_STACK(mStack), GTK_STACK_TRANSITION_TYPE_NONE);
        gtk_stack_set_visible_child(GTK_STACK(mStack), page.view);
        gtk_label_set_text(GTK_LABEL(mTitle), page.spec.title.c_str());
        UpdateBar();
    }
    gtk_stack_remove(GTK_STACK(mStack), old);
}

void MenuStack::SetBusy(bool busy) {
    mBusy = busy;
    // Makes the pages unresponsive as a whole, leaving each row's own state untouched for when the
    // work is over.
    gtk_widget_set_sensitive(mStack, !busy);
    UpdateBar();
}

// Puts a widget below the pages, or removes it when given null. A footer that stands in another
// box is taken out of it first, which drops that box's reference, so the caller needs one of its
// own. It starts hidden until SetFooterVisible.
void MenuStack::SetFooter(GtkWidget* footer) {
    if (mFooter == footer) return;
    if (mFooter) gtk_box_remove(GTK_BOX(mRoot), mFooter);
    mFooter = footer;
    if (!footer) return;
    if (GtkWidget* parent = gtk_widget_get_parent(footer); parent && GTK_IS_BOX(parent))
        gtk_box_remove(GTK_BOX(parent), footer);
    gtk_widget_set_visible(footer, FALSE);
    gtk_box_append(GTK_BOX(mRoot), footer);
}

void MenuStack::SetFooterVisible(bool visible) {
    if (mFooter) gtk_widget_set_visible(mFooter, visible);
}

void MenuStack::ScrollRowToTop(size_t page, size_t section, size_t row) {
    GtkWidget* item = RowWidget(page, section, row);
    if (!item) return;
    GtkWidget* scroll = mPages[page]->view;
    // The reference keeps the row valid until the timer runs, even if the page is rebuilt
    // meanwhile. A second call before then replaces the row: the first timer scrolls to the newer
    // one and clears the entry, and the second finds nothing and only releases the view.
    g_object_set_data_full(G_OBJECT(scroll), "qx-top-row", g_object_ref(item), g_object_unref);
    // After the next layout: the footer shown takes its room first.
    g_timeout_add_full(G_PRIORITY_LOW, 50, +[](gpointer d) -> gboolean {
        GtkWidget* scroll = GTK_WIDGET(d);
        auto* item = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(scroll), "qx-top-row"));
        GtkWidget* column = gtk_widget_get_first_child(gtk_widget_get_first_child(scroll));
        graphene_rect_t bounds;
        if (item && column && gtk_widget_compute_bounds(item, column, &bounds)) {
            GtkAdjustment* v = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroll));
            gtk_adjustment_set_value(v, bounds.origin.y);
        }
        g_object_set_data(G_OBJECT(scroll), "qx-top-row", nullptr);
        g_object_unref(scroll);
        return G_SOURCE_REMOVE;
    }, g_object_ref(scroll), nullptr);
}

GtkWidget* MenuStack::RowWidget(size_t page, size_t section, size_t row) const {
    if (page >= mPages.size() || section >= mPages[page]->rows.size() || row >= mPages[page]->rows[section].size())
        return nullptr;
    mPages[page]->Fill(section, row);
    return mPages[page]->rows[section][row];
}

void MenuStack::SetDetail(size_t page, size_t section, size_t row, const std::string& detail) {
    if (page >= mPages.size() || section >= mPages[page]->details.size() ||
        row >= mPages[page]->details[section].size())
        return;
    if (GtkWidget* label = mPages[page]->details[section][row]) gtk_label_set_text(GTK_LABEL(label), detail.c_str());
    if (section < mPages[page]->spec.sections.size() && row < mPages[page]->spec.sections[section].rows.size())
        mPages[page]->spec.sections[section].rows[row].detail = detail;
}

}  // namespace Quarn::Platform::UI
