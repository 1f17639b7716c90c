#pragma once
// The state of one file recovery, handed by reference through every recover operation:
// what was repaired, counted across all catalogs and tables of the file, the options the
// recovery runs with and the log into which each step writes.

#include <cstdint>

#include "DBEngine/Sessions/DBLogger.h"
#include "HBAM/Keys/HBKey.h"

namespace Quarn {

class DBLibraryRecoverer;

struct RecoverInfo {
    // Option bits.
    static constexpr uint32_t kSkipIndexRebuild = 0x00020000;  // indexes are deleted, not rebuilt

    // The engine texts of the log lines.
    static constexpr unsigned long kLogTextGroup = 151;
    static constexpr unsigned long kOrderingNameGroup = 150;

    uint64_t mDeletedRecordCount = 0;    // record nodes removed: invalid key or form
    uint64_t mDeletedValueCount = 0;     // field values removed: invalid key, repetition or stream
    uint64_t mRecreatedFieldCount = 0;   // field definitions made again from orphaned data
    uint64_t mRepairedCount = 0;         // members, orderings and catalogs repaired
    uint32_t mOptions = 0;
    DBLogger mLog;
    // Counts the container references a layout recovery finds; null when none is asked.
    DBLibraryRecoverer* mLibraryRecoverer = nullptr;
    // The table made for library objects nothing references, its container field and its
    // source-name field; empty until made.
    HBSerialKey<5> mStrandedTableKey{std::in_place, 0};
    HBSerialKey<5> mStrandedObjectFieldKey{std::in_place, 0};
    HBSerialKey<5> mStrandedSourceFieldKey{std::in_place, 0};
};

}  // namespace Quarn
