#include "Support/Runtime/Debug.h"

#include <sys/stat.h>
#include <syslog.h>

#include <cstdio>

#include "Support/Files/Directory.h"
#include "Support/Files/File.h"
#include "Support/Locale/Locale.h"
#include "Support/Numbers/DateTime.h"
#include "Support/Text/UnicodeSupport.h"

namespace Quarn {

const DebugFlag DebugFlags[49] = {
    {"DoNotPrint", 1},        {"AlwaysPrint", 2},      {"Assert", 3},
    {"ForceOutput", 4},       {"Events", 5},           {"Browse", 6},
    {"Data", 7},              {"DataSources", 8},      {"Dependencies", 9},
    {"Files", 10},            {"DrawContext", 11},     {"Printing", 12},
    {"ZAV", 13},              {"HBAM", 14},            {"HBAMLocal", 15},
    {"HBAMRemote", 16},       {"Indexing", 17},        {"Layout", 18},
    {"Locales", 19},          {"Locks", 20},           {"Library", 21},
    {"Notifications", 22},    {"Privileges", 23},      {"Finds", 24},
    {"Recover", 25},          {"ScriptRuntime", 26},   {"Catalog", 27},
    {"Summaries", 28},        {"Text", 29},            {"Timer", 30},
    {"XPAL", 31},             {"XPALDialogs", 32},     {"XPALMenus", 33},
    {"XPALToolbars", 34},     {"XPALGraphics", 35},    {"XPALDragNDrop", 36},
    {"ResetPrivileges", 37},  {"ExtendedCrashInfo", 38}, {"ScriptTriggers", 39},
    {"IME", 40},              {"CORBA", 41},           {"Bonjour", 42},
    {"RemoteCalls", 43},      {"WPC", 45},             {"AuthFiles", 46},
    {"Server", 57},           {"ServerCommands", 58},  {"ServerComponents", 59},
    {"ServerDependencies", 60},
};

std::atomic<int32_t> Debug::sStopping{0};
int64_t Debug::gsLogFileSize = 0;

Debug gDebugger;

namespace {

constexpr uint32_t kLogFileMode = 0600;  // diagnostics may name private things

unistring FromUTF8(const char* text) {
    unistring result;
    result.ConvertFromStdString(text, Unicode::kEncoding_UTF8);
    return result;
}

}  // namespace

void DebugThread::Main() {
    bool ending = false;
    for (;;) {
        Msg* message = mMsgQ->GetMsg();
        if (!message) return;  // the queue is going away
        switch (message->GetMsgCode()) {
            case kDebugStreamMsgCode:
                gDebugger.Log(static_cast<DebugStreamMsg*>(message)->mStream.str());
                break;
            case kDebugUniStreamMsgCode: {
                auto units = static_cast<DebugUniStreamMsg*>(message)->mStream.str();
                gDebugger.Log(unistring(units.data(), units.size()));
                break;
            }
            case kDebugThreadQuitCode:
                ending = true;
                break;
            default:
                break;
        }
        delete message;
        if (ending && mMsgQ->PeekMsg() == nullptr) return;
    }
}

Debug::Debug() : mLogFileName(FromUTF8("DBDebug.log")) { sStopping.store(0); }

Debug::~Debug() {
    sStopping.store(1);
    ShutdownDebugThread();
    CloseLogFile();
    if (mSyslogOpen) closelog();
}

void Debug::CloseLogFile() {
    std::lock_guard<std::mutex> hold(mLogLock);
    if (!mLogFile) return;
    if (mLogFile->IsOpen()) mLogFile->Close();
    delete mLogFile;
    mLogFile = nullptr;
}

unistring Debug::MessagePrefix() const {
    unistring prefix;
    if (sStopping.load() != 0) return prefix;
    if (mShowTime.load(std::memory_order_relaxed)) {
        DateTime now;
        now.NowMicroSec();
        now.mOutputMicroSecDigits = 3;
        now.mOutputGMTOffset = true;
        unistring text;
        now.GetText(text, Locale(int32_t(2)));
        prefix += text;
        prefix += static_cast<unsigned short>(' ');
    }
    if (mShowThread.load(std::memory_order_relaxed)) {
        prefix += static_cast<unsigned short>('[');
        prefix += FromUTF8(Thread::CurrentThread()->GetName().c_str());
        prefix += FromUTF8("] ");
    }
    return prefix;
}

void Debug::Out(DebugStreamMsg* message) {
    if (!message) return;
    if (sStopping.load() != 0) {
        delete message;
        return;
    }
    if (mSynchronous.load(std::memory_order_relaxed)) {
        Log(message->mStream.str());
        delete message;
        return;
    }
    // Recursive: starting the thread may itself report (the "Start thread" line).
    std::lock_guard<std::recursive_mutex> hold(mThreadLock);
    if (!mDebugThread) {
        if (Thread::sThreadGlobals.load() == nullptr) {
            delete message;
            return;
        }
        DebugThread* thread = new DebugThread;
        // Known before it starts, so that a report made while starting it is queued to it.
        mDebugThread = thread;
        if (thread->Start(false) != 0) {
            mDebugThread = nullptr;
            delete thread;
            delete message;
            return;
        }
    }
    mDebugThread->mMsgQ->PostMsg(message);
}

void Debug::ShutdownDebugThread() {
    DebugThread* thread = nullptr;
    {
        std::lock_guard<std::recursive_mutex> hold(mThreadLock);
        thread = mDebugThread;
        if (!thread) return;
        thread->mMsgQ->PostNewMsg(kDebugThreadQuitCode);
        mDebugThread = nullptr;
    }
    thread->Wait();
    delete thread;
}

UniversalPath Debug::LogFilePath() const {
    if (!mLogFolder.mPath.empty()) {
        UniversalPath path(mLogFolder);
        path.mName = mLogFileName;
        return path;
    }
    Directory* folder = Directory::GetDirectory(Directory::kApplicationSupportDirectory);
    if (!folder) return UniversalPath();
    if (!folder->Exists()) folder->Create();
    return folder->MakeUniversalPath(mLogFileName);
}

void Debug::Log(const unistring& text) {
    if (sStopping.load() != 0) return;
    std::string bytes;
    text.ConvertToStdString(bytes, Unicode::kEncoding_UTF8);
    Log(bytes);
}

void Debug::Log(const std::string& text) {
    if (sStopping.load() != 0) return;
    std::lock_guard<std::mutex> hold(mLogLock);
    switch (mConsoleOutput.load(std::memory_order_relaxed)) {
        case 1:
            std::fwrite(text.data(), 1, text.size(), stderr);
            std::fflush(stderr);
            break;
        case 2:
            if (!mSyslogOpen) {
                openlog(mSyslogSender.c_str(), LOG_PID, LOG_USER);
                mSyslogOpen = true;
            }
            syslog(LOG_NOTICE, "%s", text.c_str());
            break;
        default:
            break;
    }
    if (!mLogToFile.load(std::memory_order_relaxed) || !OpenLogFileIfNeeded()) return;
    uint32_t written = 0;
    mLogFile->Write(text.data(), static_cast<uint32_t>(text.size()), gsLogFileSize, written);
    gsLogFileSize += written;
    if (gsLogFileSize >= kMaxLogFileSize) {
        mLogFile->Close();
        delete mLogFile;
        mLogFile = nullptr;
        SwapLogFile(mLogFileName);
    }
}

bool Debug::OpenLogFileIfNeeded() {
    if (!mLogToFile.load(std::memory_order_relaxed) || mLogFile || sStopping.load() != 0) return mLogFile != nullptr;
    UniversalPath path = LogFilePath();
    if (path.mName.empty()) return false;
    File* file = new File(path, File::kDataFork);
    bool marked = false;
    int64_t size = 0;
    if (file->Open(File::kReadNoLockPermission)) {
        unsigned char head[4] = {};
        uint32_t got = 0;
        marked = file->Read(head, 4, 0, got) == 0 && got == 4 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF;
        file->Close();
    }
    if (File::GetFileSize(path, size) != 0) size = 0;
    gsLogFileSize = size;
    bool ok = false;
    if (marked) {
        ok = file->Open(File::kReadWriteNoLockPermission);
    } else {
        // A file of someone else's making is started afresh, private to this user.
        if (file->PlatformCreate(File::kDefaultQuadChar, File::kDefaultQuadChar, &kLogFileMode) == 0 &&
            file->Open(File::kReadWriteNoLockPermission)) {
            static const unsigned char kMark[3] = {0xEF, 0xBB, 0xBF};
            uint32_t written = 0;
            ok = file->Write(kMark, 3, 0, written) == 0 && written == 3;
            gsLogFileSize = 3;
        }
    }
    if (!ok) {
        if (file->IsOpen()) file->Close();
        delete file;
        return false;
    }
    // Private whoever made the file first.
    ::chmod(path.GetOSCommandLineFormat().c_str(), kLogFileMode);
    mLogFile = file;
    return true;
}

void SwapLogFile(const unistring& name) {
    UniversalPath path = gDebugger.LogFilePath();
    path.mName = name;
    File log(path, File::kDataFork);
    UniversalPath oldPath(path);
    oldPath.AppendToName(FromUTF8("-old"));
    File old(oldPath, File::kDataFork);
    if (old.Exists()) old.Delete();
    if (!log.Rename(oldPath.mName)) log.Delete();
}

}  // namespace Quarn
