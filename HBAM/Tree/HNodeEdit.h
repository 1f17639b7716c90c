#pragma once
// Changes to many children of one node applied to a data page together: instead of
// deleting and building each node one by one (each search, each close-up of the node area
// and of the slot matrix made again), the edited node's children from the first edited one
// to the last are read into a node stream, every change merged in, and that stream written
// where their bytes lay, checked as a strict parse reads it; the nodes before it stay where
// they are and those after it move as one block. A page whose bytes do not lie so is read
// whole into its node stream and written and parsed whole. The stored page is the one the
// one-by-one deletes and puts leave: the same nodes, the same free bytes and the
// modification count raised as often as they raise it. Whatever they would
// do beyond that page (cut it, merge it with a neighbour, change its index entry) is left
// to them.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Quarn {

class HPosInfo;
struct HSlot;

// A leaf of a node's child list: deleted, or put (replacing the value of a leaf there, or
// made among the others), as a writer bound to the node deletes and puts it.
struct HLeafEdit {
    const unsigned char* mSubKey;  // length first
    const unsigned char* mBytes;
    uint32_t mLength;
    bool mDelete;
};

// A child of the edited node: deleted with everything below it (kDelete, as a position's
// Delete of it), made with a child list and its leaves put into it (kMake, as a position
// anchored on it with creation and then its puts), or its leaves deleted and put in the
// order given (kChange).
struct HNodeEdit {
    enum Kind : unsigned char { kDelete, kMake, kChange };
    const unsigned char* mSubKey;  // length first
    Kind mKind;
    const HLeafEdit* mLeaves;
    size_t mLeafCount;
};

// With pos on the data page that a descent to the first edit reached and the storage lock
// held: applies the leading edits (children of the node at parent, a raw key below the
// anchor; sub-keys strictly ascending) that lie on that page below the page's bound
// (belowBound answers for a raw key below the anchor), in the order the one-by-one way
// would make them. Stops before an edit that finds the page other than it expects, that
// would need more room than the page has, leave it empty enough to merge, touch the page's
// first path or hold a value longer than longest. Answers how many were applied; the
// position is then left without a place on the page, to be found again by key.
size_t EditChildNodes(HPosInfo& pos, const unsigned char* parent, const HNodeEdit* edits, size_t count,
                      bool (*belowBound)(const void* context, const unsigned char* key), const void* context,
                      uint32_t longest);
// For tests: the edits applied so far, the pages of them written in part (only from the
// first edited child on laid anew), and a switch that writes every page whole.
inline std::atomic<unsigned long> gNodeEditsApplied{0};
inline std::atomic<unsigned long> gNodeEditPagesInPart{0};
inline std::atomic<bool> gNodeEditsWhole{false};
// For tests: with the switch set, each page written in part whose slots were those of a
// fresh parse of its bytes is parsed afresh again after the edit and its slots compared with
// the parse's; the pages compared and those whose slots differ (or whose bytes do not parse).
inline std::atomic<bool> gNodeEditsCheckSlots{false};
inline std::atomic<unsigned long> gNodeEditSlotsCompared{0};
inline std::atomic<unsigned long> gNodeEditSlotsDiffer{0};

// For tests: the check a page edit makes of the slots it keeps (within the top used bytes,
// outside the replaced run [from, to), of kinds the strict parse reads; past whether any
// lies at or after to), in its plain form or its wide one (where the processor has the
// lanes, else the plain one). nodes is a page's node area: its header lies before it.
bool KeptSlotsSoundIn(bool wide, const HSlot* run, unsigned n, const unsigned char* nodes, uint16_t top,
                      uint16_t from, uint16_t to, bool& past);

}  // namespace Quarn
