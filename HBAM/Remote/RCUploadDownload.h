#pragma once
// Whole sub-trees travelling between a guest and its host: the sub-tree is packed into a
// run of records (HBAMSlot::S_SlotPack) and sent in chunks of at most kChunkBytes, one
// chunk per exchange, and unpacked on the other side (HBAMSlot::S_SlotUnpack).
//
// RCUploadDownload carries the run in either direction; its hooks let a subclass add its
// own fields to each request and reply and decide what the host does before, during and
// after the transfer. RCDownloadFromHost (37) copies a host entry (value or sub-tree) to
// a local position; RCUploadToHost (35) does the reverse; RCUploadListToHost (36) uploads,
// in one run, the nodes of a source position whose keys a list names.
//
// What the host keeps between the exchanges of one transfer (its working slot, the place
// it packs from or stages into) lives in a table on the incoming connection, under a
// handle the host issued on it: a handle or slot id a guest sends back is only looked up
// there, and one the host did not give that connection ends the transfer. An upload of a
// sub-tree is staged in a private node of the engine's temporary file and copied into its
// target only once the whole run has arrived and unpacked; a run that breaks off (a
// refused chunk, a guest that stops or drops) leaves the target as it was. A plain upload
// (35, 36), whose run only goes into its target, is held in memory instead, each chunk
// checked as it comes, and once whole and checked against the target written straight
// into it when it holds nothing yet, with the pages the copy would write (a target that
// holds entries is merged with through the stage, as is a run past kMaxHeldBytes).
//
// The caller's thread packs the next chunk of an upload, or unpacks the last chunk of a
// download, while the current exchange is on the network: the work is a task that the
// waiting Send runs (RCPackingTaskHandler), on a second buffer that swaps places with the
// transaction's after each exchange. The exchanges of a download after its first are
// carried on one sending thread (RCSendingPool::Carry), which asks for each chunk as soon
// as the one before it has arrived and the one before that is unpacked, handing the
// chunks to the caller's thread to unpack (RCRunUnpacker): the same requests in the same
// order, without the caller's thread and a sending thread waking each other for each one.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "HBAM/Keys/HBKey.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Remote/RCTransaction.h"
#include "Support/Runtime/Task.h"

namespace Quarn {

class RCRunUnpacker;
class RCTransactionMap;
class RCUploadDownload;
struct RCTransfer;

// Packs (or unpacks) one chunk of a transfer while its transaction waits for the network:
// the first Continue does the work, later ones only pause. Finish does it when the reply
// came before the first Continue.
class RCPackingTaskHandler : public TaskHandler {
public:
    RCPackingTaskHandler(RCUploadDownload& transaction, unsigned char* buffer, short count, short limit,
                         bool packing)
        : mTransaction(&transaction), mBuffer(buffer), mCount(count), mLimit(limit), mPacking(packing) {}
    bool Continue(Task& task) override;
    void Finish();

    RCUploadDownload* mTransaction;
    unsigned char* mBuffer;
    short mCount;  // packing: the fill count; unpacking: the start offset
    short mLimit;  // packing: the chunk limit; unpacking: the chunk's end
    bool mPacking;
    bool mDone = false;
    int mResult = 0;  // what the packing or unpacking answered
};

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
    // The longest run of a plain upload the host holds in memory to write it straight into
    // its target once whole; a longer one is staged and copied. A guest may run
    // kMaxTransfers at once, so this bounds what one connection holds (64 MiB). Tests
    // shorten it.
    static constexpr uint64_t kMaxHeldBytes = uint64_t(1) << 20;
    static std::atomic<uint64_t> sMaxHeldBytes;
    // Tests: while cleared, each exchange of a download is handed to a sending thread of
    // its own, as the caller's thread makes it, rather than the run carried on one.
    static std::atomic<bool> sCarryDownloads;

    // Runs a whole transfer: packs what lies at sourceKey below the local source (1: none)
    // into the requests, and unpacks what the host sends back at destinationKey below the
    // local destination (1: none). False when an exchange failed, the host refused, or a
    // chunk did not pack or unpack.
    bool Call(uint32_t sourceId, const HBAbstractKey& sourceKey, uint32_t destinationId,
              const HBAbstractKey& destinationKey);
    void Perform() override;

    uint32_t GetBytesReceived() const { return mBytesReceived; }

protected:
    friend class RCPackingTaskHandler;
    friend class RCRunUnpacker;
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
    // Whether the call is performed for the peer this process is a guest of (over a link
    // it bound itself); the transfers are otherwise served to guests only.
    virtual bool PerformsForHost() const { return false; }
    // Whether a staged upload that PerformAfterUpload took goes back as the reply's
    // download: the staged node, as the operation left it.
    virtual bool DownloadsAfterUpload() const { return false; }
    // The node of the staged upload that goes back (empty: the whole of it); it must
    // exist once PerformAfterUpload returns.
    virtual const HBAbstractKey& DownloadKeyAfterUpload() const;
    // The most packed bytes one upload may stage before the host refuses it.
    virtual uint64_t MaxUploadBytes() const { return UINT64_MAX; }
    // What a download's reply holds after its chunk and base fields (the subclass's
    // additions at their longest with a node): kept free when the chunk is cut, so that the
    // reply is whole in the request's capacity. A node's additions: its value length and kind.
    virtual uint32_t DownloadAdditionBytes() const { return 3; }

    // Places the working slot at key below the slot id (KNull: before its first entry),
    // making the node when create is set.
    bool SetCopyId(uint32_t id, const HBAbstractKey& key, bool create);

    // Host side of an upload: a transfer that stages the run in a private node of the
    // engine's temporary file, for PerformAfterUpload to use once the run is whole; null
    // when no node or slot could be had.
    RCTransfer* MakeStagedTransfer();
    // The staged node of a transfer, where an operation reads the uploaded data; false
    // when it stages nothing.
    static bool GetPerformPosition(RCTransfer& transfer, HBPosition& position);
    // Where a staged upload goes: the slot id and key the first request named.
    static uint32_t GetTargetId(const RCTransfer& transfer);
    static const HBAbstractKey& GetTargetKey(const RCTransfer& transfer);
    // Host side of a download from a private copy: a transfer that packs the node at key
    // below the copy and owns the copy until the transfer ends; null when no slot could be
    // had.
    RCTransfer* MakeCopyTransfer(std::unique_ptr<HBTempPosition> copy, const HBAbstractKey& key);
    // Host side of a download packed whole now from the node at key below the slot id, cut
    // into the chunks the replies carry: taken while the caller holds what guards the node,
    // the transfer then needs neither that guard nor a copy of the node. The replies must
    // keep this request's capacity. Null, with nothing kept, when the node cannot be packed,
    // its run passes maxBytes or no slot could be had.
    RCTransfer* MakePackedTransfer(uint32_t id, const HBAbstractKey& key, uint64_t maxBytes);

    // Calling side: the working slot (1: none), the depth of the run being packed, the
    // key path of the run being unpacked and the packed bytes received.
    uint32_t mCopyId = 1;
    short mPackState = 0;
    HBKey<255> mKeyPath{std::in_place, 0};
    uint32_t mBytesReceived = 0;

private:
    // The largest chunk that fits after the header with room for every field; 0 when the
    // capacity is too small for any.
    short ChunkLimit() const;
    // The largest chunk a download's reply of this capacity carries; 0 when none fits.
    short DownloadChunkLimit() const;
    // Whether a packing's answer and fill count make a chunk to send.
    static bool Packed(int result, short count, short limit);
    // Writes the header before the count chunk bytes already in place after it, then the
    // base fields and the subclass's additions.
    bool FinishRequest(short count, uint32_t handle, uint32_t hostId, int16_t state, const HBAbstractKey& path);
    // The second buffer, made once per transfer; false when there is no memory for it.
    bool MakeSpareBuffer();
    bool SwapBuffers();
    bool PopBase(HBAbstractKey& path, int16_t& state, uint32_t& hostId, uint32_t& handle, uint16_t& count);
    bool MultiUpload(bool& more);
    bool MultiDownload(uint32_t destinationId, const HBAbstractKey& destinationKey);
    // The rest of a download whose first reply continues the run, its chunk at chunkAt
    // with count bytes and the base fields given: each exchange made from here. Whether
    // the run arrived whole.
    bool ExchangedDownload(uint32_t chunkAt, uint16_t count, uint32_t handle, uint32_t hostId, int16_t state,
                           const HBAbstractKey& path);
    // As ExchangedDownload, the exchanges carried on one sending thread and the chunks
    // unpacked here.
    bool CarriedDownload(uint32_t chunkAt, uint16_t count, uint32_t handle, uint32_t hostId, int16_t state,
                         const HBAbstractKey& path);
    // On the sending thread, with its hold, the reply of an exchange of a carried download
    // once the chunk before it is unpacked (unpacked: that unpacking's answer): the next
    // chunk handed to run and the next request made (1), the run's last reply taken (0, its
    // chunk, if any, handed to run), or a reply that ends the download (-1 failed, 2 a
    // reply without a run's fields, which ends it as the first reply would).
    int TakeCarriedReply(RCRunUnpacker& run, int unpacked);
    void ReplyFinished(int16_t state);
    void ReplyBase(uint16_t count, uint32_t handle, uint32_t hostId, int16_t state, const HBAbstractKey& path);

    // The second buffer of a transfer of several exchanges.
    std::unique_ptr<uint8_t[]> mSpareBuffer;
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
    RCDownloadFromHost(int16_t opCode, RCConnection& connection, uint32_t capacity, void* buffer, uint32_t length)
        : RCUploadDownload(opCode, connection, capacity, buffer, length) {}
    Error CallPushAddition() override;
    bool CallPopAddition() override;
    bool PerformPopAddition() override;
    RCTransfer* PerformBeforeUpload(bool& done) override;
    Error PerformPushAddition() override;
    // Hands out the entry a private copy holds at key: a value travels in the reply, a node's
    // sub-tree as a transfer of the copy. A value too long to travel whole is never cut: it
    // reads as absent, or, unless oversizeIsAbsent, fails the call (done false).
    RCTransfer* HandOutCopy(std::unique_ptr<HBTempPosition> copy, const HBAbstractKey& key, bool& done,
                            bool oversizeIsAbsent);
    // A plain download of a node on a host whose gate scrubs: the scrubbed copy's transfer,
    // or null (done false) when none could be made.
    RCTransfer* ScrubbedCopy(bool& done);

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
    RCUploadToHost(int16_t opCode, RCConnection& connection, uint32_t capacity, void* buffer, uint32_t length)
        : RCUploadDownload(opCode, connection, capacity, buffer, length) {}
    Error CallPushAddition() override;
    bool PerformPopAddition() override;
    RCTransfer* PerformBeforeUpload(bool& done) override;
    bool PerformAfterUpload(RCTransfer& transfer) override;

    uint32_t mSourceId = 1;
    HBKey<255> mSourceKey{std::in_place, 0};
    uint32_t mTargetId = 1;
    HBKey<255> mTargetKey{std::in_place, 0};
    int32_t mKind = 2;
    std::string mValueBytes;
};

// Code 36: uploads, in one run, the nodes below a source position whose keys a list
// position names, from the first key to the last, to targetKey below a host position.
// List keys whose source entry is not a node are passed over.
class RCUploadListToHost : public RCUploadToHost {
public:
    static constexpr int16_t kOpCode = 36;
    explicit RCUploadListToHost(RCConnection& connection, uint32_t capacity = kCapacity, void* buffer = nullptr,
                                uint32_t length = 0)
        : RCUploadToHost(kOpCode, connection, capacity, buffer, length) {}
    static RCTransaction* CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                           uint32_t length);
    // Tests: while cleared, every node is placed from the source, none stepped to from the
    // one before it.
    static std::atomic<bool> sStepBetweenNodes;
    // Tests: while cleared, no node is stepped to from the end of the one packed before
    // it: the walker or the source places each.
    static std::atomic<bool> sStepPastPacked;
    bool Call(const HBPosition& source, const HBPosition& list, const HBAbstractKey& firstKey,
              const HBAbstractKey& lastKey, const HBPosition& target, const HBAbstractKey& targetKey);

protected:
    int CallPack(unsigned char* buffer, short* count, short limit) override;

private:
    // The state of a run whose chunk ended between two nodes.
    static constexpr short kBetweenNodes = 10000;
    // The end record that closes the run.
    static constexpr unsigned char kEndOfRun = 0x40;

    // The list key from which on (this one included) the next node is looked for; false
    // at the list's end or past the last key.
    bool NextListNode(bool includeCurrent);
    // The working slot placed on the next list key after the current one whose source
    // entry is a node, as NextListNode and a placement from the source would place it:
    // 1 placed, 2 placed and lifted to the node's parent already (stepped to from the end
    // of the node packed last), 0 at the list's end or past the last key, -1 where no slot
    // could be placed. A walker slot stays on the node placed last, so that the next is
    // stepped to beside it rather than searched for from the source.
    int PlaceOnNextNode();

    HBPosition mSourcePosition;
    HBPosition mListPosition;
    HBKey<255> mListKey{std::in_place, 0};
    const HBAbstractKey* mLastKey = nullptr;
    uint32_t mWalkerId = 1;  // no slot (HBAM::kNoSlot), as mCopyId
    bool mWalkerPlaced = false;
    bool mAtPackedEnd = false;  // the working slot stands where the packing of a node ended
};

// Files the sub-tree transfers under their codes and names.
void RegisterUploadDownloadCalls(RCTransactionMap& map);

}  // namespace Quarn
