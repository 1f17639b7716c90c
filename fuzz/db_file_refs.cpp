// A file reference's stored path list, as a file holds it. The strict reader takes only a
// whole, sound list and gives nothing otherwise; a list it takes is written back and read
// again unchanged. The salvaging reader keeps, in order, the valid paths the strict reader
// would give, and says the bytes were sound exactly when they were and every path is
// valid. A reference repaired by recovery holds a list the strict reader takes, made of
// exactly the salvaged paths.
//
// Input: the bytes stored under the reference's KPathString.
#include <cstdint>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Schema/DBFileRefCatalog.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Runtime/BlobProxy.h"
#include "fuzz/CatalogFuzz.h"

using namespace Quarn;

namespace {

using CatalogFuzz::Check;
using CatalogFuzz::Join;

bool Same(const std::vector<UniversalPath>& a, const std::vector<UniversalPath>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!(a[i].mType == b[i].mType) || !(a[i].mPath == b[i].mPath) || !(a[i].mName == b[i].mName)) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CatalogFuzz::Setting setting("file_refs.qx7");
    const std::string stored(reinterpret_cast<const char*>(data), size);

    std::vector<UniversalPath> strict, salvaged;
    const bool whole = DBFileReference::ParseUniversalPathList(stored.data(), stored.size(), strict, false);
    Check(whole || strict.empty());
    const bool sound = DBFileReference::ParseUniversalPathList(stored.data(), stored.size(), salvaged, true);
    std::vector<UniversalPath> validOfStrict;
    for (const UniversalPath& path : strict)
        if (path.IsValid()) validOfStrict.push_back(path);
    for (const UniversalPath& path : salvaged) Check(path.IsValid());
    Check(sound == (whole && validOfStrict.size() == strict.size()));
    if (whole) Check(Same(salvaged, validOfStrict));

    const HBSerialKey<7> key(uint64_t(1));
    {
        HBPosition root(setting.file.get(), KNull);
        root.Delete(KFileReferences);
        root.Disassociate();
        HBPosition node(setting.file.get(), Join({&KFileReferences, &KItems, &key}));
        Check(node.Put(KPathString, stored.data(), uint32_t(stored.size())));
        node.Disassociate();
        HBPosition list(setting.file.get(), Join({&KFileReferences, &KIndex, &KList}));
        Check(list.Put(key, "", 0));
        list.Disassociate();
    }
    DBFileUser user(Locale(Locale::kEnglish), &setting.session, &setting.database);
    DBFileReference reference(user, key);
    std::vector<UniversalPath> read;
    reference.GetUniversalPathList(read);
    Check(Same(read, strict));

    if (whole) {
        // Written back and read again: the same paths.
        HBPosition scratch(setting.file.get(), HBKey<3>(std::in_place, 2, 1, 0x41));
        Check(DBFileReference::WriteUniversalPathList(strict, scratch, KPathString));
        std::vector<UniversalPath> again;
        Check(DBFileReference::ReadUniversalPathList(again, scratch, KPathString));
        scratch.Disassociate();
        Check(Same(again, strict));
    }

    Check(reference.Open() == 0);
    const bool rewritten = reference.RecoverPathList();
    Check(reference.Commit(true, nullptr) == 0);
    Check(rewritten == !sound);
    reference.GetUniversalPathList(read);
    Check(Same(read, salvaged));
    return 0;
}
