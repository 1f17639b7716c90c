#pragma once
// Code 288 "Upload Binary Data": a container value stored into a record of a hosted file
// goes to the host rather than through the guest's copy of the table's container library.
// The guest writes the container's stored form under a private node of its temporary file
// and sends that sub-tree as the transfer's upload; the host loads it, stores it in the
// table's library (sharing an identical member when there is one) and answers the
// member's key. The same call copies a library member of one file into the library of
// another hosted file (DBLibraryMember::HostUploadToOtherLibrary).
//
// Request additions (after the transfer's base fields, in push order): the table key
// (bytes, then their count byte), the host's file id (32 bits). Reply additions: the
// library key, the result (16 bits). The replies between the chunks of a long upload
// carry KNull and -1, which are no answer yet.
//
// The host acts only for the header's session logged in over the calling connection to the
// named file (18), on a base table of that file (106), for a guest whose privileges allow
// creating or editing its records (200); a file id the host did not give the calling
// connection gives 100.
// The stream list that arrives is checked as one read from a file, and the digest is the
// host's own to compute: nothing the guest claims about its bytes is taken on trust.

#include <cstdint>

#include "DBEngine/Values/DBBinaryData.h"
#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Remote/RCUploadDownload.h"

namespace Quarn {

class DBFileUser;
class HBPosition;
class RCTransactionMap;

class RCUploadBinaryData : public RCUploadDownload {
public:
    static constexpr int16_t kOpCode = 288;
    static constexpr uint32_t kCapacity = 16228;
    static constexpr const char* kName = "Upload Binary Data";

    // Result codes besides the errors of loading and storing the container.
    enum : int {
        kUnknownFile = 18,
        kAlreadyStored = 4102,  // identical data was there: its member is shared
        kNoAnswer = 20603,      // what the guest holds until the host answers
    };

    explicit RCUploadBinaryData(RCConnection& connection, uint32_t capacity = kCapacity, void* buffer = nullptr,
                                uint32_t length = 0)
        : RCUploadDownload(kOpCode, connection, capacity, buffer, length) {}
    static RCTransaction* CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                           uint32_t length);

    // Uploads a container: every stream is loaded first (an error doing so ends the call,
    // so no member is stored without those bytes), then written under a temporary node of
    // the file user's temporary file and sent from there.
    DBError Call(const DBBinaryData& container, const DBFileUser& fileUser, const HBSerialKey<5>& tableKey,
                 HBSerialKey<5>& libraryKey);
    // Uploads the container data already stored under the position. The host's result is
    // returned; libraryKey changes only on 0 and 4102. 20603 when no answer came, 14 when
    // the host refused the transfer without one.
    DBError Call(HBPosition& data, const DBFileUser& fileUser, const HBSerialKey<5>& tableKey,
                 HBSerialKey<5>& libraryKey);

    // The two routes over the connection of the file user's hosted file: 100 for a file
    // that is not hosted, 20603 without a connection.
    static DBError UploadData(const DBBinaryData& container, const DBFileUser& fileUser,
                              const HBSerialKey<5>& tableKey, HBSerialKey<5>& libraryKey);
    static DBError UploadPosition(HBPosition& data, const DBFileUser& fileUser, const HBSerialKey<5>& tableKey,
                                  HBSerialKey<5>& libraryKey);
    // The uploader DBBinaryData uses for hosts that take containers by upload.
    static DBError Upload(DBBinaryData::UploadKind kind, const DBBinaryData& container, const DBFileUser& fileUser,
                          const HBSerialKey<5>& tableKey, HBSerialKey<5>& libraryKey);
    static void InstallUploader();

    // What the host answered, as the guest took it.
    const HBSerialKey<5>& GetLibraryKey() const { return mLibraryKey; }

protected:
    Error CallPushAddition() override;
    bool CallPopAddition() override;
    bool PerformPopAddition() override;
    RCTransfer* PerformBeforeUpload(bool& done) override;
    bool PerformAfterUpload(RCTransfer& transfer) override;
    Error PerformPushAddition() override;

    // Stores the uploaded container into the table's library: sets the library key and
    // the result.
    void PerformOperation(HBPosition& data);

private:
    // The host's checks of a request; 0 with the file user that acts for the guest.
    DBError CheckRequest(RefCountedObjPtr<DBFileUser>& user) const;

    uint32_t mFileId = 0;
    HBSerialKey<5> mTableKey{std::in_place, 0};
    HBSerialKey<5> mLibraryKey{std::in_place, 0};
    DBError mResult = kNoAnswer;
    // Guest side: a final answer came; the last exchange brought a reply at all.
    bool mAnswered = false;
    bool mReplied = false;
};

// Files the call under its code and name.
void RegisterUploadBinaryData(RCTransactionMap& map);

}  // namespace Quarn
