// What of the creating, deleting, dependency and committing side of the record cursor is
// not built yet: it answers kUnavailable.
#include "DBEngine/Cursors/DBRecordCursor.h"

namespace Quarn {

DBError DBRecordCursor::Create(DBTransaction&, const DBCursor*, bool) { return kUnavailable; }

DBError DBRecordCursor::Delete(DBTransaction&, const long long&, InteractiveErrorHandler*) const {
    return kUnavailable;
}

DBError DBRecordCursor::DeleteAll(DBTransaction&, InteractiveErrorHandler*) const { return kUnavailable; }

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
