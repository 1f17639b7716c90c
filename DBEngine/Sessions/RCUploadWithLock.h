#pragma once
// Code 291 "Upload With Lock": writes one node of a guest's cache (a value, a whole
// sub-tree, or its absence) into the hosted file, under an exclusive lock the host takes
// for the guest while it writes; the other users of the file are told of the change when
// the lock goes. A sub-tree is staged on the host until all of it has arrived and is
// locked and written only then, so that a guest that stops half-way changes nothing and
// holds no lock.
//
// Request additions: those of code 35 (value, length, kind, target key, the guest's id of
// the file's root); nothing of its own. Reply addition: the status (16 bits).
//
// The host writes only for the header's session logged in over the calling connection to
// the file the id names (9 otherwise); never into a file it serves read-only (6), into
// the security and schema catalogs only for a guest with full access (207), and into a
// table's records only what the guest's privilege set would let it commit: a record it
// may create, edit or delete (200; a table's records as a whole need full access) whose
// fields it may not modify stay as they were (201).

#include <cstdint>
#include <memory>

#include "DBEngine/Values/DBError.h"
#include "HBAM/Remote/RCUploadDownload.h"
#include "Support/Runtime/RefCountedObj.h"

namespace Quarn {

class DBFileUser;
class DBLock;
class HBPosition;
class NetGuestFile;

class RCUploadWithLock : public RCUploadToHost {
public:
    static constexpr int16_t kOpCode = 291;
    static constexpr uint32_t kCapacity = 16477;
    static constexpr const char* kName = "Upload With Lock";
    enum : int16_t { kNotServed = 9, kReadOnly = 6, kNoAccess = 207 };

    explicit RCUploadWithLock(RCConnection& connection, uint32_t capacity = kCapacity, void* buffer = nullptr,
                              uint32_t length = 0)
        : RCUploadToHost(kOpCode, connection, capacity, buffer, length) {}
    static RCTransaction* CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                           uint32_t length);

    // Copies the node at source of the file user's cache to destination of its hosted
    // file: the host's status, 20603 when the exchange failed.
    static DBError Call(const DBFileUser& fileUser, const HBAbstractKey& source, const HBAbstractKey& destination);

    int16_t GetStatus() const { return mStatus; }

protected:
    bool CallPopAddition() override;
    RCTransfer* PerformBeforeUpload(bool& done) override;
    bool PerformAfterUpload(RCTransfer& transfer) override;
    Error PerformPushAddition() override;

private:
    // The host's checks of a write to key below the id; 0 with the file user that serves
    // the guest and the guest's record.
    DBError CheckTarget(uint32_t id, const HBAbstractKey& key, RefCountedObjPtr<DBFileUser>& served,
                        RefCountedObjPtr<NetGuestFile>& guest) const;
    // Whether the guest's record and field access let it write staged (null: a value or,
    // removing, an absence) to key of the served file.
    static DBError CheckRecordWrite(const NetGuestFile& guest, DBFileUser& served, const HBAbstractKey& key,
                                    HBPosition* staged, bool removing);
    DBError Lock(DBFileUser& served, const HBAbstractKey& key, std::unique_ptr<DBLock>& lock) const;

    int16_t mStatus = 0;
    bool mStatusReceived = false;
};

}  // namespace Quarn
