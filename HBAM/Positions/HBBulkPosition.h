#pragma once
// A reader that binds itself to one position on a local storage file and holds the file's
// storage lock from Grab to Release, so that a run of Get and GetNext calls goes straight
// to the page position without taking the lock and restoring the slot for every call.
//
// The lock is not reentrant: while bound, the holding thread makes no other storage call
// that takes it (with the engine-wide lock in use, no other slot operation at all); other
// threads wait until Release, which comes from the thread that grabbed. Get and GetNext on
// an unbound reader refuse without touching a page.

#include <cstdint>
#include <memory>

#include "HBAM/Keys/HBKey.h"

namespace Quarn {

class BlobProxy;
class HBFile;
class HBPosition;

class HBBulkPosition {
public:
    HBBulkPosition();
    HBBulkPosition(const HBBulkPosition&) = delete;
    HBBulkPosition& operator=(const HBBulkPosition&) = delete;
    // Releases when bound.
    ~HBBulkPosition();

    // Binds to the position: takes the lock of its file and restores its place. False,
    // with nothing locked, for a position that is not on a local file or has no place, for
    // a reader that is bound already, and for a thread that holds that lock through another
    // reader (taking it again would never return).
    bool Grab(HBPosition& position);
    // Binds to the top of a local file's tree, as a position set to its root, without a
    // position of its own: Release then saves the place nowhere. False as Grab.
    bool GrabRoot(HBFile* file);
    // Binds to the position's place as Grab does, leaving the position as it is: Release
    // then saves the reader's place nowhere, as after GrabRoot.
    bool GrabPlace(const HBPosition& position);
    // As a position's GetAnchor from itself, under the reader's hold: the node at key below
    // the anchor becomes the anchor, before its first entry. False when there is no such
    // node (the reader is then without a place), for a key that names no node, and when
    // the reader is unbound.
    bool Anchor(const HBAbstractKey& key);
    // As Anchor for the entry a step (GetNext, FindNext, FindPrev, StepKey) has just given
    // key (one sub-key) of: where the entry's child list begins on the page the step stands
    // on, the anchor is set there without searching for the entry again.
    bool AnchorStepped(const HBAbstractKey& key);
    // The entry at key below the anchor becomes the current entry; its value goes into the
    // buffer, cut at capacity, and size receives the bytes written. False when there is no
    // such entry, when it is a node (a big value among them: its chunks are not gathered
    // under the lock) and when the reader is unbound.
    bool Get(const HBAbstractKey& key, void* buffer, uint32_t& size, uint32_t capacity);
    // Steps to the next entry below the anchor: its key (one sub-key) into key, its value
    // as Get reads it (a node gives no bytes, as in a position's walk). False at the end of
    // the level, when the reader is unbound, and when the key does not fit key's storage
    // (the step is then taken all the same).
    template <unsigned N>
    bool GetNext(HBKeyStorage<N>& key, void* buffer, uint32_t& size, uint32_t capacity) {
        return Step(key, N, buffer, size, capacity);
    }
    // As a position's Get with noBig and its GetNext into a proxy, under the reader's
    // hold: HBPosition::kValue with the value written into data, kNode for a node (a big
    // value's chunks are not gathered under the lock), kNoEntry for no entry (a step: the
    // end of the level; an unbound reader: always). A step's key that does not fit key's
    // storage gives kNoEntry, the step taken all the same.
    int Find(const HBAbstractKey& key, BlobProxy& data);
    template <unsigned N>
    int FindNext(HBKeyStorage<N>& key, BlobProxy& data) {
        return StepFind(key, N, data, true);
    }
    // As FindNext, a step back: a position's GetPrev into a proxy.
    template <unsigned N>
    int FindPrev(HBKeyStorage<N>& key, BlobProxy& data) {
        return StepFind(key, N, data, false);
    }
    // As a position's StepAnchor, under the reader's hold: the anchor moves to its sibling
    // at key (one sub-key), before its first entry. 1 moved; 0 no such node (the reader,
    // and the position once released, are then without a place); -1 no parent to step
    // from, or an unbound reader.
    int StepAnchor(const HBAbstractKey& key);
    // Steps to the next entry below the anchor as GetNext does, its key (one sub-key) into
    // key, without reading its value: a walk along a level of nodes (a table's records)
    // that looks into each with LookBelow. False as GetNext.
    template <unsigned N>
    bool StepOver(HBKeyStorage<N>& key) {
        return StepKey(key, N);
    }
    // As StepOver to the first entry at or after key (one sub-key, after the current
    // entry's) of the current entry's level below the anchor, the entries before it passed
    // over, where the current entry's page tells it: 1 moved, its key into found; -2,
    // nothing changed, where the page cannot tell (the list goes on past the page's part of
    // it, its end marker is next, a key not after the current one): steps tell it then. -1
    // unbound. A walk to records a few apart along a table's records. A caller that can
    // guess how many entries on the key lies (records of ids without gaps lie that many ids
    // on) gives the guess as ahead: the entry there is looked at first, a wrong guess
    // costing that one look. With toPageEnd, where the key lies past the page's part of a
    // list that goes on over the next page, 2: on the page's last entry of the list (its
    // key into found), as the steps over the entries before it leave the place, so that
    // one step goes on to the next page rather than a step for every entry left here.
    template <unsigned N>
    int StepOverOnPage(const HBAbstractKey& key, HBKeyStorage<N>& found, unsigned ahead = 0, bool toPageEnd = false) {
        return StepKeyOnPage(key, found, N, ahead, toPageEnd);
    }
    // What LookBelow finds of one child of the current entry.
    struct ChildLook {
        enum : int { kNone = 0, kValue = 1, kNode = 2 };
        int mFound = kNone;  // no such child, a value, a child with entries below it
        // A value's bytes on the page: valid while the reader stays bound and on the entry.
        const unsigned char* mValue = nullptr;
        uint32_t mLength = 0;
        // The sub-key (count byte first) of the child after it, or after where it would be;
        // of count 0 at the end of the list.
        unsigned char mNext[256];
    };
    // For a current entry that is a node whose child list lies whole on the reader's page,
    // from its begin marker to its end marker: its child at child (one sub-key), and the
    // child that follows. False, look unset, for anything else (a value, a child list
    // begun or going on on another page, no place, an unbound reader): the entry is then
    // to be read through positions. Without next, a child found leaves the one after it
    // unread (look.mNext of count 0), for a caller that does not ask what follows.
    bool LookBelow(const HBAbstractKey& child, ChildLook& look, bool next = true);
    // The current entry or one of the siblings after it as ViewSiblingsChild reads it off
    // the page: its sub-key (mKeyLength bytes at mKey, without a count byte) and its child
    // as LookBelow finds it (mFound, mValue, mLength; no next child). Valid while the reader
    // stays bound and does not move.
    struct SiblingChild {
        const unsigned char* mKey;
        unsigned mKeyLength;
        int mFound;  // ChildLook's kNone, kValue or kNode
        const unsigned char* mValue;
        uint32_t mLength;
    };
    // The current entry and the siblings after it that lie beside it on its leaf page, in
    // key order, up to room of them and as long as each is an ordinary node, its sub-key one
    // that fits a key, whose child list lies whole on the page from its begin marker to its
    // end marker: what LookBelow would find of child (one sub-key) in each once the reader
    // stood there, nothing moved. With skip, the same from the sibling that many slots past
    // the current entry on, the ones before it read so by an earlier call. Their count: 0
    // where the first is not so; -1 for a child key that is not one ordinary sub-key, where
    // the reader stands on no entry of a leaf page, and when unbound. A walk along a table's
    // records reads a field of a page's run of them so, rather than stepping to each record
    // and looking into it.
    int ViewSiblingsChild(const HBAbstractKey& child, SiblingChild* views, unsigned room, unsigned skip = 0);
    // As StepAnchor to the anchor's next sibling, whatever its key, which goes into key
    // (one sub-key): 1 moved; 0 at the end of the parent's entries, where the next entry
    // is a value, or where its key does not fit key's storage (the reader is then without
    // a place); -1 no parent to step from, or an unbound reader.
    template <unsigned N>
    int StepAnchorNext(HBKeyStorage<N>& key) {
        return StepToNextAnchor(key, N);
    }
    // The key (one sub-key) of the anchor's next sibling where the anchor's page shows it
    // beside the anchor, a node with entries below it, into key, nothing moved: a walk that
    // may pass the sibling over looks at it before it steps there. False where the page
    // does not tell it (a step then does), and for an unbound reader.
    template <unsigned N>
    bool PeekNextAnchor(HBKeyStorage<N>& key) {
        return PeekAnchorAfter(key, N);
    }
    // As StepAnchorNext to the anchor's first sibling at or after key (one sub-key, after
    // the anchor's own), the siblings before it passed over, where the anchor's page tells
    // it: 1 moved (the sibling's key into found); 0 at the end of the parent's entries
    // (the reader is then without a place); -2, nothing changed, where the page cannot
    // tell (the parent's list goes on past it, a value where the sibling would be, a key
    // not after the anchor's): steps or a search tell it then. -1 unbound.
    template <unsigned N>
    int StepAnchorOnPage(const HBAbstractKey& key, HBKeyStorage<N>& found) {
        return StepToAnchorOnPage(key, found, N);
    }
    // One child of the anchor as ViewChildValues reads it off the page: its sub-key
    // (mKeyLength bytes at mKey, without a count byte) and its value (mValue null: none).
    // Valid while the reader stays bound and does not move.
    struct ChildValue {
        const unsigned char* mKey;
        unsigned mKeyLength;
        const unsigned char* mValue;
        unsigned mLength;
    };
    // For a place on the anchor's begin marker (as anchoring leaves it) whose child list
    // lies whole on the reader's page, up to its end marker, every child a value without
    // children: the children in key order into views, as GetNext would give them one by
    // one, and their count; the place then stands on the end marker, where those steps
    // leave it. -1, nothing changed, for anything else (a list over pages, a node among
    // the children, more than room of them, an unbound reader): read them with GetNext.
    int ViewChildValues(ChildValue* views, unsigned room);
    // One of the anchor's next siblings as ViewNextLoneValues reads it off the page: its
    // sub-key (mKeyLength bytes at mKey, without a count byte) and its one child, as
    // ViewChildValues would give it once the reader anchored there.
    struct SiblingValue {
        const unsigned char* mKey;
        unsigned mKeyLength;
        ChildValue mChild;
    };
    // The anchor's next siblings that lie beside it on its page, in key order, up to room of
    // them and as long as each is an ordinary node whose child list lies whole on the page,
    // from its begin marker to its end marker, and holds one value without children: what
    // StepAnchorNext and ViewChildValues would read of each there, nothing moved. Their
    // count: 0 where the next is not so or the page ends there; -1 where the reader is not
    // on its anchor's page, and when unbound. A walk along entries of one value each reads a
    // page's run of them so, then skips to the last with StepAnchorOnPage.
    int ViewNextLoneValues(SiblingValue* views, unsigned room);
    // Saves the place into the position's slot, releases the lock and unbinds.
    void Release();
    // For a reader that searches one key after another from grab to grab (a join's probes):
    // each search from the top starts on the lowest index page of the last one that holds
    // the key inside it, while nothing in the file changed since; else from the root.
    void KeepDescentPath();

    bool IsBound() const;
    HBFile* LockedFile() const;

private:
    struct State;
    // Bound to an open file, with the first leaf pinned where a grab at the top left it
    // unpinned: what every read and step asks first.
    bool Ready();
    bool Step(HBAbstractKey& key, unsigned keyCapacity, void* buffer, uint32_t& size, uint32_t capacity);
    int StepFind(HBAbstractKey& key, unsigned keyCapacity, BlobProxy& data, bool forward);
    bool StepKey(HBAbstractKey& key, unsigned keyCapacity);
    int StepKeyOnPage(const HBAbstractKey& key, HBAbstractKey& found, unsigned keyCapacity, unsigned ahead,
                      bool toPageEnd);
    int StepToNextAnchor(HBAbstractKey& key, unsigned keyCapacity);
    int StepToAnchorOnPage(const HBAbstractKey& key, HBAbstractKey& found, unsigned keyCapacity);
    bool PeekAnchorAfter(HBAbstractKey& key, unsigned keyCapacity);

    std::unique_ptr<State> mState;
};

}  // namespace Quarn
