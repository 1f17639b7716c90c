/*
 * Routes each operation on a position either to the local slot named by mLocalId or, for a hosted
 * file, to a call on that file's connection, with mHBType choosing the route. The id, the file
 * pointer and the type form one shared state: Associate sets them up, and an anchoring or a copy
 * then gives the position its place. Anchoring from another position therefore associates with
 * that position's file first, and reads, walks and writes work from the place this leaves.
 * Clean-up runs the other way round: the id is given back while type and file still tell how, and
 * only then are they cleared. Temporary positions hook into Associate and Disassociate, so their
 * private node is deleted before its file is let go.
 */
#include "HBAM/Positions/HBPosition.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Positions/HBAMSlot.h"
#include "HBAM/Remote/RCStorageCalls.h"
#include "HBAM/Remote/RCUploadDownload.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Text/SCSUExpand.h"
#include "Support/Text/unistring.h"

namespace Quarn {

namespace {

// Both types own a slot that must be copied, invalidated and freed. IsLocal() accepts kHBLocal
// alone, so a kHBOldFormat position has its slot managed here but is refused by reads and writes.
bool IsLocalType(int32_t type) { return type == kHBLocal || type == kHBOldFormat; }

}  // namespace

void HBPosition::NewAnchorStamp() {
    // Each thread hands out stamps from a range of its own, so that no two ever meet.
    static std::atomic<uint64_t> sNextRange{0};
    // A range is 2^40 stamps wide: the first thread gives 1, 2, 3 and so on, the second starts at
    // 1099511627777. Relaxed order is enough because only the uniqueness of the range matters. The
    // increment comes before the use, so stamp 0 stays the mark of a position never stamped.
    thread_local uint64_t next = sNextRange.fetch_add(uint64_t(1) << 40, std::memory_order_relaxed);
    mAnchorStamp = ++next;
}

// ---- construction and lifetime ----

HBPosition::HBPosition(HBFile* file, const HBAbstractKey& key) {
    // The result of SetAnchor is not looked at, since false is also its answer when the node was
    // already there.
    if (SetAnchorToRoot(file) && !key.IsEmpty()) SetAnchor(*this, key);
}

HBPosition::HBPosition(uint32_t localId) {
    NewAnchorStamp();
    Associate(HBAM::GetFilePtr(localId));
    // The new position already has a slot of its own here; without a valid place to copy, that
    // slot simply stays unanchored.
    if (mHBType == kHBLocal && !HBAM::IsLocalIdValid(localId)) return;
    if (IsLocalType(mHBType)) HBAM::CopyPtr(localId, mLocalId, false);
}

HBPosition::HBPosition(const HBPosition& from, const HBAbstractKey& key) { SetAnchor(from, key); }

// The default member values (no slot, type 0) are in place before the assignment runs, so it finds
// nothing old to release.
HBPosition::HBPosition(const HBPosition& other) { *this = other; }

// Ids are not assigned member by member, because two positions would then free the same one.
// Associate first provides an own slot or hosted binding, and the place is copied onto it. If
// other has no open file, Associate leaves type 0 and neither copy runs.
HBPosition& HBPosition::operator=(const HBPosition& other) {
    if (this == &other) return *this;
    NewAnchorStamp();
    Associate(other.GetFilePtr());
    if (mHBType == kHBHosted) CopyRemote(other.mLocalId);
    else if (IsLocalType(mHBType)) HBAM::CopyPtr(other.mLocalId, mLocalId, false);
    return *this;
}

// The id must be freed first: for a hosted position that needs the connection, which is reached
// through mRemoteFile.
HBPosition::~HBPosition() {
    FreeInternalId();
    SetHostedFile(nullptr);
}

// Keeps mRemoteFile and the file's own list of positions in step. The early return prevents a
// second registration with the same file.
void HBPosition::SetHostedFile(HBFile* file) {
    if (file == mRemoteFile) return;
    if (mRemoteFile) mRemoteFile->RemoveHostedPosition(this);
    mRemoteFile = file;
    if (file) file->AddHostedPosition(this);
}

// With the type set to 0, a later FreeInternalId, such as the destructor's, does nothing and so
// cannot call a host that is gone.
void HBPosition::ForgetHostedFile() {
    NewAnchorStamp();
    mRemoteFile = nullptr;  // the file has already let go of this position
    mLocalId = HBAM::kNoSlot;
    mHBType = 0;
}

HBPosition* HBPosition::CreateRemotePosition(uint32_t id, HBFile* file) {
    NewAnchorStamp();
    if (IsLocalType(mHBType)) HBAM::FreeLocalID(mLocalId);  // a local slot would be lost
    SetHostedFile(file);
    mLocalId = id;
    mHBType = file ? file->mHBType : 0;
    return this;
}

// A position that already has a slot keeps it when it goes from one local file to another. The
// slot is not touched here, so the anchoring or copy that follows has to give it its place in the
// new file.
void HBPosition::Associate(HBFile* file) {
    NewAnchorStamp();
    if (!file || !file->IsOpen()) {
        Disassociate();
        return;
    }
    // Local and hosted files, and two hosts, know nothing of each other's ids.
    if (HBFile* current = GetFilePtr()) {
        // Local to local keeps the slot and a hosted file to itself keeps the id. Local to hosted,
        // hosted to local and one hosted file to another drop what was there, as the old number
        // would mean something else on the new side.
        const bool hosted = current->mHBType == kHBHosted, toHosted = file->mHBType == kHBHosted;
        if (hosted != toHosted || (hosted && current != file)) Disassociate();
    }
    // An id of 0 is left by an earlier failure to get a slot, so a later association tries again.
    // A position already bound to this hosted file skips the block even while its id is still
    // kNoSlot.
    if (!mRemoteFile && (mLocalId == 0 || mLocalId == HBAM::kNoSlot)) {
        if (file->mHBType == kHBHosted) {
            SetHostedFile(file);
            mLocalId = HBAM::kNoSlot;  // the host issues an id with the first anchoring
        } else {
            mLocalId = HBAM::GetNewHBAM(file);
        }
    }
    // Set even when the slot was kept, since the new local file may be of the other local type.
    mHBType = file->mHBType;
}

// The id is released before type and file are cleared, because FreeInternalId picks its route by
// them.
void HBPosition::Disassociate() {
    NewAnchorStamp();
    FreeInternalId();
    mLocalId = HBAM::kNoSlot;
    SetHostedFile(nullptr);
    mHBType = 0;
}

// Since the members keep their values, a caller that goes on using the position must replace
// mLocalId afterwards, as Disassociate does, or the same id would be freed twice.
void HBPosition::FreeInternalId() {
    NewAnchorStamp();
    if (mHBType == kHBHosted) {
        // The host has issued no id yet, so there is nothing to give back and no call is made.
        if (mLocalId == HBAM::kNoSlot) return;
        if (RCConnection* connection = Connection()) RCFreeId(*connection).Call(mLocalId);
        else RefuseRemote();  // the host frees it with the connection
    } else if (IsLocalType(mHBType)) {
        HBAM::FreeLocalID(mLocalId);
    }
}

void HBPosition::Invalidate() {
    NewAnchorStamp();
    if (mHBType == kHBHosted) Disassociate();
    else if (IsLocalType(mHBType)) HBAM::InvalidateLocalID(mLocalId);
}

// mRemoteFile is asked first because the id of a hosted position is the host's number; looked up
// locally it could hit an unrelated slot. Slot() returns null for the same reason.
HBFile* HBPosition::GetFilePtr() const { return mRemoteFile ? mRemoteFile : HBAM::GetFilePtr(mLocalId); }

namespace {

// The slot's place was found sound at the count its file has now: no page has changed since.
bool SoundNow(const HBAMSlot& slot) {
    // A slot found sound at change count 41 is still sound while the file says 41, and must be
    // looked at again at 42. The test for 0 keeps a slot never found sound from matching a file
    // whose count is still 0.
    return slot.mSoundAt != 0 && slot.mFile && !slot.mAnchorPos.IsNone() &&
           slot.mFile->GetChangeCount() == slot.mSoundAt;
}

}  // namespace

bool HBPosition::IsValid(bool quick) const {
    if (!IsLocal()) return false;
    if (quick) return true;
    // A current entry to be found again is left to the full look.
    HBAMSlot* slot = Slot();
    // The short cut needs both a sound anchor and a recorded current entry; failing either, the
    // slot operation does the page work.
    return (SoundNow(*slot) && !slot->mCurrentPos.IsNone()) || slot->S_IsValid(false);
}

// Only the witness has to be sound now; this position may have been recorded at an older count.
// The key is compared as well as page and place, because the same spot may since have come to hold
// another entry.
bool HBPosition::AnchorVouchedBy(const HBPosition& witness) const {
    if (!IsLocal() || !witness.IsLocal()) return false;
    const HBAMSlot& mine = *Slot();
    const HBAMSlot& other = *witness.Slot();
    return mine.mFile == other.mFile && SoundNow(other) && mine.mAnchorPage == other.mAnchorPage &&
           mine.mAnchorPos == other.mAnchorPos && mine.mAnchorKey == other.mAnchorKey;
}

void HBPosition::IgnoreBySafeDelete(bool ignore) {
    if (HBAMSlot* slot = IsLocalType(mHBType) ? Slot() : nullptr) slot->mIgnoreBySafeDelete = ignore ? 1 : 0;
}

// Code that has passed this test uses Slot() without a null check. Methods that test only mHBType
// check the pointer themselves, so keep the two styles apart when changing a guard.
bool HBPosition::IsLocal() const { return mHBType == kHBLocal && HBAM::IsLocalIdValid(mLocalId); }

HBAMSlot* HBPosition::Slot() const { return mRemoteFile ? nullptr : HBAM::SlotOf(mLocalId); }

RCConnection* HBPosition::Connection() const { return mRemoteFile ? mRemoteFile->mConnection : nullptr; }

bool HBPosition::CopyRemote(uint32_t source) {
    RCConnection* connection = Connection();
    if (!connection) return RefuseRemote();
    return RCCopyPtr(*connection).Call(source, mLocalId);
}

// from's id means something only to its own host, so the caller must already have associated this
// position with from's file.
bool HBPosition::AnchorRemote(const HBPosition& from, const HBAbstractKey& key, bool make) {
    RCConnection* connection = Connection();
    if (!connection) return RefuseRemote();
    if (make) return RCPutPtr(*connection).Call(from.mLocalId, key, mLocalId);
    return RCGetPtr(*connection).Call(from.mLocalId, key, mLocalId);
}

// The false returned here becomes 0, that is kNoEntry, in callers that answer with an int.
bool HBPosition::RefuseRemote() const {
    if (mRemoteFile) mRemoteFile->mLastError = kRemoteUnavailable;
    return false;
}

// A hosted position counts as usable even without a connection; the refusal comes later, where the
// connection is fetched.
bool HBPosition::IsUsable() const { return mHBType == kHBHosted || IsLocal(); }

// With 4096 usable bytes the threshold is (4096 - 76) / 4 = 1005. At 76 bytes or fewer it is 0,
// which keeps the difference from going below zero and sends every non-empty value to PutBig.
uint32_t HBPosition::BigValueThreshold(const HBFile& file) {
    return file.mUsableBytes > 76 ? (file.mUsableBytes - 76) / 4 : 0;
}

// ---- anchors ----

bool HBPosition::SetAnchorToRoot(HBFile* file) {
    NewAnchorStamp();
    // Comes before the test of the file, so that a null or closed file also makes the position
    // drop what it had.
    Associate(file);
    if (!file || !file->IsOpen()) return false;
    // The host's root is reached by copying the position the host keeps for its main file.
    if (mHBType == kHBHosted) return CopyRemote(file->GetRemoteMainFileId());
    HBAMSlot* slot = mHBType == kHBLocal ? Slot() : nullptr;
    if (!slot) return false;
    slot->S_SetupRootId(file);
    return true;
}

bool HBPosition::GetAnchor(const HBPosition& from, const HBAbstractKey& key) {
    NewAnchorStamp();
    if (this == &from) {
        if (!IsUsable()) return false;
        if (mHBType == kHBHosted) return AnchorRemote(from, key, false);
        // The empty key means staying at the present anchor, so only its validity is in question.
        if (key.IsEmpty()) return Slot()->S_IsValid(false);
        return Slot()->S_GetPtr(key.Bytes(), mLocalId, false);
    }
    // Only the position anchored from must have a place: this one may have lost its own
    // in a failed anchoring and must be able to anchor again.
    Associate(from.GetFilePtr());
    if (mHBType == kHBHosted) return AnchorRemote(from, key, false);
    if (mHBType != kHBLocal || !from.IsLocal()) return false;
    if (key.IsEmpty()) {
        *this = from;
        return from.IsLocal() && from.Slot()->S_IsValid(false);
    }
    if (from.Slot()->S_GetPtr(key.Bytes(), mLocalId, false)) return true;
    // Without this the position would keep standing at its former anchor, and a caller ignoring
    // the false result would go on to read or write there.
    HBAM::InvalidateLocalID(mLocalId);
    return false;
}

bool HBPosition::PutAnchor(const HBPosition& from, const HBAbstractKey& key) {
    NewAnchorStamp();
    if (this != &from) Associate(from.GetFilePtr());
    if (mHBType == kHBHosted) return AnchorRemote(from, key, true);
    if (mHBType != kHBLocal) return false;
    *this = from;
    // The position now stands where from stands, so its own slot serves as both start and target
    // and from's slot is not moved.
    HBAMSlot* slot = Slot();
    return slot && slot->S_PutPtr(key.Bytes(), mLocalId, false);
}

// False means either that the node was there already or that anchoring failed. A caller that must
// tell them apart on a local file asks IsLocal() afterwards, as CreateNode does.
bool HBPosition::SetAnchor(const HBPosition& from, const HBAbstractKey& key) {
    NewAnchorStamp();
    if (this != &from) Associate(from.GetFilePtr());
    if (mHBType == kHBHosted) {
        if (key.IsEmpty()) {
            *this = from;
            return false;
        }
        // The existing node, else one made: true when something was made, as locally.
        if (AnchorRemote(from, key, false)) return false;
        // The put comes only after the get has found nothing, because it is the same call
        // PutAnchor uses, which empties an existing node.
        return AnchorRemote(from, key, true);
    }
    if (mHBType != kHBLocal) return false;
    if (key.IsEmpty()) {
        *this = from;
        return false;
    }
    // Find-or-make and re-anchoring under one hold of the storage lock, whichever lock
    // that is: no other position can make or delete the node in between.
    HBAMSlot* source = from.Slot();
    return source && source->S_SetToKeyPtr(key.Bytes(), mLocalId, false);
}

bool HBPosition::SetAnchor(const HBPosition& from) {
    NewAnchorStamp();
    if (this != &from) Associate(from.GetFilePtr());
    if (mHBType == kHBHosted) {
        RCConnection* connection = Connection();
        if (!connection) return RefuseRemote();
        return RCSetPtr(*connection).Call(from.mLocalId, mLocalId);
    }
    if (mHBType != kHBLocal || !from.IsLocal()) return false;
    return from.Slot()->S_SetPtr(mLocalId, false);
}

bool HBPosition::HoistAnchor() {
    NewAnchorStamp();
    return IsLocal() && Slot()->S_Hoist(false);
}

int HBPosition::StepAnchor(const HBAbstractKey& key, bool stay) {
    NewAnchorStamp();
    if (!IsLocal()) return -1;
    return Slot()->S_StepAnchor(key.Bytes(), false, stay);
}

int HBPosition::PutSiblingAnchor(const HBAbstractKey& key) {
    if (!IsLocal()) return -1;
    const int made = Slot()->S_PutSiblingAnchor(key.Bytes(), false);
    // At -1 nothing has moved, so whatever was remembered under the old stamp still holds. At 0
    // the place is lost and at 1 it is new, so both need a fresh stamp.
    if (made >= 0) NewAnchorStamp();
    return made;
}

bool HBPosition::SiblingAbsent(const HBAbstractKey& key) {
    return IsLocal() && Slot()->S_SiblingAbsent(key.Bytes(), false);
}

bool HBPosition::SameAnchor(const HBPosition& other) const {
    return IsLocal() && other.mHBType == kHBLocal && Slot()->S_EqPtr(other.mLocalId);
}

// ---- reading ----

int HBPosition::Get(const HBAbstractKey& key) {
    if (mHBType == kHBHosted) {
        NullBlobProxy none;
        return GetRemote(key, none);
    }
    if (!IsLocal()) return kNoEntry;
    NullBlobProxy none;
    bool isValue = false;
    // Asks the slot directly instead of using the overload with data: that one would go on to
    // GetBig for a node, and a node that is no big value would be reported as missing.
    if (!Slot()->S_Get(key.Bytes(), none, &isValue, false)) return kNoEntry;
    return isValue ? kValue : kNode;
}

int HBPosition::Get(const HBAbstractKey& key, BlobProxy& data, bool noBig) {
    if (!IsUsable()) return kNoEntry;
    // A hosted value stored as a node of chunks is not read: its chunks are walked,
    // which only a local position does.
    if (mHBType == kHBHosted) return GetRemote(key, data);
    // A node's own bytes are never copied, so a node leaves data untouched.
    bool isValue = false;
    if (!Slot()->S_Get(key.Bytes(), data, &isValue, false)) return kNoEntry;
    if (isValue) return kValue;
    return noBig ? kNode : GetBig(key, data);
}

bool HBPosition::IsWholeValue(int found) const {
    return found == kValue || (found == kNode && mHBType == kHBLocal);
}

int HBPosition::Peek(const HBAbstractKey& key, BlobProxy& data) {
    if (!IsLocal()) return kNoEntry;
    bool isValue = false;
    if (!Slot()->S_Peek(key.Bytes(), data, &isValue, false)) return kNoEntry;
    return isValue ? kValue : kNode;
}

int HBPosition::Get(const HBAbstractKey& key, void* buffer, uint32_t& size, uint32_t capacity) {
    // A null buffer gets capacity 0, so neither the proxy nor the zeroing below can write through
    // it.
    if (!buffer) capacity = 0;
    BlobProxy proxy(buffer, capacity);
    const int found = Get(key, proxy, false);
    if (found != kNoEntry) {
        size = proxy.GetPosition();
        // With capacity 16, a value of 5 bytes gives size 5 and zeroes bytes 5 to 15; a value of
        // 20 bytes gives size 16 and leaves nothing to zero.
        if (capacity > size) std::memset(static_cast<unsigned char*>(buffer) + size, 0, capacity - size);
    }
    return found;
}

int HBPosition::Get(const HBAbstractKey& key, HBAbstractKey& value, unsigned short limit) {
    PStringProxy proxy(value.Bytes(), false, limit);
    const int found = Get(key, proxy, false);
    // When no bytes arrived the count byte is set here, so the caller's old key does not survive
    // an empty value. A limit of 0 leaves no room even for that byte.
    if (found != kNoEntry && proxy.GetPosition() == 0 && limit > 0) value.Bytes()[0] = 0;
    return found;
}

int HBPosition::Get(const HBAbstractKey& key, unistring& text) {
    std::string bytes;
    StringProxy<char> proxy(bytes);
    const int found = Get(key, proxy, false);
    // Returns before the expander is attached to text, which is how a missing key leaves the
    // caller's text alone.
    if (found == kNoEntry) return kNoEntry;
    SCSUExpandToUnistring expander(text);
    if (!expander.NextBytes(bytes.data(), bytes.size()) || !expander.Finish()) {
        // Expansion may have stopped part way, so the piece already written is thrown away.
        text.clear();
        return kNoEntry;
    }
    return found;
}

int HBPosition::GetRemote(const HBAbstractKey& key, BlobProxy& data) {
    RCConnection* connection = Connection();
    if (!connection) return RefuseRemote();
    bool isValue = false;
    if (!RCGet(*connection).Call(mLocalId, key, data, &isValue)) return kNoEntry;
    return isValue ? kValue : kNode;
}

bool HBPosition::GetSwapped(const HBAbstractKey& key, bool& flag) {
    unsigned char byte = 0;
    uint32_t size = 0;
    // The one-byte buffer cuts a longer value to its first byte, which then decides the flag; a
    // missing or empty value gives false for both the result and the flag.
    const bool read = Get(key, &byte, size, 1) != kNoEntry && size == 1;
    flag = read && byte != 0;
    return read;
}

void HBPosition::GetBegin() {
    if (IsLocal()) Slot()->S_GetBegin(false);
}

void HBPosition::GetEnd() {
    if (IsLocal()) Slot()->S_GetEnd(false);
}

int HBPosition::Step(bool forward, HBAbstractKey& key, unsigned keyCapacity, BlobProxy& data) {
    // The slot operation refuses a slot without a place or an open file itself.
    HBAMSlot* slot = mHBType == kHBLocal ? Slot() : nullptr;
    if (!slot) return kNoEntry;
    // Room for a count byte and the 255 key bytes it can announce, whatever the caller's key can
    // hold.
    unsigned char raw[256];
    bool isValue = false;
    if (!(forward ? slot->S_Next(raw, data, &isValue, false) : slot->S_Prev(raw, data, &isValue, false)))
        return kNoEntry;
    // The slot has already stepped and data is already filled when this refuses, and the caller
    // sees the same 0 as at the end of the walk. A key of 40 bytes does this to a capacity of 31,
    // so a walk that must meet every entry passes an HBKey<255>, as ShallowCopyRecurse does.
    if (raw[0] > keyCapacity) return kNoEntry;
    std::memcpy(key.Bytes(), raw, raw[0] + 1u);
    return isValue ? kValue : kNode;
}

int HBPosition::StepInto(bool forward, HBAbstractKey& key, unsigned keyCapacity, void* buffer, uint32_t& size,
                         uint32_t capacity) {
    // A caller passing capacity 0 with a buffer promises kDefaultBuffer bytes. The null test has
    // to come second, or a null buffer would be given that capacity.
    if (capacity == 0) capacity = kDefaultBuffer;
    if (!buffer) capacity = 0;
    BlobProxy proxy(buffer, capacity);
    const int found = Step(forward, key, keyCapacity, proxy);
    if (found != kNoEntry) {
        size = proxy.GetPosition();
        if (capacity > size) std::memset(static_cast<unsigned char*>(buffer) + size, 0, capacity - size);
    }
    return found;
}

int HBPosition::StepIntoKey(bool forward, HBAbstractKey& key, unsigned keyCapacity, HBAbstractKey& value,
                            unsigned short limit) {
    // 256 is the count byte plus the longest key. Here 0 selects the full size, while in Get a
    // limit of 0 stores nothing.
    if (limit == 0) limit = 256;
    PStringProxy proxy(value.Bytes(), false, limit);
    const int found = Step(forward, key, keyCapacity, proxy);
    if (found != kNoEntry && proxy.GetPosition() == 0) value.Bytes()[0] = 0;
    return found;
}

// ---- writing ----

bool HBPosition::Put(const HBAbstractKey& key, BlobProxy& data, bool big, uint32_t maximum) {
    if (mHBType != kHBLocal) return false;  // values of hosted files are not written here
    // A proxy of size 100 at position 30 has 70 bytes available, and a maximum of 50 then makes
    // length 50. The comparison avoids an unsigned wrap when the position is past the end.
    const uint32_t available = data.GetSize() > data.GetPosition() ? data.GetSize() - data.GetPosition() : 0;
    const uint32_t length = std::min(available, maximum);
    HBFile* file = GetFilePtr();
    if (!file) return false;
    // Besides choosing the storage form, this bounds length for the 16-bit cast in the next
    // statement.
    if (big || length > BigValueThreshold(*file)) return PutBig(key, data, length);
    return IsLocal() && Slot()->S_Put(key.Bytes(), static_cast<unsigned short>(length), data, false);
}

bool HBPosition::Put(const HBAbstractKey& key, const void* bytes, uint32_t length) {
    // The proxy wants a writable pointer, but it serves only as the source of the bytes here.
    BlobProxy proxy(const_cast<void*>(bytes), length);
    return Put(key, proxy);
}

bool HBPosition::Put(const HBAbstractKey& key, const HBAbstractKey& value) {
    return Put(key, value.Bytes() + 1, value.Length());
}

bool HBPosition::PutNode(const HBAbstractKey& key) {
    HBAMSlot* slot = mHBType == kHBLocal ? Slot() : nullptr;
    return slot && slot->S_PutHierarchy(key.Bytes(), false);
}

// False is also the answer when key exists, even as a value, which is left as it is; SetAnchor
// would turn such a value into a node.
bool HBPosition::PutNodeIfMissing(const HBAbstractKey& key) {
    return mHBType == kHBLocal && Get(key) == kNoEntry && PutNode(key);
}

bool HBPosition::Transform(const HBAbstractKey& key, HBTransformer& transformer) {
    return IsLocal() && Slot()->S_Transform(key.Bytes(), transformer, false);
}

bool HBPosition::Delete(const HBAbstractKey& key) {
    if (!IsUsable()) return false;
    if (mHBType == kHBHosted) {
        RCConnection* connection = Connection();
        if (!connection) return RefuseRemote();
        return RCDelete(*connection).Call(mLocalId, key);
    }
    return Slot()->S_Delete(key.Bytes(), false);
}

bool HBPosition::DeleteBelow() { return IsLocal() && Slot()->S_DeleteBelow(false); }

bool HBPosition::SafeDelete(const HBAbstractKey& key) { return IsLocal() && Slot()->S_SafeDelete(key.Bytes(), false); }

size_t HBPosition::SafeDeleteEach(const unsigned char* const* keys, size_t count) {
    return IsLocal() ? Slot()->S_SafeDeleteEach(keys, count, false) : 0;
}

bool HBPosition::ShallowCopyFrom(const HBPosition& source, const HBAbstractKey& key, int depth) {
    if (&source == this) return true;
    // The empty key names the anchors themselves: making the node would empty this one.
    if (key.IsEmpty()) return false;
    HBFile* file = source.GetFilePtr();
    if (!file) return false;
    // A value held in one entry of the source file fits this size. One buffer serves the whole
    // recursion, because each value is stored before the next entry is read.
    const uint32_t size = BigValueThreshold(*file);
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[size + 1]);
    if (!buffer) return false;
    return ShallowCopyRecurse(source, key, depth, buffer.get(), size);
}

bool HBPosition::ShallowCopyRecurse(const HBPosition& source, const HBAbstractKey& key, int depth,
                                    unsigned char* buffer, uint32_t size) {
    if (&source == this) return true;
    // Working on copies leaves the caller's positions in place. In the recursion this also
    // protects the walk, since the child call moves its own copy and not the walking position.
    HBPosition from(source), to(*this);
    BlobProxy proxy(buffer, size);
    // A node is taken as itself: its value, if big, comes with its chunks below it.
    const int found = from.Get(key, proxy, true);
    // An entry that is not there counts as copied, so a missing key is no failure.
    if (found == kNoEntry) return true;
    if (found == kValue) {
        // A fresh proxy starts at 0 and ends after the bytes just read; the first one already
        // stands at their end.
        BlobProxy bytes(buffer, proxy.GetPosition());
        return to.Put(key, bytes, false, kNoLimit);
    }
    if (!from.GetAnchor(from, key) || !to.PutAnchor(to, key)) return false;
    // With depth 1 the node arrives with its values, while nodes directly below it arrive empty.
    if (depth <= 0) return true;
    // A child that fails does not end the walk: the recursive call stands left of the &&, so the
    // remaining children are still copied and the failure is reported at the end.
    bool whole = true;
    from.GetBegin();
    HBKey<255> child;
    NullBlobProxy none;
    while (from.GetNext(child, none) != kNoEntry) whole = to.ShallowCopyRecurse(from, child, depth - 1, buffer, size) && whole;
    return whole;
}

// ---- temporary positions ----

HBTempPosition::HBTempPosition() : HBTempPosition(nullptr) {}

HBTempPosition::HBTempPosition(HBFile* file) {
    // Without an engine the file stays null and CreateNode leaves the position without a node.
    if (!file && HBEngine::sEngine) file = HBEngine::sEngine->mTempFile.get();
    CreateNode(file);
}

// Runs before the base destructor frees the slot, through which the file is still found here.
HBTempPosition::~HBTempPosition() { RemoveNode(); }

void HBTempPosition::CreateNode(HBFile* file) {
    if (!file || !file->IsOpen()) return;
    if (!SetAnchorToRoot(file)) return;
    SetAnchor(*this, KTemp);
    // Tested in place of SetAnchor's result, which is false whenever KTemp exists already.
    if (!IsLocal()) return;
    // Names handed out earlier may still be in use after the counter wrapped.
    HBKey<11> name{std::in_place, 0};
    do {
        file->GetNextTempKey(name);
    } while (Get(name) != kNoEntry);
    // The name is recorded only when this call made the node, so RemoveNode can never delete a
    // node that belongs to another position.
    if (SetAnchor(*this, name)) mTempKey = name;
    else HBAM::InvalidateLocalID(mLocalId);  // never left on the node all temporaries share
}

void HBTempPosition::RemoveNode() {
    if (mHBType <= 0 || mTempKey.IsEmpty()) return;
    HBKey<255> key;
    key.Concat(KTemp, mTempKey);
    // Cleared before the delete, so a second call, for instance from the destructor after
    // Disassociate, finds nothing to do.
    mTempKey.Bytes()[0] = 0;
    if (HBFile* file = GetFilePtr()) {
        // The delete starts from the root with the full key, KTemp followed by the name, because
        // this position may since have been anchored elsewhere and its own anchor may lie inside
        // the node.
        HBPosition root(file, KNull);
        root.Delete(key);
    }
}

// The anchoring methods come through here too, so the file is compared: moving about within the
// same file keeps the node. Removal has to precede the base call, after which the old file may no
// longer be reachable through this position.
void HBTempPosition::Associate(HBFile* file) {
    if (!mTempKey.IsEmpty() && file != GetFilePtr()) RemoveNode();
    HBPosition::Associate(file);
}

void HBTempPosition::Disassociate() {
    RemoveNode();
    HBPosition::Disassociate();
}

// ---- copying ----

int HBPosition::CopyFrom(const HBPosition& source, const HBAbstractKey& sourceKey, const HBAbstractKey& destinationKey,
                         int mode, Task* task) {
    if (source.mHBType <= 0 || mHBType <= 0) return 0;
    // Compares the position objects, not their anchors; CopyFromAnchor compares the anchors
    // itself.
    if (&source == this && sourceKey == destinationKey) return 1;  // nothing to copy
    // A hosted side moves the whole sub-tree in chunks over its file's connection: down
    // into this local position, or up from a local source.
    if (source.mHBType == kHBHosted) {
        RCConnection* connection = source.Connection();
        if (!connection) return source.RefuseRemote() ? 1 : 0;
        if (!IsLocal()) return 0;  // a copy between two hosted positions is not offered
        return RCDownloadFromHost(*connection).Call(source.mLocalId, sourceKey, mLocalId, destinationKey) ? 1 : 0;
    }
    if (mHBType == kHBHosted) {
        RCConnection* connection = Connection();
        if (!connection) return RefuseRemote() ? 1 : 0;
        if (!source.IsLocal()) return 0;
        return RCUploadToHost(*connection).Call(source.mLocalId, sourceKey, mLocalId, destinationKey) ? 1 : 0;
    }
    if (!source.IsLocal() || !IsLocal()) return 0;
    // A copy of the source, so that the source's own slot is not moved.
    HBPosition from(source);
    // The source slot belongs to the local copy, while the destination is passed by its id.
    HBAMSlot* slot = from.Slot();
    if (!slot) return 0;
    return slot->S_MakeCopy(sourceKey.Bytes(), mLocalId, destinationKey.Bytes(), mode, task);
}

int HBPosition::CopyFromAnchor(const HBPosition& source, int mode) {
    if (!IsLocal() || !source.IsLocal()) return 0;
    const HBAMSlot* to = Slot();
    const HBAMSlot* from = source.Slot();
    if (!to || !from) return 0;
    if (to->mFile == from->mFile) {
        if (to->mAnchorKey == from->mAnchorKey) return 1;  // onto itself: nothing to do
        // Emptying one node would delete the other, or part of it, before it is read.
        if (to->mAnchorKey.Contains(from->mAnchorKey) || from->mAnchorKey.Contains(to->mAnchorKey)) return 0;
    }
    // The node is to hold the source's entries and no others.
    HBPosition destination(*this);
    // The result is not consulted; the walk below settles whether the node is really empty.
    destination.DeleteBelow();
    HBKey<255> key;
    NullBlobProxy none;
    destination.GetBegin();
    // An entry left over means the emptying did not succeed, and copying is refused rather than
    // mixing old entries with new ones.
    if (destination.GetNext(key, none) != kNoEntry) return 0;
    // Two empty keys name the anchors themselves, so the whole node is copied onto the whole node.
    return CopyFrom(source, KNull, KNull, mode, nullptr);
}

}  // namespace Quarn
