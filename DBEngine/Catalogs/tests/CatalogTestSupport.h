/*
 * Builds the stack under the catalog tests: a storage file, a DBFile over it and a DBFileUser over
 * that, dropped in the reverse order. Stored, StoredBytes and Children read the storage file from
 * its root, past the catalog objects, so a test can compare what was written with what an object
 * answers.
 */
#pragma once
// A database file with one file user, and a plain catalog of plain members on it, for the
// catalog tests. The file can be closed and opened again with every object made anew.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBCatalog.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBResource.h"
#include "DBEngine/Sessions/DBSession.h"
#include "HBAM/File/tests/HBTestSupport.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Tree/HPageLayer.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Text/unistring.h"

namespace Quarn::CatalogTest {

using Path = HBKey<HBAbstractKey::kMaxLength>;

class PlainCatalog : public DBCatalog {
public:
    PlainCatalog(const DBFileUser& user, int flags, const HBAbstractKey& path = KValueLists)
        : DBCatalog(user, path, flags) {
        mPath = path;
    }
    // LeaveFileUser is called here because mPath and this class's overrides are gone by the time
    // the base destructor runs.
    ~PlainCatalog() override { LeaveFileUser(); }
    DBCatalogMember* MakeMember(const HBAbstractKey& key) override { return new DBCatalogMember(*this, key); }
    void GetCatalogKeyPath(HBAbstractKey& path) const override { path = mPath; }

    Path mPath;
};

inline Path MakePath(std::initializer_list<const HBAbstractKey*> parts) {
    Path path{std::in_place, 0};
    for (const HBAbstractKey* part : parts) path.Append(*part);
    return path;
}

inline HBSerialKey<7> Serial(uint64_t value) {
    HBSerialKey<7> key{std::in_place, 0};
    key.SetSerialKeyValue(value);
    return key;
}

inline unistring Text(const char* s) {
    unistring text;
    text.ConvertFromStdString(s, 1);
    return text;
}

inline std::string Std(const unistring& text) {
    std::string out;
    // Keeps the low byte of each code unit, so texts beyond U+00FF do not come through intact.
    for (unsigned short u : text) out.push_back(char(u));
    return out;
}

class CatalogFile : public HBTest::EngineTest {
protected:
    void SetUp() override {
        unistring::SetupEncodingTable();
        HBTest::EngineTest::SetUp();
        HPageLayer::Install();
        mStorage = std::make_unique<HBFile>(PathOf("catalog.qx7"));
        ASSERT_TRUE(mStorage->CreateOpen(nullptr));
        MakeUser();
    }
    void TearDown() override {
        DropUser();
        // TearDown also runs after a failed assertion in SetUp, when the file may be missing or
        // not open.
        if (mStorage && mStorage->IsOpen()) mStorage->Close();
        mStorage.reset();
        // Texts a test opened go with its engine.
        DBResource::CloseResource();
        HBTest::EngineTest::TearDown();
    }
    void MakeUser() {
        mFile = std::make_unique<DBFile>(mStorage.get());
        mUser = std::make_unique<DBFileUser>(Locale(Locale::kEnglish), &mSession, mFile.get());
    }
    // Every catalog and member object must be gone first.
    void DropUser() {
        // The user was built on a pointer to the file object, so it goes first.
        mUser.reset();
        mFile.reset();
    }
    // The session stays the same throughout. A failed assertion returns from this method only, and
    // the calling test runs on.
    void Reopen() {
        DropUser();
        ASSERT_TRUE(mStorage->Close());
        mStorage = std::make_unique<HBFile>(PathOf("catalog.qx7"));
        ASSERT_TRUE(mStorage->Open(File::kReadWritePermission));
        MakeUser();
    }

    // What the database file itself holds: 0 nothing, 1 a value, 2 a node.
    int Stored(const HBAbstractKey& path) {
        HBPosition root;
        EXPECT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        return root.Get(path);
    }
    std::string StoredBytes(const HBAbstractKey& path) {
        HBPosition root;
        root.SetAnchorToRoot(mStorage.get());
        unsigned char buffer[512];
        uint32_t size = 0;
        if (root.Get(path, buffer, size, sizeof buffer) != HBPosition::kValue) return "<none>";
        return std::string(reinterpret_cast<char*>(buffer), size);
    }
    // The keys of the children of a node of the database file, in order.
    std::vector<std::string> Children(const HBAbstractKey& path) {
        std::vector<std::string> keys;
        HBPosition root, node;
        root.SetAnchorToRoot(mStorage.get());
        // A node that cannot be reached answers an empty list, just as one without children does.
        if (!node.GetAnchor(root, path)) return keys;
        HBKey<HBAbstractKey::kMaxLength> key;
        NullBlobProxy nothing;
        node.GetBegin();
        while (node.GetNext(key, nothing) != HBPosition::kNoEntry)
            keys.emplace_back(reinterpret_cast<const char*>(key.Bytes()), key.Length() + 1);
        return keys;
    }
    // The bytes of a key begin with its length, hence the + 1: a key of length 7 gives 8 bytes,
    // the first of them 7.
    static std::string KeyBytes(const HBAbstractKey& key) {
        return std::string(reinterpret_cast<const char*>(key.Bytes()), key.Length() + 1);
    }

    // Members are destroyed from the last to the first, so the user goes before the file, the
    // storage and the session it was built on.
    DBSession mSession{7};
    std::unique_ptr<HBFile> mStorage;
    std::unique_ptr<DBFile> mFile;
    std::unique_ptr<DBFileUser> mUser;
};

}  // namespace Quarn::CatalogTest
