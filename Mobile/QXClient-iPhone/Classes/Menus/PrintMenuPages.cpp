// The print and PDF options: the print menu and its pages (record range, page range,
// paper, more paper, scale, PDF) of the application menus, their number rows typed into
// by the shared number pad, and the hand-off to printing or the PDF on the engine thread.
// The options live in the window's print controller; these pages only show and change
// them, and lay the pages out again when a change alters the page count.
#include <gtk/gtk.h>

#include <cmath>
#include <cstdlib>

#include "Mobile/QXClient-iPhone/Classes/App/EngineThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/QXClientAppDelegate.h"
#include "Mobile/QXClient-iPhone/Classes/Input/KeyPadController.h"
#include "Mobile/QXClient-iPhone/Classes/Menus/AppMenuController.h"
#include "Mobile/QXClient-iPhone/Classes/Printing/PrintActions.h"
#include "Mobile/QXClient-iPhone/Classes/Printing/QXPrintController.h"
#include "Mobile/QXClient-iPhone/Classes/Printing/SaveAsPDF.h"
#include "Mobile/QXClient-iPhone/Classes/Session/ClientSession.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/ClientWindow.h"
#include "Platform/UI/Format.h"
#include "Platform/UI/MenuStack.h"
#include "Platform/UI/Resources.h"
#include "Platform/UI/Texts.h"
#include "Platform/UI/Views.h"

namespace Quarn {

using Platform::UI::FormatText;
using Platform::UI::LocalizedString;
using Platform::UI::MenuPage;
using Platform::UI::MenuRow;
using Platform::UI::MenuSection;

namespace {

// These two ids are keys into mFacts.enabled: the first switches the print button, the second the
// PDF row. An id missing from the map counts as disabled.
constexpr int kPrintCommand = 0xE107;
constexpr int kSavePDFCommand = 0xC46A;

// Indexed by the record range value itself, 1 to 5, hence the null in slot 0. Value 2 is the
// fallback where there is no controller.
const char* const kRangeKeys[] = {nullptr, "kRangeFoundSet", "kRangeCurrentRecord", "kRangeBlankAsFormatted",
                                  "kRangeBlankWithBoxes", "kRangeBlankWithUnderlines"};

struct ScaleChoice {
    int perCent;
    const char* key;
};
// The scale page lists its rows in this order and clears their ticks by index. A perCent of 0 is
// the fit choice, so 0 is never shown as a percentage.
constexpr ScaleChoice kScaleChoices[] = {{25, "kPrintScale25"},   {50, "kPrintScale50"},   {100, "kPrintScale100"},
                                         {200, "kPrintScale200"}, {400, "kPrintScale400"}, {0, "kPrintScaleToFit"}};

// Rounds halves up: 66.5 gives 67 and 66.4 gives 66.
std::string Integer(double value) { return std::to_string(int(std::floor(value + 0.5))); }

// The typed text as a whole number; false when it holds none.
bool ParseNumber(const std::string& text, double& value) {
    // Without this test strtod would stop at the terminator at once and empty text would pass as a
    // typed 0.
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    // The text must be used up to its end: 12 and 12.5 pass, 12a does not, and neither does inf. A
    // fraction is kept for the caller to cut or round.
    return end && *end == '\0' && std::isfinite(value);
}

// Converting a double beyond the range of int is undefined, so the value is first pinned to plus
// or minus a billion, which also leaves room for the minus one in numberFieldCompleted. Fractions
// are cut towards zero: 3.9 gives 3.
int ClampedInt(double value) {
    if (value > 1e9) return 1000000000;
    if (value < -1e9) return -1000000000;
    return int(value);
}

// A paper row is the chosen one by its type when both have one, else by its size in points.
bool PapersMatch(const PaperDict& row, const PaperDict& chosen) {
    const int32_t rowType = PaperSizes::PaperTypeOf(row), chosenType = PaperSizes::PaperTypeOf(chosen);
    // When both have a type it decides alone, so two types of the same size are not taken for each
    // other.
    if (rowType > 0 && chosenType > 0) return rowType == chosenType;
    const CoordSize size = PaperSizes::PointsOf(chosen);
    // A chosen size of 0 by 0 counts as no choice, and no row is ticked through it.
    if (size.mWidth.mValue == 0 && size.mHeight.mValue == 0) return false;
    // The 3 point tolerance lets a paper given as 595 by 842 match one given as 595.3 by 841.9.
    return PaperSizes::PointsOf(row).IsWithinToleranceOf(size, 3.0f);
}

GtkWidget* OrientationImage(bool portrait, bool selected) {
    const char* name = portrait ? (selected ? "PortraitSelected.png" : "PortraitUnselected.png")
                                : (selected ? "LandscapeSelected.png" : "LandscapeUnselected.png");
    GdkTexture* texture = Platform::UI::LoadImage(name);
    GtkWidget* image = texture ? gtk_image_new_from_paintable(GDK_PAINTABLE(texture)) : gtk_image_new();
    // The image holds a reference of its own, so the one from LoadImage is given up here.
    if (texture) g_object_unref(texture);
    gtk_image_set_pixel_size(GTK_IMAGE(image), 28);
    // The size is fixed, so a picture that could not be loaded leaves a blank of the same size and
    // the buttons keep their width.
    gtk_widget_set_size_request(image, 36, 28);
    return image;
}

// Hands work over without waiting for it. Without a delegate or an engine thread the work is
// dropped, not run on the calling thread.
void PostToEngine(std::function<void()> work) {
    QXClientAppDelegate* app = gAppDelegate;
    if (app && app->engineThread()) app->engineThread()->Post(std::move(work));
}

}  // namespace

// The two flags are shared by the whole program, not kept in the menus, and are set before the
// menus are made because enterPrintMenu reads the one for printing without options as the print
// page is entered.
AppMenuController* AppMenuController::presentPrintMenu(bool withoutUI, std::shared_ptr<QXPrintController> controller) {
    QXPrintController::SetPrintingFromScriptStep(true);
    QXPrintController::SetPrintingWithoutUI(withoutUI);
    if (QXClientAppDelegate* app = gAppDelegate) app->Log(withoutUI ? "print options skipped" : "print options posted");
    AppMenuController* menus = presentAppMenu(kPrintMenu, controller);
    if (!menus) {
        // No window to show them in: the waiting step ends as cancelled.
        QXPrintController::SetPrintingFromScriptStep(false);
        // Both flags are taken back, so that a later print is not taken for this script's step.
        QXPrintController::SetPrintingWithoutUI(false);
        PostToEngine([controller]() mutable {
            // Released before the wait ends, so the step that wakes does not find the controller
            // still held by this closure.
            controller.reset();
            EndWaitingPrintStep(DBError(1));
        });
    }
    return menus;
}

// ---- pages ----

std::string AppMenuController::recordRangeText() const {
    const int range = mPrintController ? mPrintController->GetRecordRange() : 2;
    // A value outside 1 to 5 is read as 2, so the null slot is never reached.
    return LocalizedString(kRangeKeys[range >= 1 && range <= 5 ? range : 2]);
}

// Shows the actual pages the controller reports, not the numbers typed. First and last page 3 give
// the single page text, 3 and 7 the text with two numbers.
std::string AppMenuController::pageRangeText() const {
    if (!mPrintController || mPrintController->AllPages()) return LocalizedString("kAllPages");
    const int first = mPrintController->ActualFirstPage(), last = mPrintController->ActualLastPage();
    if (first == last) return FormatText(LocalizedString("kPageSingle"), {first});
    return FormatText(LocalizedString("kFirstLastPage"), {first, last});
}

// A stored 100 or 0 finds its choice and shows that choice's text; a stored 75 finds none and
// becomes 75 followed by the localized per cent text.
std::string AppMenuController::scaleText() const {
    const double scale = mPrintController ? mPrintController->ScalePerCent() : 100;
    for (const ScaleChoice& choice : kScaleChoices)
        if (scale == choice.perCent) return LocalizedString(choice.key);
    return Integer(scale) + LocalizedString("kPrintScalePerCent");
}

std::string AppMenuController::paperText() const {
    if (!mPrintController) return LocalizedString("kPaperSizeDefault");
    // Kept in a local copy because dict points into it until the name has been made.
    const PaperDict settings = mPrintController->Settings();
    auto chosen = settings.find("ChosenPaperSize");
    const PaperDict* dict = chosen != settings.end() ? chosen->second.Get<PaperDict>() : nullptr;
    // A missing entry, one of another type and an empty one all read as the default paper.
    if (!dict || dict->empty()) return LocalizedString("kPaperSizeDefault");
    return PaperSizes::NameForDict(*dict, nullptr);
}

// The kind is stored on the widget itself: fieldAt recognises the field by it and showKeyPad reads
// it back. It must not be kNoField, whose value 0 is stored as a null pointer and would never be
// found.
GtkWidget* AppMenuController::newNumberField(NumberField kind, const std::string& text, int width) {
    GtkWidget* field = gtk_entry_new();
    gtk_editable_set_text(GTK_EDITABLE(field), text.c_str());
    gtk_entry_set_alignment(GTK_ENTRY(field), 1.0f);
    // Stops typing by keyboard only; gtk_editable_set_text still works, which is how the code here
    // writes numbers back.
    gtk_editable_set_editable(GTK_EDITABLE(field), FALSE);
    gtk_editable_set_width_chars(GTK_EDITABLE(field), 4);
    // The number pad types into it: a press goes to its row.
    gtk_widget_set_focusable(field, FALSE);
    gtk_widget_set_can_target(field, FALSE);
    gtk_widget_set_size_request(field, width, -1);
    g_object_set_data(G_OBJECT(field), "qx-number-field", GINT_TO_POINTER(int(kind)));
    return field;
}

// Fields are looked up by position when needed instead of being kept, so the section and row
// numbers passed in must follow the order in which BuildPrintPage adds its rows. Null means there
// is no such row, or no number field in it.
GtkWidget* AppMenuController::fieldAt(size_t page, size_t section, size_t row) const {
    GtkWidget* item = mStack->RowWidget(page, section, row);
    if (!item) return nullptr;
    // The row's box holds the field among its children.
    GtkWidget* box = gtk_list_box_row_get_child(GTK_LIST_BOX_ROW(item));
    for (GtkWidget* c = box ? gtk_widget_get_first_child(box) : nullptr; c; c = gtk_widget_get_next_sibling(c))
        if (g_object_get_data(G_OBJECT(c), "qx-number-field")) return c;
    return nullptr;
}

GtkWidget* AppMenuController::newOrientationControl() {
    const bool portrait = !mPrintController || mPrintController->IsPortrait();
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_add_css_class(box, "linked");
    GtkWidget* first = gtk_toggle_button_new();
    GtkWidget* second = gtk_toggle_button_new();
    // Grouping makes the two exclusive: pressing one turns the other off.
    gtk_toggle_button_set_group(GTK_TOGGLE_BUTTON(second), GTK_TOGGLE_BUTTON(first));
    gtk_button_set_child(GTK_BUTTON(first), OrientationImage(true, portrait));
    gtk_button_set_child(GTK_BUTTON(second), OrientationImage(false, !portrait));
    gtk_accessible_update_property(GTK_ACCESSIBLE(first), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   LocalizedString("kPortrait").c_str(), -1);
    gtk_accessible_update_property(GTK_ACCESSIBLE(second), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   LocalizedString("kLandscape").c_str(), -1);
    Platform::UI::SetTag(first, 201);
    Platform::UI::SetTag(second, 202);
    // Set before the handlers are connected, so that building the page does not itself report a
    // change of orientation.
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(portrait ? first : second), TRUE);
    for (GtkWidget* button : {first, second}) {
        // The handler is a plain function without captures, so the menus and the orientation
        // travel as data on the button.
        g_object_set_data(G_OBJECT(button), "qx-menu", this);
        // Landscape is stored as a null pointer, which the handler reads back as not portrait.
        g_object_set_data(G_OBJECT(button), "qx-portrait", GINT_TO_POINTER(button == first));
        g_signal_connect(button, "toggled", G_CALLBACK(+[](GtkToggleButton* button, gpointer) {
                             // One press emits the signal on both buttons. The one going off is
                             // ignored, so the change is reported once.
                             if (!gtk_toggle_button_get_active(button)) return;
                             auto* me = static_cast<AppMenuController*>(g_object_get_data(G_OBJECT(button), "qx-menu"));
                             const bool portrait = g_object_get_data(G_OBJECT(button), "qx-portrait") != nullptr;
                             // The images follow the choice.
                             GtkWidget* box = gtk_widget_get_parent(GTK_WIDGET(button));
                             // Relies on the order in which the buttons are appended: portrait
                             // first, landscape after it.
                             GtkWidget* p = gtk_widget_get_first_child(box);
                             GtkWidget* l = p ? gtk_widget_get_next_sibling(p) : nullptr;
                             if (p) gtk_button_set_child(GTK_BUTTON(p), OrientationImage(true, portrait));
                             if (l) gtk_button_set_child(GTK_BUTTON(l), OrientationImage(false, !portrait));
                             // Comes last because orientationChanged may close the menus; the
                             // button is not touched afterwards.
                             if (me) me->orientationChanged(portrait);
                         }),
                         nullptr);
        gtk_box_append(GTK_BOX(box), button);
    }
    return box;
}

// Builds a page without showing it; an id that is not a print page gives an empty one. The
// closures reach rows by fixed section and row. On the print page (0, 0) is the record range, (0,
// 1) the start number, (0, 2) the page range, (1, 0) the paper and (1, 2) the scale. Moving a row
// there means changing these numbers throughout this code.
MenuPage AppMenuController::BuildPrintPage(int menuID) {
    MenuPage page;
    auto enabled = [this](int command) {
        auto it = mFacts.enabled.find(command);
        return it != mFacts.enabled.end() && it->second;
    };
    // Used only while the page is built; the closures go back to mPrintController and test it
    // again when they run.
    QXPrintController* controller = mPrintController.get();
    switch (menuID) {
    case kPrintMenu: {
        page.title = LocalizedString("MenuPrint");
        // The print button, unless only the PDF is offered.
        page.doneButton = !(controller && controller->pdfOnly.load());
        page.doneTitle = LocalizedString("kPrintMenuBarButtonTitle");
        page.doneEnabled = enabled(kPrintCommand);
        page.onDone = [this] {
            // Closing the pad stores the number still being typed, so it has to come before the
            // print starts.
            hideKeyPad();
            callDoPrint();
        };
        if (mFromScript) page.onCancel = [this] { cancelPrintSetup(); };
        MenuSection records;
        MenuRow range;
        range.title = LocalizedString("kPrintRange");
        range.detail = recordRangeText();
        range.detailBelow = true;
        range.accessory = MenuRow::kDisclosure;
        range.onSelect = [this] {
            hideKeyPad();
            Show(BuildPrintPage(kRangeMenu));
        };
        records.rows.push_back(std::move(range));
        MenuRow start;
        start.title = LocalizedString("kPageStartNumber");
        // The controller holds an offset and the row shows a page number: offset 0 shows 1, offset
        // 4 shows 5. numberFieldCompleted takes the one off again.
        start.control = newNumberField(kStartField, std::to_string(controller ? controller->PageNumberingOffset() + 1 : 1), 100);
        start.onSelect = [this] {
            GtkWidget* field = fieldAt(mPrintPage, 0, 1);
            // A second press on the row closes the pad and so stores the number.
            if (field && mActiveField == field) hideKeyPad();
            else showKeyPad(mPrintPage, 0, 1, field, false);
        };
        records.rows.push_back(std::move(start));
        MenuRow pages;
        pages.title = LocalizedString("kPageRange");
        pages.detail = pageRangeText();
        pages.accessory = MenuRow::kDisclosure;
        pages.onSelect = [this] {
            hideKeyPad();
            // Not a plain Show: the page states the page count, which may need a layout first.
            enterPageRangeMenu();
        };
        records.rows.push_back(std::move(pages));
        page.sections.push_back(std::move(records));

        MenuSection paper;
        MenuRow size;
        size.title = LocalizedString("kPaperSize");
        size.detail = paperText();
        size.accessory = MenuRow::kDisclosure;
        size.onSelect = [this] {
            hideKeyPad();
            Show(BuildPrintPage(kPaperMenu));
        };
        paper.rows.push_back(std::move(size));
        MenuRow orientation;
        orientation.title = LocalizedString("kPrintOrientation");
        orientation.selectable = false;
        orientation.control = newOrientationControl();
        paper.rows.push_back(std::move(orientation));
        MenuRow scale;
        scale.title = LocalizedString("kPrintScale");
        scale.detail = scaleText();
        scale.accessory = MenuRow::kDisclosure;
        scale.onSelect = [this] {
            hideKeyPad();
            Show(BuildPrintPage(kScaleMenu));
            // A custom scale opens the pad on its field at once.
            double stored = mPrintController ? mPrintController->ScalePerCent() : 100;
            bool custom = true;
            // A stored 75 stays custom; 50, or 0 for the fit choice, does not.
            for (const ScaleChoice& choice : kScaleChoices)
                if (stored == choice.perCent) custom = false;
            if (custom) {
                // Show has put the scale page on top, so this is its index, and (1, 0) is its
                // custom row.
                const size_t top = mStack->Depth() - 1;
                showKeyPad(top, 1, 0, fieldAt(top, 1, 0), true);
            }
        };
        paper.rows.push_back(std::move(scale));
        page.sections.push_back(std::move(paper));

        MenuSection pdf;
        MenuRow save;
        save.title = LocalizedString("kPDF");
        save.enabled = enabled(kSavePDFCommand);
        save.accessory = MenuRow::kDisclosure;
        save.onSelect = [this] {
            hideKeyPad();
            Show(BuildPrintPage(kPDFMenu));
        };
        pdf.rows.push_back(std::move(save));
        page.sections.push_back(std::move(pdf));
        break;
    }
    case kRangeMenu: {
        page.title = LocalizedString("MenuRange");
        page.doneButton = false;
        const int stored = controller ? controller->GetRecordRange() : 2;
        // Range values in the order they are listed, one inner array for each section. The 0 only
        // fills the shorter array and is skipped below.
        const int sections[2][3] = {{2, 1, 0}, {3, 5, 4}};
        for (const auto& values : sections) {
            MenuSection section;
            for (int value : values) {
                if (!value) continue;
                MenuRow row;
                row.title = LocalizedString(kRangeKeys[value]);
                row.accessory = value == stored ? MenuRow::kCheck : MenuRow::kNone;
                row.onSelect = [this, value] {
                    if (mPrintController) mPrintController->SetRecordRange(value);
                    // The print page below was built before this choice, so its text is changed
                    // here by hand.
                    mStack->SetDetail(mPrintPage, 0, 0, LocalizedString(kRangeKeys[value]));
                    mStack->Pop();
                };
                section.rows.push_back(std::move(row));
            }
            page.sections.push_back(std::move(section));
        }
        break;
    }
    case kPageRangeMenu: {
        page.title = LocalizedString("MenuPageRange");
        page.doneButton = false;
        const bool all = !controller || controller->AllPages();
        const int count = controller ? controller->ActualPageCount() : 1;
        MenuSection whole;
        MenuRow allRow;
        allRow.title = LocalizedString("kAllPages");
        // One page gives the single page text; 12 pages give the range text with 1 and 12.
        allRow.detail = count == 1 ? FormatText(LocalizedString("kAllRangeSingle"), {count})
                                   : FormatText(LocalizedString("kAllRange"), {1, count});
        allRow.detailBelow = true;
        allRow.accessory = all ? MenuRow::kCheck : MenuRow::kNone;
        allRow.onSelect = [this] {
            // Must come before SetAllPages: closing the pad on a page number switches to a limited
            // range, which would undo the choice of all pages.
            hideKeyPad();
            if (mPrintController) mPrintController->SetAllPages(true);
            mStack->SetDetail(mPrintPage, 0, 2, LocalizedString("kAllPages"));
            mStack->Pop();
        };
        whole.rows.push_back(std::move(allRow));
        page.sections.push_back(std::move(whole));
        MenuSection range;
        MenuRow rangeRow;
        rangeRow.title = LocalizedString("kPageRange");
        rangeRow.accessory = all ? MenuRow::kNone : MenuRow::kCheck;
        rangeRow.onSelect = [this] {
            if (mPrintController) mPrintController->SetAllPages(false);
            hideKeyPad();
            // Made after the pad has closed, because pageRangeText reads the bounds that closing
            // it stores.
            mStack->SetDetail(mPrintPage, 0, 2, pageRangeText());
            mStack->Pop();
        };
        range.rows.push_back(std::move(rangeRow));
        const std::pair<const char*, NumberField> bounds[] = {{"kFirstPage", kFirstPageField},
                                                              {"kLastPage", kLastPageField}};
        for (size_t i = 0; i < 2; ++i) {
            MenuRow row;
            row.title = "    " + LocalizedString(bounds[i].first);
            const int value = !controller ? 1 : i == 0 ? controller->ActualFirstPage() : controller->ActualLastPage();
            row.control = newNumberField(bounds[i].second, std::to_string(value), 100);
            // Row 0 of this section is the range row, so the first page is row 1 and the last page
            // row 2, the places numberFieldCompleted writes back to.
            const size_t index = i + 1;
            row.onSelect = [this, index] {
                const size_t top = mStack->Depth() - 1;
                // The ticks move on the press, while the controller learns of the range when the
                // pad closes on a number.
                mStack->SetAccessory(top, 1, 0, MenuRow::kCheck);
                mStack->SetAccessory(top, 0, 0, MenuRow::kNone);
                GtkWidget* field = fieldAt(top, 1, index);
                if (field && mActiveField == field) {
                    hideKeyPad();
                } else {
                    // Stores the other bound first. That can rewrite both fields, so showKeyPad
                    // then remembers the new text as the one to go back to.
                    hideKeyPad();
                    showKeyPad(top, 1, index, field, false);
                }
            };
            range.rows.push_back(std::move(row));
        }
        page.sections.push_back(std::move(range));
        break;
    }
    case kPaperMenu: case kMorePaperMenu: {
        page.title = LocalizedString(menuID == kPaperMenu ? "MenuPaper" : "MenuMorePaper");
        page.doneButton = false;
        const PaperArray papers = menuID == kPaperMenu ? QXPrintController::PaperSizes() : QXPrintController::MorePaperSizes();
        const PaperDict chosen = controller ? controller->ChosenPaperSizeDict() : PaperDict();
        MenuSection list;
        for (const auto& value : papers) {
            const PaperDict* dict = value.Get<PaperDict>();
            // Entries that are not dictionaries are skipped, so a row's number need not be its
            // index in papers.
            if (!dict) continue;
            MenuRow row;
            std::string sizeName;
            row.title = PaperSizes::NameForDict(*dict, &sizeName);
            if (menuID == kPaperMenu) {
                row.detail = sizeName;
                row.detailBelow = true;
            }
            row.accessory = PapersMatch(*dict, chosen) ? MenuRow::kCheck : MenuRow::kNone;
            // A copy for the closure, since papers is gone by the time the row is pressed.
            const PaperDict paper = *dict;
            const bool more = menuID == kMorePaperMenu;
            row.onSelect = [this, paper, more] {
                if (mPrintController) mPrintController->SetChosenPaperSizeDict(paper);
                mStack->SetDetail(mPrintPage, 1, 0, PaperSizes::NameForDict(paper, nullptr));
                // A size from the first list goes back one page. One from the longer list lays the
                // pages out now; a cancelled layout closes the menus, otherwise PopTo passes over
                // the paper page as well.
                if (!more) {
                    mStack->Pop();
                    return;
                }
                if (layoutPagesForController()) dismissAction();
                else mStack->PopTo(mPrintPage);
            };
            list.rows.push_back(std::move(row));
        }
        page.sections.push_back(std::move(list));
        if (menuID == kPaperMenu) {
            MenuSection moreSection;
            MenuRow more;
            more.title = LocalizedString("kMorePaperSizes");
            more.accessory = MenuRow::kDisclosure;
            more.onSelect = [this] { Show(BuildPrintPage(kMorePaperMenu)); };
            moreSection.rows.push_back(std::move(more));
            page.sections.push_back(std::move(moreSection));
        }
        break;
    }
    case kScaleMenu: {
        page.title = LocalizedString("MenuScale");
        page.doneButton = false;
        const double stored = controller ? controller->ScalePerCent() : 100;
        bool custom = true;
        MenuSection choices;
        for (const ScaleChoice& choice : kScaleChoices) {
            MenuRow row;
            row.title = LocalizedString(choice.key);
            row.accessory = stored == choice.perCent ? MenuRow::kCheck : MenuRow::kNone;
            if (stored == choice.perCent) custom = false;
            const int perCent = choice.perCent;
            const std::string key = choice.key;
            row.onSelect = [this, perCent, key] {
                // Closing the pad may store a custom scale, so it comes first and the choice made
                // here then replaces it.
                hideKeyPad();
                if (mPrintController) mPrintController->SetScalePerCent(perCent);
                mStack->SetDetail(mPrintPage, 1, 2, LocalizedString(key));
                mStack->Pop();
            };
            choices.rows.push_back(std::move(row));
        }
        page.sections.push_back(std::move(choices));
        MenuSection own;
        MenuRow row;
        row.title = LocalizedString("kPrintScaleCustomPerCent");
        // A stored 0 means fit to the page and is no percentage, so the field starts at 100
        // instead.
        row.control = newNumberField(kScaleField, stored == 0 ? "100" : Integer(stored), 75);
        row.accessory = custom ? MenuRow::kCheck : MenuRow::kNone;
        row.onSelect = [this] {
            const size_t top = mStack->Depth() - 1;
            GtkWidget* field = fieldAt(top, 1, 0);
            // One row for each entry of kScaleChoices, so the table's size is also the number of
            // ticks to clear.
            for (size_t r = 0; r < std::size(kScaleChoices); ++r) mStack->SetAccessory(top, 0, r, MenuRow::kNone);
            mStack->SetAccessory(top, 1, 0, MenuRow::kCheck);
            // The first press opens the pad. The next one closes it, which stores the scale and
            // updates the print page, and leaves the page. This page has one number field, so an
            // active field can only be this one.
            if (!mActiveField) {
                showKeyPad(top, 1, 0, field, true);
            } else {
                hideKeyPad();
                mStack->Pop();
            }
        };
        own.rows.push_back(std::move(row));
        page.sections.push_back(std::move(own));
        break;
    }
    case kPDFMenu: {
        page.title = LocalizedString("MenuPDF");
        page.doneButton = false;
        // The number is what choosePDF stores in the controller; the order on screen is that of
        // this list, not of the numbers.
        for (const auto& [key, operation] : {std::pair<const char*, int>{"kPDFView", 4}, {"kPDFEmail", 1}, {"kPDFSave", 2}}) {
            MenuSection section;
            MenuRow row;
            row.title = LocalizedString(key);
            row.centred = true;
            const int op = operation;
            row.onSelect = [this, op] { choosePDF(op); };
            section.rows.push_back(std::move(row));
            page.sections.push_back(std::move(section));
        }
        break;
    }
    default:
        break;
    }
    return page;
}

// ---- entering pages ----

void AppMenuController::enterPrintMenu() {
    // Expects the print page to be on top already. The closures write their texts back through
    // this index, so it must be set before a row is pressed.
    mPrintPage = mStack->Depth() - 1;
    const bool withoutUI = QXPrintController::CurrentlyPrintingFromWithoutUI();
    // Read once and cleared at once, so the request to print without options holds for this print
    // only.
    QXPrintController::SetPrintingWithoutUI(false);
    if (withoutUI) {
        callDoPrint();
        return;
    }
    // A limited range shows actual page numbers, which need a layout. The row was built before it,
    // so its text is set again afterwards.
    if (mPrintController && !mPrintController->AllPages()) {
        if (layoutPagesForController()) {
            dismissAction();
            return;
        }
        mStack->SetDetail(mPrintPage, 0, 2, pageRangeText());
    }
}

void AppMenuController::enterPageRangeMenu() {
    // The layout runs only while all pages are chosen, as a limited range has had its own in
    // enterPrintMenu. If it is cancelled, the menus close and the page is not opened.
    if (mPrintController && mPrintController->AllPages() && layoutPagesForController()) {
        dismissAction();
        return;
    }
    Show(BuildPrintPage(kPageRangeMenu));
}

bool AppMenuController::layoutPagesForController() {
    // Without a controller there is nothing to lay out, and false lets the caller carry on.
    if (!mPrintController) return false;
    mStack->SetBusy(true);
    // Starts as true, so a layout that ends without setting it counts as cancelled.
    bool cancelled = true;
    mPrintController->LayoutPages(cancelled);
    // The menus may have been closed or replaced during the layout, so the stack is touched only
    // while these are still the ones shown.
    if (Shown() == this) mStack->SetBusy(false);
    return cancelled;
}

// ---- the number pad ----

void AppMenuController::showKeyPad(size_t page, size_t section, size_t row, GtkWidget* field, bool allowDecimal) {
    KeyPadController& pad = KeyPadController::Shared();
    // The pad is on this field already. Going on would replace mOriginalText with a half typed
    // number.
    if (field && field == mActiveField) return;
    // No field to type into: the pad closes, which still stores the number of the field it was on.
    if (!field) {
        hideKeyPad();
        return;
    }
    // Has to run before the members below are set: it stores the previous field's number and then
    // resets them.
    if (mActiveField) hideKeyPad();
    pad.setAllowDecimal(allowDecimal);
    pad.setTextField(field);
    if (pad.view()) {
        mStack->SetFooter(pad.view());
        mStack->SetFooterVisible(true);
        // The row stays in sight above the pad.
        mStack->ScrollRowToTop(page, section, row);
    }
    mActiveField = field;
    mActiveKind = NumberField(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(field), "qx-number-field")));
    mActivePage = page;
    mActiveSection = section;
    mActiveRow = row;
    // Read after the previous field was stored, since that may have rewritten this one.
    mOriginalText = gtk_editable_get_text(GTK_EDITABLE(field));
}

// Closing the pad is also what stores the typed number, which is why rows call this before they
// leave the page or change an option. Without an active field it does nothing, so calling it twice
// stores once.
void AppMenuController::hideKeyPad() {
    if (!mActiveField) return;
    KeyPadController& pad = KeyPadController::Shared();
    mStack->SetFooterVisible(false);
    pad.setTextField(nullptr);
    GtkWidget* field = mActiveField;
    const NumberField kind = mActiveKind;
    const size_t page = mActivePage;
    // Cleared before the number is stored, so a call to hideKeyPad made meanwhile returns at once.
    // The local copies carry what numberFieldCompleted needs.
    mActiveField = nullptr;
    mActiveKind = kNoField;
    numberFieldCompleted(kind, field, page);
    // Cleared last, because numberFieldCompleted may put this text back.
    mOriginalText.clear();
}

void AppMenuController::numberFieldCompleted(NumberField kind, GtkWidget* field, size_t page) {
    if (!mPrintController || !field) return;
    std::string text = gtk_editable_get_text(GTK_EDITABLE(field));
    double value = 0;
    const bool typed = ParseNumber(text, value);
    if (!typed) {
        // Nothing typed: the old text comes back.
        gtk_editable_set_text(GTK_EDITABLE(field), mOriginalText.c_str());
        text = mOriginalText;
        // For the other kinds the controller stays as it was. A scale goes on with the old text:
        // emptying a field that showed 100 brings 100 back and stores it as the custom scale.
        if (kind != kScaleField) return;
        if (!ParseNumber(text, value)) return;
    }
    switch (kind) {
    case kStartField:
        mPrintController->SetPageNumberingOffset(ClampedInt(value) - 1);
        break;
    case kScaleField:
        mPrintController->SetCustomScalePerCent(value);
        // Shows what the controller now holds, rounded, and not what was typed: a scale held as
        // 66.7 reads 67.
        gtk_editable_set_text(GTK_EDITABLE(field), Integer(mPrintController->ScalePerCent()).c_str());
        mStack->SetDetail(mPrintPage, 1, 2, scaleText());
        break;
    case kFirstPageField: case kLastPageField: {
        // Typing a bound is itself the choice of a limited range.
        mPrintController->SetAllPages(false);
        if (kind == kFirstPageField) mPrintController->SetFirstPage(ClampedInt(value));
        else mPrintController->SetLastPage(ClampedInt(value));
        // Both fields are read back from the controller, whichever was typed, so the page shows
        // the bounds as they are in effect.
        if (GtkWidget* first = fieldAt(page, 1, 1))
            gtk_editable_set_text(GTK_EDITABLE(first), std::to_string(mPrintController->ActualFirstPage()).c_str());
        if (GtkWidget* last = fieldAt(page, 1, 2))
            gtk_editable_set_text(GTK_EDITABLE(last), std::to_string(mPrintController->ActualLastPage()).c_str());
        mStack->SetDetail(mPrintPage, 0, 2, pageRangeText());
        break;
    }
    default:
        break;
    }
}

// ---- orientation ----

void AppMenuController::orientationChanged(bool portrait) {
    if (!mPrintController) return;
    // Compared before SetPortrait, after which the two would be equal.
    const bool changed = mPrintController->IsPortrait() != portrait;
    mPrintController->SetPortrait(portrait);
    // Only a limited range is laid out again, as its actual pages depend on the layout; the text
    // for all pages is the same whatever their number.
    if (!mPrintController->AllPages() && changed) {
        if (layoutPagesForController()) {
            dismissAction();
            return;
        }
    }
    mStack->SetDetail(mPrintPage, 0, 2, pageRangeText());
}

// ---- printing and the PDF ----

void AppMenuController::callDoPrint() {
    // The stack is still busy when this returns, since printing goes on from here on the engine
    // thread.
    mStack->SetBusy(true);
    // Set before the work is posted, because the engine thread may start on it at once.
    mHandedOff = true;
    // Ids cross to the engine thread instead of pointers. The window is looked up again there and
    // the menus are known by their serial, as either may be gone by then.
    const int windowID = mFacts.windowID;
    const uint64_t menus = mSerial;
    PostToEngine([windowID, menus] {
        QXClientAppDelegate* app = gAppDelegate;
        ClientSession* session = app ? app->clientSession() : nullptr;
        // Window id 0 means there was none; DoPrint is then called with a null window.
        auto* window = dynamic_cast<ClientWindow*>(session && windowID ? session->FindWindowByID(windowID) : nullptr);
        (void)DoPrint(window, menus, nullptr, false);
    });
}

void AppMenuController::cancelPrintSetup() {
    // Closing the options ends the waiting step (see the dismissal).
    dismissAction();
}

void AppMenuController::choosePDF(int operation) {
    if (!mPrintController) return;
    // Stored before the work is posted, so both values are in place whenever it starts.
    mPrintController->pdfOperation.store(operation);
    mPrintController->didPrintSetupUI.store(true);
    // Must be set before dismissAction below, or closing the menus would count as a cancel.
    mHandedOff = true;
    const int windowID = mFacts.windowID;
    // The controller stays for the PDF's run.
    std::shared_ptr<QXPrintController> controller = mPrintController;
    // The body never uses controller; naming it in the capture is what holds the reference once
    // the menus have let go of theirs.
    PostToEngine([windowID, controller] {
        QXClientAppDelegate* app = gAppDelegate;
        ClientSession* session = app ? app->clientSession() : nullptr;
        auto* window = dynamic_cast<ClientWindow*>(session && windowID ? session->FindWindowByID(windowID) : nullptr);
        (void)DoSaveAsPDF(window);
    });
    // The menus close without waiting for the PDF, while callDoPrint leaves them up and passes
    // their serial on.
    dismissAction();
}

}  // namespace Quarn
