#pragma once
// Small read-only questions about a file's nodes, answered where the file lives: for a
// file on the device by reading it, for a hosted file by the host (each question is one
// read on the host's copy, so a stale local cache never answers it). The catalog code asks
// them to decide whether a cached member is still current.

#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"

namespace Quarn {

class DBFileUser;
class HBFile;

class DBQueryProgramRunner {
public:
    explicit DBQueryProgramRunner(const DBFileUser& fileUser) : mFileUser(&fileUser) {}

    const DBFileUser& GetFileUser() const { return *mFileUser; }

    // The key stored as the value at key (at most limit bytes); false when there is no
    // value there or it is not a sound key.
    bool Get(const HBFile* file, const HBAbstractKey& key, HBAbstractKey& value, unsigned short limit) const;
    // Whether a node (not a value) is at key.
    bool NodeExists(const HBFile* file, const HBAbstractKey& key) const;
    // Whether the member whose node is at path exists; count receives its modification
    // count, the value at countKey, or KBegin when the member has none (as a lock grant
    // reports it). False, with count KNull, when the node is absent.
    bool MemberExists(const HBFile* file, const HBAbstractKey& countKey, HBSerialKey<9>& count,
                      const HBAbstractKey& path) const;

    // Deletes every record of a base table with its node at the root of the file (the
    // table's field catalog below it goes too). A hosted file's records are deleted by
    // the host through a query program, which is not sent yet: 3 (unavailable). 100 for
    // a file user without a file or a key that names no base table.
    static DBError DeleteTable(const DBFileUser& fileUser, const HBSerialKey<5>& table);

private:
    const DBFileUser* mFileUser;
};

}  // namespace Quarn
