/*
 * Checks the temporary storage of a session: its private folder, the cache file made for each
 * opened database file, and the purge that runs when disk space is low. SessionTemp moves the data
 * root below a test folder and starts the storage engine there; Purging adds a session, a private
 * event queue and file users that count their purges. Database files come from MakeFile,
 * InternalCreateTempFile derives a cache file from them, and a file user ties both to the session,
 * whose purge then visits it. The purge learns the free space from gFreeBytes through an installed
 * probe. The probe, event queue, debugger settings and warning level are shared process state, so
 * fixtures and tests set them and put them back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileError.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "HBAM/Cache/EngineEventMsg.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Remote/RCStorageCalls.h"
#include "HBAM/Remote/RCStorageGate.h"
#include "HBAM/Remote/RCTransactionMap.h"
#include "HBAM/Remote/RCUploadDownload.h"
#include "HBAM/Remote/tests/RCTestPeer.h"
#include "Support/Runtime/CRC.h"
#include "HBAM/Tree/HPageLayer.h"
#include "Support/Files/Directory.h"
#include "Support/Files/FreeSpaceProbe.h"
#include "Support/Files/tests/FilesTestSupport.h"
#include "Support/Locale/International.h"
#include "Support/Locale/Locale.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/Debug.h"
#include "Support/Runtime/MsgQ.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Runtime/Task.h"

namespace Quarn {
namespace {

namespace fs = std::filesystem;
using PathKey = HBKey<HBAbstractKey::kMaxLength>;

// The same path is used in a database file and in its cache file, which lets the tests compare
// what was copied.
PathKey StatusKey(const HBAbstractKey& leaf) {
    PathKey key{std::in_place, 0};
    key.Concat(KStatus, leaf);
    return key;
}

std::string Std(const unistring& text) { return text.ConvertToPlatformString(); }

// What a file holds at a path: the value's bytes, "<node>" for a node, "" for nothing.
std::string Stored(HBFile* file, const HBAbstractKey& path) {
    HBPosition root;
    if (!root.SetAnchorToRoot(file)) return "<no root>";
    std::string bytes;
    StringProxy<char> proxy(bytes);
    // The first Get asks what kind of thing lies at the path; bytes are read by a second call, and
    // only for a value.
    const int kind = root.Get(path);
    const bool read = kind == HBPosition::kValue && root.Get(path, proxy) == HBPosition::kValue;
    root.Disassociate();
    if (kind == HBPosition::kNode) return "<node>";
    // A value of no bytes comes back the same as a missing one, so an empty result alone does not
    // prove that nothing is stored.
    return read ? bytes : std::string();
}

// The length is taken from the string, so values containing zero bytes, such as kCount7, are
// stored whole.
void Store(HBFile* file, const HBAbstractKey& path, const std::string& bytes) {
    HBPosition root;
    ASSERT_TRUE(root.SetAnchorToRoot(file));
    ASSERT_TRUE(root.Put(path, bytes.data(), uint32_t(bytes.size())));
    root.Disassociate();
}

// Gives the bytes a locale is stored as, for comparison with file contents. The flush makes sure
// nothing is still waiting in the stream when the string is taken.
std::string Record(const Locale& locale) {
    StringSwapStream out;
    locale.Write(out);
    out.flush();
    return out.str();
}

// The length must be given: the literal starts with a zero byte, so a string built from the
// pointer alone would be empty. The four bytes are 7 with the highest byte first.
const std::string kCount7("\0\0\0\7", 4);

// The free space the purge is told about.
std::atomic<int64_t> gFreeBytes{0};
// The probe is a plain function without state of its own, so the figure comes from a global; it is
// atomic because a purge may run on another thread.
int64_t Probe(const File&) { return gFreeBytes.load(); }

constexpr int64_t kKiB = 1024;
constexpr int64_t kMiB = 1024 * kKiB;

// A session's own folders and files below a test folder: the user's private temporary
// folder moves there, and the storage engine runs as this application registers it.
class SessionTemp : public FilesTest::TempFolder {
protected:
    void SetUp() override {
        FilesTest::TempFolder::SetUp();
        unistring::SetupEncodingTable();
        // The data root is moved before the engine starts and moved back after it has shut down,
        // so the engine runs entirely within the redirected folder.
        Directory::SetDataRoot(PathOf("root/x"));
        HBEngine::Startup(4096);
        mEngine = HBEngine::sEngine;
        ASSERT_NE(mEngine, nullptr);
        mEngine->SetFlushDelay(1000000);
        mEngine->mApplicationType = 5;
        HPageLayer::Install();
        mPreviousProbe = FreeSpaceProbe::Install(&Probe);
    }
    void TearDown() override {
        FreeSpaceProbe::Install(mPreviousProbe);
        // The database files are destroyed while the engine they are open in is still running.
        mFiles.clear();
        HBEngine::Shutdown();
        Directory::SetDataRoot(UniversalPath());
        FilesTest::TempFolder::TearDown();
    }

    static std::string TempFolder() { return Posix(*Directory::GetTemporaryDirectory()); }
    // Answers an empty string for a path that has no platform form. Trailing slashes are cut so
    // that results compare equal to names such as base + "/S15"; the size check keeps a lone "/"
    // intact.
    static std::string Posix(const UniversalPath& path) {
        FilePlatformSpec spec;
        if (path.MakePlatformSpec(spec, true) != 0 || spec.IsEmpty()) return std::string();
        std::string posix = spec.c_str();
        while (posix.size() > 1 && posix.back() == '/') posix.pop_back();
        return posix;
    }
    static std::string Posix(const Directory& folder) { return Posix(folder.GetUniversalPath()); }

    // A new database file, open read-write, holding a modification count of 7.
    DBFile* MakeFile(const std::string& name) {
        // The fixture owns the file, and the returned pointer stays valid until TearDown: growth
        // of the vector moves the unique_ptrs, not the files.
        mFiles.push_back(std::make_unique<DBFile>(PathOf(name)));
        DBFile* file = mFiles.back().get();
        EXPECT_TRUE(file->GetStorageFile()->CreateOpen(nullptr));
        Store(file->GetStorageFile(), StatusKey(KModified), kCount7);
        return file;
    }

    HBEngine* mEngine = nullptr;
    FreeSpaceProbe::Probe mPreviousProbe = nullptr;
    std::vector<std::unique_ptr<DBFile>> mFiles;
};

// ---- the temporary folder ----

TEST_F(SessionTemp, FolderIsNamedAfterSessionAndMadePrivate) {
    const std::string base = TempFolder();
    {
        // The inner block ends both sessions before the final checks, which look at what their
        // destructors did.
        DBSession first(1), second(2);
        const Directory folder = first.GetTempSessionDirectory();
        // Session 1 gets S15 and session 2 gets S25; the last digit matches the mApplicationType
        // set in SetUp.
        EXPECT_EQ(Posix(folder), base + "/S15");
        EXPECT_EQ(Posix(second.GetTempSessionDirectory()), base + "/S25");
        struct stat info {};
        // lstat does not follow links, so a link to a directory would not pass the next check.
        ASSERT_EQ(::lstat((base + "/S15").c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        // The mask leaves the permission bits: full access for the owner and none for group or
        // others.
        EXPECT_EQ(info.st_mode & 0777, 0700u);

        // A second call answers the folder it remembers without going to the disk.
        ASSERT_TRUE(fs::remove(base + "/S15"));
        EXPECT_EQ(Posix(first.GetTempSessionDirectory()), base + "/S15");
        EXPECT_FALSE(fs::exists(base + "/S15"));
        // Put back by hand so that the destructor has a folder to delete; otherwise its absence
        // after the block would prove nothing.
        ASSERT_TRUE(fs::create_directory(base + "/S15"));
    }
    // The sessions' destruction deletes their folders.
    EXPECT_FALSE(fs::exists(base + "/S15"));
    EXPECT_FALSE(fs::exists(base + "/S25"));
}

TEST_F(SessionTemp, TakenNamesAreSkippedAndLinksNeverFollowed) {
    const std::string base = TempFolder();
    const std::string elsewhere = FullName("elsewhere");
    ASSERT_TRUE(fs::create_directory(elsewhere));
    fs::create_directory_symlink(elsewhere, base + "/S15");  // a link in the way
    // With S15 taken by the link and S15.1 by this file, S15.2 is the first free name.
    std::ofstream(base + "/S15.1") << "a file in the way";
    DBSession session(1);
    const Directory folder = session.GetTempSessionDirectory();
    EXPECT_EQ(Posix(folder), base + "/S15.2");
    // An empty target shows that nothing was created through the link.
    EXPECT_TRUE(fs::is_empty(elsewhere));

    // Deletes the folder this session made; the two obstacles with similar names must survive.
    session.DeleteTempSessionDirectory();
    EXPECT_FALSE(fs::exists(base + "/S15.2"));
    EXPECT_TRUE(fs::is_symlink(base + "/S15"));
    EXPECT_TRUE(fs::is_regular_file(base + "/S15.1"));
}

TEST_F(SessionTemp, DeletingTakesContentsButNotLinkedPlacesAndANewFolderFollows) {
    const std::string base = TempFolder();
    const std::string elsewhere = FullName("elsewhere");
    ASSERT_TRUE(fs::create_directory(elsewhere));
    std::ofstream(elsewhere + "/keep.txt") << "kept";
    DBSession session(1);
    const std::string made = Posix(session.GetTempSessionDirectory());
    ASSERT_EQ(made, base + "/S15");
    ASSERT_TRUE(fs::create_directory(made + "/sub"));
    std::ofstream(made + "/sub/export.csv") << "1,2";
    // A link inside the session's folder that leads out of it: deletion has to remove the link
    // itself and not descend into its target.
    fs::create_directory_symlink(elsewhere, made + "/link");

    session.DeleteTempSessionDirectory();
    EXPECT_FALSE(fs::exists(made));
    EXPECT_TRUE(fs::exists(elsewhere + "/keep.txt"));
    session.DeleteTempSessionDirectory();  // nothing left to delete

    // Deleting also makes the session forget the folder, so the next call creates one on disk
    // again. That differs from a folder removed behind the session's back, whose remembered name
    // is returned without being recreated.
    EXPECT_EQ(Posix(session.GetTempSessionDirectory()), base + "/S15");
    EXPECT_TRUE(fs::is_directory(made));
}

TEST_F(SessionTemp, NoFreeNameGivesAnInvalidFolderAndDeletesNothing) {
    const std::string base = TempFolder();
    ASSERT_TRUE(fs::create_directory(base + "/S15"));
    // Together with S15 itself this takes 1000 names, S15 and S15.1 to S15.999, after which the
    // session gives up.
    for (int k = 1; k <= 999; ++k) ASSERT_TRUE(fs::create_directory(base + "/S15." + std::to_string(k)));
    DBSession session(1);
    // Failure shows as an invalid path in the returned folder, so a caller has to check it before
    // use.
    EXPECT_FALSE(session.GetTempSessionDirectory().GetUniversalPath().IsValid());
    // No folder was obtained, so there is nothing to delete; the existing S15 is not mistaken for
    // the session's own.
    session.DeleteTempSessionDirectory();
    EXPECT_TRUE(fs::exists(base + "/S15"));
    EXPECT_TRUE(fs::exists(base + "/S15.999"));

    // Once a name is free again the next call takes it.
    ASSERT_TRUE(fs::remove(base + "/S15.500"));
    // The failed attempt is not remembered: the search runs again and finds the one gap.
    EXPECT_EQ(Posix(session.GetTempSessionDirectory()), base + "/S15.500");
}

// ---- cache files ----

TEST_F(SessionTemp, NewCacheFileOfAFileWithoutLocaleGetsTheSystemLocale) {
    DBFile* file = MakeFile("plain.qx7");
    HBFile* storage = file->GetStorageFile();
    Store(storage, StatusKey(KDefaults), "prefs");
    // A deliberately different starting value, so that the change to the System locale can be
    // seen.
    file->mLocale = Locale(Locale::kFrench);
    DBSession session(1);
    // Starts non-zero, so the 0 checked below must have been written by the call.
    DBError error = -1;
    // The caller owns the returned file, hence the unique_ptr.
    std::unique_ptr<HBFile> cache(session.InternalCreateTempFile(file, DBSession::kFileJustOpened, error));
    ASSERT_EQ(int(error), 0);
    ASSERT_NE(cache, nullptr);

    EXPECT_TRUE(cache->IsOpen());
    EXPECT_NE(cache->mPad, nullptr);
    const std::string name = Std(cache->GetUniversalPath().mName);
    // rfind with position 0 is a prefix test: it matches at the very start or not at all.
    EXPECT_EQ(name.rfind("QXTEMPQX", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".tmp");
    // The cache file lies directly in the temporary folder, not in the session's own S15 folder.
    EXPECT_EQ(fs::path(Posix(cache->GetUniversalPath())).parent_path(), fs::path(TempFolder()));

    // The four stored bytes were read into the file object as the number 7.
    EXPECT_EQ(file->mModifiedCount.load(), 7u);
    EXPECT_TRUE(file->mLocale == Locale(Locale::kSystem));
    const std::string system = Record(Locale(Locale::kSystem));
    // The locale chosen for lack of a stored one is also written back to the database file, not
    // just to the cache.
    EXPECT_EQ(Stored(storage, StatusKey(KFormat)), system);
    EXPECT_EQ(Stored(cache.get(), StatusKey(KFormat)), system);
    EXPECT_EQ(Stored(cache.get(), StatusKey(KModified)), kCount7);
    EXPECT_EQ(Stored(cache.get(), StatusKey(KDefaults)), "prefs");

    // The cache file goes from the disk with its object.
    const std::string path = Posix(cache->GetUniversalPath());
    EXPECT_TRUE(fs::exists(path));
    cache.reset();
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(SessionTemp, StoredLocaleIsTakenAndKeptAsItIs) {
    DBFile* file = MakeFile("french.qx7");
    const std::string french = Record(Locale(Locale::kFrench));
    Store(file->GetStorageFile(), StatusKey(KFormat), french);
    DBSession session(1);
    DBError error;
    std::unique_ptr<HBFile> cache(session.InternalCreateTempFile(file, DBSession::kFileJustOpened, error));
    ASSERT_EQ(int(error), 0);
    // Locales are compared through their stored bytes, which covers whatever Write puts into a
    // record.
    EXPECT_EQ(Record(file->mLocale), french);
    EXPECT_EQ(Stored(file->GetStorageFile(), StatusKey(KFormat)), french);
    EXPECT_EQ(Stored(cache.get(), StatusKey(KFormat)), french);
}

TEST_F(SessionTemp, SecondFileUserOfAnOpenFileReadsNothingAgain) {
    DBFile* file = MakeFile("shared.qx7");
    // The count and locale in memory are set apart from what is stored, so reading the file again
    // would overwrite them visibly.
    file->mModifiedCount = 3;
    file->mLocale = Locale(Locale::kGerman);
    DBSession session(1);
    DBError error;
    std::unique_ptr<HBFile> cache(session.InternalCreateTempFile(file, DBSession::kFileAlreadyOpen, error));
    ASSERT_EQ(int(error), 0);
    EXPECT_EQ(file->mModifiedCount.load(), 3u);
    EXPECT_TRUE(file->mLocale == Locale(Locale::kGerman));
    EXPECT_EQ(Stored(file->GetStorageFile(), StatusKey(KFormat)), "");
    // The cache still receives the stored count of 7, while the file object keeps its 3: copying
    // to the cache and refreshing the object are separate steps.
    EXPECT_EQ(Stored(cache.get(), StatusKey(KModified)), kCount7);
}

TEST_F(SessionTemp, DamagedStoredLocaleIsAnErrorNamingTheFile) {
    const std::string full = Record(Locale(Locale::kFrench));
    // Three kinds of damage: bytes that are no locale record, a valid record cut in half, and a
    // value that is present but has no bytes. The last must not be treated like a file without a
    // locale.
    const std::string cases[] = {std::string("\xFF\xFF\xFF\xFF junk", 9), full.substr(0, full.size() / 2),
                                 std::string()};
    int n = 0;
    for (const std::string& damaged : cases) {
        SCOPED_TRACE(n);
        DBFile* file = MakeFile("damaged" + std::to_string(n++) + ".qx7");
        Store(file->GetStorageFile(), StatusKey(KFormat), damaged);
        // Set beforehand to show that a failed read leaves the locale in memory alone.
        file->mLocale = Locale(Locale::kGerman);
        DBSession session(1);
        DBError error;
        std::unique_ptr<HBFile> cache(session.InternalCreateTempFile(file, DBSession::kFileJustOpened, error));
        EXPECT_EQ(int(error), DBSession::kFileDamaged);
        DBFileError info;
        // The details belong to the error code: Retrieve looks them up from it, and they name the
        // damaged file.
        ASSERT_TRUE(info.Retrieve(error));
        EXPECT_EQ(info.GetFileName(), file->GetStorageFile()->GetUniversalPath().mName);
        EXPECT_TRUE(file->mLocale == Locale(Locale::kGerman));
        // The damaged bytes stay as they were and are not replaced by a default.
        EXPECT_EQ(Stored(file->GetStorageFile(), StatusKey(KFormat)), damaged);
    }
}

TEST_F(SessionTemp, ReadOnlyFileIsNotWrittenTo) {
    DBFile* file = MakeFile("readonly.qx7");
    HBFile* storage = file->GetStorageFile();
    // MakeFile leaves the file open for writing, so it has to be closed before it can be opened
    // with read permission alone.
    ASSERT_TRUE(storage->Close());
    ASSERT_TRUE(storage->Open(File::kReadPermission));
    DBSession session(1);
    DBError error;
    std::unique_ptr<HBFile> cache(session.InternalCreateTempFile(file, DBSession::kFileJustOpened, error));
    ASSERT_EQ(int(error), 0);
    // The default locale and the count still reach the file object; what is left out is writing
    // the locale back.
    EXPECT_TRUE(file->mLocale == Locale(Locale::kSystem));
    EXPECT_EQ(file->mModifiedCount.load(), 7u);
    EXPECT_EQ(Stored(storage, StatusKey(KFormat)), "");
}

TEST_F(SessionTemp, HostedFilesStatusComesDownFromItsHost) {
    // The host's file, and a guest whose connection has its calls performed by the host's
    // storage and transfer calls on an incoming connection of this process.
    DBFile* served = MakeFile("served.qx7");
    Store(served->GetStorageFile(), StatusKey(KDefaults), "prefs");
    RCTransactionMap calls;
    RegisterStorageCalls(calls);
    RegisterUploadDownloadCalls(calls);
    // A storage-only host, which logs no guest in: no gate, whatever an earlier test's
    // engine calls set up in this process.
    RCStorageGate::Set(nullptr);
    // The peer outlives the connections that reach it.
    RCTestPeer peer;
    RCConnection host(7, CRC{}), guest(8, CRC{});
    guest.mOutgoing = true;
    // Plays the network within this process: the guest's request is performed by the host's calls,
    // and the same buffer carries the reply back.
    peer.mOnPerform = [&](uint32_t, uint32_t capacity, std::vector<uint8_t>& transaction, std::vector<uint8_t>&) {
        // The request's length has to be noted before the buffer grows. For example, a request of
        // 40 bytes with a capacity of 100 gives a buffer of 100 and a length of 40; a reply of 25
        // bytes then cuts the buffer to 25.
        const auto length = uint32_t(transaction.size());
        transaction.resize(std::max<size_t>(capacity, length));
        const auto result = calls.DispatchTransaction(host, capacity, transaction.data(), length, false);
        transaction.resize(result.mReplyLength);
        return PeerOutcome{};
    };
    ASSERT_TRUE(guest.Attach(std::make_unique<RCTestPeerRef>(peer)));
    HBPosition root;
    ASSERT_TRUE(root.SetAnchorToRoot(served->GetStorageFile()));
    UniversalPath path = PathOf("hosted");
    path.mType = UniversalPath::kType_QXNet;
    // Made to look like an open hosted file by setting its fields by hand, with no open call
    // involved.
    HBFile hosted(path);
    hosted.mHBType = kHBHosted;
    hosted.mIsOpen = true;
    hosted.SetConnection(&guest);
    // The hosted file reaches the served file's root through an id of the host's connection.
    // CopyPtr gives that id its own copy of the position, so it still serves after root lets go
    // below.
    hosted.mRemoteMainFileId = host.GetLocalIdAllocation(root.mLocalId);
    ASSERT_TRUE(HBAM::CopyPtr(root.mLocalId, hosted.mRemoteMainFileId, false));
    root.Disassociate();
    {
        // The DBFile, session and cache live in this block, so they are gone before the connection
        // is taken from the hosted file.
        DBFile file(&hosted);
        DBSession session(1);
        DBError error;
        std::unique_ptr<HBFile> cache(session.InternalCreateTempFile(&file, DBSession::kFileJustOpened, error));
        ASSERT_EQ(int(error), 0);
        ASSERT_TRUE(cache);
        EXPECT_EQ(Stored(cache.get(), StatusKey(KDefaults)), "prefs");
        EXPECT_EQ(file.mModifiedCount.load(), 7u);
        // The guest takes the System locale for a file without one, and leaves the host's
        // file as it was.
        EXPECT_TRUE(file.mLocale == Locale(Locale::kSystem));
        EXPECT_EQ(Stored(served->GetStorageFile(), StatusKey(KFormat)), "");
    }
    // Undoes the fields set by hand, so that the destructor meets a file that is neither open nor
    // connected.
    hosted.SetConnection(nullptr);
    hosted.mIsOpen = false;
    hosted.mHBType = kHBUnknown;
}

TEST_F(SessionTemp, RestoredCacheFileIsAdoptedOnlyByARestoreAndChecked) {
    DBFile* file = MakeFile("restored.qx7");
    HBFile* storage = file->GetStorageFile();
    DBSession session(1);
    struct Case {
        const char* name;
        bool flag;
        std::string cachedCount;
        bool adopted;
        int error;
    };
    const Case cases[] = {
        {"not a restore", false, kCount7, false, 0},
        {"same count", true, kCount7, true, 0},
        {"older cache", true, std::string("\0\0\0\6", 4), true, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto restored = std::make_unique<HBFile>();
        ASSERT_TRUE(restored->CreateOpen(nullptr));
        Store(restored.get(), StatusKey(KModified), c.cachedCount);
        // Kept as a plain pointer, because ownership passes to the session on the next line and
        // identity is what tells adoption apart from a new file.
        HBFile* expected = restored.get();
        session.SetRestoredTempFile(std::move(restored));
        // The restore is marked on the database file's storage; without the flag the session
        // creates a new cache file and keeps the restored one waiting.
        storage->SetOpeningFlags(c.flag ? uint32_t(DBSession::kRestoredTempFileFlag) : 0);
        DBError error;
        std::unique_ptr<HBFile> cache(session.InternalCreateTempFile(file, DBSession::kFileJustOpened, error));
        // A cache file comes back even in the error case, so a null check does not reveal the
        // failure; the error has to be looked at.
        ASSERT_NE(cache, nullptr);
        EXPECT_EQ(cache.get() == expected, c.adopted);
        EXPECT_EQ(session.HasRestoredTempFile(), !c.adopted);
        // In the last case the cache holds count 6 and the database file 7, so the two do not
        // match: the file is adopted, yet error 100 is reported.
        EXPECT_EQ(int(error), c.error);
        if (c.error != 0) {
            DBFileError info;
            ASSERT_TRUE(info.Retrieve(error));
            EXPECT_EQ(int(info.GetFileError()), 20404);
            EXPECT_EQ(info.GetFileName(), storage->GetUniversalPath().mName);
        }
    }
    storage->SetOpeningFlags(0);
}

// Stops every task at its first progress report.
class Canceller : public TaskHandler {
public:
    bool Continue(Task&) override { return false; }
};

// A file user's own purge drops each table's cached library from its cache file, table
// by table while the task goes on.
TEST_F(SessionTemp, FileUserPurgeDropsTablesCachedLibraries) {
    DBFile* file = MakeFile("tables.qx7");
    HBSerialKey<5> table{std::in_place, 0};
    table.SetSerialKeyValue(129);
    PathKey name{std::in_place, 0};
    // Enters table 129 in the database file's catalog, so there is a table for the purge to visit.
    name.Concat(KTableCatalog, KItems, table);
    name.Append(KName);
    Store(file->GetStorageFile(), name, "Things");
    PathKey library{std::in_place, 0};
    library.Concat(table, KLibrary);
    PathKey entry{std::in_place, 0};
    // The entry lies below the library's path, so that path reads as a node until the purge
    // removes it.
    entry.Concat(library, KIndex);
    PathKey other{std::in_place, 0};
    // Belongs to the same table but lies outside its library, so it shows whether the purge drops
    // too much.
    other.Concat(table, KDefaults);

    DBSession session(1);
    for (const bool stopped : {true, false}) {
        SCOPED_TRACE(stopped);
        DBError error;
        // Each round gets a new cache file, handed to the file user instead of being held in a
        // unique_ptr here.
        HBFile* cache = session.InternalCreateTempFile(file, DBSession::kFileJustOpened, error);
        ASSERT_EQ(int(error), 0);
        RefCountedObjPtr<DBFileUser> user(new DBFileUser(&session, file, cache));
        user->SetPrivileges(KNull, true);  // as a login with full access leaves it
        Store(cache, entry, "cached");
        Store(cache, other, "kept");
        Canceller canceller;
        // With the canceller the first progress report ends the work, and the library must then
        // still be there.
        Task task(DBSession::kPurgeTaskId, 1, 0, 0, stopped ? &canceller : kThreadTaskHandler);
        task.Begin();
        user->PurgeTempFile(task);
        task.End();
        EXPECT_EQ(Stored(cache, library), stopped ? "<node>" : "");
        EXPECT_EQ(Stored(cache, other), "kept");
        session.RemoveFileUser(*user);
    }
}

// ---- purging ----

// A file user that counts the purges of its cached data.
class CountingFileUser : public DBFileUser {
public:
    CountingFileUser(DBSession* session, DBFile* file, HBFile* cache) : DBFileUser(session, file, cache) {}
    void PurgeTempFile(Task& task) const override {
        // Counts the call and still lets the real purge run, so the tests see its effect on the
        // file as well.
        ++mPurges;
        DBFileUser::PurgeTempFile(task);
    }
    // Mutable because the overridden method is const.
    mutable int mPurges = 0;
};

// Runs one session against a controllable amount of free space. The engine's event queue is
// replaced by mEvents before the session exists, so a warning can be read straight from there.
class Purging : public SessionTemp {
protected:
    void SetUp() override {
        SessionTemp::SetUp();
        mPreviousQueue = mEngine->mEventQueue.exchange(&mEvents);
        mSession = std::make_unique<DBSession>(1);
        // A purge with enough space resets the process's warning level.
        gFreeBytes = 300 * kMiB;
        // The level is read through a static function and outlives the session; without the reset
        // a test could inherit a figure such as 80000 KB from an earlier one and see no warning.
        mSession->PurgeTempFile();
    }
    void TearDown() override {
        // The users leave the session before it is destroyed, and the engine gets its own queue
        // back before it shuts down.
        for (auto& user : mUsers) mSession->RemoveFileUser(*user);
        mUsers.clear();
        mSession.reset();
        mEngine->mEventQueue = mPreviousQueue;
        // The empty loop is the work: each message taken is deleted by its temporary unique_ptr,
        // until the queue answers null.
        while (std::unique_ptr<Msg>(mEvents.TryGetMsg())) {
        }
        SessionTemp::TearDown();
    }

    // A file user of the session whose cache file holds about kib KiB, written out.
    CountingFileUser& AddUser(const std::string& name, int kib) {
        DBFile* file = MakeFile(name);
        DBError error;
        HBFile* cache = mSession->InternalCreateTempFile(file, DBSession::kFileJustOpened, error);
        EXPECT_EQ(int(error), 0);
        HBPosition root;
        EXPECT_TRUE(root.SetAnchorToRoot(cache));
        // Each entry holds 1000 bytes, so with its overhead the number of entries roughly equals
        // the size in KiB.
        const std::string value(1000, 'x');
        for (int i = 0; i < kib; ++i) {
            PathKey key{std::in_place, 0};
            key.Append(KTemp);
            HBSerialKey<5> serial{std::in_place, 0};
            serial.SetSerialKeyValue(uint64_t(i + 1));
            key.Append(serial);
            EXPECT_TRUE(root.Put(key, value.data(), uint32_t(value.size())));
        }
        root.Disassociate();
        // SizeOf asks the platform for the file's length, so the data has to be written out before
        // it counts.
        EXPECT_TRUE(cache->Flush());
        auto* user = new CountingFileUser(mSession.get(), file, cache);
        mUsers.emplace_back(user);
        mSession->AddFileUser(*user);
        return *user;
    }
    static int64_t SizeOf(HBFile* file) {
        int64_t size = 0;
        EXPECT_EQ(int(file->PlatformGetLength(size)), 0);
        return size;
    }
    // The next event sent, or null.
    std::unique_ptr<EngineEventMsg> NextEvent() {
        // The caller owns the message and has to delete it, hence the unique_ptr.
        return std::unique_ptr<EngineEventMsg>(static_cast<EngineEventMsg*>(mEvents.TryGetMsg()));
    }
    // Lets the next purge pass the interval.
    void Wait5s() { mSession->SetLastPurgeTick(Tick{GetPosixTickCount() - 5000}); }

    MsgQ mEvents;
    MsgQ* mPreviousQueue = nullptr;
    std::unique_ptr<DBSession> mSession;
    std::vector<RefCountedObjPtr<CountingFileUser>> mUsers;
};

TEST_F(Purging, PlentyOfSpaceDoesNothing) {
    EXPECT_EQ(DBSession::GetWarnDiskFullLowestKB(), 256000u);
    CountingFileUser& user = AddUser("a.qx7", 50);
    // Exactly the minimum still counts as plenty, so this checks the boundary itself.
    gFreeBytes = DBSession::sMinTempFileVolumeSpace;
    const Tick before = mSession->GetLastPurgeTick();
    mSession->PurgeTempFile();
    EXPECT_EQ(user.mPurges, 0);
    EXPECT_EQ(NextEvent(), nullptr);
    EXPECT_EQ(int(mSession->GetLastError()), 0);
    // A purge that finds enough space does not restart the interval, so a shortage soon afterwards
    // is still reported at once.
    EXPECT_EQ(mSession->GetLastPurgeTick().mTicks, before.mTicks);
    EXPECT_EQ(DBSession::GetWarnDiskFullLowestKB(), 256000u);
}

// With free space F, a cache file of F/20 or more is purged and a smaller one is not; the
// warning counts the engine's shared temporary file among the temporary files.
TEST_F(Purging, LargeCacheFilesArePurgedAndReported) {
    CountingFileUser& large = AddUser("large.qx7", 600);
    CountingFileUser& small = AddUser("small.qx7", 150);
    const int64_t largeBefore = SizeOf(large.GetCacheFile());
    const int64_t smallBefore = SizeOf(small.GetCacheFile());
    // Halfway between the two sizes, so one file lies on each side. With files of 600 and 150 KB
    // the threshold is 375 KB and the free space 7500 KB, and 7500 / 20 gives 375 again.
    const int64_t threshold = (largeBefore + smallBefore) / 2;
    gFreeBytes = threshold * DBSession::sMinPurgeSizeDivisor;
    // The free space worked out from the sizes must still count as low, or the purge would do
    // nothing and the checks below would mislead.
    ASSERT_LT(gFreeBytes.load(), DBSession::sMinTempFileVolumeSpace);
    int64_t sharedSize = 0;
    ASSERT_EQ(int(mEngine->mTempFile->PlatformGetLength(sharedSize)), 0);

    const uint64_t mask = gDebugger.mCategoryMask.exchange(uint64_t(1) << 9);  // category 10 only
    // Messages have to be written during the call, since the capture ends right after it.
    gDebugger.mSynchronous = true;
    gDebugger.mConsoleOutput = 1;
    gDebugger.mShowTime = false;
    gDebugger.mShowThread = false;
    testing::internal::CaptureStderr();
    mSession->PurgeTempFile();
    const std::string log = testing::internal::GetCapturedStderr();
    // The debugger settings are global, so they are put back before any check can end the test
    // early.
    gDebugger.mConsoleOutput = 0;
    gDebugger.mSynchronous = false;
    gDebugger.mShowTime = true;
    gDebugger.mShowThread = true;
    gDebugger.mCategoryMask = mask;

    EXPECT_EQ(large.mPurges, 1);
    EXPECT_EQ(small.mPurges, 0);
    const int64_t largeAfter = SizeOf(large.GetCacheFile());
    // No shrinking is demanded, because the entries lie under KTemp and not in a table's library;
    // the purged amount may come out as 0.
    EXPECT_LE(largeAfter, largeBefore);
    const uint64_t purgedKB = uint64_t(largeBefore - largeAfter) / 1024;
    const uint64_t freeKB = uint64_t(gFreeBytes.load()) / 1024;
    // Each size is rounded down before adding: two files of 1536 bytes count as 1 + 1 = 2 KB, not
    // 3.
    const uint64_t totalKB = uint64_t(sharedSize) / 1024 + uint64_t(largeBefore) / 1024 + uint64_t(smallBefore) / 1024;

    EXPECT_EQ(int(mSession->GetLastError()), DBSession::kDiskFull);
    const std::string expected = "PurgeTempFile kDiskFull WARNING: low temp disk space " + std::to_string(freeKB) +
                                 " KB; total pre-purge " + std::to_string(totalKB) + " KB in 3 temp files; purged " +
                                 std::to_string(purgedKB) + " KB from 1 temp files\n";
    EXPECT_NE(log.find(expected), std::string::npos) << log << "\nexpected: " << expected;
    std::unique_ptr<EngineEventMsg> event = NextEvent();
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->GetMsgCode(), DBSession::kLowTempSpaceEvent);
    // The warning is tied to the engine's shared temporary file, not to the cache file that was
    // purged.
    EXPECT_EQ(event->mFileSerialNumber, mEngine->mTempFile->mSerialNumber);
    EXPECT_EQ(event->mValues[0], freeKB);
    EXPECT_EQ(event->mValues[1], 1u);
    EXPECT_EQ(event->mValues[2], purgedKB);
    // The reported figure becomes the new level, which later free space has to fall below to cause
    // another warning.
    EXPECT_EQ(DBSession::GetWarnDiskFullLowestKB(), freeKB);
}

// What a purge drops from a cache file goes back to the volume: the file shrinks by what
// the purge reports, and what it kept still reads.
TEST_F(Purging, APurgedCacheFileShrinks) {
    DBFile* file = MakeFile("tables.qx7");
    HBSerialKey<5> table{std::in_place, 0};
    table.SetSerialKeyValue(129);
    PathKey name{std::in_place, 0};
    name.Concat(KTableCatalog, KItems, table);
    name.Append(KName);
    Store(file->GetStorageFile(), name, "Things");
    DBError error;
    HBFile* cache = mSession->InternalCreateTempFile(file, DBSession::kFileJustOpened, error);
    ASSERT_EQ(int(error), 0);
    PathKey kept{std::in_place, 0};
    kept.Concat(table, KDefaults);
    Store(cache, kept, "kept");
    const std::string value(1000, 'x');
    // Fills the table's library, which a purge drops, with about 600 KB, so the loss is large
    // beside what remains.
    for (int i = 0; i < 600; ++i) {
        PathKey entry{std::in_place, 0};
        entry.Concat(table, KLibrary);
        HBSerialKey<5> serial{std::in_place, 0};
        serial.SetSerialKeyValue(uint64_t(i + 1));
        entry.Append(serial);
        Store(cache, entry, value);
    }
    ASSERT_TRUE(cache->Flush());
    auto* user = new CountingFileUser(mSession.get(), file, cache);
    user->SetPrivileges(KNull, true);  // as a login with full access leaves it
    mUsers.emplace_back(user);
    mSession->AddFileUser(*user);
    const int64_t before = SizeOf(cache);
    // Puts the threshold at half the file's size: a file of 640 KB gives 6400 KB of free space,
    // and 6400 / 20 = 320 KB, so the file is well over it.
    gFreeBytes = before * DBSession::sMinPurgeSizeDivisor / 2;

    mSession->PurgeTempFile();
    EXPECT_EQ(user->mPurges, 1);
    const int64_t after = SizeOf(cache);
    EXPECT_LT(after, before / 4) << before;
    std::unique_ptr<EngineEventMsg> event = NextEvent();
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->mValues[1], 1u);
    // The reported amount is the difference in bytes divided by 1024, not a difference of two
    // rounded sizes.
    EXPECT_EQ(event->mValues[2], uint32_t((before - after) / 1024));
    EXPECT_EQ(Stored(cache, kept), "kept");
    // The cache file goes on taking data.
    PathKey more{std::in_place, 0};
    // Writes a value at the very path where the dropped library stood, which shows that the place
    // can be used again after the file shrank.
    more.Concat(table, KLibrary);
    Store(cache, more, "again");
    EXPECT_TRUE(cache->Flush());
}

// Warnings come only when the free space dropped below the lowest reported, or something
// was purged; and never twice within the interval.
TEST_F(Purging, WarningsAreThrottledAndSentOnlyWhenWorse) {
    CountingFileUser& user = AddUser("a.qx7", 20);
    struct Step {
        const char* what;
        int64_t freeKB;
        bool wait;
        bool warned;
    };
    // The steps build on each other: the lowest reported level goes from 100000 to 90000 to 80000.
    // The second step is lower but comes too early; the fifth, at 95000, is late enough but not
    // below 90000. The first needs no wait, since the purge in SetUp found enough space and left
    // the interval alone.
    const Step steps[] = {
        {"first low", 100000, false, true},
        {"within 5 seconds, lower", 90000, false, false},
        {"after 5 seconds, lower", 90000, true, true},
        {"same level again", 90000, true, false},
        {"higher", 95000, true, false},
        {"lower again", 80000, true, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.wait) Wait5s();
        // Cleared in each step, so that an error seen below comes from this purge and not from an
        // earlier one.
        mSession->SetLastError(0);
        gFreeBytes = step.freeKB * kKiB;
        mSession->PurgeTempFile();
        std::unique_ptr<EngineEventMsg> event = NextEvent();
        EXPECT_EQ(event != nullptr, step.warned);
        EXPECT_EQ(int(mSession->GetLastError()), step.warned ? DBSession::kDiskFull : 0);
        if (event) {
            EXPECT_EQ(event->mValues[0], uint32_t(step.freeKB));
        }
    }
    // Even at the lowest free space used, 80000 KB, the threshold is 80000 / 20 = 4000 KB.
    EXPECT_EQ(user.mPurges, 0);  // 20 KiB stays below every threshold
    EXPECT_EQ(DBSession::GetWarnDiskFullLowestKB(), 80000u);
}

// A purge entered while another runs returns at once.
TEST_F(Purging, OnePurgeAtATime) {
    AddUser("a.qx7", 20);
    // Static because the probe is a plain function pointer, so its lambda cannot capture locals.
    static std::mutex gate;
    static std::condition_variable changed;
    static int inside = 0;
    static bool release = false;
    static std::atomic<int> asked{0};
    // Set again at the start, since statics keep their values if the test is repeated in the same
    // process.
    inside = 0;
    release = false;
    asked = 0;
    // Holds the first purge inside its question for free space until the test lets go, then
    // answers a low figure so that this purge ends with a warning.
    const FreeSpaceProbe::Probe blocking = [](const File&) -> int64_t {
        ++asked;
        std::unique_lock<std::mutex> lock(gate);
        ++inside;
        changed.notify_all();
        // Waiting gives up the mutex, so the main thread can take it to look at inside and to set
        // release.
        changed.wait(lock, [] { return release; });
        return 100000 * kKiB;
    };
    FreeSpaceProbe::Install(blocking);
    std::thread first([this] { mSession->PurgeTempFile(); });
    {
        std::unique_lock<std::mutex> lock(gate);
        // Makes sure the first purge is really under way; otherwise the call below could be the
        // one that gets in.
        changed.wait(lock, [] { return inside == 1; });
    }
    mSession->PurgeTempFile();  // returns without asking the free space
    // Had the second purge gone ahead, it would have asked as well and then waited for a release
    // that comes later on this same thread, so the test would hang.
    EXPECT_EQ(asked.load(), 1);
    {
        std::lock_guard<std::mutex> lock(gate);
        release = true;
    }
    changed.notify_all();
    // The thread must be finished before the probe is changed and its results are read.
    first.join();
    FreeSpaceProbe::Install(&Probe);
    EXPECT_EQ(int(mSession->GetLastError()), DBSession::kDiskFull);
    EXPECT_NE(NextEvent(), nullptr);
    // One warning in total: the purge that was turned away sent nothing.
    EXPECT_EQ(NextEvent(), nullptr);
}

}  // namespace
}  // namespace Quarn
