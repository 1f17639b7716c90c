#include "DBEngine/Tables/DBTableProxy.h"

#include "DBEngine/Schema/DBAccess.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "HBAM/Keys/HBKeyWords.h"

namespace Quarn {

DBError DBTableProxy::GetMasterRecordSet(RefCountedObjPtr<DBRowSet>&) const { return kUnavailable; }

RefCountedObjPtr<DBAccess> DBTableProxy::GetTableAccess() const {
    return RefCountedObjPtr<DBAccess>(new DBAccess(GetFileUser(), GetTableKey()));
}

DBError DBTableProxy::GetStatus() const { return GetTableKey() == KUnknown ? DBError::kTableMissing : 0; }

DBError DBTableProxy::GetGlobalRowPos(HBPosition&) const { return kUnavailable; }

DBError DBTableProxy::ExtendRecordSets(const HBSerialKey<9>&, const DBRowSet*) const { return kUnavailable; }

DBError DBTableProxy::PruneRecordSets(const HBSerialKey<9>&) const { return kUnavailable; }

void DBTableProxy::NotifyDataChange(int, const HBSerialKey<9>*, const DBFieldSpec*) const {}

void DBTableProxy::FlushSummaries(const HBAbstractKey&, const HBSerialKey<9>*) const {}

bool DBTableProxy::SetNextVisitedRow(const HBSerialKey<9>&, HBSerialKey<9>&) const { return false; }

}  // namespace Quarn
