/*
 * Presents a byte value of the tree as a standard input or output stream, whether it lies in one
 * plain entry or in a node with a header and chunks numbered from 1. The stream classes choose
 * position, key and memory; the stream buffers do the tree access, one buffer at a time. On
 * reading, Reposition finds the form and underflow loads chunks in order. On writing, a full
 * buffer becomes a chunk, and the final Flush stores the plain entry or the header. A writer moves
 * to another key by Flush, LeaveNode, then Restart, since its position sits inside the node while
 * chunks are stored.
 */
#include "HBAM/Streams/HBCharStreams.h"

#include <algorithm>
#include <limits>

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Runtime/BlobProxy.h"

namespace Quarn {

namespace {

using Outcome = HBBigValue::Outcome;

// Most significant byte first, whatever the machine's own order: 300 (0x12C) becomes 00 00 01 2C.
void PutWord(unsigned char* out, uint32_t word) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(word >> (24 - 8 * i));
}

}  // namespace

// ---- reading

HBCharIStreamBuffer::HBCharIStreamBuffer(HBPosition& position, char* buffer, uint32_t capacity)
    : mPosition(position), mBuffer(buffer), mCapacity(capacity) {
    setg(mBuffer, mBuffer, mBuffer);
}

// Resets all state first, so a buffer that failed on one value can serve the next. Damage found
// here still returns kDirect or kChunked; it shows in mError and through the damage callback.
int HBCharIStreamBuffer::Reposition(const HBAbstractKey& key) {
    mKind = kAbsent;
    mError = 0;
    mHeader = HBBigValue::Header{};
    mChunkOffset = mChunkLength = mSerial = 0;
    mAtEnd = false;
    mPending = -1;
    setg(mBuffer, mBuffer, mBuffer);
    mPosition.IgnoreBySafeDelete(false);
    if (!mBuffer || mCapacity < 2) return mKind;

    BlobProxy proxy(mBuffer, mCapacity);
    const int found = mPosition.Get(key, proxy, true);
    if (found == HBPosition::kValue) {
        mKind = kDirect;
        const uint32_t size = proxy.GetPosition();
        // One entry holding more than the buffer: the stream fails rather than cut it.
        if (size >= mCapacity) {
            Damaged();
            return mKind;
        }
        // A plain entry has no header, so one is filled in for seekoff, which measures against
        // mLength. The writer uses the plain form for flags 0 and 4 alike; both read back as 4.
        mHeader.mLength = mHeader.mItems = size;
        mHeader.mFlags = 4;
        mChunkLength = size;
        setg(mBuffer, mBuffer, mBuffer + size);
    } else if (found == HBPosition::kNode) {
        mKind = kChunked;
        // LoadNext offers mLimit + 1 bytes for a chunk, so the limit stays one below the capacity.
        mLimit = std::min(HBBigValue::ChunkLimit(mPosition), mCapacity - 1);
        // The position moves into the node; reading the header leaves it before chunk 1.
        if (!mPosition.GetAnchor(mPosition, key) || HBBigValue::ReadHeader(mPosition, mHeader) != Outcome::kSound) {
            mHeader = HBBigValue::Header{};
            Damaged();
        }
    }
    return mKind;
}

// Returns false in either case, so that callers can end with it. Only the first call runs the
// callback. With the get area emptied, the next read reaches underflow, which sees mError and
// reports the end.
bool HBCharIStreamBuffer::Damaged() {
    if (mError) return false;
    mError = HBBigValue::kDamagedFile;
    setg(mBuffer, mBuffer, mBuffer);
    mPending = -1;
    if (mOnDamage) mOnDamage(mOnDamageContext);
    return false;
}

// Counts from the start of the value, not of the chunk: 30 bytes into a chunk that starts at 200
// is 230. A postponed seek comes first, because the get area is empty while one waits.
uint64_t HBCharIStreamBuffer::Current() const {
    if (mPending >= 0) return uint64_t(mPending);
    return mChunkOffset + uint64_t(gptr() - eback());
}

bool HBCharIStreamBuffer::LoadNext() {
    if (mAtEnd || mError) return false;
    // Serial 0 means that no chunk has been read yet. Chunk lengths may differ, so the offset is
    // summed up and not computed from the serial number.
    const uint64_t next = mSerial ? mChunkOffset + mChunkLength : 0;
    BlobProxy chunk(mBuffer, mLimit + 1);
    uint32_t length = 0;
    const Outcome step = HBBigValue::NextChunk(mPosition, mSerial + 1, chunk, mLimit, length);
    if (step == Outcome::kNoHeader) {
        mAtEnd = true;
        mChunkOffset = next;
        mChunkLength = 0;
        setg(mBuffer, mBuffer, mBuffer);
        // The chunks must add up to the header's length.
        return next == mHeader.mLength ? false : Damaged();
    }
    if (step == Outcome::kDamaged || next + length > mHeader.mLength) return Damaged();
    ++mSerial;
    mChunkOffset = next;
    mChunkLength = length;
    setg(mBuffer, mBuffer, mBuffer + length);
    return true;
}

// Leaves the get pointer on the target, which must lie below the length. With chunks of 100, 100
// and 50 bytes, target 230 from the start loads all three and ends 30 bytes into the third.
bool HBCharIStreamBuffer::InternalSeek(uint64_t target) {
    // Forward from the chunk in the buffer; anywhere before it, again from the header.
    if (!(mSerial > 0 && !mAtEnd && target >= mChunkOffset)) {
        // Reading the header entry puts the position before chunk 1 again, and serial 0 makes
        // LoadNext ask for that chunk.
        if (mPosition.Get(KBegin) != HBPosition::kValue) return Damaged();
        mSerial = mChunkOffset = mChunkLength = 0;
        mAtEnd = false;
    }
    while (!(mSerial > 0 && target < mChunkOffset + mChunkLength)) {
        // The target lies below the length: running out of chunks first is damage.
        if (!LoadNext()) return mError ? false : Damaged();
    }
    setg(mBuffer, mBuffer + (target - mChunkOffset), mBuffer + mChunkLength);
    return true;
}

HBCharIStreamBuffer::int_type HBCharIStreamBuffer::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (mError || mKind != kChunked) return traits_type::eof();
    if (mPending >= 0) {
        const uint64_t target = uint64_t(mPending);
        // mPending is kept here, so Current still gives the end and a later relative seek counts
        // from it.
        if (target >= mHeader.mLength) return traits_type::eof();
        mPending = -1;
        return InternalSeek(target) ? traits_type::to_int_type(*gptr()) : traits_type::eof();
    }
    // A chunk without bytes is passed over; stopping at it would end the stream too early.
    while (LoadNext())
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    return traits_type::eof();
}

HBCharIStreamBuffer::pos_type HBCharIStreamBuffer::seekoff(off_type offset, std::ios_base::seekdir direction,
                                                           std::ios_base::openmode mode) {
    const pos_type invalid = pos_type(off_type(-1));
    if (!(mode & std::ios_base::in) || mKind == kAbsent || mError) return invalid;
    const off_type length = off_type(mHeader.mLength), current = off_type(Current());
    const off_type base = direction == std::ios_base::beg ? 0 : direction == std::ios_base::cur ? current : length;
    // Tested before adding, because overflow of a signed sum is undefined.
    if ((offset > 0 && base > std::numeric_limits<off_type>::max() - offset) ||
        (offset < 0 && base < std::numeric_limits<off_type>::min() - offset))
        return invalid;
    const off_type target = base + offset;
    // Up to and including the end: a read there meets the end.
    if (target < 0 || target > length) return invalid;
    // Asking for the current place (offset 0 from cur) ends here and disturbs neither the get area
    // nor a waiting seek.
    if (target == current) return pos_type(target);
    if (mKind == kDirect) {
        setg(mBuffer, mBuffer + target, mBuffer + mChunkLength);
        return pos_type(target);
    }
    const uint64_t t = uint64_t(target);
    // Inside the loaded chunk only the get pointer moves. The chunk's end does not count as
    // inside: with bytes 100 to 199 loaded, target 200 is left to the next read, which loads the
    // following chunk.
    if (mSerial > 0 && !mAtEnd && t >= mChunkOffset && t < mChunkOffset + mChunkLength) {
        mPending = -1;
        setg(mBuffer, mBuffer + (t - mChunkOffset), mBuffer + mChunkLength);
    } else {
        // The next read walks there; the chunk stays in the buffer for a forward walk.
        mPending = target;
        setg(mBuffer, mBuffer, mBuffer);
    }
    return pos_type(target);
}

HBCharIStreamBuffer::pos_type HBCharIStreamBuffer::seekpos(pos_type position, std::ios_base::openmode mode) {
    return seekoff(off_type(position), std::ios_base::beg, mode);
}

HBCharIStreamCore::HBCharIStreamCore()
    : ICharStreamShim(nullptr), SwapIStream(static_cast<std::istream&>(*this)), mStreamBuffer(mPosition, nullptr, 0) {
    rdbuf(&mStreamBuffer);
    // A stream buffer cannot set the state of its stream, so damage met in the middle of a read
    // comes back through this callback.
    mStreamBuffer.SetOnDamage([](void* self) { static_cast<HBCharIStreamCore*>(self)->ForceFailure(); }, this);
}

void HBCharIStreamCore::ForceFailure() {
    ICharStreamShim::ForceFailure();
    mPosition.IgnoreBySafeDelete(true);
}

void HBCharIStreamCore::Open(char* buffer, uint32_t capacity, const HBAbstractKey& key) {
    mStreamBuffer.Attach(buffer, capacity);
    Read(key);
}

// The order matters: Prepare attaches the memory that Reposition reads into, and clear comes
// before both, because damage found by Reposition sets the failure state that a later clear would
// erase.
void HBCharIStreamCore::Read(const HBAbstractKey& key) {
    clear();
    Prepare();
    const int kind = mStreamBuffer.Reposition(key);
    if (kind == HBCharIStreamBuffer::kAbsent) ForceFailure();
    else if (kind == HBCharIStreamBuffer::kDirect) mPosition.IgnoreBySafeDelete(true);  // the tree is not needed
}

void HBCharIStreamCore::Reposition(const HBPosition& position, const HBAbstractKey& key) {
    // A chunked value has left mPosition inside its node. The comparison notices that, and the
    // copy brings the anchor back before the next key is looked up below it.
    if (!mPosition.SameAnchor(position)) mPosition = position;
    Read(key);
}

HBCharIStream::HBCharIStream(const HBPosition& position, const HBAbstractKey& key) {
    mPosition = position;
    Read(key);
}

HBCharIStream::HBCharIStream(HBFile* file, const HBAbstractKey& key) {
    mPosition.SetAnchorToRoot(file);
    Read(key);
}

void HBCharIStream::Prepare() {
    // Room for any one entry of the file, one byte more to tell a longer one.
    HBFile* file = mPosition.GetFilePtr();
    if (!file && HBEngine::sEngine) file = HBEngine::sEngine->mTempFile.get();
    // With a chunk limit of 1000 and 4000 usable bytes this is 4001: an entry of 4000 bytes fits,
    // and one that fills all 4001 is refused by Reposition. The storage grows but does not shrink.
    const uint32_t need = std::max(HBBigValue::ChunkLimit(mPosition), file ? file->mUsableBytes : 0u) + 1u;
    if (need > mStorageSize) {
        mStorage = std::make_unique<char[]>(need);
        mStorageSize = need;
    }
    mStreamBuffer.Attach(mStorage.get(), mStorageSize);
}

// ---- writing

HBCharOStreamBuffer::HBCharOStreamBuffer(HBPosition* position, const HBAbstractKey& key, char* buffer,
                                         uint32_t capacity)
    : mPosition(position), mBuffer(buffer), mCapacity(capacity) {
    Restart(position, key);
}

HBCharOStreamBuffer::~HBCharOStreamBuffer() { Flush(); }

// Stores nothing and forgets mInside, so pending bytes must be flushed and the node left before
// this is called for another key.
void HBCharOStreamBuffer::Restart(HBPosition* position, const HBAbstractKey& key) {
    mPosition = position;
    mKey = key;
    mCount = mSerial = 0;
    mItems = mFlags = 0;
    mLevels = key.IsEmpty() ? 0 : key.SubKeyCount();
    mNodeMade = mInside = mFlushed = mFailed = false;
    setp(mBuffer, mBuffer + mCapacity);
}

void HBCharOStreamBuffer::LeaveNode() {
    if (!mInside) return;
    mInside = false;
    // Entering the node went down one level for each subkey, so a key of two subkeys takes two
    // steps back up.
    for (int i = 0; i < mLevels; ++i) mPosition->HoistAnchor();
}

// Gives the value up and puts back what the key held. The node is left first, because mKey counts
// from the anchor outside it. Without a put area, further characters go to overflow, which refuses
// them.
void HBCharOStreamBuffer::Abandon() {
    mFailed = true;
    setp(nullptr, nullptr);
    LeaveNode();
    if (mNodeMade) mOld.Restore(*mPosition, mKey);
}

bool HBCharOStreamBuffer::StoreChunk() {
    if (mFailed) return false;
    const uint32_t pending = static_cast<uint32_t>(pptr() - pbase());
    // The header counts bytes in 32 bits.
    if (mCount + pending > std::numeric_limits<uint32_t>::max()) return Abandon(), false;
    if (!mNodeMade) {
        // What the key held comes back should the value not be stored whole.
        mOld.Take(*mPosition, mKey);
        // Set before PutAnchor, so that a failure there also restores the old value.
        mNodeMade = true;
        if (!mPosition->PutAnchor(*mPosition, mKey)) return Abandon(), false;
        mInside = true;
    }
    if (pending > 0) {
        BlobProxy bytes(pbase(), pending);
        if (!mPosition->Put(HBSerialKey<11>(++mSerial), bytes)) return Abandon(), false;
        mCount += pending;
    }
    setp(mBuffer, mBuffer + mCapacity);
    return true;
}

// Flushing the stream with bytes pending stores them as a chunk of their own, which commits even a
// short value to the chunked form. With nothing pending the choice of form stays open.
int HBCharOStreamBuffer::sync() {
    if (mFailed || mFlushed) return mFailed ? -1 : 0;
    if (pptr() == pbase()) return 0;
    return StoreChunk() ? 0 : -1;
}

HBCharOStreamBuffer::int_type HBCharOStreamBuffer::overflow(int_type c) {
    // An eof argument carries no character; 0 differs from eof and so reports success.
    if (traits_type::eq_int_type(c, traits_type::eof())) return 0;
    if (mFailed || mFlushed || mCapacity == 0) return traits_type::eof();
    if (pptr() == epptr() && !StoreChunk()) return traits_type::eof();
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

// True means that a node with its header was stored. A plain entry gives false even on success, so
// HasFailed, not this result, tells whether the value was written. Further calls repeat the answer
// and store nothing.
bool HBCharOStreamBuffer::Flush() {
    if (mFlushed) return mNodeMade && !mFailed;
    if (mFailed) {
        mFlushed = true;
        return false;
    }
    const uint32_t pending = static_cast<uint32_t>(pptr() - pbase());
    // Without a node the whole value is still in the buffer. With a capacity of 100, 100 bytes
    // become a plain entry, while the 101st makes overflow store a chunk first. Flags or an item
    // count that a plain entry cannot carry also force the node.
    if (!mNodeMade && (mFlags == 0 || mFlags == 4) && (mItems == 0 || mItems == pending)) {
        mFlushed = true;
        BlobProxy bytes(pbase(), pending);
        if (!mPosition->Put(mKey, bytes)) mFailed = true;
        setp(nullptr, nullptr);
        return false;
    }
    if (!StoreChunk()) {
        mFlushed = true;
        return false;
    }
    unsigned char header[12];
    uint32_t size = 4;
    PutWord(header, static_cast<uint32_t>(mCount));
    // The header is 4, 8 or 12 bytes long. Flags have their place at offset 8, so the item word is
    // written before them even where it would not be needed alone.
    const bool third = mFlags != 0, second = third || (mItems != 0 && mItems != mCount);
    if (second) {
        PutWord(header + 4, mItems);
        size = 8;
    }
    if (third) {
        PutWord(header + 8, mFlags);
        size = 12;
    }
    if (!mPosition->Put(KBegin, header, size)) Abandon();
    mFlushed = true;
    setp(nullptr, nullptr);
    return !mFailed;
}

// A stream without a buffer starts with badbit set; the rdbuf call in Open clears it.
HBCharOStreamCore::HBCharOStreamCore() : std::ostream(nullptr), SwapOStream(static_cast<std::ostream&>(*this)) {}

HBCharOStreamCore::~HBCharOStreamCore() { Complete(); }

// Neither the memory nor a caller's position is copied, so both must outlive the last flush.
void HBCharOStreamCore::Open(HBPosition* position, const HBAbstractKey& key, char* buffer, uint32_t capacity) {
    mUse = position ? position : &mOwn;
    mStreamBuffer = std::make_unique<HBCharOStreamBuffer>(mUse, key, buffer, capacity);
    rdbuf(mStreamBuffer.get());
}

void HBCharOStreamCore::Complete() {
    if (!mStreamBuffer) return;
    mStreamBuffer->Flush();
    // A caller's position does not stay inside the node, also without Flush.
    if (mUse != &mOwn) mStreamBuffer->LeaveNode();
}

bool HBCharOStreamCore::Flush() {
    if (!mStreamBuffer) return false;
    mStreamBuffer->Flush();
    if (mUse == &mOwn) mOwn.IgnoreBySafeDelete(true);
    else mStreamBuffer->LeaveNode();
    // Turns a failed store into stream state, since the buffer's own result is also false for a
    // plain entry.
    if (mStreamBuffer->HasFailed()) setstate(badbit);
    return !mStreamBuffer->HasFailed();
}

void HBCharOStreamCore::Reposition(const HBPosition& position, const HBAbstractKey& key) {
    if (!mStreamBuffer) return;
    mStreamBuffer->Flush();
    // Back at its anchor before the next key is taken below it.
    mStreamBuffer->LeaveNode();
    if (mUse == &position && mUse != &mOwn) {
        // The caller's position object stays in use.
    } else {
        // After LeaveNode the anchor often matches already, and the copy is then skipped. A
        // position other than the one in use is copied, and the stream works on its own from here
        // on.
        if (!mOwn.SameAnchor(position)) mOwn = position;
        mOwn.IgnoreBySafeDelete(false);
        mUse = &mOwn;
    }
    // Also drops the failure state of the value just finished; a caller who needs its outcome
    // calls Flush first.
    clear();
    mStreamBuffer->Restart(mUse, key);
}

HBCharOStream::HBCharOStream(const HBPosition& position, const HBAbstractKey& key) {
    mOwn = position;
    // The limit is asked of the position after its anchor is set, so that one full buffer makes
    // one chunk.
    const uint32_t capacity = HBBigValue::ChunkLimit(mOwn);
    mStorage = std::make_unique<char[]>(capacity);
    Open(&mOwn, key, mStorage.get(), capacity);
}

HBCharOStream::HBCharOStream(HBFile* file, const HBAbstractKey& key) {
    mOwn.SetAnchorToRoot(file);
    const uint32_t capacity = HBBigValue::ChunkLimit(mOwn);
    mStorage = std::make_unique<char[]>(capacity);
    Open(&mOwn, key, mStorage.get(), capacity);
}

HBCharOStream::HBCharOStream(HBPosition* position, const HBAbstractKey& key) {
    // Chosen here just as Open chooses, so the capacity is that of the position the stream will
    // write through.
    HBPosition* use = position ? position : &mOwn;
    const uint32_t capacity = HBBigValue::ChunkLimit(*use);
    mStorage = std::make_unique<char[]>(capacity);
    Open(use, key, mStorage.get(), capacity);
}

}  // namespace Quarn
