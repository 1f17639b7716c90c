/*
 * Carries storage operations on slots over a connection, with the asking and the answering end of
 * each call side by side. Call pushes the arguments, sends, and pops the reply; Perform pops the
 * arguments, works on the slot and pushes the reply. Values come off in the reverse of the order
 * they were pushed, so both methods must change together. Perform acts on a slot id only if it is
 * valid on its connection, and every slot call but the freeing one also asks the installed gate. A
 * refused or unreadable slot call is still answered, with a result that says no.
 */
#include "HBAM/Remote/RCStorageCalls.h"

#include <algorithm>
#include <atomic>

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Positions/HBAMSlot.h"
#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Remote/RCStorageGate.h"
#include "HBAM/Remote/RCTransactionMap.h"
#include "HBAM/Remote/RCUploadDownload.h"
#include "Support/Numbers/Tick.h"
#include "Support/Runtime/BlobProxy.h"

namespace Quarn {

namespace {

// Slots are served only to guests: on a link this process opened, the peer is a host
// whose ids name nothing here.
bool Serves(const RCConnection& connection) { return !connection.mOutgoing; }

// The test each Perform makes before it uses an id from the peer. It fails on a link this process
// opened, whatever the id.
bool Honours(RCConnection& connection, uint32_t id) {
    return Serves(connection) && connection.IsValidSlotted(id);
}

// May yield null, so the callers test the slot before they use it.
HBAMSlot* SlotFor(uint32_t id) { return HBAM::SlotOf(id); }

using Use = RCStorageGate::Use;

// The hooks are atomics because Set may run while calls are being performed. Each user loads its
// hook once into a local, so the null test and the call see the same pointer.
std::atomic<RCStorageGate::Check> sGate{nullptr};
std::atomic<RCStorageGate::Scrub> sScrub{nullptr};
std::atomic<RCStorageGate::Room> sRoom{nullptr};

// Stands in for the key when the gate is asked about a call that carries none, as in RCCopySetPtr.
const HBKey<255> kNoKey{std::in_place, 0};

template <class T>
RCTransaction* Create(RCConnection& connection, uint32_t capacity, void* buffer, uint32_t length) {
    return new T(connection, capacity, buffer, length);
}

}  // namespace

void RCStorageGate::Set(Check check, Scrub scrub, Room room) {
    sGate.store(check);
    sScrub.store(scrub);
    sRoom.store(room);
}

// With no hook installed the room is UINT64_MAX, which amounts to no limit.
uint64_t RCStorageGate::TakeRoom(const RCTransaction& call, uint32_t localId, const HBAbstractKey& key) {
    const Room room = sRoom.load();
    return room ? room(call, localId, key) : UINT64_MAX;
}

bool RCStorageGate::Scrubs() { return sScrub.load() != nullptr; }

// Without a hook the copy is left as it is and the answer is true; otherwise the hook's own answer
// is passed on.
bool RCStorageGate::ScrubCopy(const RCTransaction& call, uint32_t localId, const HBAbstractKey& key, HBPosition& copy) {
    const Scrub scrub = sScrub.load();
    return !scrub || scrub(call, localId, key, copy);
}

bool RCStorageGate::Allows(const RCTransaction& call, uint32_t localId, const HBAbstractKey& key, Use use) {
    const Check check = sGate.load();
    return !check || check(call, localId, key, use);
}

// ---- RCLocaldIDAndKey ----

bool RCLocaldIDAndKey::Call(uint32_t localId, const HBAbstractKey& key) {
    // The id goes in first and the key last, because Perform takes the key off first.
    if (ResetCallPush() != 0 || PushLocalId(localId) != 0 || PushKey(key) != 0) return false;
    if (Send() != 0) return false;
    uint8_t result = 0;
    return Pop(result) == 0 && result != 0;
}

void RCLocaldIDAndKey::Perform() {
    HBKey<255> key;
    uint32_t id = HBAM::kNoSlot;
    // If the key does not read, the id is not popped and stays kNoSlot; whole then keeps the rest
    // from running.
    const bool whole = PopKey(key) == 0 && PopLocalId(id) == 0;
    bool done = false;
    // The order matters: the op code and the id are settled before the gate is asked, and the slot
    // is looked up only once the gate agrees.
    if (whole && mOpCode == RCDelete::kOpCode && Honours(mConnection, id) &&
        RCStorageGate::Allows(*this, id, key, Use::kRemove)) {
        if (HBAMSlot* slot = SlotFor(id)) done = slot->S_Delete(key.Bytes(), false);
    }
    ResetReplyPush();
    Push(static_cast<uint8_t>(done ? 1 : 0));
}

RCTransaction* RCDelete::CreationFunction(RCConnection& c, uint32_t capacity, void* buffer, uint32_t length) {
    return Create<RCDelete>(c, capacity, buffer, length);
}

// The anchor calls' reply: the target id (as allocated or as sent), then the result.
static void ReplyTarget(RCTransaction& call, uint32_t target, bool result) {
    call.ResetReplyPush();
    call.PushLocalId(target);
    call.Push(static_cast<uint8_t>(result ? 1 : 0));
}

// Sends an anchor call and takes its reply: the target id whatever the result; false, and
// target unchanged, when the exchange or the reply fails.
static bool SendAndTakeTarget(RCTransaction& call, uint32_t& target) {
    if (call.Send() != 0) return false;
    uint8_t result = 0;
    uint32_t answered = 0;
    // The result was pushed last and so comes off first. Both values are read before target is
    // assigned, which keeps it unchanged when the reply is cut short.
    if (call.Pop(result) != 0 || call.PopLocalId(answered) != 0) return false;
    target = answered;
    return result != 0;
}

// ---- RCGetPutPtr ----

bool RCGetPutPtr::Call(uint32_t source, const HBAbstractKey& key, uint32_t& target) {
    // A target of kNoSlot asks the host to allocate one; the id it chose comes back through
    // target.
    if (ResetCallPush() != 0 || PushLocalId(source) != 0 || PushLocalId(target) != 0 || PushKey(key) != 0)
        return false;
    return SendAndTakeTarget(*this, target);
}

void RCGetPutPtr::Perform() {
    HBKey<255> key;
    uint32_t target = HBAM::kNoSlot, source = HBAM::kNoSlot;
    const bool whole = PopKey(key) == 0 && PopLocalId(target) == 0 && PopLocalId(source) == 0;
    bool result = false;
    const bool served = mOpCode == RCGetPtr::kOpCode || mOpCode == RCPutPtr::kOpCode;
    // Any op code but RCPutPtr's maps to kRead here, which does no harm since served has already
    // limited the call to the two known codes.
    const Use use = mOpCode == RCPutPtr::kOpCode ? Use::kWrite : Use::kRead;
    if (whole && served && Honours(mConnection, source) && RCStorageGate::Allows(*this, source, key, use)) {
        // Allocation waits until the source is honoured and the gate has agreed, so a refused call
        // takes no new id. The target is then tested like one the guest sent.
        if (target == HBAM::kNoSlot) target = mConnection.GetLocalIdAllocation(source);
        // The target is first placed where the source stands, and the key is then applied from
        // there. Guest and host name the same target afterwards, and a source with a different id
        // is not itself moved.
        if (Honours(mConnection, target) && HBAM::CopyPtr(source, target, false)) {
            HBAMSlot* slot = SlotFor(target);
            if (mOpCode == RCGetPtr::kOpCode) {
                // When target and source are the same id, a failed lookup leaves that position
                // alone; the line below invalidates only a separate target.
                result = slot && slot->S_GetPtr(key.Bytes(), target, false);
                // The guest's position has no place now: it must be set again.
                if (!result && target != source) HBAM::InvalidateLocalID(target);
            } else {
                result = slot && slot->S_PutPtr(key.Bytes(), target, false);
            }
        }
    }
    // Sent on every path. The target goes back even when the result is 0, so the guest learns of
    // an id allocated for a call that then failed.
    ReplyTarget(*this, target, result);
}

RCTransaction* RCGetPtr::CreationFunction(RCConnection& c, uint32_t capacity, void* buffer, uint32_t length) {
    return Create<RCGetPtr>(c, capacity, buffer, length);
}

RCTransaction* RCPutPtr::CreationFunction(RCConnection& c, uint32_t capacity, void* buffer, uint32_t length) {
    return Create<RCPutPtr>(c, capacity, buffer, length);
}

// ---- RCCopySetPtr ----

bool RCCopySetPtr::Call(uint32_t source, uint32_t& target) {
    if (ResetCallPush() != 0 || PushLocalId(source) != 0 || PushLocalId(target) != 0) return false;
    return SendAndTakeTarget(*this, target);
}

void RCCopySetPtr::Perform() {
    uint32_t target = HBAM::kNoSlot, source = HBAM::kNoSlot;
    const bool whole = PopLocalId(target) == 0 && PopLocalId(source) == 0;
    bool result = false;
    const bool served = mOpCode == RCCopyPtr::kOpCode || mOpCode == RCSetPtr::kOpCode;
    // There is no key to judge, so the gate is asked only whether the guest may reach the source
    // position.
    if (whole && served && Honours(mConnection, source) && RCStorageGate::Allows(*this, source, kNoKey, Use::kReach)) {
        if (target == HBAM::kNoSlot) target = mConnection.GetLocalIdAllocation(source);
        if (Honours(mConnection, target)) {
            // Both operations take the same arguments and differ only here: a copy works on the
            // two ids, a set goes through the source's slot and so fails when there is none.
            if (mOpCode == RCCopyPtr::kOpCode) {
                result = HBAM::CopyPtr(source, target, false);
            } else if (HBAMSlot* slot = SlotFor(source)) {
                result = slot->S_SetPtr(target, false);
            }
        }
    }
    ReplyTarget(*this, target, result);
}

RCTransaction* RCCopyPtr::CreationFunction(RCConnection& c, uint32_t capacity, void* buffer, uint32_t length) {
    return Create<RCCopyPtr>(c, capacity, buffer, length);
}

RCTransaction* RCSetPtr::CreationFunction(RCConnection& c, uint32_t capacity, void* buffer, uint32_t length) {
    return Create<RCSetPtr>(c, capacity, buffer, length);
}

// ---- RCFreeId ----

RCTransaction* RCFreeId::CreationFunction(RCConnection& c, uint32_t capacity, void* buffer, uint32_t length) {
    return Create<RCFreeId>(c, capacity, buffer, length);
}

bool RCFreeId::Call(uint32_t localId) {
    if (ResetCallPush() != 0 || PushLocalId(localId) != 0) return false;
    if (Send() != 0) return false;
    uint8_t result = 0;
    return Pop(result) == 0 && result != 0;
}

void RCFreeId::Perform() {
    uint32_t id = HBAM::kNoSlot;
    bool freed = false;
    // The op code and id are tested before anything is freed; an id that is not valid on this
    // connection is answered with 0.
    if (PopLocalId(id) == 0 && mOpCode == kOpCode && Honours(mConnection, id)) {
        mConnection.FreeLocalIdAllocation(id);
        freed = true;
    }
    ResetReplyPush();
    Push(static_cast<uint8_t>(freed ? 1 : 0));
}

// ---- RCGet ----

RCTransaction* RCGet::CreationFunction(RCConnection& c, uint32_t capacity, void* buffer, uint32_t length) {
    return Create<RCGet>(c, capacity, buffer, length);
}

bool RCGet::Call(uint32_t localId, const HBAbstractKey& key, BlobProxy& data, bool* isValue) {
    // A proxy without a data pointer asks only whether the entry exists. The host then sends
    // length 0 and no value bytes.
    const uint8_t existenceOnly = data.GetData() == nullptr ? 1 : 0;
    if (ResetCallPush() != 0 || PushLocalId(localId) != 0 || PushKey(key) != 0 || Push(existenceOnly) != 0)
        return false;
    if (Send() != 0) return false;
    uint8_t flag = 0;
    uint16_t length = 0;
    if (Pop(flag) != 0 || Pop(length) != 0) return false;
    // The top bit of the length marks a missing entry, so it has to be tested before the length is
    // used as a size.
    if (length & 0x8000) return false;  // no entry
    // The value is all that is left of the reply, and no more than a value can be.
    if (length > kMaxValue || length != mLength) return false;
    // Written only once the reply has passed its checks; on any earlier return the caller's flag
    // is untouched. It is filled in for an existence query too.
    if (isValue) *isValue = flag != 0;
    // Flag and length have been popped off the end, so what remains in the buffer from its start
    // is the value.
    if (!existenceOnly && length > 0) data.Write(mBuffer, length);
    return true;
}

void RCGet::Perform() {
    uint8_t existenceOnly = 0;
    HBKey<255> key;
    uint32_t id = HBAM::kNoSlot;
    const bool whole = Pop(existenceOnly) == 0 && PopKey(key) == 0 && PopLocalId(id) == 0;
    // Stays in place unless S_Get succeeds, so a bad request, a refusal and an absent entry all
    // give the guest the same answer.
    uint16_t length = kNoEntry;
    bool isValue = false;
    uint32_t valueBytes = 0;
    HBAMSlot* slot = whole && mOpCode == kOpCode && Honours(mConnection, id) &&
                             RCStorageGate::Allows(*this, id, key, Use::kRead)
                         ? SlotFor(id)
                         : nullptr;
    if (slot && existenceOnly) {
        NullBlobProxy none;
        if (slot->S_Get(key.Bytes(), none, &isValue, false)) length = 0;
    } else if (slot) {
        // The value is read to the start of the buffer, where the reply begins; it leaves
        // room for its length and flag, also in a buffer smaller than the call's own.
        const uint32_t room = mCapacity >= 3 ? std::min(kMaxValue, mCapacity - 3) : 0;
        // A capacity of 100 leaves 97 bytes for the value, then two for its length and one for the
        // flag. Below 3 the room is 0, which also keeps the subtraction from wrapping. The
        // arguments were popped into locals beforehand, so the value may overwrite them.
        BlobProxy value(mBuffer, room);
        if (slot->S_Get(key.Bytes(), value, &isValue, false)) {
            valueBytes = value.GetPosition();
            length = static_cast<uint16_t>(valueBytes);
        }
    }
    ResetReplyPush();
    // Sets the end of the reply just past the value already in the buffer, so the two pushes land
    // behind it. This must follow ResetReplyPush and come before the pushes. A value of 5 bytes
    // takes offsets 0 to 4, its length 5 and 6, the flag 7.
    mLength = valueBytes;
    Push(length);
    Push(static_cast<uint8_t>(isValue ? 1 : 0));
}

// ---- RCIdleTime ----

RCTransaction* RCIdleTime::CreationFunction(RCConnection& c, uint32_t capacity, void* buffer, uint32_t length) {
    return Create<RCIdleTime>(c, capacity, buffer, length);
}

bool RCIdleTime::Call(uint32_t& seconds) {
    if (ResetCallPush() != 0) return false;
    if (Send() != 0) return false;
    uint32_t answered = 0;
    if (Pop(answered) != 0) return false;
    // Assigned only after a whole reply, so a failed call leaves the caller's number as it was.
    seconds = answered;
    return true;
}

void RCIdleTime::Perform() {
    // Needs neither slot nor gate. Without an engine the last activity counts as 0.
    const uint32_t last = HBEngine::sEngine ? HBEngine::sEngine->mLastActivity.load() : 0;
    ResetReplyPush();
    Push(IdleSeconds(GetPosixTickCount(), last));
}

// ---- registry ----

void RegisterStorageCalls(RCTransactionMap& map) {
    // Each op code is tied to the function that builds its transaction; the Perform methods
    // compare mOpCode with these same constants.
    map.RegisterTransactionClass(RCDelete::kOpCode, RCDelete::CreationFunction, "RCDelete");
    map.RegisterTransactionClass(RCGetPtr::kOpCode, RCGetPtr::CreationFunction, "RCGetPtr");
    map.RegisterTransactionClass(RCPutPtr::kOpCode, RCPutPtr::CreationFunction, "RCPutPtr");
    map.RegisterTransactionClass(RCCopyPtr::kOpCode, RCCopyPtr::CreationFunction, "RCCopyPtr");
    map.RegisterTransactionClass(RCSetPtr::kOpCode, RCSetPtr::CreationFunction, "RCSetPtr");
    map.RegisterTransactionClass(RCFreeId::kOpCode, RCFreeId::CreationFunction, "RCFreeId");
    map.RegisterTransactionClass(RCGet::kOpCode, RCGet::CreationFunction, "RCGet");
    map.RegisterTransactionClass(RCIdleTime::kOpCode, RCIdleTime::CreationFunction, "RCIdleTime");
    RegisterUploadDownloadCalls(map);
}

}  // namespace Quarn
