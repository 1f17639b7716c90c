#pragma once
// Code 300 "Get DSN List": the data source names the host of a file offers, each with its
// description. The request's addition is the caller's flag (16 bits); the host writes the
// list under KItems of a private node that comes back as the transfer's download: a 16-bit
// count, then each entry's name and description as strings.
//
// The call carries no file id: the host lists its data sources only to a session (the
// header's) logged in to some file over the calling connection; others get an empty list.
// Every count and text the guest reads is bounded by the bytes that came back.
#include <cstdint>

#include "DBEngine/ODBC/ODBCNative.h"
#include "HBAM/Remote/RCUploadDownload.h"

namespace Quarn {

class DBFileUser;
class HBPosition;

namespace QXODBC {

// The data sources the host of the file user's file offers, sorted by name without regard
// to case; empty for a file that is not hosted, a host of version 8 or older, or a call
// that fails.
void GetDSNList(const DBFileUser* fileUser, DSNList& list, bool flag);

// Writes a list in the result form under KItems below the position; false when it could
// not be stored. Reads it back; a short or damaged entry ends the list there.
bool WriteDSNList(HBPosition& position, const DSNList& list);
void ReadDSNList(const HBPosition& position, DSNList& list);

}  // namespace QXODBC

class RCGetDSNList : public RCUploadDownload {
public:
    static constexpr int16_t kOpCode = 300;
    static constexpr uint32_t kCapacity = 16210;
    static constexpr const char* kName = "Get DSN List";
    // Hosts of this version and older are not asked.
    static constexpr uint32_t kLastUnaskedVersion = 8;

    explicit RCGetDSNList(RCConnection& connection, uint32_t capacity = kCapacity, void* buffer = nullptr,
                          uint32_t length = 0)
        : RCUploadDownload(kOpCode, connection, capacity, buffer, length) {}
    static RCTransaction* CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                           uint32_t length);

    // The client's side, under the session id the caller set: true when the result tree
    // came back (the list then holds it).
    bool Call(const DBFileUser& fileUser, QXODBC::DSNList& list, bool flag);

    uint16_t GetFlag() const { return mFlag; }

protected:
    Error CallPushAddition() override;
    bool PerformPopAddition() override;
    RCTransfer* PerformBeforeUpload(bool& done) override;

private:
    uint16_t mFlag = 0;
};

}  // namespace Quarn
