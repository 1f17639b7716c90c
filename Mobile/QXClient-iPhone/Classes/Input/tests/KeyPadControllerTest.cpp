// The number key pad from its interface file, typing into real entries: its buttons are
// activated as a press on them would, and the entries' text and tint are read back.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <string>

#include "Mobile/QXClient-iPhone/Classes/Input/KeyPadController.h"
#include "Platform/UI/Application.h"

namespace Quarn {
namespace {

// Drives a real number pad and two real entries in one shown window, with a fresh set for each
// test. A test attaches an entry with setTextField, presses keys, then reads back the text and the
// waiting CSS class. That class marks an entry whose old text the next key will replace. Clicks
// arrive through the GTK main loop, so Press runs the loop itself, and the text can be checked as
// soon as it returns.
class KeyPadControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Platform::UI::InitializeUI()) GTEST_SKIP() << "no display: run the shell tests through tools/shell-test-env";
        mPad = std::make_unique<KeyPadController>();
        mWindow = gtk_window_new();
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        mFirst = gtk_entry_new();
        mSecond = gtk_entry_new();
        gtk_box_append(GTK_BOX(box), mFirst);
        gtk_box_append(GTK_BOX(box), mSecond);
        gtk_box_append(GTK_BOX(box), mPad->view());
        gtk_window_set_child(GTK_WINDOW(mWindow), box);
        gtk_window_present(GTK_WINDOW(mWindow));
        while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    }
    // Also runs after a skipped SetUp, when mPad and mWindow are still null. The pad goes first,
    // while the entries it may point to still exist.
    void TearDown() override {
        mPad.reset();
        if (mWindow) gtk_window_destroy(GTK_WINDOW(mWindow));
    }
    // Activates the key as Space on it would: the button shows itself pressed for a
    // moment, then reports its click.
    void Press(GtkWidget* key) {
        // A failure here leaves only Press, not the test that called it.
        ASSERT_NE(key, nullptr);
        bool clicked = false;
        // The unary plus turns the lambda into a plain function pointer, which G_CALLBACK can
        // cast.
        const gulong handler = g_signal_connect(key, "clicked", G_CALLBACK(+[](GtkButton*, gpointer done) {
                                                    *static_cast<bool*>(done) = true;
                                                }),
                                                &clicked);
        const bool taken = gtk_widget_activate(key);
        const gint64 until = g_get_monotonic_time() + 2 * G_USEC_PER_SEC;
        while (taken && !clicked && g_get_monotonic_time() < until) g_main_context_iteration(nullptr, TRUE);
        // The handler holds the address of the local flag, so it must be gone before Press
        // returns; otherwise the next click on this key would write to a dead stack slot.
        g_signal_handler_disconnect(key, handler);
        EXPECT_TRUE(clicked);
    }
    static std::string Text(GtkWidget* entry) { return gtk_editable_get_text(GTK_EDITABLE(entry)); }
    static bool Waiting(GtkWidget* entry) { return gtk_widget_has_css_class(entry, KeyPadController::kWaitingClass); }

    std::unique_ptr<KeyPadController> mPad;
    GtkWidget* mWindow = nullptr;
    // Borrowed: the box owns both entries, and they go with the window.
    GtkWidget* mFirst = nullptr;
    GtkWidget* mSecond = nullptr;
};

TEST_F(KeyPadControllerTest, TheFirstKeyReplacesTheTextAndLaterKeysAppend) {
    gtk_editable_set_text(GTK_EDITABLE(mFirst), "12");
    mPad->setTextField(mFirst);
    EXPECT_TRUE(Waiting(mFirst));
    KeyPadView& keys = mPad->keypadView();
    Press(keys.threeKey);
    EXPECT_EQ(Text(mFirst), "3");
    EXPECT_FALSE(Waiting(mFirst));
    Press(keys.fourKey);
    EXPECT_EQ(Text(mFirst), "34");
    // Every digit types its own title.
    for (GtkWidget* key : {keys.zeroKey, keys.oneKey, keys.twoKey, keys.fiveKey, keys.sixKey, keys.sevenKey,
                           keys.eightKey, keys.nineKey})
        Press(key);
    // "34" plus 0, 1, 2, 5, 6, 7, 8, 9 in the order pressed.
    EXPECT_EQ(Text(mFirst), "340125678" "9");
    Press(keys.backSpaceKey);
    EXPECT_EQ(Text(mFirst), "34012567" "8");
}

TEST_F(KeyPadControllerTest, BackspaceFirstEmptiesTheFieldAndRemovesNothingMore) {
    gtk_editable_set_text(GTK_EDITABLE(mFirst), "987");
    mPad->setTextField(mFirst);
    Press(mPad->keypadView().backSpaceKey);
    EXPECT_EQ(Text(mFirst), "");
    // The field is no longer waiting and is already empty, so this press must change nothing.
    Press(mPad->keypadView().backSpaceKey);
    EXPECT_EQ(Text(mFirst), "");
    Press(mPad->keypadView().oneKey);
    EXPECT_EQ(Text(mFirst), "1");
}

TEST_F(KeyPadControllerTest, TheDecimalKeyIsHiddenWhileNotAllowedAndItsTitleComesBack) {
    KeyPadView& keys = mPad->keypadView();
    ASSERT_NE(keys.decimalKey, nullptr);
    // The title from the interface file.
    mPad->setAllowDecimal(true);
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(keys.decimalKey)), ".");
    mPad->setAllowDecimal(false);
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(keys.decimalKey)), "");
    EXPECT_FALSE(gtk_widget_get_sensitive(keys.decimalKey));
    gtk_editable_set_text(GTK_EDITABLE(mFirst), "5");
    mPad->setTextField(mFirst);
    Press(keys.oneKey);
    // Press expects the click even from the insensitive key, so the text stays "1" only if the
    // controller itself refuses the point.
    Press(keys.decimalKey);
    EXPECT_EQ(Text(mFirst), "1");
    mPad->setAllowDecimal(true);
    // The label was blanked above, so the controller has to have kept the title elsewhere.
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(keys.decimalKey)), ".");
    EXPECT_TRUE(gtk_widget_get_sensitive(keys.decimalKey));
    Press(keys.decimalKey);
    Press(keys.fiveKey);
    EXPECT_EQ(Text(mFirst), "1.5");
}

TEST_F(KeyPadControllerTest, AttachingAnotherFieldWhitensThePreviousOne) {
    mPad->setTextField(mFirst);
    EXPECT_TRUE(Waiting(mFirst));
    mPad->setTextField(mSecond);
    // No key was typed into the first entry; attaching the second is what ends its waiting state.
    EXPECT_FALSE(Waiting(mFirst));
    EXPECT_TRUE(Waiting(mSecond));
    Press(mPad->keypadView().sevenKey);
    EXPECT_EQ(Text(mSecond), "7");
    EXPECT_EQ(Text(mFirst), "");
    // A field that goes is forgotten.
    GtkWidget* box = gtk_widget_get_parent(mSecond);
    gtk_box_remove(GTK_BOX(box), mSecond);
    // The box held the entry, so the pointer is stale once it is removed.
    mSecond = nullptr;
    EXPECT_EQ(mPad->textField(), nullptr);
    Press(mPad->keypadView().sevenKey);
}

}  // namespace
}  // namespace Quarn
