#include "Platform/UI/MailComposer.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <mutex>
#include <thread>
#include <utility>

#include "Platform/UI/Format.h"
#include "Platform/UI/Texts.h"
#include "Platform/UI/Views.h"

extern char** environ;

namespace Quarn::Platform::UI {

namespace {

constexpr char kDefaultProgram[] = "/usr/sbin/sendmail";
constexpr int kDefaultTimeoutSeconds = 120;
// The most of the program's error output kept to say why it failed.
constexpr size_t kMostSaid = 2000;

std::mutex& SeamLock() {
    static std::mutex lock;
    return lock;
}
std::string& ProgramForTesting() {
    static std::string path;
    return path;
}
std::atomic<int> gTimeoutSeconds{kDefaultTimeoutSeconds};

// Writes with SIGPIPE held back on this thread: a program that exits early makes the
// write fail with EPIPE instead of ending the process.
bool WriteWithoutSigpipe(const std::function<bool(int)>& write, int descriptor) {
    sigset_t pipe, old;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &old);
    const bool written = write(descriptor);
    // A SIGPIPE raised meanwhile is taken here, before the mask is put back.
    const timespec none{0, 0};
    while (sigtimedwait(&pipe, nullptr, &none) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return written;
}

GtkWidget* LabelledEntry(GtkWidget* grid, int row, const std::string& key, const std::string& name,
                         const std::string& text) {
    const std::string title = LocalizedString(key);
    GtkWidget* label = gtk_label_new(title.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 1);
    gtk_widget_add_css_class(label, "dim-label");
    GtkWidget* entry = gtk_entry_new();
    gtk_widget_set_name(entry, name.c_str());
    gtk_widget_set_hexpand(entry, TRUE);
    gtk_editable_set_text(GTK_EDITABLE(entry), text.c_str());
    SetAccessibleText(entry, title);
    gtk_grid_attach(GTK_GRID(grid), label, 0, row, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), entry, 1, row, 1, 1);
    return entry;
}

std::string EntryText(GtkWidget* entry) { return gtk_editable_get_text(GTK_EDITABLE(entry)); }

}  // namespace

std::string SubmissionProgram() {
    std::lock_guard<std::mutex> hold(SeamLock());
    return ProgramForTesting().empty() ? std::string(kDefaultProgram) : ProgramForTesting();
}

void SetSubmissionProgramForTesting(const std::string& path) {
    std::lock_guard<std::mutex> hold(SeamLock());
    ProgramForTesting() = path;
}

bool HasSubmissionProgram() { return access(SubmissionProgram().c_str(), X_OK) == 0; }

void SetSubmissionTimeoutForTesting(int seconds) {
    gTimeoutSeconds.store(seconds > 0 ? seconds : kDefaultTimeoutSeconds);
}

int SubmitMessage(const std::vector<std::string>& recipients, const std::function<bool(int)>& write,
                  std::string* failure) {
    const std::string program = SubmissionProgram();
    const auto failed = [failure](std::string why) {
        if (failure) *failure = std::move(why);
        return -1;
    };
    std::vector<std::string> arguments = {program, "-i", "--"};
    arguments.insert(arguments.end(), recipients.begin(), recipients.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return failed(FormatText(LocalizedString("MailProgramNotStarted"), {program, std::strerror(errno)}));
    // What the program says about a failure comes on its error output.
    int said[2];
    if (pipe2(said, O_CLOEXEC) != 0) {
        const int error = errno;
        close(ends[0]);
        close(ends[1]);
        return failed(FormatText(LocalizedString("MailProgramNotStarted"), {program, std::strerror(error)}));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, said[1], STDERR_FILENO);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(ends[0]);
    close(said[1]);
    if (spawned != 0) {
        close(ends[1]);
        close(said[0]);
        return failed(FormatText(LocalizedString("MailProgramNotStarted"), {program, std::strerror(spawned)}));
    }

    // The message is written on a thread of its own, so that a program that stops reading
    // cannot hold the caller beyond the time limit.
    std::atomic<bool> written{false};
    std::thread writer([&] {
        written.store(WriteWithoutSigpipe(write, ends[1]));
        // A message not written whole must not reach the program as if it ended there.
        if (!written.load()) kill(child, SIGKILL);
        close(ends[1]);
    });
    // Its error output is read as it comes (a full pipe would hold the program up), until
    // the program has ended and nothing more is waiting: a process it left behind may keep
    // the pipe open.
    std::string told;
    std::atomic<bool> ended{false};
    std::thread listener([&] {
        char buffer[512];
        for (;;) {
            pollfd wait{said[0], POLLIN, 0};
            const int ready = poll(&wait, 1, 50);
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) break;
            if (ready == 0) {
                if (ended.load()) break;
                continue;
            }
            const ssize_t n = read(said[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            told.append(buffer, std::min(size_t(n), kMostSaid - std::min(kMostSaid, told.size())));
        }
    });
    const auto finish = [&] {
        ended.store(true);
        writer.join();
        listener.join();
        close(said[0]);
        // The program's own words, without the line ends around them.
        const size_t first = told.find_first_not_of(" \t\r\n");
        const size_t last = told.find_last_not_of(" \t\r\n");
        return first == std::string::npos ? std::string() : told.substr(first, last - first + 1);
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(gTimeoutSeconds.load());
    int status = 0;
    bool done = false;
    while (!done) {
        const pid_t reaped = waitpid(child, &status, WNOHANG);
        if (reaped == child) {
            done = true;
        } else if (reaped < 0 && errno != EINTR) {
            break;
        } else if (std::chrono::steady_clock::now() >= deadline) {
            kill(child, SIGKILL);
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            finish();
            return failed(FormatText(LocalizedString("MailProgramTimedOut"), {program, gTimeoutSeconds.load()}));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    const std::string words = finish();
    if (done && written.load() && WIFEXITED(status) && WEXITSTATUS(status) == 0) return 0;
    if (!words.empty()) return failed(words);
    if (!done) return failed(FormatText(LocalizedString("MailProgramLost"), {program}));
    if (!written.load()) return failed(FormatText(LocalizedString("MailProgramStoppedReading"), {program}));
    if (WIFSIGNALED(status)) return failed(FormatText(LocalizedString("MailProgramSignal"), {program, WTERMSIG(status)}));
    return failed(FormatText(LocalizedString("MailProgramStatus"), {program, WEXITSTATUS(status)}));
}

std::string AttachmentType(const std::string& fileName) {
    const size_t slash = fileName.rfind('/');
    const size_t dot = fileName.rfind('.');
    const std::string fallback = "application/octet-stream";
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 == fileName.size())
        return fallback;
    gboolean uncertain = FALSE;
    // By the name alone: the file's bytes are not asked.
    gchar* type = g_content_type_guess(fileName.c_str(), nullptr, 0, &uncertain);
    std::string mime = fallback;
    if (type && !uncertain) {
        if (gchar* m = g_content_type_get_mime_type(type)) {
            mime = m;
            g_free(m);
        }
    }
    g_free(type);
    if (mime.find('/') == std::string::npos) mime = fallback;
    return mime;
}

std::vector<std::string> SplitAddresses(const std::string& text) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find_first_of(";\r", start);
        std::string piece = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const char* space = " \t\n\r\v\f";
        const size_t first = piece.find_first_not_of(space);
        if (first != std::string::npos) pieces.push_back(piece.substr(first, piece.find_last_not_of(space) - first + 1));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return pieces;
}

MailComposer::MailComposer(const Message& message) : mAttachment(message.attachmentPath) {
    mRoot = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    g_object_ref_sink(mRoot);
    gtk_widget_set_name(mRoot, "MailComposer");
    gtk_widget_add_css_class(mRoot, "background");
    gtk_widget_set_hexpand(mRoot, TRUE);
    gtk_widget_set_vexpand(mRoot, TRUE);

    GtkWidget* bar = gtk_center_box_new();
    gtk_widget_add_css_class(bar, "toolbar");
    const std::string cancelTitle = LocalizedString("Cancel");
    GtkWidget* cancel = mCancel = gtk_button_new_with_label(cancelTitle.c_str());
    gtk_widget_set_name(cancel, "MailCancel");
    SetAccessibleText(cancel, cancelTitle);
    const std::string sendTitle = LocalizedString("MailSend");
    GtkWidget* send = mSend = gtk_button_new_with_label(sendTitle.c_str());
    gtk_widget_set_name(send, "MailSend");
    gtk_widget_add_css_class(send, "suggested-action");
    SetAccessibleText(send, sendTitle);
    GtkWidget* title = gtk_label_new(LocalizedString("MailComposerTitle").c_str());
    gtk_widget_add_css_class(title, "title");
    gtk_center_box_set_start_widget(GTK_CENTER_BOX(bar), cancel);
    gtk_center_box_set_center_widget(GTK_CENTER_BOX(bar), title);
    gtk_center_box_set_end_widget(GTK_CENTER_BOX(bar), send);
    gtk_box_append(GTK_BOX(mRoot), bar);
    g_signal_connect(cancel, "clicked", G_CALLBACK(+[](GtkButton*, gpointer d) {
                         static_cast<MailComposer*>(d)->finish(false);
                     }), this);
    g_signal_connect(send, "clicked", G_CALLBACK(+[](GtkButton*, gpointer d) {
                         static_cast<MailComposer*>(d)->finish(true);
                     }), this);

    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(grid), 4);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 6);
    gtk_widget_set_margin_start(grid, 8);
    gtk_widget_set_margin_end(grid, 8);
    gtk_widget_set_margin_top(grid, 8);
    mTo = LabelledEntry(grid, 0, "MailTo", "MailTo", message.to);
    mCc = LabelledEntry(grid, 1, "MailCc", "MailCc", message.cc);
    mBcc = LabelledEntry(grid, 2, "MailBcc", "MailBcc", message.bcc);
    mSubject = LabelledEntry(grid, 3, "MailSubject", "MailSubject", message.subject);
    gtk_box_append(GTK_BOX(mRoot), grid);

    if (!mAttachment.empty()) {
        const size_t slash = mAttachment.rfind('/');
        const std::string name = slash == std::string::npos ? mAttachment : mAttachment.substr(slash + 1);
        // The name shown as it is: markup in it stays text.
        GtkWidget* attachment = gtk_label_new(nullptr);
        gtk_label_set_text(GTK_LABEL(attachment), name.c_str());
        gtk_widget_set_name(attachment, "MailAttachment");
        gtk_label_set_xalign(GTK_LABEL(attachment), 0);
        gtk_label_set_ellipsize(GTK_LABEL(attachment), PANGO_ELLIPSIZE_MIDDLE);
        gtk_widget_set_margin_start(attachment, 8);
        gtk_widget_set_margin_top(attachment, 6);
        GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        gtk_box_append(GTK_BOX(row), gtk_image_new_from_icon_name("mail-attachment-symbolic"));
        gtk_box_append(GTK_BOX(row), attachment);
        gtk_widget_set_margin_start(row, 8);
        gtk_box_append(GTK_BOX(mRoot), row);
    }

    mBody = gtk_text_view_new();
    gtk_widget_set_name(mBody, "MailBody");
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(mBody), GTK_WRAP_WORD_CHAR);
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(mBody)), message.body.c_str(), -1);
    GtkWidget* scroller = gtk_scrolled_window_new();
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), mBody);
    gtk_widget_set_vexpand(scroller, TRUE);
    gtk_widget_set_margin_start(scroller, 8);
    gtk_widget_set_margin_end(scroller, 8);
    gtk_widget_set_margin_top(scroller, 8);
    gtk_widget_set_margin_bottom(scroller, 8);
    gtk_box_append(GTK_BOX(mRoot), scroller);

    // Shown, the keyboard goes to the recipients (or, with them given, to the text).
    g_signal_connect(mRoot, "map", G_CALLBACK(+[](GtkWidget*, gpointer d) {
                         auto* self = static_cast<MailComposer*>(d);
                         const bool addressed = gtk_entry_get_text_length(GTK_ENTRY(self->mTo)) > 0;
                         gtk_widget_grab_focus(addressed ? self->mBody : self->mTo);
                     }), this);
    // Escape is Cancel.
    GtkEventController* keys = mKeys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed",
                     G_CALLBACK(+[](GtkEventControllerKey*, guint key, guint, GdkModifierType, gpointer d) -> gboolean {
                         if (key != GDK_KEY_Escape) return FALSE;
                         static_cast<MailComposer*>(d)->finish(false);
                         return TRUE;
                     }), this);
    gtk_widget_add_controller(mRoot, keys);
}

MailComposer::~MailComposer() {
    onFinish = nullptr;
    // The view may outlive the composer in a presenter's hands: no handler points here any more.
    for (gpointer object : {gpointer(mRoot), gpointer(mCancel), gpointer(mSend), gpointer(mKeys)})
        g_signal_handlers_disconnect_matched(object, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
    g_object_unref(mRoot);
}

MailComposer::Message MailComposer::message() const {
    Message out;
    out.to = EntryText(mTo);
    out.cc = EntryText(mCc);
    out.bcc = EntryText(mBcc);
    out.subject = EntryText(mSubject);
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(mBody));
    GtkTextIter begin, end;
    gtk_text_buffer_get_bounds(buffer, &begin, &end);
    gchar* text = gtk_text_buffer_get_text(buffer, &begin, &end, FALSE);
    out.body = text ? text : "";
    g_free(text);
    out.attachmentPath = mAttachment;
    return out;
}

void MailComposer::finish(bool send) {
    if (mFinished) return;
    mFinished = true;
    if (auto done = std::exchange(onFinish, nullptr)) done(send);
}

}  // namespace Quarn::Platform::UI
