#pragma once
// Byte streams over stored values. HBCharOStream stores what is written to it under a
// key: a value that fits one buffer as one entry, a longer one as a big value (a node of
// chunks with a header, see HBAM/Positions/HBBigValue.h). HBCharIStream reads either form
// back one chunk at a time, with seeking. HBStackIStream<T> and HBStackOStream<T> are the
// same streams with a buffer of sizeof(T) bytes inside the object, for small fixed
// records.
//
// A reader checks a big value against its header as it goes: a missing or surplus chunk,
// a chunk longer than the threshold or a length that disagrees fails the stream
// (GetError() 805) instead of handing out a value that is not whole. A writer that cannot
// store a chunk leaves no half-written value: what it stored goes, and a value the key
// held before comes back.
//
// While a stream reads a big value its position stands inside the value's node and a
// safe delete of the value is refused; a stream that reads a plain value, one that failed
// and a writer done through its own position stop protecting anything.

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <streambuf>

#include "HBAM/Keys/HBKey.h"
#include "HBAM/Positions/HBBigValue.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/SwapStreams.h"

namespace Quarn {

class HBFile;

class HBCharIStreamBuffer : public std::streambuf {
public:
    enum : int { kAbsent = 0, kDirect = 1, kChunked = 2 };

    // Reads through position into a caller's buffer of capacity bytes (the largest chunk
    // it takes is capacity - 1); Reposition chooses the value.
    HBCharIStreamBuffer(HBPosition& position, char* buffer, uint32_t capacity);
    ~HBCharIStreamBuffer() override = default;

    // The buffer to read into from now on.
    void Attach(char* buffer, uint32_t capacity) {
        mBuffer = buffer;
        mCapacity = capacity;
    }
    // Re-targets the buffer at the value under key below the position's anchor; answers
    // its kind. A node that is no sound big value reads as damaged.
    int Reposition(const HBAbstractKey& key);
    // Called once when the value turns out to be damaged (owner's fail state).
    void SetOnDamage(void (*hook)(void*), void* context) {
        mOnDamage = hook;
        mOnDamageContext = context;
    }

    int Kind() const { return mKind; }
    uint64_t Length() const { return mHeader.mLength; }
    uint32_t ItemCount() const { return mHeader.mItems; }
    uint32_t Flags() const { return mHeader.mFlags; }
    // Whether the header holds the writer's item count.
    bool HasItemCount() const { return mKind == kChunked && mHeader.mWords >= 2; }
    // 0, or 805 once the value turned out damaged.
    int GetError() const { return mError; }

protected:
    int_type underflow() override;
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode mode) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode mode) override;

private:
    // Loads the chunk after the one in the buffer: false at the end (checked against the
    // length) or on damage.
    bool LoadNext();
    // Loads the chunk that holds target (below the length) and points the get area at it.
    bool InternalSeek(uint64_t target);
    bool Damaged();
    uint64_t Current() const;

    HBPosition& mPosition;
    char* mBuffer;
    uint32_t mCapacity;
    uint32_t mLimit = 0;  // the longest chunk taken
    int mKind = kAbsent;
    int mError = 0;
    HBBigValue::Header mHeader;
    uint64_t mChunkOffset = 0;  // where the buffer's bytes lie in the value
    uint64_t mChunkLength = 0;
    uint64_t mSerial = 0;       // the chunk in the buffer; 0 none
    bool mAtEnd = false;        // the position stepped past the last chunk
    int64_t mPending = -1;      // a seek target that the next read goes to
    void (*mOnDamage)(void*) = nullptr;
    void* mOnDamageContext = nullptr;
};

// What the byte input streams share: the own position and the buffer's state. The
// storage comes from the derived class.
class HBCharIStreamCore : public ICharStreamShim, public SwapIStream {
public:
    HBCharIStreamCore(const HBCharIStreamCore&) = delete;
    HBCharIStreamCore& operator=(const HBCharIStreamCore&) = delete;
    ~HBCharIStreamCore() override = default;

    // The value's byte length; 0 for an absent value.
    uint64_t SizeOf() const override { return mStreamBuffer.Kind() == HBCharIStreamBuffer::kAbsent ? 0 : mStreamBuffer.Length(); }
    // Fails the stream; its position stops protecting the value from safe deletes.
    void ForceFailure() override;
    // Clears the state and reads the value under key below position's anchor.
    void Reposition(const HBPosition& position, const HBAbstractKey& key);

    int Kind() const { return mStreamBuffer.Kind(); }
    uint32_t ItemCount() const { return mStreamBuffer.ItemCount(); }
    uint32_t Flags() const { return mStreamBuffer.Flags(); }
    bool HasItemCount() const { return mStreamBuffer.HasItemCount(); }
    int GetError() const { return mStreamBuffer.GetError(); }
    HBPosition& Position() { return mPosition; }

protected:
    HBCharIStreamCore();
    // Reads the value under key with the storage given.
    void Open(char* buffer, uint32_t capacity, const HBAbstractKey& key);
    // Room for the largest entry of the position's file (stack streams have fixed room).
    virtual void Prepare() {}
    void Read(const HBAbstractKey& key);

    HBPosition mPosition;
    HBCharIStreamBuffer mStreamBuffer;
};

class HBCharIStream : public HBCharIStreamCore {
public:
    // The value under key below position's anchor, read through a copy of the position.
    HBCharIStream(const HBPosition& position, const HBAbstractKey& key);
    // The value under key below the file's root.
    HBCharIStream(HBFile* file, const HBAbstractKey& key);

private:
    void Prepare() override;
    std::unique_ptr<char[]> mStorage;
    uint32_t mStorageSize = 0;
};

// A byte input stream whose buffer of sizeof(T) bytes lives in the object; a value with
// more bytes in one entry than that fails the stream rather than being cut.
template <class T>
class HBStackIStream : public HBCharIStreamCore {
public:
    HBStackIStream(const HBPosition& position, const HBAbstractKey& key) {
        mPosition = position;
        Open(mStorage, sizeof mStorage, key);
    }

private:
    char mStorage[sizeof(T) + 1];
};

class HBCharOStreamBuffer : public std::streambuf {
public:
    // Writes through position into a caller's buffer of capacity bytes, the chunk size.
    HBCharOStreamBuffer(HBPosition* position, const HBAbstractKey& key, char* buffer, uint32_t capacity);
    // Completes the value when that has not happened.
    ~HBCharOStreamBuffer() override;

    // Completes the value once: true when it was stored as a big value.
    bool Flush();
    // Starts the next value under key through position.
    void Restart(HBPosition* position, const HBAbstractKey& key);
    // Moves the position back up to the anchor it had, when it stands inside the node.
    void LeaveNode();
    // The number of units the value holds when not its byte length, and the writer's
    // flags; both go into a big value's header.
    void SetItemCount(uint32_t items) { mItems = items; }
    void SetFlags(uint32_t flags) { mFlags = flags; }
    // Something could not be stored: the value was taken back.
    bool HasFailed() const { return mFailed; }
    bool IsChunked() const { return mNodeMade; }

protected:
    int sync() override;
    int_type overflow(int_type c) override;

private:
    // Stores the pending bytes as the next chunk, making the node first.
    bool StoreChunk();
    // Undoes a value that could not be stored whole.
    void Abandon();

    HBPosition* mPosition;
    HBKey<255> mKey;
    char* mBuffer;
    uint32_t mCapacity;
    uint64_t mCount = 0;  // bytes stored in chunks
    uint32_t mItems = 0;
    uint32_t mFlags = 0;
    uint64_t mSerial = 0;
    int mLevels = 0;  // sub-keys of the key: how far the position went down
    bool mNodeMade = false;
    bool mInside = false;  // the position stands inside the node
    bool mFlushed = false;
    bool mFailed = false;
    HBBigValue::Keeper mOld;
};

// What the byte output streams share.
class HBCharOStreamCore : public std::ostream, public SwapOStream {
public:
    HBCharOStreamCore(const HBCharOStreamCore&) = delete;
    HBCharOStreamCore& operator=(const HBCharOStreamCore&) = delete;
    // Completes the value; a caller's position goes back to its anchor.
    ~HBCharOStreamCore() override;

    // Completes the value. A caller's position goes back to its anchor; the own position
    // stops protecting the value from safe deletes. False when the value could not be
    // stored (it was taken back and the stream fails).
    bool Flush();
    // Completes the current value and starts the next under key below position's anchor;
    // the caller's position object itself is kept when the stream writes through it.
    void Reposition(const HBPosition& position, const HBAbstractKey& key);
    void SetItemCount(uint32_t items) { mStreamBuffer->SetItemCount(items); }
    void SetFlags(uint32_t flags) { mStreamBuffer->SetFlags(flags); }
    // The stream's own position (a caller's position it writes through is not this one).
    const HBPosition& OwnPosition() const { return mOwn; }

protected:
    HBCharOStreamCore();
    void Open(HBPosition* position, const HBAbstractKey& key, char* buffer, uint32_t capacity);
    void Complete();

    HBPosition mOwn;
    HBPosition* mUse = nullptr;  // the own position or the caller's
    std::unique_ptr<HBCharOStreamBuffer> mStreamBuffer;
};

class HBCharOStream : public HBCharOStreamCore {
public:
    // Stores under key below position's anchor through a copy of the position.
    HBCharOStream(const HBPosition& position, const HBAbstractKey& key);
    // Below the file's root.
    HBCharOStream(HBFile* file, const HBAbstractKey& key);
    // Through the caller's position itself, which stands inside a big value's node until
    // Flush (or the stream's end) moves it back.
    HBCharOStream(HBPosition* position, const HBAbstractKey& key);
    ~HBCharOStream() override { Complete(); }

private:
    std::unique_ptr<char[]> mStorage;
};

template <class T>
class HBStackOStream : public HBCharOStreamCore {
public:
    HBStackOStream(const HBPosition& position, const HBAbstractKey& key) {
        mOwn = position;
        Open(&mOwn, key, mStorage, sizeof mStorage);
    }
    ~HBStackOStream() override { Complete(); }

private:
    char mStorage[sizeof(T)];
};

}  // namespace Quarn
