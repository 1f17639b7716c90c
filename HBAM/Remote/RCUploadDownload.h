#pragma once
// Whole sub-trees travelling between a guest and its host: the sub-tree is packed into a
// run of records (HBAMSlot::S_SlotPack) and sent in chunks of at most kChunkBytes, one
// chunk per exchange, and unpacked on the other side (HBAMSlot::S_SlotUnpack).
//
// RCUploadDownload carries the run in either direction; its hooks let a subclass add its
// own fields to each request and reply and decide what the host does before, during and
// after the transfer. RCDownloadFromHost (37) copies a host entry (value or sub-tree) to
// a local position; RCUploadToHost (35) does the reverse.
//
// What the host keeps between the exchanges of one transfer (its working slot, the place
// it packs from or stages into) lives in a table on the incoming connection, under a
// handle the host issued on it: a handle or slot id a guest sends back is only looked up
// there, and one the host did not give that connection ends the transfer. An upload of a
// sub-tree is staged in a private node of the engine's temporary file and copied into its
// target only once the whole run has arrived and unpacked; a run that breaks off (a
// refused chunk, a guest that stops or drops) leaves the target as it was.
//
// Packing and the network run one after the other on the caller's thread.

#include <cstdint>
#include <string>

#include "HBAM/Keys/HBKey.h"
#include "HBAM/Remote/RCTransaction.h"

namespace Quarn {

class RCTransactionMap;
struct RCTransfer;

class RCUploadDownload : public RCTransaction {
public:
    static constexpr short kChunkBytes = 15936;
    // The base fields of every request and reply: count, handle, slot id, state, and the
    // key path's length byte.
    static constexpr uint32_t kBaseFields = 13;
    // A reply's state when the host refused the request or the transfer broke on its side.
    static constexpr int16_t kRefused = -2;
    // A guest may run this many transfers at once on one connection.
    static constexpr size_t kMaxTransfers = 64;

    // Runs a whole transfer: packs what lies at sourceKey below the local source (1: none)
    // into the requests, and unpacks what the host sends back at destinationKey below the
    // local destination (1: none). False when an exchange failed, the host refused, or a
    // chunk did not pack or unpack.
    bool Call(uint32_t sourceId, const HBAbstractKey& sourceKey, uint32_t destinationId,
              const HBAbstractKey& destinationKey);
    void Perform() override;

    uint32_t GetBytesReceived() const { return mBytesReceived; }

protected:
    using RCTransaction::RCTransaction;

    // ---- calling side ----
    virtual Error CallPushAddition() { return Error(); }
    // Packs the next records into buffer from *count up to limit; S_SlotPack's result.
    virtual int CallPack(unsigned char* buffer, short* count, short limit);
    // Unpacks buffer[start, end) below the working slot; S_SlotUnpack's result.
    virtual int CallUnpack(const unsigned char* buffer, short start, short end);
    virtual bool CallPopAddition() { return true; }

    // ---- performing side ----
    virtual bool PerformPopAddition() { return true; }
    // Starts the host's side of a transfer: a new transfer to keep (with its working slot
    // set), or null when the work is done (done true) or refused (done false).
    virtual RCTransfer* PerformBeforeUpload(bool& done) = 0;
    // A staged upload whose run is complete: moves it into place; whether it could.
    virtual bool PerformAfterUpload(RCTransfer&) { return true; }
    virtual Error PerformPushAddition() { return Error(); }

    // Places the working slot at key below the slot id (KNull: before its first entry),
    // making the node when create is set.
    bool SetCopyId(uint32_t id, const HBAbstractKey& key, bool create);

    // Calling side: the working slot (1: none), the depth of the run being packed, the
    // key path of the run being unpacked and the packed bytes received.
    uint32_t mCopyId = 1;
    short mPackState = 0;
    HBKey<255> mKeyPath{std::in_place, 0};
    uint32_t mBytesReceived = 0;

private:
    bool PushRequest(bool pack, uint32_t handle, uint32_t hostId, int16_t state, const HBAbstractKey& path,
                     bool& more);
    bool PopBase(HBAbstractKey& path, int16_t& state, uint32_t& hostId, uint32_t& handle, uint16_t& count);
    bool MultiDownload(uint32_t destinationId, const HBAbstractKey& destinationKey);
    void ReplyFinished(int16_t state);
    void ReplyBase(uint16_t count, uint32_t handle, uint32_t hostId, int16_t state, const HBAbstractKey& path);
};

// Code 37: copies a host entry (kind 0 none, 1 value, 2 node with its sub-tree) to
// destinationKey below a local position. After a failed transfer the destination key is
// deleted, so that no partial copy remains.
class RCDownloadFromHost : public RCUploadDownload {
public:
    static constexpr int16_t kOpCode = 37;
    static constexpr uint32_t kCapacity = 16470;
    static constexpr uint32_t kMaxValue = 4096;
    explicit RCDownloadFromHost(RCConnection& connection, uint32_t capacity = kCapacity, void* buffer = nullptr,
                                uint32_t length = 0)
        : RCUploadDownload(kOpCode, connection, capacity, buffer, length) {}
    static RCTransaction* CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                           uint32_t length);
    bool Call(uint32_t sourceId, const HBAbstractKey& sourceKey, uint32_t destinationId,
              const HBAbstractKey& destinationKey);

protected:
    Error CallPushAddition() override;
    bool CallPopAddition() override;
    bool PerformPopAddition() override;
    RCTransfer* PerformBeforeUpload(bool& done) override;
    Error PerformPushAddition() override;

private:
    uint32_t mSourceId = 1;
    HBKey<255> mSourceKey{std::in_place, 0};
    int32_t mKind = 0;
    std::string mValueBytes;  // a value (kind 1) as it travels
};

// Code 35: copies a local entry to targetKey below a host position: a missing entry
// deletes the target key, a value is stored there, a node's sub-tree replaces the
// target's once all of it has arrived.
class RCUploadToHost : public RCUploadDownload {
public:
    static constexpr int16_t kOpCode = 35;
    static constexpr uint32_t kCapacity = 16473;
    static constexpr uint32_t kMaxValue = 4096;
    explicit RCUploadToHost(RCConnection& connection, uint32_t capacity = kCapacity, void* buffer = nullptr,
                            uint32_t length = 0)
        : RCUploadDownload(kOpCode, connection, capacity, buffer, length) {}
    static RCTransaction* CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                           uint32_t length);
    bool Call(uint32_t sourceId, const HBAbstractKey& sourceKey, uint32_t targetId, const HBAbstractKey& targetKey);

protected:
    Error CallPushAddition() override;
    bool PerformPopAddition() override;
    RCTransfer* PerformBeforeUpload(bool& done) override;
    bool PerformAfterUpload(RCTransfer& transfer) override;

private:
    uint32_t mSourceId = 1;
    HBKey<255> mSourceKey{std::in_place, 0};
    uint32_t mTargetId = 1;
    HBKey<255> mTargetKey{std::in_place, 0};
    int32_t mKind = 2;
    std::string mValueBytes;
};

// Files the sub-tree transfers under their codes and names.
void RegisterUploadDownloadCalls(RCTransactionMap& map);

}  // namespace Quarn
