#include "DBEngine/Tables/DBTableProxy.h"

#include "DBEngine/Schema/DBAccess.h"
#include "DBEngine/Schema/DBPrivileges.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "HBAM/Keys/HBKeyWords.h"

namespace Quarn {

bool DBTableProxy::IsTempTableId(const HBAbstractKey& table) {
    if (!table.IsValidSerialKey()) return false;
    const uint64_t id = table.GetSerialKeyValue();
    return id >= kFirstTempTableId && id <= kLastTempTableId;
}

bool DBTableProxy::IsOccurrenceId(const HBAbstractKey& table) {
    if (!table.IsValidSerialKey()) return false;
    const uint64_t id = table.GetSerialKeyValue();
    return id >= kFirstOccurrenceId && id < kFirstTempTableId;
}

DBTableProxy::DBTableProxy(const DBFileUser& fileUser, const HBSerialKey<5>& table)
    : mFileUser(&fileUser), mTableKey(table) {}

DBTableProxy::~DBTableProxy() = default;

int DBTableProxy::GetRowAccessLevel(int selector) const {
    const DBPrivileges* privileges = GetFileUser().GetPrivileges();
    if (GetFileUser().HasGlobalAccess() || !privileges) return 1;
    return privileges->GetRowAccessLevel(GetTableKey(), selector);
}

void DBTableProxy::ProcessNotifications() const {}

void DBTableProxy::ProcessNotifications(DBRidListIter&) const {}

void DBTableProxy::Shutdown() const {}

void DBTableProxy::DeleteAllRows(bool) const {}

void DBTableProxy::ClearIndexSets() const {}

DBFieldCatalog* DBTableProxy::PeekFieldCatalog() const { return nullptr; }

void DBTableProxy::AddRowSet(DBRowSet* set) const { mRowSets.push_back(set); }

void DBTableProxy::RemoveRowSet(DBRowSet* set) const {
    for (size_t i = mRowSets.size(); i-- > 0;) {
        if (mRowSets[i] != set) continue;
        mRowSets[i] = mRowSets.back();
        mRowSets.pop_back();
        return;
    }
}

DBRowSet* DBTableProxy::FindRowSet(const DBFileUser& fileUser, const HBAbstractKey& setKey) const {
    for (DBRowSet* set : mRowSets)
        if (set->GetFileUser() == &fileUser && set->GetSetKey() == setKey) return set;
    return nullptr;
}

DBError DBTableProxy::GetMasterRecordSet(RefCountedObjPtr<DBRowSet>&) const { return kUnavailable; }

RefCountedObjPtr<DBAccess> DBTableProxy::GetTableAccess() const {
    return RefCountedObjPtr<DBAccess>(new DBAccess(GetFileUser(), GetTableKey()));
}

DBError DBTableProxy::GetStatus() const { return GetTableKey() == KUnknown ? DBError::kTableMissing : 0; }

DBError DBTableProxy::GetGlobalRowPos(HBPosition&) const { return kUnavailable; }

DBError DBTableProxy::ExtendRecordSets(const HBSerialKey<9>&, const DBRowSet*) const { return kUnavailable; }

DBError DBTableProxy::PruneRecordSets(const HBSerialKey<9>&) const { return kUnavailable; }

DBError DBTableProxy::PruneRecordSets(const DBAbstractRidList& rids) const {
    DBError result = 0;
    HBSerialKey<9> rid = DBRow::MakeKey(KBegin);
    while (rids.NextAfter(rid, rid)) {
        const DBError error = PruneRecordSets(rid);
        if (result == 0) result = error;
    }
    return result;
}

std::vector<DBTableProxy::TableReferenceList::Entry> DBTableProxy::TableReferenceList::Copy() const {
    mLock.ReaderGrab();
    std::vector<Entry> entries = mEntries;
    mLock.ReaderRelease();
    return entries;
}

void DBTableProxy::TableReferenceList::Set(std::vector<Entry> entries) {
    mLock.WriterGrab();
    mEntries.swap(entries);
    mLock.WriterRelease();
}

void DBTableProxy::NotifyDataChange(int, const HBSerialKey<9>*, const DBFieldSpec*) const {}

void DBTableProxy::FlushSummaries(const HBAbstractKey&, const HBSerialKey<9>*) const {}

bool DBTableProxy::SetNextVisitedRow(const HBSerialKey<9>&, HBSerialKey<9>&) const { return false; }

}  // namespace Quarn
