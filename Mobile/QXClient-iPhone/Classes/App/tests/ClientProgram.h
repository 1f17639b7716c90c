#pragma once
// The real program under test: started as its own process on the tests' X server with a
// data folder of the test's, driven through its control socket, by xdotool and over
// AT-SPI as a person and assistive tools would.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace Quarn::ClientTest {

// The standard output of a command run to its end.
inline std::string RunCommand(const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& a : args) line += "'" + a + "' ";
    std::string out;
    if (FILE* pipe = popen(line.c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
        pclose(pipe);
    }
    return out;
}

class ClientProgram {
public:
    // A data folder of its own (kept across restarts of the program within a test).
    explicit ClientProgram(std::string dataRoot) : mDataRoot(std::move(dataRoot)) {}
    ~ClientProgram() { Stop(); }

    bool Start(const std::vector<std::string>& extra = {}) {
        std::filesystem::create_directories(mDataRoot);
        mSocket = mDataRoot + "/Temporary/control";
        std::vector<std::string> args{QX_CLIENT_PROGRAM, "--test-control", "control"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("QX_DATA_ROOT=", 0) != 0) env.push_back(*e);
        env.push_back("QX_DATA_ROOT=" + mDataRoot);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawn(&mPid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return false;
        for (int i = 0; i < 600; ++i) {
            if (Ask("ping") == "ok") return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // Quits and waits; the exit status (-1 when it had to be killed).
    int Stop() {
        if (mPid <= 0) return mStatus;
        Ask("quit");
        return WaitForExit();
    }

    // Waits for the program to end by itself (about 30 s at most, then it is killed); the
    // exit status, -1 when it had to be killed or ended by a signal.
    int WaitForExit() {
        if (mPid <= 0) return mStatus;
        for (int i = 0; i < 600; ++i) {
            int status = 0;
            if (waitpid(mPid, &status, WNOHANG) == mPid) {
                mPid = 0;
                return mStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        kill(mPid, SIGKILL);
        waitpid(mPid, nullptr, 0);
        mPid = 0;
        return mStatus = -1;
    }

    // One command, its whole answer; what came within a minute when the program stops
    // answering (an answer from a thread held in an alert never comes), so that a test
    // fails instead of waiting for ever.
    std::string Ask(const std::string& command) const {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return "";
        const timeval limit{60, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", mSocket.c_str());
        std::string answer;
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            const std::string line = command + "\n";
            if (write(fd, line.data(), line.size()) == ssize_t(line.size())) {
                char buf[65536];
                for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) answer.append(buf, size_t(n));
            }
        }
        close(fd);
        return answer;
    }

    std::string Value(const std::string& key) const {
        std::istringstream in(Ask("state"));
        for (std::string line; std::getline(in, line);)
            if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
        return "";
    }

    // Waits (the program's own pace) until the log has the line; false after about 30 s.
    bool WaitForLog(const std::string& line) const {
        for (int i = 0; i < 600; ++i) {
            if (HasLog(line)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    bool HasLog(const std::string& line) const { return ("\n" + Ask("log")).find("\n" + line + "\n") != std::string::npos; }

    // The frame (x, y, width, height) of the first view of the dump whose line has the text.
    bool FrameOf(const std::string& text, double frame[4]) const {
        std::istringstream in(Ask("dump-tree"));
        for (std::string line; std::getline(in, line);) {
            if (line.find(text) == std::string::npos) continue;
            const size_t open = line.rfind('(');
            if (open == std::string::npos) continue;
            return std::sscanf(line.c_str() + open, "(%lf,%lf,%lf,%lf)", &frame[0], &frame[1], &frame[2], &frame[3]) == 4;
        }
        return false;
    }

    // The child-index path ("0/2/1") from the window to the first view whose dump line has
    // the text; empty when there is none.
    std::string PathOf(const std::string& text) const {
        std::istringstream in(Ask("dump-tree"));
        std::vector<int> counts;  // children seen so far at each depth
        for (std::string line; std::getline(in, line);) {
            const size_t depth = line.find_first_not_of(' ') / 2;
            counts.resize(depth + 1, -1);
            ++counts[depth];
            if (depth > 0 && line.find(text) != std::string::npos) {
                std::string path;
                for (size_t d = 1; d <= depth; ++d) path += (path.empty() ? "" : "/") + std::to_string(counts[d]);
                return path;
            }
            counts.resize(depth + 1);
        }
        return "";
    }

    // The program's window, as xdotool finds it.
    std::string Window() const {
        std::istringstream in(RunCommand({"xdotool", "search", "--all", "--pid", std::to_string(mPid), "--name", "^Quarn$"}));
        std::string id;
        in >> id;
        return id;
    }

    // A key press (through the X server's test extension, as a keyboard would) with the
    // window focused.
    void PressKey(const std::string& key) const {
        const std::string window = Window();
        RunCommand({"xdotool", "windowfocus", "--sync", window});
        RunCommand({"xdotool", "key", key});
    }

    // Keys pressed on a window of the program (a dialog of its own, say) as a keyboard would:
    // the window focused, then the keys through the X server's test extension; nothing when
    // the window has gone. Not sent to the window by id: when the window goes between a
    // key's press and its release, xdotool ends on the X error with the key still held, and
    // the server repeats it into whatever has the focus next (later tests on the same
    // display too).
    static void KeysOn(const std::string& window, const std::string& keys) {
        for (char c : window)
            if (c < '0' || c > '9') return;
        RunCommand({"sh", "-c", "xdotool windowfocus --sync " + window + " 2>/dev/null && xdotool key " + keys});
    }

    // A click at the middle of the view whose dump line has the text, once it is laid out
    // (a view just added stands at an empty frame or the window's corner until then: a
    // click there would land behind it); false when it is missing or not laid out within
    // two seconds.
    bool ClickOn(const std::string& text) const {
        double f[4];
        if (!FrameOf(text, f)) return false;
        const auto unplaced = [&f] { return f[2] <= 0 || f[3] <= 0 || f[0] + f[2] / 2 <= 0 || f[1] + f[3] / 2 <= 0; };
        for (int i = 0; i < 40 && unplaced(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (!FrameOf(text, f)) return false;
        }
        if (unplaced()) return false;
        const std::string window = Window();
        if (window.empty()) return false;
        RunCommand({"xdotool", "mousemove", "--window", window, std::to_string(int(f[0] + f[2] / 2)),
             std::to_string(int(f[1] + f[3] / 2)), "click", "1"});
        // Then off the window, so that nothing stays hovered for later pictures.
        RunCommand({"xdotool", "mousemove", "1010", "760"});
        return true;
    }

    // A click at the middle of the push button of that name in any of the program's windows
    // (dialogs and viewers of their own too), found as assistive tools find it; tries every
    // 100 ms. False, with the test failed, when it never shows.
    bool PressButton(const std::string& name, int tries = 100) const {
        const char* source = std::getenv("QX_SOURCE_DIR");
        const std::string script =
            std::string(source ? source : ".") + "/Mobile/QXClient-iPhone/Classes/Input/tests/accessible_frame.py";
        std::string frame;
        for (int i = 0; i < tries; ++i) {
            frame = RunCommand({"/usr/bin/python3", script, std::to_string(mPid), "push button:" + name});
            if (!frame.empty() && frame.rfind("missing", 0) != 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        std::istringstream at(frame);
        int x = 0, y = 0, w = 0, h = 0;
        if (!(at >> x >> y >> w >> h)) {
            ADD_FAILURE() << "no button " << name << ": " << frame << "\n" << Ask("dump-tree");
            return false;
        }
        RunCommand({"xdotool", "mousemove", "--window", Window(), std::to_string(x + w / 2), std::to_string(y + h / 2),
                    "click", "1"});
        RunCommand({"xdotool", "mousemove", "1010", "760"});
        return true;
    }

    pid_t Pid() const { return mPid; }
    const std::string& DataRoot() const { return mDataRoot; }

private:
    std::string mDataRoot;
    std::string mSocket;
    pid_t mPid = 0;
    int mStatus = -1;
};

// Text carets steady in the programs started while it lives (the toolkit's settings in a
// configuration folder of their own below FOLDER): a blinking caret fades in from nothing
// after its entry takes the focus, so how much of it a picture holds depends on how soon the
// picture is taken.
class SteadyCarets {
public:
    explicit SteadyCarets(const std::string& folder) {
        const std::string config = folder + "/config";
        std::filesystem::create_directories(config + "/gtk-4.0");
        std::ofstream(config + "/gtk-4.0/settings.ini") << "[Settings]\ngtk-cursor-blink=false\n";
        if (const char* kept = std::getenv("XDG_CONFIG_HOME")) mKept = kept;
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    }
    ~SteadyCarets() {
        if (mKept) setenv("XDG_CONFIG_HOME", mKept->c_str(), 1);
        else unsetenv("XDG_CONFIG_HOME");
    }
    SteadyCarets(const SteadyCarets&) = delete;
    SteadyCarets& operator=(const SteadyCarets&) = delete;

private:
    std::optional<std::string> mKept;
};

// A fresh folder below the system's temporary folder.
inline std::string FreshFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qxclient-test.XXXXXX").string();
    return mkdtemp(pattern.data()) ? pattern : std::string();
}

}  // namespace Quarn::ClientTest
