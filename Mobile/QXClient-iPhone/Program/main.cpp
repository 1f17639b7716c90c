// The program: the application object, its one window and the delegate's start-up. The
// first argument, a URL or a path (made a file URL), is the launch URL.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/QXClientAppDelegate.h"
#include "Mobile/QXClient-iPhone/Classes/App/SingleInstance.h"
#include "Platform/UI/Application.h"
#ifdef QX_TEST_CONTROL
#include "Mobile/QXClient-iPhone/Program/TestControl.h"
#endif

namespace {

struct Launch {
    std::string url;
    std::string control;
    Quarn::QXClientAppDelegate* delegate = nullptr;
    bool launched = false;
};

void DidLaunch(GtkApplication* application, Launch& launch) {
    if (launch.launched) {
        if (GtkWindow* window = gtk_application_get_active_window(application)) gtk_window_present(window);
        return;
    }
    launch.launched = true;
    Quarn::Platform::UI::InitializeUI();
    GtkWindow* window = GTK_WINDOW(gtk_application_window_new(application));
    gtk_window_set_title(window, "Quarn");
    gtk_window_set_default_size(window, 320, 480);
    // Closing the window ends the application: the session is saved first, while the
    // window is still there.
    g_signal_connect(window, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer d) -> gboolean {
                         static_cast<Launch*>(d)->delegate->applicationWillTerminate();
                         return FALSE;
                     }),
                     &launch);
#ifdef QX_TEST_CONTROL
    if (!launch.control.empty() && !Quarn::StartTestControl(launch.control, window))
        std::fprintf(stderr, "qxclient: cannot make the control socket %s\n", launch.control.c_str());
#endif
    launch.delegate->didFinishLaunching(window, launch.url);
    // Later starts hand their URL to this one.
    Quarn::SingleInstance::Listen([delegate = launch.delegate](const std::string& url) { delegate->openURL(url); });
}

}  // namespace

int main(int argc, char** argv) {
    Quarn::SetMainThread();
    Launch launch;
    std::vector<char*> args{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--test-control") == 0 && i + 1 < argc) {
#ifdef QX_TEST_CONTROL
            launch.control = argv[++i];
#else
            std::fprintf(stderr, "qxclient: --test-control exists in test builds only\n");
            return 2;
#endif
        } else if (launch.url.empty()) {
            std::string arg = argv[i];
            if (arg.find("://") != std::string::npos) {
                launch.url = arg;
            } else {
                GFile* file = g_file_new_for_commandline_arg(arg.c_str());
                char* uri = g_file_get_uri(file);
                launch.url = uri ? uri : "";
                g_free(uri);
                g_object_unref(file);
            }
        }
    }
    // One instance per user: a second start hands its URL to the first and ends.
    switch (Quarn::SingleInstance::Claim(launch.url)) {
    case Quarn::SingleInstance::kFirst: break;
    case Quarn::SingleInstance::kHandedOver: return 0;
    case Quarn::SingleInstance::kFailed:
        std::fprintf(stderr, "qxclient: another instance runs but does not answer\n");
        return 1;
    }
    if (!gtk_init_check()) {
        std::fprintf(stderr, "qxclient: needs a display (set DISPLAY, or run it under xvfb-run)\n");
        return 1;
    }
    Quarn::QXClientAppDelegate::initialize();
    Quarn::QXClientAppDelegate delegate;
    launch.delegate = &delegate;
    // Uniqueness is the lock's above, per data folder (tests run several at once).
    GtkApplication* application = gtk_application_new("net.quarn.QXClient", G_APPLICATION_NON_UNIQUE);
    g_signal_connect(application, "activate", G_CALLBACK(+[](GtkApplication* a, gpointer d) {
                         DidLaunch(a, *static_cast<Launch*>(d));
                     }),
                     &launch);
    // Asked to end by a signal: as when the window is closed.
    for (int signal : {SIGTERM, SIGINT}) {
        g_unix_signal_add(signal, +[](gpointer d) -> gboolean {
            auto* launch = static_cast<Launch*>(d);
            if (launch->delegate) launch->delegate->applicationWillTerminate();
            g_application_quit(g_application_get_default());
            return G_SOURCE_CONTINUE;
        }, &launch);
    }
    const int status = g_application_run(G_APPLICATION(application), 1, args.data());
    // Every other way out of the main loop (a quit action) ends the same way; this does
    // nothing after one of the above.
    if (launch.launched) delegate.applicationWillTerminate();
#ifdef QX_TEST_CONTROL
    Quarn::StopTestControl();
#endif
    delegate.shutdown();
    Quarn::SingleInstance::Release();
    g_object_unref(application);
    return status;
}
