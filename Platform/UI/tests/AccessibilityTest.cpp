/*
 * Checks the shell's controls from outside the process, as an assistive tool sees them. Each test
 * shows its widgets, starts a Python client with this process's id and the wanted role and name
 * pairs, and keeps the main loop running until the client ends. The client's printed answers are
 * then searched for misses.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "Platform/UI/Controls.h"
#include "Platform/UI/MenuStack.h"
#include "Platform/UI/Screens.h"
#include "Platform/UI/SectionedList.h"
#include "Platform/UI/TableCell.h"
#include "Platform/UI/Views.h"
#include "Platform/UI/tests/UIFixture.h"

namespace Quarn::Platform::UI {
namespace {

// What a Python AT-SPI client run against this process prints for the role:name pairs.
std::string FindOverAccessibility(const std::vector<std::string>& wanted) {
    // Without the variable, the script is looked for relative to the current directory.
    const char* source = std::getenv("QX_SOURCE_DIR");
    std::string script = std::string(source ? source : ".") + "/Platform/UI/tests/find_accessible.py";
    std::vector<std::string> args{"/usr/bin/python3", script, std::to_string(getpid())};
    args.insert(args.end(), wanted.begin(), wanted.end());
    // These pointers refer to the strings in args, so args must stay unchanged until the spawn.
    // The closing null ends the list, as exec-style calls require.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    GPid child = 0;
    int out = -1;
    GError* error = nullptr;
    // G_SPAWN_DO_NOT_REAP_CHILD leaves the child's exit status to the watch added below; without
    // it the watch could not tell when the client ends. Only standard output is piped, so the
    // client's error messages go where the test's own do.
    if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &child,
                                  nullptr, &out, nullptr, &error)) {
        std::string message = error->message;
        g_error_free(error);
        return "cannot run the client: " + message;
    }
    // The client's questions are answered by this main loop, so it runs while it waits.
    bool done = false;
    g_child_watch_add(child, [](GPid pid, int, gpointer d) { *static_cast<bool*>(d) = true, g_spawn_close_pid(pid); },
                      &done);
    RunUntil([&done] { return done; }, 6000);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(out, buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
    close(out);
    return text;
}

using AccessibilityTest = UITest;

TEST_F(AccessibilityTest, EveryKindOfControlIsFoundByRoleAndName) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* button = gtk_button_new_with_label("Open");
    GtkWidget* label = gtk_label_new("Title");
    GtkWidget* entry = gtk_entry_new();
    // An entry and a switch have no label of their own to be named by, unlike the buttons and the
    // label above, so their names are set explicitly.
    SetAccessibleText(entry, "Host address");
    GtkWidget* toggle = gtk_switch_new();
    SetAccessibleText(toggle, "Auto-login");
    GtkWidget* check = gtk_check_button_new_with_label("Remember");
    SectionedList list;
    TableCell cell("Recent file");
    list.AddRow(list.AddSection("Hosts"), cell);
    SegmentedControl segments({"Form", "List"});
    // This button shows an icon, yet the client is expected to find it as "Back".
    GtkWidget* icon = MakeButton("Back", 5, nullptr, "go-previous-symbolic");
    for (GtkWidget* w : {button, label, entry, toggle, check, list.Widget(), segments.Widget(), icon})
        gtk_box_append(GTK_BOX(box), w);
    Show(box);
    std::string found = FindOverAccessibility({"push button:Open", "label:Title", "text:Host address",
                                               "check box:Auto-login", "check box:Remember",
                                               "list item:Recent file", "label:Hosts", "push button:Form",
                                               "push button:Back"});
    EXPECT_EQ(found.find("missing"), std::string::npos) << found;
    // Empty output would pass the check above, as it holds no "missing"; one line that must be
    // present shows that the client really answered.
    EXPECT_NE(found.find("found list item:Recent file"), std::string::npos) << found;
}

TEST_F(AccessibilityTest, ARowOfALongMenuIsFoundByItsNameBeforeItIsBuilt) {
    WindowOverlay overlay(mWindow);
    GtkWidget* content = gtk_label_new("content");
    overlay.SetContent(content);
    gtk_window_present(mWindow);
    RunUntil([content] { return gtk_widget_get_mapped(content); });
    MenuStack stack(overlay);
    MenuPage page;
    page.sections.emplace_back();
    for (int r = 0; r < 120; ++r) {
        MenuRow row;
        row.title = "Layout " + std::to_string(r);
        page.sections.back().rows.push_back(std::move(row));
    }
    stack.Present(std::move(page));
    RunPending();
    // The last row stands in (asking the stack for it would build it).
    GtkWidget* last = gtk_widget_get_last_child(gtk_widget_get_parent(stack.RowWidget(0, 0, 0)));
    ASSERT_TRUE(GTK_IS_LIST_BOX_ROW(last));
    EXPECT_EQ(gtk_widget_get_first_child(gtk_list_box_row_get_child(GTK_LIST_BOX_ROW(last))), nullptr);
    // Asks for both ends of the page: row 0, built by the RowWidget call above, and row 119,
    // standing in.
    std::string found = FindOverAccessibility({"list item:Layout 0", "list item:Layout 119"});
    EXPECT_EQ(found.find("missing"), std::string::npos) << found;
    stack.Dismiss();
    RunPending();
}

}  // namespace
}  // namespace Quarn::Platform::UI
