#pragma once
// The widget tests' fixture: GTK started (or the test skipped, saying why) and the main
// window shown, emptied after each test.

#include <gtest/gtest.h>

#include "Platform/UI/Application.h"

namespace Quarn::Platform::UI {

class UITest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!InitializeUI()) GTEST_SKIP() << "no display: run the shell tests through tools/shell-test-env";
        mWindow = MainWindow();
    }
    void TearDown() override {
        if (mWindow) gtk_window_set_child(mWindow, nullptr);
        RunPending();
    }
    // Puts child in the window, shows it and waits until it is laid out.
    void Show(GtkWidget* child) {
        gtk_window_set_child(mWindow, child);
        gtk_window_present(mWindow);
        RunUntil([child] { return gtk_widget_get_mapped(child) && gtk_widget_get_width(child) > 0; });
    }
    GtkWindow* mWindow = nullptr;
};

}  // namespace Quarn::Platform::UI
