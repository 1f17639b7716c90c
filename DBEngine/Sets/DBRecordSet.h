#pragma once
// The row set of records: it makes record cursors and keeps its rows, cursors and summary
// flags in step when other parties create or delete records. Used by itself it is the
// master record set of a table: every record, read straight from the table proxy's master
// record list. Found sets (DBResultSet.h) build on it.

#include <memory>

#include "DBEngine/Sets/DBRowSet.h"

namespace Quarn {

class DBRecordSet : public DBRowSet {
public:
    DBRecordSet(const DBFileUser& fileUser, const HBSerialKey<5>& tableKey, const DBTableProxy& proxy,
                const HBAbstractKey& setKey, bool newKey, bool skipUnresolvedCheck);

    // A deletion of more ids than this, or of more than kBulkFactor times as many ids as
    // the set has rows, reconciles a sorted set's order once instead of row by row.
    static constexpr long long kBulkIds = 50;
    static constexpr long long kBulkFactor = 20;
    static bool IsBulkDeletion(long long ids, long long rows) { return ids > kBulkIds || ids > kBulkFactor * rows; }

    bool IsMasterSet() const override { return true; }
    // A record cursor over the set, before its first row.
    std::unique_ptr<DBCursor> MakeCursor() const override;

    // Records another party created: only a set that reads the master list takes them.
    void IncludeRow(const DBRow& row) override;
    void IncludeRows(const DBRidList& rids, DBRidListIter& iter) override;
    // Records another party deleted (KAll as the id: every record). The proxy removes a
    // single id from its master list after this call, and a list of ids before it.
    void PruneRow(const DBRow& row) override;
    void PruneRows(const DBRidList& rids) override;
    // Drops records that are no longer in the table.
    void FilterRows() override;
    // A change of data: the set's summaries over the record (all: null), or of one summary
    // field, no longer hold.
    void FlushSummary(const HBSerialKey<9>* rid, const HBSerialKey<5>* field) override;
    void FlushSummaries(const DBRidList& rids, DBRidListIter& iter) override;

protected:
    // A set without storage that registers with no proxy (DBRowSet's own such form).
    DBRecordSet(const DBFileUser* fileUser, const HBSerialKey<5>& tableKey) : DBRowSet(fileUser, tableKey) {}
};

}  // namespace Quarn
