/*
 * Lets one process own the application and passes a later start's URL to it. Claim takes a file
 * lock; when another process holds it, the URL goes over a Unix socket as one line and "ok" comes
 * back. The owner calls Listen after Claim, and the GLib main loop then delivers each line to the
 * stored callback. Release undoes both, and the lock's descriptor tells Listen whether this
 * process is the owner.
 */
#include "Mobile/QXClient-iPhone/Classes/App/SingleInstance.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "Mobile/QXClient-iPhone/Classes/App/LaunchURL.h"
#include "Platform/Files/FileSystem.h"

namespace Quarn {
namespace {

// Stays -1 when Claim answered kFirst without getting a lock; Listen then does nothing.
int gLockFD = -1;
GSocketService* gService = nullptr;
std::string gSocketPath;
std::function<void(const std::string&)> gOnURL;

std::string SocketPath() {
    const std::string folder = Platform::Files::PrivateTemporaryFolder();
    return folder.empty() ? std::string() : folder + "/Instance";
}

// The URL to the first instance; true once it answered.
bool HandOver(const std::string& url) {
    const std::string path = SocketPath();
    sockaddr_un address{};
    // The terminating zero must fit too: with Linux's 108-byte sun_path, 107 characters is the
    // longest path accepted.
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // The first instance may still be starting: it listens only once its window is up.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Each attempt needs a fresh socket, since one whose connect failed can't be reused
        // portably. 100 attempts with 100 ms pauses wait about ten seconds before giving up.
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            const std::string line = url + "\n";
            bool sent = write(fd, line.data(), line.size()) == ssize_t(line.size());
            char answer[3] = {};
            sent = sent && read(fd, answer, 2) == 2 && std::strcmp(answer, "ok") == 0;
            close(fd);
            return sent;
        }
        close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

gboolean OnIncoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer) {
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
    GDataInputStream* lines = g_data_input_stream_new(in);
    // Only as much as a launch URL may be; a longer line is refused there.
    gsize length = 0;
    char* text = g_data_input_stream_read_line(lines, &length, nullptr, nullptr);
    g_object_unref(lines);
    // The length excludes the newline. A failed read or an overlong line becomes an empty URL, and
    // the callback still runs with it.
    std::string url = text && length <= LaunchURL::kMaxLength + 1 ? std::string(text, length) : std::string();
    g_free(text);
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    // Answered before the callback, so the sender doesn't wait while the URL is opened; "ok" means
    // received, not opened.
    g_output_stream_write_all(out, "ok", 2, nullptr, nullptr, nullptr);
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    if (gOnURL) gOnURL(url);
    return TRUE;
}

}  // namespace

SingleInstance::Outcome SingleInstance::Claim(const std::string& url) {
    const std::string support = Platform::Files::SupportFolder();
    if (support.empty()) return kFirst;
    std::error_code error;
    std::filesystem::create_directories(support, error);
    const int fd = open((support + "/Instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return kFirst;
    // The kernel drops the lock when the process ends, even by a crash, so a leftover lock file
    // blocks nobody. The descriptor must stay open to keep it.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        gLockFD = fd;
        return kFirst;
    }
    close(fd);
    return HandOver(url) ? kHandedOver : kFailed;
}

void SingleInstance::Listen(std::function<void(const std::string&)> onURL) {
    if (gLockFD < 0 || gService) return;
    gOnURL = std::move(onURL);
    gSocketPath = SocketPath();
    if (gSocketPath.empty()) return;
    // The lock is ours: a socket left by an instance that ended is stale.
    unlink(gSocketPath.c_str());
    GSocketAddress* address = g_unix_socket_address_new(gSocketPath.c_str());
    gService = g_socket_service_new();
    // The socket file takes its mode from the umask: 0777 without 0077 gives 0700, the owner only.
    // The mask is process-wide, so it is put back at once.
    const mode_t mask = umask(0077);
    const gboolean added = g_socket_listener_add_address(G_SOCKET_LISTENER(gService), address, G_SOCKET_TYPE_STREAM,
                                                         G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, nullptr);
    umask(mask);
    g_object_unref(address);
    if (!added) {
        g_object_unref(gService);
        gService = nullptr;
        return;
    }
    g_signal_connect(gService, "incoming", G_CALLBACK(OnIncoming), nullptr);
    g_socket_service_start(gService);
}

// The socket file goes before the lock; the other way round, a new owner's fresh socket could be
// deleted.
void SingleInstance::Release() {
    if (gService) {
        g_socket_service_stop(gService);
        g_socket_listener_close(G_SOCKET_LISTENER(gService));
        g_object_unref(gService);
        gService = nullptr;
        unlink(gSocketPath.c_str());
    }
    gOnURL = nullptr;
    if (gLockFD >= 0) close(gLockFD);
    gLockFD = -1;
}

}  // namespace Quarn
