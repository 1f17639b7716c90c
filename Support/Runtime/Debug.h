#pragma once
// The engine's diagnostic facility. A reporter asks gDebugger.IsPrintable(category)
// (one bit test, no lock), builds its text in a DebugStreamMsg beginning with
// MessagePrefix() and ending with a line end, and hands it to Out. A debug thread
// writes the texts to standard error or syslog and to "DBDebug.log" in the
// application's support folder, which is moved aside at 10 MiB.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <sstream>
#include <string>

#include "Support/Files/UniversalPath.h"
#include "Support/Runtime/MsgQ.h"
#include "Support/Runtime/Thread.h"
#include "Support/Text/unistream.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class File;

enum : long { kDebugStreamMsgCode = 601, kDebugUniStreamMsgCode = 602, kDebugThreadQuitCode = 100 };

struct DebugFlag {
    const char* mName;
    unsigned mNumber;
};
// The 49 named categories, in order.
extern const DebugFlag DebugFlags[49];

// One message of 8-bit text.
class DebugStreamMsg : public Msg {
public:
    DebugStreamMsg() : Msg(kDebugStreamMsgCode), mStream(std::ios_base::in | std::ios_base::out) {}
    std::stringstream mStream;
};

// One message of UTF-16 text.
class DebugUniStreamMsg : public Msg {
public:
    DebugUniStreamMsg() : Msg(kDebugUniStreamMsgCode) {}
    unistream mStream;
};

class DebugThread : public Thread {
public:
    std::string GetName() const override { return "Support::DebugThread"; }
    void Main() override;
};

class Debug {
public:
    static constexpr int64_t kMaxLogFileSize = 10485760;

    Debug();
    Debug(const Debug&) = delete;
    Debug& operator=(const Debug&) = delete;
    ~Debug();

    bool HasBit(unsigned int category) const {
        if (category < 1 || category > 64) return false;
        return (mCategoryMask.load(std::memory_order_relaxed) >> (category - 1)) & 1u;
    }
    bool IsPrintable(unsigned int category) const {
        return HasBit(category) &&
               (mConsoleOutput.load(std::memory_order_relaxed) != 0 || mLogToFile.load(std::memory_order_relaxed));
    }
    unistring MessagePrefix() const;
    // Takes ownership of the message.
    void Out(DebugStreamMsg* message);
    void Log(const std::string& text);
    void Log(const unistring& text);
    bool OpenLogFileIfNeeded();
    // Closes the log file; the next message written to it opens it again.
    void CloseLogFile();
    void ShutdownDebugThread();
    // The log file's path: mLogFileName in mLogFolder, or in the support folder.
    UniversalPath LogFilePath() const;

    DebugThread* mDebugThread = nullptr;
    std::atomic<bool> mLogToFile{false};
    std::atomic<bool> mSynchronous{false};
    std::atomic<bool> mShowTime{true};
    std::atomic<bool> mShowThread{true};
    std::atomic<int32_t> mConsoleOutput{0};  // 0 none, 1 standard error, 2 syslog
    std::atomic<uint64_t> mCategoryMask{6};
    File* mLogFile = nullptr;
    unistring mLogFileName;
    // Where the log file goes; empty: the application's support folder.
    UniversalPath mLogFolder;
    // The identity given to syslog.
    std::string mSyslogSender = "Quarn";

    static std::atomic<int32_t> sStopping;
    static int64_t gsLogFileSize;

private:
    std::recursive_mutex mThreadLock;  // guards mDebugThread
    std::mutex mLogLock;               // serialises the outputs
    bool mSyslogOpen = false;
};

extern Debug gDebugger;

// Moves the full log file aside as its name with "-old" before the extension.
void SwapLogFile(const unistring& name);

}  // namespace Quarn
