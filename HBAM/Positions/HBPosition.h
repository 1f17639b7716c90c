#pragma once
// Positions: the cursors through which the values of a storage file are read and
// written. A position is anchored at a node of the file's key tree and names its targets
// by keys relative to that anchor; it also stands on a current entry, from which walks
// continue.
//
// On a local file a position holds a local id (its slot) and each operation is one slot
// operation. On a hosted file it holds the host's id for an equivalent position (1 until
// the host issues one with the first anchoring) and reads, deletes, the anchorings and
// the release of the id are calls on the file's connection; a hosted file without a
// connection refuses them, leaving error 20600 on the file, and a failed call reports 0
// and keeps the id. Operations that act on local files only do nothing on a hosted
// position and report 0.
//
// Reads report 0 (no entry, or the position is not usable), 1 (a value) or 2 (a node).
// Values above the file's big-value threshold are stored as a node of chunks (see
// HBBigValue.h); a node that is no sound big value is never read as one.
//
// HBTempPosition is a position on a private node below KTemp of its file, removed with
// the position.

#include <cstdint>

#include "HBAM/Keys/HBKey.h"

namespace Quarn {

class BlobProxy;
class HBFile;
class HBTransformer;
class RCConnection;
class Task;
class TextBuffer;
class unistring;
struct HBAMSlot;

class HBPosition {
public:
    enum : int { kNoEntry = 0, kValue = 1, kNode = 2 };
    static constexpr int kRemoteUnavailable = 20600;
    static constexpr uint32_t kNoLimit = 0x7FFFFFFF;
    static constexpr uint32_t kDefaultBuffer = 4096;  // a walk's buffer of capacity 0

    HBPosition() = default;
    // Anchored at the file's root, then at key below it (made when missing; KNull: the
    // root itself).
    HBPosition(HBFile* file, const HBAbstractKey& key);
    // Where the position with the given local id stands, with a slot of its own.
    explicit HBPosition(uint32_t localId);
    // Anchored at key below from's anchor, made when missing.
    HBPosition(const HBPosition& from, const HBAbstractKey& key);
    // Same file, anchor and current entry, with a slot of its own.
    HBPosition(const HBPosition& other);
    HBPosition& operator=(const HBPosition& other);
    virtual ~HBPosition();

    // Makes this a hosted position on an id the host has issued; no call is made.
    HBPosition* CreateRemotePosition(uint32_t id, HBFile* file);
    // Binds the position to a file: a file that is not open, or one reached another way
    // (local against hosted), first drops what the position had. A local file gives a
    // position without a slot a new one (mLocalId 0 when none could be had).
    virtual void Associate(HBFile* file);
    // Frees the id and leaves the position without a file.
    virtual void Disassociate();
    // Gives the id back; the members stay as they are.
    void FreeInternalId();
    // The slot must be anchored again before use (a hosted position is dropped).
    void Invalidate();
    // Its hosted file is closing: the position is left without a file, and makes no call.
    void ForgetHostedFile();
    HBFile* GetFilePtr() const;
    // A local position whose slot has a place; unless quick, a stale place is found again.
    // A place found sound while the file's change count stood where it stands now needs
    // no look at its pages.
    bool IsValid(bool quick = false) const;
    // Whether the position's anchor is known sound without a look at its pages: witness, a
    // local position of the same file whose last operation found its place sound while the
    // file's change count stood where it stands now, rests on the very anchor this position
    // records (same page, place and key). The current entry is found again, as ever, by the
    // next operation that needs it. Positions the calling thread owns.
    bool AnchorVouchedBy(const HBPosition& witness) const;
    // A safe delete of a subtree holding this position's anchor goes ahead regardless.
    void IgnoreBySafeDelete(bool ignore);

    // ---- anchors ----
    bool SetAnchorToRoot(HBFile* file);
    // At the existing node at key below from's anchor; false when there is none (a local
    // position then has no place).
    bool GetAnchor(const HBPosition& from, const HBAbstractKey& key);
    // Makes (or empties) the node at key below from's anchor and anchors there.
    bool PutAnchor(const HBPosition& from, const HBAbstractKey& key);
    // At the node at key below from's anchor, made when missing or holding a value: true
    // when something was made.
    bool SetAnchor(const HBPosition& from, const HBAbstractKey& key);
    // At the entry on which from currently stands.
    bool SetAnchor(const HBPosition& from);
    // The anchor moves up one level.
    bool HoistAnchor();
    // The anchor moves to its sibling at key (the node at key below its node's parent), as
    // HoistAnchor then GetAnchor(*this, key) would, under one hold of the storage lock: 1
    // moved; 0 no such node (the position is then without a place, or anchored where it
    // was when stay is set); -1 the position cannot step (not local, without a place, or
    // anchored at the top).
    int StepAnchor(const HBAbstractKey& key, bool stay = false);
    // The anchor moves to a new sibling node at key (one sub-key after the anchor's own),
    // made beside it where the anchor's page shows key absent there, as SetAnchor from the
    // parent would make it: 1 made and anchored; 0 not stored (the position then without a
    // place); -1, nothing changed, where the page cannot tell (the caller searches).
    int PutSiblingAnchor(const HBAbstractKey& key);
    // Whether the anchor's page shows its sibling at key (one sub-key after the anchor's own)
    // absent, as PutSiblingAnchor finds it: false where the page cannot tell (the caller
    // searches). Nothing moves.
    bool SiblingAbsent(const HBAbstractKey& key);
    // Both local and anchored at the same node of the same file.
    bool SameAnchor(const HBPosition& other) const;
    // Names the anchoring: every anchoring, copy, (dis)association and invalidation of
    // this position gives a new one, never given before to any position. Moves of the
    // current entry keep it.
    uint64_t GetAnchorStamp() const { return mAnchorStamp; }

    // ---- reading ----
    // Whether key exists, as a value or a node; no data is copied.
    int Get(const HBAbstractKey& key);
    // The value under key into data: 1 for a value held in one entry. A node gives 2: with
    // noBig set and no data, otherwise read as a big value, whole; a node that is no sound
    // big value gives 0 and leaves data unchanged. A hosted node comes without its chunks.
    int Get(const HBAbstractKey& key, BlobProxy& data, bool noBig = false);
    // Whether a Get into data (noBig clear) that answered found read a value whole: one
    // entry, or a big value of a local file. A hosted node brought no data.
    bool IsWholeValue(int found) const;
    // Reads as Get with noBig does (a node gives 2 and no data), but the position keeps its
    // current entry, so a walk goes on undisturbed, and no second position is made. Local
    // positions only: any other gives 0.
    int Peek(const HBAbstractKey& key, BlobProxy& data);
    // Into a caller's buffer of capacity bytes: size receives the bytes written (at most
    // capacity; a longer value is cut there) and the rest of the buffer is zeroed. A
    // missing key leaves the buffer alone.
    int Get(const HBAbstractKey& key, void* buffer, uint32_t& size, uint32_t capacity);
    // The value as the bytes of a key whose storage holds limit bytes (count byte
    // included); an empty value gives KNull.
    int Get(const HBAbstractKey& key, HBAbstractKey& value, unsigned short limit);
    // A text stored in its compressed form. A missing key leaves text alone; bytes that
    // are no sound compressed text give 0 and an empty text.
    int Get(const HBAbstractKey& key, unistring& text);
    // The same into a text buffer, read through a value stream with room reserved for the
    // units the writer declared.
    int Get(const HBAbstractKey& key, TextBuffer& text);
    // One byte read as a flag: true when exactly one byte was read; flag tells whether
    // it was nonzero.
    bool GetSwapped(const HBAbstractKey& key, bool& flag);

    // Walks below the anchor: before the first / after the last entry, then one step at a
    // time. The walk continues from the current entry (set by Get, the anchors and
    // GetBegin/GetEnd); key only receives the entry's key below the anchor, and must
    // hold it (a longer key than its storage refuses the step's report: 0).
    void GetBegin();
    void GetEnd();
    template <unsigned N>
    int GetNext(HBKeyStorage<N>& key, BlobProxy& data) { return Step(true, key, N, data); }
    template <unsigned N>
    int GetPrev(HBKeyStorage<N>& key, BlobProxy& data) { return Step(false, key, N, data); }
    // Into a caller's buffer (capacity 0: a buffer of kDefaultBuffer bytes), as Get does.
    template <unsigned N>
    int GetNext(HBKeyStorage<N>& key, void* buffer, uint32_t& size, uint32_t capacity) {
        return StepInto(true, key, N, buffer, size, capacity);
    }
    template <unsigned N>
    int GetPrev(HBKeyStorage<N>& key, void* buffer, uint32_t& size, uint32_t capacity) {
        return StepInto(false, key, N, buffer, size, capacity);
    }
    // Into a key of limit bytes of storage (0: 256).
    template <unsigned N>
    int GetNext(HBKeyStorage<N>& key, HBAbstractKey& value, unsigned short limit) {
        return StepIntoKey(true, key, N, value, limit);
    }
    template <unsigned N>
    int GetPrev(HBKeyStorage<N>& key, HBAbstractKey& value, unsigned short limit) {
        return StepIntoKey(false, key, N, value, limit);
    }

    // ---- writing (local files) ----
    // Stores up to maximum bytes of data, from its position to its end, under key; a key
    // whose last sub-key is empty makes a node at the key without it. A longer value than
    // the file's threshold, or any value with big set, is stored as a big value. False
    // when it could not be stored; the key then holds what it held before.
    bool Put(const HBAbstractKey& key, BlobProxy& data, bool big = false, uint32_t maximum = kNoLimit);
    bool Put(const HBAbstractKey& key, const void* bytes, uint32_t length);
    // The bytes of value (without its count byte).
    bool Put(const HBAbstractKey& key, const HBAbstractKey& value);
    // A text in its compressed form, through a value stream that records its length in
    // UTF-16 units when that differs from its byte count.
    bool Put(const HBAbstractKey& key, const unistring& text);
    // Makes key a node, emptying one that is there.
    bool PutNode(const HBAbstractKey& key);
    bool PutNodeIfMissing(const HBAbstractKey& key);
    // Reads the value under key into the transformer, which may have it written back.
    bool Transform(const HBAbstractKey& key, HBTransformer& transformer);
    // The entry at key with everything below it.
    bool Delete(const HBAbstractKey& key);
    // Everything below the anchor.
    bool DeleteBelow();
    // As Delete, but refused while another position of the file is anchored inside.
    bool SafeDelete(const HBAbstractKey& key);
    // SafeDelete of count keys (raw bytes, ascending) under one hold of the lock: how many
    // of the first keys were dealt with before one could not be deleted.
    size_t SafeDeleteEach(const unsigned char* const* keys, size_t count);
    // Copies the entry at key below source to key below this position, nodes down to
    // depth levels (a node at depth 0 arrives empty). False for the empty key, and when
    // something could not be copied.
    bool ShallowCopyFrom(const HBPosition& source, const HBAbstractKey& key, int depth);
    // Copies the entry at sourceKey below source, with everything below it, to
    // destinationKey below this position; nonzero on success. A hosted source is
    // downloaded into a local position, a local source uploaded to a hosted one; a copy
    // between two hosted positions is refused.
    int CopyFrom(const HBPosition& source, const HBAbstractKey& sourceKey, const HBAbstractKey& destinationKey,
                 int mode, Task* task);
    // Copies the whole node at source's anchor onto this position's anchor.
    int CopyFromAnchor(const HBPosition& source, int mode);

    // The size of a file's largest value stored in one entry.
    static uint32_t BigValueThreshold(const HBFile& file);

    uint32_t mLocalId = 1;             // local: the slot's id; hosted: the host's id; 1 none
    HBFile* mRemoteFile = nullptr;     // the file of a hosted position
    int32_t mHBType = 0;               // the file's type when associated: 0 none, 3 hosted, 5 local

protected:
    // Anchors the position by a step and copies the new anchor's entries in one hold.
    friend class HBEntryCache;

    // Gives the position a new anchor stamp.
    void NewAnchorStamp();

    // Local position with a slot that has a place.
    bool IsLocal() const;
    HBAMSlot* Slot() const;
    // A hosted position whose host cannot be asked: records the refusal on the file.
    bool RefuseRemote() const;
    // The hosted file's connection, or null.
    RCConnection* Connection() const;
    // A usable position for a read, a walk, a delete or an anchoring from it: a local
    // one with a place, or a hosted one.
    bool IsUsable() const;

private:
    // Binds the position to a hosted file (null: none), so that the file can let it go
    // when it closes.
    void SetHostedFile(HBFile* file);
    // The calls of a hosted position: its place becomes a copy of source's; it is
    // anchored at the node at key below from's anchor, made when missing if make is set;
    // an entry read from the host.
    bool CopyRemote(uint32_t source);
    bool AnchorRemote(const HBPosition& from, const HBAbstractKey& key, bool make);
    int GetRemote(const HBAbstractKey& key, BlobProxy& data);
    int Step(bool forward, HBAbstractKey& key, unsigned keyCapacity, BlobProxy& data);
    int StepInto(bool forward, HBAbstractKey& key, unsigned keyCapacity, void* buffer, uint32_t& size,
                 uint32_t capacity);
    int StepIntoKey(bool forward, HBAbstractKey& key, unsigned keyCapacity, HBAbstractKey& value,
                    unsigned short limit);
    bool ShallowCopyRecurse(const HBPosition& source, const HBAbstractKey& key, int depth, unsigned char* buffer,
                            uint32_t size);

    uint64_t mAnchorStamp = 0;
    // The big-value layer's entry points (HBPositionBig.cpp): a node of chunks read into
    // data, or data stored as one.
    int GetBig(const HBAbstractKey& key, BlobProxy& data);
    bool PutBig(const HBAbstractKey& key, BlobProxy& data, uint32_t length);
};

class HBTempPosition : public HBPosition {
public:
    // On a new private node of the engine's temporary file.
    HBTempPosition();
    // On a new private node of the file (null: the engine's temporary file); without a
    // file when it is not open.
    explicit HBTempPosition(HBFile* file);
    // Two positions never own the same node.
    HBTempPosition(const HBTempPosition&) = delete;
    HBTempPosition& operator=(const HBTempPosition&) = delete;
    using HBPosition::operator=;
    ~HBTempPosition() override;

    // Makes the private node and anchors there.
    void CreateNode(HBFile* file);
    // Deletes the private node with everything below it; the slot stays.
    void RemoveNode();
    // The node goes before the position moves to another file.
    void Associate(HBFile* file) override;
    void Disassociate() override;

    HBKey<11> mTempKey{std::in_place, 0};  // the node's name below KTemp; KNull: none
};

}  // namespace Quarn
