#pragma once
// The host's record of one guest session on one served file: who the guest is (its login
// without the password, its account and privilege set), how to reach it (connection and
// guest id), what it reported about its machine, the access rights already worked out per
// table, a private node of the host file that holds the guest's own global field values,
// and whether it is still logged in. The host session's guest tables own the records;
// work done on the host for a guest looks its record up for the guest's rights, globals
// and name.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "Support/Runtime/Mutex.h"
#include "Support/Runtime/RefCountedObj.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class DBAccess;
class DBPrivileges;
class DBPrivilegeSet;
class HBPosition;
class HBTempPosition;
class NetHostInternalFileUser;
class RCConnection;

class NetGuestFile : public RefCountedObj {
public:
    // Logged in, holding a reference on the host file user and one on the connection:
    // the login without its password, the account, the privilege set the account names
    // on the host file, and a new private node of the host file for the guest's globals.
    NetGuestFile(const DBAuthenticationInfo& login, const HBAbstractKey& accountKey,
                 NetHostInternalFileUser& hostFileUser, uint32_t guestId, RCConnection* connection);
    NetGuestFile(const NetGuestFile&) = delete;
    NetGuestFile& operator=(const NetGuestFile&) = delete;
    // Logs the record out first when it still is logged in.
    ~NetGuestFile() override;

    // What the guest reported at login.
    void SetInfo(const unistring& sessionName, const unistring& filePath, const unistring& appLanguage,
                 const unistring& printerName, const unistring& systemVersion);
    // The folders the guest reported (protocol level 5 and up).
    void SetPaths(const unistring& applicationPath, const unistring& desktopPath, const unistring& documentsPath,
                  const unistring& preferencesPath, const unistring& systemDrive);

    // Logged in, the connection up, the host file user open and its file there.
    bool IsLoggedIn() const;
    // The session name up to its first U+E000; the whole name when it has none or begins
    // with one.
    unistring GetShortSessionName() const;
    // The guest's access rights on the table, worked out once while logged in.
    RefCountedObjPtr<DBAccess> GetTableAccess(const HBSerialKey<5>& table) const;
    // Positions position on the guest's global field values of the table: 0 when they are
    // at hand, else the error of fetching them from the guest.
    DBError GetGlobalRowPos(HBPosition& position, const HBSerialKey<5>& table) const;
    // Deletes the guest's global field values of every base table.
    void ClearGlobals();
    // Ends the login: the guest's locks on the file go (none once the guest id was
    // cleared by a login again), the access cache empties and the connection is let go.
    // A second call does nothing.
    void Logout();

    const DBAuthenticationInfo& GetLogin() const { return mLogin; }
    const HBAbstractKey& GetAccountKey() const { return mAccountKey; }
    const unistring& GetSessionName() const { return mSessionName; }
    NetHostInternalFileUser& GetHostFileUser() const { return *mHostFileUser; }
    // The guest's session id; 0 once a login again replaced the record.
    uint32_t GetGuestId() const { return mGuestId.load(); }
    void ClearGuestId() { mGuestId.store(0); }
    RCConnection* GetConnection() const { return mConnection; }
    // The storage serial number of the host file (0 without a file).
    int32_t GetFileSerialNumber() const;
    // The privilege set the account names on the host file; null when none could be had.
    const DBPrivileges* GetPrivileges() const;
    // Set once the guest proved the host's global-access key: the host's own privileges
    // then apply.
    bool HasGlobalAccess() const { return mGlobalAccess.load(); }
    void SetGlobalAccess(bool global) { mGlobalAccess.store(global); }
    bool HasOwnGlobals() const { return mOwnGlobals; }
    // Set while one of the guest's access calculations is evaluated on the host: the
    // evaluation reads with full access what the guest itself may not see. Counted, so
    // that an evaluation inside another leaves the outer one its access.
    bool IsEvaluating() const { return mEvaluating.load() > 0; }
    void BeginEvaluating() { mEvaluating.fetch_add(1); }
    void EndEvaluating() { mEvaluating.fetch_sub(1); }
    // The id of the private node on the guest's connection, sent to the guest as its
    // record id; 1 when none.
    uint32_t GetRecordId() const { return mRecordId; }
    // Whether path lies in that private node (the node itself included).
    bool InOwnNode(const HBAbstractKey& path) const;

    // What a guest's private node may hold (keys and values, in bytes): a host's setting,
    // so that no guest fills the disk through it. The node goes at logout.
    static constexpr uint64_t kOwnNodeBytes = 32ull << 20;
    static std::atomic<uint64_t> sOwnNodeBytes;
    // Bytes a write into the private node may still add, taking them as written: the
    // node's size when last measured and what writes let through since may add. The node
    // is measured again when they reach the bound, at most once per sixteenth of it (or
    // after a removal); 0 refuses, logged with 809.
    uint64_t TakeOwnNodeRoom(uint64_t wanted) const;
    // The private node changed by more than was taken (a removal, a node copied in whole):
    // the next write measures it again.
    void OwnNodeChanged() const;
    // The bytes the node at the position's anchor holds: each entry's key and value, and a
    // little for its place in the tree.
    static uint64_t NodeBytes(const HBPosition& at);
    // The id of the file's root the guest logged in with on its connection, by which the
    // guest knows the file when the host asks it for its globals; 1 when none.
    uint32_t GetRootId() const { return mRootId; }
    void SetRootId(uint32_t id) { mRootId = id; }
    uint16_t GetProtocolLevel() const { return mProtocolLevel; }
    void SetProtocolLevel(uint16_t level) { mProtocolLevel = level; }

    // The reported texts.
    unistring mFilePath, mAppLanguage, mPrinterName, mSystemVersion;
    unistring mApplicationPath, mDesktopPath, mDocumentsPath, mPreferencesPath, mSystemDrive;

private:
    DBAuthenticationInfo mLogin;
    HBKey<31> mAccountKey;
    unistring mSessionName;
    RefCountedObjPtr<NetHostInternalFileUser> mHostFileUser;
    std::atomic<uint32_t> mGuestId;
    RCConnection* mConnection;
    std::unique_ptr<DBPrivilegeSet> mPrivileges;
    mutable Mutex mAccessMutex;
    mutable std::map<std::basic_string<unsigned char>, RefCountedObjPtr<DBAccess>> mAccessCache;  // by mAccessMutex
    std::atomic<bool> mGlobalAccess{false};
    std::atomic<int> mEvaluating{0};
    bool mOwnGlobals = true;
    std::unique_ptr<HBTempPosition> mGlobals;
    mutable Mutex mGlobalsMutex;  // one fetch of the guest's globals at a time
    uint32_t mRecordId = 1;
    uint32_t mRootId = 1;
    uint16_t mProtocolLevel = 1;
    std::atomic<bool> mLoggedIn{true};
    // The private node's bound at work: its size when last measured and what writes may
    // have added since.
    mutable Mutex mOwnNodeMutex;
    mutable uint64_t mOwnNodeMeasured = 0;  // by mOwnNodeMutex
    mutable uint64_t mOwnNodeCharged = 0;   // by mOwnNodeMutex
    mutable bool mOwnNodeStale = true;      // by mOwnNodeMutex
};

}  // namespace Quarn
