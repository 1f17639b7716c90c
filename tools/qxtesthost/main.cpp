// qxtesthost: hosts this process's remote object on a loopback port over TLS, for tests
// that need a real host to talk to. Besides the storage engine's own calls it serves a
// few test-only transactions:
//   28673 (0x7001) sum:    pops a 16-bit b and then a 32-bit a (pushed a, b); replies
//                          a + b (32 bits), ~b (16 bits) and the request's session id.
//   -100           note:   one-way; pops a 32-bit value and adds it to the note total.
//   28675 (0x7003) notes:  replies the note total (32 bits).
// Prints "port N ready" once it serves; stops when its standard input closes or on
// SIGTERM.
//
//   qxtesthost --port N --ca FILE --key FILE [--interface ADDRESS] [--config-folder DIR]
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/Network/RCNetworkStack.h"
#include "HBAM/Remote/RCTransaction.h"
#include "Support/Runtime/Thread.h"
#include "Support/Text/unistring.h"

using namespace Quarn;

namespace {

constexpr int16_t kSumCode = 0x7001;
constexpr int16_t kNoteCode = -100;
constexpr int16_t kNotesCode = 0x7003;

std::atomic<uint32_t> gNoteTotal{0};

class SumCall : public RCTransaction {
public:
    using RCTransaction::RCTransaction;
    void Perform() override {
        uint32_t a = 0;
        uint16_t b = 0;
        if (Pop(b) != 0 || Pop(a) != 0) throw std::runtime_error("short request");
        ResetReplyPush();
        Push(uint32_t(a + b));
        Push(uint16_t(~b));
        Push(mSessionID);
    }
};

class NoteCall : public RCTransaction {
public:
    using RCTransaction::RCTransaction;
    void Perform() override {
        uint32_t value = 0;
        if (Pop(value) == 0) gNoteTotal += value;
    }
};

class NotesCall : public RCTransaction {
public:
    using RCTransaction::RCTransaction;
    void Perform() override {
        ResetReplyPush();
        Push(gNoteTotal.load());
    }
};

template <class Call>
RCTransaction* Create(RCConnection& connection, uint32_t capacity, void* buffer, uint32_t length) {
    return new Call(0, connection, capacity, buffer, length);
}

// Written by the SIGTERM handler so that the main thread's poll wakes.
int gStopPipe[2] = {-1, -1};

void OnTerminate(int) {
    const char byte = 0;
    [[maybe_unused]] ssize_t ignored = ::write(gStopPipe[1], &byte, 1);
}

// Blocks until standard input closes (or fails) or SIGTERM arrives.
void WaitForStop() {
    char buffer[256];
    for (;;) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {gStopPipe[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        if (fds[0].revents != 0) {
            const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (got <= 0 && !(got < 0 && errno == EINTR)) return;
        }
    }
}

int Usage() {
    std::fprintf(stderr,
                 "usage: qxtesthost --port N --ca FILE --key FILE [--interface ADDRESS] [--config-folder DIR]\n");
    return 2;
}

int Serve(RCNetworkStack& stack) {
    stack.mTransactionMap.RegisterTransactionClass(kSumCode, &Create<SumCall>, "TestSum");
    stack.mTransactionMap.RegisterTransactionClass(kNoteCode, &Create<NoteCall>, "TestNote");
    stack.mTransactionMap.RegisterTransactionClass(kNotesCode, &Create<NotesCall>, "TestNotes");
    const Error started = stack.Initialize(false);
    if (started != 0) {
        std::fprintf(stderr, "qxtesthost: cannot host on port %u (error %d)\n", unsigned(stack.mHostingPort),
                     int(started));
        stack.Uninitialize();
        return 1;
    }
    std::printf("port %u ready\n", unsigned(stack.mHostingPort));
    std::fflush(stdout);
    WaitForStop();
    return stack.Uninitialize() == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    long port = -1;
    std::string authority, key, interface = "127.0.0.1", configFolder;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const char* value = argv[i + 1];
        if (option == "--port") {
            char* end = nullptr;
            port = std::strtol(value, &end, 10);
            if (*value == '\0' || *end != '\0' || port < 1 || port > 65535) return Usage();
        } else if (option == "--ca") {
            authority = value;
        } else if (option == "--key") {
            key = value;
        } else if (option == "--interface") {
            interface = value;
        } else if (option == "--config-folder") {
            configFolder = value;
        } else {
            return Usage();
        }
    }
    if (argc % 2 != 1 || port < 0 || authority.empty() || key.empty()) return Usage();

    if (::pipe(gStopPipe) != 0) return 1;
    struct sigaction action {};
    action.sa_handler = OnTerminate;
    ::sigaction(SIGTERM, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    Thread::InitializeSupport("Main");
    HBEngine::Startup(4096);
    int status = 1;
    {
        RCNetworkStack stack;
        stack.mHostingPort = uint16_t(port);
        stack.mHostingInterface = interface;
        stack.mCertificateAuthorityFile = authority;
        stack.mKeyFile = key;
        // Only the options given here apply unless a folder with the broker's
        // configuration file is named.
        unistring folder;
        folder.ConvertFromStdString((configFolder.empty() ? std::string("/nonexistent") : configFolder) + "/x", 1);
        stack.mConfigFolder.SetCommandLineFormat(folder);
        stack.mConfigFolder.mName.clear();
        status = Serve(stack);
    }
    HBEngine::Shutdown();
    Thread::ShutdownSupport();
    return status;
}
