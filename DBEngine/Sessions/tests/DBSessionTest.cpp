#include "DBEngine/Sessions/DBSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Locks/DBLockMgr.h"
#include "DBEngine/Locks/DBMesg.h"
#include "DBEngine/Locks/DBNotifications.h"
#include "DBEngine/Locks/DBNotifyPkg.h"
#include "DBEngine/Locks/tests/RunningLockMgr.h"
#include "DBEngine/Schema/DBAuthFile.h"
#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DocumentPrefs.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/File/tests/HBTestSupport.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Tree/HPageLayer.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Runtime/Thread.h"

namespace Quarn {
namespace {

unistring U(const std::u16string& text) {
    unistring out;
    for (char16_t c : text) out.push_back(static_cast<unsigned short>(c));
    return out;
}

DBAuthenticationInfo Login(const char* user) {
    DBAuthenticationInfo login;
    unistring name;
    name.ConvertFromStdString(user, 1);
    login.SetToUserNamePassword(name, unistring());
    return login;
}

// A file user that notes its destruction and may accept only authorised openers.
class NotingFileUser : public DBFileUser {
public:
    NotingFileUser(DBSession* session, DBFile* file, bool* destroyed = nullptr)
        : DBFileUser(session, file, nullptr), mDestroyed(destroyed) {}
    ~NotingFileUser() override {
        if (mDestroyed) *mDestroyed = true;
    }
    const DBAuthFileCatalogAccess* GetAuthFileCatalog() const override {
        return mProtected ? &mProtection : DBFileUser::GetAuthFileCatalog();
    }

    class Protection : public DBAuthFileCatalogAccess {
    public:
        bool GetRequiresAuthorization() const override { return true; }
        DBError VerifyAuthorization(const DBFileUser& opener) const override {
            return &opener == mAuthorised ? DBError(0) : DBError(kNotAuthorized);
        }
        const DBFileUser* mAuthorised = nullptr;
    };

    bool* mDestroyed;
    bool mProtected = false;
    Protection mProtection;
};

// A session whose closes the test watches and may make fail.
class CountingSession : public DBSession {
public:
    using DBSession::DBSession;
    DBError CloseFileUser(RefCountedObjPtr<DBFileUser>& fileUser) override {
        ++mCloses;
        if (mFailWith != 0) return mFailWith;
        return DBSession::CloseFileUser(fileUser);
    }
    int mCloses = 0;
    DBError mFailWith = 0;
};

class DBSessionTest : public HBTest::EngineTest {
protected:
    void SetUp() override {
        unistring::SetupEncodingTable();
        HBTest::EngineTest::SetUp();
        HPageLayer::Install();
    }
    void TearDown() override {
        for (DBFile* file : mOwnedFiles) {
            if (DBSession::sDBFileList.AtomicRemoveItem(file)) {
                file->Close();
                delete file;
            }
        }
        HBTest::EngineTest::TearDown();
    }

    // A new database file open in the engine, as the open path leaves it: listed, so
    // that its last file user closes and deletes it.
    DBFile* OpenFile(const std::string& name) {
        auto* file = new DBFile(PathOf(name));
        EXPECT_TRUE(file->GetStorageFile()->CreateOpen(nullptr));
        DBSession::sDBFileList.AtomicAddItem(file);
        mOwnedFiles.push_back(file);
        return file;
    }
    // A file user of the file opened in the session and listed there, held by the caller.
    RefCountedObjPtr<NotingFileUser> Open(DBSession& session, DBFile* file, bool* destroyed = nullptr) {
        return OpenFree(session, file, destroyed);
    }
    // The same, held by nobody: the session's closing destroys it.
    NotingFileUser* OpenFree(DBSession& session, DBFile* file, bool* destroyed = nullptr) {
        auto* fileUser = new NotingFileUser(&session, file, destroyed);
        session.AddFileUser(*fileUser);
        return fileUser;
    }

    std::vector<DBFile*> mOwnedFiles;
};

TEST_F(DBSessionTest, ALoginSessionTakesItsNameAndANonZeroIdAlsoWhenTheCounterWraps) {
    const uint32_t saved = DBSession::sLastUniqueDBSessionID.load();
    DBSession::sLastUniqueDBSessionID.store(0xFFFFFFFEu);
    {
        DBSession last(Login("ann"));
        EXPECT_EQ(last.GetID(), 0xFFFFFFFFu);
        DBSession wrapped(Login("bob"));
        EXPECT_EQ(wrapped.GetID(), 1u);
        EXPECT_EQ(Thread::CurrentThread()->mContext[0].load(), 1);
        EXPECT_EQ(wrapped.GetSessionName(), U(u"bob"));
        EXPECT_EQ(wrapped.GetAuthenticationInfo().GetUserName(), U(u"bob"));
        EXPECT_NE(wrapped.GetNotifications(), nullptr);
        EXPECT_EQ(wrapped.GetKind(), 3);

        // A session under a given id leaves the thread's session id alone.
        DBSession tool(77);
        EXPECT_EQ(Thread::CurrentThread()->mContext[0].load(), 1);
        EXPECT_EQ(tool.GetNotifications(), nullptr);
        EXPECT_EQ(DBSession::GetSessionFromID(77), &tool);
        EXPECT_EQ(DBSession::GetSessionFromID(0xFFFFFFFFu), &last);
        EXPECT_EQ(DBSession::GetSessionFromID(1), &wrapped);
    }
    EXPECT_EQ(DBSession::GetSessionFromID(77), nullptr);
    EXPECT_EQ(DBSession::GetSessionFromID(1), nullptr);
    DBSession::sLastUniqueDBSessionID.store(saved);
}

TEST_F(DBSessionTest, TheShortNameEndsBeforeTheFirstSeparator) {
    const struct {
        std::u16string name, shortName;
    } cases[] = {
        {u"", u""},
        {u"device", u"device"},
        {u"device\uE000user", u"device"},
        {u"a\uE000b\uE000c", u"a"},
        {u"\uE000user", u"\uE000user"},  // beginning with it: the whole name
        {u"device\uE000", u"device"},
    };
    DBSession session(1);
    for (const auto& c : cases) {
        session.SetSessionName(U(c.name));
        EXPECT_EQ(session.GetShortSessionName(), U(c.shortName));
    }
}

TEST_F(DBSessionTest, TwoSessionsShareAFileAndItsLastCloseDeletesIt) {
    DBFile* file = OpenFile("Shared.qx7");
    DBSession first(Login("a")), second(Login("b")), third(Login("c"));
    RefCountedObjPtr<DBFileUser> a = Open(first, file);
    RefCountedObjPtr<DBFileUser> b = Open(second, file);
    EXPECT_EQ(file->CountFileUsers(), 2u);
    EXPECT_EQ(file->GetFileUserBySession(&first), a.Get());
    EXPECT_EQ(file->GetFileUserBySession(&second), b.Get());
    EXPECT_EQ(file->GetFileUserBySession(&third), nullptr);

    const uint32_t closes = DBFileUser::sCloseCount.load();
    EXPECT_EQ(first.CloseFileUser(a), 0);
    EXPECT_FALSE(a);
    EXPECT_EQ(first.CountFileUsers(), 0u);
    EXPECT_EQ(file->CountFileUsers(), 1u);
    EXPECT_TRUE(DBSession::sDBFileList.AtomicExists(file));
    EXPECT_EQ(DBFileUser::sCloseCount.load(), closes);

    EXPECT_EQ(second.CloseFileUser(b), 0);
    EXPECT_FALSE(DBSession::sDBFileList.AtomicExists(file));
    EXPECT_EQ(DBFileUser::sCloseCount.load(), closes + 1);
}

TEST_F(DBSessionTest, ClosingAFileUserThatOthersHoldGives13AndKeepsItListed) {
    DBFile* file = OpenFile("Held.qx7");
    DBSession session(Login("a"));
    bool destroyed = false;
    RefCountedObjPtr<NotingFileUser> window = Open(session, file, &destroyed);
    RefCountedObjPtr<DBFileUser> closing = window;
    EXPECT_EQ(session.CloseFileUser(closing), DBSession::kOutstandingReferences);
    EXPECT_FALSE(closing);
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(session.CountFileUsers(), 1u);
    EXPECT_TRUE(DBSession::sDBFileList.AtomicExists(file));
    window = nullptr;  // the last holder goes: the file user leaves and closes the file
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(session.CountFileUsers(), 0u);
    EXPECT_FALSE(DBSession::sDBFileList.AtomicExists(file));
}

TEST_F(DBSessionTest, ClosingAllStopsWhenTheHeldCountStaysTheSame) {
    CountingSession session(Login("a"));
    EXPECT_EQ(session.CloseAllFileUsers(), 0);  // none: one round of nothing
    EXPECT_EQ(session.mCloses, 0);

    RefCountedObjPtr<NotingFileUser> held = Open(session, OpenFile("Kept.qx7"));
    bool destroyed = false;
    OpenFree(session, OpenFile("Free.qx7"), &destroyed);
    EXPECT_EQ(session.CountFileUsers(), 2u);
    EXPECT_EQ(session.CloseAllFileUsers(), DBSession::kOutstandingReferences);
    // Round one closes both (one stays held), round two tries the held one again.
    EXPECT_EQ(session.mCloses, 3);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(session.CountFileUsers(), 1u);

    held = nullptr;
    session.mCloses = 0;
    EXPECT_EQ(session.CloseAllFileUsers(), 0);
    EXPECT_EQ(session.mCloses, 0);
}

TEST_F(DBSessionTest, AnErrorOtherThan13StopsClosingAllAtOnce) {
    CountingSession session(Login("a"));
    std::vector<RefCountedObjPtr<NotingFileUser>> windows;
    for (const char* name : {"One.qx7", "Two.qx7", "Three.qx7"}) windows.push_back(Open(session, OpenFile(name)));
    session.mFailWith = 5;
    EXPECT_EQ(session.CloseAllFileUsers(), 5);
    EXPECT_EQ(session.mCloses, 1);
    EXPECT_EQ(session.CountFileUsers(), 3u);
    session.mFailWith = 0;
    session.mCloses = 0;
    EXPECT_EQ(session.CloseAllFileUsers(), DBSession::kOutstandingReferences);
    EXPECT_EQ(session.mCloses, 6);  // two rounds of three held file users
    windows.clear();
    EXPECT_EQ(session.CountFileUsers(), 0u);
}

TEST_F(DBSessionTest, DestroyingASessionClosesTheFileUsersNobodyHolds) {
    bool gone = false;
    DBFile* file = OpenFile("Free.qx7");
    const uint32_t closes = DBFileUser::sCloseCount.load();
    {
        DBSession session(Login("a"));
        OpenFree(session, file, &gone);
        EXPECT_EQ(session.CountFileUsers(), 1u);
    }
    EXPECT_TRUE(gone);
    EXPECT_FALSE(DBSession::sDBFileList.AtomicExists(file));
    EXPECT_EQ(DBFileUser::sCloseCount.load(), closes + 1);
}

TEST_F(DBSessionTest, FindsAFileUserByItsBaseNameIgnoringCase) {
    DBSession session(Login("a")), other(Login("b"));
    DBFile* orders = OpenFile("Orders.qx7");
    RefCountedObjPtr<NotingFileUser> user = Open(session, orders);
    RefCountedObjPtr<NotingFileUser> elsewhere = Open(other, OpenFile("Items.qx7"));
    RefCountedObjPtr<DBFileUser> out;
    for (const std::u16string name : {u"Orders", u"ORDERS", u"orders.qx7", u"orders.other"}) {
        out = nullptr;
        EXPECT_TRUE(session.FindFileUser(out, U(name), nullptr));
        EXPECT_EQ(out.Get(), user.Get());
    }
    EXPECT_FALSE(session.FindFileUser(out, U(u"Order"), nullptr));
    EXPECT_FALSE(session.FindFileUser(out, U(u"Items"), nullptr));  // another session's file

    // A file that is not connected is not found.
    RefCountedObjPtr<NotingFileUser> closed = Open(session, OpenFile("Closed.qx7"));
    EXPECT_TRUE(session.FindFileUser(out, U(u"closed"), nullptr));
    closed->GetDatabaseStorage()->Close();
    out = nullptr;
    EXPECT_FALSE(session.FindFileUser(out, U(u"closed"), nullptr));
    EXPECT_FALSE(out);
}

TEST_F(DBSessionTest, AProtectedFileIsFoundByNameOnlyForAnAuthorisedOpener) {
    DBSession session(Login("a"));
    RefCountedObjPtr<NotingFileUser> guarded = Open(session, OpenFile("Guarded.qx7"));
    RefCountedObjPtr<NotingFileUser> stranger = Open(session, OpenFile("Stranger.qx7"));
    RefCountedObjPtr<NotingFileUser> friendly = Open(session, OpenFile("Friend.qx7"));
    guarded->mProtected = true;
    guarded->mProtection.mAuthorised = friendly.Get();
    RefCountedObjPtr<DBFileUser> out;
    EXPECT_FALSE(session.FindFileUser(out, U(u"guarded"), stranger.Get()));
    EXPECT_FALSE(out);
    EXPECT_TRUE(session.FindFileUser(out, U(u"guarded"), friendly.Get()));
    EXPECT_EQ(out.Get(), guarded.Get());
    EXPECT_TRUE(session.FindFileUser(out, U(u"guarded"), guarded.Get()));  // itself
    EXPECT_TRUE(session.FindFileUser(out, U(u"guarded"), nullptr));        // no opener
}

TEST_F(DBSessionTest, FileUsersAreFoundByLocalIdAndByTheIdTheHostKnows) {
    DBSession session(Login("a"));
    DBFile* file = OpenFile("Local.qx7");
    RefCountedObjPtr<NotingFileUser> user = Open(session, file);
    const uint32_t id = uint32_t(file->GetStorageFile()->mSerialNumber);
    EXPECT_EQ(session.GetFileUserFromID(id), user.Get());
    EXPECT_EQ(session.GetFileUserRefFromID(id).Get(), user.Get());
    EXPECT_EQ(session.GetFileUserFromID(id + 1), nullptr);
    EXPECT_EQ(session.GetFileUserFromHostID(id, nullptr), user.Get());
    EXPECT_EQ(session.GetFileUserRefFromHostID(id, nullptr).Get(), user.Get());
    RCConnection connection(5, CRC{});
    EXPECT_EQ(session.GetFileUserFromHostID(id, &connection), nullptr);  // a local file has no host
    EXPECT_FALSE(session.GetFileUserRefFromHostID(id + 1, nullptr));
}

TEST_F(DBSessionTest, AmongSeveralMatchesTheLowestBucketsFirstWins) {
    // File users without a file all have id 0; the list spreads them over its buckets by
    // address. Whatever the addresses, the match of the lowest-numbered bucket wins, and
    // within a bucket the first listed.
    DBSession session(Login("a"));
    std::vector<RefCountedObjPtr<DBFileUser>> users;
    for (int i = 0; i < 40; ++i) {
        users.push_back(session.CreateFileUserObject(nullptr, nullptr));
        session.AddFileUser(*users.back());
    }
    const DBFileUser* expected = nullptr;
    for (const auto& user : users)
        if (!expected || LockableListBaseClass::BucketOf(user.Get()) < LockableListBaseClass::BucketOf(expected))
            expected = user.Get();
    EXPECT_EQ(session.GetFileUserFromID(0), expected);
    EXPECT_EQ(session.GetFileUserRefFromID(0).Get(), expected);
    EXPECT_EQ(session.GetFileUserFromHostID(0, nullptr), nullptr);  // no file: no host knows it
    for (const auto& user : users) session.RemoveFileUser(*user);
}

TEST_F(DBSessionTest, TheHeldCopyLeavesOutFileUsersNobodyHoldsAndDestroysNone) {
    // A file user is still listed while its destruction runs; a copy taken then must not
    // hold it. One nobody has held yet stays for the session's close to destroy.
    class Probe : public NotingFileUser {
    public:
        Probe(DBSession* session, DBFile* file, std::vector<const DBFileUser*>& seen)
            : NotingFileUser(session, file), mSeen(seen) {}
        ~Probe() override {
            for (const RefCountedObjPtr<DBFileUser>& listed : GetSession()->GetHeldFileUserListCopy())
                mSeen.push_back(listed.Get());
        }
        std::vector<const DBFileUser*>& mSeen;
    };
    DBSession session(Login("a"));
    bool freeGone = false;
    RefCountedObjPtr<NotingFileUser> held = Open(session, OpenFile("Held.qx7"));
    OpenFree(session, OpenFile("Free.qx7"), &freeGone);
    std::vector<const DBFileUser*> seen;
    RefCountedObjPtr<Probe> going(new Probe(&session, OpenFile("Going.qx7"), seen));
    session.AddFileUser(*going);

    std::vector<const DBFileUser*> copied;
    for (const RefCountedObjPtr<DBFileUser>& listed : session.GetHeldFileUserListCopy()) copied.push_back(listed.Get());
    std::sort(copied.begin(), copied.end());
    std::vector<const DBFileUser*> expected = {held.Get(), going.Get()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(copied, expected);
    EXPECT_FALSE(freeGone);
    EXPECT_EQ(session.CountFileUsers(), 3u);

    going = nullptr;
    EXPECT_EQ(seen, (std::vector<const DBFileUser*>{held.Get()}));
    EXPECT_EQ(session.CountFileUsers(), 2u);
}

TEST_F(DBSessionTest, TheFileUsersOfASessionWithAQueueHearOfOtherSessionsChanges) {
    LockTest::RunningLockMgr running;
    DBFile* file = OpenFile("Watched.qx7");
    DBSession watcher(Login("a")), editor(Login("b")), tool(5);
    auto watches = [&running] {
        size_t count = 0;
        for (const DBLockMgr::InfoView& info : running.Get().Inspect()) count += info.mNotes.size();
        return count;
    };
    RefCountedObjPtr<NotingFileUser> watching = Open(watcher, file);
    RefCountedObjPtr<NotingFileUser> editing = Open(editor, file);
    RefCountedObjPtr<NotingFileUser> unwatched = Open(tool, file);  // its session has no queue
    EXPECT_EQ(watches(), 2u);

    HBKey<HBAbstractKey::kMaxLength> path;
    path = KCatalog;
    ASSERT_EQ(running.Get().Notify(*editing, path, kDBAttnCatalogChange, editor.GetNotifications(), DBNotifyPkg{}), 0);
    auto queued = [](DBSession& session) {
        DBNotifications& queues = *session.GetNotifications();
        return !queues.GetQueue(DBNotifications::kQueue1).IsEmpty() ||
               !queues.GetQueue(DBNotifications::kQueue2).IsEmpty();
    };
    EXPECT_TRUE(queued(watcher));
    EXPECT_FALSE(queued(editor));  // the sender is not told
    watcher.ProcessNotifications();
    EXPECT_FALSE(queued(watcher));

    watching = nullptr;
    EXPECT_EQ(watches(), 1u);
    editing = nullptr;
    unwatched = nullptr;
    EXPECT_EQ(watches(), 0u);
}

TEST_F(DBSessionTest, TheBaseHooksHaveNoOneToAsk) {
    DBSession session(Login("a"));
    EXPECT_FALSE(session.OverrideDefaultAuthentication());
    DBAuthenticationInfo login;
    unistring* newPassword = nullptr;
    EXPECT_EQ(session.Authenticate(213, 0, UniversalPath(), login, newPassword), 213);  // final: no second try
    EXPECT_EQ(newPassword, nullptr);
    RefCountedObjPtr<DBFileUser> out;
    const DBFileUser& user = session.GetNullFileUser();
    EXPECT_EQ(session.OpenFileUserFailed(212, KNull, user, out), DBError::kFileMissing);
    EXPECT_FALSE(out);
    DBFileUser& opened = session.GetNullFileUser();
    EXPECT_EQ(session.AddAuthorization(825, user, opened), 825);
    EXPECT_EQ(user.GetDatabaseFile(), nullptr);
    EXPECT_EQ(&session.GetNullFileUser(), &user);
}

TEST_F(DBSessionTest, FinishingAFileUserReadsItsDocumentPreferencesFromItsCacheFile) {
    DBSession session(Login("a"));
    auto* cache = new HBFile(PathOf("cache.tmp"));
    ASSERT_TRUE(cache->CreateOpen(nullptr));
    DocumentPrefs stored;
    stored.mFlags = 0x1234;
    stored.mSwitch = true;
    stored.mFirstCount = 7;
    {
        HBPosition root(cache, KNull);
        HBKey<HBAbstractKey::kMaxLength> key;
        key.Concat(KStatus, KDefaults);
        stored.Write(root, key);
        root.Disassociate();
    }
    RefCountedObjPtr<DBFileUser> user = session.CreateFileUserObject(nullptr, cache);
    EXPECT_EQ(user->GetCacheFile(), cache);
    EXPECT_EQ(user->GetDocumentPrefs().mFlags, DocumentPrefs::kDefaultFlags);
    EXPECT_EQ(session.FinishFileUserObject(*user, true), 0);
    EXPECT_EQ(user->GetDocumentPrefs().mFlags, 0x1234u);
    EXPECT_TRUE(user->GetDocumentPrefs().mSwitch);
    EXPECT_EQ(user->GetDocumentPrefs().mFirstCount, 7);

    // Without a cache file there is nothing to read: the defaults stay, still 0.
    RefCountedObjPtr<DBFileUser> bare = session.CreateFileUserObject(nullptr, nullptr);
    EXPECT_EQ(session.FinishFileUserObject(*bare, false), 0);
    EXPECT_EQ(bare->GetDocumentPrefs().mFlags, DocumentPrefs::kDefaultFlags);
}

}  // namespace
}  // namespace Quarn
