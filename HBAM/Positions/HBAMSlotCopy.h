#pragma once
// The packed form of a sub-tree: the run of node records in which a sub-tree travels
// between a local file and a host. Each record is a node as a data page stores it (a flags
// byte, the sub-key, the value); the records follow the tree in pre-order, the children of
// a node with bit 0x20 set following it between a begin (0x80) and an end (0x40) record.
// A whole run opens with the begin record of the hierarchy below the source's anchor and
// ends with the end record that closes it; a run may also start on an entry of that
// hierarchy (the entry travels with its sub-tree). Runs travel in chunks of whole records
// (HBAMSlot::S_SlotPack and S_SlotUnpack).
//
// Packed bytes come from outside: unpacking checks the whole run (every length, count,
// key and the order of sibling keys) before it writes anything, so a refused run changes
// nothing.

#include <cstdint>
#include <string>
#include <string_view>

#include "Support/Runtime/Errors.h"

namespace Quarn {

class HBAbstractKey;

struct HBAMSlotCopy {
    enum : int {
        kNoPlace = -1,     // the id names no slot with a place on an open local file
        kBadPacked = 805,  // the packed bytes do not hold together, or cannot be stored here
        kNotStored = 824,  // a page could not be had or written while storing
        kNeedsMerge = -2,  // Replace: the place holds entries, or the run is out of order
    };
    // The largest chunk of a run that one exchange with a host carries.
    static constexpr short kChunkBytes = 15936;

    // Packs the sub-tree below the slot's anchor into packed (replacing its content).
    static Error Pack(uint32_t source, std::string& packed);
    // Stores the sub-tree of a packed run below the destination slot's anchor: values
    // replace values, hierarchies are merged with nodes already there.
    static Error Unpack(std::string_view packed, uint32_t destination);
    // Makes the entry at key below the destination's anchor (the anchor itself for KNull)
    // hold the sub-tree of a whole run, writing the pages a copy of that sub-tree there
    // writes: the entry becomes a node when it is missing or a value. The run is checked
    // whole against that place first, so a refused run changes nothing (kBadPacked, also
    // for a key that names no entry). A place that holds entries, or a run whose entries
    // are not in ascending order, is left as it was (kNeedsMerge): a copy would merge there.
    static Error Replace(std::string_view packed, uint32_t destination, const unsigned char* key);
    // Checks one chunk of a run as HBAMSlot::S_SlotUnpack checks it before storing it below
    // an anchor with the given key, and moves keyPath on as that unpacking would: 1 once the
    // run is complete, 0 when more chunks are due, -kBadPacked for bytes it would refuse.
    // Nothing is written.
    static int CheckChunk(std::string_view chunk, const unsigned char* anchorKey, HBAbstractKey& keyPath);
    // The run in its canonical encoding (the shortest data and sub-key forms, as pages
    // store them), or false when it is not a well-formed run.
    static bool Canonical(std::string_view packed, std::string& canonical);
};

}  // namespace Quarn
