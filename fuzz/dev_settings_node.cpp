// The developer settings node read from any stored bytes under KStatus + KSRuntimeKey of
// a database file. Read answers 10 (with nothing taken) unless the version is 100 to 199;
// a read record's computed integrity value is its own digest, and only an intact record
// of a matching non-zero value counts as valid.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "QXUserModel/Windows/DeveloperSettings.h"
#include "fuzz/CatalogFuzz.h"

using namespace Quarn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CatalogFuzz::Setting setting("dev_settings_node.qx7");
    HBPosition root;
    CatalogFuzz::Check(root.SetAnchorToRoot(setting.file.get()));
    HBKey<8> path{std::in_place, 0};
    path.Concat(KStatus, KSRuntimeKey);
    root.Delete(path);
    if (size > 0) CatalogFuzz::Check(root.Put(path, data, static_cast<uint32_t>(size)));

    DBFileUser user(Locale(Locale::kEnglish), &setting.session, &setting.database);
    QXDevToolNode node(&user);
    const DBError error = node.Read();
    if (error != 0) {
        CatalogFuzz::Check(int(error) == QXDevToolNode::kNotRead && node.mVersion == 0 && node.mOptions == 0 &&
                           node.mPrimaryText.empty() && !node.HasValidChecksum());
        return 0;
    }
    CatalogFuzz::Check(node.mVersion >= 100 && node.mVersion <= 199);
    CatalogFuzz::Check(node.mComputedChecksum == node.ComputeValidChecksum());
    CatalogFuzz::Check(node.HasValidChecksum() == (node.mStoredChecksum != 0 && node.mStoredChecksum == node.mComputedChecksum));
    CatalogFuzz::Check(node.mKeyA.Length() <= 5 && node.mKeyB.Length() <= 5);
    return 0;
}
