// Committing and reverting one record of a transaction: the transaction's passes place
// the cursor on each held record and ask it to finish the record.
#include "DBEngine/Cursors/DBRecordCursor.h"

namespace Quarn {

DBError DBRecordCursor::CommitRow(DBTransaction&, const HBPosition&, HBPosition&, int) const { return kUnavailable; }

DBError DBRecordCursor::RevertRow(DBTransaction&, const HBPosition&, int) const { return kUnavailable; }

}  // namespace Quarn
