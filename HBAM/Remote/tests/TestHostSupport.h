#pragma once
// What the end-to-end tests of the remote protocol share: certificates made for the test,
// a free loopback port, the test host program (qxtesthost) as a child process, and a
// client network stack set up to trust it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "HBAM/Network/RCNetworkStack.h"
#include "Support/Text/unistring.h"

namespace Quarn::TestHost {

namespace fs = std::filesystem;

inline std::string SourceDir() {
    const char* dir = std::getenv("QX_SOURCE_DIR");
    return dir ? dir : ".";
}

// One authority's certificates for a host name ("root.pem", "root-key.pem", "server.pem"
// and "client.pem" in the folder), made by the project's script; whether it made them.
// Every test case runs in a process of its own, and making the keys took longer than most
// cases: with QX_TEST_CERTS naming a cache folder (tools/test sets one in the build tree),
// each authority name and host is made once a day and copied from there. Two names are
// still two authorities.
inline bool MakeAuthority(const fs::path& folder, const std::string& authority,
                          const std::string& host = "localhost") {
    const auto make = [&host](const fs::path& into) {
        const std::string command =
            SourceDir() + "/tools/make-test-certs '" + host + "' '" + into.string() + "' >/dev/null";
        return std::system(command.c_str()) == 0;
    };
    const char* cacheFolder = std::getenv("QX_TEST_CERTS");
    if (cacheFolder == nullptr || *cacheFolder == '\0') return make(folder);
    const fs::path cache = cacheFolder;
    const fs::path made = cache / (authority + "@" + host);
    std::error_code error;
    fs::create_directories(cache, error);
    // The test cases running side by side make each authority once between them.
    const int lock = ::open((cache / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
        if (lock >= 0) ::close(lock);
        return make(folder);
    }
    const auto age = fs::file_time_type::clock::now() - fs::last_write_time(made / "client.pem", error);
    bool ready = !error && age < std::chrono::hours(24);
    if (!ready) {
        const fs::path fresh = cache / (authority + "@" + host + ".new");
        fs::remove_all(fresh, error);
        ready = make(fresh);
        if (ready) {
            fs::remove_all(made, error);
            fs::rename(fresh, made, error);
            ready = !error;
        }
    }
    ::close(lock);
    if (!ready) return make(folder);
    fs::create_directories(folder, error);
    for (const char* name : {"root.pem", "root-key.pem", "server.pem", "client.pem"}) {
        if (!fs::copy_file(made / name, folder / name, fs::copy_options::overwrite_existing, error)) return false;
    }
    return true;
}

// A folder of certificates per authority name ("<folder>/<authority>/root.pem",
// "server.pem" and "client.pem"); whether it made them all.
inline bool MakeCertificates(const fs::path& folder, const std::vector<std::string>& authorities) {
    fs::create_directories(folder);
    for (const std::string& authority : authorities) {
        if (!MakeAuthority(folder / authority, authority)) return false;
    }
    return true;
}

// A port nobody listens on just now, and a listener that keeps one taken.
struct Listener {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    uint16_t port = 0;
    Listener() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || ::listen(fd, 4) != 0)
            return;
        port = ntohs(address.sin_port);
    }
    ~Listener() { ::close(fd); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
};

// Runs start(port) on a port nobody listens on just now, and again on a fresh port while
// it does not serve there: another process can take a free port before whoever is to
// listen on it binds it. The port it serves on, or 0.
template <class Start>
uint16_t OnFreePort(Start&& start, int tries = 5) {
    for (int attempt = 0; attempt < tries; ++attempt) {
        const uint16_t port = Listener().port;
        if (port != 0 && start(port)) return port;
    }
    return 0;
}

// The test host as a child process: its standard input is a pipe whose closing stops it;
// its standard output stays readable line by line.
struct HostProcess {
    std::string program = QX_TESTHOST_PATH;  // what runs: the test host unless set otherwise
    std::string keyFile = "server.pem";       // the certificate it presents, in the folder given
    pid_t pid = -1;
    int input = -1;
    int output = -1;
    std::string firstLine;  // what it printed first ("port N ready" when it serves)
    int status = -1;        // its exit status once waited for
    bool killed = false;    // ended on purpose by a signal

    // Starts the host on the port with the certificates of one authority, plus extra
    // options. False only when the process could not be made; firstLine tells whether it
    // serves.
    bool Start(uint16_t port, const fs::path& certificates, const std::vector<std::string>& extra = {}) {
        Stop();
        firstLine.clear();
        status = -1;
        // Everything the child needs is made before the fork: a child of a threaded
        // process may only call async-signal-safe functions until it executes.
        std::vector<std::string> arguments{"qxtesthost", "--port", std::to_string(port), "--ca",
                                           (certificates / "root.pem").string(), "--key",
                                           (certificates / keyFile).string()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return false;
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return false;
        }
        pid = ::fork();
        if (pid == 0) {
            // A group of its own, led by the host, whose parent (this test) is in another
            // group of the session: the group is never orphaned while the test runs. In the
            // test's group a process ending elsewhere could orphan it while a test holds the
            // host stopped, and the kernel then ends the stopped host with a hang-up.
            ::setpgid(0, 0);
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            // The test process's sockets and pipes stay out of the host: a host that
            // kept another host's input or a client's socket open would outlive its
            // stop or hold a dead link up.
            for (int fd = 3; fd < 1024; ++fd) ::close(fd);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        if (pid < 0) {
            ::close(in[1]);
            ::close(out[0]);
            return false;
        }
        input = in[1];
        output = out[0];
        ReadLine(firstLine);
        return true;
    }
    // Starts the host as Start does, on a free port and again on a fresh one when it
    // cannot serve there; the port it serves on ("port N ready" in firstLine), or 0.
    uint16_t StartOnFreePort(const fs::path& certificates, const std::vector<std::string>& extra = {}) {
        return OnFreePort([&](uint16_t port) {
            return Start(port, certificates, extra) && firstLine == "port " + std::to_string(port) + " ready";
        });
    }
    // The next line the host prints, waiting at most the time given (so that a host that
    // says nothing fails the test instead of hanging it); false when none came whole.
    bool ReadLine(std::string& line, int timeoutMilliseconds = 60000) {
        line.clear();
        char c;
        pollfd ready{output, POLLIN, 0};
        while (output >= 0 && ::poll(&ready, 1, timeoutMilliseconds) == 1 && ::read(output, &c, 1) == 1) {
            if (c == '\n') return true;
            line += c;
        }
        return false;
    }
    // Closes its input and waits for it to end. A host that served and then ends badly
    // (an exit status other than 0, a signal it was not sent here, a sanitizer's report, no
    // end within two minutes) stops the test program with what it saw: its tests would
    // pass unseen otherwise.
    void Stop() {
        if (input >= 0) ::close(input);
        input = -1;
        if (pid > 0) {
            bool ended = false;
            for (int wait = 0; wait < 12000 && !ended; ++wait) {
                ended = ::waitpid(pid, &status, WNOHANG) == pid;
                if (!ended) ::usleep(10000);
            }
            if (!ended) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
            }
            const bool served = firstLine.ends_with(" ready");
            const bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            if (served && !killed && (!ended || !clean)) {
                std::fprintf(stderr, "test host %d ended badly: %s %d\n", int(pid),
                             !ended ? "no end, killed; status" : WIFEXITED(status) ? "exit status" : "signal",
                             WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
                std::abort();
            }
        }
        pid = -1;
        killed = false;
        if (output >= 0) ::close(output);
        output = -1;
    }
    // Ends it at once, as a crash would.
    void Kill() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            killed = true;
        }
        Stop();
    }
    ~HostProcess() { Stop(); }
};

// Sets a client stack to trust the host certificates of one authority and present the
// certificate of another, with only its own broker options (no configuration file).
inline void ConfigureClient(RCNetworkStack& client, const fs::path& folder, const char* trusts = "ours",
                            const char* presents = "ours") {
    client.mCertificateAuthorityFile = (folder / trusts / "root.pem").string();
    client.mClientKeyFile = (folder / presents / "client.pem").string();
    unistring posix;
    posix.ConvertFromStdString((folder / "x").string(), 1);
    client.mConfigFolder.SetCommandLineFormat(posix);
    client.mConfigFolder.mName.clear();
}

}  // namespace Quarn::TestHost
