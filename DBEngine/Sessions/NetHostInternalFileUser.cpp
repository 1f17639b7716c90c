/*
 * Keeps the list of guest records that a host's user of a served file holds, with each access made
 * under mGuestsMutex. Records taken out or replaced move first into a local declared ahead of the
 * mutex holder, so a last release, and whatever the record's destruction sets off, runs with the
 * mutex free. Callers get a copy or a count, never the list itself.
 */
#include "DBEngine/Sessions/NetHostInternalFileUser.h"

#include <algorithm>

#include "DBEngine/Schema/DBPrivileges.h"
#include "DBEngine/Sessions/NetGuestFile.h"

namespace Quarn {

NetHostInternalFileUser::NetHostInternalFileUser(DBSession* session, DBFile* file, HBFile* cacheFile)
    : DBFileUser(session, file, cacheFile) {}

NetHostInternalFileUser::NetHostInternalFileUser(const Locale& locale, DBSession* session, DBFile* file)
    : DBFileUser(locale, session, file) {}

NetHostInternalFileUser::~NetHostInternalFileUser() {
    std::vector<RefCountedObjPtr<NetGuestFile>> gone;  // released after the mutex
    MutexHolder hold(mGuestsMutex);
    gone.swap(mGuests);
}

void NetHostInternalFileUser::AddGuest(NetGuestFile* record) {
    if (!record) return;
    MutexHolder hold(mGuestsMutex);
    // Adding a listed record again changes nothing, so the single erase in RemoveGuest undoes any
    // number of AddGuest calls.
    if (std::find(mGuests.begin(), mGuests.end(), record) == mGuests.end()) mGuests.emplace_back(record);
}

bool NetHostInternalFileUser::RemoveGuest(NetGuestFile* record) {
    RefCountedObjPtr<NetGuestFile> gone;  // released after the mutex
    MutexHolder hold(mGuestsMutex);
    auto it = std::find(mGuests.begin(), mGuests.end(), record);
    if (it == mGuests.end()) return false;
    gone = *it;
    mGuests.erase(it);
    return true;
}

void NetHostInternalFileUser::ReplaceGuest(NetGuestFile* oldRecord, NetGuestFile* newRecord) {
    RefCountedObjPtr<NetGuestFile> gone;  // released after the mutex
    MutexHolder hold(mGuestsMutex);
    auto it = std::find(mGuests.begin(), mGuests.end(), oldRecord);
    if (it == mGuests.end()) {
        if (newRecord) mGuests.emplace_back(newRecord);
        return;
    }
    gone = *it;
    // A null newRecord makes this a removal: the entry is erased, not left null, because walkers
    // of the list use its entries unchecked.
    if (newRecord)
        *it = newRecord;
    else
        mGuests.erase(it);
}

std::vector<RefCountedObjPtr<NetGuestFile>> NetHostInternalFileUser::GetGuests() const {
    MutexHolder hold(mGuestsMutex);
    return mGuests;
}

uint32_t NetHostInternalFileUser::CountGuests() const {
    MutexHolder hold(mGuestsMutex);
    return static_cast<uint32_t>(mGuests.size());
}

// An empty list gives 1, three guests give 4.
uint32_t NetHostInternalFileUser::CalcGuestCount() const { return CountGuests() + 1; }

}  // namespace Quarn
