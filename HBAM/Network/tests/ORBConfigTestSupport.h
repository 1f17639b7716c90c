#pragma once
// A temporary folder that also receives the debug log: file output on, synchronous, no
// time or thread prefix, and only the given categories printable. Everything is put
// back afterwards.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "Support/Files/tests/FilesTestSupport.h"
#include "Support/Runtime/Debug.h"

namespace Quarn::NetworkTest {

class DebugLogFolder : public FilesTest::TempFolder {
protected:
    void SetUp() override {
        FilesTest::TempFolder::SetUp();
        mSavedMask = gDebugger.mCategoryMask.load();
        gDebugger.mLogFolder = PathOf("x");
        gDebugger.mLogFolder.mName.clear();
        gDebugger.mLogToFile = true;
        gDebugger.mSynchronous = true;
        gDebugger.mShowTime = false;
        gDebugger.mShowThread = false;
    }
    void TearDown() override {
        gDebugger.mLogToFile = false;
        gDebugger.CloseLogFile();
        gDebugger.mSynchronous = false;
        gDebugger.mShowTime = true;
        gDebugger.mShowThread = true;
        gDebugger.mLogFolder = UniversalPath();
        gDebugger.mCategoryMask.store(mSavedMask);
        FilesTest::TempFolder::TearDown();
    }
    // Debug categories are numbered from 1.
    static void Printable(std::initializer_list<unsigned> categories) {
        uint64_t mask = 0;
        for (unsigned c : categories) mask |= uint64_t(1) << (c - 1);
        gDebugger.mCategoryMask.store(mask);
    }
    // What reached the log file so far, without its byte-order mark.
    std::string DebugLog() {
        gDebugger.CloseLogFile();
        std::string text = ReadFile("DBDebug.log");
        if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
        return text;
    }
    uint64_t mSavedMask = 0;
};

// A TCP socket listening on an ephemeral port of a loopback address; closed with the object.
class LoopbackListener {
public:
    explicit LoopbackListener(bool ipv6) {
        mFd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        if (mFd < 0) return;
        sockaddr_storage address{};
        socklen_t length;
        if (ipv6) {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
            in6->sin6_family = AF_INET6;
            in6->sin6_addr = in6addr_loopback;
            length = sizeof(sockaddr_in6);
        } else {
            auto* in4 = reinterpret_cast<sockaddr_in*>(&address);
            in4->sin_family = AF_INET;
            in4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof(sockaddr_in);
        }
        if (::bind(mFd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(mFd, 1) != 0 ||
            ::getsockname(mFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            Close();
            return;
        }
        mPort = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                           : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;
    ~LoopbackListener() { Close(); }
    void Close() {
        if (mFd >= 0) ::close(mFd);
        mFd = -1;
    }
    uint16_t Port() const { return mPort; }
    bool Listening() const { return mFd >= 0; }

private:
    int mFd = -1;
    uint16_t mPort = 0;
};

}  // namespace Quarn::NetworkTest
