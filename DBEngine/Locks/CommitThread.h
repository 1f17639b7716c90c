#pragma once
// A host's commit that a guest asked for without waiting for it: one HostTableCommit on a
// detached thread "Quarn::CommitThread", over its own copy of the uploaded area, holding
// the file user and the guest's file until it ends.

#include <cstdint>
#include <memory>
#include <string>

#include "Support/Runtime/RefCountedObj.h"
#include "Support/Runtime/Thread.h"

namespace Quarn {

class DBFileUser;
class HBPosition;
class HBTempPosition;
class NetGuestFile;
class RCConnection;

class CommitThread : public Thread {
public:
    // Copies the area and starts the thread; false when it could not be.
    static bool Start(DBFileUser& fileUser, uint32_t session, uint32_t transaction, RCConnection* connection,
                      uint8_t flags, RefCountedObjPtr<NetGuestFile> guest, const HBPosition& area);
    ~CommitThread() override;

    std::string GetName() const override { return "Quarn::CommitThread"; }
    void Main() override;

private:
    CommitThread(DBFileUser& fileUser, uint32_t session, uint32_t transaction, RCConnection* connection,
                 uint8_t flags, RefCountedObjPtr<NetGuestFile> guest);

    RefCountedObjPtr<DBFileUser> mFileUser;
    uint32_t mSession;
    uint32_t mTransaction;
    RCConnection* mConnection;
    uint8_t mFlags;
    RefCountedObjPtr<NetGuestFile> mGuest;
    std::unique_ptr<HBTempPosition> mArea;
};

}  // namespace Quarn
