#pragma once
// Issuing the id of a new record where the database file is: for a file on the device in
// place, for a hosted file by one remote call performed on the host. Ids come from the
// serial counter of the table's record list under a lock of that list (type 4), so that
// every user of the file draws distinct ids; the new record is locked at once for the
// creating transaction (type 9).
//
// Code 271 "Host Create Record": request (after the header, in push order) the table key
// (its bytes, then their count), the transaction id, the session id and the host's file id
// (32 bits each); reply, on 302 only, the conflicting holder's same-session flag (1 byte)
// and names (at most 1024 characters), then the result (32 bits, the low 16 the code) and
// the record id (its bytes, then their count).
//
// The host acts only for the session named in the header and the request alike, logged in
// over the calling connection to the file its id names (18 otherwise), on a base table of
// the file, for a guest allowed to create records there (200 otherwise); a refusal changes
// nothing. The record lock it takes is held for that session, transaction and connection.

#include <cstdint>
#include <memory>

#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Remote/RCTransaction.h"

namespace Quarn {

class DBFileUser;
class DBLock;
class RCTransactionMap;

// Where a caller that creates record after record keeps the table's record list of a file
// on the device anchored between them, so that each id is drawn from the counter there
// rather than after a descent from the file's root. The counter is read and written for
// every id as ever, under the list's lock; only the anchoring is kept. A place kept for
// another file or table, or one whose anchor was lost, is anchored again from the root.
// One thread uses a place at a time.
struct RCIssuePlace {
    HBPosition mRecords;
    HBSerialKey<5> mTable{std::in_place, 0};
};

class RCCreateRecord : public RCTransaction {
public:
    static constexpr int16_t kOpCode = 271;
    static constexpr const char* kName = "Host Create Record";
    static constexpr uint32_t kCapacity = 2063;
    static constexpr uint32_t kMaxHolderName = 1024;

    enum : int {
        kReadOnly = 6,
        kLoginRequired = 18,
        kFileMissing = 100,
        kTableMissing = 106,
        kNoRecordAccess = 200,
        kLockedByOther = 302,
    };

    explicit RCCreateRecord(RCConnection& connection, uint32_t capacity = kCapacity, void* buffer = nullptr,
                            uint32_t length = 0)
        : RCTransaction(kOpCode, connection, capacity, buffer, length) {}
    static RCTransaction* CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                           uint32_t length);

    // Issues the id of a new record of the table for the transaction: on the host for a
    // hosted file, else in place. In place, recordLock receives the new record's lock for
    // the caller to keep with the record; a host keeps its own.
    // place, when given, is the caller's kept anchoring (see RCIssuePlace); a hosted file's
    // ids are issued on the host without it.
    static DBError CreateRecord(const DBFileUser& fileUser, const HBSerialKey<5>& table, uint32_t transaction,
                                HBSerialKey<9>& rid, std::unique_ptr<DBLock>& recordLock,
                                RCIssuePlace* place = nullptr);

    // The guest's side. hostFileId names the file in a lock error; fileId is the file's id
    // on the host. rid is KNull unless the host issued an id.
    DBError Call(uint32_t hostFileId, uint32_t session, uint32_t transaction, uint32_t fileId,
                 const HBSerialKey<5>& table, HBSerialKey<9>& rid);
    void Perform() override;

    // The work itself in a file this process holds (null: none), for the holder made of
    // the session, the transaction and the connection (null in place). 100 for a file that
    // is missing or not open, 106 for a table without its record list, 302 (carrying the
    // conflict) when another holder has the list or the record locked. On success rid is
    // the new id and recordLock holds the new record. place as for CreateRecord.
    static DBError HostCreateRecord(const DBFileUser* fileUser, uint32_t session, uint32_t transaction,
                                    RCConnection* connection, const HBSerialKey<5>& table, HBSerialKey<9>& rid,
                                    std::unique_ptr<DBLock>& recordLock, RCIssuePlace* place = nullptr);

    // The record locks a host holds for its guests' transactions: given back for one
    // transaction of a session on a connection, or for everything of a connection that
    // went down. Answers how many were given back.
    static unsigned ReleaseGuestLocks(uint32_t connection, uint32_t session, uint32_t transaction);
    static unsigned ReleaseConnectionLocks(uint32_t connection);
};

// Files the record creation call under its code and name.
void RegisterCreateRecordCalls(RCTransactionMap& map);

}  // namespace Quarn
