#include "HBAM/Remote/RCUploadDownload.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Positions/HBAMSlot.h"
#include "HBAM/Positions/HBAMSlotCopy.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Remote/RCSendingThread.h"
#include "HBAM/Remote/RCStorageGate.h"
#include "HBAM/Remote/RCTransactionMap.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/Thread.h"

namespace Quarn {

static_assert(RCUploadDownload::kChunkBytes == HBAMSlotCopy::kChunkBytes);

std::atomic<uint64_t> RCUploadDownload::sMaxHeldBytes{RCUploadDownload::kMaxHeldBytes};
std::atomic<bool> RCUploadDownload::sCarryDownloads{true};
std::atomic<bool> RCUploadListToHost::sStepBetweenNodes{true};
std::atomic<bool> RCUploadListToHost::sStepPastPacked{true};

// The host's side of one transfer between two exchanges.
struct RCTransfer {
    int16_t mOpCode = 0;
    // The working slot, allocated by the connection: packed from, or unpacked into.
    uint32_t mCopyId = HBAM::kNoSlot;
    bool mUploading = false;
    short mDepth = 0;
    HBKey<255> mKeyPath{std::in_place, 0};
    // A staged upload: the private node the run is unpacked into, and where it goes.
    std::unique_ptr<HBTempPosition> mStage;
    uint32_t mTargetId = HBAM::kNoSlot;
    HBKey<255> mTargetKey{std::in_place, 0};
    // The packed bytes of the run received so far, and how many it may have.
    uint64_t mReceived = 0;
    uint64_t mMaxBytes = UINT64_MAX;
    // An upload whose run only goes into its target: held here as it comes, each chunk
    // checked as the stage would check it, and written straight into the target once whole
    // (the stage then stays empty). The run's bytes and where each chunk ends.
    bool mHeld = false;
    std::string mRun;
    std::vector<uint32_t> mChunkEnds;
    // A download packed whole when it began: the replies' chunks, the packing's depth after
    // each, the next one to send and the chunk limit they were cut to.
    bool mPacked = false;
    std::vector<std::string> mChunks;
    std::vector<short> mDepths;
    size_t mNextChunk = 0;
    short mChunkLimit = 0;
};

namespace {

const unsigned char kNullKey[1] = {0};

// The transfers of one connection by the handles issued on it.
class RCTransferTable {
public:
    // Files a transfer under handle, or under a new handle for 0; 0 when a new one would
    // pass the connection's share.
    uint32_t Put(std::unique_ptr<RCTransfer> transfer, uint32_t handle) {
        std::lock_guard<std::mutex> hold(mLock);
        if (handle == 0) {
            if (mTransfers.size() >= RCUploadDownload::kMaxTransfers) return 0;
            do {
                handle = ++mLast;
            } while (handle == 0 || mTransfers.count(handle));
        }
        mTransfers[handle] = std::move(transfer);
        return handle;
    }
    // Takes the transfer out while one exchange works on it, so that no other can.
    std::unique_ptr<RCTransfer> Take(uint32_t handle) {
        std::lock_guard<std::mutex> hold(mLock);
        auto found = mTransfers.find(handle);
        if (found == mTransfers.end()) return nullptr;
        std::unique_ptr<RCTransfer> transfer = std::move(found->second);
        mTransfers.erase(found);
        return transfer;
    }

private:
    std::mutex mLock;
    std::map<uint32_t, std::unique_ptr<RCTransfer>> mTransfers;
    uint32_t mLast = 0;
};

std::shared_ptr<RCTransferTable> TableOf(RCConnection& connection) {
    MutexHolder hold(connection.mTransfersMutex);
    if (!connection.mTransfers) connection.mTransfers = std::make_shared<RCTransferTable>();
    return std::static_pointer_cast<RCTransferTable>(connection.mTransfers);
}

// Slots are served only to guests, and only those the connection gave them.
bool Honours(RCConnection& connection, uint32_t id) {
    return !connection.mOutgoing && connection.IsValidSlotted(id);
}

// A slot of its own for reads that must not move the caller's.
class ScratchSlot {
public:
    explicit ScratchSlot(uint32_t from) {
        mId = HBAM::GetNewHBAMBeside(from);
        if (mId && !HBAM::CopyPtr(from, mId, false)) {
            HBAM::FreeLocalID(mId);
            mId = 0;
        }
    }
    ~ScratchSlot() {
        if (mId) HBAM::FreeLocalID(mId);
    }
    ScratchSlot(const ScratchSlot&) = delete;
    ScratchSlot& operator=(const ScratchSlot&) = delete;
    uint32_t Id() const { return mId; }
    HBAMSlot* Slot() const { return mId ? HBAM::SlotOf(mId) : nullptr; }

private:
    uint32_t mId = 0;
};

// The entry at key below the slot: 0 none, 1 a value (read into value), 2 a node; -1
// when the slot cannot be read.
int LookUp(uint32_t id, const HBAbstractKey& key, std::string* value) {
    ScratchSlot reader(id);
    HBAMSlot* slot = reader.Slot();
    if (!slot) return -1;
    std::string bytes;
    StringProxy<char> proxy(bytes);
    NullBlobProxy none;
    bool isValue = false;
    if (!slot->S_Get(key.Bytes(), value ? static_cast<BlobProxy&>(proxy) : none, &isValue, false)) return 0;
    if (!isValue) return 2;
    if (value) *value = std::move(bytes);
    return 1;
}

// Whether an entry above key (one of its leading sub-keys) holds a value: nothing can be
// stored below a value, and the tree is not asked to.
bool BelowAValue(uint32_t id, const HBAbstractKey& key) {
    const unsigned char* bytes = key.Bytes();
    HBKey<255> prefix{std::in_place, 0};
    for (unsigned at = 1; at < bytes[0];) {
        const unsigned length = bytes[at];
        if (at + length >= bytes[0]) break;  // the last sub-key: the entry itself
        at += 1 + length;
        std::copy(bytes + 1, bytes + at, prefix.Bytes() + 1);
        prefix.Bytes()[0] = static_cast<unsigned char>(at - 1);
        if (LookUp(id, prefix, nullptr) == 1) return true;
    }
    return false;
}

// Places copy at the node at key below from's anchor (KNull: the anchor itself), before
// its first entry; the node is made when create is set.
bool PlaceSlot(uint32_t copy, uint32_t from, const HBAbstractKey& key, bool create) {
    if (copy == HBAM::kNoSlot || from == HBAM::kNoSlot || !HBAM::CopyPtr(from, copy, false)) return false;
    HBAMSlot* slot = HBAM::SlotOf(copy);
    if (!slot) return false;
    if (!key.IsEmpty() && !slot->S_GetPtr(key.Bytes(), copy, false) &&
        !(create && slot->S_PutPtr(key.Bytes(), copy, false)))
        return false;
    slot->S_GetBegin(false);
    return true;
}

// Checks one chunk of a held run and keeps it: the unpacking's answer for the chunk, as
// the stage's would be.
int HoldChunk(RCTransfer& transfer, const unsigned char* chunk, uint16_t count) {
    HBAMSlot* stage = HBAM::IsLocalIdValid(transfer.mCopyId) ? HBAM::SlotOf(transfer.mCopyId) : nullptr;
    if (!stage) return HBAMSlotCopy::kNoPlace;
    const std::string_view bytes(reinterpret_cast<const char*>(chunk), count);
    const int checked = HBAMSlotCopy::CheckChunk(bytes, stage->mAnchorKey.Bytes(), transfer.mKeyPath);
    if (checked < 0) return checked;
    transfer.mRun.append(bytes);
    transfer.mChunkEnds.push_back(uint32_t(transfer.mRun.size()));
    return checked;
}

// A held run grown past what is held in memory: the chunks so far go into the stage, where
// the rest follows them; false when one could not be stored.
bool StageHeldRun(RCTransfer& transfer) {
    HBKey<255> path{std::in_place, 0};
    const unsigned char* run = reinterpret_cast<const unsigned char*>(transfer.mRun.data());
    uint32_t from = 0;
    for (const uint32_t end : transfer.mChunkEnds) {
        if (HBAMSlot::S_SlotUnpack(run + from, 0, short(end - from), path, transfer.mCopyId) < 0) return false;
        from = end;
    }
    transfer.mKeyPath = path;
    transfer.mHeld = false;
    std::string().swap(transfer.mRun);
    std::vector<uint32_t>().swap(transfer.mChunkEnds);
    return true;
}

template <class T>
RCTransaction* Create(RCConnection& connection, uint32_t capacity, void* buffer, uint32_t length) {
    return new T(connection, capacity, buffer, length);
}

}  // namespace

// ---- calling side ----

bool RCUploadDownload::SetCopyId(uint32_t id, const HBAbstractKey& key, bool create) {
    return PlaceSlot(mCopyId, id, key, create);
}

int RCUploadDownload::CallPack(unsigned char* buffer, short* count, short limit) {
    return HBAMSlot::S_SlotPack(buffer, count, limit, &mPackState, mCopyId);
}

int RCUploadDownload::CallUnpack(const unsigned char* buffer, short start, short end) {
    return HBAMSlot::S_SlotUnpack(buffer, start, end, mKeyPath, mCopyId);
}

bool RCPackingTaskHandler::Continue(Task&) {
    if (mDone) {
        Thread::Sleep(50);
        return true;
    }
    Finish();
    return true;
}

void RCPackingTaskHandler::Finish() {
    if (mDone) return;
    mDone = true;
    mResult = mPacking ? mTransaction->CallPack(mBuffer, &mCount, mLimit)
                       : mTransaction->CallUnpack(mBuffer, mCount, mLimit);
}

// The chunks of a carried download on their way from the sending thread to the caller's,
// one at a time: the sending thread hands one over only once the one before it is
// unpacked. It is the handler of the task the caller's wait asks to go on, so that the
// caller unpacks a chunk as soon as the sending thread wakes it. The job that carries the
// exchanges shares it and may outlive the caller's wait; only the caller's thread touches
// the transaction through it.
class RCRunUnpacker : public TaskHandler {
public:
    explicit RCRunUnpacker(RCUploadDownload& transaction) : mTransaction(transaction) {}
    bool Continue(Task&) override {
        Unpack();
        return true;
    }
    // The caller's thread: unpacks the chunk handed over, if one waits.
    void Unpack() {
        const unsigned char* chunk = nullptr;
        short count = 0;
        {
            std::lock_guard<std::mutex> hold(mLock);
            if (!mPending) return;
            chunk = mChunk;
            count = mCount;
        }
        const int result = mTransaction.CallUnpack(chunk, 0, count);
        {
            std::lock_guard<std::mutex> hold(mLock);
            mResult = result;
            mPending = false;
        }
        mUnpacked.notify_one();
    }
    // The sending thread, once the chunk before is unpacked: the next one to unpack.
    void HandOver(const unsigned char* chunk, short count) {
        std::lock_guard<std::mutex> hold(mLock);
        mChunk = chunk;
        mCount = count;
        mPending = true;
    }
    // The sending thread: waits until the chunk handed over is unpacked, and answers what
    // the last unpacking answered (0 before any); false once the caller gave up.
    bool WaitUnpacked(RCSendingThread& thread, int& result) {
        std::unique_lock<std::mutex> hold(mLock);
        while (mPending) {
            if (mUnpacked.wait_for(hold, std::chrono::milliseconds(100)) != std::cv_status::timeout) continue;
            // A caller that gave up unpacks nothing more.
            hold.unlock();
            if (!thread.Hold()) return false;
            thread.Let();
            hold.lock();
        }
        result = mResult;
        return true;
    }
    // What the last unpacking answered; for the caller once the job has ended.
    int LastResult() {
        std::lock_guard<std::mutex> hold(mLock);
        return mResult;
    }

private:
    RCUploadDownload& mTransaction;
    std::mutex mLock;
    std::condition_variable mUnpacked;
    const unsigned char* mChunk = nullptr;  // under mLock, as the three after it
    short mCount = 0;
    bool mPending = false;
    int mResult = 0;
};

short RCUploadDownload::ChunkLimit() const {
    // Room stays for the base fields, a whole key path and the largest additions.
    constexpr uint32_t kReserve = kBaseFields + 255 + 263;
    if (mCapacity < kHeaderLength + kReserve + 1) return 0;
    return short(std::min<uint32_t>(kChunkBytes, mCapacity - kHeaderLength - kReserve));
}

bool RCUploadDownload::Packed(int result, short count, short limit) {
    return result >= 0 && count >= 0 && count <= limit && !(result == 0 && count == 0);
}

bool RCUploadDownload::FinishRequest(short count, uint32_t handle, uint32_t hostId, int16_t state,
                                     const HBAbstractKey& path) {
    if (ResetCallPush() != 0) return false;
    mLength += uint32_t(count);  // the chunk already lies there
    return Push(uint16_t(count)) == 0 && Push(handle) == 0 && PushLocalId(hostId) == 0 && Push(state) == 0 &&
           PushKey(path) == 0 && CallPushAddition() == 0;
}

bool RCUploadDownload::MakeSpareBuffer() {
    if (!mSpareBuffer) mSpareBuffer.reset(new (std::nothrow) uint8_t[mCapacity]);
    return mSpareBuffer != nullptr;
}

bool RCUploadDownload::SwapBuffers() {
    if (!mOwnsBuffer || mBuffer == nullptr || !MakeSpareBuffer()) return false;
    uint8_t* spare = mSpareBuffer.release();
    mSpareBuffer.reset(mBuffer);
    mBuffer = spare;
    return true;
}

bool RCUploadDownload::Call(uint32_t sourceId, const HBAbstractKey& sourceKey, uint32_t destinationId,
                            const HBAbstractKey& destinationKey) {
    mPackState = 0;
    mCopyId = HBAM::kNoSlot;
    mKeyPath.Bytes()[0] = 0;
    mBytesReceived = 0;
    if (sourceId != HBAM::kNoSlot || destinationId != HBAM::kNoSlot) {
        const uint32_t id = HBAM::GetNewHBAMBeside(sourceId != HBAM::kNoSlot ? sourceId : destinationId);
        if (id) mCopyId = id;
    }
    const bool sending = SetCopyId(sourceId, sourceKey, false);
    const HBKey<255> empty{std::in_place, 0};
    bool result = mBufferError == 0 && mCapacity > kHeaderLength;
    bool more = false;
    short count = 0;
    if (result && sending) {
        const short limit = ChunkLimit();
        const int packed = limit > 0 ? CallPack(mBuffer + kHeaderLength, &count, limit) : -1;
        result = Packed(packed, count, limit);
        more = packed == 0;
    }
    result = result && FinishRequest(count, 0, HBAM::kNoSlot, -1, empty);
    if (result && more) result = MultiUpload(more);
    if (result) result = Send() == 0 && MultiDownload(destinationId, destinationKey);
    if (mCopyId != HBAM::kNoSlot) HBAM::FreeLocalID(mCopyId);
    mCopyId = HBAM::kNoSlot;
    mSpareBuffer.reset();
    return result;
}

bool RCUploadDownload::MultiUpload(bool& more) {
    while (more) {
        // The next chunk is packed into the spare buffer while the host takes this one.
        if (!MakeSpareBuffer()) return false;
        const short limit = ChunkLimit();
        RCPackingTaskHandler handler(*this, mSpareBuffer.get() + kHeaderLength, 0, limit, true);
        Error sent;
        {
            Task task(1, 0, 0, 0, &handler);
            task.Begin();
            mTask = &task;
            sent = Send();
            mTask = nullptr;
        }
        handler.Finish();
        if (sent != 0) return false;
        HBKey<255> path{std::in_place, 0};
        int16_t state = 0;
        uint32_t hostId = HBAM::kNoSlot, handle = 0;
        uint16_t received = 0;
        if (!CallPopAddition() || !PopBase(path, state, hostId, handle, received) || hostId == HBAM::kNoSlot ||
            handle == 0 || state == kRefused || !Packed(handler.mResult, handler.mCount, limit))
            return false;
        more = handler.mResult == 0;
        if (!SwapBuffers() || !FinishRequest(handler.mCount, handle, hostId, -1, path)) return false;
    }
    return true;
}

bool RCUploadDownload::PopBase(HBAbstractKey& path, int16_t& state, uint32_t& hostId, uint32_t& handle,
                               uint16_t& count) {
    if (PopKey(path, 255) != 0 || Pop(state) != 0 || PopLocalId(hostId) != 0 || Pop(handle) != 0 ||
        Pop(count) != 0)
        return false;
    if (count > uint16_t(kChunkBytes) || mLength < mFloor || count > mLength - mFloor) return false;
    mLength -= count;  // the chunk lies at mBuffer + mLength
    return true;
}

bool RCUploadDownload::MultiDownload(uint32_t destinationId, const HBAbstractKey& destinationKey) {
    if (!CallPopAddition()) return false;
    if (mLength < mFloor || mLength - mFloor < kBaseFields) return true;  // nothing to unpack
    HBKey<255> path{std::in_place, 0};
    int16_t state = 0;
    uint32_t hostId = HBAM::kNoSlot, handle = 0;
    uint16_t count = 0;
    if (!PopBase(path, state, hostId, handle, count)) return false;
    mBytesReceived += count;
    if (count > 0 && !SetCopyId(destinationId, destinationKey, true)) return false;
    if (state == kRefused) return false;
    if (hostId == HBAM::kNoSlot) {
        if (count == 0) return true;
        return CallUnpack(mBuffer + mLength, 0, short(count)) == 1;
    }
    // A host that is not done sends something each time.
    if (handle == 0 || count == 0) return false;
    if (!sCarryDownloads.load()) return ExchangedDownload(mLength, count, handle, hostId, state, path);
    return CarriedDownload(mLength, count, handle, hostId, state, path);
}

bool RCUploadDownload::ExchangedDownload(uint32_t chunkAt, uint16_t count, uint32_t handle, uint32_t hostId,
                                         int16_t state, const HBAbstractKey& first) {
    HBKey<255> path{std::in_place, 0};
    path = first;
    for (;;) {
        // The chunk is unpacked from the spare buffer while the request for the next one
        // travels.
        if (!SwapBuffers()) return false;
        RCPackingTaskHandler handler(*this, mSpareBuffer.get() + chunkAt, 0, short(count), false);
        Error sent;
        {
            Task task(1, 0, 0, 0, &handler);
            task.Begin();
            mTask = &task;
            sent = FinishRequest(0, handle, hostId, state, path) ? Send() : Error(kBadBuffer);
            mTask = nullptr;
        }
        handler.Finish();
        if (handler.mResult < 0) return false;
        const bool complete = handler.mResult == 1;
        if (sent != 0) return false;

        if (!CallPopAddition()) return false;
        if (mLength < mFloor || mLength - mFloor < kBaseFields) return true;  // nothing to unpack
        if (!PopBase(path, state, hostId, handle, count)) return false;
        mBytesReceived += count;
        if (count > 0 && complete) return false;  // bytes after the run's end
        if (state == kRefused) return false;
        if (hostId == HBAM::kNoSlot) {
            if (count == 0) return complete;
            return CallUnpack(mBuffer + mLength, 0, short(count)) == 1;
        }
        if (handle == 0 || count == 0) return false;
        chunkAt = mLength;
    }
}

bool RCUploadDownload::CarriedDownload(uint32_t chunkAt, uint16_t count, uint32_t handle, uint32_t hostId,
                                       int16_t state, const HBAbstractKey& path) {
    // Each chunk is unpacked from the spare buffer while the request for the next one
    // travels.
    if (!SwapBuffers()) return false;
    auto run = std::make_shared<RCRunUnpacker>(*this);
    run->HandOver(mSpareBuffer.get() + chunkAt, short(count));
    if (!FinishRequest(0, handle, hostId, state, path)) return false;

    // The run's last reply, or one that ends the download as a first reply without a run's
    // fields would; any other end is a failure.
    constexpr int kFailed = -1, kLast = 0, kNext = 1, kUnrun = 2;
    auto ended = std::make_shared<std::atomic<int>>(kFailed);
    auto job = [this, run, ended](RCSendingThread& thread) -> Error {
        // The caller's state is touched only while held: once the caller has given up, its
        // transaction may be gone.
        bool held = false;
        try {
            held = thread.Hold();
            while (held) {
                Error sent;
                held = SendCarried(thread, sent);
                if (!held) break;
                thread.Let();
                held = false;
                if (sent != 0) return sent;
                int unpacked = 0;
                if (!run->WaitUnpacked(thread, unpacked)) break;
                held = thread.Hold();
                if (!held) break;
                const int step = TakeCarriedReply(*run, unpacked);
                if (step != kNext) {
                    ended->store(step);
                    thread.Let();
                    return step == kFailed ? Error(kBadBuffer) : Error();
                }
                thread.Wake();  // the chunk handed over is unpacked while the next travels
            }
        } catch (...) {
            if (held) thread.Let();
            return kConnectionDown;
        }
        return kConnectionDown;  // the caller gave up: nobody takes the answer
    };
    Error carried;
    {
        Task task(1, 0, 0, 0, run.get());
        task.Begin();
        carried = RCSendingPool::Process().Carry(mConnection, std::move(job), &task, 0);
    }
    if (carried != 0) return false;
    const int step = ended->load();
    if (step == kUnrun) return true;
    if (step != kLast) return false;
    run->Unpack();  // the last chunk, when the last reply carried one
    return run->LastResult() == 1;
}

int RCUploadDownload::TakeCarriedReply(RCRunUnpacker& run, int unpacked) {
    if (unpacked < 0) return -1;
    if (!CallPopAddition()) return -1;
    if (mLength < mFloor || mLength - mFloor < kBaseFields) return 2;
    HBKey<255> path{std::in_place, 0};
    int16_t state = 0;
    uint32_t hostId = HBAM::kNoSlot, handle = 0;
    uint16_t count = 0;
    if (!PopBase(path, state, hostId, handle, count)) return -1;
    mBytesReceived += count;
    if (count > 0 && unpacked == 1) return -1;  // bytes after the run's end
    if (state == kRefused) return -1;
    if (hostId == HBAM::kNoSlot) {
        // Nothing touches the buffer after the last reply: its chunk is unpacked from there.
        if (count > 0) run.HandOver(mBuffer + mLength, short(count));
        return 0;
    }
    if (handle == 0 || count == 0) return -1;
    const uint32_t chunkAt = mLength;
    if (!SwapBuffers()) return -1;
    run.HandOver(mSpareBuffer.get() + chunkAt, short(count));
    return FinishRequest(0, handle, hostId, state, path) ? 1 : -1;
}

// ---- performing side ----

const HBAbstractKey& RCUploadDownload::DownloadKeyAfterUpload() const {
    static const HBKey<255> kWhole{std::in_place, 0};
    return kWhole;
}

void RCUploadDownload::ReplyBase(uint16_t count, uint32_t handle, uint32_t hostId, int16_t state,
                                 const HBAbstractKey& path) {
    Push(count);
    Push(handle);
    PushLocalId(hostId);
    Push(state);
    PushKey(path);
    PerformPushAddition();
}

void RCUploadDownload::ReplyFinished(int16_t state) {
    ResetReplyPush();
    ReplyBase(0, 0, HBAM::kNoSlot, state, HBKey<255>{std::in_place, 0});
}

void RCUploadDownload::Perform() {
    HBKey<255> path{std::in_place, 0};
    int16_t state = 0;
    uint32_t hostId = HBAM::kNoSlot, handle = 0;
    uint16_t count = 0;
    const bool whole = PerformPopAddition() && PopBase(path, state, hostId, handle, count);
    if (!whole || (mConnection.mOutgoing && !PerformsForHost())) return ReplyFinished(kRefused);
    const unsigned char* chunk = mBuffer + mLength;
    std::shared_ptr<RCTransferTable> table = TableOf(mConnection);
    std::unique_ptr<RCTransfer> transfer;
    // Ends a transfer on this side: its slot goes back, a staged node goes with it.
    auto drop = [this](std::unique_ptr<RCTransfer>& t) {
        if (t) mConnection.FreeLocalIdAllocation(t->mCopyId);
        t.reset();
    };
    if (handle == 0) {
        if (hostId != HBAM::kNoSlot || state >= 0 || !path.IsEmpty()) return ReplyFinished(kRefused);
        bool done = false;
        transfer.reset(PerformBeforeUpload(done));
        if (!transfer) return ReplyFinished(done ? -1 : kRefused);
        transfer->mOpCode = mOpCode;
    } else {
        transfer = table->Take(handle);
        if (!transfer) return ReplyFinished(kRefused);
        if (transfer->mOpCode != mOpCode || transfer->mCopyId != hostId || !mConnection.IsValidSlotted(hostId) ||
            transfer->mUploading != (state < 0)) {
            drop(transfer);
            return ReplyFinished(kRefused);
        }
    }

    if (transfer->mUploading) {
        // Every request of an upload carries a chunk; the run goes into the working slot.
        if (count == 0) {
            drop(transfer);
            return ReplyFinished(kRefused);
        }
        transfer->mReceived += count;
        if (transfer->mReceived > std::min(MaxUploadBytes(), transfer->mMaxBytes)) {
            drop(transfer);
            return ReplyFinished(kRefused);
        }
        if (transfer->mHeld && transfer->mRun.size() + count > sMaxHeldBytes.load() && !StageHeldRun(*transfer)) {
            drop(transfer);
            return ReplyFinished(kRefused);
        }
        const int unpacked = transfer->mHeld ? HoldChunk(*transfer, chunk, count)
                                             : HBAMSlot::S_SlotUnpack(chunk, 0, short(count), transfer->mKeyPath,
                                                                      transfer->mCopyId);
        if (unpacked < 0) {
            drop(transfer);
            return ReplyFinished(kRefused);
        }
        if (unpacked == 0) {
            const uint32_t copyId = transfer->mCopyId;
            const HBKey<255> keyPath = transfer->mKeyPath;
            const uint32_t issued = table->Put(std::move(transfer), handle);
            if (issued == 0) {
                mConnection.FreeLocalIdAllocation(copyId);
                return ReplyFinished(kRefused);
            }
            ResetReplyPush();
            return ReplyBase(0, issued, copyId, -1, keyPath);
        }
        const bool stored = PerformAfterUpload(*transfer);
        if (!stored || !DownloadsAfterUpload()) {
            drop(transfer);
            return ReplyFinished(stored ? -1 : kRefused);
        }
        // The staged node goes back from its beginning, or from the node the operation names.
        if (!transfer->mStage ||
            !PlaceSlot(transfer->mCopyId, transfer->mStage->mLocalId, DownloadKeyAfterUpload(), false)) {
            drop(transfer);
            return ReplyFinished(kRefused);
        }
        transfer->mUploading = false;
        transfer->mDepth = 0;
    }

    // A download: the next chunk of the run goes into the reply, which starts at offset 0.
    const short limit = DownloadChunkLimit();
    if (limit <= 0) {
        drop(transfer);
        return ReplyFinished(kRefused);
    }
    short offset = 0;
    int packed = -1;
    if (transfer->mPacked) {
        // Cut when the transfer began, to the limit of a reply of this capacity.
        if (limit == transfer->mChunkLimit && transfer->mNextChunk < transfer->mChunks.size()) {
            std::string& next = transfer->mChunks[transfer->mNextChunk];
            std::memcpy(mBuffer, next.data(), next.size());
            offset = short(next.size());
            transfer->mDepth = transfer->mDepths[transfer->mNextChunk];
            std::string().swap(next);
            packed = ++transfer->mNextChunk == transfer->mChunks.size() ? 1 : 0;
        }
    } else {
        packed = HBAMSlot::S_SlotPack(mBuffer, &offset, limit, &transfer->mDepth, transfer->mCopyId);
    }
    if (packed < 0 || (packed == 0 && offset <= 0) || offset > limit) {
        drop(transfer);
        return ReplyFinished(kRefused);
    }
    const HBKey<255> empty{std::in_place, 0};
    if (packed == 1) {
        drop(transfer);
        ResetReplyPush();
        mLength = uint32_t(offset);
        return ReplyBase(uint16_t(offset), 0, HBAM::kNoSlot, -1, empty);
    }
    const uint32_t copyId = transfer->mCopyId;
    const short depth = transfer->mDepth;
    const uint32_t issued = table->Put(std::move(transfer), handle);
    if (issued == 0) {
        mConnection.FreeLocalIdAllocation(copyId);
        return ReplyFinished(kRefused);
    }
    ResetReplyPush();
    mLength = uint32_t(offset);
    ReplyBase(uint16_t(offset), issued, copyId, std::max<short>(depth, 0), empty);
}

short RCUploadDownload::DownloadChunkLimit() const {
    const uint32_t reserve = kBaseFields + DownloadAdditionBytes();
    if (mCapacity <= reserve) return 0;
    return short(std::min<uint32_t>(kChunkBytes, mCapacity - reserve));
}

RCTransfer* RCUploadDownload::MakePackedTransfer(uint32_t id, const HBAbstractKey& key, uint64_t maxBytes) {
    const short limit = DownloadChunkLimit();
    if (limit <= 0) return nullptr;
    auto transfer = std::make_unique<RCTransfer>();
    {
        ScratchSlot walker(id);
        if (!walker.Id() || !PlaceSlot(walker.Id(), id, key, false)) return nullptr;
        std::vector<unsigned char> buffer(static_cast<size_t>(limit));
        uint64_t total = 0;
        short depth = 0;
        for (;;) {
            short offset = 0;
            const int packed = HBAMSlot::S_SlotPack(buffer.data(), &offset, limit, &depth, walker.Id());
            if (packed < 0 || (packed == 0 && offset <= 0) || offset > limit) return nullptr;
            total += uint64_t(offset);
            if (total > maxBytes) return nullptr;
            transfer->mChunks.emplace_back(reinterpret_cast<const char*>(buffer.data()), size_t(offset));
            transfer->mDepths.push_back(depth);
            if (packed == 1) break;
        }
    }
    // The slot the guest names in its requests stands on an empty node of the transfer's own.
    auto stage = std::make_unique<HBTempPosition>();
    if (!stage->IsValid() || !HBAM::IsLocalIdValid(stage->mLocalId)) return nullptr;
    transfer->mCopyId = mConnection.GetLocalIdAllocation(stage->mLocalId);
    if (transfer->mCopyId == HBAM::kNoSlot) return nullptr;
    if (!PlaceSlot(transfer->mCopyId, stage->mLocalId, HBKey<255>{std::in_place, 0}, false)) {
        mConnection.FreeLocalIdAllocation(transfer->mCopyId);
        return nullptr;
    }
    transfer->mStage = std::move(stage);
    transfer->mPacked = true;
    transfer->mChunkLimit = limit;
    return transfer.release();
}

RCTransfer* RCUploadDownload::MakeStagedTransfer() {
    auto transfer = std::make_unique<RCTransfer>();
    transfer->mStage = std::make_unique<HBTempPosition>();
    const uint32_t stage = transfer->mStage->mLocalId;
    if (!HBAM::IsLocalIdValid(stage)) return nullptr;
    transfer->mCopyId = mConnection.GetLocalIdAllocation(stage);
    if (transfer->mCopyId == HBAM::kNoSlot) return nullptr;
    if (!PlaceSlot(transfer->mCopyId, stage, HBKey<255>{std::in_place, 0}, false)) {
        mConnection.FreeLocalIdAllocation(transfer->mCopyId);
        return nullptr;
    }
    transfer->mUploading = true;
    return transfer.release();
}

uint32_t RCUploadDownload::GetTargetId(const RCTransfer& transfer) { return transfer.mTargetId; }

const HBAbstractKey& RCUploadDownload::GetTargetKey(const RCTransfer& transfer) { return transfer.mTargetKey; }

RCTransfer* RCUploadDownload::MakeCopyTransfer(std::unique_ptr<HBTempPosition> copy, const HBAbstractKey& key) {
    if (!copy || !HBAM::IsLocalIdValid(copy->mLocalId)) return nullptr;
    auto transfer = std::make_unique<RCTransfer>();
    transfer->mCopyId = mConnection.GetLocalIdAllocation(copy->mLocalId);
    if (transfer->mCopyId == HBAM::kNoSlot) return nullptr;
    if (!PlaceSlot(transfer->mCopyId, copy->mLocalId, key, false)) {
        mConnection.FreeLocalIdAllocation(transfer->mCopyId);
        return nullptr;
    }
    transfer->mStage = std::move(copy);
    return transfer.release();
}

bool RCUploadDownload::GetPerformPosition(RCTransfer& transfer, HBPosition& position) {
    if (!transfer.mStage || !transfer.mStage->IsValid()) return false;
    position = *transfer.mStage;
    return true;
}

// ---- RCDownloadFromHost ----

RCTransaction* RCDownloadFromHost::CreationFunction(RCConnection& c, uint32_t capacity, void* buffer,
                                                    uint32_t length) {
    return Create<RCDownloadFromHost>(c, capacity, buffer, length);
}

bool RCDownloadFromHost::Call(uint32_t sourceId, const HBAbstractKey& sourceKey, uint32_t destinationId,
                              const HBAbstractKey& destinationKey) {
    mSourceId = sourceId;
    mSourceKey = sourceKey;
    mKind = 0;
    mValueBytes.clear();
    const HBKey<255> none{std::in_place, 0};
    const bool transferred = RCUploadDownload::Call(HBAM::kNoSlot, none, destinationId, destinationKey);
    HBAMSlot* destination = HBAM::SlotOf(destinationId);
    if (!destination) return false;
    if (!transferred) mKind = 0;
    bool done = transferred;
    if (mKind == 0) {
        if (!destinationKey.IsEmpty()) destination->S_Delete(destinationKey.Bytes(), false);
    } else if (mKind == 1) {
        BlobProxy proxy(mValueBytes.data(), uint32_t(mValueBytes.size()));
        done = destination->S_Put(destinationKey.Bytes(), uint16_t(mValueBytes.size()), proxy, false);
    } else if (GetBytesReceived() == 0 && !destinationKey.IsEmpty()) {
        done = destination->S_PutHierarchy(destinationKey.Bytes(), false);
    }
    return done;
}

Error RCDownloadFromHost::CallPushAddition() {
    if (Error e = PushKey(mSourceKey); e != 0) return e;
    return PushLocalId(mSourceId);
}

bool RCDownloadFromHost::CallPopAddition() {
    uint8_t kind = 0;
    uint16_t length = 0;
    if (Pop(kind) != 0 || Pop(length) != 0 || kind > 2) return false;
    if (length > kMaxValue || mLength < mFloor || length > mLength - mFloor || (kind != 1 && length != 0))
        return false;
    mLength -= length;
    mKind = kind;
    mValueBytes.assign(reinterpret_cast<const char*>(mBuffer + mLength), length);
    return true;
}

bool RCDownloadFromHost::PerformPopAddition() {
    mKind = 2;  // what a continuation carries; the first request finds out
    return PopLocalId(mSourceId) == 0 && PopKey(mSourceKey) == 0;
}

RCTransfer* RCDownloadFromHost::PerformBeforeUpload(bool& done) {
    mKind = 0;
    done = false;
    // The engine's own downloads built on this one check the guest's rights themselves.
    if (!Honours(mConnection, mSourceId) ||
        (mOpCode == kOpCode && !RCStorageGate::Allows(*this, mSourceId, mSourceKey, RCStorageGate::Use::kReadNode)))
        return nullptr;
    if (!mSourceKey.IsEmpty()) {
        const int kind = LookUp(mSourceId, mSourceKey, &mValueBytes);
        if (kind < 0) return nullptr;
        if (kind == 1 && mValueBytes.size() > kMaxValue) return nullptr;  // never cut a value
        mKind = kind;
        if (kind != 2) {
            done = true;
            return nullptr;
        }
    }
    if (mOpCode == kOpCode && RCStorageGate::Scrubs()) return ScrubbedCopy(done);
    auto transfer = std::make_unique<RCTransfer>();
    transfer->mCopyId = mConnection.GetLocalIdAllocation(mSourceId);
    if (transfer->mCopyId == HBAM::kNoSlot) {
        mKind = 0;
        return nullptr;
    }
    if (!PlaceSlot(transfer->mCopyId, mSourceId, mSourceKey, false)) {
        mConnection.FreeLocalIdAllocation(transfer->mCopyId);
        mKind = 0;
        return nullptr;
    }
    mKind = 2;
    return transfer.release();
}

RCTransfer* RCDownloadFromHost::ScrubbedCopy(bool& done) {
    // The node goes as a private copy the gate scrubbed, never straight from the file.
    const HBAMSlot* slot = HBAM::SlotOf(mSourceId);
    HBKey<HBAbstractKey::kMaxLength> path{std::in_place, 0};
    HBPosition root;
    auto copy = std::make_unique<HBTempPosition>();
    if (!slot || !path.Concat(slot->mAnchorKey, mSourceKey) || !root.SetAnchorToRoot(HBAM::GetFilePtr(mSourceId)) ||
        !copy->IsValid() || copy->CopyFrom(root, path, KBegin, 0, nullptr) == 0) {
        mKind = 0;
        return nullptr;
    }
    root.Disassociate();
    bool scrubbed = false;
    if (copy->Get(KBegin) == HBPosition::kNode) {
        HBPosition node;
        scrubbed = node.GetAnchor(*copy, KBegin) && RCStorageGate::ScrubCopy(*this, mSourceId, mSourceKey, node);
        node.Disassociate();
    }
    mKind = 0;
    if (!scrubbed) return nullptr;
    return HandOutCopy(std::move(copy), KBegin, done, false);
}

RCTransfer* RCDownloadFromHost::HandOutCopy(std::unique_ptr<HBTempPosition> copy, const HBAbstractKey& key,
                                            bool& done, bool oversizeIsAbsent) {
    std::string bytes;
    StringProxy<char> proxy(bytes);
    switch (copy->Get(key, proxy, true)) {
        case HBPosition::kValue:
            if (bytes.size() > kMaxValue) {
                if (!oversizeIsAbsent) done = false;
                return nullptr;
            }
            mKind = 1;
            mValueBytes = std::move(bytes);
            return nullptr;
        case HBPosition::kNode:
            if (RCTransfer* transfer = MakeCopyTransfer(std::move(copy), key)) {
                mKind = 2;
                return transfer;
            }
            done = false;
            return nullptr;
        default:
            return nullptr;
    }
}

Error RCDownloadFromHost::PerformPushAddition() {
    const uint16_t length = mKind == 1 ? uint16_t(mValueBytes.size()) : 0;
    if (length) {
        if (Error e = PushBytes(mValueBytes.data(), length); e != 0) return e;
    }
    if (Error e = Push(length); e != 0) return e;
    return Push(uint8_t(mKind));
}

// ---- RCUploadToHost ----

RCTransaction* RCUploadToHost::CreationFunction(RCConnection& c, uint32_t capacity, void* buffer, uint32_t length) {
    return Create<RCUploadToHost>(c, capacity, buffer, length);
}

bool RCUploadToHost::Call(uint32_t sourceId, const HBAbstractKey& sourceKey, uint32_t targetId,
                          const HBAbstractKey& targetKey) {
    mSourceId = sourceId;
    mSourceKey = sourceKey;
    mTargetId = targetId;
    mTargetKey = targetKey;
    mKind = 2;
    mValueBytes.clear();
    if (!sourceKey.IsEmpty()) {
        const int kind = LookUp(sourceId, sourceKey, &mValueBytes);
        if (kind < 0 || (kind == 1 && mValueBytes.size() > kMaxValue)) return false;
        mKind = kind;
    }
    const HBKey<255> none{std::in_place, 0};
    if (mKind == 2) return RCUploadDownload::Call(sourceId, sourceKey, HBAM::kNoSlot, none);
    return RCUploadDownload::Call(HBAM::kNoSlot, none, HBAM::kNoSlot, none);
}

Error RCUploadToHost::CallPushAddition() {
    const uint16_t length = mKind == 1 ? uint16_t(mValueBytes.size()) : 0;
    if (length) {
        if (Error e = PushBytes(mValueBytes.data(), length); e != 0) return e;
    }
    if (Error e = Push(length); e != 0) return e;
    if (Error e = Push(uint8_t(mKind)); e != 0) return e;
    if (Error e = PushKey(mTargetKey); e != 0) return e;
    return PushLocalId(mTargetId);
}

bool RCUploadToHost::PerformPopAddition() {
    uint8_t kind = 0;
    uint16_t length = 0;
    if (PopLocalId(mTargetId) != 0 || PopKey(mTargetKey) != 0 || Pop(kind) != 0 || Pop(length) != 0 || kind > 2)
        return false;
    if (length > kMaxValue || mLength < mFloor || length > mLength - mFloor || (kind != 1 && length != 0))
        return false;
    mLength -= length;
    mKind = kind;
    mValueBytes.assign(reinterpret_cast<const char*>(mBuffer + mLength), length);
    return true;
}

RCTransfer* RCUploadToHost::PerformBeforeUpload(bool& done) {
    done = false;
    using Use = RCStorageGate::Use;
    const Use use = mKind == 0 ? Use::kRemove : mKind == 1 ? Use::kWrite : Use::kWriteNode;
    // The engine's own uploads built on this one check the guest's rights themselves.
    const bool plain = mOpCode == kOpCode || mOpCode == RCUploadListToHost::kOpCode;
    if (!Honours(mConnection, mTargetId) || (plain && !RCStorageGate::Allows(*this, mTargetId, mTargetKey, use)))
        return nullptr;
    HBAMSlot* target = HBAM::SlotOf(mTargetId);
    if (!target || BelowAValue(mTargetId, mTargetKey)) return nullptr;
    if (mKind != 2) {
        if (mTargetKey.IsEmpty()) return nullptr;
        if (mKind == 0) {
            target->S_Delete(mTargetKey.Bytes(), false);
            done = true;
        } else {
            BlobProxy proxy(mValueBytes.data(), uint32_t(mValueBytes.size()));
            done = target->S_Put(mTargetKey.Bytes(), uint16_t(mValueBytes.size()), proxy, false);
        }
        return nullptr;
    }
    // The run is staged in a private node and moved into the target once it is whole; it
    // may bring no more than the target has room for.
    const uint64_t room = plain ? RCStorageGate::TakeRoom(*this, mTargetId, mTargetKey) : UINT64_MAX;
    if (room == 0) return nullptr;
    RCTransfer* transfer = MakeStagedTransfer();
    if (!transfer) return nullptr;
    // A plain upload only goes into its target: its run is held and written there whole.
    transfer->mHeld = plain;
    transfer->mMaxBytes = room;
    transfer->mTargetId = mTargetId;
    transfer->mTargetKey = mTargetKey;
    return transfer;
}

bool RCUploadToHost::PerformAfterUpload(RCTransfer& transfer) {
    if (!transfer.mStage || !Honours(mConnection, transfer.mTargetId) ||
        BelowAValue(transfer.mTargetId, transfer.mTargetKey))
        return false;
    ScratchSlot destination(transfer.mTargetId);
    if (!destination.Id()) return false;
    if (transfer.mHeld) {
        const Error written = HBAMSlotCopy::Replace(transfer.mRun, destination.Id(), transfer.mTargetKey.Bytes());
        if (written.Code() != HBAMSlotCopy::kNeedsMerge) return written == 0;
        // A target that holds entries is merged with, as the staged copy merges.
        if (!StageHeldRun(transfer)) return false;
    }
    HBAMSlot* stage = HBAM::SlotOf(transfer.mStage->mLocalId);
    if (!stage) return false;
    return stage->S_MakeCopy(kNullKey, destination.Id(), transfer.mTargetKey.Bytes(), 0, nullptr) != 0;
}

// ---- RCUploadListToHost ----

RCTransaction* RCUploadListToHost::CreationFunction(RCConnection& c, uint32_t capacity, void* buffer,
                                                    uint32_t length) {
    return Create<RCUploadListToHost>(c, capacity, buffer, length);
}

bool RCUploadListToHost::NextListNode(bool includeCurrent) {
    NullBlobProxy none;
    int found = includeCurrent ? mListPosition.Get(mListKey) : 0;
    for (;;) {
        if (found != HBPosition::kNoEntry) {
            if (mLastKey && *mLastKey < mListKey) return false;
            if (mSourcePosition.Get(mListKey) == HBPosition::kNode) return true;
        }
        found = mListPosition.GetNext(mListKey, none);
        if (found == HBPosition::kNoEntry) return false;
    }
}

int RCUploadListToHost::PlaceOnNextNode() {
    if (mWalkerId == HBAM::kNoSlot && sStepBetweenNodes.load(std::memory_order_relaxed))
        if (const uint32_t id = HBAM::GetNewHBAMBeside(mSourcePosition.mLocalId)) mWalkerId = id;
    // Without a walker each node is placed from the source.
    HBAMSlot* walker = mWalkerId != HBAM::kNoSlot ? HBAM::SlotOf(mWalkerId) : nullptr;
    // The working slot stands at the end of the node packed last, where the next one mostly
    // lies beside it: stepped to there, it stands as placed and lifted.
    const bool pastPacked = mAtPackedEnd && walker && sStepPastPacked.load(std::memory_order_relaxed);
    mAtPackedEnd = false;
    HBAMSlot* copy = pastPacked ? HBAM::SlotOf(mCopyId) : nullptr;
    NullBlobProxy none;
    for (;;) {
        if (mListPosition.GetNext(mListKey, none) == HBPosition::kNoEntry) return 0;
        if (mLastKey && *mLastKey < mListKey) return 0;
        if (copy) {
            if (copy->S_StepPastPacked(mListKey.Bytes(), false)) return 2;
            copy = nullptr;  // the working slot is placed anew, from the walker or the source
        }
        // From the node packed last its sibling is found beside it; a key that is no node
        // there leaves the walker where it stood.
        int at = walker && mWalkerPlaced ? walker->S_StepAnchor(mListKey.Bytes(), false, true) : -1;
        if (at < 0) {
            mWalkerPlaced = false;
            if (mSourcePosition.Get(mListKey) != HBPosition::kNode) continue;
            if (!PlaceSlot(walker ? mWalkerId : mCopyId, mSourcePosition.mLocalId, mListKey, false)) return -1;
            if (!walker) return 1;
            mWalkerPlaced = true;
            at = 1;
        }
        if (at == 0) continue;
        return HBAM::CopyPtr(mWalkerId, mCopyId, false) ? 1 : -1;
    }
}

bool RCUploadListToHost::Call(const HBPosition& source, const HBPosition& list, const HBAbstractKey& firstKey,
                              const HBAbstractKey& lastKey, const HBPosition& target,
                              const HBAbstractKey& targetKey) {
    mSourcePosition = source;
    mListPosition = list;
    mListKey = firstKey;
    mLastKey = &lastKey;
    // A missing first key starts the walk at the first later key of the list.
    if (mListPosition.Get(mListKey) == HBPosition::kNoEntry) {
        NullBlobProxy none;
        HBKey<255> key{std::in_place, 0};
        mListPosition.GetBegin();
        int found = HBPosition::kNoEntry;
        while ((found = mListPosition.GetNext(key, none)) != HBPosition::kNoEntry && key < mListKey) {
        }
        if (found == HBPosition::kNoEntry) return true;
        mListKey = key;
    }
    bool result = true;  // nothing to send also succeeds
    if (NextListNode(true)) result = RCUploadToHost::Call(mSourcePosition.mLocalId, mListKey, target.mLocalId, targetKey);
    mLastKey = nullptr;
    if (mWalkerId != HBAM::kNoSlot) HBAM::FreeLocalID(mWalkerId);
    mWalkerId = HBAM::kNoSlot;
    mWalkerPlaced = false;
    mAtPackedEnd = false;
    return result;
}

int RCUploadListToHost::CallPack(unsigned char* buffer, short* count, short limit) {
    if (limit < 1) return HBAMSlotCopy::kNoPlace;
    HBAMSlot* slot = HBAM::SlotOf(mCopyId);
    if (!slot) return HBAMSlotCopy::kNoPlace;
    // Each node is packed with its own record: the working slot is lifted to its parent
    // and stands on it.
    if (mPackState == 0) {
        mPackState = -1;
        if (!slot->S_Hoist(false)) return HBAMSlotCopy::kNoPlace;
    } else if (mPackState == kBetweenNodes) {
        mPackState = -1;
    }
    const short room = short(limit - 1);  // one byte stays for the end mark
    int packed = HBAMSlot::S_SlotPack(buffer, count, room, &mPackState, mCopyId);
    while (packed == 1) {
        mAtPackedEnd = true;
        const int placed = PlaceOnNextNode();
        if (placed < 0) return HBAMSlotCopy::kNoPlace;
        if (placed == 0) break;
        mPackState = -1;
        if (placed == 1 && !slot->S_Hoist(false)) return HBAMSlotCopy::kNoPlace;
        packed = HBAMSlot::S_SlotPack(buffer, count, room, &mPackState, mCopyId, placed == 2);
    }
    mAtPackedEnd = false;
    if (packed < 0) return packed;
    if (packed == 0) {
        // The chunk filled before the next node began: it starts the next chunk.
        if (mPackState == 0) mPackState = kBetweenNodes;
        return 0;
    }
    buffer[(*count)++] = kEndOfRun;
    return 1;
}

// ---- registry ----

void RegisterUploadDownloadCalls(RCTransactionMap& map) {
    map.RegisterTransactionClass(RCUploadToHost::kOpCode, RCUploadToHost::CreationFunction, "RCUploadToHost");
    map.RegisterTransactionClass(RCUploadListToHost::kOpCode, RCUploadListToHost::CreationFunction,
                                 "RCUploadListToHost");
    map.RegisterTransactionClass(RCDownloadFromHost::kOpCode, RCDownloadFromHost::CreationFunction,
                                 "RCDownloadFromHost");
}

}  // namespace Quarn
