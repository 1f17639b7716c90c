#pragma once
// A last-in, first-out stack of keys of any depth whose memory stays fixed: the 8 most
// recent keys stay in a ring in memory, older ones are spilled 4 at a time into a
// temporary node of a local storage file, under the serial keys 1, 2, 3 ... (a lower
// serial key holds an older key; each entry's data is one key's bytes). The node is made
// empty by the constructor and by Clear, and deleted with everything below it by the
// destructor.
//
// Operations that touch the file answer false on failure and keep the reason in
// LastError(); the stack then holds exactly what it held before the failed step, so
// nothing pushed is lost by a failure.

#include <cstdint>

#include "HBAM/Keys/HBKey.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/Errors.h"

namespace Quarn {

class HBKeyStack {
public:
    static constexpr unsigned kCacheSlots = 8;
    static constexpr unsigned kSpillRun = 4;  // keys moved to or from the file at a time
    static constexpr unsigned kMaxStackKey = 31;
    // Error codes of the stack's own refusals (the file's failures keep the file's code).
    static constexpr int kDamaged = 805;       // a spilled entry is missing or no key
    static constexpr int kNoPlace = -1;        // the node cannot be reached or written
    static constexpr int kKeyTooLong = -2;     // the top key does not fit the caller's key
    static constexpr int kFull = -3;           // the count would pass 2^32 - 1

    // Copies the position and the key of the node (one that is there loses its entries).
    // A key longer than 31 bytes, an empty one or one that names no entry, or a node that
    // cannot be made, leaves a stack that refuses every operation (LastError tells why).
    HBKeyStack(const HBPosition& position, const HBAbstractKey& stackKey);
    // Two stacks never own the same node.
    HBKeyStack(const HBKeyStack&) = delete;
    HBKeyStack& operator=(const HBKeyStack&) = delete;
    virtual ~HBKeyStack();

    // Pushes a copy of the key; a full ring first spills its 4 oldest keys.
    bool Push(const HBAbstractKey& key);
    // False when the stack is empty (LastError 0) or the top key cannot be had; otherwise
    // the top key goes into key and leaves the stack. A key whose storage is too small for
    // the top key is refused (kKeyTooLong) and the key stays on the stack.
    template <unsigned N>
    bool Pop(HBKeyStorage<N>& key) {
        return PopInto(key, N);
    }
    // Spills up to count cached keys to the file, oldest first.
    bool Flush(unsigned short count);
    // Reloads up to 4 spilled keys into the empty ring.
    bool LoadCache();
    // Empties the stack and its node, as the constructor does.
    virtual bool Clear();

    uint32_t Count() const { return mCount; }
    unsigned Cached() const { return mCached; }
    bool IsEmpty() const { return mCount == 0; }
    Error LastError() const { return mLastError; }
    const HBAbstractKey& StackKey() const { return mStackKey; }
    // The serial key under which the next key would be spilled (1 when none is spilled).
    const HBAbstractKey& SpillKey() const { return mSpillKey; }

private:
    bool PopInto(HBAbstractKey& key, unsigned capacity);
    bool Fail(int code);
    // The file's own error when it has one, else the given code.
    bool FailWithFile(int code);
    unsigned Oldest() const { return (mTop + kCacheSlots - mCached) % kCacheSlots; }

    HBPosition mPosition;
    HBKey<kMaxStackKey> mStackKey;
    bool mUsable = false;  // the key was sound and its node was made
    uint32_t mCount = 0;
    HBSerialKey<7> mSpillKey{1};
    uint16_t mCached = 0;
    uint16_t mTop = 0;  // the ring slot the next push fills
    HBKey<255> mCache[kCacheSlots];
    Error mLastError;
};

}  // namespace Quarn
