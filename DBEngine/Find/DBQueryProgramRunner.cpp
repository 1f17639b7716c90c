#include "DBEngine/Find/DBQueryProgramRunner.h"

#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"

namespace Quarn {

namespace {

// A position on the file's root for one question; on a hosted file its reads are the
// host's. The file is only read.
bool AtRoot(HBPosition& root, const HBFile* file) {
    return file && file->IsOpen() && root.SetAnchorToRoot(const_cast<HBFile*>(file));
}

// The storage of a modification count, count byte included.
constexpr unsigned short kCountBytes = 9;

}  // namespace

bool DBQueryProgramRunner::Get(const HBFile* file, const HBAbstractKey& key, HBAbstractKey& value,
                               unsigned short limit) const {
    HBPosition root;
    if (limit == 0 || !AtRoot(root, file)) return false;
    HBKey<HBAbstractKey::kMaxLength> read;
    read = KNull;
    // Read whole, so that a longer value is refused rather than cut to the limit.
    const bool found = root.Get(key, read, HBAbstractKey::kMaxLength) == HBPosition::kValue && read.Length() < limit;
    root.Disassociate();
    if (found) value = read;
    return found;
}

bool DBQueryProgramRunner::NodeExists(const HBFile* file, const HBAbstractKey& key) const {
    HBPosition root;
    if (!AtRoot(root, file)) return false;
    const bool found = root.Get(key) == HBPosition::kNode;
    root.Disassociate();
    return found;
}

bool DBQueryProgramRunner::MemberExists(const HBFile* file, const HBAbstractKey& countKey, HBSerialKey<9>& count,
                                        const HBAbstractKey& path) const {
    count = KNull;
    HBPosition root;
    if (!AtRoot(root, file)) return false;
    bool found = root.Get(path) == HBPosition::kNode;
    if (found) {
        HBKey<HBAbstractKey::kMaxLength> read;
        read = KNull;
        // A count longer than a modification count holds is no count.
        if (root.Get(countKey, read, HBAbstractKey::kMaxLength) == HBPosition::kValue && !read.IsEmpty() &&
            read.Length() < kCountBytes)
            count = read;
        else
            count = KBegin;
    }
    root.Disassociate();
    return found;
}

DBError DBQueryProgramRunner::DeleteTable(const DBFileUser& fileUser, const HBSerialKey<5>& table) {
    constexpr int kMissing = 100;
    constexpr int kUnavailable = 3;
    const DBFile* file = fileUser.GetDatabaseFile();
    if (!file || !DBTableAlias::IsBaseTable(table)) return kMissing;
    if (file->IsHosted()) return kUnavailable;
    HBFile* storage = fileUser.GetDatabaseStorage();
    HBPosition root;
    if (!AtRoot(root, storage)) return kMissing;
    root.Delete(table);
    root.Disassociate();
    fileUser.NotifyCatalogChange(table, true);
    return 0;
}

}  // namespace Quarn
