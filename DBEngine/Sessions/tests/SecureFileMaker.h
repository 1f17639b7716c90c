#pragma once
// Database files with security catalogs for the tests of opening, logging in and
// serving files: accounts "alice" (full access) and "carol" (full access, password
// expired), each with password "pw".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Schema/DBAuthFile.h"
#include "DBEngine/Schema/DBPrivilegeExtensions.h"
#include "DBEngine/Schema/DBPrivileges.h"
#include "DBEngine/Schema/DBUserAccount.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Locale/Locale.h"
#include "Support/Runtime/SwapStreams.h"

namespace Quarn::SecureFile {

inline unistring U(const std::string& text) {
    unistring out;
    out.ConvertFromStdString(text, 1);
    return out;
}

struct FileSpec {
    int version = 11;
    std::string description;      // stored under the status node when not empty
    bool format = true;           // a stored locale record under the status node
    std::string autoLogin;        // the file's automatic login, account name
    std::string autoPassword = "pw";
    std::string alicePassword = "pw";
    bool protect = false;         // only authorised files may open it
    bool shareable = false;       // every privilege set holds "qxapp": guests may log in
    bool dataEntryAccount = false;  // an account "dave" (password "pw") of the built-in data-entry set
    bool readOnlyAccount = false;   // an account "rita" (password "pw") of the built-in read-only set
};

inline void AddAccount(DBFileUser& user, const char* name, const HBSerialKey<7>& set, bool expired,
                       const std::string& password = "pw") {
    DBUserAccount account(*user.GetUserAccountCatalog(), KUnknown);
    EXPECT_EQ(account.Create(nullptr), 0);
    EXPECT_EQ(account.SetName(U(name)), 0);
    account.SetPrivilegesKey(set);
    EXPECT_EQ(account.SetPassword(U(password), false), 0);
    if (expired) account.SetForceExpire(true);
    EXPECT_EQ(account.Commit(true, nullptr), 0);
}

// Writes the file at path; it is closed again afterwards.
inline void Make(const UniversalPath& path, const FileSpec& spec = FileSpec()) {
    HBFile storage(path);
    EXPECT_TRUE(storage.CreateOpen(nullptr));
    // The status first: the security catalogs' checksums depend on the version.
    HBPosition status(&storage, KStatus);
    if (spec.version >= 0) {
        const unsigned char version[2] = {uint8_t(spec.version >> 8), uint8_t(spec.version)};
        EXPECT_TRUE(status.Put(KVersion, version, 2));
    }
    if (!spec.description.empty()) {
        EXPECT_TRUE(status.Put(KDescription, U(spec.description)));
    }
    if (spec.format) {
        StringSwapStream stream;
        Locale(Locale::kEnglish).Write(stream);
        const std::string record = stream.str();
        EXPECT_TRUE(status.Put(KFormat, record.data(), uint32_t(record.size())));
    }
    status.Disassociate();
    {
        // Made as a session makes a file user, so that the security catalogs' checksums
        // take the seed an open gives them.
        DBSession maker(uint32_t(900000));
        DBFile file(&storage);
        DBError made = 0;
        HBFile* cache = maker.InternalCreateTempFile(&file, DBSession::kFileJustOpened, made);
        EXPECT_EQ(made, 0);
        DBFileUser user(&maker, &file, cache);
        user.SetPrivileges(KNull, true);
        EXPECT_EQ(user.GetPrivilegesCatalogObject()->Create(nullptr), 0);
        EXPECT_EQ(user.GetPrivilegesCatalogObject()->Commit(true, nullptr), 0);
        EXPECT_EQ(user.GetPrivilegeExtensionsCatalog()->Create(nullptr), 0);
        EXPECT_EQ(user.GetPrivilegeExtensionsCatalog()->Commit(true, nullptr), 0);
        EXPECT_EQ(user.GetAuthFileCatalogObject()->Create(nullptr), 0);
        EXPECT_EQ(user.GetAuthFileCatalogObject()->Commit(true, nullptr), 0);
        EXPECT_EQ(user.GetUserAccountCatalog()->Create(nullptr, U("secret")), 0);
        EXPECT_EQ(user.GetUserAccountCatalog()->Commit(true, nullptr), 0);
        HBSerialKey<7> full{std::in_place, 0};
        full = KIndex;
        AddAccount(user, "alice", full, false, spec.alicePassword);
        AddAccount(user, "carol", full, true);
        if (spec.dataEntryAccount) AddAccount(user, "dave", HBSerialKey<7>(2), false);
        if (spec.readOnlyAccount) AddAccount(user, "rita", HBSerialKey<7>(3), false);
        if (spec.shareable) {
            DBPrivilegeExtensions app(*user.GetPrivilegeExtensionsCatalog(), DBPrivilegeExtensions::kApplication);
            EXPECT_EQ(app.Open(), 0);
            app.AddAllPrivilegeSets();
            EXPECT_EQ(app.Commit(true, nullptr), 0);
        }
        if (spec.protect) {
            DBAuthFileCatalog& authorised = *user.GetAuthFileCatalogObject();
            EXPECT_EQ(authorised.Open(), 0);
            authorised.SetRequiresAuthorization(true);
            EXPECT_EQ(authorised.Commit(true, nullptr), 0);
        }
    }
    if (!spec.format) {
        HBPosition status(&storage, KStatus);
        status.Delete(KFormat);
        status.Disassociate();
    }
    if (!spec.autoLogin.empty()) {
        // The catalog's own data node holds the automatic login.
        HBKey<HBAbstractKey::kMaxLength> data;
        data.Concat(KUserAccounts, KIndex);
        HBPosition accounts(&storage, data);
        EXPECT_TRUE(accounts.Put(KName, U(spec.autoLogin)));
        EXPECT_TRUE(accounts.Put(KRequests, U(spec.autoPassword)));
        accounts.Disassociate();
    }
    EXPECT_TRUE(storage.Close());
}

}  // namespace Quarn::SecureFile
