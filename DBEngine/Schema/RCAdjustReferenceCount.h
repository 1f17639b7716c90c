#pragma once
// Code 287 "Adjust Reference Count": the reference count of a container library member
// of a hosted file changes on the host only, under the host's exclusive lock on the
// member, so that the changes of several guests never cross.
//
// Request (after the header, in push order): the host's serial number of the file (32
// bits), the member's key path (its bytes, then their count byte), the change (32 bits,
// signed). Reply: the new count (32 bits, signed), -1 when the host did not change it.
//
// The host acts only for the header's session logged in over the calling connection to
// the file, and only on library member paths (the file's library: KLibrary, KItems, the
// member; a base table's: the table, KLibrary, KItems, the member), and only for a guest
// that could change a reference itself: with full access, for a table's member a guest
// whose record access lets it edit the table's records (or create them, for a reference
// added; delete them, for one dropped), for the file's member one that may design
// layouts. A guest of protocol level 2 or lower changes the count but never deletes the
// member.

#include <cstdint>

#include "HBAM/Remote/RCTransaction.h"

namespace Quarn {

class DBFileUser;
class HBAbstractKey;

class RCAdjustReferenceCount : public RCTransaction {
public:
    static constexpr int16_t kOpCode = 287;
    static constexpr uint32_t kCapacity = 46;
    static constexpr const char* kName = "Adjust Reference Count";
    // The highest guest protocol level whose members the host never deletes.
    static constexpr uint16_t kKeepMembersLevel = 2;

    explicit RCAdjustReferenceCount(RCConnection& connection, uint32_t capacity = kCapacity, void* buffer = nullptr,
                                    uint32_t length = 0)
        : RCTransaction(kOpCode, connection, capacity, buffer, length) {}
    static RCTransaction* CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                           uint32_t length);

    // Changes the count of the member at path of the file user's hosted file; the new
    // count, or -1 when the call failed or the host did not change it.
    static int32_t Call(const DBFileUser& fileUser, const HBAbstractKey& path, int32_t delta);
    void Perform() override;

    // The path names a library member: the file's or a base table's.
    static bool IsMemberPath(const HBAbstractKey& path);
};

}  // namespace Quarn
