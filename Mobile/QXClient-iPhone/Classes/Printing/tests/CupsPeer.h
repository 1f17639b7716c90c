#pragma once
// A print scheduler of its own for one test: cupsd on a free loopback port with a private
// server root, spool and logs in the test's folder, and one queue ("qxtest", the default)
// whose jobs' documents stay in the spool (the document the program sent, as received).
// The program is pointed at it through CUPS_SERVER.
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "Mobile/QXClient-iPhone/Classes/App/tests/ClientProgram.h"

extern char** environ;

namespace Quarn::ClientTest {

class CupsPeer {
public:
    CupsPeer() = default;
    CupsPeer(const CupsPeer&) = delete;
    CupsPeer& operator=(const CupsPeer&) = delete;
    ~CupsPeer() { Stop(); }

    // Starts the scheduler and makes the queue; false (with the reason) when it cannot.
    bool Start(const std::string& folder, std::string& why) {
        namespace fs = std::filesystem;
        mFolder = folder;
        for (const char* sub : {"etc/ppd", "spool/tmp", "cache", "state/certs", "log"}) fs::create_directories(folder + "/" + sub);
        // The scheduler's own user reads and writes below it.
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            fs::permissions(entry.path(), fs::perms::all, fs::perm_options::add);
        fs::permissions(folder, fs::perms::all, fs::perm_options::add);
        mPort = FreePort();
        if (!mPort) {
            why = "no free port";
            return false;
        }
        std::ofstream(folder + "/etc/cupsd.conf")
            << "Listen 127.0.0.1:" << mPort << "\nLogLevel warn\nBrowsing Off\nDefaultAuthType None\n"
            << "WebInterface No\nPreserveJobFiles Yes\nMaxJobs 0\n"
            << "<Location />\nOrder allow,deny\nAllow all\n</Location>\n"
            << "<Location /admin>\nOrder allow,deny\nAllow all\n</Location>\n"
            << "<Policy default>\nJobPrivateValues none\n<Limit All>\nOrder allow,deny\nAllow all\n</Limit>\n</Policy>\n";
        std::ofstream(folder + "/etc/cups-files.conf")
            << "ServerRoot " << folder << "/etc\nRequestRoot " << folder << "/spool\nTempDir " << folder
            << "/spool/tmp\nCacheDir " << folder << "/cache\nStateDir " << folder << "/state\nErrorLog " << folder
            << "/log/error_log\nAccessLog " << folder << "/log/access_log\nPageLog " << folder
            << "/log/page_log\nServerBin /usr/lib/cups\nDataDir /usr/share/cups\nFileDevice Yes\n"
            << "User lp\nGroup lp\nSystemGroup root\n";
        const std::vector<std::string> args = {"/usr/sbin/cupsd", "-f", "-c", folder + "/etc/cupsd.conf",
                                               "-s", folder + "/etc/cups-files.conf"};
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&mPid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            mPid = 0;
            why = "cupsd did not start";
            return false;
        }
        for (int i = 0; i < 100 && Run({"lpstat", "-h", Server(), "-r"}).find("is running") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (Run({"lpstat", "-h", Server(), "-r"}).find("is running") == std::string::npos) {
            why = "the scheduler does not answer";
            return false;
        }
        // A queue that takes the document as sent.
        Run({"lpadmin", "-h", Server(), "-p", "qxtest", "-E", "-v", "file:///dev/null", "-m", "raw"});
        Run({"lpadmin", "-h", Server(), "-d", "qxtest"});
        if (Run({"lpstat", "-h", Server(), "-p", "qxtest"}).find("qxtest") == std::string::npos) {
            why = "no queue: " + Run({"lpstat", "-h", Server(), "-p"});
            return false;
        }
        return true;
    }

    void Stop() {
        if (mPid <= 0) return;
        kill(mPid, SIGTERM);
        int status = 0;
        waitpid(mPid, &status, 0);
        mPid = 0;
    }

    std::string Server() const { return "127.0.0.1:" + std::to_string(mPort); }
    // Runs a client command against this scheduler.
    std::string Run(const std::vector<std::string>& args) const { return RunCommand(args); }

    // The documents of the jobs received so far, oldest first.
    std::vector<std::string> Documents() const {
        std::vector<std::string> out;
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(mFolder + "/spool", ignored)) {
            const std::string name = entry.path().filename();
            if (name.size() > 1 && name[0] == 'd') out.push_back(entry.path());
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // Waits (about 20 s) until count documents have come.
    std::vector<std::string> WaitForDocuments(size_t count) const {
        std::vector<std::string> now;
        for (int i = 0; i < 400; ++i) {
            now = Documents();
            if (now.size() >= count) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return now;
    }
    // The names of the jobs received, as the scheduler keeps them in its control files
    // (the job's attributes in IPP's encoding), one "job-name (nameWithoutLanguage) = NAME"
    // line each.
    std::string JobNames() const {
        std::string out;
        std::error_code ignored;
        std::vector<std::string> controls;
        for (const auto& entry : std::filesystem::directory_iterator(mFolder + "/spool", ignored)) {
            const std::string name = entry.path().filename();
            if (name.size() > 1 && name[0] == 'c') controls.push_back(entry.path());
        }
        std::sort(controls.begin(), controls.end());
        // A name attribute: its tag, the 2-byte length of "job-name", the name, the 2-byte
        // length of the value, the value.
        static const std::string kName = std::string("\x42\x00\x08", 3) + "job-name";
        for (const std::string& control : controls) {
            std::ifstream in(control, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const size_t at = bytes.find(kName);
            if (at == std::string::npos || at + kName.size() + 2 > bytes.size()) continue;
            const size_t length = size_t(uint8_t(bytes[at + kName.size()])) << 8 | uint8_t(bytes[at + kName.size() + 1]);
            out += "job-name (nameWithoutLanguage) = " + bytes.substr(at + kName.size() + 2, length) + "\n";
        }
        return out;
    }

private:
    static int FreePort() {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) return 0;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        int port = 0;
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
        close(fd);
        return port;
    }

    std::string mFolder;
    int mPort = 0;
    pid_t mPid = 0;
};

}  // namespace Quarn::ClientTest
