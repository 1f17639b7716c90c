// Alerts shown in the test window's overlay at 320 x 480, with a real label measure: the
// fixture of the tests that show the shell's alerts.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "Mobile/QXClient-iPhone/Classes/App/CurrentUIState.h"
#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"
#include "Mobile/QXClient-iPhone/Classes/Dialogs/ModalAlert.h"
#include "Platform/UI/Screens.h"
#include "Platform/UI/tests/UIFixture.h"

namespace Quarn {

class AlertWindowTest : public Platform::UI::UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        if (IsSkipped()) return;
        SetMainThread();
        mState = std::make_unique<CurrentUIState>();
        gCurrentUIState = mState.get();
        mOverlay = std::make_unique<Platform::UI::WindowOverlay>(mWindow);
        GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        mOverlay->SetContent(content);
        gtk_window_set_default_size(mWindow, 320, 480);
        gtk_window_present(mWindow);
        Platform::UI::RunUntil([content] { return gtk_widget_get_width(content) > 0; });
        InputAlertView::SetPresentingOverlay(mOverlay.get());
    }
    void TearDown() override {
        InputAlertView::SetPresentingOverlay(nullptr);
        gCurrentUIState = nullptr;
        mState.reset();
        mOverlay.reset();
        UITest::TearDown();
    }
    std::unique_ptr<CurrentUIState> mState;
    std::unique_ptr<Platform::UI::WindowOverlay> mOverlay;
};

}  // namespace Quarn
