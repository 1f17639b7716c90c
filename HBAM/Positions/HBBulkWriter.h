#pragma once
// A writer that binds itself to one position on a local storage file and holds the file's
// storage lock from Grab to Release, for runs of puts of keys in ascending order below the
// position's anchor (index postings, sorted output, record-id blocks). It keeps its page
// between calls: a key that falls between the last key it put and the bound its last
// descent found for the page (the next index entry) is built on that page without a
// search from the root, and a full page is cut at the insertion, the left part staying
// full (or, told to, where a position's put would cut it). There the path a key shares with the one put last is taken from that entry's place,
// not searched for again: the key is looked for from where the two part (the next node of
// that level first), and built or replaced there. A value replaced by one whose node is no
// longer is rewritten where it stands; the stored pages are those of a delete and an insert. Anything else takes the general path under the same hold of the lock, with the
// same results as a position's Put, PutNode and Delete: a key out of order (one search
// from the root, then in order again from there), a node, a delete, a key that lands on
// another page. A value above the file's big-value threshold is stored as a position's Put
// stores it, with the lock let go for the while. The pages written are the general path's
// pages, dirtied through the same journalled frames.
//
// The lock is not reentrant: while bound, the holding thread makes no other storage call
// on the file (with the engine-wide lock in use, no other slot operation at all); other
// threads wait until Release, which comes from the thread that grabbed. Every call on an
// unbound writer, or once its file is closed, refuses without touching a page.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "HBAM/Keys/HBKey.h"
#include "HBAM/Tree/HNodeEdit.h"

namespace Quarn {

class BlobProxy;
class HBFile;
class HBPosition;

class HBBulkWriter {
public:
    HBBulkWriter();
    HBBulkWriter(const HBBulkWriter&) = delete;
    HBBulkWriter& operator=(const HBBulkWriter&) = delete;
    // Releases when bound.
    ~HBBulkWriter();

    // Binds to the position: takes the lock of its file and restores its place. False,
    // with nothing locked, for a position that is not on a local file or has no place, for
    // a writer that is bound already, and for a thread that holds that lock through
    // another bulk reader or writer.
    bool Grab(HBPosition& position);
    // The binding's first count puts (at least two, as without it) start from the place the
    // binding restored, before any descent that learns a page's bound: for a short run of
    // puts known ahead, such as a record's few changed values, which mostly lie on the
    // page of its first. The stored pages are the same either way. For the binding made
    // last: each binding starts from two again.
    void PutFromPlace(unsigned count);
    // The binding's data page splits cut where a position's Put cuts them (near the middle
    // of a page put into inside it) rather than at the insertion: for puts into the middle
    // of a tree that must leave the pages a position's puts leave, such as a record's
    // changed values put in place of its copy. For the binding made last: each binding
    // starts cutting at the insertion again.
    void SplitAsPositions();
    // As HBPosition::Put: length bytes under key below the anchor (a key whose last sub-key
    // is empty makes a node at the key without it). False when it could not be stored;
    // the key then holds what it held before.
    bool Put(const HBAbstractKey& key, const void* bytes, uint32_t length);
    bool Put(const HBAbstractKey& key, BlobProxy& data);
    // A value of PutValues: raw key bytes below the anchor (count byte first, no node key)
    // and length bytes.
    struct Value {
        const unsigned char* mKey;
        const unsigned char* mBytes;
        uint32_t mLength;
    };
    // Put of each value in turn, keys ascending, with the same stored pages. On the data
    // page reached last, the values that replace a node without children, no longer than
    // it, are written together, that page laid out once for them, and a new last node of a
    // key goes in among its siblings there while the page has room for it; every other
    // value is the one Put's. stored[i] receives whether values[i] was stored.
    void PutValues(const Value* values, size_t count, bool* stored);
    // Put of each value in turn, for the values of a node the binding's anchor has just
    // been made as (raw keys of one sub-key each, strictly ascending, such as a record's
    // values copied): those from the place (PutFromPlace) that follow the entry put before
    // them on its page are built there one after the other, without a search each; the
    // stored pages are those of the puts. False when any could not be stored. With
    // lastChildren, told that the node holds nothing after the first value (a node made
    // afresh and filled in key order), those that go after the node's last child on its
    // page are built there too, with the entries the puts leave.
    bool PutChildren(const Value* values, size_t count, bool lastChildren = false);
    // Put of each value in turn, keys strictly ascending and all below the node of the
    // first nodeSubKeys sub-keys of the first key (0: the anchor itself), which holds
    // nothing after them: the first value is put, and the rest laid out after it page by
    // page in key order, full pages made as they fill and entered into the index above,
    // where the page it landed on allows; else each is put in turn. False when any could
    // not be stored.
    bool PutRun(const Value* values, size_t count, unsigned nodeSubKeys);
    // Edits of the children of the node at parent (a key below the anchor, every edit's
    // sub-key below it strictly ascending; see HNodeEdit.h): those from the first on that
    // lie on the data page a descent to the first one reaches are applied together, the
    // page laid out once for them, with the stored page the one-by-one deletes and puts
    // leave. Answers how many; 0 when the first is to be made the one-by-one way.
    size_t EditNodes(const HBAbstractKey& parent, const HNodeEdit* edits, size_t count);
    // As HBPosition::Delete: the entry at key with everything below it. The empty key
    // (the anchor itself) is refused.
    bool Delete(const HBAbstractKey& key);
    // Saves the place into the position's slot, releases the lock and unbinds.
    void Release();

    bool IsBound() const;
    HBFile* LockedFile() const;

    // Tests: off, every node put searches from the anchor.
    static std::atomic<bool> sNodesNear;
    // Tests: off, PutChildren puts each value as Put does.
    static std::atomic<bool> sChildrenTogether;

private:
    struct State;
    bool Bind(uint32_t localId);
    // A node put beside the entry put last: 1 made, 0 refused, -1 for the general path.
    int PutNodeNear(const HBAbstractKey& node);
    bool PutBig(const HBAbstractKey& key, BlobProxy& data);

    std::unique_ptr<State> mState;
};

}  // namespace Quarn
