// A host's commit of an uploaded transaction area, the area from the input: tables, row
// keys, states and touched fields of any shape, over records of the file and edited copies
// in the temporary file. An area the host's check refuses is never committed; one it
// accepts commits without harm: each failure is counted, and a table whose rows all fail
// is left as it was.
#include <cstdint>
#include <string>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Locks/HostTableCommit.h"
#include "DBEngine/Locks/RCCommitRecords.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Tree/HBChecker.h"
#include "fuzz/CatalogFuzz.h"

using namespace Quarn;
using CatalogFuzz::Check;
using CatalogFuzz::Path;
using CatalogFuzz::RawKey;

namespace {

const HBSerialKey<5> kTable(129);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CatalogFuzz::Setting setting("commit_area.qx7");
    StorageFuzz::Reader in{data, size};
    RefCountedObjPtr<DBFileUser> user = new DBFileUser(Locale(Locale::kEnglish), &setting.session, &setting.database);

    HBPosition root, tempRoot;
    Check(root.SetAnchorToRoot(setting.file.get()));
    Check(tempRoot.SetAnchorToRoot(user->GetTempFile()));
    // Records 1 to 3 in the file, edited copies of some in the temporary file.
    for (uint64_t id = 1; id <= 3; ++id) {
        Path path{std::in_place, 0};
        path.Concat(kTable, KItems, HBSerialKey<9>(id));
        HBPosition record(root, path);
        record.Put(HBSerialKey<5>(1), "file", 4);
        tempRoot.Delete(path);
        if (in.Byte() & 1) {
            HBPosition copy(tempRoot, path);
            copy.Put(HBSerialKey<5>(1), "edit", 4);
        }
    }

    HBTempPosition area;
    Check(area.IsValid());
    const int entries = in.Byte() % 8;
    for (int i = 0; i < entries; ++i) {
        const bool sound = in.Byte() & 1;
        HBKey<255> table{std::in_place, 0}, rid{std::in_place, 0};
        if (sound) {
            table = kTable;
            rid = HBSerialKey<9>(1 + in.Byte() % 5);
        } else {
            table = RawKey(in, 7);
            rid = RawKey(in, 11);
        }
        Path row{std::in_place, 0};
        if (!row.Concat(table, KItems, rid)) continue;
        if (in.Byte() & 1) {
            HBPosition node(area, row);
            node.Put(RawKey(in, 8), nullptr, 0);
        } else {
            const uint8_t state[2] = {uint8_t(in.Byte() % 5), in.Byte()};
            area.Put(row, state, 1 + (in.Byte() % 3 == 0));
        }
    }

    if (RCCommitRecords::IsSoundArea(area)) {
        HostTableCommit commit(*user, setting.session.GetID(), 1 + in.Byte(), nullptr,
                               uint8_t(RCCommitRecords::kSynchronous | (in.Byte() & RCCommitRecords::kFullAccess)));
        const DBError result = commit.ProcessAll(area);
        Check((result == 0) == (commit.GetErrorCount() == 0));
    }
    area.RemoveNode();
    root.Delete(kTable);
    root.Disassociate();
    tempRoot.Disassociate();
    return 0;
}
