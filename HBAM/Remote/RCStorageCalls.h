#pragma once
// The remote calls through which a guest reads and changes a hosted file's entries: one
// read, one delete, four ways of moving a position's anchor, the release of a slot, and
// the host's question how long the guest's user has been idle. The guest names its
// positions by the ids the host allocated for its connection (1: none yet); the host
// honours only ids it gave that connection, on its local files of the current format,
// and only on connections that guests opened to it. A refused id, a missing entry and a
// malformed request all give the same answer (result 0, or no entry), so a peer learns
// nothing of ids that are not its own.
//
// Each family class carries Call (the guest's side: push the request, send, pop the
// reply) and Perform (the host's side: pop the request, do the work, push the reply);
// the leaf classes give the operation code, the capacity and the creation function the
// registry builds them with. A Call that fails to send, or gets a reply that does not
// decode, answers false and leaves its outputs unchanged.

#include <cstdint>

#include "HBAM/Remote/RCTransaction.h"

namespace Quarn {

class BlobProxy;
class HBAbstractKey;
class RCTransactionMap;

// A local id and a key: code 10, delete the entry with everything below it.
class RCLocaldIDAndKey : public RCTransaction {
public:
    using RCTransaction::RCTransaction;
    // Whether the host did it.
    bool Call(uint32_t localId, const HBAbstractKey& key);
    void Perform() override;
};

class RCDelete : public RCLocaldIDAndKey {
public:
    static constexpr int16_t kOpCode = 10;
    static constexpr uint32_t kCapacity = 266;  // header, id, key of 255 bytes and its length
    explicit RCDelete(RCConnection& connection, uint32_t capacity = kCapacity, void* buffer = nullptr,
                      uint32_t length = 0)
        : RCLocaldIDAndKey(kOpCode, connection, capacity, buffer, length) {}
    static RCTransaction* CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                           uint32_t length);
};

// Codes 12 and 13: anchors the target at the node at key below the source's anchor, the
// node existing (12) or made when missing (13). A target of 1 asks the host for a new id.
class RCGetPutPtr : public RCTransaction {
public:
    using RCTransaction::RCTransaction;
    // Whether the host anchored the target; the target becomes the id the host answered
    // (a new one for 1) whenever an answer came.
    bool Call(uint32_t source, const HBAbstractKey& key, uint32_t& target);
    void Perform() override;
};

class RCGetPtr : public RCGetPutPtr {
public:
    static constexpr int16_t kOpCode = 12;
    static constexpr uint32_t kCapacity = 270;
    explicit RCGetPtr(RCConnection& connection, uint32_t capacity = kCapacity, void* buffer = nullptr,
                      uint32_t length = 0)
        : RCGetPutPtr(kOpCode, connection, capacity, buffer, length) {}
    static RCTransaction* CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                           uint32_t length);
};

class RCPutPtr : public RCGetPutPtr {
public:
    static constexpr int16_t kOpCode = 13;
    static constexpr uint32_t kCapacity = 270;
    explicit RCPutPtr(RCConnection& connection, uint32_t capacity = kCapacity, void* buffer = nullptr,
                      uint32_t length = 0)
        : RCGetPutPtr(kOpCode, connection, capacity, buffer, length) {}
    static RCTransaction* CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                           uint32_t length);
};

// Codes 14 and 15: the target becomes a copy of the source's whole place (14), or is
// anchored at the source's current entry (15).
class RCCopySetPtr : public RCTransaction {
public:
    using RCTransaction::RCTransaction;
    bool Call(uint32_t source, uint32_t& target);
    void Perform() override;
};

class RCCopyPtr : public RCCopySetPtr {
public:
    static constexpr int16_t kOpCode = 14;
    static constexpr uint32_t kCapacity = 14;
    explicit RCCopyPtr(RCConnection& connection, uint32_t capacity = kCapacity, void* buffer = nullptr,
                       uint32_t length = 0)
        : RCCopySetPtr(kOpCode, connection, capacity, buffer, length) {}
    static RCTransaction* CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                           uint32_t length);
};

class RCSetPtr : public RCCopySetPtr {
public:
    static constexpr int16_t kOpCode = 15;
    static constexpr uint32_t kCapacity = 14;
    explicit RCSetPtr(RCConnection& connection, uint32_t capacity = kCapacity, void* buffer = nullptr,
                      uint32_t length = 0)
        : RCCopySetPtr(kOpCode, connection, capacity, buffer, length) {}
    static RCTransaction* CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                           uint32_t length);
};

// Code 17: gives an id back to the host.
class RCFreeId : public RCTransaction {
public:
    static constexpr int16_t kOpCode = 17;
    static constexpr uint32_t kCapacity = 10;
    explicit RCFreeId(RCConnection& connection, uint32_t capacity = kCapacity, void* buffer = nullptr,
                      uint32_t length = 0)
        : RCTransaction(kOpCode, connection, capacity, buffer, length) {}
    static RCTransaction* CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                           uint32_t length);
    bool Call(uint32_t localId);
    void Perform() override;
};

// Code 18: reads one entry. The reply carries at most kMaxValue bytes of value; a
// longer value arrives cut there.
class RCGet : public RCTransaction {
public:
    static constexpr int16_t kOpCode = 18;
    static constexpr uint32_t kMaxValue = 4096;
    static constexpr uint32_t kCapacity = kMaxValue + 3;  // value, its length, the entry flag
    static constexpr uint16_t kNoEntry = 0xFFFF;
    explicit RCGet(RCConnection& connection, uint32_t capacity = kCapacity, void* buffer = nullptr,
                   uint32_t length = 0)
        : RCTransaction(kOpCode, connection, capacity, buffer, length) {}
    static RCTransaction* CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                           uint32_t length);
    // False when there is no entry. Otherwise isValue (when given) tells a value from a
    // node without one, and the value's bytes are written into data. A proxy without
    // storage asks only whether the entry exists: no value bytes travel.
    bool Call(uint32_t localId, const HBAbstractKey& key, BlobProxy& data, bool* isValue);
    void Perform() override;
};

// Code 32: the host asks the whole seconds since this device's user last touched it.
class RCIdleTime : public RCTransaction {
public:
    static constexpr int16_t kOpCode = 32;
    static constexpr uint32_t kCapacity = RCTransaction::kHeaderLength + 4;
    explicit RCIdleTime(RCConnection& connection, uint32_t capacity = kCapacity, void* buffer = nullptr,
                        uint32_t length = 0)
        : RCTransaction(kOpCode, connection, capacity, buffer, length) {}
    static RCTransaction* CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                           uint32_t length);
    // The seconds the peer answered.
    bool Call(uint32_t& seconds);
    void Perform() override;
    // Seconds between two ticks of GetPosixTickCount, across its wrap.
    static uint32_t IdleSeconds(uint32_t now, uint32_t lastActivity) { return (now - lastActivity) / 1000; }
};

// Files the storage calls under their codes and names.
void RegisterStorageCalls(RCTransactionMap& map);

}  // namespace Quarn
