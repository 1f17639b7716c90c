#pragma once
// The counts of one field index at one moment, taken before and after a rebuild so that
// the recovery log can show what the rebuild changed.

#include "DBEngine/Sets/DBIndexSet.h"

namespace Quarn {

class DBField;
struct RecoverInfo;

class DBIndexStatsSnapshot {
public:
    static constexpr int kKinds = 4;

    DBIndexStatsSnapshot() = default;
    // The counts the index tree of the set reports for each index kind; all 0 when the
    // index has no tree.
    explicit DBIndexStatsSnapshot(const DBIndexSetPtr& set);

    // Logs, for each kind counted both before (this snapshot) and after, the rows after
    // and their change.
    void LogStatsForRecovery(const DBField& field, const DBIndexStatsSnapshot& after, RecoverInfo& info) const;

    long long mEntries[kKinds] = {0, 0, 0, 0};
    long long mRows[kKinds] = {0, 0, 0, 0};
};

}  // namespace Quarn
