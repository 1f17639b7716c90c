#pragma once
// Code 289 "Compare Mod Counts": a guest whose cache may be stale sends the modification
// counts of everything it holds (a tree that mirrors the cached key paths, each entry
// holding the count the cache has) and the host turns the tree into the list of changes
// against its file: unchanged entries go, changed ones become KOne, ones that no longer
// exist KUnknown, and a catalog whose members are locked together collapses into one KOne.
//
// Request additions: the host's id of the file (the root id it gave the guest; 32 bits);
// the transfer's upload is the tree. Reply: the transfer's download is the edited tree.
// The host compares only for the header's session logged in over the calling connection to
// the file the id names; anyone else's request is refused.

#include <cstdint>

#include "HBAM/Remote/RCUploadDownload.h"

namespace Quarn {

class RCCompareModCounts : public RCUploadDownload {
public:
    static constexpr int16_t kOpCode = 289;
    static constexpr uint32_t kCapacity = 16214;
    static constexpr const char* kName = "Compare Mod Counts";

    explicit RCCompareModCounts(RCConnection& connection, uint32_t capacity = kCapacity, void* buffer = nullptr,
                                uint32_t length = 0)
        : RCUploadDownload(kOpCode, connection, capacity, buffer, length) {}
    static RCTransaction* CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                           uint32_t length);

    // Sends the tree below tree (its whole node) and takes the host's answer below tree
    // at KTemp; false when the exchange failed or the host refused.
    bool Call(uint32_t hostFileId, HBPosition& tree);

    // Edits the gathered tree below tree (whose anchor stands for prefix) into the list of
    // changes against the file at real; true when nothing below changed.
    static bool CompareModCounts(HBPosition& real, HBPosition& tree, const HBAbstractKey& prefix);
    // Marks every gathered entry below tree changed, catalogs locked as a whole collapsed.
    static void SetAllModified(HBPosition& tree, const HBAbstractKey& prefix);

protected:
    Error CallPushAddition() override;
    bool PerformPopAddition() override;
    RCTransfer* PerformBeforeUpload(bool& done) override;
    bool PerformAfterUpload(RCTransfer& transfer) override;
    bool DownloadsAfterUpload() const override { return true; }

private:
    uint32_t mHostFileId = 0;
};

}  // namespace Quarn
