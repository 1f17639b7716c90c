/*
 * Saves open sessions to disk, restores them in a second session and compares the result with
 * facts noted before the save. Files are opened through AnsweringSession, which answers login
 * requests from a list, given variables, and closed by the save; the restore then has to bring
 * back serial numbers, cache names and variables. Both fixtures point the data root at their own
 * test folder, or at the parent's when QX_HIBERNATE_ROOT is set. That lets a forked child do the
 * saving, handing its facts over in a text file. Many tests put the shared serial counter back to
 * 1 before restoring, so that its new value comes from the restore.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Schema/DBPrivilegeExtensions.h"
#include "DBEngine/Schema/DBUserAccount.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBHibernateList.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sessions/DBVarMap.h"
#include "DBEngine/Sessions/tests/AccountFileTest.h"
#include "DBEngine/Sessions/tests/HostedFileFixture.h"
#include "DBEngine/Sessions/tests/VarValues.h"
#include "HBAM/Network/RCNetAddress.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Files/Directory.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextBuffer.h"
#include "Support/Runtime/tests/TestSeed.h"

namespace Quarn {
namespace {

namespace fs = std::filesystem;
using SecureFile::U;
using VarValues::Std;
using VarValues::TextOf;
using VarValues::Value;
using SessionTest::Login;

// A session with a user level: its user answers login requests from a list (an empty
// list cancels, 1), and it holds every file user it opened, as windows do, until the
// session closes that file user.
class AnsweringSession : public DBSession {
public:
    using DBSession::DBSession;
    using DBSession::OpenFileUser;
    // The request is counted before the list is looked at, so a cancelled request counts in mAsked
    // too. Each answer serves one request, from the front; a test that queues one answer would see
    // a second request cancelled.
    DBError Authenticate(const DBError&, unsigned long, const UniversalPath&, DBAuthenticationInfo& login,
                         unistring*&) override {
        ++mAsked;
        if (mAnswers.empty()) return 1;
        login.SetToUserNamePassword(U(mAnswers.front().first), U(mAnswers.front().second));
        mAnswers.pop_front();
        return 0;
    }
    // A reference is kept only if the open returned 0 and handed out an object, so a failed open
    // leaves nothing in mHeld.
    DBError OpenFileUser(RefCountedObjPtr<DBFileUser>& out, const std::vector<UniversalPath>& paths,
                         const DBFileUser* opener, const DBAuthenticationInfo& login, unsigned long flags) override {
        const DBError error = DBSession::OpenFileUser(out, paths, opener, login, flags);
        if (error == 0 && out) mHeld.push_back(out);
        return error;
    }
    // The held reference is found by address and dropped before the base closes the file user. The
    // object lives on through that call, since the caller's own reference still points to it.
    DBError CloseFileUser(RefCountedObjPtr<DBFileUser>& fileUser) override {
        std::erase_if(mHeld, [&](const RefCountedObjPtr<DBFileUser>& held) { return held.Get() == fileUser.Get(); });
        return DBSession::CloseFileUser(fileUser);
    }
    // Pairs of account name and password, in the order the requests are expected.
    std::deque<std::pair<std::string, std::string>> mAnswers;
    std::vector<RefCountedObjPtr<DBFileUser>> mHeld;
    int mAsked = 0;
};

// What a saving run leaves for the test to compare after the restore.
struct SavedFacts {
    // The two vectors run in step: index i in both belongs to the i-th file that opened. A file
    // that failed to open adds to neither.
    std::vector<int32_t> mFileSerials;
    std::vector<std::string> mCacheNames;
};

class DBSessionHibernateTest : public SessionTest::AccountFileTest {
protected:
    // The order matters: the base sets mFolder, the data root is built on it, and the saved state
    // is deleted only once the root points there. A child run clears the parent's folder as well,
    // so it starts from no saved session.
    void SetUp() override {
        AccountFileTest::SetUp();
        // The data root of a child run is its parent's, so that both see one saved session.
        const char* root = std::getenv("QX_HIBERNATE_ROOT");
        mRoot = root ? root : mFolder + "/root";
        // The path ends in an item "x" inside mRoot; the tests look for "Temporary" directly under
        // mRoot, not under x.
        Directory::SetDataRoot(UniversalPath(FilePlatformSpec((mRoot + "/x").c_str())));
        DBSession::DeleteHibernationState();
    }
    // The data root is static, so it would outlast the fixture and leave the next test looking in
    // this test's folder.
    void TearDown() override {
        Directory::SetDataRoot(UniversalPath());
        AccountFileTest::TearDown();
    }

    // A file whose automatic login is alice's, or none; alice's password is the one given.
    UniversalPath MakeFile(const std::string& name, bool autoLogin, const std::string& password = "pw") {
        SecureFile::FileSpec spec;
        // The account and the automatic login get the same password, so that the automatic login,
        // where there is one, matches alice's account.
        spec.alicePassword = password;
        spec.autoPassword = password;
        if (autoLogin) spec.autoLogin = "alice";
        const UniversalPath path = PathOf(name);
        SecureFile::Make(path, spec);
        return path;
    }

    // Opens the files as alice, gives each variables and saves the session.
    SavedFacts OpenAndSave(const std::vector<UniversalPath>& paths, const std::string& password = "pw") {
        SavedFacts facts;
        AnsweringSession session(Login("alice", password));
        // Counts only files that opened, so $n equals the file's index in the facts: "0" for the
        // first, "1" for the second. ExpectRestored compares it with its own index.
        int n = 0;
        for (const UniversalPath& path : paths) {
            RefCountedObjPtr<DBFileUser> user;
            EXPECT_EQ(int(session.OpenFileUser(user, path, nullptr, Login("alice", password), 0)), 0);
            if (!user) continue;
            user->GetGlobalVars().SetVariableValue(U("$$File"), Value(Std(path.mName)));
            user->GetScopedVars().SetVariableValue(U("$n"), Value(std::to_string(n++)));
            // The facts are taken while the file is open, because the save leaves the session
            // without file users, as the count after it checks.
            facts.mFileSerials.push_back(user->GetDatabaseStorage()->mSerialNumber);
            facts.mCacheNames.push_back(Std(user->GetCacheFile()->GetUniversalPath().mName));
        }
        EXPECT_EQ(int(session.SaveForHibernation()), 0);
        EXPECT_EQ(session.CountFileUsers(), 0u);
        return facts;
    }

    std::string SavedFolder() const { return DBSession::GetHibernationFolder(); }
    std::string TemporaryFolder() const { return mRoot + "/Temporary"; }
    // The names are sorted since a directory iterator promises no order. A missing folder gives an
    // empty list, so an empty result covers both no folder and nothing in it.
    std::vector<std::string> SavedFiles() const {
        std::vector<std::string> names;
        if (fs::exists(SavedFolder()))
            for (const auto& entry : fs::directory_iterator(SavedFolder())) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Checks a restored session: the files in their saved order with their serials and
    // variables, the saved state gone from their cache files.
    void ExpectRestored(DBSession& session, const SavedFacts& facts, const std::vector<std::string>& names) {
        // This copy holds references to the file users until the function returns, which keeps the
        // raw pointer picked in the loop valid. A failed ASSERT here leaves only this helper; the
        // calling test goes on.
        const auto users = session.GetFileUserListCopy();
        ASSERT_EQ(users.size(), names.size());
        int32_t largest = 0;
        for (size_t i = 0; i < names.size(); ++i) {
            // The file user is looked up by file name, so its place in the session's list plays no
            // part. The index ties the name to the facts, so names must be given in the order the
            // files were opened.
            const DBFileUser* user = nullptr;
            for (const auto& candidate : users)
                if (Std(candidate->GetDatabaseStorage()->GetUniversalPath().mName) == names[i]) user = candidate.Get();
            ASSERT_TRUE(user) << names[i];
            EXPECT_EQ(user->GetDatabaseStorage()->mSerialNumber, facts.mFileSerials[i]) << names[i];
            EXPECT_EQ(Std(user->GetCacheFile()->GetUniversalPath().mName), facts.mCacheNames[i]) << names[i];
            // Serial numbers are signed and only their size counts here. With a database file at 3
            // and a cache file at -4, largest becomes 4 and the counter is expected at 5.
            largest = std::max({largest, std::abs(user->GetDatabaseStorage()->mSerialNumber),
                                std::abs(user->GetCacheFile()->mSerialNumber)});
            // The variables were set as $$File and $n and are read as $$file and $N, so this also
            // checks that case makes no difference to the lookup.
            EXPECT_EQ(TextOf(user->GetGlobalVars().GetVariableValue(U("$$file"))), names[i]);
            EXPECT_EQ(TextOf(user->GetScopedVars().GetVariableValue(U("$N"))), std::to_string(i));
            HBPosition root;
            // The entry is looked up in the cache file itself, from its root, so a leftover shows
            // even if the session keeps quiet about it.
            ASSERT_TRUE(root.SetAnchorToRoot(user->GetCacheFile()));
            PathKey state{std::in_place, 0};
            state.Append(KState);
            EXPECT_EQ(root.Get(state), HBPosition::kNoEntry) << "the saved state leaves the cache file";
            // Lets go of the cache file before the next pass moves on to another one.
            root.Disassociate();
        }
        // The next number must lie just past the largest one in use, or a file opened later could
        // get a number already taken. Callers set the counter to 1 before restoring; otherwise
        // numbers handed out by an earlier session in this process would still be in it.
        EXPECT_EQ(HBFile::mNextSerialNumber.load(), largest + 1);
        EXPECT_FALSE(DBSession::HasHibernationState());
        EXPECT_TRUE(SavedFiles().empty());
    }

    using PathKey = HBKey<HBAbstractKey::kMaxLength>;
    // The folder that stands for the data root; StartChild hands it to a child so that both work
    // on the same saved session.
    std::string mRoot;
};

// Saves and restores within one process, looking in between at what lies in the folder: file
// names, permissions, the list's content and the absence of the password.
TEST_F(DBSessionHibernateTest, ASavedSessionComesBackWithItsFilesSerialsAndVariables) {
    // A password no chance run of a saved file's bytes holds, to look for below.
    const std::string secret = "Hibernation-secret-4810";
    const SavedFacts facts = OpenAndSave({MakeFile("One.qx7", true, secret), MakeFile("Two.qx7", true, secret)}, secret);
    ASSERT_EQ(facts.mCacheNames.size(), 2u);
    EXPECT_TRUE(DBSession::HasHibernationState());
    // One list file plus one cache file for each database file is expected, and nothing else.
    std::vector<std::string> expected{"QXUEMPQX_Hibernate_03"};
    for (const std::string& name : facts.mCacheNames) {
        EXPECT_FALSE(fs::exists(TemporaryFolder() + "/" + name)) << "moved out of the temporary folder";
        // The first eight characters of the cache name are swapped for another eight and the rest
        // stays, so the saved name can be worked out from the temporary one.
        expected.push_back("QXUEMPQX" + name.substr(8));
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(SavedFiles(), expected);
    // Masking with perms::all leaves the nine access bits, which must be 0700: everything for the
    // owner, nothing for group or others.
    EXPECT_EQ(fs::status(SavedFolder()).permissions() & fs::perms::all, fs::perms::owner_all);
    // The list names each cache by the hexadecimal part of its name, in the order the
    // files were first opened.
    std::ifstream in(SavedFolder() + "/QXUEMPQX_Hibernate_03", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<DBHibernateList::Line> lines;
    ASSERT_TRUE(DBHibernateList::Parse(bytes, lines));
    ASSERT_EQ(lines.size(), 2u);
    // Twelve characters go: eight at the front and four at the end. A name like "ABCDEFGH12AB.tmp"
    // has 16, so four are taken from position 8, giving "12AB".
    EXPECT_EQ(lines[0].mCacheName, facts.mCacheNames[0].substr(8, facts.mCacheNames[0].size() - 12));
    // No password in the clear in any saved file.
    for (const std::string& name : SavedFiles()) {
        std::ifstream file(SavedFolder() + "/" + name, std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::string wide;
        // Puts a zero byte after each character, the form ASCII text has in little-endian UTF-16:
        // "Hi" becomes H, 0, i, 0. Looking for the plain bytes alone would miss a password stored
        // as wide text.
        for (char c : secret) wide += {c, '\0'};
        EXPECT_EQ(content.find(secret), std::string::npos) << name;
        EXPECT_EQ(content.find(wide), std::string::npos) << name;
    }

    // With the counter back at 1, the check in ExpectRestored can pass only if the restore itself
    // moves it past the serial numbers it brings back.
    HBFile::mNextSerialNumber.store(1);
    // Built from a number and not from a login, so this session brings no account along; the
    // restore has to log in with what was saved or what mAnswers gives.
    AnsweringSession session(uint32_t(4810));
    EXPECT_EQ(int(session.RestoreFromHibernation()), 0);
    EXPECT_EQ(session.mAsked, 0) << "the file's own automatic login is logged in again without asking";
    ExpectRestored(session, facts, {"One.qx7", "Two.qx7"});
    EXPECT_EQ(int(session.CloseAllFileUsers()), 0);
}

// Each case opens a file, puts the login under test on the file user and asks
// AllowAutoLoginAfterRestore about it. No hibernation takes place here.
TEST_F(DBSessionHibernateTest, AutomaticLoginFollowsTheLoginAndTheFile) {
    // A file whose privilege sets hold the restore privilege, except the read-only one.
    const UniversalPath privileged = MakeAccountFile("Privileged.qx7");
    {
        DBSession maker(Login("alice", "pw"));
        RefCountedObjPtr<DBFileUser> user;
        ASSERT_EQ(int(maker.OpenFileUser(user, privileged, nullptr, Login("alice", "pw"), 0)), 0);
        {
            // The inner block ends this catalog object before the file user it was built on is
            // closed.
            DBPrivilegeExtensions restore(*user->GetPrivilegeExtensionsCatalog(), KNull);
            ASSERT_EQ(restore.Create(nullptr), 0);
            ASSERT_EQ(restore.SetName(U(DBSession::kRestoreLoginExtPriv)), 0);
            // All privilege sets are added first and one is then taken out, so the sets that hold
            // the privilege need not be listed by name.
            restore.AddAllPrivilegeSets();
            HBSerialKey<7> readOnly{std::in_place, 0};
            readOnly = KCatalog;
            restore.RemovePrivilegeSet(readOnly);
            EXPECT_EQ(restore.Commit(true, nullptr), 0);
        }
        EXPECT_EQ(int(maker.CloseFileUser(user)), 0);
    }
    const UniversalPath automatic = MakeFile("Automatic.qx7", true);
    const UniversalPath plain = MakeFile("Plain.qx7", false);
    const struct {
        const char* what;
        UniversalPath path;
        std::string account;
        bool guest;
        bool allowed;
    } cases[] = {
        {"the file's automatic login", automatic, "alice", false, true},
        {"another account than the automatic one", automatic, "carol", false, false},
        {"no rule allows it", plain, "alice", false, false},
        {"a set holding the restore privilege", privileged, "alice", false, true},
        {"a set without it", privileged, "bob", false, false},
        {"the guest login", plain, "alice", true, true},
    };
    for (const auto& c : cases) {
        DBSession session(Login("alice", "pw"));
        RefCountedObjPtr<DBFileUser> user;
        // Only bob's case opens the file as bob. For carol the file is opened as alice, and the
        // login on the file user is replaced afterwards, so c.account differs from opener in that
        // case alone.
        const std::string opener = c.account == "bob" ? "bob" : "alice";
        ASSERT_EQ(int(session.OpenFileUser(user, c.path, nullptr, Login(opener, "pw"), 0)), 0) << c.what;
        DBAuthenticationInfo login = user->GetAuthenticationInfo();
        if (c.account != opener) login.SetToUserNamePassword(U("carol"), U("pw"));
        // The guest case overrides whatever login was there and carries an empty password; its
        // account column only says who opens the file.
        if (c.guest) login.SetToUserNamePassword(DBUserAccount::sGuestAccountName, unistring());
        user->SetAuthenticationInfo(login);
        // The same account can give different results: alice is allowed in the automatic and the
        // privileged file, but not in the plain one.
        EXPECT_EQ(AllowAutoLoginAfterRestore(user.Get()), c.allowed) << c.what;
        EXPECT_EQ(int(session.CloseFileUser(user)), 0);
    }
    // Without a file user the answer is no, and the call must cope with the null pointer.
    EXPECT_FALSE(AllowAutoLoginAfterRestore(nullptr));
}

TEST_F(DBSessionHibernateTest, AConfirmedLoginOpensTheNextFileWithoutAsking) {
    // Neither file has an automatic login, so the first one has to ask.
    const SavedFacts facts = OpenAndSave({MakeFile("First.qx7", false), MakeFile("Second.qx7", false)});
    HBFile::mNextSerialNumber.store(1);
    AnsweringSession session(uint32_t(4811));
    // One answer for two files: were the second file to ask as well, the empty list would cancel
    // it and the count below would be 2.
    session.mAnswers.push_back({"alice", "pw"});
    EXPECT_EQ(int(session.RestoreFromHibernation()), 0);
    EXPECT_EQ(session.mAsked, 1);
    ExpectRestored(session, facts, {"First.qx7", "Second.qx7"});
    EXPECT_EQ(int(session.CloseAllFileUsers()), 0);
}

// Both files are saved under alice, but the first request is answered as bob, whose password is
// accepted in the shared file. The restore must not carry on under an account other than the saved
// one.
TEST_F(DBSessionHibernateTest, LoggingInUnderAnotherAccountEndsTheRestoreWithNothingOpen) {
    MakeAccountFile("Shared.qx7");
    // The order of the paths matters: Shared comes first and ends the restore, so the line for
    // Other is never reached and its cache file stays.
    const SavedFacts facts = OpenAndSave({PathOf("Shared.qx7"), MakeFile("Other.qx7", true)});
    AnsweringSession session(uint32_t(4812));
    session.mAnswers.push_back({"bob", "pw"});
    EXPECT_EQ(int(session.RestoreFromHibernation()), DBUserAccount::kNoSuchAccount);
    EXPECT_EQ(session.CountFileUsers(), 0u);
    // This is false although a saved cache file is still in the folder: the list file alone tells
    // whether there is a saved session.
    EXPECT_FALSE(DBSession::HasHibernationState());
    // The line not reached keeps its saved cache file; deleting the saved session takes it.
    const std::vector<std::string> kept = SavedFiles();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0], "QXUEMPQX" + facts.mCacheNames[1].substr(8));  // Other's, under its saved name
    DBSession::DeleteHibernationState();
    EXPECT_TRUE(SavedFiles().empty());
}

// Feeds the restore lists written by hand: two lines with path parts in the name, bytes that form
// no list, an empty list, and finally no list.
TEST_F(DBSessionHibernateTest, HostileListLinesBuildNoPath) {
    fs::create_directories(SavedFolder());
    // A file outside the folder that a path built from a line could reach.
    std::ofstream(mRoot + "/Temporary/victim.tmp") << "keep";
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // the next step. The same goes for the list files written below.
    std::ofstream(mRoot + "/QXUEMPQXvictim.tmp") << "keep";
    std::u16string text = u"\uFEFF1 2 ../victim\n1 2 ../../QXUEMPQXvictim\n";
    // Each UTF-16 unit takes two bytes and is copied in the machine's byte order. On a
    // little-endian machine the leading mark becomes FF FE, the two bytes that make up the empty
    // list further down.
    std::string bytes(text.size() * 2, '\0');
    std::memcpy(bytes.data(), text.data(), bytes.size());
    std::ofstream(SavedFolder() + "/QXUEMPQX_Hibernate_03", std::ios::binary) << bytes;
    ASSERT_TRUE(DBSession::HasHibernationState());
    AnsweringSession session(uint32_t(4813));
    // Nothing of it could be taken up: the caller hears the session was not restored.
    EXPECT_EQ(int(session.RestoreFromHibernation()), int(DBError::kFileIOError));
    EXPECT_EQ(session.CountFileUsers(), 0u);
    EXPECT_FALSE(DBSession::HasHibernationState());
    // Both files outside the folder must still be in place, which shows that the names in the
    // lines were neither moved nor deleted as paths.
    EXPECT_TRUE(fs::exists(mRoot + "/Temporary/victim.tmp"));
    EXPECT_TRUE(fs::exists(mRoot + "/QXUEMPQXvictim.tmp"));

    // A list that is no list at all is refused the same way, and goes.
    std::ofstream(SavedFolder() + "/QXUEMPQX_Hibernate_03", std::ios::binary) << std::string("\x01\x02\x03", 3);
    ASSERT_TRUE(DBSession::HasHibernationState());
    // The same session is used again after a refused restore, so a failure must leave it fit for
    // another attempt.
    EXPECT_EQ(int(session.RestoreFromHibernation()), int(DBError::kFileIOError));
    EXPECT_FALSE(DBSession::HasHibernationState());

    // An empty list restores nothing and goes; no saved session at all is no error.
    std::ofstream(SavedFolder() + "/QXUEMPQX_Hibernate_03", std::ios::binary) << std::string("\xff\xfe", 2);
    EXPECT_EQ(int(session.RestoreFromHibernation()), 0);
    EXPECT_FALSE(DBSession::HasHibernationState());
    EXPECT_EQ(int(session.RestoreFromHibernation()), 0);
}

TEST_F(DBSessionHibernateTest, DeletingASavedSessionRemovesItsCacheFilesAndList) {
    OpenAndSave({MakeFile("Gone.qx7", true)});
    // The list and the one cache file.
    EXPECT_EQ(SavedFiles().size(), 2u);
    DBSession::DeleteHibernationState();
    EXPECT_FALSE(DBSession::HasHibernationState());
    EXPECT_TRUE(SavedFiles().empty());
}

TEST_F(DBSessionHibernateTest, ASaveThatCannotWriteReportsItAndLeavesNothingSaved) {
    const UniversalPath path = MakeFile("Full.qx7", true);
    AnsweringSession session(Login("alice", "pw"));
    RefCountedObjPtr<DBFileUser> user;
    ASSERT_EQ(int(session.OpenFileUser(user, path, nullptr, Login("alice", "pw"), 0)), 0);
    // A value of 20000 characters gives the cache file plenty to write, so that the save runs into
    // the full volume.
    user->GetGlobalVars().SetVariableValue(U("$$big"), Value(std::string(20000, 'v')));
    // Gives up the test's own reference before the save; the session still holds one in mHeld.
    user = nullptr;
    DBError saved = 0;
    {
        // The block ends this object before the checks and the closing that follow, which is why
        // the result is declared outside it.
        HBTest::WriteCapacity full(0);  // the volume is full
        saved = session.SaveForHibernation();
    }
    EXPECT_NE(int(saved), 0);
    EXPECT_FALSE(DBSession::HasHibernationState());
    EXPECT_TRUE(SavedFiles().empty());
    (void)session.CloseAllFileUsers();
}

// ---- a saving process of its own ----

// Run by the tests below in a process of its own (QX_HIBERNATE_ROOT set): opens the
// files named in QX_HIBERNATE_FILES, sets variables, prints the facts and saves.
TEST_F(DBSessionHibernateTest, ChildSavesASession) {
    const char* files = std::getenv("QX_HIBERNATE_FILES");
    // In an ordinary run the variable is missing and the test skips itself; only StartSavingChild
    // sets it.
    if (!files) GTEST_SKIP() << "run by the tests of a saving process";
    std::vector<UniversalPath> paths;
    std::string list = files;
    for (size_t start = 0; start < list.size();) {
        // For "a.qx7,b.qx7" the comma is at 5, so the first path is characters 0 to 4 and start
        // becomes 6. The next search finds none; the huge length is cut off at the end of the
        // string and start moves to the end, which stops the loop. A path containing a comma would
        // be split.
        const size_t comma = list.find(',', start);
        paths.push_back(UniversalPath(FilePlatformSpec(list.substr(start, comma - start).c_str())));
        start = comma == std::string::npos ? list.size() : comma + 1;
    }
    const SavedFacts facts = OpenAndSave(paths);
    // The facts are written after the save, one line of serial number and cache name per file. A
    // child killed in between leaves a saved session without facts.
    std::ofstream out(mRoot + "/facts");
    for (size_t i = 0; i < facts.mCacheNames.size(); ++i) out << facts.mFileSerials[i] << ' ' << facts.mCacheNames[i] << '\n';
}

// Starts a saving child that runs the named test with the variables given besides its data
// root; its pid.
pid_t StartChild(const std::string& test, const std::string& root,
                 const std::vector<std::pair<std::string, std::string>>& variables) {
    const std::string filter = "--gtest_filter=" + test;
    // If the fork fails, -1 goes back to the caller, so callers check for a pid above 0. The child
    // replaces itself with the same test program, which starts afresh and runs only the filtered
    // test; if that fails it exits with 127, which a parent checking the status sees as a failure.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("QX_HIBERNATE_ROOT", root.c_str(), 1);
        // The variables are set after the fork, so they exist in the child only. In the parent
        // they would steer its own later fixtures and wake the child tests.
        for (const auto& [name, value] : variables) ::setenv(name.c_str(), value.c_str(), 1);
        // Sends the child's standard output away so that its test report does not mix with the
        // parent's; standard error stays.
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::execl("/proc/self/exe", "child", filter.c_str(), nullptr);
        ::_exit(127);
    }
    return pid;
}

pid_t StartSavingChild(const std::string& root, const std::string& files) {
    return StartChild("DBSessionHibernateTest.ChildSavesASession", root, {{"QX_HIBERNATE_FILES", files}});
}

// Reads until a pair is incomplete. If the child never wrote the file, the facts come back empty,
// which the kill test relies on.
SavedFacts ReadFacts(const std::string& root) {
    SavedFacts facts;
    std::ifstream in(root + "/facts");
    int32_t serial;
    std::string name;
    while (in >> serial >> name) {
        facts.mFileSerials.push_back(serial);
        facts.mCacheNames.push_back(name);
    }
    return facts;
}

TEST_F(DBSessionHibernateTest, AFreshProcessRestoresWhatAnotherSaved) {
    // StartSavingChild takes the full names joined by commas, as ChildSavesASession splits them.
    const std::string files = FullName("Alpha.qx7") + "," + FullName("Beta.qx7");
    MakeFile("Alpha.qx7", true);
    MakeFile("Beta.qx7", true);
    const pid_t child = StartSavingChild(mRoot, files);
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A failed check in the child makes its exit status nonzero, so problems during its save show
    // up here.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // A child that skipped its test would exit with 0 as well; the saved session proves that it
    // really saved.
    ASSERT_TRUE(DBSession::HasHibernationState());
    const SavedFacts facts = ReadFacts(mRoot);
    ASSERT_EQ(facts.mCacheNames.size(), 2u);
    HBFile::mNextSerialNumber.store(1);
    AnsweringSession session(uint32_t(4814));
    EXPECT_EQ(int(session.RestoreFromHibernation()), 0);
    ExpectRestored(session, facts, {"Alpha.qx7", "Beta.qx7"});
    EXPECT_EQ(int(session.CloseAllFileUsers()), 0);
}

// Kills a saving child after a random time in each of eight rounds. Whatever moment is hit, there
// must be either no saved session or one that restores both files.
TEST_F(DBSessionHibernateTest, ASaveKilledAtAnyMomentLeavesAWholeSessionOrNone) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    // The seed is printed so that a failing run's delays can be drawn again.
    std::printf("kill harness seed %u\n", seed);
    std::mt19937 random(seed);
    const std::string files = FullName("Alpha.qx7") + "," + FullName("Beta.qx7");
    int whole = 0, none = 0;
    for (int round = 0; round < 8; ++round) {
        // The database files are made anew in each round, because a killed child may have left
        // them in the middle of its work.
        fs::remove(FullName("Alpha.qx7"));
        fs::remove(FullName("Beta.qx7"));
        MakeFile("Alpha.qx7", true);
        MakeFile("Beta.qx7", true);
        // Without this, a child killed before writing its facts would be compared with those of an
        // earlier round.
        fs::remove(mRoot + "/facts");
        const pid_t child = StartSavingChild(mRoot, files);
        ASSERT_GT(child, 0);
        // Somewhere between the child's start and well after its save.
        ::usleep(useconds_t(random() % 2500000));
        ::kill(child, SIGKILL);
        int status = 0;
        // Until it is waited for, an ended child keeps its pid, so the kill above cannot hit
        // another process even if the save was long done. The status is not checked, as both ways
        // of ending are fine.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        AnsweringSession session(uint32_t(4820 + round));
        if (!DBSession::HasHibernationState()) {
            ++none;
            continue;
        }
        ++whole;
        const SavedFacts facts = ReadFacts(mRoot);
        HBFile::mNextSerialNumber.store(1);
        EXPECT_EQ(int(session.RestoreFromHibernation()), 0) << "round " << round;
        EXPECT_EQ(session.CountFileUsers(), 2u) << "round " << round;
        // The facts are complete only if the child lived on for a moment after its save. Without
        // them the round still demands a clean return and two file users.
        if (facts.mCacheNames.size() == 2) ExpectRestored(session, facts, {"Alpha.qx7", "Beta.qx7"});
        EXPECT_EQ(int(session.CloseAllFileUsers()), 0);
        // Takes away anything a restore may have left, since the next child could be killed before
        // its own SetUp clears the folder.
        DBSession::DeleteHibernationState();
    }
    // The counts are printed and not checked, because the delays and the machine's speed decide
    // them.
    std::printf("kill harness: %d whole sessions, %d none\n", whole, none);
}

// ---- a file of a host ----

class DBSessionHibernateHostedTest : public HostedTest::HostedFileFixture {
protected:
    // Follows the same order as the fixture above: the base provides mFolder, then the root is
    // set, then old state is deleted.
    void SetUp() override {
        HostedFileFixture::SetUp();
        // The data root of a child run is its parent's, so that both see one saved session.
        const char* root = std::getenv("QX_HIBERNATE_ROOT");
        mRoot = root ? root : mFolder + "/root";
        Directory::SetDataRoot(UniversalPath(FilePlatformSpec((mRoot + "/x").c_str())));
        DBSession::DeleteHibernationState();
    }
    void TearDown() override {
        Directory::SetDataRoot(UniversalPath());
        HostedFileFixture::TearDown();
    }
    std::string mRoot;
};

// Saves one file with an automatic login and one on a host without, then restores both in one
// session.
TEST_F(DBSessionHibernateHostedTest, ALocalAndAHostedFileComeBackTogether) {
    const uint16_t port = StartHost();
    SecureFile::FileSpec spec;
    spec.autoLogin = "alice";
    SecureFile::Make(PathOf("Local.qx7"), spec);
    UniversalPath hosted;
    MakePathFromNetAddress(hosted, Address(port), -1, U("Contacts"));

    // Declared outside the block because the saving session and its file users are gone by the
    // time of the comparison.
    std::vector<int32_t> serials;
    {
        AnsweringSession session(Login("alice", "pw"));
        RefCountedObjPtr<DBFileUser> local, remote;
        ASSERT_EQ(int(session.OpenFileUser(local, PathOf("Local.qx7"), nullptr, Login("alice", "pw"), 0)), 0);
        ASSERT_EQ(int(session.OpenFileUser(remote, hosted, nullptr, Login("alice", "pw"), 0)), 0);
        ASSERT_TRUE(remote->GetDatabaseFile()->IsHosted());
        remote->GetGlobalVars().SetVariableValue(U("$$host"), Value("kept"));
        // Local first, hosted second: the loop after the restore picks the entry by isHosted, 0 or
        // 1.
        serials = {local->GetDatabaseStorage()->mSerialNumber, remote->GetDatabaseStorage()->mSerialNumber};
        local = nullptr;
        remote = nullptr;
        EXPECT_EQ(int(session.SaveForHibernation()), 0);
    }
    EXPECT_EQ(AwaitGuests(*mHosts[0], 0), 0) << "saving logs out of the host";
    ASSERT_TRUE(DBSession::HasHibernationState());

    AnsweringSession session(uint32_t(4830));
    session.mAnswers.push_back({"alice", "pw"});  // the hosted file has no automatic login
    EXPECT_EQ(int(session.RestoreFromHibernation()), 0);
    // One request for two files: the local one is logged in through its automatic login, the
    // hosted one through the queued answer.
    EXPECT_EQ(session.mAsked, 1);
    auto users = session.GetFileUserListCopy();
    ASSERT_EQ(users.size(), 2u);
    for (const auto& user : users) {
        const bool isHosted = user->GetDatabaseFile()->IsHosted();
        EXPECT_EQ(user->GetDatabaseStorage()->mSerialNumber, serials[isHosted ? 1 : 0]);
        if (isHosted) {
            EXPECT_EQ(TextOf(user->GetGlobalVars().GetVariableValue(U("$$HOST"))), "kept");
        }
    }
    // The restored session must really be logged in at the host again, not just list the file.
    EXPECT_EQ(AwaitGuests(*mHosts[0], 1), 1);
    EXPECT_FALSE(DBSession::HasHibernationState());
    // Drops the copied references before the session closes its file users.
    users.clear();
    EXPECT_EQ(int(session.CloseAllFileUsers()), 0);
}

// Run by the test below in a process of its own: opens the file "Contacts" of the host at
// QX_HIBERNATE_PORT, trusting the parent's certificates (QX_HIBERNATE_CERTS), gives it a
// variable, prints its serial and cache name and saves.
TEST_F(DBSessionHibernateHostedTest, ChildSavesAHostedSession) {
    const char* port = std::getenv("QX_HIBERNATE_PORT");
    const char* certificates = std::getenv("QX_HIBERNATE_CERTS");
    if (!port || !certificates) GTEST_SKIP() << "run by the tests of a saving process";
    // Has to come before the open, since the connection to the parent's host is made with these
    // settings.
    TestHost::ConfigureClient(*mEngine->Network(), certificates);
    UniversalPath hosted;
    MakePathFromNetAddress(hosted, Address(uint16_t(std::atoi(port))), -1, U("Contacts"));
    AnsweringSession session(Login("alice", "pw"));
    RefCountedObjPtr<DBFileUser> remote;
    ASSERT_EQ(int(session.OpenFileUser(remote, hosted, nullptr, Login("alice", "pw"), 0)), 0);
    ASSERT_TRUE(remote->GetDatabaseFile()->IsHosted());
    remote->GetGlobalVars().SetVariableValue(U("$$host"), Value("kept"));
    {
        // Unlike the local child, this one notes its facts before the save, while the file user is
        // still there to ask. The block closes the stream, so the line is on disk first.
        std::ofstream out(mRoot + "/facts");
        out << remote->GetDatabaseStorage()->mSerialNumber << ' '
            << Std(remote->GetCacheFile()->GetUniversalPath().mName) << '\n';
    }
    remote = nullptr;
    ASSERT_EQ(int(session.SaveForHibernation()), 0);
}

TEST_F(DBSessionHibernateHostedTest, AFreshProcessRestoresAHostedFileAnotherSaved) {
    const uint16_t port = StartHost();
    // The host keeps running in the test that starts the child, so the child needs its port and
    // certificates to reach it.
    const pid_t child = StartChild("DBSessionHibernateHostedTest.ChildSavesAHostedSession", mRoot,
                                   {{"QX_HIBERNATE_PORT", std::to_string(port)},
                                    {"QX_HIBERNATE_CERTS", sCertificates.string()}});
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_TRUE(DBSession::HasHibernationState());
    const SavedFacts facts = ReadFacts(mRoot);
    ASSERT_EQ(facts.mCacheNames.size(), 1u);
    EXPECT_EQ(AwaitGuests(*mHosts[0], 0), 0) << "saving logs out of the host";

    // The counter is put back, but this test compares the serial number of the file alone and not
    // the counter's new value.
    HBFile::mNextSerialNumber.store(1);
    AnsweringSession session(uint32_t(4831));
    session.mAnswers.push_back({"alice", "pw"});  // the hosted file has no automatic login
    EXPECT_EQ(int(session.RestoreFromHibernation()), 0);
    auto users = session.GetFileUserListCopy();
    ASSERT_EQ(users.size(), 1u);
    EXPECT_TRUE(users[0]->GetDatabaseFile()->IsHosted());
    EXPECT_EQ(users[0]->GetDatabaseStorage()->mSerialNumber, facts.mFileSerials[0]);
    // The cache file has to return under the name it had in the child, although the saved copy
    // carried another prefix.
    EXPECT_EQ(Std(users[0]->GetCacheFile()->GetUniversalPath().mName), facts.mCacheNames[0]);
    EXPECT_EQ(TextOf(users[0]->GetGlobalVars().GetVariableValue(U("$$HOST"))), "kept");
    EXPECT_EQ(AwaitGuests(*mHosts[0], 1), 1);
    EXPECT_FALSE(DBSession::HasHibernationState());
    users.clear();
    EXPECT_EQ(int(session.CloseAllFileUsers()), 0);
}

}  // namespace
}  // namespace Quarn
