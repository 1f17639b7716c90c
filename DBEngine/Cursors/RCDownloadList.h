#pragma once
// Code 292 "Download List": fetches, in one transaction, the nodes of a hosted file named
// by a list. The list (a node whose entries are keys with empty values) travels to the
// host as the transfer's upload; the host copies the node at anchor + k over each entry k
// it can lock and sends the list back as the transfer's download. Entries it could not
// copy come back as they were sent.
//
// Request additions (after the transfer's base fields, in push order): the anchor key
// (bytes, then their count byte); for a host of version 12 or later the lock-whole flag
// (1 byte), the host's file id (32 bits) and a 32-bit 0; for an older host the file id
// alone. The last word tells the forms apart: 0 is the long form, anything else the file
// id of the short form, whose flag is false. Reply addition: the status (16 bits).
//
// The host serves only the header's session logged in over the calling connection to the
// file the id names (status 9 and the list as it was sent otherwise); password records
// never leave it, nor records and fields the guest's privilege set does not let it view
// (their entries come back as sent, status 200 or 202 unless a lock failed).
//
// The guest unpacks the returned list into a private node first and copies from it only
// the entries that arrived as whole nodes, so a transfer that breaks off, or a host that
// copied only some entries, never leaves a partial or empty record at the destination.

#include <cstdint>

#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Remote/RCUploadDownload.h"

namespace Quarn {

class DBFileUser;
class HBPosition;
class NetGuestFile;

class RCDownloadList : public RCUploadDownload {
public:
    static constexpr int16_t kOpCode = 292;
    static constexpr uint32_t kCapacity = 16475;
    static constexpr const char* kName = "Download List";
    // The first host version that takes the long request form with the lock-whole flag.
    static constexpr uint32_t kLongFormVersion = 12;
    // The host found no logged-in guest record for the call.
    static constexpr int16_t kNotServed = 9;

    explicit RCDownloadList(RCConnection& connection, uint32_t capacity = kCapacity, void* buffer = nullptr,
                            uint32_t length = 0)
        : RCUploadDownload(kOpCode, connection, capacity, buffer, length) {}
    static RCTransaction* CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                           uint32_t length);

    // Copies the host's node at anchor + k, for each key k on the first level of list, to
    // destinationKey + k below destination. The host's status, or 20603 when the exchange
    // failed; 100 when the file user's file is not hosted and connected or the destination
    // is not usable.
    static DBError Call(const DBFileUser& fileUser, const HBAbstractKey& anchor, const HBPosition& list,
                        const HBAbstractKey& destinationKey, HBPosition& destination, bool lockWhole);

    // The fields a request carried, as the host reads them.
    struct Request {
        HBKey<255> mAnchor{std::in_place, 0};
        uint32_t mFileId = 0;
        bool mLockWhole = false;
    };
    const Request& GetRequest() const { return mRequest; }
    int16_t GetStatus() const { return mStatus; }

protected:
    Error CallPushAddition() override;
    bool CallPopAddition() override;
    bool PerformPopAddition() override;
    // The list is staged; once whole, PerformAfterUpload fills it and it goes back.
    RCTransfer* PerformBeforeUpload(bool& done) override;
    bool PerformAfterUpload(RCTransfer& transfer) override;
    bool DownloadsAfterUpload() const override { return true; }
    Error PerformPushAddition() override;

private:
    // Copies the nodes of the file the guest's record serves over the list's entries under
    // download locks, as far as the guest may view them; the lock error that stopped the
    // walk, else 200 or 202 when a record or field was kept from the guest, or 0.
    DBError FillList(const NetGuestFile& guest, HBPosition& list) const;

    uint32_t mHostVersion = 0;
    Request mRequest;
    int16_t mStatus = 0;
    bool mStatusReceived = false;
};

}  // namespace Quarn
