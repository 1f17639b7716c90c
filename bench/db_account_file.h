#pragma once
// What the benchmarks that open files through a session share: text and paths from plain
// strings, a scratch folder, and a database file holding its status and the security
// catalogs with one full-access account, alice (password "pw").

#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Schema/DBAuthFile.h"
#include "DBEngine/Schema/DBPrivilegeExtensions.h"
#include "DBEngine/Schema/DBPrivileges.h"
#include "DBEngine/Schema/DBUserAccount.h"
#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Locale/Locale.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/unistring.h"
#include "bench/scratch_folder.h"

namespace Quarn::DBBench {

inline unistring U(const std::string& text) {
    unistring out;
    out.ConvertFromStdString(text, 1);
    return out;
}

inline UniversalPath PathOf(const std::string& posix) {
    UniversalPath path;
    path.SetCommandLineFormat(U(posix));
    return path;
}

inline DBAuthenticationInfo Account() {
    DBAuthenticationInfo login;
    login.SetToUserNamePassword(U("alice"), U("pw"));
    return login;
}

// A fresh folder under QX_BENCH_DIR (default: the system's temporary folder), removed when
// the process ends; pattern ends in XXXXXX.
using Bench::MakeScratchFolder;

// Writes the status and the security catalogs with alice's account into a file just created.
inline void WriteAccountFile(HBFile& file) {
    {
        HBPosition status(&file, KStatus);
        const unsigned char version[2] = {0, 11};
        StringSwapStream stream;
        Locale(Locale::kEnglish).Write(stream);
        const std::string locale = stream.str();
        if (!status.Put(KVersion, version, 2) || !status.Put(KFormat, locale.data(), uint32_t(locale.size())))
            std::abort();
        status.Disassociate();
    }
    DBSession maker(uint32_t(900000));
    DBFile dbFile(&file);
    // Made as a session makes a file user: the checksums take the seed an open gives.
    DBError cacheMade = 0;
    HBFile* cache = maker.InternalCreateTempFile(&dbFile, DBSession::kFileJustOpened, cacheMade);
    if (cacheMade != 0) std::abort();
    DBFileUser user(&maker, &dbFile, cache);
    user.SetPrivileges(KNull, true);
    bool made = user.GetPrivilegesCatalogObject()->Create(nullptr) == 0 &&
                user.GetPrivilegesCatalogObject()->Commit(true, nullptr) == 0 &&
                user.GetPrivilegeExtensionsCatalog()->Create(nullptr) == 0 &&
                user.GetPrivilegeExtensionsCatalog()->Commit(true, nullptr) == 0 &&
                user.GetAuthFileCatalogObject()->Create(nullptr) == 0 &&
                user.GetAuthFileCatalogObject()->Commit(true, nullptr) == 0 &&
                user.GetUserAccountCatalog()->Create(nullptr, U("secret")) == 0 &&
                user.GetUserAccountCatalog()->Commit(true, nullptr) == 0;
    DBUserAccount account(*user.GetUserAccountCatalog(), KUnknown);
    HBSerialKey<7> full{std::in_place, 0};
    full = KIndex;
    made = made && account.Create(nullptr) == 0 && account.SetName(U("alice")) == 0;
    account.SetPrivilegesKey(full);
    made = made && account.SetPassword(U("pw"), false) == 0 && account.Commit(true, nullptr) == 0;
    if (!made) std::abort();
}

}  // namespace Quarn::DBBench
