/*
 * Carries lock calls between a guest and the host that keeps the locks. On the sending side a
 * static function pushes the arguments and sends them; on the receiving side Perform pops them,
 * calls the local lock manager and builds the reply. Fields come off in the reverse of the order
 * in which they were pushed, so the two halves of a call must change together. A Lock or Upgrade
 * that the host cannot settle at once is parked there, and the guest's thread waits until Lock
 * Finished brings the result under its token.
 */
#include "DBEngine/Locks/DBRemoteLock.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "DBEngine/Locks/DBLockContinueThread.h"
#include "DBEngine/Locks/DBLockError.h"
#include "DBEngine/Locks/DBLockMgr.h"
#include "DBEngine/Locks/DBNotifications.h"
#include "DBEngine/Locks/DBNotifyPkg.h"
#include "DBEngine/Locks/DBRemoteWait.h"
#include "DBEngine/Sessions/NetGuestAccess.h"
#include "DBEngine/Sessions/NetGuestFile.h"
#include "DBEngine/Sessions/NetHostInternalFileUser.h"
#include "DBEngine/Sessions/NetHostSession.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Remote/RCLog.h"
#include "HBAM/Remote/RCTransactionMap.h"
#include "Support/Text/unistring.h"

namespace Quarn {

namespace {

using PathKey = HBKey<DBLockPathObj::kMaxPathLength>;

// A modification count is one serial sub-key: the caller's storage holds this much.
constexpr unsigned kMaxCountLength = 9;

// The kinds a guest may ask for or give back: not the intention kind that every watcher of
// a node shares, nothing outside the tables.
bool IsGuestKind(int kind) { return kind >= 0 && kind < kDBLockKindCount && kind != kDBLockIntentNotify; }

// The record the host acts under: the request's session is the header's, logged in over
// the calling connection to the file the id names.
RefCountedObjPtr<NetGuestFile> Caller(const RCTransaction& call, uint32_t session, uint32_t fileId) {
    // A session number in the arguments that differs from the header's gives a null record. The
    // Perform methods answer that with kLoginRequired or, where the reply has no code, by doing
    // nothing.
    if (session != call.mSessionID) return {};
    return NetHostSession::GetCallerGuestFile(call, fileId);
}

// A lock of the kind at path that the guest's access does not let it take: 200, logged.
DBError RefusedLock(const RCTransaction& call, const NetGuestFile& record, const HBAbstractKey& path, int kind) {
    // The code is returned whether or not the log prints it; 0 means that the guest may take the
    // lock.
    const DBError refused = NetGuestAccess::CheckLock(record, path, kind);
    if (refused != 0 && gDebugger.IsPrintable(kLogServer)) {
        std::string line = "guest " + std::to_string(record.GetGuestId()) + " refused lock call " +
                           std::to_string(call.GetOpCode()) + " of kind " + std::to_string(kind) + " at";
        AppendLogPath(line, path);
        RemoteLog(kLogServer, line);
    }
    return refused;
}

// The host's target of a guest's path: the file as this host's lock manager knows it.
RefCountedObjPtr<DBLockPathObj> HostPath(const NetGuestFile& record, const HBAbstractKey& path, int32_t secondId) {
    // The path is built on the record's file serial number. The file id a guest sends serves only
    // to find the record and never reaches the lock manager as such. The Perform methods test the
    // result for null before they use it.
    return DBLockPathObj::Make(record.GetFileSerialNumber(), path, secondId);
}

// Copies a received count into the caller's storage; a key too long for a count leaves it
// empty.
void StoreCount(HBAbstractKey& to, const HBAbstractKey& count) {
    // Byte 0 is the length, so a zero there empties the key before the received one is looked at.
    // A count of length 3 then copies 4 bytes, its length byte included; the longest one accepted,
    // 9, writes 10 bytes, and the caller's storage must have that many.
    to.Bytes()[0] = 0;
    if (count.Length() <= kMaxCountLength) std::memcpy(to.Bytes(), count.Bytes(), count.Length() + 1u);
}

// Rebuilds on the guest the lock error behind a host's code. Only the code, the names and the flag
// travel back; the kind, session, transaction and path are filled in from the request itself. The
// path is copied only if the target has one, and a flag byte other than 1 counts as another
// session's lock.
DBError LockErrorOf(int code, DBLockType type, const DBRemoteTarget& target, const unistring& names,
                    uint8_t ownSession) {
    DBError error(code);
    DBLockError info(code);
    info.mLockType = type;
    info.mSession = target.mSession;
    info.mTransaction = target.mTransaction;
    if (target.mPath) info.mPath = *target.mPath;
    info.mHolderName = names;
    info.mSameSession = ownSession == 1;
    error.Set(info);
    return error;
}

// The names and flag a host sends with a code: from the code's lock error when it has one.
void PushConflict(RCTransaction& call, const DBError& result, uint32_t reserve) {
    // The flag is pushed before the names, so the reader pops the names first. reserve is the
    // number of bytes the caller still has to push afterwards; it is handed to PushCut so that the
    // cut text leaves room for them. A result without a lock error sends flag 0 and an empty text,
    // which keeps the reply's layout the same.
    DBLockError info;
    const bool held = info.Retrieve(result);
    call.Push(static_cast<uint8_t>(held && info.mSameSession ? 1 : 0));
    call.PushCut(held ? info.mHolderName : unistring(), DBRemoteLockCall::kMaxNames, reserve);
}

// Keeps the low 16 bits of the code. The reader widens them through int16_t, so negative codes
// survive: -5 travels as 65531 and comes back as -5. A code outside the signed 16-bit range would
// not come back as itself.
uint16_t Wire(const DBError& code) { return static_cast<uint16_t>(code.Code()); }

// The guest's half of a Lock or an Upgrade: the request goes out with a wait listed under
// its token; a parked request's answer comes with Lock Finished.
struct Exchange {
    // The host's code, or a local one when the request got no readable answer; in that case the
    // names stay empty and the flag stays 0.
    DBError mResult;
    unistring mNames;
    uint8_t mOwnSession = 0;
};

// pushFields receives the wait's token and pushes the arguments. readReply reads what follows the
// code in an immediate answer and returns false if that is malformed. The wait lives in this stack
// frame and points to the caller's key, so every return after a successful Add must take it off
// the list first; otherwise a late Lock Finished would write through dangling pointers.
template <typename PushFields, typename ReadReply>
Exchange Call(RCTransaction& call, RCConnection& connection, HBAbstractKey* key, PushFields pushFields,
              ReadReply readReply) {
    Exchange out;
    DBLockMgr* manager = DBLockMgr::GetLockMgr();
    if (!manager) {
        out.mResult = DBLockMgr::kCancelled;
        return out;
    }
    if (!connection.IsConnected()) {
        out.mResult = RCConnection::kConnectionDown;
        return out;
    }
    DBRemoteWaitList& waits = manager->GetRemoteWaits();
    DBRemoteWait wait;
    wait.mConnection = &connection;
    wait.mKey = key;
    // Listed before the request goes out: Lock Finished is handled apart from this thread and may
    // arrive before the reply has been looked at, and it must find the wait under its token by
    // then.
    if (!waits.Add(wait)) {
        // The manager stops: nothing more goes out.
        out.mResult = DBLockMgr::kCancelled;
        return out;
    }
    DBError error = call.ResetCallPush();
    if (error == 0) error = pushFields(wait.mToken);
    if (error == 0) error = call.Send();
    if (error != 0) {
        waits.Remove(wait);
        out.mResult = error;
        return out;
    }
    uint16_t code = 0;
    // The host pushes the code last, so it comes off first and tells whether anything follows it.
    if (call.Pop(code) != 0) {
        waits.Remove(wait);
        out.mResult = RCTransaction::kBadBuffer;
        return out;
    }
    if (code == DBLockMgr::kQueued) {
        // Parked on the host: Lock Finished (or the loss of the connection) ends the wait,
        // which may have ended already.
        waits.WaitUntilDone(wait);
        waits.Remove(wait);
        // When Lock Finished ended the wait, its callback has already filled these fields and
        // stored the key. The parked reply holds nothing but the code, so readReply is not called
        // on this path.
        out.mResult = wait.mResult;
        out.mNames = wait.mNames;
        out.mOwnSession = wait.mOwnSession;
        return out;
    }
    // Answered at once: no Lock Finished may touch the caller's key from now on.
    waits.Remove(wait);
    // Back through int16_t to restore the sign that Wire folded into 16 bits.
    out.mResult = int(int16_t(code));
    // A reply whose remaining fields cannot be read replaces the host's code, even a 0, with
    // kBadBuffer.
    if (!readReply(out)) out.mResult = RCTransaction::kBadBuffer;
    return out;
}

}  // namespace

// Sizes a call's buffer: base plus 12 bytes and 4 per unit for each text given, at least table and
// at most kMaxCapacity. With a base of 40 and texts of 10 and 100 units the sum is 40 + 52 + 412 =
// 504. It is formed in 64 bits so that a very long text cannot wrap round to a small number before
// the upper limit is applied. A null text adds nothing.
uint32_t DBRemoteLockCall::CapacityFor(uint32_t base, uint32_t table, const unistring* first,
                                       const unistring* second) {
    // A masked SCSU byte string takes at most 4 bytes per unit and a few mode bytes.
    uint64_t needed = base;
    for (const unistring* text : {first, second})
        if (text) needed += 4 + 4 * uint64_t(text->size()) + 8;
    return uint32_t(std::min<uint64_t>(std::max<uint64_t>(needed, table), kMaxCapacity));
}

// ---- 260 Lock ----

RCTransaction* DBRemoteLock::CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                              uint32_t length) {
    // Wraps a request that has arrived in buffer, ready for Perform to pop. The sending functions
    // use the constructors that take no buffer.
    return new DBRemoteLock(connection, capacity, buffer, length);
}

// Asks the host for a lock and returns 0 once it is granted, in the reply itself or later through
// Lock Finished; the calling thread blocks until then. target.mPath must not be null, as it is
// dereferenced for the push. modCount may be null; if given, its storage is written before the
// return. Every failure, a local one included, comes back with a DBLockError inside.
DBError DBRemoteLock::DoLockCall(RCConnection& connection, DBLockType type, const DBRemoteTarget& target,
                                 uint32_t timeout, HBAbstractKey* modCount, uint32_t localId) {
    DBRemoteLock call(connection);
    call.mSessionID = target.mSession;
    const Exchange answer = Call(
        call, connection, modCount,
        [&](uint32_t token) {
            // The token goes in first and the type last, because Perform pops the type first and
            // the token last. Each push runs only if the ones before it worked, so Call sees the
            // first error.
            DBError error = call.Push(token);
            if (error == 0) error = call.Push(timeout);
            if (error == 0) error = call.Push(static_cast<uint8_t>(modCount ? 1 : 0));
            if (error == 0) error = call.PushKey(*target.mPath);
            if (error == 0) error = call.PushLocalId(modCount ? localId : 0);
            if (error == 0) error = call.Push(target.mFileId);
            if (error == 0) error = call.Push(target.mTransaction);
            if (error == 0) error = call.Push(target.mSession);
            if (error == 0) error = call.Push(static_cast<uint16_t>(type));
            return error;
        },
        [&](Exchange& out) {
            // An immediate answer has three shapes: nothing more after a 0 if no count was asked
            // for, a key after a 0 if one was, and names followed by the flag after a failure.
            // Perform picks the shape from the same two facts, the code and keyWanted, so both
            // sides agree without a marker on the wire.
            if (out.mResult == 0) {
                if (!modCount) return true;
                HBKey<HBAbstractKey::kMaxLength> count{std::in_place, 0};
                if (call.PopKey(count) != 0) return false;
                StoreCount(*modCount, count);
                return true;
            }
            return call.Pop(out.mNames) == 0 && call.Pop(out.mOwnSession) == 0;
        });
    if (answer.mResult == 0) return 0;
    return LockErrorOf(answer.mResult, type, target, answer.mNames, answer.mOwnSession);
}

// The first step that fails fixes the code: unreadable arguments, no record for the caller, an
// unacceptable kind or path, then access. The order matters, since HostPath and RefusedLock
// dereference the record that Caller found. A request for kDBLockNone passes the same steps but
// never reaches the lock manager.
void DBRemoteLock::Perform() {
    uint16_t type = 0;
    uint32_t session = 0, transaction = 0, fileId = 0, localId = 0, timeout = 0, token = 0;
    PathKey path{std::in_place, 0};
    uint8_t keyWanted = 0;
    DBError result;
    DBLockMgr* manager = DBLockMgr::GetLockMgr();
    std::unique_ptr<DBLockContinueThread::Reservation> reservation;
    RefCountedObjPtr<NetGuestFile> record;
    RefCountedObjPtr<DBLockPathObj> target;
    if (Pop(type) != 0 || Pop(session) != 0 || Pop(transaction) != 0 || Pop(fileId) != 0 || PopLocalId(localId) != 0 ||
        PopKey(path) != 0 || Pop(keyWanted) != 0 || Pop(timeout) != 0 || Pop(token) != 0) {
        result = kBadBuffer;
    } else if (!(record = Caller(*this, session, fileId))) {
        result = kLoginRequired;
    } else if (!manager || !IsGuestKind(type) || !(target = HostPath(*record, path, 0))) {
        result = DBLockMgr::kCancelled;
    } else if (DBError refused = RefusedLock(*this, *record, path, type); refused != 0) {
        result = refused;
    } else if (type != kDBLockNone) {
        DBLockContinueThread& thread = manager->GetContinueThread();
        // Made before the lock is asked for, because the manager is given its id and, if a count
        // is wanted, the address of its key. That key must not lie in this stack frame: a parked
        // request outlives Perform, and its storage moves to the thread together with the
        // reservation.
        reservation = thread.Reserve();
        DBLockArgs args;
        args.mFile = record->GetHostFileUser().GetDatabaseStorage();
        if (keyWanted) args.mModCount = &reservation->mKey;
        const DBLockUser holder(session, transaction, &GetConnection());
        std::unique_ptr<DBLockContinuation> continuation;
        result = manager->LocalLockNonBlocking(type, 0, holder, *target, &args, timeout, reservation->GetId(), thread,
                                               continuation);
        // For a bounded lock the continue thread gets the target, through Bound if the lock is
        // granted now or along with Park if it is queued. An unbounded lock is parked with a null
        // target, and a request that fails outright leaves nothing with the thread.
        const bool bounded = NetGuestAccess::BoundsLock(*record, path, type);
        if (result == DBLockMgr::kQueued)
            thread.Park(std::move(reservation), std::move(continuation), GetConnection(), session,
                        target->mFileId, token, keyWanted != 0, bounded ? target : RefCountedObjPtr<DBLockPathObj>(), transaction, type);
        else if (result == 0 && bounded)
            thread.Bound(GetConnection(), session, transaction, target, type);
    }

    ResetReplyPush();
    if (result == 0) {
        // With a result of 0 the reservation is null only for kDBLockNone. The guest still pops a
        // key if it asked for one, so KNull takes its place. A queued request enters neither
        // branch and sends the bare code; its reservation has been moved away by now.
        if (keyWanted) PushKey(reservation ? static_cast<const HBAbstractKey&>(reservation->mKey) : KNull);
    } else if (result != DBLockMgr::kQueued) {
        // The 2 bytes held back are for the result code, which is pushed after the names.
        PushConflict(*this, result, 2);
    }
    Push(Wire(result));
}

// ---- 261 Upgrade ----

RCTransaction* DBRemoteUpgrade::CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                                 uint32_t length) {
    return new DBRemoteUpgrade(connection, capacity, buffer, length);
}

// Asks the host to turn a lock of oldType into one of newType, blocking like DoLockCall if the
// request is parked. Only the code comes back: no key is passed to Call, and names that Lock
// Finished may bring along are dropped, so the caller gets no DBLockError from here.
DBError DBRemoteUpgrade::DoUpgrade(RCConnection& connection, DBLockType oldType, DBLockType newType,
                                   const DBRemoteTarget& target, uint32_t timeout) {
    DBRemoteUpgrade call(connection);
    call.mSessionID = target.mSession;
    const Exchange answer = Call(
        call, connection, nullptr,
        [&](uint32_t token) {
            // The kinds go in as new, then old, so Perform pops the old one first. Both are 16-bit
            // values: swapping them on one side only would go unnoticed by the pops and ask for
            // the opposite change.
            DBError error = call.Push(token);
            if (error == 0) error = call.Push(timeout);
            if (error == 0) error = call.PushKey(*target.mPath);
            if (error == 0) error = call.Push(target.mFileId);
            if (error == 0) error = call.Push(target.mTransaction);
            if (error == 0) error = call.Push(target.mSession);
            if (error == 0) error = call.Push(static_cast<uint16_t>(newType));
            if (error == 0) error = call.Push(static_cast<uint16_t>(oldType));
            return error;
        },
        [](Exchange&) { return true; });
    return answer.mResult;
}

// Both kinds must be ones that a guest may name, while access is checked for newType, the lock
// about to be taken. Equal kinds need no work: neither a reservation nor a call to the manager is
// made.
void DBRemoteUpgrade::Perform() {
    uint16_t oldType = 0, newType = 0;
    uint32_t session = 0, transaction = 0, fileId = 0, timeout = 0, token = 0;
    PathKey path{std::in_place, 0};
    DBError result;
    DBLockMgr* manager = DBLockMgr::GetLockMgr();
    RefCountedObjPtr<NetGuestFile> record;
    RefCountedObjPtr<DBLockPathObj> target;
    if (Pop(oldType) != 0 || Pop(newType) != 0 || Pop(session) != 0 || Pop(transaction) != 0 || Pop(fileId) != 0 ||
        PopKey(path) != 0 || Pop(timeout) != 0 || Pop(token) != 0) {
        result = kBadBuffer;
    } else if (!(record = Caller(*this, session, fileId))) {
        result = kLoginRequired;
    } else if (!manager || !IsGuestKind(oldType) || !IsGuestKind(newType) || !(target = HostPath(*record, path, 0))) {
        result = DBLockMgr::kCancelled;
    } else if (DBError refused = RefusedLock(*this, *record, path, newType); refused != 0) {
        result = refused;
    } else if (newType != oldType) {
        DBLockContinueThread& thread = manager->GetContinueThread();
        // Local to this branch, unlike in DBRemoteLock::Perform, since the reply needs no key from
        // it. If the upgrade is not queued, the reservation ends with the block.
        std::unique_ptr<DBLockContinueThread::Reservation> reservation = thread.Reserve();
        const DBLockUser holder(session, transaction, &GetConnection());
        std::unique_ptr<DBLockContinuation> continuation;
        result = manager->LocalUpgradeNonBlocking(newType, oldType, holder, *target, timeout, reservation->GetId(),
                                                  thread, continuation);
        if (result == DBLockMgr::kQueued)
            thread.Park(std::move(reservation), std::move(continuation), GetConnection(), session,
                        target->mFileId, token, false);
    }
    ResetReplyPush();
    Push(Wire(result));
}

// ---- 262 Unlock ----

RCTransaction* DBRemoteUnlock::CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                                uint32_t length) {
    return new DBRemoteUnlock(connection, capacity, buffer, length);
}

// Tells the host to release a lock. mesgId carries the kinds of change to announce and
// replyAddress the guest's own address number. The reply has no fields, so a return of 0 says that
// the exchange went through, not that the host held such a lock.
DBError DBRemoteUnlock::DoUnlockCall(RCConnection& connection, DBLockType type, const DBRemoteTarget& target,
                                     uint32_t mesgId, uint32_t replyAddress) {
    if (!connection.IsConnected()) return kConnectionDown;
    DBRemoteUnlock call(connection);
    call.mSessionID = target.mSession;
    DBError error = call.ResetCallPush();
    if (error == 0) error = call.Push(replyAddress);
    if (error == 0) error = call.Push(mesgId);
    if (error == 0) error = call.PushKey(*target.mPath);
    if (error == 0) error = call.Push(target.mFileId);
    if (error == 0) error = call.Push(target.mTransaction);
    if (error == 0) error = call.Push(target.mSession);
    if (error == 0) error = call.Push(static_cast<uint16_t>(type));
    if (error == 0) error = call.Send();
    return error;
}

void DBRemoteUnlock::Perform() {
    uint16_t type = 0;
    uint32_t session = 0, transaction = 0, fileId = 0, mesgId = 0, replyAddress = 0;
    PathKey path{std::in_place, 0};
    DBLockMgr* manager = DBLockMgr::GetLockMgr();
    RefCountedObjPtr<NetGuestFile> record;
    RefCountedObjPtr<DBLockPathObj> target;
    // The chain pops in wire order and stops at the first failure, so Caller and HostPath see only
    // completely read arguments. Whatever stops it, the guest gets the same empty reply.
    // kDBLockNone is excluded here because there is nothing to release.
    if (Pop(type) == 0 && Pop(session) == 0 && Pop(transaction) == 0 && Pop(fileId) == 0 && PopKey(path) == 0 &&
        Pop(mesgId) == 0 && Pop(replyAddress) == 0 && manager && IsGuestKind(type) && type != kDBLockNone &&
        (record = Caller(*this, session, fileId)) && (target = HostPath(*record, path, 0))) {
        DBLockArgs args;
        args.mNotifyKinds = mesgId;
        args.mReplyAddress.Set(replyAddress, &GetConnection());
        // Unbound follows only a release that worked; if the manager reports an error, the
        // continue thread is not told that the lock is gone.
        if (manager->LocalUnlock(DBLockUser(session, transaction, &GetConnection()), *target, type, &args) == 0)
            manager->GetContinueThread().Unbound(GetConnection(), session, transaction, *target, type);
        // A catalog change: the host's own session takes it in before the guest goes on.
        const uint32_t kind = mesgId & 0xFF;
        if (kind == kDBAttnCatalogChange || kind == kDBAttnCatalogReset)
            if (NetHostSession* host = NetHostSession::Get(false))
                if (DBNotifications* notifications = host->GetNotifications())
                    notifications->ProcessNotifications(DBNotifications::kQueue1 | DBNotifications::kQueue2, true);
    }
    ResetReplyPush();
}

// ---- 263 Request Notification ----

RCTransaction* DBRemoteRequestNotification::CreationFunction(RCConnection& connection, uint32_t capacity,
                                                             void* buffer, uint32_t length) {
    return new DBRemoteRequestNotification(connection, capacity, buffer, length);
}

// Registers the guest as a watcher of the target for the kinds in mask and returns the host's
// code. secondId travels as well, because here the host builds its path object with it, where the
// other calls pass 0. No transaction is sent.
DBError DBRemoteRequestNotification::DoRequestNotification(RCConnection& connection, const DBRemoteTarget& target,
                                                           int32_t secondId, uint32_t replyAddress, uint32_t mask) {
    if (!connection.IsConnected()) return kConnectionDown;
    DBRemoteRequestNotification call(connection);
    call.mSessionID = target.mSession;
    DBError error = call.ResetCallPush();
    if (error == 0) error = call.Push(mask);
    if (error == 0) error = call.Push(replyAddress);
    if (error == 0) error = call.PushKey(*target.mPath);
    if (error == 0) error = call.Push(target.mFileId);
    if (error == 0) error = call.Push(secondId);
    if (error == 0) error = call.Push(target.mSession);
    if (error == 0) error = call.Send();
    if (error != 0) return error;
    uint16_t code = 0;
    if (call.Pop(code) != 0) return kBadBuffer;
    return int(int16_t(code));
}

void DBRemoteRequestNotification::Perform() {
    uint32_t session = 0, fileId = 0, replyAddress = 0, mask = 0;
    int32_t secondId = 0;
    PathKey path{std::in_place, 0};
    DBError result;
    DBLockMgr* manager = DBLockMgr::GetLockMgr();
    RefCountedObjPtr<NetGuestFile> record;
    RefCountedObjPtr<DBLockPathObj> target;
    if (Pop(session) != 0 || Pop(secondId) != 0 || Pop(fileId) != 0 || PopKey(path) != 0 || Pop(replyAddress) != 0 ||
        Pop(mask) != 0) {
        result = kBadBuffer;
    } else if (!(record = Caller(*this, session, fileId))) {
        result = kLoginRequired;
    } else if (!manager || !(target = HostPath(*record, path, secondId))) {
        result = DBLockMgr::kCancelled;
    } else {
        DBLockArgs args;
        args.mNotifyKinds = mask;
        args.mReplyAddress.Set(replyAddress, &GetConnection());
        // A watch is itself a lock, of kind kDBLockNotify. It is taken under transaction 0 and so
        // belongs to the session rather than to one of its transactions. The reply address pairs
        // the guest's number with this connection, which is the way notices go back.
        result = manager->LocalLock(kDBLockNotify, 0, DBLockUser(session, 0, &GetConnection()), *target, &args, 0);
    }
    ResetReplyPush();
    Push(Wire(result));
}

// ---- -264 Notify ----

RCTransaction* DBRemoteNotify::CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                                uint32_t length) {
    return new DBRemoteNotify(connection, capacity, buffer, length);
}

DBError DBRemoteNotify::DoNotifyCall(RCConnection& connection, uint32_t session, uint32_t fileId,
                                     const HBAbstractKey& path, uint32_t mesgId, uint32_t sender,
                                     const DBNotifyPkg& package) {
    if (!connection.IsConnected()) return kConnectionDown;
    // Beyond the header the fixed part is the key, with its length byte, and 16 bytes for four
    // 32-bit fields: file id, sender, value and message id. A new field must be added to this sum
    // as well as to the pushes.
    DBRemoteNotify call(connection, CapacityFor(kHeaderLength + 1 + path.Length() + 16, kCapacity,
                                                &package.mSenderName, &package.mMessage));
    // The session is not among the pushed fields: Perform takes it from the header, which is why
    // it passes mSessionID to Caller.
    call.mSessionID = session;
    DBError error = call.ResetCallPush();
    if (error == 0) error = call.PushKey(path);
    if (error == 0) error = call.Push(fileId);
    if (error == 0) error = call.Push(sender);
    if (error == 0) error = call.Push(package.mValue);
    if (error == 0) error = call.Push(package.mSenderName);
    if (error == 0) error = call.Push(package.mMessage);
    if (error == 0) error = call.Push(mesgId);
    if (error == 0) error = call.Send();
    return error;
}

void DBRemoteNotify::Perform() {
    uint32_t mesgId = 0, value = 0, sender = 0, fileId = 0;
    DBNotifyPkg package;
    PathKey path{std::in_place, 0};
    DBLockMgr* manager = DBLockMgr::GetLockMgr();
    RefCountedObjPtr<NetGuestFile> record;
    RefCountedObjPtr<DBLockPathObj> target;
    // Only key notices: an attention message would close or disconnect other guests' files.
    if (Pop(mesgId) == 0 && Pop(package.mMessage) == 0 && Pop(package.mSenderName) == 0 && Pop(value) == 0 &&
        Pop(sender) == 0 && Pop(fileId) == 0 && PopKey(path) == 0 && manager &&
        !DBMesg::IsTextNotice(mesgId & 0xFF) && (record = Caller(*this, mSessionID, fileId)) &&
        (target = HostPath(*record, path, 0))) {
        package.mValue = value;
        (void)manager->LocalNotify(*target, mesgId, DBMesgAddr(sender, &GetConnection()), package);
    }
    ResetReplyPush();
}

// ---- 265 Kill All Locks ----

RCTransaction* DBRemoteKillAllLocks::CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                                      uint32_t length) {
    return new DBRemoteKillAllLocks(connection, capacity, buffer, length);
}

// Gives back the locks of a session and transaction in one call. A file id of 0 stands for all
// files. target.mPath is not read and may be null. As with Unlock, a return of 0 speaks only for
// the exchange.
DBError DBRemoteKillAllLocks::DoKillAllCall(RCConnection& connection, const DBRemoteTarget& target, bool every) {
    if (!connection.IsConnected()) return kConnectionDown;
    DBRemoteKillAllLocks call(connection);
    call.mSessionID = target.mSession;
    DBError error = call.ResetCallPush();
    if (error == 0) error = call.Push(target.mFileId);
    if (error == 0) error = call.Push(target.mTransaction);
    if (error == 0) error = call.Push(target.mSession);
    if (error == 0) error = call.Push(static_cast<uint8_t>(every ? 1 : 0));
    if (error == 0) error = call.Send();
    return error;
}

void DBRemoteKillAllLocks::Perform() {
    uint8_t every = 0;
    uint32_t session = 0, transaction = 0, fileId = 0;
    DBLockMgr* manager = DBLockMgr::GetLockMgr();
    // The session is compared with the header's here, because the branch for file id 0 does not go
    // through Caller, which makes this test for the other calls.
    if (Pop(every) == 0 && Pop(session) == 0 && Pop(transaction) == 0 && Pop(fileId) == 0 && manager &&
        session == mSessionID) {
        int32_t serial = 0;
        bool allowed = false;
        if (fileId != 0) {
            if (RefCountedObjPtr<NetGuestFile> record = Caller(*this, session, fileId)) {
                serial = record->GetFileSerialNumber();
                // Serial 0 means every file to the lock manager. A request that names one file is
                // therefore turned down if its record has no serial number; otherwise it would
                // widen to all of the session's files.
                allowed = serial != 0;
            }
        } else if (NetHostSession* host = NetHostSession::Get(false)) {
            // Every file: the session must be logged in over this connection to one at least.
            for (const RefCountedObjPtr<NetGuestFile>& record : host->GetAllGuestFiles())
                if (record->GetConnection() == &GetConnection() && record->GetGuestId() == session &&
                    record->IsLoggedIn())
                    allowed = true;
        }
        if (allowed)
            manager->LocalKillAllLocks(DBLockUser(session, transaction, &GetConnection()), serial, every != 0);
    }
    ResetReplyPush();
}

// ---- 266 Lock Finished ----

RCTransaction* DBRemoteLockFinished::CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                                      uint32_t length) {
    return new DBRemoteLockFinished(connection, capacity, buffer, length);
}

// Sends the outcome of a parked Lock or Upgrade from the host to the guest. On success, key must
// be given exactly when the guest asked for a count: the guest decides from its own wait whether
// to pop one, and nothing in the message says so.
DBError DBRemoteLockFinished::DoLockFinishedCall(RCConnection& connection, uint32_t session, uint32_t token,
                                                 const DBError& result, const HBAbstractKey* key) {
    if (!connection.IsConnected()) return kConnectionDown;
    DBLockError info;
    const bool held = result != 0 && info.Retrieve(result);
    const unistring names = held ? info.mHolderName : unistring();
    // Room for the names as they are cut.
    const uint32_t units = uint32_t(std::min<size_t>(names.size(), kMaxNames));
    // The sum follows the failure layout: flag 1, text 4 + 4 * units + 8, code 2, token 4. For 50
    // units that is 1 + 212 + 2 + 4 = 219 bytes beyond the header. Units above kMaxNames are not
    // counted, since PushCut is given that limit.
    DBRemoteLockFinished call(connection, std::max<uint32_t>(kCapacity, kHeaderLength + 1 + 4 + 4 * units + 8 + 2 + 4));
    call.mSessionID = session;
    DBError error = call.ResetCallPush();
    if (error == 0) {
        if (result != 0) {
            error = call.Push(static_cast<uint8_t>(held && info.mSameSession ? 1 : 0));
            // Holds back 6 bytes for what is still to be pushed, 2 for the code and 4 for the
            // token.
            if (error == 0) error = call.PushCut(names, kMaxNames, 2 + 4);
        } else if (key) {
            error = call.PushKey(*key);
        }
    }
    if (error == 0) error = call.Push(Wire(result));
    if (error == 0) error = call.Push(token);
    if (error == 0) error = call.Send();
    return error;
}

void DBRemoteLockFinished::Perform() {
    uint32_t token = 0;
    DBLockMgr* manager = DBLockMgr::GetLockMgr();
    if (manager && Pop(token) == 0) {
        // The token comes off first because it selects the wait. The other fields are read inside
        // the callback, since only the wait tells whether a key follows a code of 0. The
        // connection is passed along so that the token is matched together with the link it came
        // over.
        manager->GetRemoteWaits().Finish(token, GetConnection(), [this](DBRemoteWait& wait) {
            uint16_t code = 0;
            if (Pop(code) != 0) {
                // A message cut short still gives the wait a result, so the thread blocked in Call
                // returns with kBadBuffer.
                wait.mResult = kBadBuffer;
                return;
            }
            wait.mResult = int(int16_t(code));
            if (wait.mResult != 0) {
                unistring names;
                uint8_t ownSession = 0;
                if (Pop(names) != 0 || Pop(ownSession) != 0) {
                    wait.mResult = kBadBuffer;
                    return;
                }
                wait.mNames = names;
                wait.mOwnSession = ownSession;
            } else if (wait.mKey) {
                HBKey<HBAbstractKey::kMaxLength> count{std::in_place, 0};
                if (PopKey(count) != 0) {
                    wait.mResult = kBadBuffer;
                    return;
                }
                // Writes into the storage that the caller of DoLockCall supplied. It is still
                // alive, because that thread does not leave Call before its wait is done and off
                // the list.
                StoreCount(*wait.mKey, count);
            }
        });
    }
    ResetReplyPush();
}

// ---- -267 NotifyOfConflict ----

RCTransaction* DBRemoteNotifyConflict::CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                                        uint32_t length) {
    return new DBRemoteNotifyConflict(connection, capacity, buffer, length);
}

// Reports a lock conflict to the host so that the holder can be sent the message. The target's
// session is both the header's and a pushed field, and Caller on the host requires the two to
// match. The package's mValue does not travel: the receiver passes on a package with the default
// 0.
DBError DBRemoteNotifyConflict::DoNotifyConflictCall(RCConnection& connection, DBLockType type,
                                                     const DBRemoteTarget& target, uint32_t mesgId,
                                                     const DBNotifyPkg& package) {
    if (!connection.IsConnected()) return kConnectionDown;
    // The 18 bytes are four 32-bit fields (file id, transaction, session, message id) and the
    // 16-bit lock kind; the key adds its length byte and its bytes.
    DBRemoteNotifyConflict call(connection, CapacityFor(kHeaderLength + 1 + target.mPath->Length() + 18, kCapacity,
                                                        &package.mSenderName, &package.mMessage));
    call.mSessionID = target.mSession;
    DBError error = call.ResetCallPush();
    if (error == 0) error = call.PushKey(*target.mPath);
    if (error == 0) error = call.Push(target.mFileId);
    if (error == 0) error = call.Push(target.mTransaction);
    if (error == 0) error = call.Push(target.mSession);
    if (error == 0) error = call.Push(static_cast<uint16_t>(type));
    if (error == 0) error = call.Push(package.mSenderName);
    if (error == 0) error = call.Push(package.mMessage);
    if (error == 0) error = call.Push(mesgId);
    if (error == 0) error = call.Send();
    return error;
}

// The kind is checked only against kDBLockKindCount, so the intention kind, which IsGuestKind
// rejects, passes here: the call describes a conflict and takes no lock. Any failed step drops the
// message, and the reply is empty in every case.
void DBRemoteNotifyConflict::Perform() {
    uint32_t mesgId = 0, session = 0, transaction = 0, fileId = 0;
    uint16_t type = 0;
    DBNotifyPkg package;
    PathKey path{std::in_place, 0};
    DBLockMgr* manager = DBLockMgr::GetLockMgr();
    RefCountedObjPtr<NetGuestFile> record;
    RefCountedObjPtr<DBLockPathObj> target;
    // Only the record-locked and table-locked messages.
    if (Pop(mesgId) == 0 && Pop(package.mMessage) == 0 && Pop(package.mSenderName) == 0 && Pop(type) == 0 &&
        Pop(session) == 0 && Pop(transaction) == 0 && Pop(fileId) == 0 && PopKey(path) == 0 && manager &&
        (mesgId == kDBAttnMessage || mesgId == kDBAttnTableMessage) && type < kDBLockKindCount &&
        (record = Caller(*this, session, fileId)) && (target = HostPath(*record, path, 0))) {
        (void)manager->LocalNotifyOfConflict(DBLockUser(session, transaction, &GetConnection()), *target, type, mesgId,
                                             package);
    }
    ResetReplyPush();
}

// Ties each op code to the function that builds the object for an arriving request. Lock Finished
// is performed by the guest, against its list of waits; the other seven are performed by the host.
// A new call class needs an entry here, or its requests cannot be matched to a creation function.
void RegisterRemoteLockCalls(RCTransactionMap& map) {
    map.RegisterTransactionClass(DBRemoteLock::kOpCode, DBRemoteLock::CreationFunction, DBRemoteLock::kName);
    map.RegisterTransactionClass(DBRemoteRequestNotification::kOpCode, DBRemoteRequestNotification::CreationFunction,
                                 DBRemoteRequestNotification::kName);
    map.RegisterTransactionClass(DBRemoteUpgrade::kOpCode, DBRemoteUpgrade::CreationFunction, DBRemoteUpgrade::kName);
    map.RegisterTransactionClass(DBRemoteUnlock::kOpCode, DBRemoteUnlock::CreationFunction, DBRemoteUnlock::kName);
    map.RegisterTransactionClass(DBRemoteNotify::kOpCode, DBRemoteNotify::CreationFunction, DBRemoteNotify::kName);
    map.RegisterTransactionClass(DBRemoteNotifyConflict::kOpCode, DBRemoteNotifyConflict::CreationFunction,
                                 DBRemoteNotifyConflict::kName);
    map.RegisterTransactionClass(DBRemoteKillAllLocks::kOpCode, DBRemoteKillAllLocks::CreationFunction,
                                 DBRemoteKillAllLocks::kName);
    map.RegisterTransactionClass(DBRemoteLockFinished::kOpCode, DBRemoteLockFinished::CreationFunction,
                                 DBRemoteLockFinished::kName);
}

}  // namespace Quarn
