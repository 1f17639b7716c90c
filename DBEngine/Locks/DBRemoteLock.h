#pragma once
// The remote lock calls: a guest reaches its host's lock tables through seven of them,
// and the host answers a request it had to park with the eighth, Lock Finished. Requests
// begin with the six-byte header (code, session id); the fields follow in push order,
// numbers big-endian, and the performing side takes them last first. A key travels as its
// sub-key bytes followed by their count.
//
//   260 "Lock"                 wait token, timeout, key wanted (1), path, local id, file id,
//                              transaction, session, type (2)
//                              reply: code (2), after the key (key wanted, code 0) or after
//                              the own-session flag (1) and conflict names (code not 0 or
//                              8001)
//   261 "Upgrade"              wait token, timeout, path, file id, transaction, session,
//                              new type (2), old type (2); reply: code (2)
//   262 "Unlock"               reply address, message id, path, file id, transaction,
//                              session, type (2); reply: none
//   263 "Request Notification" mask, reply address, path, file id, second id, session;
//                              reply: code (2)
//   -264 "Notify"              path, file id, sender address, value, first text, second
//                              text, message id; one-way
//   265 "Kill All Locks"       file id (0: every file), transaction, session, every-
//                              transaction flag (1); reply: none
//   266 "Lock Finished"        own-session flag (1) and conflict names (code not 0), or the
//                              key (code 0, key wanted); then code (2), wait token
//   -267 "NotifyOfConflict"    path, file id, transaction, session, type (2), first text,
//                              second text, message id; one-way
//
// The host acts only for the session the header names, issued to the calling connection
// and logged in to the file the file id names (a root id the host gave that connection),
// and only when the request's session is that same session: otherwise 18 and nothing is
// taken, released or sent. Every lock it takes is held for that session on that
// connection. It refuses the intention kind 1, which all watchers of a node share, and
// kinds outside 0 to 12, to requests and releases alike; Notify only carries key notices
// (never the attention kinds 16 to 112, which close or disconnect files) and
// NotifyOfConflict only the messages 16 and 32. Paths longer than 31 bytes are unreadable.
//
// A request that has to wait is answered 8001 and parked on the host's continuation
// thread, which sends Lock Finished once it is granted, refused, timed out or cancelled.
// The guest's caller waits for it in the pending-waits list, by a token drawn from a
// counter.

#include <cstdint>

#include "DBEngine/Locks/DBLockManager.h"
#include "DBEngine/Values/DBError.h"
#include "HBAM/Remote/RCTransaction.h"

namespace Quarn {

class HBAbstractKey;
class RCTransactionMap;
class unistring;
struct DBNotifyPkg;

// What the guest's lock calls have in common: the holder (session, transaction) and the
// target (the host's id of the file and the key path).
struct DBRemoteTarget {
    uint32_t mSession = 0;
    uint32_t mTransaction = 0;
    uint32_t mFileId = 0;
    const HBAbstractKey* mPath = nullptr;
};

class DBRemoteLockCall : public RCTransaction {
public:
    enum : int {
        kLoginRequired = 18,
        kLockFinishedCapacity = 175,
    };
    // Conflict names are cut to this many characters.
    static constexpr uint32_t kMaxNames = 1024;

    using RCTransaction::RCTransaction;

    // The capacity of a request whose fixed part takes base bytes and which carries the
    // texts: the table's size, or more when the texts need it.
    static uint32_t CapacityFor(uint32_t base, uint32_t table, const unistring* first, const unistring* second);
};

class DBRemoteLock : public DBRemoteLockCall {
public:
    static constexpr int16_t kOpCode = 260;
    static constexpr const char* kName = "Lock";
    static constexpr uint32_t kCapacity = 2085;

    explicit DBRemoteLock(RCConnection& connection, uint32_t capacity = kCapacity, void* buffer = nullptr,
                          uint32_t length = 0)
        : DBRemoteLockCall(kOpCode, connection, capacity, buffer, length) {}
    static RCTransaction* CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                           uint32_t length);

    // The guest's side: the lock of the type, waiting on the host up to timeout seconds.
    // With modCount, the host's modification count of the target comes back into it
    // (localId names the host's root of the file). Any code but 0 carries a DBLockError
    // with the host's conflict names.
    static DBError DoLockCall(RCConnection& connection, DBLockType type, const DBRemoteTarget& target,
                              uint32_t timeout, HBAbstractKey* modCount, uint32_t localId);
    void Perform() override;
};

class DBRemoteUpgrade : public DBRemoteLockCall {
public:
    static constexpr int16_t kOpCode = 261;
    static constexpr const char* kName = "Upgrade";
    static constexpr uint32_t kCapacity = 66;

    explicit DBRemoteUpgrade(RCConnection& connection, uint32_t capacity = kCapacity, void* buffer = nullptr,
                             uint32_t length = 0)
        : DBRemoteLockCall(kOpCode, connection, capacity, buffer, length) {}
    static RCTransaction* CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                           uint32_t length);

    // The held type becomes the new one on the host; the plain code.
    static DBError DoUpgrade(RCConnection& connection, DBLockType oldType, DBLockType newType,
                             const DBRemoteTarget& target, uint32_t timeout);
    void Perform() override;
};

class DBRemoteUnlock : public DBRemoteLockCall {
public:
    static constexpr int16_t kOpCode = 262;
    static constexpr const char* kName = "Unlock";
    static constexpr uint32_t kCapacity = 66;

    explicit DBRemoteUnlock(RCConnection& connection, uint32_t capacity = kCapacity, void* buffer = nullptr,
                            uint32_t length = 0)
        : DBRemoteLockCall(kOpCode, connection, capacity, buffer, length) {}
    static RCTransaction* CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                           uint32_t length);

    // Gives one use of the lock back; mesgId is announced to the watchers except the
    // session at replyAddress. 0 once sent.
    static DBError DoUnlockCall(RCConnection& connection, DBLockType type, const DBRemoteTarget& target,
                                uint32_t mesgId, uint32_t replyAddress);
    void Perform() override;
};

class DBRemoteRequestNotification : public DBRemoteLockCall {
public:
    static constexpr int16_t kOpCode = 263;
    static constexpr const char* kName = "Request Notification";
    static constexpr uint32_t kCapacity = 62;

    explicit DBRemoteRequestNotification(RCConnection& connection, uint32_t capacity = kCapacity,
                                         void* buffer = nullptr, uint32_t length = 0)
        : DBRemoteLockCall(kOpCode, connection, capacity, buffer, length) {}
    static RCTransaction* CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                           uint32_t length);

    // A watcher on the host for the message ids of the mask, sent over the back channel to
    // replyAddress; secondId is the file's own id here, which the notices carry.
    static DBError DoRequestNotification(RCConnection& connection, const DBRemoteTarget& target, int32_t secondId,
                                         uint32_t replyAddress, uint32_t mask);
    void Perform() override;
};

class DBRemoteNotify : public DBRemoteLockCall {
public:
    static constexpr int16_t kOpCode = -264;
    static constexpr const char* kName = "Notify";
    static constexpr uint32_t kCapacity = 1078;

    explicit DBRemoteNotify(RCConnection& connection, uint32_t capacity = kCapacity, void* buffer = nullptr,
                            uint32_t length = 0)
        : DBRemoteLockCall(kOpCode, connection, capacity, buffer, length) {}
    static RCTransaction* CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                           uint32_t length);

    // Tells the host's watchers of the path; sent under the calling session.
    static DBError DoNotifyCall(RCConnection& connection, uint32_t session, uint32_t fileId, const HBAbstractKey& path,
                                uint32_t mesgId, uint32_t sender, const DBNotifyPkg& package);
    void Perform() override;
};

class DBRemoteKillAllLocks : public DBRemoteLockCall {
public:
    static constexpr int16_t kOpCode = 265;
    static constexpr const char* kName = "Kill All Locks";
    static constexpr uint32_t kCapacity = 19;

    explicit DBRemoteKillAllLocks(RCConnection& connection, uint32_t capacity = kCapacity, void* buffer = nullptr,
                                  uint32_t length = 0)
        : DBRemoteLockCall(kOpCode, connection, capacity, buffer, length) {}
    static RCTransaction* CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                           uint32_t length);

    // Every lock of the holder (of each of its session's transactions with every) on the
    // file, or on every file with id 0.
    static DBError DoKillAllCall(RCConnection& connection, const DBRemoteTarget& target, bool every);
    void Perform() override;
};

class DBRemoteLockFinished : public DBRemoteLockCall {
public:
    static constexpr int16_t kOpCode = 266;
    static constexpr const char* kName = "Lock Finished";
    static constexpr uint32_t kCapacity = kLockFinishedCapacity;

    explicit DBRemoteLockFinished(RCConnection& connection, uint32_t capacity = kCapacity, void* buffer = nullptr,
                                  uint32_t length = 0)
        : DBRemoteLockCall(kOpCode, connection, capacity, buffer, length) {}
    static RCTransaction* CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                           uint32_t length);

    // The host's side: the result of the parked request with the token, the conflict's
    // names when it carries a DBLockError, or the modification count when key is given.
    static DBError DoLockFinishedCall(RCConnection& connection, uint32_t session, uint32_t token,
                                      const DBError& result, const HBAbstractKey* key);
    // The guest's side: ends the wait with the token on this connection; any other token
    // is ignored.
    void Perform() override;
};

class DBRemoteNotifyConflict : public DBRemoteLockCall {
public:
    static constexpr int16_t kOpCode = -267;
    static constexpr const char* kName = "NotifyOfConflict";
    static constexpr uint32_t kCapacity = 1594;

    explicit DBRemoteNotifyConflict(RCConnection& connection, uint32_t capacity = kCapacity, void* buffer = nullptr,
                                    uint32_t length = 0)
        : DBRemoteLockCall(kOpCode, connection, capacity, buffer, length) {}
    static RCTransaction* CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                           uint32_t length);

    // Tells the holders of the locks in the way of a lock of the type on the path.
    static DBError DoNotifyConflictCall(RCConnection& connection, DBLockType type, const DBRemoteTarget& target,
                                        uint32_t mesgId, const DBNotifyPkg& package);
    void Perform() override;
};

// Files the eight calls under their codes and names.
void RegisterRemoteLockCalls(RCTransactionMap& map);

}  // namespace Quarn
