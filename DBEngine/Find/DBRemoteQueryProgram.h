#pragma once
// Code 286 "Query Program": a query program written in a guest's temporary file, run on
// the host in one exchange. The request uploads the whole program node (instructions and
// data alike); the host runs it for the guest that sent it and answers with what lies
// below the program's KDownload, which the guest copies below its own. The host stores a
// failed program's error code at KDownload / KBegin (a 16-bit key); none there means the
// program succeeded.
//
// Request additions: none; the transfer's upload is the program node. Reply: the
// transfer's download is the KDownload node. The host takes the program only from a
// session logged in over the calling connection, stages at most kMaxUploadBytes of it,
// and checks every instruction against the guest's record of the file the instruction
// names.

#include <cstdint>
#include <memory>

#include "DBEngine/Values/DBError.h"
#include "HBAM/Remote/RCUploadDownload.h"

namespace Quarn {

class DBFileUser;
class DBProgramPosition;

class DBRemoteQueryProgram : public RCUploadDownload {
public:
    static constexpr int16_t kOpCode = 286;
    static constexpr uint32_t kCapacity = 16210;
    static constexpr const char* kName = "Query Program";
    // The most packed bytes of one program the host stages.
    static constexpr uint64_t kMaxUploadBytes = uint64_t(256) << 20;
    // A program that passes a bound the host enforces is not sent.
    static constexpr int kNotSent = 508;
    // The user stopped the wait through the call's task.
    static constexpr int kStopped = 1;

    // The guest's program, written in the file user's temporary file, for its host at the
    // connection; the call carries the file user's session.
    DBRemoteQueryProgram(RCConnection& connection, const DBFileUser& fileUser, uint32_t capacity = kCapacity);
    // The host's side, built on a received request.
    DBRemoteQueryProgram(RCConnection& connection, uint32_t capacity, void* buffer, uint32_t length);
    ~DBRemoteQueryProgram() override;
    static RCTransaction* CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                           uint32_t length);

    // Where the guest writes the program; null on the host's side.
    DBProgramPosition* GetProgramPosition() const { return mProgramPosition.get(); }

    // Guest side: checks the program against the host's bounds (508 when it passes one),
    // sends it and takes the answer: 0, the program's error code, 20603 when the
    // connection is down or the exchange failed, 1 when the user stopped the wait through
    // the call's task (mTask), -1 for an answer that does not read.
    DBError Execute();

protected:
    RCTransfer* PerformBeforeUpload(bool& done) override;
    bool PerformAfterUpload(RCTransfer& transfer) override;
    bool DownloadsAfterUpload() const override { return true; }
    const HBAbstractKey& DownloadKeyAfterUpload() const override;
    uint64_t MaxUploadBytes() const override { return kMaxUploadBytes; }

private:
    // The bounds the host enforces, checked on the written program (counts of
    // instructions, finders, fields, predicates and items, and finders that read whole
    // within their own bounds): 0 or kNotSent.
    DBError CheckBounds();

    std::unique_ptr<DBProgramPosition> mProgramPosition;
};

}  // namespace Quarn
