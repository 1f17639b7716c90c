/*
 * Holds the calling thread until a screen shown over the window has closed, and tells whether the
 * overlay is taken. Both ways of waiting share one closed flag, set by the function handed to the
 * screen. The main thread keeps its own loop turning meanwhile, while another thread waits in a
 * runner whose synchronization that function ends.
 */
#include "Mobile/QXClient-iPhone/Classes/Saving/ModalScreen.h"

#include <gtk/gtk.h>

#include <atomic>
#include <memory>

#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/UIThreadRunner.h"
#include "Mobile/QXClient-iPhone/Classes/Dialogs/ModalAlert.h"
#include "Platform/UI/Screens.h"

namespace Quarn {

// Without an overlay the answer is true, as nothing could be shown then.
bool OverlayIsBusy() {
    Platform::UI::WindowOverlay* overlay = InputAlertView::PresentingOverlay();
    return !overlay || overlay->PresentedCount() > 0 || !InputAlertView::alertStack().empty();
}

bool RunModalScreen(const std::function<bool(Platform::UI::WindowOverlay&, std::function<void()>)>& present) {
    // Shared with the screen's close call, which may come after the wait gave up.
    auto closed = std::make_shared<std::atomic<bool>>(false);
    bool shown = false;
    if (IsMainThread()) {
        Platform::UI::WindowOverlay* overlay = InputAlertView::PresentingOverlay();
        if (!overlay) return false;
        shown = present(*overlay, [closed] { closed->store(true); });
        if (!shown) return false;
        // Raised only while the nested loop runs. A screen that closed within present has already
        // set the flag, so the loop makes no pass.
        ++gInModalState;
        while (!closed->load() && !gWillTerminate.load()) g_main_context_iteration(nullptr, TRUE);
        --gInModalState;
        return closed->load();
    }
    // The block needs the very runner it is passed to, so it reaches it through this pointer, set
    // before the block runs.
    UIThreadRunner* runnerP = nullptr;
    UIThreadRunner runner([&] {
        Platform::UI::WindowOverlay* overlay = InputAlertView::PresentingOverlay();
        if (!overlay) return;
        UIThreadRunner* self = runnerP;
        // Begun before present, so that a screen closing at once has something to end. The
        // exchange lets only one caller end it, including the case below where nothing was shown.
        self->BeginCallSynchronization(true);
        shown = present(*overlay, [closed, self] {
            if (!closed->exchange(true)) self->EndCallSynchronization();
        });
        if (!shown && !closed->exchange(true)) self->EndCallSynchronization();
    });
    runnerP = &runner;
    runner.PerformAndWaitForCallCompletion();
    return shown && closed->load();
}

}  // namespace Quarn
