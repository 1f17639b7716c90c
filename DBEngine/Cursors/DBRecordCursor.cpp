// What of the creating and deleting side of the record cursor is
// not built yet: it answers kUnavailable.
#include "DBEngine/Cursors/DBRecordCursor.h"

namespace Quarn {

DBError DBRecordCursor::Create(DBTransaction&, const DBCursor*, bool) { return kUnavailable; }

DBError DBRecordCursor::Delete(DBTransaction&, const long long&, InteractiveErrorHandler*) const {
    return kUnavailable;
}

DBError DBRecordCursor::DeleteAll(DBTransaction&, InteractiveErrorHandler*) const { return kUnavailable; }

DBError DBRecordCursor::CreateTempTableRecord(const DBFileUser&, const HBSerialKey<5>&, HBSerialKey<9>&) {
    return kUnavailable;
}

DBError DBRecordCursor::CascadeCreate(DBTransaction&, InteractiveErrorHandler*) const { return kUnavailable; }

}  // namespace Quarn
