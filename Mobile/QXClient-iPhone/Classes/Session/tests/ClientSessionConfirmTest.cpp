#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Mobile/QXClient-iPhone/Classes/App/CurrentUIState.h"
#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/Dialogs/ModalAlert.h"
#include "Mobile/QXClient-iPhone/Classes/Session/ClientSession.h"
#include "Platform/UI/Screens.h"
#include "Platform/UI/Texts.h"
#include "Mobile/QXClient-iPhone/Classes/Dialogs/tests/AlertFixture.h"
#include "Platform/UI/tests/UIFixture.h"
#include "Support/Runtime/ErrorString.h"

namespace Quarn {
namespace {

// Every label's text under the widget, in tree order: title, text, then the buttons'.
void CollectLabels(GtkWidget* widget, std::vector<std::string>& out) {
    if (GTK_IS_LABEL(widget)) out.emplace_back(gtk_label_get_text(GTK_LABEL(widget)));
    for (GtkWidget* c = gtk_widget_get_first_child(widget); c; c = gtk_widget_get_next_sibling(c))
        CollectLabels(c, out);
}

bool Contains(const std::vector<std::string>& texts, const std::string& text) {
    for (const std::string& t : texts)
        if (t == text) return true;
    return false;
}

// The session's questions asked through real alerts in the test window's overlay; a
// timer inside the alert's run reads what is shown and presses one button.
class ClientSessionConfirmTest : public AlertWindowTest {
protected:
    struct Press {
        int index = 0;
        bool seen = false;
        int buttons = 0;
        std::vector<std::string> texts;
    };
    // Asks the question, pressing the button at index (in the alert's own order) once the
    // alert is up; what was shown lands in press.
    int Ask(const DBError& question, Press& press) {
        g_timeout_add(20, +[](gpointer d) -> gboolean {
            auto* p = static_cast<Press*>(d);
            if (InputAlertView::alertStack().empty()) return G_SOURCE_CONTINUE;
            InputAlertView* alert = InputAlertView::alertStack().back();
            p->seen = true;
            p->buttons = alert->numberOfButtons();
            CollectLabels(alert->widget(), p->texts);
            alert->dismissWithClickedButtonIndex(p->index, false);
            return G_SOURCE_REMOVE;
        }, &press);
        const int answer = mSession.ConfirmActionChoice(question);
        // A question that asked nothing leaves the timer behind: run it out on nothing.
        if (!press.seen) g_source_remove_by_user_data(&press);
        return answer;
    }
    ClientSession mSession;
};

TEST_F(ClientSessionConfirmTest, QuestionsShowTheirTextsAndButtonsAndAnswerByButton) {
    using Platform::UI::LocalizedString;
    struct Case {
        int code;
        std::string title, text;
        std::vector<std::string> buttons;  // first, second, third as given
        int press;                         // the alert's button index: the first given is the cancel one, index 0
        int answer;
    };
    const std::string confirm = LocalizedString("Confirm");
    const std::vector<std::string> yesNo = {LocalizedString("No"), LocalizedString("Yes")};
    for (const Case& c : {
             Case{3317, "", LocalizedString("ConfirmRestoreState"), yesNo, 1, 1},
             Case{3317, "", LocalizedString("ConfirmRestoreState"), yesNo, 0, 2},
             Case{3304, confirm, LocalizedString("ConfirmDeleteRecord"), yesNo, 1, 1},
             Case{3316, LocalizedString("ConfirmQueryClearTitle"), LocalizedString("ConfirmQueryClear"), yesNo, 0, 2},
             Case{3306, confirm, "(Missing confirmation message string #3306)", yesNo, 1, 1},
             Case{3310, confirm, LocalizedString("ConfirmSaveRecord"),
                  {LocalizedString("Cancel"), LocalizedString("Save"), LocalizedString("NoSave")}, 2, 3},
             Case{3310, confirm, LocalizedString("ConfirmSaveRecord"),
                  {LocalizedString("Cancel"), LocalizedString("Save"), LocalizedString("NoSave")}, 0, 2},
             Case{3309, confirm, LocalizedString("ConfirmAmbiguousDelete"),
                  {LocalizedString("Cancel"), LocalizedString("RelatedButton"), LocalizedString("MasterButton")}, 1, 1},
             // A find with no records outside a script: Modify Find or Cancel.
             Case{401, "", LocalizedString("ConfirmQueryNoRecords"),
                  {LocalizedString("ModifyFind"), LocalizedString("Cancel")}, 1, 1},
             Case{500, "", LocalizedString("ConfirmQueryInvalid"),
                  {LocalizedString("ModifyFind"), LocalizedString("Cancel")}, 0, 2},
         }) {
        Press press;
        press.index = c.press;
        EXPECT_EQ(Ask(DBError(c.code), press), c.answer) << c.code << " pressing " << c.press;
        ASSERT_TRUE(press.seen) << c.code;
        EXPECT_EQ(press.buttons, int(c.buttons.size())) << c.code;
        for (const std::string& b : c.buttons) EXPECT_TRUE(Contains(press.texts, b)) << c.code << " " << b;
        EXPECT_TRUE(Contains(press.texts, c.text)) << c.code;
        if (!c.title.empty()) {
            EXPECT_TRUE(Contains(press.texts, c.title)) << c.code;
        }
        EXPECT_TRUE(InputAlertView::alertStack().empty());
    }
}

TEST_F(ClientSessionConfirmTest, CodesThatAskNothingOutsideAScriptGoOnSilently) {
    // Script-step errors and an unavailable step ask only within a script; unknown codes never.
    for (int code : {1, 2, 4, 100, 814, 3308, 9999}) {
        Press press;
        EXPECT_EQ(Ask(DBError(code), press), 1) << code;
        EXPECT_FALSE(press.seen) << code;
        EXPECT_TRUE(mSession.ConfirmAction(DBError(code))) << code;
    }
}

TEST_F(ClientSessionConfirmTest, ExtraTextAndCountFillTheFormats) {
    DBError error(3307);
    ErrorString extra(3307, GetUnistringValue("Price"));
    extra.mOrdinal = 12;
    error.Set(extra);
    const ConfirmQuestion q = mSession.DescribeConfirmation(error);
    EXPECT_TRUE(q.asked);
    EXPECT_EQ(q.title, Platform::UI::LocalizedString("ConfirmRelookupTitle"));
    EXPECT_EQ(q.text, "Copy new values into the field \"Price\" of 12 records?");
    // Numbered conversions take their own argument; a missing one is empty.
    DBError set(3302);
    set.Set(ErrorString(3302, GetUnistringValue("40")));
    EXPECT_EQ(mSession.DescribeConfirmation(set).text, "Permanently delete 40 records?");
}

}  // namespace
}  // namespace Quarn
