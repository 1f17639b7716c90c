#include "DBEngine/Schema/DBAuthFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Locks/tests/ScriptedLockManager.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileError.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/File/tests/HBTestSupport.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Tree/HPageLayer.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Runtime/CRC.h"
#include "Support/Text/unistring.h"

namespace Quarn {
namespace {

using Path = HBKey<HBAbstractKey::kMaxLength>;
using Bytes = std::string;

// Expected digests below come from Python over the bytes the fixtures store:
//   hashlib.md5(modcount + id + flag), hashlib.md5(modcount + key + type + other id +
//   name (UTF-16 big-endian) + date key + text + secret), and
//   hmac.new(key, opener id + modcount + token + protected id, hashlib.sha256).
constexpr const char* kCatalogCRC = "ad05180447d5491f09a7cac9fe017dfe";
constexpr const char* kUnprotectedCatalogCRC = "2077c4fd0805ca9e7c336058951432fd";
constexpr const char* kEntryCRC = "548975e882ebb380e65d48e556ded5b9";
constexpr const char* kAuthorizationHash = "b54b60eb05215e4aee70b2b45d1e2ac0d3956a6b70558579b6fbada374444568";

Bytes Range(int first, int count) {
    Bytes bytes;
    for (int i = 0; i < count; ++i) bytes.push_back(char(first + i));
    return bytes;
}

Bytes FromHex(const char* hex) {
    Bytes bytes;
    for (const char* at = hex; at[0] && at[1]; at += 2) bytes.push_back(char(std::stoi(std::string(at, 2), nullptr, 16)));
    return bytes;
}

std::string Hex(const unsigned char* bytes, size_t count) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 15]);
    }
    return out;
}

unistring U(const char* text) {
    unistring out;
    out.ConvertFromStdString(text, 1);
    return out;
}

UUniqueID Id(const Bytes& bytes) {
    UUniqueID id;
    std::memcpy(id.mBytes, bytes.data(), sizeof id.mBytes);
    return id;
}

Path Join(std::initializer_list<const HBAbstractKey*> parts) {
    Path path{std::in_place, 0};
    for (const HBAbstractKey* part : parts) path.Append(*part);
    return path;
}

const Bytes kProtectedId = Range(0x10, 16);
const Bytes kOpenerId = Range(0x20, 16);
const Bytes kToken = Range(0x60, 64);
const HBSerialKey<7> kEntryKey(uint64_t(5));
const unsigned char kSigningKey[SHA256Context::kKeyLength] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// A file user holding its authorised-files catalog, as every file user will.
class AuthFileUser : public DBFileUser {
public:
    AuthFileUser(DBSession* session, DBFile* file) : DBFileUser(Locale(Locale::kEnglish), session, file) {
        mCatalog = new DBAuthFileCatalog(*this);
    }
    ~AuthFileUser() override { mCatalog = nullptr; }
    const DBAuthFileCatalogAccess* GetAuthFileCatalog() const override { return mWithCatalog ? mCatalog.Get() : nullptr; }

    RefCountedObjPtr<DBAuthFileCatalog> mCatalog;
    bool mWithCatalog = true;
};

// One database file with its file user.
struct OpenFile {
    std::unique_ptr<HBFile> storage;
    std::unique_ptr<DBFile> file;
    std::unique_ptr<AuthFileUser> user;

    DBAuthFileCatalog& Catalog() { return *user->mCatalog; }

    // Stores bytes at a path of the file, outside the engine, and makes the catalog read
    // them again.
    void Put(const Path& parent, const HBAbstractKey& key, const Bytes& bytes) {
        HBPosition node(storage.get(), parent);
        ASSERT_TRUE(node.Put(key, bytes.data(), uint32_t(bytes.size())));
        node.Disassociate();
        Catalog().ClearCachedData();
    }
    void Delete(const Path& parent, const HBAbstractKey& key) {
        HBPosition node(storage.get(), parent);
        node.Delete(key);
        node.Disassociate();
        Catalog().ClearCachedData();
    }
    void SetModCount(const Bytes& count) { Put(Join({&KStatus}), KModified, count); }
    Path CatalogNode() const { return Join({&KAuthFiles, &KIndex}); }
    Path EntryNode(const HBAbstractKey& key) const { return Join({&KAuthFiles, &KItems, &key}); }
};

class DBAuthFileTest : public HBTest::EngineTest {
protected:
    void SetUp() override {
        unistring::SetupEncodingTable();
        HBTest::EngineTest::SetUp();
        HPageLayer::Install();
        SHA256Context::SetSigningKey(kSigningKey);
        mFileCount = 0;
    }
    void TearDown() override {
        SHA256Context::SetSigningKey(SHA256Context::kDefaultSigningKey);
        for (OpenFile& file : mFiles) {
            file.user.reset();
            file.file.reset();
            if (file.storage && file.storage->IsOpen()) file.storage->Close();
            file.storage.reset();
        }
        HBTest::EngineTest::TearDown();
    }

    OpenFile& NewFile(const char* name) {
        OpenFile& file = mFiles[mFileCount++];
        file.storage = std::make_unique<HBFile>(PathOf(name));
        EXPECT_TRUE(file.storage->CreateOpen(nullptr));
        file.file = std::make_unique<DBFile>(file.storage.get());
        file.user = std::make_unique<AuthFileUser>(&mSession, file.file.get());
        return file;
    }

    // A new catalog with a fixed id (and protection), with one entry per call of add,
    // committed.
    void MakeCatalog(OpenFile& file, const Bytes& id, bool required,
                     const std::function<void(DBAuthFileCatalog&)>& add = nullptr) {
        DBAuthFileCatalog& catalog = file.Catalog();
        ASSERT_EQ(catalog.Create(nullptr), 0);
        catalog.SetMemberData(KName, id.data(), id.size());
        catalog.SetRequiresAuthorization(required);
        if (add) add(catalog);
        ASSERT_EQ(catalog.Commit(true, nullptr), 0);
    }
    // An entry under a reserved key: its type, other file and secret, a name and a text;
    // the date key is stored only when given.
    static void AddEntry(DBAuthFileCatalog& catalog, const HBAbstractKey& key, int type, const Bytes& other,
                         const Bytes& secret, const Bytes& dateKey = Bytes()) {
        DBAuthFile entry(catalog, KNull);
        ASSERT_EQ(entry.Create(&key), 0);
        const unsigned char typeBytes[2] = {static_cast<unsigned char>(type >> 8), static_cast<unsigned char>(type)};
        entry.SetMemberData(KType, typeBytes, 2);
        entry.SetMemberData(DBAuthFile::KOtherFile, other.data(), other.size());
        ASSERT_EQ(entry.SetName(U("Opener")), 0);
        if (!dateKey.empty()) {
            Path date;
            date = KNull;
            std::memcpy(date.mKeyString, dateKey.data(), dateKey.size());
            entry.SetMemberData(DBAuthFile::KAuthDate, date);
        }
        entry.SetMemberData(DBAuthFile::KText, U("note"));
        entry.SetMemberData(DBAuthFile::KSecret, secret.data(), secret.size());
        ASSERT_EQ(entry.Commit(true, nullptr), 0);
    }

    // The protected file P authorises the opener O: P holds the hash made from O's token,
    // O the token for P.
    void MakeAuthorisedPair(const Bytes& hash = FromHex(kAuthorizationHash), const Bytes& token = kToken) {
        OpenFile& p = NewFile("protected.qx7");
        OpenFile& o = NewFile("opener.qx7");
        p.SetModCount(Bytes("\x01\x02\x03\x04", 4));
        o.SetModCount(Bytes("\x0a\x0b\x0c\x0d", 4));
        MakeCatalog(p, kProtectedId, true,
                    [&](DBAuthFileCatalog& c) { AddEntry(c, kEntryKey, DBAuthFile::kAuthorizedToOpenThis, kOpenerId, hash); });
        MakeCatalog(o, kOpenerId, false,
                    [&](DBAuthFileCatalog& c) { AddEntry(c, kEntryKey, DBAuthFile::kMayOpenProtected, kProtectedId, token); });
    }
    DBError Verify() { return mFiles[0].Catalog().VerifyAuthorization(*mFiles[1].user); }

    LockTest::ScriptedLockManager mLocks;
    DBSession mSession{7};
    OpenFile mFiles[2];
    int mFileCount = 0;
};

TEST_F(DBAuthFileTest, ChecksumsFeedTheStoredFieldsInOrder) {
    OpenFile& file = NewFile("sums.qx7");
    file.SetModCount(Bytes("\x01\x02\x03\x04", 4));
    const Bytes date("\x04\x03\x9f\xa0\xc5", 5);
    MakeCatalog(file, kProtectedId, true, [&](DBAuthFileCatalog& c) {
        AddEntry(c, kEntryKey, DBAuthFile::kAuthorizedToOpenThis, kOpenerId, Range(0x40, 32), date);
    });
    DBAuthFileCatalog& catalog = file.Catalog();
    CRC crc;
    catalog.ComputeCRC(crc);
    EXPECT_EQ(Hex(crc.mBytes, 16), kCatalogCRC);
    DBAuthFile entry(catalog, kEntryKey);
    entry.ComputeCRC(crc);
    EXPECT_EQ(Hex(crc.mBytes, 16), kEntryCRC);
    // Commits stored exactly these.
    unsigned char stored[16];
    unsigned long length = 0;
    ASSERT_TRUE(catalog.GetMemberData(KSummary, stored, length, sizeof stored));
    EXPECT_EQ(Hex(stored, length), kCatalogCRC);
    ASSERT_TRUE(entry.GetMemberData(KCount, stored, length, sizeof stored));
    EXPECT_EQ(Hex(stored, length), kEntryCRC);
    EXPECT_FALSE(catalog.HasBeenTampered());

    // Removing protection in an edit refreshes the checksum.
    ASSERT_EQ(catalog.Open(), 0);
    catalog.SetRequiresAuthorization(false);
    ASSERT_EQ(catalog.Commit(true, nullptr), 0);
    EXPECT_FALSE(catalog.GetRequiresAuthorization());
    ASSERT_TRUE(catalog.GetMemberData(KSummary, stored, length, sizeof stored));
    EXPECT_EQ(Hex(stored, length), kUnprotectedCatalogCRC);
    EXPECT_FALSE(catalog.HasBeenTampered());
}

TEST_F(DBAuthFileTest, AChangedByteOrAMissingChecksumIsTampering) {
    struct Case {
        const char* what;
        std::function<void(OpenFile&)> change;
    };
    const Case cases[] = {
        {"nothing", [](OpenFile&) {}},
        {"catalog id", [](OpenFile& f) { f.Put(f.CatalogNode(), KName, Range(0x11, 16)); }},
        {"protection removed", [](OpenFile& f) { f.Delete(f.CatalogNode(), KFlags); }},
        {"catalog checksum missing", [](OpenFile& f) { f.Delete(f.CatalogNode(), KSummary); }},
        {"catalog checksum short", [](OpenFile& f) { f.Put(f.CatalogNode(), KSummary, Range(0, 15)); }},
        {"modification count", [](OpenFile& f) { f.SetModCount(Bytes("\x01\x02\x03\x05", 4)); }},
        {"entry type", [](OpenFile& f) { f.Put(f.EntryNode(kEntryKey), KType, Bytes("\x00\x01", 2)); }},
        {"entry other file", [](OpenFile& f) { f.Put(f.EntryNode(kEntryKey), DBAuthFile::KOtherFile, Range(0x21, 16)); }},
        {"entry secret", [](OpenFile& f) { f.Put(f.EntryNode(kEntryKey), DBAuthFile::KSecret, Range(0x41, 32)); }},
        {"entry date", [](OpenFile& f) { f.Put(f.EntryNode(kEntryKey), DBAuthFile::KAuthDate, Bytes("\x04\x03\x9f\xa0\xc6", 5)); }},
        {"entry checksum missing", [](OpenFile& f) { f.Delete(f.EntryNode(kEntryKey), KCount); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        OpenFile& file = NewFile("tampered.qx7");
        file.SetModCount(Bytes("\x01\x02\x03\x04", 4));
        MakeCatalog(file, kProtectedId, true, [&](DBAuthFileCatalog& cat) {
            AddEntry(cat, kEntryKey, DBAuthFile::kAuthorizedToOpenThis, kOpenerId, Range(0x40, 32));
        });
        ASSERT_FALSE(file.Catalog().HasBeenTampered());
        c.change(file);
        EXPECT_EQ(file.Catalog().HasBeenTampered(), std::string(c.what) != "nothing");
    }
}

TEST_F(DBAuthFileTest, OnlyOldFilesMayLackTheCatalog) {
    struct Case {
        const char* what;
        Bytes version;  // empty: none stored
        bool tampered;
    };
    const Case cases[] = {
        {"no version", Bytes(), true},
        {"version 10", Bytes("\x00\x0a", 2), false},
        {"version 3", Bytes("\x00\x03", 2), false},
        {"version 11", Bytes("\x00\x0b", 2), true},
        {"version of 3 bytes", Bytes("\x00\x00\x0a", 3), true},
    };
    OpenFile& file = NewFile("old.qx7");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.version.empty()) {
            file.Delete(Join({&KStatus}), KVersion);
        } else {
            file.Put(Join({&KStatus}), KVersion, c.version);
        }
        EXPECT_EQ(file.Catalog().HasBeenTampered(), c.tampered);
    }
}

TEST_F(DBAuthFileTest, CreateGivesAFreshIdAndNoProtection) {
    OpenFile& file = NewFile("new.qx7");
    DBAuthFileCatalog& catalog = file.Catalog();
    ASSERT_EQ(catalog.Create(nullptr), 0);
    ASSERT_EQ(catalog.Commit(true, nullptr), 0);
    UUniqueID id;
    ASSERT_TRUE(catalog.GetUUID(id));
    EXPECT_FALSE(id == UUniqueID());
    EXPECT_FALSE(catalog.GetRequiresAuthorization());
    EXPECT_EQ(catalog.GetMemberCount(false), 0u);
    // A catalog without entries whose checksum matches is untouched.
    EXPECT_FALSE(catalog.HasBeenTampered());

    OpenFile& other = NewFile("other.qx7");
    ASSERT_EQ(other.Catalog().Create(nullptr), 0);
    UUniqueID otherId;
    ASSERT_TRUE(other.Catalog().GetUUID(otherId));
    EXPECT_FALSE(id == otherId);
    other.Catalog().Abort();
}

TEST_F(DBAuthFileTest, ProtectionFlagIsAnyNonZeroWord) {
    OpenFile& file = NewFile("flag.qx7");
    MakeCatalog(file, kProtectedId, false);
    DBAuthFileCatalog& catalog = file.Catalog();
    EXPECT_FALSE(catalog.GetRequiresAuthorization());
    ASSERT_EQ(catalog.Open(), 0);
    catalog.SetRequiresAuthorization(true);
    ASSERT_EQ(catalog.Commit(true, nullptr), 0);
    HBPosition root;
    ASSERT_TRUE(root.SetAnchorToRoot(file.storage.get()));
    unsigned char word[8];
    uint32_t size = 0;
    Path flags = Join({&KAuthFiles, &KIndex, &KFlags});
    ASSERT_EQ(root.Get(flags, word, size, sizeof word), HBPosition::kValue);
    root.Disassociate();
    EXPECT_EQ(Hex(word, size), "00000001");

    struct Case {
        Bytes stored;
        bool required;
    };
    const Case cases[] = {
        {Bytes("\x00\x00\x01\x00", 4), true},
        {Bytes("\x00\x00\x00\x00", 4), false},
        {Bytes("\x00\x00\x00", 3), true},  // damaged: kept closed
    };
    for (const Case& c : cases) {
        file.Put(file.CatalogNode(), KFlags, c.stored);
        EXPECT_EQ(catalog.GetRequiresAuthorization(), c.required) << Hex((const unsigned char*)c.stored.data(), c.stored.size());
    }
    // Outside an edit the flag does not change.
    catalog.SetRequiresAuthorization(false);
    EXPECT_TRUE(catalog.GetRequiresAuthorization());
}

TEST_F(DBAuthFileTest, FindGivesTheLastMatchingEntryInKeyOrder) {
    OpenFile& file = NewFile("find.qx7");
    const HBSerialKey<7> first(uint64_t(3)), second(uint64_t(9)), third(uint64_t(200));
    MakeCatalog(file, kProtectedId, false, [&](DBAuthFileCatalog& c) {
        AddEntry(c, first, DBAuthFile::kMayOpenProtected, kOpenerId, kToken);
        AddEntry(c, second, DBAuthFile::kMayOpenProtected, kOpenerId, kToken);
        AddEntry(c, third, DBAuthFile::kAuthorizedToOpenThis, kOpenerId, Range(0, 32));
    });
    DBAuthFileCatalog& catalog = file.Catalog();
    std::unique_ptr<DBAuthFile> found = catalog.Find(Id(kOpenerId), DBAuthFile::kMayOpenProtected);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->GetKey(), second);
    found = catalog.Find(Id(kOpenerId), DBAuthFile::kAuthorizedToOpenThis);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->GetKey(), third);
    EXPECT_FALSE(catalog.Find(Id(kProtectedId), DBAuthFile::kMayOpenProtected));
    // An id stored with a byte too many matches nothing.
    file.Put(file.EntryNode(second), DBAuthFile::KOtherFile, kOpenerId + "x");
    found = catalog.Find(Id(kOpenerId), DBAuthFile::kMayOpenProtected);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->GetKey(), first);
}

TEST_F(DBAuthFileTest, VerifyAcceptsTheTokenHashedUnderTheSigningKey) {
    MakeAuthorisedPair();
    EXPECT_EQ(Verify(), 0);
    SHA256 hash;
    DBAuthFileToken token;
    std::memcpy(token.mBytes, kToken.data(), 64);
    mFiles[0].Catalog().ComputeHash(Id(kOpenerId), 0x0a0b0c0d, token, hash);
    EXPECT_EQ(Hex(hash.mBytes, 32), kAuthorizationHash);
}

TEST_F(DBAuthFileTest, VerifyRefusesEveryBrokenLink) {
    struct Case {
        const char* what;
        std::function<void(DBAuthFileTest&, OpenFile& p, OpenFile& o)> change;
    };
    const Case cases[] = {
        {"a token byte", [](DBAuthFileTest&, OpenFile&, OpenFile& o) {
             Bytes token = kToken;
             token[17] ^= 1;
             o.Put(o.EntryNode(kEntryKey), DBAuthFile::KSecret, token);
         }},
        {"a token of 63 bytes", [](DBAuthFileTest&, OpenFile&, OpenFile& o) {
             o.Put(o.EntryNode(kEntryKey), DBAuthFile::KSecret, kToken.substr(0, 63));
         }},
        {"a hash of 31 bytes", [](DBAuthFileTest&, OpenFile& p, OpenFile&) {
             p.Put(p.EntryNode(kEntryKey), DBAuthFile::KSecret, FromHex(kAuthorizationHash).substr(0, 31));
         }},
        {"a hash of 33 bytes", [](DBAuthFileTest&, OpenFile& p, OpenFile&) {
             p.Put(p.EntryNode(kEntryKey), DBAuthFile::KSecret, FromHex(kAuthorizationHash) + "x");
         }},
        {"the opener's modification count", [](DBAuthFileTest&, OpenFile&, OpenFile& o) {
             o.SetModCount(Bytes("\x0a\x0b\x0c\x0e", 4));
         }},
        {"the opener's id", [](DBAuthFileTest&, OpenFile&, OpenFile& o) { o.Put(o.CatalogNode(), KName, Range(0x21, 16)); }},
        {"the opener without an id", [](DBAuthFileTest&, OpenFile&, OpenFile& o) { o.Delete(o.CatalogNode(), KName); }},
        {"the protected file's id", [](DBAuthFileTest&, OpenFile& p, OpenFile&) { p.Put(p.CatalogNode(), KName, Range(0x11, 16)); }},
        {"the opener's entry of the wrong type", [](DBAuthFileTest&, OpenFile&, OpenFile& o) {
             o.Put(o.EntryNode(kEntryKey), KType, Bytes("\x00\x00", 2));
         }},
        {"the opener without a catalog", [](DBAuthFileTest&, OpenFile&, OpenFile& o) { o.user->mWithCatalog = false; }},
        {"another signing key", [](DBAuthFileTest&, OpenFile&, OpenFile&) {
             SHA256Context::SetSigningKey(SHA256Context::kDefaultSigningKey);
         }},
        {"a protected file without entries", [](DBAuthFileTest&, OpenFile& p, OpenFile&) {
             p.Delete(Join({&KAuthFiles}), KItems);
             p.Put(p.CatalogNode(), KCount, Bytes(4, '\0'));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        MakeAuthorisedPair();
        ASSERT_EQ(Verify(), 0);
        c.change(*this, mFiles[0], mFiles[1]);
        const DBError error = Verify();
        EXPECT_EQ(error, DBAuthFileCatalogAccess::kNotAuthorized);
        // The error names the protected file and carries the opener's path.
        DBFileError info;
        ASSERT_TRUE(info.Retrieve(error));
        EXPECT_EQ(info.GetFileName(), U("protected.qx7"));
        EXPECT_EQ(info.mPath[0], mFiles[1].storage->GetUniversalPath().GetUserEntryFormat());
    }
}

}  // namespace
}  // namespace Quarn
