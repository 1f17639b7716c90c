#pragma once
// Code 290 "Download With Lock": copies one node of a hosted file, with everything below
// it, into a guest's cache under a download lock the host takes for the guest. The host
// takes the node under the lock into a private copy, lets the lock go and sends the copy,
// so that a guest that stops half-way holds no lock. A lock the host could not take sends
// nothing: the guest's destination is cleared and the lock's error is the answer.
//
// Request additions: those of code 37 (the source key, the guest's id of the file's root);
// nothing of its own. Reply additions: those of code 37 (the value, its 16-bit length, the
// kind byte), then the status (16 bits).
//
// The host serves only the header's session logged in over the calling connection to the
// file the id names (9 otherwise, and no data); the password records never leave it. A
// record or field the guest's privilege set does not let it view is refused (200, 202,
// and no data); from a node holding records, those and such fields are left out.

#include <cstdint>

#include "DBEngine/Values/DBError.h"
#include "HBAM/Remote/RCUploadDownload.h"

namespace Quarn {

class DBFile;
class DBSession;

class RCDownloadWithLock : public RCDownloadFromHost {
public:
    static constexpr int16_t kOpCode = 290;
    static constexpr uint32_t kCapacity = 16474;
    static constexpr const char* kName = "Download With Lock";
    // The host found no logged-in guest record for the call.
    static constexpr int16_t kNotServed = 9;
    // The longest run the host packs whole under the lock; a longer one goes through a copy.
    static constexpr uint64_t kMaxPackedBytes = uint64_t(4) << 20;

    explicit RCDownloadWithLock(RCConnection& connection, uint32_t capacity = kCapacity, void* buffer = nullptr,
                                uint32_t length = 0)
        : RCDownloadFromHost(kOpCode, connection, capacity, buffer, length) {}
    static RCTransaction* CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                           uint32_t length);

    // Copies the hosted file's node at source to destinationKey below destination for the
    // session: the host's status, 20603 when the exchange failed, 100 when the file is not
    // hosted and linked or the destination is not usable.
    static DBError Call(const DBSession* session, const DBFile* file, const HBAbstractKey& source,
                        const HBAbstractKey& destinationKey, HBPosition& destination);

    int16_t GetStatus() const { return mStatus; }

protected:
    bool CallPopAddition() override;
    RCTransfer* PerformBeforeUpload(bool& done) override;
    Error PerformPushAddition() override;
    // A node's additions, then the status.
    uint32_t DownloadAdditionBytes() const override { return RCDownloadFromHost::DownloadAdditionBytes() + 2; }

private:
    int16_t mStatus = 0;
    bool mStatusReceived = false;
};

}  // namespace Quarn
