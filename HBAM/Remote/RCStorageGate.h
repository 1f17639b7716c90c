#pragma once
// What a host that serves database files lets a guest's storage calls reach. The storage
// calls name a slot the connection was given and a key below the slot's anchor; on their
// own they know nothing of logins or access rights, so the engine that serves files sets a
// gate here and every storage call asks it before it touches an entry. Without a gate (a
// storage-only peer) the slot's connection is the only check.

#include <cstdint>

namespace Quarn {

class HBAbstractKey;
class HBPosition;
class RCTransaction;

class RCStorageGate {
public:
    enum class Use {
        kReach,     // move an anchor; nothing is read yet
        kRead,      // read one entry: a value, or whether a node exists
        kReadNode,  // read a node with everything below it
        kWrite,     // put a value, or make or empty a node
        kWriteNode, // replace a node with everything below it
        kRemove,    // delete an entry with everything below it
    };
    // What one write of a value or a node (kWrite) may add at most: its key and a value.
    static constexpr uint64_t kWriteBytes = 4096 + 512;

    // Whether the caller of the call may use the entry at key below the anchor of the slot
    // with the local id.
    using Check = bool (*)(const RCTransaction& call, uint32_t localId, const HBAbstractKey& key, Use use);

    // What a download of a whole node the gate let through leaves out before it travels:
    // copy is anchored on a private copy of the node at key below the slot's anchor; false
    // when the copy could not be made fit to send.
    using Scrub = bool (*)(const RCTransaction& call, uint32_t localId, const HBAbstractKey& key, HBPosition& copy);

    // The bytes a write at key below the slot's anchor may add, taken for it (a whole node
    // uploaded there is cut off past them); 0 refuses it.
    using Room = uint64_t (*)(const RCTransaction& call, uint32_t localId, const HBAbstractKey& key);

    static void Set(Check check, Scrub scrub = nullptr, Room room = nullptr);
    static bool Allows(const RCTransaction& call, uint32_t localId, const HBAbstractKey& key, Use use);
    // A scrub is set: whole-node downloads go as scrubbed copies.
    static bool Scrubs();
    // Without a room check: no bound.
    static uint64_t TakeRoom(const RCTransaction& call, uint32_t localId, const HBAbstractKey& key);
    static bool ScrubCopy(const RCTransaction& call, uint32_t localId, const HBAbstractKey& key, HBPosition& copy);
};

}  // namespace Quarn
