#include "DBEngine/Sessions/DBFileUser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Schema/DBAuthFile.h"
#include "DBEngine/Schema/DBPrivilegeExtensions.h"
#include "DBEngine/Schema/DBPrivileges.h"
#include "DBEngine/Schema/DBUserAccount.h"
#include "DBEngine/Schema/tests/SchemaTestSupport.h"
#include "DBEngine/Sessions/DBFile.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Remote/RCConnection.h"
#include "Support/Runtime/CRC.h"

namespace Quarn {
namespace {

using CatalogTest::MakePath;
using CatalogTest::Text;

// Expected digests come from Python's hashlib over the bytes each case feeds:
//   hashlib.md5(value.to_bytes(4, "big") + token + file_id.to_bytes(4, "big")) with the
//   token bytes 00..0f, and hashlib.md5(uuid + count.to_bytes(4, "big")) with the id
//   bytes 40..4f and the count 0x01020304.
constexpr const char* kLocalKey = "babf6ef51a014fe4f7048d55582b4d2d";   // value 0x0A0B0C0D, id 0x01020304
constexpr const char* kHostedKey = "797a2f26672e04a5c88047029b12b138";  // value 0x0A0B0C0D, id 0xCAFEBABE
constexpr const char* kNoFileKey = "dbf009b0ee35a56d93f399a56816593d";  // value 0x0A0B0C0D, id 0
constexpr const char* kWideValueKey = "0a7b5a383ab6b3db78c977bf9490d95e";  // value 0xFFFFFFFF, id 0
constexpr const char* kSeedWithId = "12c1426d3b4761eb5e5a7d379d58be8b";
constexpr const char* kSeedWithoutId = "08d6c05a21512a79a1dfeb9d2a8f262f";
constexpr const char* kNoSeed = "d41d8cd98f00b204e9800998ecf8427e";  // md5 of nothing

std::string Hex(const CRC& crc) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char byte : crc.mBytes) {
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 15]);
    }
    return out;
}

std::string Std(const unistring& text) {
    std::string out;
    for (unsigned short c : text) out.push_back(c == 13 ? '|' : char(c));
    return out;
}

CRC Token() {
    CRC token;
    for (int i = 0; i < 16; ++i) token.mBytes[i] = static_cast<unsigned char>(i);
    return token;
}

// A file user whose privilege set is the one the test names, as a host's file user
// answers a guest's.
class ActingUser : public DBFileUser {
public:
    using DBFileUser::DBFileUser;
    DBPrivilegesRef GetPrivileges() const override { return mActing; }
    const DBPrivileges* mActing = nullptr;
};

class DBFileUserAccessTest : public SchemaTest::SchemaFile {
protected:
    void CreateSecurity() {
        ASSERT_EQ(mUser->GetPrivilegesCatalogObject()->Create(nullptr), 0);
        ASSERT_EQ(mUser->GetPrivilegesCatalogObject()->Commit(true, nullptr), 0);
        ASSERT_EQ(mUser->GetPrivilegeExtensionsCatalog()->Create(nullptr), 0);
        ASSERT_EQ(mUser->GetPrivilegeExtensionsCatalog()->Commit(true, nullptr), 0);
        ASSERT_EQ(mUser->GetUserAccountCatalog()->Create(nullptr, Text("secret")), 0);
        ASSERT_EQ(mUser->GetUserAccountCatalog()->Commit(true, nullptr), 0);
    }
    HBSerialKey<7> AddSet(const char* name) {
        DBPrivilegeSet set(*mUser->GetPrivilegesCatalogObject(), KUnknown);
        EXPECT_EQ(set.Create(nullptr), 0);
        EXPECT_EQ(set.SetName(Text(name)), 0);
        EXPECT_EQ(set.Commit(true, nullptr), 0);
        HBSerialKey<7> key{std::in_place, 0};
        key = set.GetKey();
        return key;
    }
    // A committed extended privilege held by every set but the one left out.
    void AddExtension(const char* name, const HBSerialKey<7>& leftOut) {
        DBPrivilegeExtensions entry(*mUser->GetPrivilegeExtensionsCatalog(), KNull);
        ASSERT_EQ(entry.Create(nullptr), 0);
        ASSERT_EQ(entry.SetName(Text(name)), 0);
        entry.AddAllPrivilegeSets();
        entry.RemovePrivilegeSet(leftOut);
        ASSERT_EQ(entry.Commit(true, nullptr), 0);
    }
    // The file user again, now with a cache file whose status node holds the version
    // bytes (none when empty).
    void UseCacheFile(const std::string& version) {
        DropUser();
        auto cache = std::make_unique<HBFile>();
        ASSERT_TRUE(cache->CreateOpen(nullptr));
        if (!version.empty()) {
            HBPosition status(cache.get(), MakePath({&KStatus}));
            ASSERT_TRUE(status.Put(KVersion, version.data(), uint32_t(version.size())));
            status.Disassociate();
        }
        mFile = std::make_unique<DBFile>(mStorage.get());
        mUser = std::make_unique<DBFileUser>(&mSession, mFile.get(), cache.release());
        // A session's file user works under the privileges a login gives it: full access.
        mUser->SetPrivileges(KNull, true);
    }
    void SetFileId(const std::string& bytes) { Put(MakePath({&KAuthFiles, &KIndex}), KName, bytes); }
    std::string Seed() {
        CRCContext context;
        mUser->InitSecureCRC(context);
        CRC crc;
        EXPECT_TRUE(context.Finalize(crc));
        return Hex(crc);
    }
};

TEST_F(DBFileUserAccessTest, ExtendedPrivilegesOfASetAreNamedInNameOrder) {
    CreateSecurity();
    const HBSerialKey<7> clerks = AddSet("clerks");
    const HBSerialKey<7> guests = AddSet("guests");
    // Made out of name order; the built-in ones are held by no set.
    AddExtension("zeta", guests);
    AddExtension("alpha", guests);
    AddExtension("mid", guests);

    unistring text;
    mUser->GetExtendedPrivSetString(clerks, text);
    EXPECT_EQ(Std(text), "alpha|mid|zeta");
    // Appended to what is there, with no return before the first name.
    text = Text("was");
    mUser->GetExtendedPrivSetString(clerks, text);
    EXPECT_EQ(Std(text), "wasalpha|mid|zeta");
    // A set with none appends nothing.
    text = Text("was");
    mUser->GetExtendedPrivSetString(guests, text);
    EXPECT_EQ(Std(text), "was");
    // Neither does a file without extended privileges.
    DropUser();
    mStorage->Close();
    mStorage = std::make_unique<HBFile>(PathOf("bare.qx7"));
    ASSERT_TRUE(mStorage->CreateOpen(nullptr));
    MakeUser();
    text.clear();
    mUser->GetExtendedPrivSetString(clerks, text);
    EXPECT_TRUE(text.empty());
}

TEST_F(DBFileUserAccessTest, GlobalAccessKeyDigestsValueTokenAndFileNumber) {
    RCConnection connection(3, Token());
    const int32_t serial = mStorage->mSerialNumber;
    mStorage->mSerialNumber = 0x01020304;
    CRC key;
    mUser->GetGlobalAccessKey(key, connection, 0x0A0B0C0D);
    EXPECT_EQ(Hex(key), kLocalKey);
    mStorage->mSerialNumber = serial;

    // A hosted file is named by the number its host gave it.
    HBFile hostedStorage(PathOf("hosted.qx7"));
    hostedStorage.mHBType = kHBHosted;
    hostedStorage.mHostFileNumber = 0xCAFEBABE;
    DBFile hosted(&hostedStorage);
    {
        RefCountedObjPtr<DBFileUser> user(new DBFileUser(Locale(Locale::kEnglish), nullptr, &hosted));
        user->GetGlobalAccessKey(key, connection, 0x0A0B0C0D);
        EXPECT_EQ(Hex(key), kHostedKey);
    }

    // Without a file the number is 0; the value keeps its low 32 bits.
    RefCountedObjPtr<DBFileUser> bare(new DBFileUser(Locale(Locale::kEnglish)));
    bare->GetGlobalAccessKey(key, connection, 0x0A0B0C0D);
    EXPECT_EQ(Hex(key), kNoFileKey);
    bare->GetGlobalAccessKey(key, connection, static_cast<unsigned long>(0x1FFFFFFFFull));
    EXPECT_EQ(Hex(key), kWideValueKey);
}

TEST_F(DBFileUserAccessTest, SecureSeedFeedsTheFileIdentityFromVersionElevenOn) {
    SetFileId(std::string("\x40\x41\x42\x43\x44\x45\x46\x47\x48\x49\x4a\x4b\x4c\x4d\x4e\x4f", 16));
    // The cache file's copy of the version counts; the database file's own only for a file
    // user without a cache file.
    Put(MakePath({&KStatus}), KVersion, std::string("\x00\x0B", 2));
    const struct {
        const char* what;
        std::string version;
        const char* seed;
    } cases[] = {
        {"no cache file", "-", kSeedWithId},
        {"no version", "", kNoSeed},
        {"version 10", std::string("\x00\x0A", 2), kNoSeed},
        {"version 11", std::string("\x00\x0B", 2), kSeedWithId},
        {"most significant byte first", std::string("\x0A\x00", 2), kSeedWithId},
        {"version of 3 bytes", std::string("\x00\x00\x0B", 3), kNoSeed},
        {"version of 1 byte", std::string("\x0B", 1), kNoSeed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.version == "-") {
            DropUser();
            MakeUser();
        } else {
            UseCacheFile(c.version);
        }
        mFile->mModifiedCount = 0x01020304;
        EXPECT_EQ(Seed(), c.seed);
    }

    // A file without an id of exactly 16 bytes feeds its count alone.
    UseCacheFile(std::string("\x00\x0B", 2));
    mFile->mModifiedCount = 0x01020304;
    SetFileId("short");
    EXPECT_EQ(Seed(), kSeedWithoutId);
}

// Accounts committed under the seed verify under the same seed and read as tampered with
// once the file's identity differs.
TEST_F(DBFileUserAccessTest, AccountChecksumsCarryTheSeed) {
    UseCacheFile(std::string("\x00\x0B", 2));
    mFile->mModifiedCount = 7;
    // The file's id first: the accounts' checksums take it in.
    ASSERT_EQ(mUser->GetAuthFileCatalogObject()->Create(nullptr), 0);
    ASSERT_EQ(mUser->GetAuthFileCatalogObject()->Commit(true, nullptr), 0);
    CreateSecurity();
    const HBSerialKey<7> clerks = AddSet("clerks");
    DBUserAccount account(*mUser->GetUserAccountCatalog(), KUnknown);
    ASSERT_EQ(account.Create(nullptr), 0);
    ASSERT_EQ(account.SetName(Text("ann")), 0);
    account.SetPrivilegesKey(clerks);
    ASSERT_EQ(account.SetPassword(Text("pw"), false), 0);
    ASSERT_EQ(account.Commit(true, nullptr), 0);
    EXPECT_FALSE(mUser->GetUserAccountCatalog()->HasBeenTampered());

    mFile->mModifiedCount = 8;
    EXPECT_TRUE(mUser->GetUserAccountCatalog()->HasBeenTampered());
    mFile->mModifiedCount = 7;
    EXPECT_FALSE(mUser->GetUserAccountCatalog()->HasBeenTampered());
    // The privilege sets and extended privileges keep checksums of their own data.
    mFile->mModifiedCount = 8;
    EXPECT_FALSE(mUser->GetPrivilegeExtensionsCatalog()->HasBeenTampered());
}

// An account written by a file user without a cache file checks out for one with a cache
// file, and the other way round.
TEST_F(DBFileUserAccessTest, AccountsMadeWithoutACacheFileCarryTheSeedToo) {
    Put(MakePath({&KStatus}), KVersion, std::string("\x00\x0B", 2));
    mFile->mModifiedCount = 7;
    ASSERT_EQ(mUser->GetCacheFile(), nullptr);
    ASSERT_EQ(mUser->GetAuthFileCatalogObject()->Create(nullptr), 0);
    ASSERT_EQ(mUser->GetAuthFileCatalogObject()->Commit(true, nullptr), 0);
    CreateSecurity();
    const HBSerialKey<7> clerks = AddSet("clerks");
    {
        DBUserAccount account(*mUser->GetUserAccountCatalog(), KUnknown);
        ASSERT_EQ(account.Create(nullptr), 0);
        ASSERT_EQ(account.SetName(Text("ann")), 0);
        account.SetPrivilegesKey(clerks);
        ASSERT_EQ(account.SetPassword(Text("pw"), false), 0);
        ASSERT_EQ(account.Commit(true, nullptr), 0);
    }
    EXPECT_FALSE(mUser->GetUserAccountCatalog()->HasBeenTampered());

    UseCacheFile(std::string("\x00\x0B", 2));
    mFile->mModifiedCount = 7;
    EXPECT_FALSE(mUser->GetUserAccountCatalog()->HasBeenTampered());
    mFile->mModifiedCount = 8;  // the seed is in: another file identity does not check out
    EXPECT_TRUE(mUser->GetUserAccountCatalog()->HasBeenTampered());
}

TEST_F(DBFileUserAccessTest, FullAccessFollowsTheSetInForce) {
    CreateSecurity();
    const HBSerialKey<7> clerks = AddSet("clerks");
    DBPrivilegeSet set(*mUser->GetPrivilegesCatalogObject(), clerks);
    DBPrivilegeSet full(*mUser->GetPrivilegesCatalogObject(), KIndex);
    RefCountedObjPtr<ActingUser> acting(new ActingUser(Locale(Locale::kEnglish), &mSession, mFile.get()));
    EXPECT_TRUE(acting->HasGlobalAccess());
    acting->mActing = &set;
    EXPECT_FALSE(acting->HasGlobalAccess());
    EXPECT_FALSE(acting->HasAccess(0));
    acting->mActing = &full;
    EXPECT_TRUE(acting->HasGlobalAccess());
    EXPECT_TRUE(acting->HasAccess(0));
}

}  // namespace
}  // namespace Quarn
