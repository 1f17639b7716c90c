/*
 * Drives a user account catalog through account creation, logins, password rules, status flags,
 * checksums and file copying, and checks the error code or stored bytes after each step. The
 * fixture builds the catalog over a file user and a context that the tests control, so access
 * rights, privilege sets, the logged-in account and the date can be changed in the middle of a
 * test. A test calls CreateCatalog first, adds accounts through AddAccount, then opens an account,
 * changes it and commits or aborts. The current date is shared through the global gNow, which
 * SetUp resets for each test.
 */
#include "DBEngine/Schema/DBUserAccount.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Schema/DBPassword.h"
#include "DBEngine/Schema/tests/SchemaTestSupport.h"
#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Sets/DBDateTimeKey.h"
#include "Support/Numbers/DateTime.h"
#include "Support/Runtime/CRC.h"

namespace Quarn {
namespace {

using CatalogTest::Serial;
using CatalogTest::Text;

// Writes the high four bits of each byte first, so 0x1f becomes "1f". A count of 0 gives an empty
// string.
std::string Hex(const unsigned char* bytes, size_t count) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 15]);
    }
    return out;
}

// Takes one byte more than Length(), because the key's bytes begin with its length byte. The text
// therefore shows that length first and can serve as a map key for privilege sets.
std::string KeyHex(const HBAbstractKey& key) { return Hex(key.Bytes(), key.Length() + 1u); }

// A file user whose full access the test sets.
class TestUser : public DBFileUser {
public:
    using DBFileUser::DBFileUser;
    // Reads the flag at each call, so a test can set up accounts with full access and drop it
    // afterwards for the same user.
    bool HasGlobalAccess() const override { return mFullAccess; }
    bool mFullAccess = true;
};

// The privilege sets, the logged-in account and the file identity, as the test sets them.
class TestContext : public DBAccountContext {
public:
    // Without a logged-in account the answer is false and the caller's key is left as it was.
    bool GetUserAccountKey(HBAbstractKey& key) const override {
        if (!mHasAccount) return false;
        key = mAccount;
        return true;
    }
    // These bytes go into every account checksum, so the digest expected by the checksum test
    // holds only for this exact mSeed.
    void InitSecureCRC(CRCContext& context) const override { context.Update(mSeed.data(), mSeed.size()); }
    // A set that is not in mSets gives default rules and false. The account rules test relies on
    // this when it assigns Serial(201) and expects kPrivilegesMissing.
    bool GetPrivilegeRules(const DBFileUser&, const HBAbstractKey& set, DBAccountPrivilegeRules& rules) const override {
        auto found = mSets.find(KeyHex(set));
        rules = found == mSets.end() ? DBAccountPrivilegeRules() : found->second;
        return found != mSets.end();
    }
    // Reports success without creating anything, which lets Create on the account catalog go
    // through with no other security catalogs in the file.
    DBError CreateSecurityCatalogs(const DBFileUser&) const override { return 0; }

    void SetAccount(const HBSerialKey<7>& key) {
        mAccount = key;
        mHasAccount = true;
    }

    std::map<std::string, DBAccountPrivilegeRules> mSets;
    HBSerialKey<7> mAccount;
    bool mHasAccount = false;
    std::string mSeed = "file identity";
};

// A clock the tests move by whole days.
DateTime::LocalClockReading gNow;
// The clock is handed over as a plain function pointer and can carry no state of its own, hence
// the global it copies from.
bool FixedClock(DateTime::LocalClockReading& reading) {
    reading = gNow;
    return true;
}

// Holds one catalog object per test. Building it puts no accounts in the file; that takes
// CreateCatalog. mContext is declared before mCatalog, so it is destroyed after the catalog that
// was given its address.
class DBUserAccountTest : public SchemaTest::SchemaFile {
protected:
    // The base class goes first because the user is built on its session and file. The sets are in
    // place before the catalog is made, and tests adjust them later through mContext.mSets, which
    // is consulted again at each rules lookup.
    void SetUp() override {
        SchemaTest::SchemaFile::SetUp();
        mUser = std::make_unique<TestUser>(Locale(Locale::kEnglish), &mSession, mFile.get());
        mContext.mSets[KeyHex(KIndex)] = DBAccountPrivilegeRules{0x7FFF, 0, 0};
        mContext.mSets[KeyHex(KCatalog)] = DBAccountPrivilegeRules{0x6000, 0, 0};
        mContext.mSets[KeyHex(kLimited)] = DBAccountPrivilegeRules{0x6004, 0, 0};
        mCatalog = RefCountedObjPtr<DBUserAccountCatalog>(new DBUserAccountCatalog(*mUser, &mContext));
        // Noon on 1 March 2026. It is set again for each test because the expiry test moves it.
        gNow = {2026, 3, 1, 12, 0, 0, 0, 0};
        DateTime::SetLocalClock(&FixedClock);
    }
    void TearDown() override {
        DateTime::SetLocalClock(nullptr);
        // The catalog was built on *mUser, so it is released before the base class takes the user
        // and the file down.
        mCatalog = RefCountedObjPtr<DBUserAccountCatalog>();
        SchemaTest::SchemaFile::TearDown();
    }
    // The cast holds because SetUp always puts a TestUser into mUser.
    TestUser& User() { return static_cast<TestUser&>(*mUser); }

    // A new file's catalog, committed.
    void CreateCatalog(const unistring& adminPassword = unistring()) {
        // A failing ASSERT leaves only this helper, not the test that called it, so the test's own
        // checks still run afterwards.
        ASSERT_EQ(mCatalog->Create(nullptr, adminPassword), 0);
        ASSERT_EQ(mCatalog->Commit(true, nullptr), 0);
    }
    // A committed account of the limited set.
    HBSerialKey<7> AddAccount(const char* name, const char* password, unsigned char type = 0) {
        // With KUnknown and no key passed to Create, the catalog picks the key. It is read back
        // after the commit and returned, so that tests can reopen the account. The checks are
        // EXPECT because ASSERT cannot be used in a function that returns a value.
        DBUserAccount account(*mCatalog, KUnknown);
        EXPECT_EQ(account.Create(nullptr), 0);
        EXPECT_EQ(account.SetName(Text(name)), 0);
        account.SetPrivilegesKey(kLimited);
        if (type != 0)
            account.SetMemberData(KType, &type, 1);  // its password is checked elsewhere
        else
            EXPECT_EQ(account.SetPassword(Text(password), false), 0);
        EXPECT_EQ(account.Commit(true, nullptr), 0);
        HBSerialKey<7> key;
        key = account.GetKey();
        return key;
    }
    // Reads the checksum stored with the account, as opposed to ComputeCRC, which works it out
    // anew from the fields.
    CRC StoredCRC(const HBSerialKey<7>& key) {
        DBUserAccount account(*mCatalog, key);
        CRC crc;
        EXPECT_EQ(account.GetCRC(crc), 0);
        return crc;
    }
    // The strings are the hex forms of the account keys, not the account names, in the iterator's
    // key order.
    std::vector<std::string> NamesInKeyOrder() {
        std::vector<std::string> names;
        std::unique_ptr<DBMemberTypedIterator<DBUserAccount>> it(mCatalog->MakeAccountIterator(DBCatalog::kKeyOrder));
        while (it->Next(1)) names.push_back(KeyHex(it->Current()->GetKey()));
        return names;
    }

    // The set that AddAccount assigns. Tests change its rules through mSets under
    // KeyHex(kLimited), which affects accounts that already use it.
    const HBSerialKey<7> kLimited = Serial(200);
    static constexpr DBKeyWord KStatusInfoKey = MakeKeyWord(10);
    static constexpr DBKeyWord KSetKey = MakeKeyWord(11);
    TestContext mContext;
    RefCountedObjPtr<DBUserAccountCatalog> mCatalog;
};

TEST_F(DBUserAccountTest, ANewFileHasTheDisabledGuestAndTheAdministratorWithAnEmptyPassword) {
    CreateCatalog();
    ASSERT_EQ(NamesInKeyOrder().size(), 2u);
    DBUserAccount guest(*mCatalog, KIndex);
    EXPECT_EQ(guest.GetName(), DBUserAccount::sGuestAccountName);
    EXPECT_FALSE(guest.IsEnabled());
    HBSerialKey<7> set;
    ASSERT_TRUE(guest.GetPrivilegesKey(set));
    EXPECT_EQ(KeyHex(set), KeyHex(KCatalog));
    // The password is the right one here, yet the disabled state decides the answer.
    EXPECT_EQ(guest.TestQXPassword(DBUserAccount::sGuestAccountName), DBUserAccount::kAccountDisabled);

    DBUserAccount admin(*mCatalog, Text("Admin"));
    ASSERT_TRUE(admin.Exists());
    EXPECT_TRUE(admin.IsEnabled());
    ASSERT_TRUE(admin.GetPrivilegesKey(set));
    EXPECT_EQ(KeyHex(set), KeyHex(KIndex));
    EXPECT_EQ(admin.TestQXPassword(unistring()), 0);
    EXPECT_EQ(admin.TestQXPassword(Text("x")), DBUserAccount::kPasswordIncorrect);

    EXPECT_EQ(mCatalog->GetAutoLoginName(), Text("Admin"));
    EXPECT_TRUE(mCatalog->GetAutoLoginPassword().empty());
    EXPECT_EQ(mCatalog->Validate(nullptr), 0);
    EXPECT_FALSE(mCatalog->HasBeenTampered());

    // The guest logs in with its own name once enabled, and never expires.
    ASSERT_EQ(guest.Open(), 0);
    guest.SetEnabled(true);
    guest.SetForceExpire(true);
    ASSERT_EQ(guest.Commit(true, nullptr), 0);
    // The must-change flag is set and still has no effect on the guest. The login test gives an
    // ordinary account the same password and flag and gets kPasswordExpired.
    EXPECT_EQ(guest.TestQXPassword(DBUserAccount::sGuestAccountName), 0);
}

TEST_F(DBUserAccountTest, AnAdministratorPasswordLeavesTheAutomaticLoginWithoutAName) {
    CreateCatalog(Text("s3cret"));
    DBUserAccount admin(*mCatalog, Text("Admin"));
    EXPECT_EQ(admin.TestQXPassword(Text("s3cret")), 0);
    EXPECT_EQ(admin.TestQXPassword(unistring()), DBUserAccount::kPasswordIncorrect);
    EXPECT_TRUE(mCatalog->GetAutoLoginName().empty());
    EXPECT_TRUE(mCatalog->GetAutoLoginPassword().empty());
}

TEST_F(DBUserAccountTest, WithoutTheOtherSecurityCatalogsANewFileIsRefusedAndNothingStays) {
    // Built without a context, so nothing can create the other security catalogs. The fixture's
    // own catalog is dropped first, leaving this one alone on the file.
    RefCountedObjPtr<DBUserAccountCatalog> plain(new DBUserAccountCatalog(*mUser));
    mCatalog = RefCountedObjPtr<DBUserAccountCatalog>();
    EXPECT_EQ(plain->Create(nullptr), 3);
    EXPECT_FALSE(plain->IsOpen());
    EXPECT_EQ(Stored(KUserAccounts), 0);
}

TEST_F(DBUserAccountTest, LoginsAnswerByTheTestsInOrder) {
    CreateCatalog();
    AddAccount("ann", "pw-ann");
    // Type 1 marks an account kept outside the file. The login below finds it by name but answers
    // kNoSuchAccount.
    AddAccount("ext", "ignored", 1);
    const HBSerialKey<7> off = AddAccount("off", "pw-off");
    const HBSerialKey<7> forced = AddAccount("forced", "pw-forced");
    // An account whose password is the guest's name gets no guest treatment.
    const HBSerialKey<7> mimic = AddAccount("mimic", "x");
    {
        DBUserAccount account(*mCatalog, off);
        ASSERT_EQ(account.Open(), 0);
        account.SetEnabled(false);
        ASSERT_EQ(account.Commit(true, nullptr), 0);
    }
    // Both accounts get the must-change flag, and only mimic also gets the guest's name as its
    // password, which separates the effect of the password from that of the account.
    for (const HBSerialKey<7>& key : {forced, mimic}) {
        DBUserAccount account(*mCatalog, key);
        ASSERT_EQ(account.Open(), 0);
        if (key == mimic) {
            ASSERT_EQ(account.SetPassword(DBUserAccount::sGuestAccountName, false), 0);
        }
        account.SetForceExpire(true);
        ASSERT_EQ(account.Commit(true, nullptr), 0);
    }
    // The rows pin the order of the tests: "off" with a wrong password reports disabled, so that
    // comes before the password check, and "forced" with a wrong password reports incorrect, so
    // expiry is looked at only once the password matches.
    struct Case {
        const char* name;
        unistring password;
        int expected;
    } cases[] = {
        {"ann", Text("pw-ann"), 0},
        {"ANN", Text("pw-ann"), 0},  // names are found ignoring case
        {"ann", Text("pw-ANN"), DBUserAccount::kPasswordIncorrect},
        {"bob", Text("pw-ann"), DBUserAccount::kNoSuchAccount},
        {"ext", Text("ext"), DBUserAccount::kNoSuchAccount},
        {"off", Text("wrong"), DBUserAccount::kAccountDisabled},
        {"forced", Text("wrong"), DBUserAccount::kPasswordIncorrect},
        {"forced", Text("pw-forced"), DBUserAccount::kPasswordExpired},
        {"mimic", DBUserAccount::sGuestAccountName, DBUserAccount::kPasswordExpired},
    };
    for (const Case& c : cases) {
        DBAuthenticationInfo info;
        info.SetToUserNamePassword(Text(c.name), c.password);
        HBSerialKey<7> key;
        EXPECT_EQ(mCatalog->InternalAuthenticator(mUser.get(), info, key), c.expected) << c.name;
        // The key is filled in whenever the name is found, even if the login is then refused. It
        // stays KUnknown only for "bob", who does not exist; "ext" gives the same error code but
        // does return its key.
        EXPECT_EQ(key == KUnknown, std::string(c.name) == "bob") << c.name;
    }
    DBAuthenticationInfo info;
    HBSerialKey<7> key;
    // Neither a file user nor a name and password is supplied here, and the login is denied
    // outright.
    EXPECT_EQ(mCatalog->InternalAuthenticator(nullptr, info, key), DBUserAccount::kAccessDenied);
}

TEST_F(DBUserAccountTest, APasswordExpiresOnTheDayItsPeriodEnds) {
    // Set before the account exists, so ann's password falls under the 30-day period from the
    // start.
    mContext.mSets[KeyHex(kLimited)].mExpiryDays = 30;
    CreateCatalog();
    AddAccount("ann", "pw");  // set on 2026-03-01
    DBUserAccount ann(*mCatalog, Text("ann"));
    struct Case {
        int month, day, expected;
    } cases[] = {
        {3, 1, 0},
        {3, 30, 0},                                 // D + 29
        {3, 31, DBUserAccount::kPasswordExpired},   // D + 30
        {4, 15, DBUserAccount::kPasswordExpired},
    };
    for (const Case& c : cases) {
        gNow.month = c.month;
        gNow.day = c.day;
        // The hours show that calendar days count, not elapsed time. 30 March at 23:00 still
        // passes, while 31 March at 00:00 is expired, although only 29 and a half times 24 hours
        // have gone by since noon on 1 March.
        gNow.hour = c.day == 30 ? 23 : 0;
        EXPECT_EQ(ann.TestQXPassword(Text("pw")), c.expected) << c.month << "-" << c.day;
    }
    // A new password starts a new period.
    ASSERT_EQ(ann.Open(), 0);
    ASSERT_EQ(ann.SetPassword(Text("pw2"), false), 0);
    ASSERT_EQ(ann.Commit(true, nullptr), 0);
    // The clock still stands at 15 April, where the old password had expired, so this passes only
    // because SetPassword recorded the new date.
    EXPECT_EQ(ann.TestQXPassword(Text("pw2")), 0);
}

TEST_F(DBUserAccountTest, PasswordLengthsAreCountedInGraphemeClusters) {
    // Appends whole clusters of UTF-16 units, so the text has n times the cluster's size in units.
    // Five surrogate pairs make 10 units but count as 5.
    auto Repeat = [](const std::vector<unsigned short>& cluster, int n) {
        unistring text;
        for (int i = 0; i < n; ++i)
            for (unsigned short unit : cluster) text.push_back(unit);
        return text;
    };
    struct Case {
        unistring password;
        unsigned long clusters;
    } cases[] = {
        {unistring(), 0},
        {Repeat({'a'}, 100), 100},
        {Repeat({'a', 0x0301, 0x0308}, 3), 3},        // a letter with combining marks is one
        {Repeat({0x000D, 0x000A}, 4), 4},             // CR LF is one
        {Repeat({0x000A, 0x000D}, 2), 3},             // LF | CR LF | CR
        {Repeat({0xD83D, 0xDD11}, 5), 5},             // a surrogate pair is one
    };
    for (const Case& c : cases)
        EXPECT_EQ(DBUserAccount::CountPasswordClusters(c.password), c.clusters) << c.password.size();

    CreateCatalog();
    DBUserAccount admin(*mCatalog, Text("Admin"));
    ASSERT_EQ(admin.Open(), 0);
    // The limit is 100 clusters, not units: this password is 200 units long and accepted, and one
    // more cluster is refused.
    EXPECT_EQ(admin.SetPassword(Repeat({'e', 0x0301}, 100), false), 0);
    EXPECT_EQ(admin.SetPassword(Repeat({'e', 0x0301}, 101), false), DBUserAccount::kInvalidName);
    EXPECT_EQ(admin.SetPassword(Repeat({'a'}, 101), false), DBUserAccount::kInvalidName);
    ASSERT_EQ(admin.Commit(true, nullptr), 0);
    // The two refused calls before the commit must not have replaced the accepted password. U+00E9
    // is the composed form of e with U+0301, so both spellings have to be normalized alike before
    // they are compared.
    EXPECT_EQ(admin.TestQXPassword(Repeat({0x00E9}, 100)), 0) << "the composed spelling matches";
}

TEST_F(DBUserAccountTest, UsersWithoutFullAccessChangeOnlyTheirOwnPasswordByTheirSetsRules) {
    mContext.mSets[KeyHex(kLimited)].mMinLength = 6;
    CreateCatalog();
    // The accounts are made while the user still has full access, since Create is refused without
    // it. Both passwords already meet the minimum of 6.
    const HBSerialKey<7> ann = AddAccount("ann", "first-pw");
    const HBSerialKey<7> bob = AddAccount("bob", "bob-pw1");
    {
        DBUserAccount account(*mCatalog, ann);
        ASSERT_EQ(account.Open(), 0);
        account.SetForceExpire(true);
        ASSERT_EQ(account.Commit(true, nullptr), 0);
    }
    User().mFullAccess = false;
    // From here on the session counts as ann's, which is what makes "own" and "other" differ
    // below.
    mContext.SetAccount(ann);

    DBUserAccount other(*mCatalog, bob);
    EXPECT_EQ(other.Open(), DBUserAccount::kCannotModifySchema);
    // The refused Open left the account closed, so the password call fails for that reason before
    // any password rule is looked at.
    EXPECT_EQ(other.SetPassword(Text("whatever-pw"), false), DBUserAccount::kNotOpen);

    DBUserAccount own(*mCatalog, ann);
    ASSERT_EQ(own.Open(), 0);
    EXPECT_EQ(own.SetPassword(Text("first-pw"), false), DBUserAccount::kPasswordNotDifferent);
    // "short" has 5 characters against a minimum of 6. The error carries that minimum, and
    // Retrieve reads it back from the returned code.
    const DBError tooShort = own.SetPassword(Text("short"), false);
    EXPECT_EQ(tooShort, DBUserAccount::kPasswordTooShort);
    DBMinPassLengthError info;
    ASSERT_TRUE(info.Retrieve(tooShort));
    EXPECT_EQ(info.mMinLength, 6u);
    EXPECT_EQ(own.SetPassword(Text("second-pw"), false), 0);
    ASSERT_EQ(own.Commit(true, nullptr), 0);
    EXPECT_EQ(own.TestQXPassword(Text("second-pw")), 0) << "the own account's must-change flag is cleared";

    // A set without the option refuses even one's own password.
    mContext.mSets[KeyHex(kLimited)].mFileOptions = 0x6000;
    ASSERT_EQ(own.Open(), 0);
    EXPECT_EQ(own.SetPassword(Text("third-pw"), false), DBUserAccount::kCannotChangePassword);
    own.Abort();
    // Judged by the account's own set, which is not full access either.
    EXPECT_EQ(own.SetPassword(Text("third-pw"), true), DBUserAccount::kCannotChangePassword);

    // Without full access nothing else of an account changes, not even one's own.
    ASSERT_EQ(own.Open(), 0);
    // These three setters report no error. Without full access they leave the account as it is,
    // while SetName returns a code.
    own.SetEnabled(false);
    own.SetForceExpire(true);
    own.SetPrivilegesKey(Serial(1));
    EXPECT_EQ(own.SetName(Text("renamed")), DBUserAccount::kCannotModifySchema);
    own.Abort();
    EXPECT_TRUE(own.IsEnabled());
    EXPECT_FALSE(own.IsForceExpire());
    EXPECT_EQ(mCatalog->Open(), DBUserAccount::kCannotModifySchema);
    DBUserAccount created(*mCatalog, KUnknown);
    EXPECT_EQ(created.Create(nullptr), DBUserAccount::kCannotModifySchema);
}

TEST_F(DBUserAccountTest, AccountRulesAndTheCatalogsNeedForAnEnabledAccount) {
    CreateCatalog();
    DBUserAccount account(*mCatalog, KUnknown);
    ASSERT_EQ(account.Create(nullptr), 0);
    EXPECT_EQ(account.Commit(true, nullptr), DBUserAccount::kInvalidName);
    // The failed commit is followed by a fresh Create, which starts the account over.
    ASSERT_EQ(account.Create(nullptr), 0);
    ASSERT_EQ(account.SetName(Text("Admin")), DBUserAccount::kDuplicateName);
    // A refused duplicate name leaves the account open, so another name can be set straight away.
    ASSERT_EQ(account.SetName(Text("nopw")), 0);
    account.SetPrivilegesKey(kLimited);
    const DBError noPassword = account.Commit(false, nullptr);
    EXPECT_EQ(noPassword, DBUserAccount::kPasswordTooShort);
    // Starts at 99 so that the 0 read back must come from the error. A set with a minimum of 0
    // still needs a password to have been set; an empty one would do, as the new administrator
    // shows.
    DBMinPassLengthError info(99);
    ASSERT_TRUE(info.Retrieve(noPassword));
    EXPECT_EQ(info.mMinLength, 0u);
    // No set is stored under Serial(201), so the commit fails on the missing set even though name
    // and password are now in order.
    account.SetPrivilegesKey(Serial(201));
    ASSERT_EQ(account.SetPassword(Text("pw"), false), 0);
    EXPECT_EQ(account.Commit(false, nullptr), DBUserAccount::kPrivilegesMissing);
    account.Abort();

    DBUserAccount guest(*mCatalog, KIndex);
    DBUserAccount copy(*mCatalog, KUnknown);
    EXPECT_EQ(copy.Duplicate(guest), DBUserAccount::kCannotDuplicateGuest);

    // An account kept outside the file gets its own name as password data.
    const HBSerialKey<7> ext = AddAccount("ext", "ignored", 1);
    DBUserAccount external(*mCatalog, ext);
    // The text "ignored" was never used: AddAccount skips SetPassword for a nonzero type, and the
    // commit supplies the name as password data.
    EXPECT_TRUE(external.MatchPasswordData(Text("ext")));
    EXPECT_EQ(external.SetPassword(Text("x"), false), DBUserAccount::kCannotChangePassword);

    DBUserAccount admin(*mCatalog, Text("Admin"));
    ASSERT_EQ(admin.Open(), 0);
    admin.SetEnabled(false);
    ASSERT_EQ(admin.Commit(true, nullptr), 0);
    ASSERT_EQ(external.Open(), 0);
    external.SetEnabled(false);
    ASSERT_EQ(external.Commit(true, nullptr), 0);
    // The guest has been disabled since the file was made, so with the administrator and the
    // external account off as well, no enabled account is left and the catalog does not validate.
    EXPECT_EQ(mCatalog->Validate(nullptr), DBUserAccount::kAccessDenied);
}

TEST_F(DBUserAccountTest, StatusFlagsKeepTheDateAndTheOtherBits) {
    CreateCatalog();
    DBUserAccount admin(*mCatalog, Text("Admin"));
    DateTime before;
    admin.GetStatusInfo(before);
    EXPECT_EQ(before.mYear, 2026);
    ASSERT_EQ(admin.Open(), 0);
    admin.SetForceExpire(true);
    // The two flags are switched one after the other to show that neither setter disturbs the
    // other's bit, nor the date stored in the same value.
    admin.SetEnabled(false);
    EXPECT_TRUE(admin.IsForceExpire());
    EXPECT_FALSE(admin.IsEnabled());
    admin.SetEnabled(true);
    EXPECT_TRUE(admin.IsForceExpire());
    EXPECT_TRUE(admin.IsEnabled());
    DateTime after;
    admin.GetStatusInfo(after);
    EXPECT_EQ(after.GetDaysSinceEpoch(), before.GetDaysSinceEpoch());
    EXPECT_EQ(after.GetSec() + 60 * after.GetMinute() + 3600 * after.GetHour(),
              before.GetSec() + 60 * before.GetMinute() + 3600 * before.GetHour());
    admin.Abort();

    // No account has this key. Its status falls back to 1 January 1024, and it reads as enabled.
    DBUserAccount none(*mCatalog, Serial(300));
    DateTime status;
    none.GetStatusInfo(status);
    EXPECT_EQ(status.mYear, 1024);
    EXPECT_EQ(status.mMonth, 1);
    EXPECT_EQ(status.mDay, 1);
    EXPECT_TRUE(none.IsEnabled());
}

// The checksum's feed order, against Python's hashlib.md5 over the same bytes: the seed,
// the member key, the type, the name (UTF-16, most significant byte first), the record's
// first 31 bytes, the description, the status key and the privilege-set key.
TEST_F(DBUserAccountTest, TheChecksumFollowsItsFeedOrderAndAnyChangedByteShowsAsTampering) {
    CreateCatalog();
    DBUserAccount account(*mCatalog, KUnknown);
    // The key is passed in rather than assigned by the catalog, because it is part of what the
    // digest covers.
    const HBSerialKey<7> key = Serial(130);
    ASSERT_EQ(account.Create(&key), 0);
    ASSERT_EQ(account.SetName(Text("Ab")), 0);
    account.SetPrivilegesKey(kLimited);
    account.SetMemberData(KDescription, Text("d"));
    // A fixed record: the first password vector (empty password, 62 bytes).
    const std::string record =
        "0100010203040506070809d01baafb99ee68abdc0a46087ca9f2eb92c7318ad01aa8f89deb6eacd4039613d6526b05fa6ced809612d451"
        "6f00fc";
    std::vector<unsigned char> bytes;
    for (size_t i = 0; i < record.size(); i += 2) bytes.push_back((unsigned char)std::stoi(record.substr(i, 2), nullptr, 16));
    // Written directly instead of through SetPassword, so the record's bytes are known in advance
    // and the digest can be a constant.
    account.SetMemberData(KRequests, bytes.data(), bytes.size());
    account.SetForceExpire(false);  // stores the default status
    DBDateTimeKey status;
    // Read after SetForceExpire has stored the status and before the commit, to compare the exact
    // key bytes that enter the checksum.
    account.GetStatusKey(status);
    ASSERT_EQ(account.Commit(true, nullptr), 0);
    // DoCommitProcessing stored the checksum; the record stays as written.
    EXPECT_TRUE(account.MatchPasswordData(unistring()));

    // The bytes the digest is fed, and the digest tools/passwordvectors computes over them.
    EXPECT_EQ(KeyHex(key), "03028002");
    EXPECT_EQ(KeyHex(status), "06059000418000");
    EXPECT_EQ(KeyHex(kLimited), "03028048");
    CRC crc;
    account.ComputeCRC(crc);
    EXPECT_EQ(Hex(crc.mBytes, 16), "5f6bd6d0085fa52bba35a7b81e7c9fab");
    // Compares the value worked out now with the one the commit stored, so both paths must feed
    // the same bytes in the same order.
    EXPECT_EQ(Hex(crc.mBytes, 16), Hex(StoredCRC(key).mBytes, 16));
    EXPECT_FALSE(mCatalog->HasBeenTampered());

    // One changed byte in any checksummed field, written straight into the file, shows;
    // putting it back heals it. Per-client data is not checksummed.
    const CatalogTest::Path node = CatalogTest::MakePath({&KUserAccounts, &KItems, &key});
    // Lists each field with whether a change to it must show. KCount holds the checksum itself, so
    // altering it breaks the match just as altering the data does.
    struct Change {
        const HBAbstractKey* field;
        bool tampers;
    } changes[] = {
        {&KType, true}, {&KName, true}, {&KRequests, true}, {&KDescription, true},
        {&KStatusInfoKey, true}, {&KSetKey, true}, {&KCount, true}, {&KClientUserData, false},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(KeyHex(*c.field));
        const CatalogTest::Path path = CatalogTest::MakePath({&node, c.field});
        const std::string original = StoredBytes(path);
        // A field that is not stored is tried as a single zero byte, which the next line turns
        // into 0x01. Adding a field therefore counts as a change too. The middle byte is the one
        // flipped; with one byte, 1 / 2 gives index 0.
        std::string changed = original == "<none>" ? std::string(1, '\0') : original;
        changed[changed.size() / 2] ^= 0x01;
        Put(node, *c.field, changed);
        // Put writes past the catalog, so the catalog is told that this path changed before it is
        // asked again.
        mUser->NotifyCatalogChange(path, true);
        EXPECT_EQ(mCatalog->HasBeenTampered(), c.tampers);
        // A field that was absent is deleted again, not written back empty, so that the account
        // returns to exactly its former state.
        if (original == "<none>") {
            HBPosition at(mStorage.get(), node);
            at.Delete(*c.field);
            at.Disassociate();
        } else {
            Put(node, *c.field, original);
        }
        mUser->NotifyCatalogChange(path, true);
        // Each round must end with a matching checksum, otherwise the next field's result would
        // say nothing about that field.
        EXPECT_FALSE(mCatalog->HasBeenTampered());
    }
    // A missing checksum is tampering too.
    {
        HBPosition at(mStorage.get(), node);
        // Runs after the loop because the checksum is not put back.
        at.Delete(KCount);
        at.Disassociate();
        mUser->NotifyCatalogChange(node, true);
        EXPECT_TRUE(mCatalog->HasBeenTampered());
    }
}

// CreateCatalog is deliberately not called, so the catalog object exists over a file with no
// accounts in it.
TEST_F(DBUserAccountTest, ACatalogWithoutAccountsCountsAsTampered) {
    EXPECT_TRUE(mCatalog->HasBeenTampered());
    EXPECT_EQ(mCatalog->Validate(nullptr), DBUserAccount::kAccessDenied);
}

TEST_F(DBUserAccountTest, ACopiedFileLosesItsPerClientData) {
    CreateCatalog();
    const std::string data = "client";
    const CatalogTest::Path admin = CatalogTest::MakePath({&KUserAccounts, &KItems});
    std::vector<CatalogTest::Path> nodes;
    std::unique_ptr<DBMemberTypedIterator<DBUserAccount>> it(mCatalog->MakeAccountIterator(DBCatalog::kKeyOrder));
    while (it->Next(1)) nodes.push_back(CatalogTest::MakePath({&admin, &it->Current()->GetKey()}));
    ASSERT_EQ(nodes.size(), 2u);
    for (const auto& node : nodes) Put(node, KClientUserData, data);
    const CatalogTest::Path status = CatalogTest::MakePath({&KStatus});
    Put(status, KClientUserData, data);
    // The explicit length of 2 is needed because the data begins with a zero byte, which would
    // otherwise end the string at once.
    Put(status, KVersion, std::string("\x00\x0B", 2));
    HBPosition root;
    ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
    // Called on the class with a position at the file's root, so it needs no catalog object. The
    // position is released before the stored data is looked at.
    DBUserAccountCatalog::DoPostClone(root);
    root.Disassociate();
    for (const auto& node : nodes) {
        EXPECT_EQ(Stored(CatalogTest::MakePath({&node, &KClientUserData})), 0);
        // Only the per-client data may go. The account's name, and the version under the status
        // node below, must still be there.
        EXPECT_NE(Stored(CatalogTest::MakePath({&node, &KName})), 0);
    }
    EXPECT_EQ(Stored(CatalogTest::MakePath({&KStatus, &KClientUserData})), 0);
    EXPECT_EQ(Stored(CatalogTest::MakePath({&KStatus, &KVersion})), 1);
}

}  // namespace
}  // namespace Quarn
