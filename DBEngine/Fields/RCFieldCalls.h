#pragma once
// The two field services that run where the database file is: drawing the next serial
// number of a field, and building an index a field lacks. For a file on the device each
// runs in place; for a hosted file each is one remote call, performed on the host under
// the lock manager's locks, so that every user of the file draws from the same counter and
// sees the same index flags.
//
// Code 272 "Host Get Serial": request (after the header, in push order) the host's file
// id (32 bits), the table key and the field key (bytes, then their count byte), the
// caller's text, the increment and the mode (32 bits each); reply: on 303 the holder's
// same-session flag (1 byte) and name (at most 1024 characters), then the result (32
// bits, sign-extended) and the serial text.
// Code 285 "Build Index": request the wanted index flags (32 bits), the field key, the
// table key and the host's file id; reply the lock holder's name (empty unless the result
// carries a lock error) and the result (16 bits). A holder's name is cut to what leaves the
// rest of its reply room.
//
// The host acts only for the header's session logged in over the calling connection to the
// file its id names (18 otherwise, and nothing changes), and applies the same checks as the
// local entry points before it changes anything; an index is built for a guest with full
// access only, since the index flags are part of the field's definition (207 otherwise).

#include <cstdint>

#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Remote/RCTransaction.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class DBField;
class DBFileUser;
class DBLockUser;
class RCTransactionMap;

class RCSerialize : public RCTransaction {
public:
    static constexpr int16_t kOpCode = 272;
    static constexpr uint32_t kCapacity = 2565;
    static constexpr uint32_t kMaxHolderName = 1024;

    // Bits of the mode: use the caller's text instead of the stored one; advance it.
    enum : unsigned long { kUseCallerText = 0x1, kAdvance = 0x2, kModeMask = 0x3 };
    // Result codes.
    enum : int {
        kNoSerialOption = 5,
        kReadOnly = 6,
        kNoRecordAccess = 9,
        kUnknownFile = 18,
        kFileNotOpen = 100,
        kFieldMissing = 102,
        kFieldNotModifiable = 201,
        kLockedByOther = 303,
    };

    explicit RCSerialize(RCConnection& connection, uint32_t capacity = kCapacity, void* buffer = nullptr,
                         uint32_t length = 0)
        : RCTransaction(kOpCode, connection, capacity, buffer, length) {}
    static RCTransaction* CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                           uint32_t length);

    // The serial text of the field under the mode: on the host for a hosted file, else in
    // place.
    static DBError SerialValue(const DBFileUser& fileUser, const HBSerialKey<5>& table, const HBSerialKey<5>& field,
                               unistring& text, long increment, unsigned long mode);
    // The work itself, under a lock of the field's node (exclusive when the mode writes).
    // Without kUseCallerText the stored text (or "1") is read into text; the mode 0 stores
    // nothing; without kAdvance text is stored as it is, with it text keeps its value and
    // the stored value moves on by the increment.
    static DBError HostSerialValue(const DBFileUser& fileUser, const HBSerialKey<5>& table,
                                   const HBSerialKey<5>& field, unistring& text, long increment, unsigned long mode);
    // What a caller must be allowed before the mode changes the stored value: a writable
    // file, the field, a serial option, and for a set value a modifiable field and record
    // access, for a drawn one the right to create records. 0 for the mode 0.
    static DBError CheckSerialRequest(const DBField& field, unsigned long mode);

    // The guest's side: sends the request and takes the reply into text and the result.
    // localId names the file in a lock error. The text is unchanged unless a whole reply
    // came.
    DBError Call(uint32_t hostFileId, uint32_t localId, const HBSerialKey<5>& table, const HBSerialKey<5>& field,
                 unistring& text, long increment, unsigned long mode);
    void Perform() override;
};

class RCBuildIndex : public RCTransaction {
public:
    static constexpr int16_t kOpCode = 285;
    static constexpr uint32_t kCapacity = 202;
    static constexpr uint32_t kMaxHolderName = 1024;

    enum : int {
        kReadOnly = 6,
        kUnknownFile = 18,
        kFileNotOpen = 100,
        kFieldMissing = 102,
        kNoSchemaAccess = 207,
        kLockedByOther = 303,
        kCannotIndex = 8206,
    };
    // Lock-release notice of an index build to the other users.
    static constexpr unsigned long kIndexChangeNotice = 0x205;
    // Progress task id of a build on the host, followed while the guest waits.
    static constexpr long kBuildTaskId = 131;

    explicit RCBuildIndex(RCConnection& connection, uint32_t capacity = kCapacity, void* buffer = nullptr,
                          uint32_t length = 0)
        : RCTransaction(kOpCode, connection, capacity, buffer, length) {}
    static RCTransaction* CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                           uint32_t length);

    // Builds the wanted index kinds of the field: on the host for a hosted file (then
    // reloads the field's index sets here and takes the session's waiting notices), else
    // in place.
    static DBError BuildIndex(const DBField& field, unsigned long wanted);
    // The work itself, under the field's node (shared edit, not waiting), the table's index
    // and its master record list. The field's options gain the wanted index flags on
    // success and lose all of them on failure.
    static DBError HostBuildIndex(DBField& field, unsigned long wanted, const DBLockUser& holder, bool notify);
    // Whether the field may get the wanted index kinds: needed is false (and the result 0)
    // when it has them all already.
    static DBError CheckBuildRequest(const DBField& field, unsigned long wanted, bool& needed);

    // The guest's side; the wait is a task (kBuildTaskId) named after the field, ending at
    // the table's record count.
    DBError Call(const DBField& field, unsigned long wanted);
    void Perform() override;
};

// Files the field calls under their codes and names.
void RegisterFieldCalls(RCTransactionMap& map);

}  // namespace Quarn
