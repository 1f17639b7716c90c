#pragma once
// Remote transaction 270 "Host Commit": the last step of committing a record transaction.
// For a hosted file the edited records are already in the guest's area on the host; the
// file's part of the transaction area (its tables, rows and touched fields) goes to the
// host as an upload, and the host applies it with a HostTableCommit under the guest's
// record locks. For a file of this process the same table commit runs here.
//
// Request additions, in order: flags (8 bits: 1 commit before answering, 8 the guest has
// full access), the transaction id, the session id (32 bits each, big-endian), the host's
// id of the file (a local id). Reply additions: the error code and the error count (16
// bits each, big-endian), both 0 for a commit without failures.
//
// The host commits only for the header's session, logged in over the calling connection
// to the file the id names (18 otherwise); the uploaded area is checked before use (14
// for one that is not a transaction area); flag 8 only for a guest with full access (200).

#include <cstdint>
#include <vector>

#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Remote/RCUploadDownload.h"

namespace Quarn {

class DBFileUser;
class HBPosition;
struct DBReleasedRecord;
class RCTransactionMap;

class RCCommitRecords : public RCUploadDownload {
public:
    static constexpr int16_t kOpCode = 270;
    static constexpr uint32_t kCapacity = 16223;
    static constexpr const char* kName = "Host Commit";
    enum : uint8_t { kSynchronous = 0x01, kFullAccess = 0x08 };
    enum : int { kLoginRequired = 18, kNoAccess = 200 };
    // Most tables, rows of a table and touched fields of a row an area may hold.
    static constexpr size_t kMaxTables = 4096, kMaxRows = 1u << 24, kMaxFields = 4096;

    using Path = HBKey<HBAbstractKey::kMaxLength>;

    explicit RCCommitRecords(RCConnection& connection, uint32_t capacity = kCapacity, void* buffer = nullptr,
                             uint32_t length = 0)
        : RCUploadDownload(kOpCode, connection, capacity, buffer, length) {}
    static RCTransaction* CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                           uint32_t length);

    // Commits the file's node of the transaction area (tables, rows, touched fields).
    // released, when given, gains the records whose locks a commit in this process gave
    // back; hosted is set when the host did the commit, which names none.
    static DBError Call(const DBFileUser& fileUser, uint32_t transaction, const HBPosition& fileNode, uint8_t flags,
                        std::vector<DBReleasedRecord>* released = nullptr, bool* hosted = nullptr);
    // Runs the transfer of the area at position to the host: 20603 when it did not get
    // through, else the host's code (with an ErrorCount carrying code and count when the
    // count is not 0).
    DBError Call(uint32_t fileId, uint32_t session, uint32_t transaction, const HBPosition& position, uint8_t flags);
    // Sends the edited records the rows list from the file user's temporary file to its
    // area on the host, where the host's commit reads them.
    static DBError UploadRecords(const DBFileUser& fileUser, const HBSerialKey<5>& table, const HBPosition& rows);
    // The host's check of an uploaded area: a file node of tables (base or temporary, whose
    // rows the commit passes over), rows with states 0 to 3 under KItems, touched fields as
    // keys; false for anything else.
    static bool IsSoundArea(const HBPosition& fileNode);

    uint16_t GetErrorCode() const { return mErrorCode; }
    uint16_t GetErrorCount() const { return mErrorCount; }

protected:
    Error CallPushAddition() override;
    bool CallPopAddition() override;
    bool PerformPopAddition() override;
    RCTransfer* PerformBeforeUpload(bool& done) override;
    bool PerformAfterUpload(RCTransfer& transfer) override;
    Error PerformPushAddition() override;

private:
    // The host's checks of the caller; 0 when the commit may run.
    DBError CheckCaller() const;
    // Runs the commit of the staged area on this thread or on a commit thread.
    void Commit(const HBPosition& staged);

    uint32_t mFileId = 0;
    uint32_t mSessionId = 0;
    uint32_t mTransactionId = 0;
    uint8_t mCommitFlags = 0;
    uint16_t mErrorCode = 0;
    uint16_t mErrorCount = 0;
    bool mReplied = false;
};

void RegisterCommitRecordsCalls(RCTransactionMap& map);

}  // namespace Quarn
