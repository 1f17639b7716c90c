// qxsample: makes the sample database file the client installs on its first launch.
//   qxsample OUTPUT
// An empty database file with the security catalogs of a new file: its administrator
// account without a password, which the file logs in with automatically, as every new
// file does until its owner sets one. Written beside OUTPUT and renamed into place,
// so a build stopped midway leaves no half-made sample.

#include <cstdio>
#include <filesystem>
#include <string>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Schema/DBAuthFile.h"
#include "DBEngine/Schema/DBPrivilegeExtensions.h"
#include "DBEngine/Schema/DBPrivileges.h"
#include "DBEngine/Schema/DBUserAccount.h"
#include "DBEngine/Sessions/DBEngineController.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Tree/HPageLayer.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Locale/Locale.h"
#include "Support/Runtime/SwapStreams.h"

namespace Quarn {
namespace {

unistring U(const std::string& text) {
    unistring out;
    out.ConvertFromStdString(text, 1);
    return out;
}

bool Check(bool ok, const char* what) {
    if (!ok) std::fprintf(stderr, "qxsample: %s failed\n", what);
    return ok;
}

bool MakeSample(const std::string& output) {
    UniversalPath path;
    path.SetCommandLineFormat(U(output));
    HBFile storage(path);
    if (!Check(storage.CreateOpen(nullptr), "creating the file")) return false;
    bool ok = true;
    {
        HBPosition status(&storage, KStatus);
        const unsigned char version[2] = {0, 11};
        ok &= Check(status.Put(KVersion, version, 2), "the version");
        StringSwapStream stream;
        Locale(Locale::kEnglish).Write(stream);
        const std::string record = stream.str();
        ok &= Check(status.Put(KFormat, record.data(), uint32_t(record.size())), "the format");
        status.Disassociate();
    }
    {
        // Made as a session makes a file user, so that the security catalogs' checksums take
        // the seed an open gives them.
        DBSession maker(uint32_t(900000));
        DBFile file(&storage);
        DBError made = 0;
        HBFile* cache = maker.InternalCreateTempFile(&file, DBSession::kFileJustOpened, made);
        ok &= Check(made == 0, "the session's cache");
        DBFileUser user(&maker, &file, cache);
        user.SetPrivileges(KNull, true);
        ok &= Check(user.GetPrivilegesCatalogObject()->Create(nullptr) == 0, "the privileges");
        ok &= Check(user.GetPrivilegesCatalogObject()->Commit(true, nullptr) == 0, "the privileges' commit");
        ok &= Check(user.GetPrivilegeExtensionsCatalog()->Create(nullptr) == 0, "the extended privileges");
        ok &= Check(user.GetPrivilegeExtensionsCatalog()->Commit(true, nullptr) == 0, "their commit");
        ok &= Check(user.GetAuthFileCatalogObject()->Create(nullptr) == 0, "the authorised files");
        ok &= Check(user.GetAuthFileCatalogObject()->Commit(true, nullptr) == 0, "their commit");
        ok &= Check(user.GetUserAccountCatalog()->Create(nullptr, U("")) == 0, "the accounts");
        ok &= Check(user.GetUserAccountCatalog()->Commit(true, nullptr) == 0, "their commit");
    }
    ok &= Check(storage.Close(), "closing the file");
    return ok;
}

}  // namespace
}  // namespace Quarn

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qxsample OUTPUT\n");
        return 2;
    }
    const std::string output = argv[1];
    const std::string part = output + ".part";
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(output).parent_path(), error);
    std::filesystem::remove(part, error);
    bool ok;
    {
        Quarn::DBEngineController engine;
        engine.Start(4096, nullptr);
        Quarn::HPageLayer::Install();
        if (Quarn::HBEngine* storage = Quarn::HBEngine::sEngine) {
            storage->mCreatorCode = Quarn::QuadChar("ZVD7");
            storage->mFileTypeCode = Quarn::QuadChar("ZVD7");
        }
        ok = Quarn::MakeSample(part);
        engine.Shutdown();
    }
    if (ok) std::filesystem::rename(part, output, error);
    if (!ok || error) {
        std::filesystem::remove(part, error);
        return 1;
    }
    return 0;
}
