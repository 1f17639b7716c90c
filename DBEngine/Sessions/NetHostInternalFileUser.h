#pragma once
// The file user through which a host serves a shared file to its guests: it belongs to
// the host session and lists the guests' records of the file. On the threads that perform
// a guest's calls it answers privilege and login questions with that guest's record
// instead of its own.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "DBEngine/Sessions/DBFileUser.h"
#include "Support/Runtime/LockableList.h"

namespace Quarn {

class NetGuestFile;

class NetHostInternalFileUser : public DBFileUser {
public:
    NetHostInternalFileUser(DBSession* session, DBFile* file, HBFile* cacheFile);
    // Made straight over the file in the locale given: no cache file and no login needed.
    NetHostInternalFileUser(const Locale& locale, DBSession* session, DBFile* file);
    ~NetHostInternalFileUser() override;

    // The guests that have the file open through the host; each entry holds a reference
    // on its record while listed.
    void AddGuest(NetGuestFile* record);
    // False when the record was not listed.
    bool RemoveGuest(NetGuestFile* record);
    // Puts the new record in the old one's place (listed at the end when the old one is
    // not listed).
    void ReplaceGuest(NetGuestFile* oldRecord, NetGuestFile* newRecord);
    // The listed records, each held by the copy.
    std::vector<RefCountedObjPtr<NetGuestFile>> GetGuests() const;
    uint32_t CountGuests() const;
    // The number of guests plus one, the host itself.
    virtual uint32_t CalcGuestCount() const;
    // The guests' records of the file still in existence, listed or not: a record dropped
    // from the list lives on while a call performed for it holds it.
    void RecordMade() { mRecords.fetch_add(1); }
    void RecordGone() { mRecords.fetch_sub(1); }
    int CountRecords() const { return mRecords.load(); }

    // ---- acting for a guest ----
    // On a thread that performs a guest's call the answers below are the guest's: its
    // record's privilege set (the own one once the guest proved global access), account
    // and login. For a guest whose record is gone they grant nothing: a set without any
    // access, no account and the empty login.
    bool IsUserSpoofed() const override;
    RefCountedObjPtr<NetGuestFile> GetSpoofedNetGuestFile() const override;
    DBPrivilegesRef GetPrivileges() const override;
    using DBFileUser::GetUserAccountKey;
    HBKey<31> GetUserAccountKey() const override;
    DBAuthenticationInfo GetAuthenticationInfo() const override;

private:
    // The set of a guest without a record, made once by whichever thread needs it first.
    mutable std::once_flag mNoGuestPrivilegesMade;
    mutable std::unique_ptr<DBPrivilegeSet> mNoGuestPrivileges;
    mutable Mutex mGuestsMutex;
    std::vector<RefCountedObjPtr<NetGuestFile>> mGuests;  // guarded by mGuestsMutex
    std::atomic<int> mRecords{0};
};

}  // namespace Quarn
