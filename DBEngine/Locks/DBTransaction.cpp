#include "DBEngine/Locks/DBTransaction.h"

#include "DBEngine/Locks/DBLockManager.h"
#include "DBEngine/Sessions/DBFileUser.h"

namespace Quarn {

bool DBTransaction::ErrorsRecord::operator==(const ErrorsRecord& other) const {
    return mFileId == other.mFileId && mFieldSpec == other.mFieldSpec && mRecordId == other.mRecordId &&
           mError == other.mError;
}

DBTransaction::DBTransaction(bool defer)
    : mTransactionId(DBLockManager::NextTransactionId()), mDeferLocalNotifications(defer) {}

DBTransaction::~DBTransaction() = default;

DBError DBTransaction::Add(const DBCursor&) { return kUnavailable; }
void DBTransaction::AddRow(const DBCursor&, RowState, bool) {}
bool DBTransaction::ModifyRow(const DBCursor&, HBPosition&, const HBAbstractKey&, bool) { return false; }
DBError DBTransaction::RemoveRow(const DBCursor&, bool) { return kRowNotHeld; }
DBTransaction::RowState DBTransaction::GetRowState(const DBCursor&) const { return kRowStateNone; }
DBTransaction::RowState DBTransaction::GetTransactionPos(const DBCursor&, HBPosition& position) const {
    position.Invalidate();
    return kRowStateNone;
}
bool DBTransaction::NextRow(HBPosition&, HBAbstractKey&, unsigned, RowState&) { return false; }
bool DBTransaction::IsHeld(const DBSession&, const HBAbstractKey&) { return false; }
void DBTransaction::MakeAreaKey(const DBFileUser&, const HBAbstractKey&, HBAbstractKey&) {}
bool DBTransaction::IsHeld(const DBFileUser&, const HBSerialKey<5>&) const { return false; }
bool DBTransaction::IsLocking(const DBCursor&) const { return false; }
DBError DBTransaction::Commit(InteractiveErrorHandler*, bool, bool) { return kUnavailable; }
void DBTransaction::Abort() {}
void DBTransaction::Reset(bool) {}
DBError DBTransaction::RelockRecords() { return kUnavailable; }
void DBTransaction::SaveForHibernation(const DBFileUser&, SwapOStream&) {}
DBError DBTransaction::RestoreFromHibernation(const DBFileUser&, SwapIStream&) { return kUnavailable; }
void DBTransaction::NotifyDataChange(const DBTableProxy&, unsigned long, const HBSerialKey<9>*, const DBFieldSpec*) {}
void DBTransaction::NotifyDataChange(const DBTableProxy&, unsigned long, const DBAbstractRidList&) {}
void DBTransaction::DeferLocalNotifications(bool defer) { mDeferLocalNotifications = defer; }
void DBTransaction::SaveFieldError(const DBField&, const DBFieldSpec&, const HBSerialKey<9>&, DBError) {}
void DBTransaction::HandleFieldError(const DBField&, const DBFieldSpec&, const HBSerialKey<9>&, DBError&) {}
void DBTransaction::RemoveFieldError(const DBField&, const DBFieldSpec&, const HBSerialKey<9>&) {}
uint32_t DBTransaction::GetFileId(const DBFileUser&) { return 0; }
void DBTransaction::AddIndexLock(const DBFileUser&, const HBAbstractKey&) {}
bool DBTransaction::HoldsIndexLock(const DBFileUser&, const HBAbstractKey&) const { return false; }
bool DBTransaction::DropIndexLocks() { return false; }

}  // namespace Quarn
