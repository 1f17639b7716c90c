#pragma once
// Logins to a database file with security catalogs: accounts "alice" (full access), "bob"
// (the read-only set) and "carol" (full access, password expired), each with password
// "pw"; the application's extended privilege is held by every set but the read-only one.
// The lock manager runs for the test's lifetime.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "DBEngine/Locks/tests/RunningLockMgr.h"
#include "DBEngine/Schema/DBPrivilegeExtensions.h"
#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sessions/tests/SecureFileMaker.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/File/tests/HBTestSupport.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Tree/HPageLayer.h"

namespace Quarn::SessionTest {

using SecureFile::U;

inline DBAuthenticationInfo Login(const std::string& name, const std::string& password) {
    DBAuthenticationInfo login;
    login.SetToUserNamePassword(U(name), U(password));
    return login;
}

class AccountFileTest : public HBTest::EngineTest {
protected:
    void SetUp() override {
        unistring::SetupEncodingTable();
        HBTest::EngineTest::SetUp();
        HPageLayer::Install();
        mEngine->mFileExtension = U(".qx7");
        mLocks = std::make_unique<LockTest::RunningLockMgr>();
    }
    void TearDown() override {
        mLocks.reset();
        HBTest::EngineTest::TearDown();
    }

    // The shared secure file, with "bob" on the read-only set and the application's
    // extended privilege held by every set but that one.
    UniversalPath MakeAccountFile(const std::string& name) {
        const UniversalPath path = PathOf(name);
        SecureFile::Make(path);
        HBFile storage(path);
        EXPECT_TRUE(storage.Open(File::kReadWritePermission));
        {
            // Changed as a session changes it, so that the checksums take the open's seed.
            DBSession maker(uint32_t(900001));
            DBFile file(&storage);
            DBError made = 0;
            HBFile* cache = maker.InternalCreateTempFile(&file, DBSession::kFileJustOpened, made);
            EXPECT_EQ(made, 0);
            DBFileUser user(&maker, &file, cache);
            user.SetPrivileges(KNull, true);
            HBSerialKey<7> readOnly{std::in_place, 0};
            readOnly = KCatalog;
            SecureFile::AddAccount(user, "bob", readOnly, false);
            DBPrivilegeExtensions application(*user.GetPrivilegeExtensionsCatalog(),
                                              DBPrivilegeExtensions::kApplication);
            EXPECT_EQ(application.Open(), 0);
            application.AddAllPrivilegeSets();
            application.RemovePrivilegeSet(readOnly);
            EXPECT_EQ(application.Commit(true, nullptr), 0);
        }
        EXPECT_TRUE(storage.Close());
        return path;
    }

    // The key of the named account of the file user's file.
    static HBKey<31> AccountKey(const DBFileUser& user, const std::string& name) {
        HBKey<31> key;
        key = KNull;
        HBKey<HBAbstractKey::kMaxLength> found;
        if (user.GetUserAccountCatalog()->GetKeyByName(U(name), found, true)) key = found;
        return key;
    }

    std::unique_ptr<LockTest::RunningLockMgr> mLocks;
};

}  // namespace Quarn::SessionTest
