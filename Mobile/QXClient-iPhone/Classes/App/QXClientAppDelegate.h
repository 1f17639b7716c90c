#pragma once
// The application's hub: start-up, the engine thread and its idle tick, the requests the
// interface sends to the engine thread and the calls the engine makes into the interface,
// and the process-wide flags every part of the shell reads.

#include <gtk/gtk.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Quarn {

class ClientSession;
class DBEngineController;
class EngineThread;
class HBKeyObject;
class HomeViewController;
class UniversalPathObject;
class QXWindowModel;
class ScriptRuntime;
class ScriptStepObject;
class TaskHandler;
class ClientViewController;
class CurrentUIState;
namespace Platform::UI {
class WindowOverlay;
}

// Both threads read these; the main thread writes them, termination too.
extern std::atomic<bool> gNotActive;
extern std::atomic<bool> gKillTouchEvents;
extern bool gUseInterfaceIdiomPad;
extern float gSystemVersion;

class QXClientAppDelegate {
public:
    QXClientAppDelegate();
    ~QXClientAppDelegate();
    QXClientAppDelegate(const QXClientAppDelegate&) = delete;
    QXClientAppDelegate& operator=(const QXClientAppDelegate&) = delete;

    static QXClientAppDelegate* sharedInstance();
    static void killTouchEvents(bool kill) { gKillTouchEvents.store(kill); }
    // Registers "HideStatusBar" NO and "AutoTextCorrect" YES; before any other use.
    static void initialize();

    // ---- start-up (main thread) ----
    // The launch in its fixed order; true when there is a URL to open.
    bool didFinishLaunching(GtkWindow* window, const std::string& url);
    void initDatabaseEngine();
    void initialInstall();
    // Ends the engine thread and the engine (the process is ending).
    void shutdown();
    // The process is being ended (the window closed, SIGTERM or SIGINT, the application's
    // shutdown); runs once. The tick stops, scripts are aborted and the engine thread gets
    // kSaveGiveUpMilliseconds to go idle: then the session is saved when it may be. When
    // the engine thread is still busy at the end of kTerminateWaitMilliseconds, the cache
    // is flushed and the process ends at once (answers only when it goes on ending
    // normally, through shutdown).
    void applicationWillTerminate();
    static constexpr uint32_t kSaveGiveUpMilliseconds = 4000;
    static constexpr uint32_t kTerminateWaitMilliseconds = 4500;
    // Ends the process as a quit of the tests' control socket: nothing is saved.
    void quitWithoutSaving() { mTerminated.store(true); }

    // ---- queries ----
    bool isEngineThread() const;
    bool inModalState() const;
    bool isEngineThreadBusy() const;
    bool setAllowUserInteraction(bool allow);
    void resetActivityIndicators();

    // ---- platform events ----
    void applicationDidBecomeActive();
    void applicationWillResignActive();
    void screenDidConnect();
    void screenDidDisconnect();

    // ---- the tick ----
    void onTimerInterval();
    void onTimerIntervalMainThread();

    // ---- requests: each runs on its thread, posting itself there when called elsewhere ----
    void checkForFilesToOpen();
    // Opens the chosen file with a window (engine thread) and records it in the recent
    // files; a file that gives no window tells the chooser (its delegate) so.
    void openFile(std::shared_ptr<UniversalPathObject> file);
    // A URL a later start of the application handed over (main thread): opened as the
    // launch URL is, without the restore question, and the window brought up.
    void openURL(const std::string& url);
    void finishCheckForFilesToOpen();
    void performScriptStep(std::shared_ptr<ScriptStepObject> step, bool allowQueue = true);
    void performScript(std::shared_ptr<HBKeyObject> script);
    void closeWindow(int windowID);
    // A print job keeps its window while it lives (the main thread may be waiting on it in
    // a nested loop, where a close can be asked): a close asked meanwhile waits, and is
    // asked again when the last hold goes. Any thread; no application needed.
    static void holdWindowClose(int windowID);
    static void releaseWindowClose(int windowID);
    static bool isWindowCloseHeld(int windowID);
    void endMultiStageStep();
    // A catalog chooser's choice (main thread): a layout of the current window's file is
    // gone to, a script of it performed. True in every case.
    bool didSelectMember(std::shared_ptr<HBKeyObject> member, const void* catalog);
    void selectTopWindow();
    void selectClientWindow(QXWindowModel* window);

    // ---- members ----
    GtkWindow* appWindow() const { return mAppWindow; }
    Platform::UI::WindowOverlay* overlay() const { return mOverlay.get(); }
    GtkWidget* clientView() const { return mClientView; }
    GtkWidget* homeView() const { return mHomeView; }
    HomeViewController* home() const { return mHome.get(); }
    GtkWidget* startupView() const { return mStartupView; }
    const std::string& urlToOpen() const { return mURLToOpen; }
    EngineThread* engineThread() const { return mEngineThread.get(); }
    ClientSession* clientSession() const { return mClientSession.get(); }
    ScriptRuntime* scriptRuntime() const;
    TaskHandler* taskHandler() const { return mTaskHandler.get(); }
    QXWindowModel* currentWindow() const { return mCurrentWindow.load(); }
    ClientViewController* clientViewController() const { return mClientViewController.get(); }
    std::atomic<bool> removeNetworkActivityIndicator{false};

    // What start-up and the tick did, in order (the test build's log).
    void Log(const std::string& line);
    std::vector<std::string> LogLines() const;
    // Ticks whose main half has run.
    std::atomic<uint64_t> mainHalfCount{0};

private:
    // Whether a close of the window waits for its print job (recorded to be asked again).
    static bool DeferClose(int windowID);
    void stampActivity();
    void installEventFilter();
    void presentHome();
    // The device's sizes the engine thread's calculations read.
    void cacheDeviceSizes();

    GtkWindow* mAppWindow = nullptr;
    std::unique_ptr<Platform::UI::WindowOverlay> mOverlay;
    GtkWidget* mClientView = nullptr;
    GtkWidget* mHomeView = nullptr;
    std::unique_ptr<HomeViewController> mHome;
    GtkWidget* mStartupView = nullptr;
    std::string mURLToOpen;
    std::unique_ptr<DBEngineController> mEngineController;
    std::unique_ptr<ClientSession> mClientSession;
    std::unique_ptr<TaskHandler> mTaskHandler;
    std::unique_ptr<EngineThread> mEngineThread;
    std::unique_ptr<CurrentUIState> mUIState;
    std::unique_ptr<ClientViewController> mClientViewController;
    // Set on the main thread, read by the engine thread's tick.
    std::atomic<QXWindowModel*> mCurrentWindow{nullptr};
    bool mEngineStarted = false;
    std::atomic<bool> mTerminated{false};
    mutable std::mutex mLogLock;
    std::vector<std::string> mLog;
};

extern QXClientAppDelegate* gAppDelegate;

// The benchmarks' mark: with "QX_FRAME_MARK_FD" naming an open descriptor, each first frame
// of the home screen, of a window just shown or of the menus just presented writes its one
// line there ("home", "window" or "menus"), so that a release build can be timed to what the
// user sees.
void MarkFirstFrame(const char* what);

// The tiled views' pause (drawing stands still while a view is up); the tile queue draws
// nothing yet, and its pass is empty.
extern std::atomic<bool> gPauseImaging;
void ProcessTileQueue();
// Mirroring to a second screen, on or off (MirrorView).
void MirrorDisplay(bool on);
// Warms the font-family map once, on a thread of its own.
void InitializeFontCache();
// A print operation or the PDF writer is drawing pages.
bool CurrentlyPrinting();

}  // namespace Quarn
