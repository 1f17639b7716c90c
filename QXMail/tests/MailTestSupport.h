#pragma once
// Shared by the mail tests: a temporary folder, JSON text, running a Python script, test
// certificates and the test SMTP server.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace Quarn::MailTest {

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qxmail.XXXXXX").string();
        if (mkdtemp(pattern.data())) mPath = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!mPath.empty()) std::filesystem::remove_all(mPath, ignored);
    }
    const std::string& Path() const { return mPath; }
    std::string File(const std::string& name) const { return mPath + "/" + name; }

private:
    std::string mPath;
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A JSON string of UTF-8 text.
inline std::string Json(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char escape[8];
            snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

inline std::string SourceDir() {
    const char* dir = getenv("QX_SOURCE_DIR");
    return dir ? dir : ".";
}

// Runs /usr/bin/python3 on a script of the mail tests with the arguments; answers its
// exit status and fills output with what it printed.
inline int RunPython(const std::string& script, const std::string& arguments, std::string& output,
                     const std::string& outputFile) {
    std::string command = "/usr/bin/python3 " + SourceDir() + "/QXMail/tests/" + script + " " + arguments + " >" +
                          outputFile + " 2>&1";
    int status = std::system(command.c_str());
    output = ReadFile(outputFile);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Certificates of two test authorities, made once per machine and day by the project's
// maker: "localhost" signed by the first, "otherhost" by the second. A cached set is
// shared by the test processes; a new one is made beside it and renamed into place.
struct Certificates {
    std::string trustedRoot, localhost;     // the first authority
    std::string otherRoot, otherhost;       // the second
};

inline bool MakeCertificates(const std::string& host, const std::string& folder) {
    std::string command = SourceDir() + "/tools/make-test-certs " + host + " " + folder + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

inline const Certificates& TestCertificates() {
    static Certificates certificates = [] {
        std::string base = (std::filesystem::temp_directory_path() / ("qxmail-test-certs-" + std::to_string(getuid()))).string();
        auto fresh = [&] {
            struct stat info {};
            return stat((base + "/other/server.pem").c_str(), &info) == 0 && time(nullptr) - info.st_mtime < 86400;
        };
        if (!fresh()) {
            std::string work = base + ".XXXXXX";
            if (mkdtemp(work.data()) && MakeCertificates("localhost", work + "/local") &&
                MakeCertificates("otherhost", work + "/other")) {
                std::error_code ignored;
                if (rename(work.c_str(), base.c_str()) != 0) {
                    if (!fresh()) {  // a stale set: put aside, then this one in its place
                        std::string old = base + ".old." + std::to_string(getpid());
                        std::filesystem::rename(base, old, ignored);
                        std::filesystem::remove_all(old, ignored);
                    }
                    if (rename(work.c_str(), base.c_str()) != 0) std::filesystem::remove_all(work, ignored);
                }
            }
        }
        return Certificates{base + "/local/root.pem", base + "/local/server.pem", base + "/other/root.pem",
                            base + "/other/server.pem"};
    }();
    return certificates;
}

// The test SMTP server (aiosmtpd) on a free loopback port, stopped by its process id.
class TestServer {
public:
    explicit TestServer(std::vector<std::string> options) {
        std::vector<std::string> arguments = {"/usr/bin/python3", SourceDir() + "/QXMail/tests/smtp_server.py",
                                              mFolder.Path()};
        arguments.insert(arguments.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        // Its output goes to a file of its own folder, not to the test's pipes.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        std::string output = mFolder.File("output.txt");
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawn(&mPid, argv[0], &actions, nullptr, argv.data(), environ) != 0) mPid = -1;
        posix_spawn_file_actions_destroy(&actions);
        for (int i = 0; i < 200 && mPid > 0 && mPort == 0; ++i) {
            std::string port = ReadFile(mFolder.File("port"));
            if (!port.empty()) mPort = atoi(port.c_str());
            else std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
    ~TestServer() {
        if (mPid > 0) {
            kill(mPid, SIGTERM);
            waitpid(mPid, nullptr, 0);
        }
    }
    int Port() const { return mPort; }
    std::string Log() const { return ReadFile(mFolder.File("log.jsonl")); }
    size_t Count(const std::string& event) const {
        std::string log = Log(), key = "\"event\": \"" + event + "\"";
        size_t count = 0;
        for (size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + 1)) ++count;
        return count;
    }
    std::string Delivered(int n) const { return ReadFile(mFolder.File("message-" + std::to_string(n) + ".eml")); }

private:
    TempFolder mFolder;
    pid_t mPid = -1;
    int mPort = 0;
};

}  // namespace Quarn::MailTest
