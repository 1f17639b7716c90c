#include "DBEngine/Schema/DBFileRefCatalog.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Catalogs/DBMemberName.h"
#include "DBEngine/Locks/tests/ScriptedLockManager.h"
#include "DBEngine/Schema/DBAuthFile.h"
#include "DBEngine/Sessions/DBAuthenticate.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBRecoverInfo.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Tables/DBForeignDataSource.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/File/tests/HBTestSupport.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Tree/HPageLayer.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Runtime/Task.h"

namespace Quarn {
namespace {

using LockTest::ScriptedLockManager;
using Paths = std::vector<UniversalPath>;

unistring U(const char* text) {
    unistring out;
    out.ConvertFromStdString(text, 1);
    return out;
}

std::string S(const unistring& text) {
    std::string out;
    for (unsigned short unit : text) out.push_back(char(unit));
    return out;
}

UniversalPath MakePath(const unistring& type, const char* folders, const char* name) {
    UniversalPath path;
    path.mType = type;
    // Folders separated by '/', each ended by the separator; a leading '/' makes it absolute.
    for (const char* at = folders; *at; ++at)
        path.mPath.push_back(*at == '/' ? UniversalPath::kCharPathSeparator : (unsigned short)(unsigned char)*at);
    path.mName = U(name);
    return path;
}

std::string Masked(const std::string& ascii) {
    std::string out;
    for (char c : ascii) out.push_back(char(c ^ 0x5A));
    return out;
}

std::string ListBytes(const Paths& paths) {
    StringSwapStream stream;
    UniversalPathListToStream(paths, stream);
    return stream.str();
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

// A session whose open of a referenced file the test scripts: the candidates it was given
// are recorded, and it answers the file user set (or 100 without one).
class ScriptedSession : public DBSession {
public:
    using DBSession::DBSession;
    DBError OpenFileUser(RefCountedObjPtr<DBFileUser>& out, const Paths& paths, const DBFileUser*,
                         const DBAuthenticationInfo&, unsigned long) override {
        ++mOpens;
        mOpenedWith = paths;
        if (!mOpenable) return DBFileReference::kFileMissing;
        out = mOpenable;
        return 0;
    }
    DBError OpenFileUserFailed(const DBError& error, const HBAbstractKey&, const DBFileUser&,
                               RefCountedObjPtr<DBFileUser>&) override {
        ++mFailedHooks;
        return error;
    }
    DBError AddAuthorization(const DBError& error, const DBFileUser&, DBFileUser&) override {
        ++mAuthorizationHooks;
        return mAuthorize ? DBError(0) : error;
    }

    RefCountedObjPtr<DBFileUser> mOpenable;
    Paths mOpenedWith;
    int mOpens = 0, mFailedHooks = 0, mAuthorizationHooks = 0;
    bool mAuthorize = false;
};

class RequiresAuthorization : public DBAuthFileCatalogAccess {
public:
    bool GetRequiresAuthorization() const override { return true; }
    DBError VerifyAuthorization(const DBFileUser&) const override { return kNotAuthorized; }
};

// A file user whose external sources, protection and lifetime the test sets.
class TestFileUser : public DBFileUser {
public:
    TestFileUser(DBSession* session, DBFile* file, bool* destroyed)
        : DBFileUser(Locale(Locale::kEnglish), session, file), mDestroyed(destroyed) {}
    ~TestFileUser() override {
        if (mDestroyed) *mDestroyed = true;
    }
    DBForeignDataSource* GetForeignDataSource(const HBSerialKey<5>&, bool) const override {
        return mHasSource ? const_cast<DBForeignDataSource*>(&mSource) : nullptr;
    }
    const DBAuthFileCatalogAccess* GetAuthFileCatalog() const override { return mProtected ? &mAuth : nullptr; }

    bool* mDestroyed;
    bool mHasSource = false;
    bool mProtected = false;
    DBForeignDataSource mSource;
    RequiresAuthorization mAuth;
};

class DBFileRefTest : public HBTest::EngineTest {
protected:
    struct OpenFile {
        std::unique_ptr<HBFile> storage;
        std::unique_ptr<DBFile> file;
        RefCountedObjPtr<TestFileUser> user;
        bool destroyed = false;
    };

    void SetUp() override {
        unistring::SetupEncodingTable();
        HBTest::EngineTest::SetUp();
        HPageLayer::Install();
    }
    void TearDown() override {
        mSession.mOpenable = nullptr;
        for (auto& open : mFiles) {
            if (open->user) open->user->GetSession()->RemoveFileUser(*open->user);
            open->user = nullptr;
        }
        for (auto& open : mFiles) {
            open->file.reset();
            if (open->storage && open->storage->IsOpen()) open->storage->Close();
        }
        mFiles.clear();
        HBTest::EngineTest::TearDown();
    }

    // A new database file and a file user of it in the session, listed there unless said.
    OpenFile& MakeFile(const std::string& name, DBSession& session, bool listed = true) {
        auto open = std::make_unique<OpenFile>();
        open->storage = std::make_unique<HBFile>(PathOf(name));
        EXPECT_TRUE(open->storage->CreateOpen(nullptr));
        open->file = std::make_unique<DBFile>(open->storage.get());
        open->user = new TestFileUser(&session, open->file.get(), &open->destroyed);
        if (listed) session.AddFileUser(*open->user);
        mFiles.push_back(std::move(open));
        return *mFiles.back();
    }

    // A committed reference of the file user with the name and paths; its key.
    HBSerialKey<7> AddReference(DBFileUser& user, const char* name, const Paths& paths) {
        DBFileReference reference(*user.GetFileRefCatalog());
        EXPECT_EQ(reference.Create(nullptr), 0);
        EXPECT_EQ(reference.SetName(U(name)), 0);
        EXPECT_TRUE(reference.SetUniversalPathList(paths));
        EXPECT_EQ(reference.Commit(true, nullptr), 0);
        HBSerialKey<7> key{std::in_place, 0};
        key = reference.GetKey();
        return key;
    }

    // Stores bytes under the reference's node in the database file.
    void PutMemberBytes(const OpenFile& open, const HBAbstractKey& member, const HBAbstractKey& key,
                        const std::string& bytes) {
        HBKey<HBAbstractKey::kMaxLength> path{std::in_place, 0};
        path.Concat(KFileReferences, KItems, member);
        HBPosition node(open.storage.get(), path);
        ASSERT_TRUE(node.Put(key, bytes.data(), uint32_t(bytes.size())));
        node.Disassociate();
        open.user->NotifyCatalogChange(KNull, true);
    }

    std::string StoredBytes(const OpenFile& open, const HBAbstractKey& member, const HBAbstractKey& key) {
        HBKey<HBAbstractKey::kMaxLength> path{std::in_place, 0};
        path.Concat(KFileReferences, KItems, member, key);
        HBPosition root(open.storage.get(), KNull);
        std::string bytes;
        StringProxy<char> proxy(bytes);
        const bool whole = root.IsWholeValue(root.Get(path, proxy));
        root.Disassociate();
        return whole ? bytes : "<none>";
    }

    ScriptedLockManager mLocks;
    ScriptedSession mSession{7};
    ScriptedSession mOtherSession{8};
    std::vector<std::unique_ptr<OpenFile>> mFiles;
};

// ---- the stored path list ----

TEST_F(DBFileRefTest, PathListIsWrittenInItsStoredFormAndReadBack) {
    OpenFile& open = MakeFile("Main.qx7", mSession);
    const Paths paths = {MakePath(U("file"), "", "A.qx7"), MakePath(UniversalPath::kType_Odbc, "", "Sales")};
    const HBSerialKey<7> key = AddReference(*open.user, "Both", paths);
    // The count, then per path its type, path and name: a unit count and the SCSU bytes
    // (plain ASCII stays as it is), each stored exclusive-or 0x5A.
    const std::string expected = std::string("\0\0\0\2", 4) + "\x04" + Masked("file") + std::string("\0", 1) + "\x05" +
                                 Masked("A.qx7") + "\x04" + Masked("odbc") + std::string("\0", 1) + "\x05" +
                                 Masked("Sales");
    EXPECT_EQ(StoredBytes(open, key, KPathString), expected);

    DBFileReference reference(*open.user, key);
    Paths read;
    reference.GetUniversalPathList(read);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_TRUE(read[0] == paths[0]);
    EXPECT_TRUE(read[1] == paths[1]);
}

TEST_F(DBFileRefTest, DamagedPathListsAreRefusedWhole) {
    const std::string one = ListBytes({MakePath(U("file"), "", "A")});
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"no bytes", ""},
        {"count cut short", std::string("\0\0\0", 3)},
        {"count above the paths there", std::string("\0\0\0\2", 4) + one.substr(4)},
        {"huge count", std::string("\xFF\xFF\xFF\xFF", 4) + one.substr(4)},
        {"string cut short", one.substr(0, one.size() - 1)},
        {"string count beyond the bytes", std::string("\0\0\0\1", 4) + "\x7F" + Masked("file")},
        {"malformed string count", std::string("\0\0\0\1", 4) + "\xC0" + Masked("file")},
        {"bytes after the last path", one + "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Paths paths = {MakePath(U("file"), "", "left.qx7")};
        EXPECT_FALSE(DBFileReference::ParseUniversalPathList(c.bytes.data(), c.bytes.size(), paths, false));
        EXPECT_TRUE(paths.empty());
    }
    Paths paths;
    ASSERT_TRUE(DBFileReference::ParseUniversalPathList(one.data(), one.size(), paths, false));
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(S(paths[0].mName), "A");
}

TEST_F(DBFileRefTest, FirstPathDsnAndForeignKindFollowTheStoredList) {
    OpenFile& open = MakeFile("Main.qx7", mSession);
    const struct {
        const char* what;
        Paths paths;
        const char* firstName;
        bool foreign;
    } cases[] = {
        {"odbc source", {MakePath(UniversalPath::kType_Odbc, "", "Sales"), MakePath(U("file"), "", "B.qx7")}, "Sales",
         true},
        {"hosted-service source", {MakePath(UniversalPath::kType_Ombrel, "", "Crm")}, "Crm", true},
        {"database file", {MakePath(U("file"), "", "B.qx7"), MakePath(UniversalPath::kType_Odbc, "", "X")}, "B.qx7",
         false},
        {"no paths", {}, "", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const HBSerialKey<7> key = AddReference(*open.user, ("R" + std::to_string(n++)).c_str(), c.paths);
        DBFileReference reference(*open.user, key);
        UniversalPath first = MakePath(U("file"), "", "stale");
        reference.GetFirstUniversalPath(first);
        EXPECT_EQ(S(first.mName), c.firstName);
        if (c.paths.empty()) {
            EXPECT_TRUE(first.mType.empty() && first.mPath.empty());
        }
        unistring dsn;
        reference.GetDsn(dsn);
        EXPECT_EQ(S(dsn), c.firstName);
        EXPECT_EQ(reference.IsForeignReference(), c.foreign);
    }
    // A damaged list reads as none.
    const HBSerialKey<7> damaged = AddReference(*open.user, "Damaged", {MakePath(UniversalPath::kType_Odbc, "", "S")});
    PutMemberBytes(open, damaged, KPathString, std::string("\0\0\0\3", 4));
    DBFileReference reference(*open.user, damaged);
    std::unique_ptr<Paths> paths(reference.GetUniversalPathList());
    EXPECT_TRUE(paths->empty());
    EXPECT_FALSE(reference.IsForeignReference());
}

TEST_F(DBFileRefTest, TwoReferencesMayNotShareAName) {
    OpenFile& open = MakeFile("Main.qx7", mSession);
    const HBSerialKey<7> first = AddReference(*open.user, "Orders", {});
    DBFileReference second(*open.user->GetFileRefCatalog());
    ASSERT_EQ(second.Create(nullptr), 0);
    EXPECT_EQ(second.SetName(U("Orders")), DBMemberName::kDuplicateName);
    EXPECT_EQ(second.SetName(U("")), DBMemberName::kInvalidName);
    second.Abort();
    // A reference keeps its own name.
    DBFileReference same(*open.user, first);
    EXPECT_EQ(same.ValidateName(U("Orders")), 0);
}

// ---- recovery ----

TEST_F(DBFileRefTest, RecoveryRewritesOnlyDamagedListsKeepingTheSoundPaths) {
    OpenFile& open = MakeFile("Main.qx7", mSession);
    const UniversalPath a = MakePath(U("file"), "", "A.qx7"), c = MakePath(U("file"), "/Data/", "C.qx7");
    UniversalPath invalid = MakePath(U("file"), "Data", "B.qx7");  // a folder without its separator
    ASSERT_FALSE(invalid.IsValid());
    const std::string threeWithInvalid = ListBytes({a, invalid, c});
    const std::string twoSound = ListBytes({a, c});
    const struct {
        const char* what;
        std::string stored;
        bool rewritten;
        std::vector<std::string> names;  // what the list holds afterwards
    } cases[] = {
        {"second of three invalid", threeWithInvalid, true, {"A.qx7", "C.qx7"}},
        {"count above the paths", std::string("\0\0\0\3", 4) + twoSound.substr(4), true, {"A.qx7", "C.qx7"}},
        {"cut inside the second path", twoSound.substr(0, twoSound.size() - 2), true, {"A.qx7"}},
        {"cut inside the count", std::string("\0\0", 2), true, {}},
        {"sound list", twoSound, false, {"A.qx7", "C.qx7"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const HBSerialKey<7> key = AddReference(*open.user, ("R" + std::to_string(n++)).c_str(), {});
        PutMemberBytes(open, key, KPathString, c.stored);
        DBFileReference reference(*open.user, key);
        ASSERT_EQ(reference.Open(), 0);
        EXPECT_EQ(reference.RecoverPathList(), c.rewritten);
        ASSERT_EQ(reference.Commit(true, nullptr), 0);
        Paths paths;
        reference.GetUniversalPathList(paths);
        std::vector<std::string> names;
        for (const UniversalPath& path : paths) names.push_back(S(path.mName));
        EXPECT_EQ(names, c.names);
        if (!c.rewritten) {
            EXPECT_EQ(StoredBytes(open, key, KPathString), c.stored);
        }
    }
}

TEST_F(DBFileRefTest, CatalogRecoveryNamesNamelessReferencesAndDropsInvalidPaths) {
    OpenFile& open = MakeFile("Main.qx7", mSession);
    const UniversalPath a = MakePath(U("file"), "", "A.qx7"), c = MakePath(U("file"), "/Data/", "C.qx7");
    const UniversalPath invalid = MakePath(U("file"), "Data", "B.qx7");
    const HBSerialKey<7> sound = AddReference(*open.user, "Recovered", {a, c});
    const HBSerialKey<7> damaged = AddReference(*open.user, "Damaged", {a});
    const HBSerialKey<7> nameless = AddReference(*open.user, "Nameless", {c});
    DBFileRefCatalog& catalog = *open.user->GetFileRefCatalog();
    auto recover = [&](RecoverInfo& info) {
        Task task(0, 1, 0, 0, nullptr);
        ASSERT_TRUE(catalog.Recover(task, unistring(), info));
    };
    RecoverInfo clean;
    recover(clean);

    PutMemberBytes(open, damaged, KPathString, ListBytes({a, invalid, c}));
    {
        HBKey<HBAbstractKey::kMaxLength> path{std::in_place, 0};
        path.Concat(KFileReferences, KItems, nameless, KName);
        HBPosition root(open.storage.get(), KNull);
        ASSERT_TRUE(root.Delete(path));
        root.Disassociate();
    }
    const std::string soundBytes = StoredBytes(open, sound, KPathString);
    RecoverInfo info;
    recover(info);
    // Each repaired reference counted once.
    EXPECT_EQ(info.mRepairedCount - clean.mRepairedCount, 2u);

    auto names = [&](const HBSerialKey<7>& key) {
        Paths paths;
        DBFileReference(*open.user, key).GetUniversalPathList(paths);
        std::vector<std::string> out;
        for (const UniversalPath& path : paths) out.push_back(S(path.mName));
        return out;
    };
    EXPECT_EQ(names(damaged), (std::vector<std::string>{"A.qx7", "C.qx7"}));
    EXPECT_EQ(S(DBFileReference(*open.user, nameless).GetName()), "Recovered 2");
    EXPECT_EQ(names(nameless), (std::vector<std::string>{"C.qx7"}));
    EXPECT_EQ(StoredBytes(open, sound, KPathString), soundBytes);
    EXPECT_EQ(S(DBFileReference(*open.user, sound).GetName()), "Recovered");
}

// ---- resolution ----

TEST_F(DBFileRefTest, AnOpenFileResolvesByTheFirstCandidateThatNamesOne) {
    OpenFile& main = MakeFile("Main.qx7", mSession);
    OpenFile& second = MakeFile("Second.qx7", mSession);
    OpenFile& third = MakeFile("Third.qx7", mSession);
    UniversalPath missing = PathOf("Missing.qx7");
    UniversalPath relative = MakePath(U("file"), "", "Third");  // beside the parent, its extension added
    UniversalPath unixPath = PathOf("Second.qx7");
    unixPath.mType = DBFileReference::kPathType_Local_Unix;  // dropped by the search
    const struct {
        const char* what;
        Paths paths;
        const DBFileUser* expected;
    } cases[] = {
        {"first open candidate", {missing, PathOf("Third.qx7"), PathOf("Second.qx7")}, third.user.Get()},
        {"order of the candidates, not of the files", {PathOf("Second.qx7"), PathOf("Third.qx7")}, second.user.Get()},
        {"relative name without extension", {relative}, third.user.Get()},
        {"unix paths dropped", {unixPath, relative}, third.user.Get()},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const HBSerialKey<7> key = AddReference(*main.user, ("R" + std::to_string(n++)).c_str(), c.paths);
        DBFileReference reference(*main.user, key);
        RefCountedObjPtr<DBFileUser> out;
        EXPECT_EQ(reference.GetReferencedFileUser(out, false, false), 0);
        EXPECT_EQ(out.Get(), c.expected);
    }
    EXPECT_EQ(mSession.mOpens, 0);
}

TEST_F(DBFileRefTest, UnopenedFilesAreOpenedOnlyWhenInteractiveAndFailuresAreCachedUntilRetried) {
    OpenFile& main = MakeFile("Main.qx7", mSession);
    const HBSerialKey<7> key = AddReference(*main.user, "Other", {PathOf("Other.qx7")});
    DBFileReference reference(*main.user, key);
    DBFileUser* nullUser = &mSession.GetNullFileUser();

    // Not open, without interaction: 100 and nothing cached.
    RefCountedObjPtr<DBFileUser> out;
    EXPECT_EQ(reference.GetReferencedFileUser(out, false, false), DBFileReference::kFileMissing);
    EXPECT_TRUE(main.user->GetAliasKeys().empty());
    EXPECT_EQ(mSession.mOpens, 0);

    // With interaction the open fails: the null file user, cached.
    EXPECT_EQ(reference.GetReferencedFileUser(out, true, false), DBFileReference::kFileMissing);
    EXPECT_EQ(out.Get(), nullUser);
    EXPECT_EQ(mSession.mOpens, 1);
    EXPECT_EQ(mSession.mFailedHooks, 1);
    EXPECT_EQ(main.user->GetAliasKeys().size(), 1u);
    // The cached failure answers 0 without asking again.
    out = nullptr;
    EXPECT_EQ(reference.GetReferencedFileUser(out, true, false), 0);
    EXPECT_EQ(out.Get(), nullUser);
    EXPECT_EQ(mSession.mOpens, 1);
    // A retry that fails again still answers the cached failure.
    EXPECT_EQ(reference.GetReferencedFileUser(out, true, true), 0);
    EXPECT_EQ(out.Get(), nullUser);
    EXPECT_EQ(mSession.mOpens, 2);

    // A retry that succeeds replaces the entry.
    OpenFile& other = MakeFile("Other.qx7", mSession, false);
    mSession.mOpenable = other.user.Get();
    EXPECT_EQ(reference.GetReferencedFileUser(out, true, true), 0);
    EXPECT_EQ(out.Get(), other.user.Get());
    DBFileUser::AliasInfo entry;
    ASSERT_TRUE(main.user->GetAlias(key, entry));
    EXPECT_EQ(entry.mFileUser.Get(), other.user.Get());
    EXPECT_EQ(entry.mModCount, reference.GetModCount());
}

TEST_F(DBFileRefTest, MissingReferencesAndUnconnectedSourcesResolveToTheNullFileUser) {
    OpenFile& main = MakeFile("Main.qx7", mSession);
    DBFileUser* nullUser = &mSession.GetNullFileUser();
    RefCountedObjPtr<DBFileUser> out;

    // A key no reference has: 114, even when interactive, and nothing is opened.
    DBFileReference gone(*main.user, HBSerialKey<7>(uint64_t(99)));
    EXPECT_EQ(gone.GetReferencedFileUser(out, true, false), DBFileReference::kFileReferenceMissing);
    EXPECT_EQ(out.Get(), nullUser);
    EXPECT_EQ(mSession.mOpens, 0);

    // An external source: the referencing file itself once it has the source.
    const HBSerialKey<7> odbc =
        AddReference(*main.user, "Sales", {MakePath(UniversalPath::kType_Odbc, "", "Sales"), PathOf("Main.qx7")});
    DBFileReference source(*main.user, odbc);
    EXPECT_EQ(source.GetReferencedFileUser(out, false, false), DBFileReference::kFileMissing);
    EXPECT_EQ(out.Get(), nullUser);
    main.user->mHasSource = true;
    EXPECT_EQ(source.GetReferencedFileUser(out, false, false), 0);
    EXPECT_EQ(out.Get(), main.user.Get());
    EXPECT_EQ(mSession.mOpens, 0);
}

TEST_F(DBFileRefTest, AProtectedFileNeedsTheSessionsAuthorisation) {
    OpenFile& main = MakeFile("Main.qx7", mSession);
    OpenFile& locked = MakeFile("Locked.qx7", mSession);
    locked.user->mProtected = true;
    const HBSerialKey<7> key = AddReference(*main.user, "Locked", {PathOf("Locked.qx7")});
    DBFileReference reference(*main.user, key);
    RefCountedObjPtr<DBFileUser> out;
    EXPECT_EQ(reference.GetReferencedFileUser(out, false, false), DBAuthFileCatalogAccess::kNotAuthorized);
    EXPECT_EQ(out.Get(), &mSession.GetNullFileUser());
    EXPECT_EQ(mSession.mAuthorizationHooks, 0);
    EXPECT_TRUE(main.user->GetAliasKeys().empty());
    // Interactive: the session's hook decides.
    mSession.mAuthorize = true;
    EXPECT_EQ(reference.GetReferencedFileUser(out, true, false), 0);
    EXPECT_EQ(out.Get(), locked.user.Get());
    EXPECT_EQ(mSession.mAuthorizationHooks, 1);
}

TEST_F(DBFileRefTest, TheSessionsKindNarrowsTheCandidatesItOpens) {
    OpenFile& main = MakeFile("Main.qx7", mSession);
    const UniversalPath hosted = MakePath(UniversalPath::kType_QXNet, "/host.example/", "Shared.qx7");
    const UniversalPath local = PathOf("Absent.qx7");
    const UniversalPath relative = MakePath(U("file"), "", "Beside.qx7");
    OpenFile& elsewhere = MakeFile("Elsewhere.qx7", mOtherSession);  // open in another session only
    const struct {
        int kind;
        Paths candidates;
        std::vector<std::string> opened;  // names handed to the open; "-" when none was tried
    } cases[] = {
        {0, {hosted, local, relative}, {"Shared.qx7", "Absent.qx7", "Beside.qx7"}},
        {1, {hosted, local, relative}, {"Absent.qx7", "Beside.qx7"}},
        {2, {hosted, local, relative}, {"Shared.qx7", "Beside.qx7"}},
        {3, {hosted, local}, {}},
        {3, {local, PathOf("Elsewhere.qx7")}, {"Absent.qx7", "Elsewhere.qx7"}},
        {4, {hosted, local}, {"-"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        mSession.SetKind(c.kind);
        mSession.mOpens = 0;
        mSession.mOpenedWith.clear();
        const HBSerialKey<7> key = AddReference(*main.user, ("R" + std::to_string(n++)).c_str(), c.candidates);
        DBFileReference reference(*main.user, key);
        RefCountedObjPtr<DBFileUser> out;
        EXPECT_EQ(reference.GetReferencedFileUser(out, true, false), DBFileReference::kFileMissing);
        std::vector<std::string> opened;
        if (mSession.mOpens == 0) opened.push_back("-");
        for (const UniversalPath& path : mSession.mOpenedWith) opened.push_back(S(path.mName));
        EXPECT_EQ(opened, c.opened);
    }
    (void)elsewhere;
}

TEST_F(DBFileRefTest, ClearingCachedDataDropsOnlyEditedOrDeletedReferences) {
    OpenFile& main = MakeFile("Main.qx7", mSession);
    MakeFile("B.qx7", mSession);
    MakeFile("C.qx7", mSession);
    const HBSerialKey<7> kept = AddReference(*main.user, "B", {PathOf("B.qx7")});
    const HBSerialKey<7> edited = AddReference(*main.user, "C", {PathOf("C.qx7")});
    const HBSerialKey<7> deleted = AddReference(*main.user, "D", {PathOf("B.qx7")});
    for (const HBSerialKey<7>* key : {&kept, &edited, &deleted}) {
        DBFileReference reference(*main.user, *key);
        RefCountedObjPtr<DBFileUser> out;
        ASSERT_EQ(reference.GetReferencedFileUser(out, false, false), 0);
    }
    ASSERT_EQ(main.user->GetAliasKeys().size(), 3u);
    {
        DBFileReference reference(*main.user, edited);
        ASSERT_EQ(reference.Open(), 0);
        ASSERT_EQ(reference.SetName(U("C2")), 0);
        ASSERT_EQ(reference.Commit(true, nullptr), 0);
    }
    {
        // Taken out of the file behind the catalog's back.
        HBKey<HBAbstractKey::kMaxLength> path{std::in_place, 0};
        path.Concat(KFileReferences, KItems, deleted);
        HBPosition root(main.storage.get(), KNull);
        ASSERT_TRUE(root.Delete(path));
        root.Disassociate();
    }
    main.user->GetFileRefCatalog()->ClearCachedData();
    const auto left = main.user->GetAliasKeys();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].first, kept);
    // One reference's own clearing drops its entry alone.
    main.user->GetFileRefCatalog()->ClearCachedData(kept, nullptr);
    EXPECT_TRUE(main.user->GetAliasKeys().empty());
}

TEST_F(DBFileRefTest, TwoFilesNamingEachOtherCloseWhenTheyLeaveTheSession) {
    OpenFile& a = MakeFile("A.qx7", mSession);
    OpenFile& b = MakeFile("B.qx7", mSession);
    const HBSerialKey<7> toB = AddReference(*a.user, "B", {PathOf("B.qx7")});
    const HBSerialKey<7> toA = AddReference(*b.user, "A", {PathOf("A.qx7")});
    {
        RefCountedObjPtr<DBFileUser> out;
        ASSERT_EQ(DBFileReference(*a.user, toB).GetReferencedFileUser(out, false, false), 0);
        ASSERT_EQ(DBFileReference(*b.user, toA).GetReferencedFileUser(out, false, false), 0);
    }
    // The test's own references go; the session's and each other's remain.
    TestFileUser* userA = a.user.Get();
    TestFileUser* userB = b.user.Get();
    a.user = nullptr;
    b.user = nullptr;
    EXPECT_FALSE(a.destroyed || b.destroyed);
    mSession.RemoveFileUser(*userA);
    mSession.RemoveFileUser(*userB);
    EXPECT_TRUE(a.destroyed);
    EXPECT_TRUE(b.destroyed);
}

// ---- the calculation scramble ----

TEST_F(DBFileRefTest, KeystreamIsPbkdf2OfOneIterationAsRfc6070Gives) {
    unsigned char keystream[DBFileReference::kKeystreamLength];
    ASSERT_TRUE(DBFileReference::DeriveCodedStreamKeystream("password", 8, "salt", 4, keystream));
    // RFC 6070, c = 1, dkLen = 20.
    EXPECT_EQ(Hex(keystream, 20), "0c60c80f961f0e71f3a9b524af6012062fe037a6");
    // The rest of the 256 bytes as OpenSSL derives them.
    unsigned char expected[256];
    ASSERT_EQ(PKCS5_PBKDF2_HMAC("password", 8, reinterpret_cast<const unsigned char*>("salt"), 4, 1, EVP_sha1(), 256,
                                expected),
              1);
    EXPECT_EQ(Hex(keystream, 256), Hex(expected, 256));
}

TEST_F(DBFileRefTest, ScrambleSecretsCarryTheFileValueAndTheKeyAtTheirEnds) {
    unsigned char password[8], salt[8];
    HBKey<8> key{std::in_place, 0};
    key.Concat(KUserNameCalc, KFormula);
    ASSERT_TRUE(DBFileReference::MakeCodedStreamSecrets(0x01020304, key, password, salt));
    EXPECT_EQ(Hex(password, 8), "f27361dd01020304");
    EXPECT_EQ(Hex(salt, 8), "7e43550401730105");  // the constant, then 04 01 73 01 05
    // A key that cannot fit beside its count byte is refused.
    HBKey<12> longKey{std::in_place, 0};
    longKey.Concat(KUserNameCalc, KFormula, KPolish, KName);
    EXPECT_FALSE(DBFileReference::MakeCodedStreamSecrets(0, longKey, password, salt));
}

TEST_F(DBFileRefTest, CopyCodedStreamIsItsOwnInverse) {
    OpenFile& open = MakeFile("Main.qx7", mSession);
    HBPosition plain(open.storage.get(), HBKey<3>(std::in_place, 2, 1, 0x41));
    HBPosition coded(open.storage.get(), HBKey<3>(std::in_place, 2, 1, 0x42));
    HBPosition back(open.storage.get(), HBKey<3>(std::in_place, 2, 1, 0x43));
    HBKey<8> key{std::in_place, 0};
    key.Concat(KPasswordCalc, KPolish);
    // Longer than the keystream, so that it repeats.
    std::string text;
    for (int i = 0; i < 700; ++i) text.push_back(char('a' + i % 26));
    ASSERT_TRUE(plain.Put(key, text.data(), uint32_t(text.size())));

    const uint32_t fileValue = 0xCAFEF00D;
    ASSERT_TRUE(DBFileReference::CopyCodedStream(fileValue, plain, coded, key));
    std::string scrambled;
    StringProxy<char> proxy(scrambled);
    ASSERT_EQ(coded.Get(key, proxy), HBPosition::kNode);  // written in the big form, whatever its length
    // Each byte XORed with PBKDF2 of the typed secrets, at its offset modulo 256.
    const unsigned char password[8] = {0xF2, 0x73, 0x61, 0xDD, 0xCA, 0xFE, 0xF0, 0x0D};
    const unsigned char salt[8] = {0x7E, 0x43, 0x55, 0x04, 0x01, 0x74, 0x01, 0x06};
    unsigned char stream[256];
    ASSERT_EQ(PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password), 8, salt, 8, 1, EVP_sha1(), 256, stream), 1);
    ASSERT_EQ(scrambled.size(), text.size());
    for (size_t i = 0; i < text.size(); ++i) ASSERT_EQ(uint8_t(scrambled[i]), uint8_t(text[i]) ^ stream[i % 256]) << i;

    ASSERT_TRUE(DBFileReference::CopyCodedStream(fileValue, coded, back, key));
    std::string restored;
    StringProxy<char> restoredProxy(restored);
    ASSERT_EQ(back.Get(key, restoredProxy), HBPosition::kNode);
    EXPECT_EQ(restored, text);
    // Another file value does not restore it.
    ASSERT_TRUE(DBFileReference::CopyCodedStream(fileValue + 1, coded, back, key));
    restored.clear();
    StringProxy<char> otherProxy(restored);
    ASSERT_EQ(back.Get(key, otherProxy), HBPosition::kNode);
    EXPECT_NE(restored, text);
    // A missing value leaves nothing in the target.
    ASSERT_TRUE(plain.Delete(key));
    EXPECT_TRUE(DBFileReference::CopyCodedStream(fileValue, plain, back, key));
    EXPECT_EQ(back.Get(key), HBPosition::kNoEntry);
    for (HBPosition* pos : {&plain, &coded, &back}) pos->Disassociate();
}

TEST_F(DBFileRefTest, OdbcFlagsChooseTheAuthenticationAndNoUnscrambledCopyStays) {
    OpenFile& open = MakeFile("Main.qx7", mSession);
    const HBSerialKey<7> key = AddReference(*open.user, "Sales", {MakePath(UniversalPath::kType_Odbc, "", "Sales")});
    {
        DBFileReference reference(*open.user, key);
        ASSERT_EQ(reference.Open(), 0);
        reference.SetMemberData(KSsoSpn, U("HTTP/sql.example"));
        ASSERT_EQ(reference.Commit(true, nullptr), 0);
    }
    HBKey<8> formula{std::in_place, 0};
    formula.Concat(KUserNameCalc, KFormula);
    PutMemberBytes(open, key, formula, "scrambled");
    const struct {
        const char* what;
        std::string flags;  // "<none>": no entry
        int mode;
        const char* spn;
    } cases[] = {
        {"absent", "<none>", DBAuthenticationInfo::kUserNamePassword, ""},
        {"no credentials", std::string("\0\x01", 2), DBAuthenticationInfo::kUserNamePassword, ""},
        {"single sign-on", std::string("\0\x20", 2), DBAuthenticationInfo::kSingleSignOn, "HTTP/sql.example"},
        {"bit 0 wins", std::string("\0\x21", 2), DBAuthenticationInfo::kUserNamePassword, ""},
        {"calculations", std::string("\0\0", 2), DBAuthenticationInfo::kUserNamePassword, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.flags == "<none>") {
            HBKey<HBAbstractKey::kMaxLength> path{std::in_place, 0};
            path.Concat(KFileReferences, KItems, key, KODBCFlags);
            HBPosition root(open.storage.get(), KNull);
            root.Delete(path);
            root.Disassociate();
        } else {
            PutMemberBytes(open, key, KODBCFlags, c.flags);
        }
        DBFileReference reference(*open.user, key);
        DBAuthenticationInfo info;
        info.SetToUserNamePassword(U("old"), U("old"));
        info.mSPN = U("old");
        reference.GetOdbcAuthentication(info);
        EXPECT_EQ(info.mFlags, c.mode);
        EXPECT_EQ(S(info.mSPN), c.spn);
        // The user-name calculation has no compiled stream and there is no password
        // calculation: both credentials are empty.
        EXPECT_TRUE(info.GetUserName().empty());
        EXPECT_TRUE(info.GetPassword().empty());
    }
    // Scrambled calculations give the credentials they evaluate to without a record.
    const uint32_t fileValue = open.user->GetDatabaseFile()->GetFileValue();
    HBKey<HBAbstractKey::kMaxLength> member{std::in_place, 0};
    member.Concat(KFileReferences, KItems, key);
    HBPosition plain(open.storage.get(), HBKey<3>(std::in_place, 2, 1, 0x41));
    HBPosition stored(open.storage.get(), member);
    for (const auto& [calc, text] : {std::pair<const HBAbstractKey*, const char*>{&KUserNameCalc, "sa"},
                                     std::pair<const HBAbstractKey*, const char*>{&KPasswordCalc, "secret"}}) {
        DBData value;
        ASSERT_EQ(int(value.SetAsText(std::string(text), Locale(Locale::kEnglish), kDBText)), 0);
        StringSwapStream polish;
        ASSERT_EQ(int(DBDataArg(value).WriteAsPolish(polish)), 0);
        const std::string bytes = polish.str();
        HBKey<8> part{std::in_place, 0};
        part.Concat(*calc, KPolish);
        ASSERT_TRUE(plain.Put(part, bytes.data(), uint32_t(bytes.size())));
        ASSERT_TRUE(DBFileReference::CopyCodedStream(fileValue, plain, stored, part));
    }
    plain.Disassociate();
    stored.Disassociate();
    open.user->NotifyCatalogChange(KNull, true);
    PutMemberBytes(open, key, KODBCFlags, std::string("\0\0", 2));
    DBFileReference reference(*open.user, key);
    DBAuthenticationInfo info;
    reference.GetOdbcAuthentication(info);
    EXPECT_EQ(S(info.GetUserName()), "sa");
    EXPECT_EQ(S(info.GetPassword()), "secret");
    // The unscrambled copy went with its temporary node.
    HBPosition temp(open.user->GetTempFile(), KTemp);
    HBKey<HBAbstractKey::kMaxLength> child;
    NullBlobProxy nothing;
    temp.GetBegin();
    EXPECT_EQ(temp.GetNext(child, nothing), HBPosition::kNoEntry);
    temp.Disassociate();
}

}  // namespace
}  // namespace Quarn
