// qxdbhost: shares database files with guests over TLS on a loopback port, for tests that
// need a real host of database files. The engine starts with its network stack set to host
// on the port with the given certificates; a session logs in to each file named with
// --file under the sharer's account and shares it. Prints "port N ready" once every file
// is shared, then serves until its standard input closes or SIGTERM arrives; the files are
// then unshared and closed. Meanwhile the line "guests" on standard input prints
// "guests N", the number of guests logged in to the files, and the line "programs" prints
// "programs N", the number of guests' query programs running, and the line "locks" prints
// "locks N", the number of index-read locks the guests hold. The line
// "notify KIND VALUE SENDER [MESSAGE]" sends the guests of every file a host request of
// that kind (16 a message, 48 the idle time-out in VALUE seconds, 64 close the file, 80
// close every file of the host) from SENDER, and prints "notified". The line "drop" cuts
// every guest's link from the host's side, as a failed network would, without asking the
// guests to leave first, and prints "dropped N", the number of guests' logins let go. The
// line "odbc" prints "odbc N", the number of SQL connections the host holds for guests, and
// "odbc-waits" prints "odbc-waits N", the number of guests' connects in their waits.
//
//   qxdbhost --port N --ca FILE --key FILE [--interface ADDRESS] [--account NAME]
//            [--password TEXT] [--require-login] [--keep-alive MS] [--clock YYYY-MM-DD]
//            [--program-seconds N] [--guest-storage-kb N] [--guest-lock-seconds N] [--leave-ms MS]
//            [--odbc-ini FILE [--odbc-filedsn-dir DIR] [--odbc-connect-waits S,...|none]
//            [--odbc-dbms DSN=TYPE ...]] --file PATH [--file PATH ...]
// --odbc-ini: the data sources the host offers guests through its driver manager: the
//             odbc.ini file, with odbcinst.ini (the drivers) in the same folder. A file
//             that gives a data source a password is refused.
// --odbc-filedsn-dir: the folder (an absolute path) of the file data sources the host
//             offers guests, each by its plain file name; a file that gives a password or
//             whose DRIVER is not a driver of odbcinst.ini is not served.
// --odbc-connect-waits: the waits in whole seconds (at most 8, each at most 3600) between
//             the attempts to connect to a data source that answers with a lost
//             connection, in place of 5,10,20,40; "none": one attempt only.
// --odbc-dbms: the data source DSN is reported to guests as a server of TYPE (1 to 6, the
//             driver layer's server types; 3 Oracle, 6 MySQL), whatever its driver says,
//             and is given none of that server's session settings: a stand-in, for tests of
//             the statements of a kind of server of which there is no copy here.
// --account, --password: the sharer's login (default "alice" and "pw").
// --require-login: the file list is shown only to guests that send credentials.
// --keep-alive: the keep-alive's period in milliseconds in place of the minute (a guest
// is dropped once silent for a little more than twice that, also when its link waits for
// a reconnection).
// --program-seconds: how long one guest's query program may run (default 300).
// --leave-ms: how long guests still in when the host stops are given to leave before they
// are dropped, in milliseconds (default 5000).
// --guest-lock-seconds: how long a guest without full access may hold a shared lock
// outside records before the host releases it (default 30).
// --guest-storage-kb: what one guest's private node (its globals) may hold, in KiB
// (default 32768).
// --clock: the host's clock stands at noon (GMT) of that day, so that a test tells the
//          host's time from its own.
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Find/DBQueryProgram.h"
#include "DBEngine/Locks/DBLockContinueThread.h"
#include "DBEngine/Locks/DBLockManager.h"
#include "DBEngine/Locks/DBLockMgr.h"
#include "DBEngine/Locks/DBNotifyPkg.h"
#include "DBEngine/ODBC/RCODBCConnect.h"
#include "DBEngine/ODBC/UnixODBC/UnixODBCConnection.h"
#include "DBEngine/Schema/DBUserAccount.h"
#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Sessions/DBEngineController.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sessions/NetGuestFile.h"
#include "DBEngine/Sessions/NetHostInternalFileUser.h"
#include "DBEngine/Sessions/NetHostSession.h"
#include "DBEngine/Sessions/RCLogout.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Network/RCNetworkStack.h"
#include "HBAM/Remote/RCConnectionList.h"
#include "HBAM/Tree/HPageLayer.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Numbers/DateTime.h"
#include "Support/Text/UnicodeSupport.h"
#include "Support/Text/unistring.h"
#include "tools/common/StopSignal.h"
#include "tools/common/ToolOptions.h"

#if defined(__SANITIZE_ADDRESS__)
// The C library's per-thread buffer for the dynamic loader's last error, made when the
// driver manager loads a driver on a connection's thread and freed only as that thread ends,
// which may be after the leak check has run. The sanitizer builds' leak check passes over
// allocations made there.
extern "C" const char* __lsan_default_suppressions() { return "leak:_dlerror_run\n"; }
#endif

using namespace Quarn;

namespace {

// Whether an odbc.ini file is readable and names no password (PWD or Password) for any
// data source: a guest that gives an account without its password would otherwise log in
// with the one the host keeps.
int Usage() {
    std::fprintf(stderr,
                 "usage: qxdbhost --port N --ca FILE --key FILE [--interface ADDRESS] [--account NAME]"
                 " [--password TEXT] [--require-login] [--keep-alive MS] [--clock YYYY-MM-DD] [--program-seconds N]"
                 " [--guest-storage-kb N] [--guest-lock-seconds N] [--leave-ms MS] [--odbc-ini FILE [--odbc-filedsn-dir DIR]"
                 " [--odbc-connect-waits S,...|none] [--odbc-dbms DSN=TYPE ...]] --file PATH [--file PATH ...]\n");
    return 2;
}

// "S,S,..." (whole seconds, at most 8 waits of at most an hour) or "none" as the waits
// between connect attempts.
bool ParseConnectWaits(const std::string& text, QXODBC::UnixODBCConnection::Waits& waits) {
    waits.clear();
    if (text == "none") return true;
    size_t at = 0;
    for (;;) {
        const size_t comma = text.find(',', at);
        const std::string item = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        long seconds = 0;
        if (waits.size() == 8 || item.empty() || item.size() > 4 ||
            item.find_first_not_of("0123456789") != std::string::npos ||
            !ToolOptions::Number(item.c_str(), 0, 3600, seconds))
            return false;
        waits.emplace_back(std::chrono::seconds(seconds));
        if (comma == std::string::npos) return true;
        at = comma + 1;
    }
}

DateTime::LocalClockReading gFixedClock;
bool FixedClock(DateTime::LocalClockReading& reading) {
    reading = gFixedClock;
    return true;
}

// "YYYY-MM-DD" as the day the clock stands on, at noon.
bool SetFixedClock(const char* text) {
    int year = 0, month = 0, day = 0;
    char end = 0;
    if (std::sscanf(text, "%4d-%2d-%2d%c", &year, &month, &day, &end) != 3) return false;
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > 31) return false;
    gFixedClock = DateTime::LocalClockReading{};
    gFixedClock.year = year;
    gFixedClock.month = month;
    gFixedClock.day = day;
    gFixedClock.hour = 12;
    DateTime::SetLocalClock(&FixedClock);
    return true;
}

// Opens and shares every file; the file users stay in files. False, told on standard
// error, at the first that fails.
bool ShareAll(DBSession& session, const DBAuthenticationInfo& login, const std::vector<std::string>& paths,
              std::vector<RefCountedObjPtr<DBFileUser>>& files) {
    for (const std::string& name : paths) {
        UniversalPath path;
        path.SetCommandLineFormat(ToolOptions::Text(name));
        RefCountedObjPtr<DBFileUser> user;
        if (const DBError opened = session.OpenFileUser(user, path, nullptr, login, 0); opened != 0 || !user) {
            std::fprintf(stderr, "qxdbhost: cannot open %s (error %d)\n", name.c_str(), int(opened));
            return false;
        }
        files.push_back(user);
        if (const Error shared = user->SetShareable(true); shared != 0) {
            std::fprintf(stderr, "qxdbhost: cannot share %s (error %d)\n", name.c_str(), int(shared));
            return false;
        }
    }
    return true;
}

// Guests logged in to the shared files, over all of them.
size_t CountGuests(const std::vector<RefCountedObjPtr<DBFileUser>>& files) {
    size_t guests = 0;
    for (const RefCountedObjPtr<DBFileUser>& user : files) {
        const DBFile* file = user->GetDatabaseFile();
        const RefCountedObjPtr<DBFileUser> host = file ? file->GetNetHostFileUser() : RefCountedObjPtr<DBFileUser>();
        if (auto* served = dynamic_cast<NetHostInternalFileUser*>(host.Get())) guests += served->CountGuests();
    }
    return guests;
}

// Sends the host request to the guests of every shared file, as the host's own sessions
// send theirs: through the lock manager to the watchers of each file's root.
void NotifyGuests(const std::vector<RefCountedObjPtr<DBFileUser>>& files, const std::string& arguments) {
    unsigned long kind = 0, value = 0;
    char sender[64] = {};
    int used = 0;
    if (std::sscanf(arguments.c_str(), "%lu %lu %63s %n", &kind, &value, sender, &used) < 3 || kind < 16 || kind > 80) {
        std::printf("error notify\n");
        return;
    }
    DBNotifyPkg package;
    package.mSenderName = ToolOptions::Text(sender);
    package.mMessage = ToolOptions::Text(arguments.substr(size_t(used)));
    package.mValue = uint32_t(value);
    DBLockMgr* locks = DBLockMgr::GetLockMgr();
    int failed = 0, sent = 0;
    for (const RefCountedObjPtr<DBFileUser>& user : files) {
        const DBFile* file = user->GetDatabaseFile();
        const RefCountedObjPtr<DBFileUser> host = file ? file->GetNetHostFileUser() : RefCountedObjPtr<DBFileUser>();
        if (!host || !locks) continue;
        const DBSession* session = host->GetSession();
        const DBError error =
            locks->Notify(*host, KNull, uint32_t(kind), session ? session->GetNotifications() : nullptr, package);
        if (error != 0 && failed == 0) failed = int(error);
        ++sent;
    }
    if (failed != 0 || sent == 0) std::printf("error notify %d of %d\n", failed, sent);
    else std::printf("notified\n");
}

// Lets go of every guest of the shared files and takes their connections down (the peer is
// told only that the link ends): the guests learn it as a lost connection, not a request.
void DropGuests(const std::vector<RefCountedObjPtr<DBFileUser>>& files) {
    size_t dropped = 0;
    for (const RefCountedObjPtr<DBFileUser>& user : files) {
        const DBFile* file = user->GetDatabaseFile();
        const RefCountedObjPtr<DBFileUser> host = file ? file->GetNetHostFileUser() : RefCountedObjPtr<DBFileUser>();
        auto* served = dynamic_cast<NetHostInternalFileUser*>(host.Get());
        if (!served) continue;
        for (const RefCountedObjPtr<NetGuestFile>& guest : served->GetGuests()) {
            RCLogout::DropNetGuestFile(guest->GetConnection(), guest->GetGuestId(), *served, true);
            ++dropped;
        }
    }
    std::printf("dropped %zu\n", dropped);
}

// Index-read locks granted to guests (those a guest's query program takes on the indexes
// it reads), over the host's lock tree.
size_t CountGuestIndexLocks() {
    const DBLockMgr* manager = DBLockMgr::GetLockMgr();
    if (!manager) return 0;
    size_t locks = 0;
    for (const DBLockMgr::InfoView& info : manager->Inspect())
        for (const DBLockMgr::LockView& lock : info.mGranted)
            if (lock.mConnection && lock.mKind == DBLockManager::kDownloadLock) ++locks;
    return locks;
}

}  // namespace

int main(int argc, char** argv) {
    long port = -1, keepAlive = 0;
    bool requireLogin = false;
    std::string authority, key, interface = "127.0.0.1", account = "alice", password = "pw";
    std::vector<std::string> paths;
    // The driver layer lives until exit: hosted connections may outlast main's objects.
    static QXODBC::UnixODBCNative native;
    std::string fileDSNFolder;
    bool waitsGiven = false;
    std::vector<std::pair<std::string, int32_t>> standIns;
    QXODBC::UnixODBCConnection::Waits waits;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--require-login") {
            requireLogin = true;
            continue;
        }
        if (i + 1 >= argc) return Usage();
        const char* value = argv[++i];
        if (option == "--port") {
            if (!ToolOptions::Number(value, 1, 65535, port)) return Usage();
        } else if (option == "--ca") {
            authority = value;
        } else if (option == "--key") {
            key = value;
        } else if (option == "--interface") {
            interface = value;
        } else if (option == "--account") {
            account = value;
        } else if (option == "--password") {
            password = value;
        } else if (option == "--keep-alive") {
            if (!ToolOptions::Number(value, 1, RCConnectionList::kTickleAfterMilliseconds, keepAlive)) return Usage();
        } else if (option == "--program-seconds") {
            long seconds = 0;
            if (!ToolOptions::Number(value, 1, 86400, seconds)) return Usage();
            DBQueryProgram::sGuestRunMilliseconds = uint32_t(seconds * 1000);
        } else if (option == "--guest-lock-seconds") {
            long seconds = 0;
            if (!ToolOptions::Number(value, 1, 86400, seconds)) return Usage();
            DBLockContinueThread::sGuestLockMilliseconds = uint32_t(seconds * 1000);
        } else if (option == "--leave-ms") {
            long milliseconds = 0;
            if (!ToolOptions::Number(value, 1, 60000, milliseconds)) return Usage();
            NetHostSession::sLeaveMilliseconds = uint32_t(milliseconds);
        } else if (option == "--guest-storage-kb") {
            long kilobytes = 0;
            if (!ToolOptions::Number(value, 1, 1L << 30, kilobytes)) return Usage();
            NetGuestFile::sOwnNodeBytes = uint64_t(kilobytes) << 10;
        } else if (option == "--clock") {
            if (!SetFixedClock(value)) return Usage();
        } else if (option == "--odbc-ini") {
            const std::string file = value;
            const size_t slash = file.rfind('/');
            if (file.empty() || slash == std::string::npos) return Usage();
            if (!QXODBC::UnixODBCNative::HoldsNoPassword(file)) {
                std::fprintf(stderr, "qxdbhost: %s gives a data source a password: the host lends no login\n",
                             file.c_str());
                return 2;
            }
            // Read by the driver manager when it first loads its configuration.
            setenv("ODBCINI", file.c_str(), 1);
            setenv("ODBCSYSINI", file.substr(0, slash).c_str(), 1);
            QXODBC::ODBCNative::Install(&native);
        } else if (option == "--odbc-filedsn-dir") {
            fileDSNFolder = value;
        } else if (option == "--odbc-connect-waits") {
            if (waitsGiven || !ParseConnectWaits(value, waits)) return Usage();
            waitsGiven = true;
        } else if (option == "--odbc-dbms") {
            const std::string text = value;
            const size_t equals = text.rfind('=');
            long type = 0;
            if (equals == std::string::npos || equals == 0 ||
                !ToolOptions::Number(text.c_str() + equals + 1, 1, 6, type))
                return Usage();
            standIns.emplace_back(text.substr(0, equals), int32_t(type));
        } else if (option == "--file") {
            if (*value == '\0') return Usage();
            paths.emplace_back(value);
        } else {
            return Usage();
        }
    }
    if (port < 0 || authority.empty() || key.empty() || paths.empty()) return Usage();
    if (!fileDSNFolder.empty() && (QXODBC::ODBCNative::Get() != &native || !native.SetFileDSNFolder(fileDSNFolder)))
        return Usage();
    if (waitsGiven) {
        if (QXODBC::ODBCNative::Get() != &native) return Usage();
        QXODBC::UnixODBCConnection::SetConnectWaits(waits);
    }
    for (const auto& [name, type] : standIns) {
        if (QXODBC::ODBCNative::Get() != &native) return Usage();
        unistring source;
        source.ConvertFromCString(name.c_str(), Unicode::kEncoding_UTF8);
        QXODBC::UnixODBCConnection::SetStandInType(source, type);
    }

    if (!StopSignal::Install()) return 1;

    auto* stack = new RCNetworkStack;  // the storage engine adopts it
    stack->mHostingPort = uint16_t(port);
    stack->mHostingInterface = interface;
    if (keepAlive > 0) stack->mConnections.SetKeepAlive(uint32_t(keepAlive));
    ToolOptions::SetUpTLS(*stack, authority, key);
    DBUserAccountCatalog::sRequiresLoginForFileList = requireLogin;

    int status = 1;
    {
        DBEngineController controller;
        controller.Start(4096, stack);
        if (stack->mKeyUnderDefaultPassPhrase)
            std::fprintf(stderr, "qxdbhost: warning: the key of %s is protected only by the default pass phrase\n",
                         key.c_str());
        HPageLayer::Install();
        HBEngine::sEngine->mFileExtension = ToolOptions::Text(".qx7");
        {
            DBAuthenticationInfo login;
            login.SetToUserNamePassword(ToolOptions::Text(account), ToolOptions::Text(password));
            DBSession session(login);
            std::vector<RefCountedObjPtr<DBFileUser>> files;
            if (ShareAll(session, login, paths, files)) {
                std::printf("port %u ready\n", unsigned(stack->mHostingPort));
                std::fflush(stdout);
                StopSignal::WaitForStop([&files](const std::string& command) {
                    if (command == "guests") std::printf("guests %zu\n", CountGuests(files));
                    if (command == "programs")
                        std::printf("programs %ld\n", DBQueryProgram::GuestRunsInProgress());
                    if (command == "locks") std::printf("locks %zu\n", CountGuestIndexLocks());
                    if (command.rfind("notify ", 0) == 0) NotifyGuests(files, command.substr(7));
                    if (command == "drop") DropGuests(files);
                    if (command == "odbc") std::printf("odbc %zu\n", QXODBC::CountHostedConnections());
                    if (command == "odbc-waits")
                        std::printf("odbc-waits %zu\n", QXODBC::CountWaitingConnects());
                    std::fflush(stdout);
                });
                status = 0;
            }
            for (RefCountedObjPtr<DBFileUser>& user : files) {
                // Guests still in are told to leave, then let go; sharing ends with them.
                if (const std::shared_ptr<NetHostSession> host = NetHostSession::Hold())
                    (void)host->SendDisconnect(*user, unistring(), false);
                else
                    (void)user->SetShareable(false);
                if (const DBError closed = session.CloseFileUser(user); closed != 0) {
                    std::fprintf(stderr, "qxdbhost: cannot close a shared file (error %d)\n", int(closed));
                    status = 1;
                }
            }
        }
        controller.Shutdown();
    }
    return status;
}
