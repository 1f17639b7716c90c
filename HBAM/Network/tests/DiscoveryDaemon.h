#pragma once
// A message bus and a service daemon of a test's own, for the tests of host discovery.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "HBAM/Network/RCDiscovery.h"
#include "HBAM/Network/RCNetworkStack.h"
#include "Support/Runtime/MsgQ.h"

namespace Quarn {

// A message bus and a service daemon of the test's own. The daemon runs in a network
// namespace of its own with one virtual interface (192.0.2.10 and 2001:db8::10), so that nothing reaches
// any network; the test talks to it over the bus's socket in a temporary folder.
class DiscoveryDaemon : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sReason.clear();
        if (geteuid() != 0 || access("/usr/sbin/avahi-daemon", X_OK) != 0 || access("/usr/bin/dbus-daemon", X_OK) != 0 ||
            access("/usr/bin/unshare", X_OK) != 0) {
            sReason = "needs root, avahi-daemon, dbus-daemon and unshare";
            return;
        }
        // One folder per process: the bus library reads the bus address once.
        char folder[] = "/tmp/qxdiscoXXXXXX";
        if (sFolder.empty() && mkdtemp(folder)) sFolder = folder;
        if (sFolder.empty() || (mkdir(sFolder.c_str(), 0700) != 0 && errno != EEXIST)) {
            sReason = "no temporary folder";
            return;
        }
        WriteFile(sFolder + "/bus.conf",
                  "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                  "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n<busconfig><type>system</type>"
                  "<listen>unix:path=" + sFolder + "/bus</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                  "<allow user=\"*\"/><allow own=\"*\"/><allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
                  "</policy></busconfig>\n");
        WriteFile(sFolder + "/avahi.conf",
                  "[server]\nuse-ipv4=yes\nuse-ipv6=yes\nallow-interfaces=qx0\nenable-dbus=yes\n[wide-area]\n"
                  "enable-wide-area=no\n[publish]\npublish-hinfo=no\npublish-workstation=no\n");
        const std::string bus = "unix:path=" + sFolder + "/bus";
        setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.c_str(), 1);
        sBusPid = Spawn("exec dbus-daemon --config-file=" + sFolder + "/bus.conf --nofork --nopidfile");
        sDaemonPid = Spawn("exec unshare --net --mount sh -c 'ip link add qx0 type veth peer name qx1 && "
                           "ip link set qx0 multicast on && ip link set qx0 addrgenmode none && ip link set qx1 up && "
                           "ip link set qx0 up && ip addr add 192.0.2.10/24 dev qx0 && "
                           "ip addr add 2001:db8::10/64 dev qx0 nodad && mount -t tmpfs tmpfs /run && "
                           "mkdir -p /run/avahi-daemon && exec avahi-daemon -f " + sFolder +
                           "/avahi.conf --no-drop-root --no-chroot --no-rlimits' >" + sFolder + "/avahi.log 2>&1");
        // Wait (bounded) until a browser can reach the daemon.
        for (int i = 0; i < 100; ++i) {
            MsgQ queue;
            RCNetworkStack stack;
            std::unique_ptr<BonjourBrowser> browser(stack.PlatformNewLocalHostListBrowser(queue));
            if (browser) return;
            usleep(100000);
        }
        sReason = "the service daemon did not start (see " + sFolder + "/avahi.log)";
    }

    static void TearDownTestSuite() {
        for (pid_t* pid : {&sDaemonPid, &sBusPid}) {
            if (*pid <= 0) continue;
            kill(*pid, SIGTERM);
            waitpid(*pid, nullptr, 0);
            *pid = 0;
        }
        if (sFolder.empty()) return;
        for (const char* name : {"/bus", "/bus.conf", "/avahi.conf", "/avahi.log"}) unlink((sFolder + name).c_str());
        rmdir(sFolder.c_str());
    }

    void SetUp() override {
        if (!sReason.empty()) GTEST_SKIP() << "no service daemon: " << sReason;
    }

    static void WriteFile(const std::string& path, const std::string& text) {
        FILE* file = fopen(path.c_str(), "w");
        if (!file) return;
        fputs(text.c_str(), file);
        fclose(file);
    }

    static pid_t Spawn(const std::string& command) {
        const pid_t parent = getpid();
        pid_t pid = fork();
        if (pid == 0) {
            // Gone with the test, should it end without stopping them (also when it ended
            // before the request was made).
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(127);
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        return pid;
    }

    // The next host message, waiting at most the given seconds; null when none came.
    static std::unique_ptr<HostInfo> NextHost(MsgQ& queue, int seconds) {
        timespec deadline;
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += seconds;
        Msg* message = queue.GetMsgUntil(deadline);
        return std::unique_ptr<HostInfo>(static_cast<HostInfo*>(message));
    }

    // Waits (bounded) until the stack is advertised under the name.
    static bool WaitForRegisteredName(RCNetworkStack& stack, const unistring& name) {
        for (int i = 0; i < 400 && stack.GetRegisteredHostName() != name; ++i) usleep(50000);
        return stack.GetRegisteredHostName() == name;
    }

    // The messages that come for the named service until want of them came (bounded).
    static std::vector<std::unique_ptr<HostInfo>> HostsNamed(MsgQ& queue, const unistring& name, size_t want) {
        std::vector<std::unique_ptr<HostInfo>> hosts;
        while (hosts.size() < want) {
            std::unique_ptr<HostInfo> host = NextHost(queue, 30);
            if (!host) break;
            if (host->mServiceName == name) hosts.push_back(std::move(host));
        }
        return hosts;
    }

    static inline std::string sReason;
    static inline std::string sFolder;
    static inline pid_t sBusPid = 0;
    static inline pid_t sDaemonPid = 0;
};


}  // namespace Quarn
