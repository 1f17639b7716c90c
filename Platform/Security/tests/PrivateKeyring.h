#pragma once
// A private session bus with an unlocked keyring daemon on it, its files below one
// folder, for the secret store's tests and benchmark. It points this process's
// environment at itself; the daemon leaves with the bus.

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

extern char** environ;

namespace Quarn::Platform::Security {

class PrivateKeyring {
public:
    static bool Available() {
        return std::system("command -v dbus-daemon >/dev/null && command -v gnome-keyring-daemon >/dev/null") == 0;
    }
    bool Start(const std::string& root) {
        const std::string runtime = root + "/run";
        ::mkdir(runtime.c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        ::setenv("HOME", root.c_str(), 1);
        int out[2];
        if (::pipe(out) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char* busArgs[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>("--session"),
                           const_cast<char*>("--nofork"), const_cast<char*>("--print-address=1"), nullptr};
        const int spawned = posix_spawnp(&mBus, "dbus-daemon", &actions, nullptr, busArgs, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (spawned != 0) {
            ::close(out[0]);
            mBus = 0;
            return false;
        }
        std::string address;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') address += c;
        ::close(out[0]);
        if (address.empty()) return false;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        // The daemon reads the login password on its standard input, unlocks (making) the
        // login keyring, and stays on the bus until the bus goes.
        const std::string command = "printf test-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }
    ~PrivateKeyring() {
        if (mBus > 0) {
            ::kill(mBus, SIGTERM);
            int status;
            ::waitpid(mBus, &status, 0);
        }
    }

private:
    pid_t mBus = 0;
};

}  // namespace Quarn::Platform::Security
