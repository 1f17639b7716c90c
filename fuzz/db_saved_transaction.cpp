// A record transaction taken back from a saved session: the saved record (row count,
// temporary key, id) and the saved area it names, both from the input. A record that does
// not read as one is refused with the transaction left empty; one that reads is held with
// the rows its area really has, never the count the record claims, and aborts cleanly.
#include <cstdint>
#include <sstream>
#include <string>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Files/FreeSpaceProbe.h"
#include "Support/Runtime/SwapStreams.h"
#include "fuzz/CatalogFuzz.h"

using namespace Quarn;
using CatalogFuzz::Check;
using CatalogFuzz::Path;
using CatalogFuzz::RawKey;

namespace {

int64_t Plenty(const File&) { return int64_t(1) << 40; }


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CatalogFuzz::Setting setting("saved_transaction.qx7");
    static const bool installed = (FreeSpaceProbe::Install(&Plenty), true);
    (void)installed;
    StorageFuzz::Reader in{data, size};

    RefCountedObjPtr<DBFileUser> user = new DBFileUser(Locale(Locale::kEnglish), &setting.session, &setting.database);
    // The saved area below KState / KItems / a key of the input, holding rows of the input:
    // file id, table, KItems, row key, and a state value or a node of touched fields.
    HBPosition tempRoot;
    Check(tempRoot.SetAnchorToRoot(user->GetTempFile()));
    const HBKey<255> savedKey = RawKey(in, 12);
    Path saved{std::in_place, 0};
    const bool named = savedKey.Length() > 0 && saved.Concat(KState, KItems, savedKey);
    const int rows = in.Byte() % 6;
    for (int i = 0; named && i < rows; ++i) {
        Path row{std::in_place, 0};
        const HBKey<255> table = RawKey(in, 6), rid = RawKey(in, 10);
        if (!row.Concat(saved, HBInt32Key(in.Byte() & 1 ? DBTransaction::GetFileId(*user) : in.Word()), table) ||
            !row.Append(KItems, rid))
            continue;
        if (in.Byte() & 1) {
            HBPosition node(tempRoot, row);
            node.Put(RawKey(in, 6), nullptr, 0);
        } else {
            const uint8_t state[2] = {in.Byte(), in.Byte()};
            tempRoot.Put(row, state, 1 + (in.Byte() & 1));
        }
    }

    // The saved record: the count, the key as stored (or anything else), the id.
    std::string record;
    const size_t length = in.Byte() % 48;
    for (size_t i = 0; i < length && in.More(); ++i) record += char(in.Byte());
    if (in.Byte() & 1) {
        record = std::string(7, '\0') + char(rows) + std::string(reinterpret_cast<const char*>(savedKey.Bytes()),
                                                                 size_t(savedKey.Length()) + 1);
        for (int i = 0; i < 4; ++i) record += char(in.Byte());
    }

    {
        DBTransaction transaction;
        std::istringstream stream(record);
        SwapIStream reading(stream);
        const DBError result = transaction.RestoreFromHibernation(*user, reading);
        if (result != 0 && int(result) != 307) Check(transaction.IsEmpty());
        if (!transaction.IsEmpty()) Check(transaction.GetId() != 0);
        transaction.Abort();
        Check(transaction.IsEmpty());
    }
    tempRoot.Delete(KState);
    tempRoot.Disassociate();
    return 0;
}
