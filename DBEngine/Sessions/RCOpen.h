#pragma once
// Code 278 "Open File": binds a guest to one file its host shares. The guest names the
// file by its name (without the database extension) and the host's serial number of it
// (0: any file of that name); the host answers the id under which the guest reaches the
// file's root on this connection and the values the guest keeps in its file record.
//
// Request (after the header, in push order): the serial number (32 bits), the extended
// privilege the login asks for (text; empty means "qxapp"), the name (text), a format word
// (32 bits, 0). Reply: the root id (32 bits; 1 on failure), the serial number, file value
// A (32 bits), the read-only flag (1 byte), file value B (32 bits), a reserved word (0),
// the host's name (text) and the status (16 bits). A request of another format gets the
// defaults with status 4. A failed open still sends the whole reply: root id 1, read-only
// 1, values 0.

#include <cstdint>

#include "DBEngine/Values/DBError.h"
#include "HBAM/Remote/RCTransaction.h"

namespace Quarn {

class UniversalPath;
class unistring;

class RCOpen : public RCTransaction {
public:
    static constexpr int16_t kOpCode = 278;
    static constexpr uint32_t kCapacity = 1038;
    // The longest name the guest asks for, in units.
    static constexpr uint32_t kMaxNameUnits = 256;

    enum : int {
        kUnknownFormat = 4,
        kNoRoom = 2,               // the host could not issue an id for the root
        kBadName = 20403,          // guest: an empty name or one longer than kMaxNameUnits
        kNotFound = 20405,         // host: no such shared file, or the login may not open it
        kHostMessage = 20604,      // the host's refusal with a message for the user
    };
    // Guests older than this protocol are not shown files of a format newer than
    // kOldGuestNewestFormat.
    static constexpr int32_t kCurrentGuestProtocol = 3;
    static constexpr uint16_t kOldGuestNewestFormat = 10;

    explicit RCOpen(RCConnection& connection, uint32_t capacity = kCapacity, void* buffer = nullptr,
                    uint32_t length = 0)
        : RCTransaction(kOpCode, connection, capacity, buffer, length) {}
    static RCTransaction* CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                           uint32_t length);

    // The guest's side: asks the host to open the file the hosted path names for the
    // login's extended privilege. The outputs change only when a whole reply came (also
    // when it carries a failure status); the result is the status, or the send's or the
    // reply's error. serialNumber: the host's serial number of the file as answered.
    DBError Call(const UniversalPath& path, const unistring& privilegeExtension, uint32_t& rootId, bool& readOnly,
                 uint32_t& serialNumber, uint32_t& fileValueA, uint32_t& fileValueB);
    void Perform() override;
};

}  // namespace Quarn
