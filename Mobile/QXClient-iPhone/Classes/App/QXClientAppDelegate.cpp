#include "Mobile/QXClient-iPhone/Classes/App/QXClientAppDelegate.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "DBEngine/Schema/DBLibrary.h"
#include "DBEngine/Schema/DBPlugIn.h"
#include "DBEngine/Sessions/DBEngineController.h"
#include "DBEngine/Sessions/DBSession.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Network/RCNetworkStack.h"
#include "Charting/Render/ChartHighLevelRenderer.h"
#include "HBAM/Tree/HPageLayer.h"
#include "Mobile/QXClient-iPhone/Classes/App/CurrentUIState.h"
#include "Mobile/QXClient-iPhone/Classes/App/EngineThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/UIThreadRunner.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/App/WrapperObjects.h"
#include "Mobile/QXClient-iPhone/Classes/Browser/HomeViewController.h"
#include "Mobile/QXClient-iPhone/Classes/Browser/HostFileListBrowser.h"
#include "Mobile/QXClient-iPhone/Classes/Browser/RecentFilesList.h"
#include "HBAM/File/HBFile.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/LayoutStyledText.h"
#include "Mobile/QXClient-iPhone/Classes/Location/QXExternalsManager.h"
#include "Mobile/QXClient-iPhone/Classes/Menus/CommandDispatch.h"
#include "Mobile/QXClient-iPhone/Classes/Progress/ClientTaskHandler.h"
#include "Mobile/QXClient-iPhone/Classes/Session/ClientFileUser.h"
#include "Mobile/QXClient-iPhone/Classes/Session/ClientSession.h"
#include "Mobile/QXClient-iPhone/Classes/Session/ScriptRuntime.h"
#include "Mobile/QXClient-iPhone/Classes/Printing/QXPrintController.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/TiledView.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/ClientWindow.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/ClientViewController.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/WindowSelector.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/UI/Screens.h"
#include "Platform/UI/StatusBar.h"
#include "Platform/UI/Texts.h"
#include "Platform/UI/Views.h"
#include "Charting/Fonts/FcFontServices.h"
#include "QXScript/Scripts/ScriptStep.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "Support/Numbers/Tick.h"
#include "Support/Runtime/Task.h"

namespace Quarn {

QXClientAppDelegate* gAppDelegate = nullptr;
std::atomic<bool> gNotActive{false};
std::atomic<bool> gKillTouchEvents{false};
bool gUseInterfaceIdiomPad = false;
float gSystemVersion = 0;
std::atomic<bool> gPauseImaging{false};

void ProcessTileQueue() { DrawTileMsgQueue::Shared().processTileQueue(); }
void InitializeFontCache() {
    // One warm-up for the process, joined at exit so that it never outlives fontconfig.
    static std::jthread warmUp([] { FontCacheInitializer().initializeCache(); });
}
bool CurrentlyPrinting() { return QXPrintController::CurrentlyPrinting(); }

namespace {

using Platform::Settings::UserDefaults;

// The help step's id, taken without its sign.
constexpr int kHelpStepID = 32;
// The command that goes to a layout given by key.
constexpr int kGoToLayoutCommand = 55814;

// The folder of the program's localized resources: "en.lproj" beside the program.
std::string LocalizedResourceFolder() {
    return (std::filesystem::path(Platform::Files::ExecutableFolder()) / "en.lproj").string();
}

// Copies whole or not at all: a partial copy under a temporary name is removed.
bool CopyWhole(const std::string& from, const std::string& to) {
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(to).parent_path(), error);
    const std::string part = to + ".part";
    if (!std::filesystem::copy_file(from, part, std::filesystem::copy_options::overwrite_existing, error)) {
        std::filesystem::remove(part, error);
        return false;
    }
    std::filesystem::rename(part, to, error);
    if (error) std::filesystem::remove(part, error);
    return !error;
}

GtkWidget* NamedView(const char* name) {
    GtkWidget* view = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_name(view, name);
    gtk_widget_set_hexpand(view, TRUE);
    gtk_widget_set_vexpand(view, TRUE);
    return view;
}

}  // namespace

void MarkFirstFrame(const char* what) {
    static const int fd = [] {
        const char* named = std::getenv("QX_FRAME_MARK_FD");
        char* end = nullptr;
        const long value = named && *named ? std::strtol(named, &end, 10) : -1;
        return end && *end == '\0' && value > 2 && value < 1024 ? int(value) : -1;
    }();
    if (fd < 0) return;
    const std::string line = std::string(what) + "\n";
    (void)!::write(fd, line.data(), line.size());
}

QXClientAppDelegate::QXClientAppDelegate() = default;

QXClientAppDelegate::~QXClientAppDelegate() {
    shutdown();
    if (gAppDelegate == this) gAppDelegate = nullptr;
}

QXClientAppDelegate* QXClientAppDelegate::sharedInstance() { return gAppDelegate; }

void QXClientAppDelegate::initialize() {
    UserDefaults::Standard().RegisterDefaults({{"HideStatusBar", false}, {"AutoTextCorrect", true}});
    // Charts find their fonts through fontconfig.
    QXChart::InstallChartFontServices();
}

void QXClientAppDelegate::Log(const std::string& line) {
    std::lock_guard<std::mutex> hold(mLogLock);
    mLog.push_back(line);
}

std::vector<std::string> QXClientAppDelegate::LogLines() const {
    std::lock_guard<std::mutex> hold(mLogLock);
    return mLog;
}

bool QXClientAppDelegate::didFinishLaunching(GtkWindow* window, const std::string& url) {
    SetMainThread();
    mAppWindow = window;
    gUseInterfaceIdiomPad = false;
    mUIState = std::make_unique<CurrentUIState>();
    gCurrentUIState = mUIState.get();
    gSystemVersion = float(gtk_get_major_version()) + float(gtk_get_minor_version()) / 100;
    gInModalState = 0;
    gAppDelegate = this;
    Log("globals");
    initDatabaseEngine();
    Log("engine");
    if (!UserDefaults::Standard().BoolForKey("HaveBeenInstalled")) initialInstall();
    Log("install checked");
    // A second screen's arrival and departure turn mirroring on and off; a screen given
    // another mode may come as one gone and one new: off first, then on.
    if (GdkDisplay* display = gdk_display_get_default()) {
        g_signal_connect(gdk_display_get_monitors(display), "items-changed",
                         G_CALLBACK(+[](GListModel*, guint, guint removed, guint added, gpointer) {
                             if (removed) gAppDelegate->screenDidDisconnect();
                             // A new monitor is listed before its geometry is filled in.
                             if (added)
                                 g_idle_add(+[](gpointer) -> gboolean {
                                     if (gAppDelegate) gAppDelegate->screenDidConnect();
                                     return G_SOURCE_REMOVE;
                                 }, nullptr);
                         }),
                         nullptr);
    }
    mOverlay = std::make_unique<Platform::UI::WindowOverlay>(window);
    mClientView = NamedView("ClientView");
    mOverlay->SetContent(mClientView);
    mClientViewController = std::make_unique<ClientViewController>();
    mClientViewController->loadView();
    gtk_box_append(GTK_BOX(mClientView), mClientViewController->view());
    ClientViewController::SetShared(mClientViewController.get());
    cacheDeviceSizes();
    Log("window view");
    mStartupView = NamedView("StartupView");
    if (GtkWidget* image = gtk_picture_new_for_resource("/qx/shell/Default.png")) {
        gtk_widget_set_hexpand(image, TRUE);
        gtk_widget_set_vexpand(image, TRUE);
        gtk_box_append(GTK_BOX(mStartupView), image);
    }
    mOverlay->Present(mStartupView, false);
    Log("startup view");
    installEventFilter();
    gtk_window_present(window);
    Log("window shown");
    mEngineThread = std::make_unique<EngineThread>([this] { onTimerInterval(); }, mTaskHandler.get());
    UIThreadRunner::sMainThreadIdle = [this] { onTimerIntervalMainThread(); };
    UIThreadRunner::sProcessTileQueue = [] { ProcessTileQueue(); };
    // Tiles are drawn on the engine thread and shown by the main thread.
    DrawTileMsgQueue::Shared().postDrain = [this] {
        if (EngineThread* engine = mEngineThread.get()) engine->Post([] { ProcessTileQueue(); });
    };
    DrawTileMsgQueue::Shared().postMain = [](std::function<void()> call) { PerformOnMainThread(std::move(call), false); };
    UIThreadRunner::sResetActivityIndicators = [this] { resetActivityIndicators(); };
    UIThreadRunner::sMayRunSlices = [this] { return isEngineThread(); };
    if (mEngineThread->Start(false) != 0) Log("engine thread failed");
    else Log("engine thread");
    mURLToOpen = url;
    Log("posting check");
    mEngineThread->Post([this] { checkForFilesToOpen(); });
    return !mURLToOpen.empty();
}

namespace {

// A session's temporary folder is "S" and digits, with "." and a retry number when the
// name was taken. An instance that ended while its engine thread was busy left its own
// behind; only one instance runs, so none of them is in use at start-up.
void RemoveStaleSessionFolders() {
    const std::string folder = Platform::Files::PrivateTemporaryFolder();
    if (folder.empty()) return;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        size_t i = 1;
        while (i < name.size() && std::isdigit(static_cast<unsigned char>(name[i]))) ++i;
        if (name.size() < 2 || name[0] != 'S' || i == 1) continue;
        if (i < name.size()) {
            size_t j = i + 1;
            while (j < name.size() && std::isdigit(static_cast<unsigned char>(name[j]))) ++j;
            if (name[i] != '.' || j == i + 1 || j != name.size()) continue;
        }
        std::error_code ignored;
        if (entry.is_directory(ignored) && !entry.is_symlink(ignored)) std::filesystem::remove_all(entry.path(), ignored);
    }
}

}  // namespace

void QXClientAppDelegate::initDatabaseEngine() {
    RemoveStaleSessionFolders();
    mEngineController = std::make_unique<DBEngineController>();
    mEngineController->Start(4096, nullptr);
    // The storage engine's tree of pages, without which no file can be read.
    HPageLayer::Install();
    mEngineStarted = true;
    if (HBEngine* engine = HBEngine::sEngine) {
        engine->mMultiThreaded.store(false);
        engine->SetApplicationInfo(GetUnistringValue("Tovo 1.2.2"), GetUnistringValue("1.2.2"), 5);
        engine->SetFlushDelay(180);
        engine->mCollectStatistics.store(true);
        engine->mCreatorCode = QuadChar("ZVD7");
        engine->mFileTypeCode = QuadChar("ZVD7");
        engine->mFileExtension = GetUnistringValue(".qx7");
        engine->mCleanCloseMode.store(1);
    }
    DBLibrary::InstallContainerLibrary();
    // Calculations reach the device's location and screens through External.
    DBPlugIn::sDoExternalCallback = &QXExternalsManager::ExternalCallback;
    mClientSession = std::make_unique<ClientSession>();
    mClientSession->SetSessionName();
    mClientSession->SetReconnectEnabled(true);
    mTaskHandler = std::make_unique<ClientTaskHandler>();
}

void QXClientAppDelegate::initialInstall() {
    const std::string documents = Platform::Files::DocumentsFolder();
    for (const std::string& name : GetSampleFileNames()) {
        // A failed copy is ignored: the sample is simply not there.
        const bool copied = CopyWhole(LocalizedResourceFolder() + "/" + name, documents + "/" + name);
        Log(copied ? "sample copied " + name : "sample not copied " + name);
        if (!copied) continue;
        UniversalPath sample;
        sample.SetCommandLineFormat(GetUnistringValue(documents + "/" + name));
        RecentFilesList::addToRecentFileList(sample, std::nullopt);
    }
    // The saved passwords arrive with the keychain's part; there is nothing to delete yet.
    UserDefaults::Standard().SetObject("HaveBeenInstalled", true);
}

void QXClientAppDelegate::applicationWillTerminate() {
    if (mTerminated.exchange(true)) return;
    Log("terminating");
    MirrorDisplay(false);
    gNotActive.store(true);
    gWillTerminate.store(true);
    if (!mEngineThread || !mClientSession) return;
    // What the engine thread reports back once it has stopped its tick.
    struct Stop {
        std::atomic<bool> idle{false};
        std::atomic<bool> mayBeSaved{false};
    };
    auto stop = std::make_shared<Stop>();
    mEngineThread->Post([this, stop] {
        // A script that the user may not abort, or one about to start, must not be cut
        // short into a saved session; a paused one may be, when it allows aborting.
        ScriptRuntimeBase& runtime = mClientSession->GetScriptRuntime();
        const bool mayBeSaved =
            !runtime.IsStartPending() && (runtime.GetAllowUserAbort() || (!runtime.IsRunning() && !runtime.IsPaused()));
        stop->mayBeSaved.store(mayBeSaved);
        if (QXChart::IChartHighLevelRenderer* renderer = QXChart::IChartHighLevelRenderer::GetDefaultRenderer())
            renderer->FlushAll();
        runtime.AbortScript();
        mEngineThread->Terminate();
        stop->idle.store(true);
        g_main_context_wakeup(nullptr);
    });
    // The main loop keeps turning in slices, so that what the engine thread asks of the
    // main thread on its way to idle still runs.
    const uint32_t start = GetPosixTickCount();
    uint32_t now = start;
    bool saveAllowed = true;
    while (!stop->idle.load() && now - start < kTerminateWaitMilliseconds) {
        const guint slice = g_timeout_add(100, +[](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr);
        g_main_context_iteration(nullptr, TRUE);
        if (GSource* source = g_main_context_find_source_by_id(nullptr, slice)) g_source_destroy(source);
        now = GetPosixTickCount();
        // Past the limit saving is given up, even when the thread went idle in this slice.
        if (saveAllowed && now - start > kSaveGiveUpMilliseconds) {
            // Too late to save: the hosts are let go and what is written is flushed, while
            // the engine thread may still be at work (the engine-wide lock keeps them apart).
            Log("saving given up");
            if (HBEngine* engine = HBEngine::sEngine) {
                // Only a stack already made: asking the engine for one would make one.
                engine->mNetworkMutex.Grab();
                RCNetworkStack* network = engine->mNetworkStack.get();
                engine->mNetworkMutex.Release();
                if (network) network->DisconnectAllConnections();
                engine->FlushEntireCache();
            }
            saveAllowed = false;
        }
    }
    selectClientWindow(nullptr);
    if (stop->idle.load() && saveAllowed && stop->mayBeSaved.load()) {
        std::atomic<bool> saved{false};
        mEngineThread->Post([this, &saved] {
            const DBError error = mClientSession->SaveForHibernation();
            Log("session saved " + std::to_string(int(error)));
            if (HBEngine* engine = HBEngine::sEngine; engine && engine->mTempFile) {
                // The storage engine's scratch file goes with the session.
                engine->mTempFile->Close();
                engine->mTempFile->Delete();
            }
            saved.store(true);
            g_main_context_wakeup(nullptr);
        });
        while (!saved.load()) g_main_context_iteration(nullptr, TRUE);
        return;
    }
    if (HBEngine* engine = HBEngine::sEngine) engine->FlushEntireCache();
    if (stop->idle.load()) {
        // Idle but not to be saved: the engine ends as it always does.
        Log("session not saved");
        return;
    }
    // The engine thread is still at work and is not cut off in the middle of it (its
    // frames would unwind while the network stack is taken down under it): the cache is
    // on disk, and the process ends here. The session's temporary folder stays behind.
    Log("ended while busy");
    std::fflush(nullptr);
    _exit(0);
}

void QXClientAppDelegate::shutdown() {
    // Host lists still loading use the network stack the engine is about to stop.
    HostFileListBrowser::FinishLoads();
    if (mEngineThread) {
        gWillTerminate.store(true);
        mEngineThread->Post([this] {
            mEngineThread->Terminate();
            // The print jobs let their windows' pages go before the windows do.
            QXPrintController::CleanUpPrinting();
            // Engine objects go on the thread they were used on.
            mCurrentWindow.store(nullptr);
            mClientSession.reset();
        });
        mEngineThread->Stop();
        // The main loop keeps turning meanwhile: the engine thread may be ending a wait
        // for the interface, which calls into the main thread.
        while (!mEngineThread->HasFinished()) g_main_context_iteration(nullptr, TRUE);
        mEngineThread->Wait();
        mEngineThread.reset();
    }
    mClientSession.reset();
    if (mEngineStarted && mEngineController) mEngineController->Shutdown();
    mEngineController.reset();
    mEngineStarted = false;
    if (ClientViewController::Shared() == mClientViewController.get()) ClientViewController::SetShared(nullptr);
    mClientViewController.reset();
    gCurrentUIState = nullptr;
    mUIState.reset();
}

// ---- queries ----

bool QXClientAppDelegate::isEngineThread() const { return mEngineThread && mEngineThread->IsCurrent(); }

bool QXClientAppDelegate::inModalState() const {
    if (gInModalState) return true;
    // Whatever the overlay shows above the start-up view and the home screen is modal.
    if (!mOverlay) return false;
    size_t base = (mStartupView ? 1 : 0) + (mHomeView ? 1 : 0);
    return mOverlay->PresentedCount() > base;
}

ScriptRuntime* QXClientAppDelegate::scriptRuntime() const {
    return mClientSession ? dynamic_cast<ScriptRuntime*>(mClientSession->PeekScriptRuntime()) : nullptr;
}

bool QXClientAppDelegate::isEngineThreadBusy() const {
    if (mClientSession) {
        if (ScriptRuntime* runtime = scriptRuntime(); runtime && runtime->IsBusy()) return true;
    }
    if (mTaskHandler && mTaskHandler->mNestLevel > 0) return true;
    return CurrentlyPrinting();
}

bool QXClientAppDelegate::setAllowUserInteraction(bool allow) {
    PerformOnMainThread([this] {
        if (mClientViewController) mClientViewController->resetActivityIndicator();
    }, true);
    if (isEngineThreadBusy()) allow = false;
    if (mHomeView) PerformOnMainThread([this, allow] { gtk_widget_set_sensitive(mHomeView, allow); }, true);
    return allow;
}

void QXClientAppDelegate::resetActivityIndicators() {
    if (!IsMainThread()) {
        PerformOnMainThread([this] { resetActivityIndicators(); }, false);
        return;
    }
    if (mHome) mHome->resetActivityIndicator();
    if (mClientViewController) mClientViewController->resetActivityIndicator();
}

// ---- platform events ----

void QXClientAppDelegate::applicationDidBecomeActive() {
    gNotActive.store(false);
    Log("active");
}

void QXClientAppDelegate::applicationWillResignActive() {
    gNotActive.store(true);
    Log("not active");
}

void QXClientAppDelegate::screenDidConnect() { MirrorDisplay(true); }
void QXClientAppDelegate::screenDidDisconnect() { MirrorDisplay(false); }

void QXClientAppDelegate::stampActivity() {
    if (mClientSession && HBEngine::sEngine) HBEngine::sEngine->mLastActivity.store(GetPosixTickCount());
}

void QXClientAppDelegate::installEventFilter() {
    // Capture phase: the window sees every event before any view does.
    GtkEventController* filter = gtk_event_controller_legacy_new();
    gtk_event_controller_set_propagation_phase(filter, GTK_PHASE_CAPTURE);
    g_signal_connect(filter, "event", G_CALLBACK(+[](GtkEventControllerLegacy*, GdkEvent* event, gpointer d) -> gboolean {
                         auto* self = static_cast<QXClientAppDelegate*>(d);
                         const GdkEventType type = gdk_event_get_event_type(event);
                         const bool pointer = type == GDK_BUTTON_PRESS || type == GDK_BUTTON_RELEASE ||
                                              type == GDK_MOTION_NOTIFY || type == GDK_TOUCH_BEGIN ||
                                              type == GDK_TOUCH_UPDATE || type == GDK_TOUCH_END ||
                                              type == GDK_TOUCH_CANCEL;
                         if (pointer && gKillTouchEvents.load()) return TRUE;
                         const bool user = type == GDK_BUTTON_PRESS || type == GDK_BUTTON_RELEASE ||
                                           type == GDK_TOUCH_BEGIN || type == GDK_TOUCH_UPDATE ||
                                           type == GDK_TOUCH_END || type == GDK_SCROLL || type == GDK_KEY_PRESS ||
                                           type == GDK_KEY_RELEASE;
                         if (user) self->stampActivity();
                         return FALSE;
                     }),
                     this);
    gtk_widget_add_controller(GTK_WIDGET(mAppWindow), filter);
    // Active follows the window's minimized state.
    g_signal_connect(mAppWindow, "realize", G_CALLBACK(+[](GtkWidget* window, gpointer d) {
                         GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
                         g_signal_connect(surface, "notify::state", G_CALLBACK(+[](GObject* s, GParamSpec*, gpointer d) {
                                              auto* self = static_cast<QXClientAppDelegate*>(d);
                                              const bool minimized = gdk_toplevel_get_state(GDK_TOPLEVEL(s)) &
                                                                     GDK_TOPLEVEL_STATE_MINIMIZED;
                                              if (minimized != gNotActive.load()) {
                                                  if (minimized) self->applicationWillResignActive();
                                                  else self->applicationDidBecomeActive();
                                              }
                                          }),
                                          d);
                     }),
                     this);
}

// ---- the tick ----

void QXClientAppDelegate::onTimerInterval() {
    if (!mClientSession || gNotActive.load()) return;
    ScriptRuntimeBase& runtime = mClientSession->GetScriptRuntime();
    runtime.OnIdle();
    if (!gNotActive.load()) {
        if (!runtime.IsRunning()) LoadCustomMenuCommands(mCurrentWindow.load());
        mClientSession->ProcessNotifications();
        mClientSession->ProcessMessages();
        mClientSession->ProcessIdleTimeOuts();
        if (mClientViewController) mClientViewController->TakeCommandStates();
        if (!CurrentlyPrinting()) PerformOnMainThread([this] { onTimerIntervalMainThread(); }, true);
        runtime.OnIdle();
        if (!gNotActive.load()) MultiTiledView::setPauseImaging(false);
    }
}

void QXClientAppDelegate::onTimerIntervalMainThread() {
    if (mEngineThread) mEngineThread->engineThreadIdle.store(true);
    if (mClientSession && !gNotActive.load()) {
        cacheDeviceSizes();
        if (mClientViewController) mClientViewController->onIdle();
        mClientSession->OnIdle(inModalState());
        if (mClientViewController) mClientViewController->resetActivityIndicator();
    }
    if (removeNetworkActivityIndicator.exchange(false) && mAppWindow)
        Platform::UI::StatusBar::SetNetworkActivityIndicatorVisible(mAppWindow, false);
    ++mainHalfCount;
    if (mEngineThread && mEngineThread->HasTimer()) mEngineThread->engineThreadIdle.store(false);
}

// ---- requests ----

void QXClientAppDelegate::checkForFilesToOpen() {
    if (!isEngineThread()) {
        mEngineThread->Post([this] { checkForFilesToOpen(); });
        return;
    }
    setAllowUserInteraction(false);
    DBError result = 0;
    if (mClientSession) {
        mClientSession->SyncWithPasteboard();
        if (DBSession::HasHibernationState()) {
            // A script link reopens the user's own files without asking, as does the
            // setting; otherwise the user is asked.
            const std::string scheme = mURLToOpen.substr(0, mURLToOpen.find(':'));
            bool scriptLink = scheme.size() == 10;
            for (size_t i = 0; scriptLink && i < scheme.size(); ++i)
                scriptLink = std::tolower(static_cast<unsigned char>(scheme[i])) == "zvd7script"[i];
            if (scriptLink || UserDefaults::Standard().BoolForKey("AutoRestoreLogin") ||
                mClientSession->ConfirmAction(DBError(3317))) {
                result = mClientSession->RestoreFromHibernation();
                Log("session restored " + std::to_string(int(result)));
            } else {
                DBSession::DeleteHibernationState();
                Log("saved session declined");
            }
        }
        if (!mURLToOpen.empty()) {
            mClientSession->OpenFileWithWindow(mURLToOpen);
            mURLToOpen.clear();
        }
    }
    Log("checked for files");
    PerformOnMainThread([this] { finishCheckForFilesToOpen(); }, true);
    setAllowUserInteraction(true);
    // A failed restore is shown once the start-up view has gone.
    if (mClientSession) mClientSession->HandleError(result);
}

void QXClientAppDelegate::openURL(const std::string& url) {
    if (gWillTerminate.load() || !mEngineThread) return;
    if (mAppWindow) gtk_window_present(mAppWindow);
    if (url.empty()) return;
    mEngineThread->Post([this, url] {
        if (!mClientSession) return;
        QXWindowModel* window = mClientSession->OpenFileWithWindow(url);
        Log(window ? "handed over url opened" : "handed over url not opened");
        if (window) selectTopWindow();
    });
}

void QXClientAppDelegate::openFile(std::shared_ptr<UniversalPathObject> file) {
    if (!file || !file->filePath()) return;
    if (!isEngineThread()) {
        if (mEngineThread) mEngineThread->Post([this, file] { openFile(file); });
        return;
    }
    auto cancelled = [file] {
        PerformOnMainThread([file] {
            auto* chooser = dynamic_cast<OpenFileChooser*>(file->delegate);
            if (chooser && OpenFileChooser::IsAlive(chooser)) chooser->cancelledOpenFile();
        }, true);
    };
    if (!mClientSession) return cancelled();
    const UniversalPath& path = *file->filePath();
    bool isFolder = false;
    if (!(path.mType == UniversalPath::kType_QXNet) && path.Exists(isFolder) && !isFolder && !HBFile::IsHBAMFile(path)) {
        // A document of another kind: shown by the document preview, which is not here yet.
        constexpr int kPreviewUnavailable = 3;
        mClientSession->HandleError(DBError(kPreviewUnavailable));
        Log("document not previewed");
        return cancelled();
    }
    const DBAuthenticationInfo& login = file->authInfo() ? *file->authInfo() : DBAuthenticationInfo::sEmptyInfo;
    const size_t windowsBefore = mClientSession->GetWindowCount();
    QXWindowModel* window = mClientSession->OpenFileWithWindow(path, login);
    if (!window) {
        Log("open failed");
        return cancelled();
    }
    auto* fileUser = dynamic_cast<ClientFileUser*>(&window->GetFileUser());
    RecentFilesList::addToRecentFileList(*file, fileUser ? fileUser->GetHostConnection() : nullptr);
    // The window shows through the session's change of its window list; a window already
    // open was brought forward the same way.
    Log("file opened");
    // A window selector on screen (the file was chosen from it) plays the new window in, or
    // brings the frontmost forward when no window was added. Told directly: the window view
    // controller's window count is refreshed only each tick and may not have the new one.
    const bool added = windowsBefore > 0 && mClientSession->GetWindowCount() > windowsBefore;
    PerformOnMainThread([added] {
        WindowSelector* selector = gWindowSelector.load();
        if (!selector) return;
        if (added) selector->showNewWindowAnimationAndExit();
        else selector->selectTopWindowAndExit();
    }, false);
}

void QXClientAppDelegate::finishCheckForFilesToOpen() {
    if (!IsMainThread()) {
        PerformOnMainThread([this] { finishCheckForFilesToOpen(); }, true);
        return;
    }
    if (mStartupView) {
        mOverlay->Dismiss(mStartupView);
        mStartupView = nullptr;
    }
    Log("startup view dismissed");
    selectTopWindow();
}

void QXClientAppDelegate::performScriptStep(std::shared_ptr<ScriptStepObject> step, bool allowQueue) {
    if (!mClientSession || !step || !step->stepPtr()) return;
    if (!isEngineThread()) {
        if (ScriptRuntime* runtime = scriptRuntime()) runtime->SetDispatched(true);
        setAllowUserInteraction(false);
        mEngineThread->Post([this, step] { performScriptStep(step, true); });
        return;
    }
    auto& runtime = static_cast<ScriptRuntime&>(mClientSession->GetScriptRuntime());
    QXWindowModel* window = mClientSession->FindWindowByID(step->targetWindowID);
    if (window) {
        RefCountedObjPtr<DBCatalogItemList> items(step->itemListPtr());
        step->setItemListPtr(nullptr);
        if (!items && step->usesWindowLayoutList()) {
            LayoutObjectListIter objects = window->GetLayout().GetObjectList(true);
            items = RefCountedObjPtr<DBCatalogItemList>(objects.GetList());
        }
        const bool free = !runtime.IsStartPending() && !runtime.IsRunning() && !runtime.IsDispatched();
        if (free || allowQueue) {
            char flags[16];
            std::snprintf(flags, sizeof flags, "0x%x", unsigned(step->stepPtr()->GetStepFlags()));
            Log("step " + std::to_string(step->stepPtr()->GetStepID()) + " flags " + flags);
            runtime.ExecuteScriptStep(*window, *step->stepPtr(), items, unistring());
            Log("step run");
        } else {
            Log("step dropped");
        }
    } else if (std::abs(int(step->stepPtr()->GetStepID())) == kHelpStepID) {
        runtime.DoHelp();
        runtime.SetDispatched(false);
        setAllowUserInteraction(true);
        Log("help shown");
    } else {
        Log("step dropped");
    }
    // A step that ran has left the dispatched state behind it.
    runtime.SetDispatched(false);
}

void QXClientAppDelegate::performScript(std::shared_ptr<HBKeyObject> script) {
    if (!mClientSession || !script) return;
    if (!isEngineThread()) {
        mEngineThread->Post([this, script] { performScript(script); });
        return;
    }
    QXWindowModel* window = mCurrentWindow.load();
    if (!window) return;
    auto& runtime = static_cast<ScriptRuntime&>(mClientSession->GetScriptRuntime());
    const HBSerialKey<5> key(script->hbKeyRef().GetSerialKeyValue());
    (void)runtime.CallScript(*window, key, nullptr, 0, false, nullptr, nullptr);
}

void QXClientAppDelegate::closeWindow(int windowID) {
    if (!mClientSession) return;
    if (!isEngineThread()) {
        mEngineThread->Post([this, windowID] { closeWindow(windowID); });
        return;
    }
    QXWindowModel* window = mClientSession->FindWindowByID(windowID);
    if (!window) return;
    if (DeferClose(windowID)) {
        Log("window close deferred");
        return;
    }
    if (window == mCurrentWindow.load()) mCurrentWindow.store(nullptr);
    const DBError error = mClientSession->CloseWindow(*window, true);
    Log("window closed");
    // The window selector arrives with its own part.
    mClientSession->HandleError(error);
}

namespace {
std::mutex sCloseHoldLock;
std::map<int, int> sCloseHolds;
std::set<int> sDeferredCloses;
}  // namespace

bool QXClientAppDelegate::DeferClose(int windowID) {
    std::scoped_lock lock(sCloseHoldLock);
    if (sCloseHolds.count(windowID) == 0) return false;
    sDeferredCloses.insert(windowID);
    return true;
}

void QXClientAppDelegate::holdWindowClose(int windowID) {
    std::scoped_lock lock(sCloseHoldLock);
    ++sCloseHolds[windowID];
}

void QXClientAppDelegate::releaseWindowClose(int windowID) {
    {
        std::scoped_lock lock(sCloseHoldLock);
        auto it = sCloseHolds.find(windowID);
        if (it == sCloseHolds.end()) return;
        if (--it->second > 0) return;
        sCloseHolds.erase(it);
        if (sDeferredCloses.erase(windowID) == 0) return;
    }
    // Asked again after the holder is done with the window, never inside its release.
    if (gAppDelegate && gAppDelegate->mEngineThread)
        gAppDelegate->mEngineThread->Post([windowID] {
            if (gAppDelegate) gAppDelegate->closeWindow(windowID);
        });
}

bool QXClientAppDelegate::isWindowCloseHeld(int windowID) {
    std::scoped_lock lock(sCloseHoldLock);
    return sCloseHolds.count(windowID) != 0;
}

void QXClientAppDelegate::endMultiStageStep() {
    if (!mClientSession) return;
    if (!isEngineThread()) {
        mEngineThread->Post([this] { endMultiStageStep(); });
        return;
    }
    DBError cancelled(1);
    static_cast<ScriptRuntime&>(mClientSession->GetScriptRuntime()).EndMultiStageStep(cancelled);
}

bool QXClientAppDelegate::didSelectMember(std::shared_ptr<HBKeyObject> member, const void* catalog) {
    QXWindowModel* window = mCurrentWindow.load();
    if (!window || !member) return true;
    QXFileUser& file = window->GetFileUser();
    if (catalog == &file.GetLayoutCatalog()) {
        const HBSerialKey<7> chosen(member->hbKeyRef().GetSerialKeyValue());
        if (!(chosen == window->GetLayoutKey())) DispatchCommand(window, kGoToLayoutCommand, &member->hbKeyRef());
    } else if (catalog == &file.GetScriptCatalog()) {
        auto* held = new std::shared_ptr<HBKeyObject>(std::move(member));
        g_idle_add_full(G_PRIORITY_DEFAULT, +[](gpointer d) -> gboolean {
            auto* script = static_cast<std::shared_ptr<HBKeyObject>*>(d);
            if (gAppDelegate) gAppDelegate->performScript(*script);
            delete script;
            return G_SOURCE_REMOVE;
        }, held, nullptr);
    }
    return true;
}

void QXClientAppDelegate::selectTopWindow() {
    if (!IsMainThread()) {
        PerformOnMainThread([this] { selectTopWindow(); }, true);
        return;
    }
    if (!mClientSession) return;
    QXWindowModel* window = mClientSession->GetWindowCount() ? mClientSession->GetWindowByIndex(0) : nullptr;
    selectClientWindow(window);
}

void QXClientAppDelegate::selectClientWindow(QXWindowModel* window) {
    if (window) {
        if (gWillTerminate.load()) return;
        mCurrentWindow.store(window);
        if (mClientViewController) {
            auto* client = dynamic_cast<ClientWindow*>(window);
            // The empty screen's view is the window's view: its size, and the content
            // size stale as for a view about to be shown.
            if (client && mClientView)
                client->SetViewSize(CoordSize(float(gtk_widget_get_width(mClientView)),
                                              float(gtk_widget_get_height(mClientView))));
            if (client) client->SetDirty(ClientWindow::kDirtyContentSize);
            mClientViewController->setClientWindow(client);
        }
        if (mHomeView) {
            mOverlay->Dismiss(mHomeView);
            mHomeView = nullptr;
            // Gone once the call that led here (perhaps one of its own) is over.
            auto* leaving = mHome.release();
            g_idle_add_full(G_PRIORITY_DEFAULT, +[](gpointer d) -> gboolean {
                delete static_cast<HomeViewController*>(d);
                return G_SOURCE_REMOVE;
            }, leaving, nullptr);
        }
        SetStatusBarForOrientation(gCurrentUIState ? gCurrentUIState->UIOrientation : 1);
        if (mClientView)
            gtk_widget_add_tick_callback(mClientView, +[](GtkWidget*, GdkFrameClock*, gpointer d) -> gboolean {
                static_cast<QXClientAppDelegate*>(d)->Log("window first frame");
                MarkFirstFrame("window");
                return G_SOURCE_REMOVE;
            }, this, nullptr);
        // The window's view is shown: a second screen mirrors it.
        MirrorDisplay(true);
        Log("window selected");
        return;
    }
    mCurrentWindow.store(nullptr);
    if (mClientViewController && mClientViewController->clientWindow()) mClientViewController->clearClientWindow();
    if (gWillTerminate.load() || mHomeView) return;
    SetStatusBarForOrientation(gCurrentUIState ? gCurrentUIState->UIOrientation : 1);
    presentHome();
}

void QXClientAppDelegate::cacheDeviceSizes() {
    DeviceSizes sizes = DeviceSizes::Get();
    if (mAppWindow) {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(mAppWindow));
        GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(mAppWindow));
        GdkMonitor* monitor = display && surface ? gdk_display_get_monitor_at_surface(display, surface) : nullptr;
        if (monitor) {
            GdkRectangle geometry;
            gdk_monitor_get_geometry(monitor, &geometry);
            sizes.screenWidth = float(geometry.width);
            sizes.screenHeight = float(geometry.height);
        }
        if (mClientView && gtk_widget_get_width(mClientView) > 0) {
            sizes.frameWidth = float(gtk_widget_get_width(mClientView));
            sizes.frameHeight = float(gtk_widget_get_height(mClientView));
        }
    }
    DeviceSizes::Set(sizes);
}

void QXClientAppDelegate::presentHome() {
    mHome = std::make_unique<HomeViewController>();
    mHomeView = mHome->view();
    mOverlay->Present(mHomeView, false);
    // The home screen's first frame drawn (the start-up benchmark's mark).
    gtk_widget_add_tick_callback(mHomeView, +[](GtkWidget*, GdkFrameClock*, gpointer d) -> gboolean {
        static_cast<QXClientAppDelegate*>(d)->Log("home first frame");
        MarkFirstFrame("home");
        return G_SOURCE_REMOVE;
    }, this, nullptr);
    Log("home presented");
}

}  // namespace Quarn
