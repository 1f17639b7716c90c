#pragma once
// The file user through which a host serves a shared file to its guests: it belongs to
// the host session and lists the guests' records of the file. On the threads that perform
// a guest's calls it answers privilege and login questions with that guest's record
// instead of its own.

#include <cstdint>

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

private:
    mutable Mutex mGuestsMutex;
    std::vector<RefCountedObjPtr<NetGuestFile>> mGuests;  // guarded by mGuestsMutex
};

}  // namespace Quarn
