// What of the deleting side of the record cursor is not built yet: it answers
// kUnavailable.
#include "DBEngine/Cursors/DBRecordCursor.h"

namespace Quarn {

DBError DBRecordCursor::Delete(DBTransaction&, const long long&, InteractiveErrorHandler*) const {
    return kUnavailable;
}

DBError DBRecordCursor::DeleteAll(DBTransaction&, InteractiveErrorHandler*) const { return kUnavailable; }

}  // namespace Quarn
