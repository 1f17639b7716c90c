#pragma once
// The session under which a host performs its guests' calls. It keeps, per connection,
// the guests that logged in over it and, per guest, its record of each file the guest has
// open (by the file's storage serial number). A call names its session and file; the host
// acts only for a guest whose record it holds for that connection, session and file, so
// that a peer cannot act under another guest's session or on a file it never logged in
// to.
//
// The process has one host session, made when a guest's call or the sharing of a file
// first needs it and deleted when it serves no file any more.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "DBEngine/Sessions/DBSession.h"
#include "Support/Runtime/Mutex.h"
#include "Support/Runtime/RefCountedObj.h"

namespace Quarn {

class DBFileUser;
class DBNotifications;
class NetGuestFile;
class NetHostInternalFileUser;
class RCConnection;
class RCLogout;
class RCTransaction;

class NetHostSession : public DBSession {
public:
    // The id the host session's own locks carry.
    static constexpr uint32_t kHostSessionID = 0x7FFFFFFF;

    // Named after the host name the network stack announces.
    NetHostSession();
    ~NetHostSession() override;

    // The process's host session; made when missing and make is set, else null when the
    // process hosts nothing.
    static NetHostSession* Get(bool make);
    // Deletes the host session once it has no file users; true when none exists afterwards.
    static bool Delete();
    // Deletes the host session whatever it still serves (the end of a test or of the
    // engine).
    static void Discard();
    // The process's host session kept alive for the holder's use, or null; for threads
    // other than the one that may delete it.
    static std::shared_ptr<NetHostSession> Hold();
    // The upkeep of the process's host session, if there is one: run by the engine's
    // service thread once a second.
    static void ProcessHostNotifications();

    // Its file users are the host's internal file users of the served files.
    RefCountedObjPtr<DBFileUser> CreateFileUserObject(DBFile* file, HBFile* cacheFile) override;

    // ---- the guest tables ----
    // The guest's record of the file with the storage serial number, or null.
    RefCountedObjPtr<NetGuestFile> GetNetGuestInfo(const RCConnection* connection, uint32_t guestId,
                                                   int32_t serialNumber) const;
    // The same for the file a local id is bound to; null when the id names no open file.
    RefCountedObjPtr<NetGuestFile> GetNetGuestInfoForLocalId(const RCConnection* connection, uint32_t guestId,
                                                             unsigned long localId) const;
    // The record a call acts under: the session named by the call's header, logged in over
    // the call's connection to the file the id names, the id being one the host gave that
    // connection. Null otherwise.
    static RefCountedObjPtr<NetGuestFile> GetCallerGuestFile(const RCTransaction& call, uint32_t fileId);
    // Whether the session named by the call's header is logged in over the call's
    // connection to any file: the test of the calls that name no file.
    static bool IsCallerLoggedIn(const RCTransaction& call);
    // Clears the global field values of every file the guest has open.
    void ClearGlobals(const RCConnection* connection, uint32_t guestId) const;

    // Enters a new record under its connection, guest id and file, and lists it with its
    // host file user. False, with nothing entered, when the guest has a record of that file
    // already. firstFile, when given, tells whether the guest had no file open here before.
    bool AddGuestFile(const RefCountedObjPtr<NetGuestFile>& record, bool* firstFile);
    // Puts the record in the place of the guest's record of the same file and answers the
    // one it replaced; null, with nothing changed, when there was none.
    RefCountedObjPtr<NetGuestFile> ReplaceGuestFile(const RefCountedObjPtr<NetGuestFile>& record);
    // Takes exactly this record out of the tables and its host file user's list, and drops
    // the guest's and the connection's entries when they empty; false when it was not in.
    bool RemoveGuestFile(const NetGuestFile& record);
    // The records of every guest, in connection, guest and file order, each held.
    std::vector<RefCountedObjPtr<NetGuestFile>> GetAllGuestFiles() const;
    size_t CountConnections() const;

    // ---- upkeep ----
    // Tells the guests of the file user's shared file that it stops being served, gives
    // them time to leave (with wait, up to 5 rounds of 500 ms; without, 1 s and then a
    // second at a time while guests remain, sLeaveMilliseconds in all), drops those still
    // there (with force when wait is set),
    // and turns sharing off: its error is the answer. Nothing but that for a file user
    // that did not turn sharing on (0 then).
    DBError SendDisconnect(DBFileUser& fileUser, const unistring& message, bool wait);
    // Where SendDisconnect waits; tests put a clock of their own in place. Unset, the
    // calling thread sleeps.
    static inline std::function<void(unsigned long)> sSleep;
    // How long, without wait, guests asked to leave are given before they are dropped: five
    // seconds; hosts in tests shorten it.
    static inline std::atomic<uint32_t> sLeaveMilliseconds{5000};
    // Processes the notification queues like any session, then drops the guests whose
    // connection went down.
    void ProcessNotifications() override;

    // Holds the host session's notification processing off while a guest's call works
    // (the reader side of its queue locks, which processing takes as writer).
    class StopNotificationProcessing {
    public:
        StopNotificationProcessing() = default;
        StopNotificationProcessing(const StopNotificationProcessing&) = delete;
        StopNotificationProcessing& operator=(const StopNotificationProcessing&) = delete;
        ~StopNotificationProcessing();
        // Nothing without a host session, or when already held.
        void Grab();
        void Release();

    private:
        bool mGrabbed = false;
        DBNotifications* mNotifications = nullptr;
    };

private:
    friend class RCLogout;

    static void Sleep(unsigned long milliseconds);

    using FileTable = std::map<int32_t, RefCountedObjPtr<NetGuestFile>>;  // by storage serial number
    using GuestTable = std::map<uint32_t, FileTable>;                      // by guest id
    using ConnectionTable = std::map<const RCConnection*, GuestTable>;

    // Guards mGuests: readers for look-ups, the login and logout calls write.
    mutable SharingLock mGuestLock;
    ConnectionTable mGuests;
};

}  // namespace Quarn
