#pragma once
// Database files of one session for the value-list tests: each with a file user whose
// rights come from a privilege set of its file (none: full access), value lists whose
// definitions the tests store as bytes, and file references between the files.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Catalogs/tests/CatalogTestSupport.h"
#include "DBEngine/Locks/tests/ScriptedLockManager.h"
#include "DBEngine/Schema/DBFileRefCatalog.h"
#include "DBEngine/Schema/DBPrivileges.h"
#include "DBEngine/Sessions/DBAuthenticate.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Tables/DBForeignDataSource.h"
#include "DBEngine/ValueLists/DBValueList.h"
#include "DBEngine/ValueLists/DBValueListCatalog.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/File/tests/HBTestSupport.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Tree/HPageLayer.h"
#include "Support/Files/UniversalPath.h"

namespace Quarn::ValueListTest {

using CatalogTest::Path;
using CatalogTest::Std;
inline unistring U(const char* text) { return CatalogTest::Text(text); }

inline std::string KeyBytes(const HBAbstractKey& key) {
    return std::string(reinterpret_cast<const char*>(key.Bytes()), key.Length() + 1);
}

inline HBSerialKey<7> Serial(uint64_t value) { return HBSerialKey<7>(value); }

// A stored definition, field by field (keys as member serials, 0 for KUnknown).
struct DefinitionBytes {
    uint8_t type = 0;
    uint16_t options = 0;
    uint64_t table = 0, field = 0, table2 = 0, field2 = 0, start = 0, file = 0, list = 0;
    uint16_t repetition = 1, repetition2 = 1;
    std::string separator = " ";  // ASCII only: SCSU passes it as it is

    std::string Bytes() const {
        auto key = [](uint64_t v) { return v ? KeyBytes(HBSerialKey<7>(v)) : std::string("\x02\x01\x00", 3); };
        std::string out;
        out.push_back(char(type));
        out.push_back(char(options >> 8));
        out.push_back(char(options));
        out += key(table) + key(field);
        out.push_back(char(repetition >> 8));
        out.push_back(char(repetition));
        out += key(table2) + key(field2);
        out.push_back(char(repetition2 >> 8));
        out.push_back(char(repetition2));
        out += key(start) + key(file) + key(list);
        // The string form: the unit count, then the SCSU bytes each exclusive-or 0x5A.
        out.push_back(char(separator.size()));
        for (char c : separator) out.push_back(char(c ^ 0x5A));
        out += std::string(4, '\0');  // an empty sort order
        return out;
    }
};

// A file user whose rights come from one privilege set (none: full access).
class RestrictedUser : public DBFileUser {
public:
    using DBFileUser::DBFileUser;
    bool HasGlobalAccess() const override { return mSet == nullptr; }
    DBPrivilegesRef GetPrivileges() const override { return mSet; }
    // The external source of every file reference, when the test sets one.
    DBForeignDataSource* GetForeignDataSource(const HBSerialKey<5>&, bool) const override { return mSource; }
    const DBPrivileges* mSet = nullptr;
    DBForeignDataSource* mSource = nullptr;
};

// A session whose open of a file not already open answers the error the test sets.
class ScriptedSession : public DBSession {
public:
    using DBSession::DBSession;
    DBError OpenFileUser(RefCountedObjPtr<DBFileUser>& out, const std::vector<UniversalPath>&, const DBFileUser*,
                         const DBAuthenticationInfo&, unsigned long) override {
        ++mOpens;
        out = nullptr;
        return mOpenError;
    }
    DBError OpenFileUserFailed(const DBError& error, const HBAbstractKey&, const DBFileUser&,
                               RefCountedObjPtr<DBFileUser>&) override {
        return error;
    }
    int mOpens = 0;
    int mOpenError = 802;
};

class ValueListFiles : public HBTest::EngineTest {
protected:
    struct OpenFile {
        std::string name;
        std::unique_ptr<HBFile> storage;
        std::unique_ptr<DBFile> file;
        RefCountedObjPtr<RestrictedUser> user;
    };

    void SetUp() override {
        unistring::SetupEncodingTable();
        HBTest::EngineTest::SetUp();
        HPageLayer::Install();
    }
    void TearDown() override {
        // The files' resolved references hold one another's users (in a loop, both ways):
        // they go first, so that every user goes before its file.
        for (auto& open : mFiles)
            if (open->user) open->user->ClearAliasCache();
        for (auto& open : mFiles) Drop(*open);
        mFiles.clear();
        DBData::ClearCachedTempBuffers();
        HBTest::EngineTest::TearDown();
    }
    void Drop(OpenFile& open) {
        if (open.user) mSession.RemoveFileUser(*open.user);
        open.user = nullptr;
        open.file.reset();
        if (open.storage && open.storage->IsOpen()) open.storage->Close();
        open.storage.reset();
    }
    void Attach(OpenFile& open) {
        open.file = std::make_unique<DBFile>(open.storage.get());
        open.user = new RestrictedUser(Locale(Locale::kEnglish), &mSession, open.file.get());
        mSession.AddFileUser(*open.user);
    }
    OpenFile& MakeFile(const std::string& name) {
        auto open = std::make_unique<OpenFile>();
        open->name = name;
        open->storage = std::make_unique<HBFile>(PathOf(name));
        EXPECT_TRUE(open->storage->CreateOpen(nullptr));
        Attach(*open);
        mFiles.push_back(std::move(open));
        return *mFiles.back();
    }
    // Closes the file and opens it again with every object made anew.
    void Reopen(OpenFile& open) {
        Drop(open);
        open.storage = std::make_unique<HBFile>(PathOf(open.name));
        ASSERT_TRUE(open.storage->Open(File::kReadWritePermission));
        Attach(open);
    }
    // A committed list with the name and the definition bytes (none: no KType); its key.
    // With rawName the name is stored as it is, past the name rules.
    HBSerialKey<7> AddList(DBFileUser& user, const char* name, const std::string& definition, bool rawName = false) {
        DBValueList list(user, KUnknown);
        EXPECT_EQ(list.Create(nullptr), 0);
        if (rawName)
            list.SetMemberData(KName, U(name));
        else
            EXPECT_EQ(list.SetName(U(name)), 0);
        if (!definition.empty()) list.SetMemberData(KType, definition.data(), definition.size());
        EXPECT_EQ(list.Commit(true, nullptr), 0);
        HBSerialKey<7> key{std::in_place, 0};
        key = list.GetKey();
        return key;
    }
    // A committed reference of the file user to the other file; its key.
    HBSerialKey<7> AddReference(DBFileUser& user, const char* name, const std::vector<UniversalPath>& paths) {
        DBFileReference reference(*user.GetFileRefCatalog());
        EXPECT_EQ(reference.Create(nullptr), 0);
        EXPECT_EQ(reference.SetName(U(name)), 0);
        EXPECT_TRUE(reference.SetUniversalPathList(paths));
        EXPECT_EQ(reference.Commit(true, nullptr), 0);
        HBSerialKey<7> key{std::in_place, 0};
        key = reference.GetKey();
        return key;
    }

    LockTest::ScriptedLockManager mLocks;
    ScriptedSession mSession{7};
    std::vector<std::unique_ptr<OpenFile>> mFiles;
};

// Files whose users' rights come from a privilege set the test writes.
class ValueListAccess : public ValueListFiles {
protected:
    // A privilege set of the file in force for its user: its file options, and the first
    // value-list level by member (for every other list 1, no access, or 3 when the options
    // allow new lists).
    void Restrict(OpenFile& open, uint16_t options, const std::vector<std::pair<HBSerialKey<7>, int>>& levels) {
        mPrivileges = std::make_unique<DBPrivilegesCatalog>(*open.user);
        ASSERT_EQ(mPrivileges->Create(nullptr), 0);
        ASSERT_EQ(mPrivileges->Commit(true, nullptr), 0);
        mSet = std::make_unique<DBPrivilegeSet>(*mPrivileges, KUnknown);
        ASSERT_EQ(mSet->Create(nullptr), 0);
        ASSERT_EQ(mSet->SetName(U("Clerks")), 0);
        const uint16_t stored = options ^ DBPrivilegeSet::kStoredInversion;
        const char word[2] = {char(stored >> 8), char(stored)};
        mSet->SetMemberData(DBPrivilegeSet::kOptionsKey, word, 2);
        // A set that allows new lists must allow modifying them too.
        DBPrivilegeSet::AccessQuad catalogWide;
        catalogWide.q[0] = (options & DBValueList::kNewValueListsOption) ? 3 : 1;
        mSet->SetApplicationAccess(KValueLists, catalogWide);
        for (const auto& [member, level] : levels) {
            Path key;
            key = KValueLists;
            ASSERT_TRUE(key.ConjoinData(member.Bytes()));
            DBPrivilegeSet::AccessQuad quad;
            quad.q[0] = level;
            mSet->SetApplicationAccess(key, quad);
        }
        ASSERT_EQ(mSet->Commit(true, nullptr), 0);
        open.user->mSet = mSet.get();
    }
    void TearDown() override {
        for (auto& open : mFiles) open->user->mSet = nullptr;
        mSet.reset();
        mPrivileges.reset();
        ValueListFiles::TearDown();
    }

    std::unique_ptr<DBPrivilegesCatalog> mPrivileges;
    std::unique_ptr<DBPrivilegeSet> mSet;
};

}  // namespace Quarn::ValueListTest
