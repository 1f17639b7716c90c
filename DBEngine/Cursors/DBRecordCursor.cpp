// The editing, creating, validating and committing side of the record cursor. Until it is
// built, what changes records answers kUnavailable, and the record counts as neither
// writeable nor deleteable.
#include "DBEngine/Cursors/DBRecordCursor.h"

namespace Quarn {

bool DBRecordCursor::IsWriteable() const { return false; }

bool DBRecordCursor::IsDeleteable() const { return false; }

DBError DBRecordCursor::Create(DBTransaction&, const DBCursor*, bool) { return kUnavailable; }

DBError DBRecordCursor::Delete(DBTransaction&, const long long&, InteractiveErrorHandler*) const {
    return kUnavailable;
}

DBError DBRecordCursor::DeleteAll(DBTransaction&, InteractiveErrorHandler*) const { return kUnavailable; }

DBError DBRecordCursor::PutData(DBTransaction&, DBData&, const DBFieldSpec&, const DBField&, InteractiveErrorHandler*,
                                bool) const {
    return kUnavailable;
}

DBError DBRecordCursor::OpenRow(DBTransaction&) const { return kUnavailable; }

void DBRecordCursor::ReleaseRow(DBTransaction&, unsigned long) const {}

void DBRecordCursor::Flush() const {
    mRowPosIsCurrent = false;
    mRowPosIsDirect = false;
    if (!mDeferredDependencies) ResetDependencies();
}

DBError DBRecordCursor::PullDependencies(DBTransaction&, const HBSerialKey<9>*, const DBFieldSpec&,
                                         const DBField&) const {
    return kUnavailable;
}

bool DBRecordCursor::DeferDependencies(DBTransaction&, HBPosition&, bool) const { return false; }

void DBRecordCursor::DoDeferredDependencies(DBTransaction&) const {}

// Nothing makes dependency lists yet, so there are none to drop; the pointers stay null.
void DBRecordCursor::ResetDependencies() const {}

DBError DBRecordCursor::CreateTempTableRecord(const DBFileUser&, const HBSerialKey<5>&, HBSerialKey<9>&) {
    return kUnavailable;
}

DBError DBRecordCursor::CascadeCreate(DBTransaction&, InteractiveErrorHandler*) const { return kUnavailable; }

}  // namespace Quarn
