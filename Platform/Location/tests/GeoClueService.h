#pragma once
// The system's location service of a test's own: a message bus in a temporary folder, the
// location daemon on it with its own configuration in a mount and network namespace of its
// own (so it reaches no network), its demonstration agent, and a satellite receiver played
// by the test: a local socket that hands the daemon the fixes the test sends.

#include <gio/gio.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace Quarn::LocationTest {

class GeoClueService {
public:
    static constexpr const char* kDaemon = "/usr/libexec/geoclue";
    static constexpr const char* kAgent = "/usr/libexec/geoclue-2.0/demos/agent";
    static constexpr const char* kDaemonConfig = "/etc/geoclue/geoclue.conf";

    struct Options {
        bool service = true;  // false: the bus alone, with no location service on it
        bool allowed = true;  // whether the service's configuration lets this program ask
    };

    GeoClueService() = default;
    GeoClueService(const GeoClueService&) = delete;
    GeoClueService& operator=(const GeoClueService&) = delete;
    ~GeoClueService() { Stop(); }

    // Empty when everything runs; else why the service cannot run here.
    std::string Start(const std::string& desktopId, Options options) {
        for (const char* tool : {"/usr/bin/dbus-daemon", "/usr/bin/unshare", "/usr/bin/mount"})
            if (access(tool, X_OK) != 0) return std::string("no ") + tool;
        if (options.service && (access(kDaemon, X_OK) != 0 || access(kAgent, X_OK) != 0 || access(kDaemonConfig, R_OK) != 0))
            return "the location service's package (geoclue-2.0) is not installed";
        // A fix's time is a time of day: keep clear of midnight, when "ten seconds ago" is yesterday.
        for (int i = 0; i < 20 && SecondOfDay() < 15; ++i) sleep(1);
        char folder[] = "/tmp/qxgeoXXXXXX";
        if (!mkdtemp(folder)) return "no temporary folder";
        mFolder = folder;
        Write(mFolder + "/bus.conf",
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
              "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n<busconfig><type>system</type>"
              "<listen>unix:path=" + mFolder + "/bus</listen><auth>EXTERNAL</auth><policy context=\"default\">"
              "<allow user=\"*\"/><allow own=\"*\"/><allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
              "</policy></busconfig>\n");
        // Only the receiver on the socket as a source: the others would ask modems, wireless
        // networks or a web service.
        Write(mFolder + "/geoclue.conf", "[agent]\nwhitelist=geoclue-demo-agent\n[network-nmea]\nenable=true\n"
                                         "[3g]\nenable=false\n[cdma]\nenable=false\n[modem-gps]\nenable=false\n"
                                         "[wifi]\nenable=false\nsubmit-data=false\n[compass]\nenable=false\n[" + desktopId +
                                         "]\nallowed=" + (options.allowed ? "true" : "false") + "\nsystem=true\nusers=\n");
        if (!Listen()) return "no local socket for the receiver";
        mAddress = "unix:path=" + mFolder + "/bus";
        mOldAddress = getenv("DBUS_SYSTEM_BUS_ADDRESS") ? getenv("DBUS_SYSTEM_BUS_ADDRESS") : "";
        mHadOldAddress = getenv("DBUS_SYSTEM_BUS_ADDRESS") != nullptr;
        setenv("DBUS_SYSTEM_BUS_ADDRESS", mAddress.c_str(), 1);
        mBus = Spawn("exec dbus-daemon --config-file=" + mFolder + "/bus.conf --nofork --nopidfile >" + mFolder + "/bus.log 2>&1");
        GDBusConnection* bus = nullptr;
        for (int i = 0; i < 100 && !bus; ++i) {
            bus = g_dbus_connection_new_for_address_sync(
                mAddress.c_str(),
                GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, nullptr);
            if (!bus) usleep(50000);
        }
        if (!bus) return "the message bus did not start (see " + mFolder + "/bus.log)";
        g_object_unref(bus);
        if (!options.service) return "";
        // As root the daemon gets a mount namespace of its own; otherwise a user namespace
        // makes one, with this user as its root.
        const std::string user = geteuid() == 0 ? "" : "--user --map-root-user ";
        const std::string probe = "unshare " + user + "--net --mount sh -c 'mount --bind " + mFolder + "/geoclue.conf " +
                                  kDaemonConfig + "' >/dev/null 2>&1";
        if (std::system(probe.c_str()) != 0)
            return "cannot make a mount and network namespace for the location service (unshare " + user + "--net --mount)";
        mDaemon = Spawn("G_MESSAGES_DEBUG=Geoclue exec unshare " + user + "--net --mount sh -c 'mount --bind " + mFolder +
                        "/geoclue.conf " + kDaemonConfig + " && exec " + kDaemon + " --timeout=0 --nmea-socket=" + mFolder +
                        "/nmea' >" + mFolder + "/geoclue.log 2>&1");
        if (!WaitForLog("Available accuracy level", 10)) return "the location service did not start (see " + LogPath() + ")";
        mAgent = Spawn(std::string("exec ") + kAgent + " >" + mFolder + "/agent.log 2>&1");
        if (!WaitForLog("New agent for user", 10)) return "the location service's agent did not start (see " + LogPath() + ")";
        return "";
    }

    void Stop() {
        {
            std::lock_guard lock(mMutex);
            mStopping = true;
        }
        if (mWake[1] >= 0) (void)write(mWake[1], "x", 1);
        if (mAcceptor.joinable()) mAcceptor.join();
        for (int* fd : {&mListen, &mWake[0], &mWake[1]})
            if (*fd >= 0) close(*fd), *fd = -1;
        for (int fd : mReceivers) close(fd);
        mReceivers.clear();
        for (pid_t* pid : {&mAgent, &mDaemon, &mBus}) {
            if (*pid <= 0) continue;
            kill(*pid, SIGTERM);
            waitpid(*pid, nullptr, 0);
            *pid = 0;
        }
        if (!mAddress.empty()) {
            if (mHadOldAddress)
                setenv("DBUS_SYSTEM_BUS_ADDRESS", mOldAddress.c_str(), 1);
            else
                unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
            mAddress.clear();
        }
        if (mFolder.empty()) return;
        for (const char* name : {"/bus", "/bus.conf", "/bus.log", "/geoclue.conf", "/geoclue.log", "/agent.log", "/nmea"})
            unlink((mFolder + name).c_str());
        rmdir(mFolder.c_str());
        mFolder.clear();
    }

    // The receiver's fix, sent now and to every later connection of the daemon: `hdop` is the
    // satellites' horizontal dilution, from which the daemon tells its accuracy; the fix was
    // taken `ageSeconds` ago.
    void SendFix(double latitude, double longitude, double altitude, double hdop, int ageSeconds) {
        const time_t taken = time(nullptr) - ageSeconds;
        tm utc{};
        gmtime_r(&taken, &utc);
        char body[160];
        std::snprintf(body, sizeof body, "GPGGA,%02d%02d%02d.00,%s,%c,%s,%c,1,08,%.1f,%.1f,M,0.0,M,,", utc.tm_hour, utc.tm_min,
                      utc.tm_sec, Degrees(latitude, 2).c_str(), latitude < 0 ? 'S' : 'N', Degrees(longitude, 3).c_str(),
                      longitude < 0 ? 'W' : 'E', hdop, altitude);
        unsigned sum = 0;
        for (const char* c = body; *c; ++c) sum ^= static_cast<unsigned char>(*c);
        char sentence[200];
        std::snprintf(sentence, sizeof sentence, "$%s*%02X\r\n", body, sum);
        std::lock_guard lock(mMutex);
        mSentence = sentence;
        for (int fd : mReceivers) (void)send(fd, mSentence.data(), mSentence.size(), MSG_NOSIGNAL);
    }

    std::string LogPath() const { return mFolder + "/geoclue.log"; }
    std::string Log() const {
        std::ifstream in(LogPath());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    static int SecondOfDay() {
        const time_t now = time(nullptr);
        tm utc{};
        gmtime_r(&now, &utc);
        return utc.tm_hour * 3600 + utc.tm_min * 60 + utc.tm_sec;
    }
    // Degrees as the receiver writes them: whole degrees, then minutes.
    static std::string Degrees(double value, int width) {
        const double a = std::fabs(value);
        const int whole = int(a);
        char text[32];
        std::snprintf(text, sizeof text, "%0*d%07.4f", width, whole, (a - whole) * 60);
        return text;
    }
    static void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    static pid_t Spawn(const std::string& command) {
        const pid_t pid = fork();
        if (pid == 0) {
            // Gone with the test, should it end without stopping them.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        return pid;
    }
    bool WaitForLog(const char* line, int seconds) {
        for (int i = 0; i < seconds * 20; ++i) {
            if (Log().find(line) != std::string::npos) return true;
            usleep(50000);
        }
        return false;
    }
    // The receiver's socket; a thread takes the daemon's connections and hands each the last fix.
    bool Listen() {
        mListen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (mListen < 0 || pipe2(mWake, O_CLOEXEC) != 0) return false;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = mFolder + "/nmea";
        if (path.size() >= sizeof address.sun_path) return false;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        if (bind(mListen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(mListen, 4) != 0) return false;
        mAcceptor = std::thread([this] {
            for (;;) {
                pollfd fds[2] = {{mListen, POLLIN, 0}, {mWake[0], POLLIN, 0}};
                if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
                if (fds[1].revents) return;
                if (!(fds[0].revents & POLLIN)) continue;
                const int fd = accept4(mListen, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) continue;
                std::lock_guard lock(mMutex);
                if (mStopping) {
                    close(fd);
                    return;
                }
                if (!mSentence.empty()) (void)send(fd, mSentence.data(), mSentence.size(), MSG_NOSIGNAL);
                mReceivers.push_back(fd);
            }
        });
        return true;
    }

    std::string mFolder, mAddress, mOldAddress;
    bool mHadOldAddress = false;
    pid_t mBus = 0, mDaemon = 0, mAgent = 0;
    int mListen = -1;
    int mWake[2] = {-1, -1};
    std::thread mAcceptor;
    std::mutex mMutex;
    bool mStopping = false;
    std::string mSentence;
    std::vector<int> mReceivers;
};

}  // namespace Quarn::LocationTest
