#pragma once
// Code 293 "Download From Temp File": a host fetches a guest's own global field values of
// a table out of the guest's temporary file. The host sends the request to its guest; the
// guest performs it.
//
// Request additions: those of code 37 (the source key, the source id 1), then the host's
// id of the file (the root id it gave the guest; 32 bits) and the guest's session id (32
// bits). Reply additions: those of code 37.
//
// The guest answers only for a session of its own that has the file open over the very
// link the request came on, and only with the global field values of a base table (the
// table key, then KGlobal); anything else reads as absent.

#include <cstdint>

#include "DBEngine/Values/DBError.h"
#include "HBAM/Remote/RCUploadDownload.h"

namespace Quarn {

class RCDownloadFromTemp : public RCDownloadFromHost {
public:
    static constexpr int16_t kOpCode = 293;
    static constexpr uint32_t kCapacity = 16478;
    static constexpr const char* kName = "Download From Temp File";

    explicit RCDownloadFromTemp(RCConnection& connection, uint32_t capacity = kCapacity, void* buffer = nullptr,
                                uint32_t length = 0)
        : RCDownloadFromHost(kOpCode, connection, capacity, buffer, length) {}
    static RCTransaction* CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                           uint32_t length);

    // Host side: copies the guest session's node at source of its temporary file of the file the
    // host knows by hostFileId to destinationKey below destination. 0, or 20603 when the
    // exchange failed; 100 when the destination is not usable.
    static DBError Call(RCConnection& guest, uint32_t hostFileId, uint32_t guestSession, const HBAbstractKey& source,
                        const HBAbstractKey& destinationKey, HBPosition& destination);

    // The nodes a guest hands out: a base table's global field values or below them.
    static bool IsServedKey(const HBAbstractKey& key);

protected:
    Error CallPushAddition() override;
    bool PerformPopAddition() override;
    RCTransfer* PerformBeforeUpload(bool& done) override;
    bool PerformsForHost() const override { return true; }

private:
    uint32_t mHostFileId = 0;
    uint32_t mGuestSession = 0;
};

}  // namespace Quarn
