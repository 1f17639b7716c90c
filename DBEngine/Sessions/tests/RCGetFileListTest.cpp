#include "DBEngine/Sessions/RCGetFileList.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "DBEngine/Schema/DBPrivilegeExtensions.h"
#include "DBEngine/Schema/DBUserAccount.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sessions/tests/SharedFileHost.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Runtime/tests/TestSeed.h"

namespace Quarn {
namespace {

using namespace SessionTest;
using namespace WireBytes;

class RCGetFileListTest : public SharedFileHost {
protected:
    // The guest's list call; the result, with the list as "serial:name" texts.
    DBError List(const std::string& filter, DBAuthenticationInfo* login, std::vector<std::string>& names,
                 uint32_t capacity = RCGetFileList::kCapacity) {
        RCGetFileList call(*mGuest, capacity);
        call.mSessionID = kGuestSession;
        std::vector<UniversalPath> list;
        unistring filterText = U(filter);
        if (!filter.empty() && filter.back() == '!') {
            filterText.pop_back();
            filterText.push_back(RCGetFileList::kSkipSharingFlags);
        }
        const DBError result = call.Call(filterText, login, &list, &mHostName, &mPeerText);
        names.clear();
        for (const UniversalPath& path : list) names.push_back(Std(path.GetPathElement(2)) + ":" + Std(path.mName));
        return result;
    }
    static std::string Entry(const Shared& shared, const std::string& name) {
        return std::to_string(shared.Serial()) + ":" + name;
    }

    unistring mHostName, mPeerText;
};

// The request and the reply of a list of one shared file, as the wire carries them.
TEST_F(RCGetFileListTest, RequestAndReplyCarryTheFieldsInTheirOrder) {
    const Shared& alpha = Share("Alpha.qx7");
    std::vector<std::string> names;
    ASSERT_EQ(List("qxapp", nullptr, names), 0);

    // No login: each obscured field is its count alone.
    const Bytes request = Cat({Be16(277), Be32(kGuestSession), Str("qxapp"), Be16(0), Be32(0), Be32(0), Be32(0),
                               Be32(0)});
    EXPECT_EQ(mRequest, request);
    EXPECT_EQ(mRequestCapacity, 52420u);
    const Bytes reply = Cat({Be32(alpha.Serial()), Str("Alpha"), Be16(1), Str("testhost"), Be16(0)});
    EXPECT_EQ(Dispatch(request, 52420), reply);

    EXPECT_EQ(names, std::vector<std::string>{Entry(alpha, "Alpha")});
    EXPECT_EQ(Std(mHostName), "testhost");
    EXPECT_EQ(Std(mPeerText), "Host Machine");
}

TEST_F(RCGetFileListTest, ARequestOfAnotherFormatGetsStatus4Alone) {
    Share("Alpha.qx7");
    const Bytes request = Cat({Be16(277), Be32(kGuestSession), Str(""), Be16(0), Be32(0), Be32(0), Be32(0), Be32(1)});
    EXPECT_EQ(Dispatch(request, 52420), Be16(4));

    // The guest reads nothing after it.
    const Bytes canned = Be16(4);
    mCanned = &canned;
    std::vector<std::string> names;
    mHostName = U("kept");
    EXPECT_EQ(List("", nullptr, names), 4);
    EXPECT_EQ(Std(mHostName), "kept");
}

// Which files the filter lets through, by the files' sharing flags.
TEST_F(RCGetFileListTest, TheFilterNeedsTheExtendedPrivilegeAndHonoursTheSharingFlagsUnlessAskedNotTo) {
    Shared& alpha = Share("Alpha.qx7");
    const struct {
        uint32_t flags;
        const char* filter;  // a final "!" stands for U+E007
        bool listed;
    } cases[] = {
        {0, "", true},          {0, "qxapp", true},     {1, "qxapp", false},  {1, "qxapp!", true},
        {1, "", true},          {8, "qxapp", true},     {0, "qxbrw", false},  {0, "qxbrw!", false},
        {0, "nosuch", false},   {0, "QXAPP", true},
    };
    for (const auto& c : cases) {
        alpha.mFile->mSharingFlags = c.flags;
        std::vector<std::string> names;
        EXPECT_EQ(List(c.filter, nullptr, names), 0) << c.filter;
        EXPECT_EQ(names.size(), c.listed ? 1u : 0u) << c.flags << " " << c.filter;
    }
}

// With credentials required, the login decides: none gives 18, one that every file refuses
// gives 9, an expired password still lists.
TEST_F(RCGetFileListTest, RequiredCredentialsAreCheckedAgainstEachFile) {
    const Shared& alpha = Share("Alpha.qx7");
    DBUserAccountCatalog::sRequiresLoginForFileList = true;
    mGuest->mVerifiedTLS = true;
    mHost->mVerifiedTLS = true;
    const struct {
        const char* what;
        std::string name, password;
        int status;
        size_t count;
    } cases[] = {
        {"no login", "", "", 18, 0},
        {"a wrong password", "alice", "wrong", 9, 0},
        {"no such account", "zed", "pw", 9, 0},
        {"the right password", "alice", "pw", 0, 1},
        {"an expired password", "carol", "pw", 0, 1},
    };
    for (const auto& c : cases) {
        DBAuthenticationInfo login = c.name.empty() ? DBAuthenticationInfo() : Login(c.name, c.password);
        std::vector<std::string> names;
        EXPECT_EQ(List("qxapp", &login, names), c.status) << c.what;
        EXPECT_EQ(names.size(), c.count) << c.what;
        if (c.count) {
            EXPECT_EQ(names[0], Entry(alpha, "Alpha"));
        }
    }
    // The reply of 18 still has the count and the host's name.
    const Bytes request = Cat({Be16(277), Be32(kGuestSession), Str(""), Be16(0), Be32(0), Be32(0), Be32(0), Be32(0)});
    EXPECT_EQ(Dispatch(request, 52420), Cat({Be16(0), Str("testhost"), Be16(18)}));
}

// A login goes only over a link whose TLS peer verified: the guest sends nothing else, and
// the host takes one that came otherwise as none.
TEST_F(RCGetFileListTest, CredentialsTravelOnlyOnAVerifiedLink) {
    Share("Alpha.qx7");
    DBUserAccountCatalog::sRequiresLoginForFileList = true;
    DBAuthenticationInfo login = Login("alice", "pw");
    std::vector<std::string> names;

    EXPECT_EQ(List("qxapp", &login, names), RCGetFileList::kLoginNeedsVerifiedLink);
    EXPECT_EQ(mPeer.mPerforms.load(), 0);

    mGuest->mVerifiedTLS = true;
    EXPECT_EQ(List("qxapp", &login, names), 18);
    EXPECT_TRUE(names.empty());

    // On the wire the password is not in the clear, and the host wipes it from the request
    // it was handed.
    const std::string request(mRequest.begin(), mRequest.end());
    EXPECT_EQ(request.find("pw"), std::string::npos);
}

// The entries stop before the first that would not fit the reply; the reply stays whole.
TEST_F(RCGetFileListTest, AListThatWouldOverflowStopsBeforeTheEntryThatDoesNotFit) {
    for (const char* name : {"AAAAAAAAAAAAAAAAAAAA.qx7", "BBBBBBBBBBBBBBBBBBBB.qx7", "CCCCCCCCCCCCCCCCCCCC.qx7"})
        Share(name);
    // The trailer takes 2 + 12 + 2 bytes, each entry 4 + 24: room for two entries only.
    const uint32_t capacity = 16 + 2 * 28 + 27;
    std::vector<std::string> names;
    EXPECT_EQ(List("", nullptr, names, capacity), 0);
    EXPECT_EQ(names.size(), 2u);
    EXPECT_EQ(List("", nullptr, names, capacity + 1), 0);
    EXPECT_EQ(names.size(), 3u);
}

// The host keeps what it read of a file's extended privileges between lists: a commit of
// another session that takes the keyword from every privilege set, or gives it back, shows
// in the very next list, and a list asked again in between reads the same.
TEST_F(RCGetFileListTest, AKeywordTakenOrGivenByAnotherSessionsCommitShowsInTheNextList) {
    const Shared& alpha = Share("Alpha.qx7");
    DBSession editor(Login("alice", "pw"));
    RefCountedObjPtr<DBFileUser> other(new DBFileUser(Locale(Locale::kEnglish), &editor, alpha.mFile));
    other->SetPrivileges(KNull, true);
    auto grant = [&](bool every) {
        DBPrivilegeExtensions application(*other->GetPrivilegeExtensionsCatalog(), DBPrivilegeExtensions::kApplication);
        ASSERT_EQ(application.Open(), 0);
        if (every)
            application.AddAllPrivilegeSets();
        else
            application.RemoveAllPrivilegeSets();
        ASSERT_EQ(application.Commit(true, nullptr), 0);
    };
    for (const bool granted : {true, false, false, true, true}) {
        grant(granted);
        for (int again = 0; again < 2; ++again) {
            std::vector<std::string> names;
            ASSERT_EQ(List("qxapp", nullptr, names), 0);
            EXPECT_EQ(names.size(), granted ? 1u : 0u) << "granted " << granted << ", asked again " << again;
            // Another keyword of the same file is answered for itself.
            ASSERT_EQ(List("qxbrw", nullptr, names), 0);
            EXPECT_TRUE(names.empty());
        }
    }
}

// The host keeps what it listed of each file between lists. Against a model, after each
// random change: another session's commit that takes a file's keyword or gives it back, or
// changes the password of the account a required login names; a file's sharing flags, its
// host file user, its place among the open files, its storage closed or opened again, its
// stored format version written in place. Each
// list, asked twice, shows what the model says for every filter, with and without a
// required login, to a guest of the current protocol and to an older one.
TEST_F(RCGetFileListTest, AKeptListNeverShowsWhatChangedSince) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    mGuest->mVerifiedTLS = true;
    mHost->mVerifiedTLS = true;
    DBSession editor(Login("alice", "pw"));
    struct Kept {
        Shared* shared;
        std::string name;
        int version;
        RefCountedObjPtr<DBFileUser> other;  // of another session
        bool granted = true, hosted = true, listed = true, open = true, password = true;
        uint32_t flags = 0;
    };
    std::vector<Kept> files;
    const struct {
        const char* name;
        int version;
    } made[] = {{"Ash", 10}, {"Birch", 11}, {"Cedar", 10}, {"Damson", 11}};
    for (const auto& m : made) {
        Shared& shared = Share(std::string(m.name) + ".qx7", m.version);
        Kept file{&shared, m.name, m.version, nullptr};
        file.other = new DBFileUser(Locale(Locale::kEnglish), &editor, shared.mFile);
        file.other->SetPrivileges(KNull, true);
        files.push_back(std::move(file));
    }

    auto check = [&](const char* filter, bool required, int protocol, const std::string& step) {
        std::vector<std::string> expected;
        int refused = 0;
        const std::string keyword = filter;
        for (const Kept& file : files) {
            if (!file.listed || !file.hosted || !file.open) continue;
            if (!keyword.empty() && (!file.granted || (keyword == "qxapp" && (file.flags & 1) != 0))) continue;
            if (required && !file.password) {
                ++refused;
                continue;
            }
            if (protocol < 3 && file.version > 10) continue;
            expected.push_back(Entry(*file.shared, file.name));
        }
        const int status = required && expected.empty() && refused > 0 ? 9 : 0;
        DBUserAccountCatalog::sRequiresLoginForFileList = required;
        mHost->mPeerProtocolVersion = protocol;
        DBAuthenticationInfo login = Login("alice", "pw");
        for (int again = 0; again < 2; ++again) {
            std::vector<std::string> names;
            EXPECT_EQ(int(List(filter, required ? &login : nullptr, names)), status)
                << step << ", filter " << filter << ", required " << required << ", protocol " << protocol;
            EXPECT_EQ(names, expected) << step << ", filter " << filter << ", required " << required << ", protocol "
                                       << protocol << ", asked again " << again;
        }
    };
    auto checkAll = [&](const std::string& step) {
        for (const char* filter : {"qxapp", "qxapp!", ""})
            for (const int protocol : {3, 2}) check(filter, false, protocol, step);
        check("qxapp", true, 3, step);
        DBUserAccountCatalog::sRequiresLoginForFileList = false;
        mHost->mPeerProtocolVersion = 3;
    };

    checkAll("at first");
    for (int step = 0; step < 24 && !HasFailure(); ++step) {
        Kept& file = files[random() % files.size()];
        const int change = int(random() % 7);
        // A commit or a write needs the storage open.
        if (!file.open && (change == 0 || change == 5 || change == 6)) continue;
        const std::string what = "step " + std::to_string(step) + ": " + file.name + " change " + std::to_string(change);
        switch (change) {
            case 0: {
                file.granted = !file.granted;
                DBPrivilegeExtensions application(*file.other->GetPrivilegeExtensionsCatalog(),
                                                  DBPrivilegeExtensions::kApplication);
                ASSERT_EQ(int(application.Open()), 0) << what;
                if (file.granted)
                    application.AddAllPrivilegeSets();
                else
                    application.RemoveAllPrivilegeSets();
                ASSERT_EQ(int(application.Commit(true, nullptr)), 0) << what;
                break;
            }
            case 1:
                file.flags = (random() % 2 ? 1u : 0u) | (random() % 2 ? 8u : 0u);
                file.shared->mFile->mSharingFlags = file.flags;
                break;
            case 2:
                file.hosted = !file.hosted;
                file.shared->mFile->SetNetHostFileUser(file.hosted ? file.shared->mUser.Get() : nullptr);
                break;
            case 3:
                file.listed = !file.listed;
                if (file.listed)
                    DBSession::sDBFileList.AtomicAddItem(file.shared->mFile);
                else
                    DBSession::sDBFileList.AtomicRemoveItem(file.shared->mFile);
                break;
            case 4:
                file.open = !file.open;
                if (file.open)
                    ASSERT_TRUE(file.shared->mFile->GetStorageFile()->Open(File::kReadWritePermission)) << what;
                else
                    ASSERT_TRUE(file.shared->mFile->GetStorageFile()->Close()) << what;
                break;
            case 5: {
                file.password = !file.password;
                DBUserAccount account(*file.other->GetUserAccountCatalog(), U("alice"));
                ASSERT_EQ(int(account.Open()), 0) << what;
                ASSERT_EQ(int(account.SetPassword(U(file.password ? "pw" : "pw2"), false)), 0) << what;
                ASSERT_EQ(int(account.Commit(true, nullptr)), 0) << what;
                break;
            }
            case 6: {
                // Written into the file as a guest's stored change arrives: no catalog is
                // opened on the host.
                file.version = file.version == 10 ? 11 : 10;
                HBPosition status(file.shared->mFile->GetStorageFile(), KStatus);
                const unsigned char bytes[2] = {0, uint8_t(file.version)};
                EXPECT_TRUE(status.Put(KVersion, bytes, 2)) << what;
                status.Disassociate();
                break;
            }
        }
        checkAll(what);
    }
    // As the host left them, for the fixture's teardown.
    for (Kept& file : files) {
        file.other = nullptr;
        if (!file.open) {
            EXPECT_TRUE(file.shared->mFile->GetStorageFile()->Open(File::kReadWritePermission));
        }
        if (!file.listed) DBSession::sDBFileList.AtomicAddItem(file.shared->mFile);
        if (!file.hosted) file.shared->mFile->SetNetHostFileUser(file.shared->mUser.Get());
    }
}

// The guest orders the list by name; names alike keep the order the host sent them in.
TEST_F(RCGetFileListTest, TheGuestOrdersByNameAndKeepsTheHostsOrderOfNamesAlike) {
    const Bytes canned = Cat({Be32(5), Str("Twin"), Be32(9), Str("beta"), Be32(6), Str("Twin"), Be32(7), Str("Alpha"),
                              Be16(4), Str("h"), Be16(0)});
    mCanned = &canned;
    std::vector<std::string> names;
    EXPECT_EQ(List("", nullptr, names), 0);
    EXPECT_EQ(names, (std::vector<std::string>{"7:Alpha", "9:beta", "5:Twin", "6:Twin"}));

    // A count the entries do not back is refused.
    const Bytes short_ = Cat({Be32(5), Str("Twin"), Be16(2), Str("h"), Be16(0)});
    mCanned = &short_;
    EXPECT_EQ(List("", nullptr, names), RCTransaction::kBadBuffer);
}

// Neither what the host keeps of each file nor what the guest keeps of a reply alike byte for
// byte hides a change: a list asked again right after a file is shared, hidden by its
// sharing flags, left without its host file user, closed or reopened, shows that change and
// no other.
TEST_F(RCGetFileListTest, AListAskedAgainShowsEveryChangeMadeBetween) {
    Shared& alpha = Share("Alpha.qx7");
    auto listed = [&] {
        std::vector<std::string> names;
        EXPECT_EQ(List("qxapp", nullptr, names), 0);
        return names;
    };
    using Names = std::vector<std::string>;
    EXPECT_EQ(listed(), Names{Entry(alpha, "Alpha")});
    EXPECT_EQ(listed(), Names{Entry(alpha, "Alpha")});

    Shared& beta = Share("Beta.qx7");
    const Names both{Entry(alpha, "Alpha"), Entry(beta, "Beta")};
    EXPECT_EQ(listed(), both);

    beta.mFile->mSharingFlags = 1;  // hidden from the application's list
    EXPECT_EQ(listed(), Names{Entry(alpha, "Alpha")});
    beta.mFile->mSharingFlags = 0;
    EXPECT_EQ(listed(), both);

    beta.mFile->SetNetHostFileUser(nullptr);
    EXPECT_EQ(listed(), Names{Entry(alpha, "Alpha")});
    beta.mFile->SetNetHostFileUser(beta.mUser.Get());
    EXPECT_EQ(listed(), both);

    DBSession::sDBFileList.AtomicRemoveItem(alpha.mFile);  // as a close takes it off
    EXPECT_EQ(listed(), Names{Entry(beta, "Beta")});
    DBSession::sDBFileList.AtomicAddItem(alpha.mFile);
    EXPECT_EQ(listed(), both);

    // Names with dots keep all but their extension; a name without one is listed whole.
    Shared& dotted = Share("Dotted.name.qx7");
    Shared& plain = Share("Plain");
    Shared& longer = Share("Long.extensionoverthirteen");
    EXPECT_EQ(listed(), (Names{Entry(alpha, "Alpha"), Entry(beta, "Beta"), Entry(dotted, "Dotted.name"),
                               Entry(longer, "Long.extensionoverthirteen"), Entry(plain, "Plain")}));
}

// A reply alike byte for byte to one decoded before gives the same list, with the paths of
// the host it came from; one byte changed gives the list that byte makes.
TEST_F(RCGetFileListTest, TheGuestDecodesAReplyAlikeToTheSameListOfItsOwnHost) {
    const Bytes first = Cat({Be32(5), Str("Twin"), Be32(9), Str("beta"), Be32(7), Str("Alpha"), Be16(3), Str("h"),
                             Be16(0)});
    const Bytes second = Cat({Be32(5), Str("Twin"), Be32(9), Str("beto"), Be32(7), Str("Alpha"), Be16(3), Str("h"),
                              Be16(0)});
    std::vector<std::string> names;
    for (int again = 0; again < 2; ++again) {
        mCanned = &first;
        EXPECT_EQ(List("", nullptr, names), 0);
        EXPECT_EQ(names, (std::vector<std::string>{"7:Alpha", "9:beta", "5:Twin"})) << again;
        mCanned = &second;
        EXPECT_EQ(List("", nullptr, names), 0);
        EXPECT_EQ(names, (std::vector<std::string>{"7:Alpha", "9:beto", "5:Twin"})) << again;
    }

    // The same reply from another host names that host's files.
    mCanned = &first;
    for (const char* host : {"dbhost", "otherhost", "dbhost"}) {
        mGuest->mNetAddress.SetAddress(U(host));
        RCGetFileList call(*mGuest);
        call.mSessionID = kGuestSession;
        std::vector<UniversalPath> list;
        ASSERT_EQ(call.Call(unistring(), nullptr, &list, nullptr, nullptr), 0);
        ASSERT_EQ(list.size(), 3u);
        for (const UniversalPath& path : list) EXPECT_EQ(Std(path.GetPathElement(1)), host);
    }
}

}  // namespace
}  // namespace Quarn
