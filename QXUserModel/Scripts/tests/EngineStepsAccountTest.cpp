// The account and login steps run in scripts on a real file with a guest, full-access,
// expired, disabled, ordinary and externally checked account: accounts made, deleted,
// reset, enabled and logged in with through the engine, passwords checked afterwards
// with the file's own login test.

#include "DBEngine/Schema/DBUserAccount.h"
#include "QXUserModel/Scripts/tests/StepRunFixture.h"

namespace Quarn::UserModelTest {
namespace {

constexpr int32_t kNoDialog = ScriptStep::kNoDialog;

class AccountSteps : public StepRun {
protected:
    void SetUp() override {
        UserModelFiles::SetUp();
        Start();
        // alice (full access, logged in) and carol (full access, expired) come with the file.
        AddAccount("dora", "pw", kDataEntry, true, false, 0);
        AddAccount("erin", "pw", kDataEntry, false, false, 0);
        AddAccount("fred", "pw", kDataEntry, true, false, 1);
    }
    DBUserAccountCatalog& Accounts() { return *mFile->GetUserAccountCatalog(); }
    void AddAccount(const char* name, const char* password, const HBSerialKey<7>& set, bool enabled, bool expired,
                    unsigned char type) {
        DBUserAccount account(Accounts(), KUnknown);
        ASSERT_EQ(int(account.Create(nullptr)), 0);
        ASSERT_EQ(int(account.SetName(U(name))), 0);
        account.SetPrivilegesKey(set);
        ASSERT_EQ(int(account.SetPassword(U(password), false)), 0);
        account.SetEnabled(enabled);
        account.SetForceExpire(expired);
        if (type != 0) account.SetMemberData(KType, &type, 1);
        ASSERT_EQ(int(account.Commit(true, nullptr)), 0);
    }
    bool Exists(const char* name) { return DBUserAccount(Accounts(), U(name)).Exists(); }
    int Test(const char* name, const std::string& password) {
        return int(DBUserAccount(Accounts(), U(name)).TestQXPassword(U(password)));
    }
    int Test(const char* name, const unistring& password) {
        return int(DBUserAccount(Accounts(), U(name)).TestQXPassword(password));
    }
    static std::string Quoted(const std::string& text) { return "\"" + text + "\""; }
    // Logs the file user in again through the step.
    int Relogin(const char* name, const char* password, int32_t flags = kNoDialog) {
        return Run({0, flags, {{0, Quoted(name)}, {1, Quoted(password)}}}, [](StepRuntime& r) { return r.DoRelogin(); });
    }
    int AddStep(const std::string& name, const std::string& password, const HBSerialKey<7>& set,
                uint16_t option = 0) {
        StepSpec step{option, 0, {{0, name}, {1, password}}, set};
        return Run(step, [](StepRuntime& r) { return r.DoAddAccount(); });
    }
    static inline const HBSerialKey<7> kDataEntry{2};
};

TEST_F(AccountSteps, AnAddedAccountLogsInThroughTheEngine) {
    // The steps run after the login are stored while the file user may still store them.
    const HBSerialKey<5> add = Store({0, 0, {{0, "\"other\""}, {1, "\"pw\""}}, kDataEntry});
    const HBSerialKey<5> remove = Store({0, 0, {{0, "\"erin\""}}});
    const HBSerialKey<5> reset = Store({0, 0, {{0, "\"erin\""}, {1, "\"x\""}}});
    const HBSerialKey<5> enable = Store({0, 0, {{0, "\"alice\""}}});
    const HBSerialKey<5> change = Store({0, kNoDialog, {{0, "\"s3cret\""}, {1, "\"changed\""}}});

    EXPECT_EQ(AddStep("\"new\" & \"bie\"", "\"s3cret\"", kDataEntry), 0);
    ASSERT_TRUE(Exists("newbie"));
    EXPECT_EQ(Test("newbie", "s3cret"), 0);
    EXPECT_EQ(Test("newbie", "wrong"), 213);

    EXPECT_EQ(Relogin("newbie", "s3cret"), 0);
    const HBKey<31> account = mFile->GetUserAccountKey();
    EXPECT_EQ(account, DBUserAccount(Accounts(), U("newbie")).GetKey());
    EXPECT_FALSE(mFile->HasGlobalAccess());
    // Without full access the account steps refuse before they look at anything.
    EXPECT_EQ(RunStored(add, [](StepRuntime& r) { return r.DoAddAccount(); }), 9);
    EXPECT_EQ(RunStored(remove, [](StepRuntime& r) { return r.DoDeleteAccount(); }), 9);
    EXPECT_EQ(RunStored(reset, [](StepRuntime& r) { return r.DoResetAccount(); }), 9);
    EXPECT_EQ(RunStored(enable, [](StepRuntime& r) { return r.DoEnableAccount(); }), 9);
    // The data-entry set lets its users change their own password.
    EXPECT_EQ(RunStored(change, [](StepRuntime& r) { return r.DoChangePassword(); }), 0);
    EXPECT_EQ(Test("newbie", "changed"), 0);
    EXPECT_TRUE(Exists("erin"));
    EXPECT_EQ(Test("erin", "pw"), 210);
}

TEST_F(AccountSteps, AddAccountRefusals) {
    struct Case {
        const char* what;
        const char* name;
        std::optional<HBSerialKey<7>> set;
        int error;
    } cases[] = {
        {"the full-access set", "\"boss\"", HBSerialKey<7>(1), 5},
        {"no set", "\"boss\"", std::nullopt, 5},
        {"an empty name", "\"\"", kDataEntry, 5},
        {"a name taken", "\"dora\"", kDataEntry, int(DBUserAccount::kDuplicateName)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StepSpec step{0, 0, {{0, c.name}, {1, "\"pw\""}}, c.set};
        EXPECT_EQ(Run(step, [](StepRuntime& r) { return r.DoAddAccount(); }), c.error);
        EXPECT_FALSE(Exists("boss"));
    }
    // Option 1: the new user must change the password at the first login.
    EXPECT_EQ(AddStep("\"temp\"", "\"pw\"", kDataEntry, 1), 0);
    EXPECT_EQ(Test("temp", "pw"), 211);
}

TEST_F(AccountSteps, DeleteAccount) {
    const auto remove = [](StepRuntime& r) { return r.DoDeleteAccount(); };
    // The account in use holds full access: refused, and it still logs in.
    EXPECT_EQ(Run({0, 0, {{0, "\"alice\""}}}, remove), 217);
    EXPECT_EQ(Test("alice", "pw"), 0);
    EXPECT_EQ(Run({0, 0, {{0, "\"nobody\""}}}, remove), 213);
    EXPECT_EQ(Run({0, 0, {{0, "\"\""}}}, remove), 5);
    EXPECT_EQ(Run({0, 0, {{0, "\"dora\""}}}, remove), 0);
    EXPECT_FALSE(Exists("dora"));
    EXPECT_EQ(Test("dora", "pw"), 212);
}

TEST_F(AccountSteps, ResetAccountPassword) {
    const auto reset = [](StepRuntime& r) { return r.DoResetAccount(); };
    EXPECT_EQ(Run({1, 0, {{0, "\"dora\""}, {1, "\"fresh\""}}}, reset), 0);
    EXPECT_EQ(Test("dora", "fresh"), 211);  // option 1: to be changed at the next login
    EXPECT_EQ(Test("dora", "pw"), 213);
    EXPECT_EQ(Run({0, 0, {{0, "\"dora\""}, {1, "\"again\""}}}, reset), 0);
    EXPECT_EQ(Test("dora", "again"), 0);

    // The guest account, an externally checked one, a missing one: the password stays.
    const std::string guest = "\"[\xEE\x80\x9A]\"";
    EXPECT_EQ(Run({0, 0, {{0, guest}, {1, "\"x\""}}}, reset), 9);
    EXPECT_EQ(Run({0, 0, {{0, "\"fred\""}, {1, "\"x\""}}}, reset), 213);
    EXPECT_EQ(Run({0, 0, {{0, "\"nobody\""}, {1, "\"x\""}}}, reset), 213);
    EXPECT_EQ(Run({0, 0, {{0, "\"\""}, {1, "\"x\""}}}, reset), 5);
}

TEST_F(AccountSteps, EnableAccount) {
    const auto enable = [](StepRuntime& r) { return r.DoEnableAccount(); };
    EXPECT_EQ(Test("erin", "pw"), 210);
    EXPECT_EQ(Run({0, 0, {{0, "\"erin\""}}}, enable), 0);
    EXPECT_EQ(Test("erin", "pw"), 0);
    EXPECT_EQ(Run({1, 0, {{0, "\"dora\""}}}, enable), 0);
    EXPECT_EQ(Test("dora", "pw"), 210);
    // Already in the state asked for: nothing opened, nothing changed.
    EXPECT_EQ(Run({3, 0, {{0, "\"dora\""}}}, enable), 0);
    EXPECT_EQ(Run({0, 0, {{0, "\"erin\""}}}, enable), 0);
    EXPECT_EQ(Run({1, 0, {{0, "\"alice\""}}}, enable), 217);
    EXPECT_EQ(Run({1, 0, {{0, "\"nobody\""}}}, enable), 213);
    EXPECT_EQ(Run({1, 0, {{0, "\"\""}}}, enable), 5);
    EXPECT_EQ(Test("alice", "pw"), 0);
}

TEST_F(AccountSteps, ChangePasswordWithTheRightAndTheWrongOldOne) {
    const auto change = [](StepRuntime& r) { return r.DoChangePassword(); };
    EXPECT_EQ(Run({0, kNoDialog, {{0, "\"wrong\""}, {1, "\"next\""}}}, change), 213);
    EXPECT_EQ(Test("alice", "pw"), 0);
    EXPECT_EQ(Test("alice", "next"), 213);
    EXPECT_EQ(Run({0, kNoDialog, {{0, "\"pw\""}, {1, "\"next\""}}}, change), 0);
    EXPECT_EQ(Test("alice", "next"), 0);
    EXPECT_EQ(Test("alice", "pw"), 213);

    // A 150-character password is cut to its first 100.
    const std::string longer(150, 'k');
    EXPECT_EQ(Run({0, kNoDialog, {{0, "\"next\""}, {1, Quoted(longer)}}}, change), 0);
    EXPECT_EQ(Test("alice", longer.substr(0, 100)), 0);
    EXPECT_EQ(Test("alice", longer), 213);
    // A pair of surrogates across the cut goes whole: 99 units are kept.
    const std::string paired = std::string(99, 'p') + "\xF0\x9F\x98\x80" + "tail";
    EXPECT_EQ(Run({0, kNoDialog, {{0, Quoted(longer.substr(0, 100))}, {1, Quoted(paired)}}}, change), 0);
    EXPECT_EQ(Test("alice", std::string(99, 'p')), 0);
}

TEST_F(AccountSteps, ChangePasswordAsksFiveTimesThenCancels) {
    const auto change = [](StepRuntime& r) { return r.DoChangePassword(); };
    mSession->mErrors.clear();
    EXPECT_EQ(Run({0, 0, {{0, "\"pw\""}, {1, "\"next\""}}}, change), 1);
    EXPECT_EQ(R().mAsked, 5);
    EXPECT_EQ(std::count(mSession->mErrors.begin(), mSession->mErrors.end(), 3), 5);
    EXPECT_EQ(Test("alice", "pw"), 0);

    // A change the user gets right at the fifth attempt stands.
    R().mAsked = 0;
    R().mAsk = [this](unistring& oldPassword, unistring& newPassword) {
        if (R().mAsked < 5) return DBError(3);
        oldPassword = U("pw");
        newPassword = U("fifth");
        return DBError(0);
    };
    EXPECT_EQ(Run({0, 0, {{0, "\"\""}, {1, "\"\""}}}, change), 0);
    EXPECT_EQ(R().mAsked, 5);
    EXPECT_EQ(Test("alice", "fifth"), 0);

    // With error capture a single attempt; the texts the user gives are the ones used.
    R().mAsked = 0;
    R().mAsk = [](unistring& oldPassword, unistring& newPassword) {
        oldPassword = U("fifth");
        newPassword = U("typed");
        return DBError(0);
    };
    R().SetErrorCapture(true);
    EXPECT_EQ(Run({0, 0, {{0, "\"\""}, {1, "\"\""}}}, change), 0);
    EXPECT_EQ(R().mAsked, 1);
    EXPECT_EQ(Test("alice", "typed"), 0);
}

TEST_F(AccountSteps, ChangePasswordOfAnExpiredAccount) {
    {
        DBUserAccount alice(Accounts(), U("alice"));
        ASSERT_EQ(int(alice.Open()), 0);
        alice.SetForceExpire(true);
        ASSERT_EQ(int(alice.Commit(true, nullptr)), 0);
    }
    ASSERT_EQ(Test("alice", "pw"), 211);
    EXPECT_EQ(Run({0, kNoDialog, {{0, "\"pw\""}, {1, "\"renewed\""}}}, [](StepRuntime& r) { return r.DoChangePassword(); }),
              0);
    EXPECT_EQ(Test("alice", "renewed"), 0);
}

TEST_F(AccountSteps, TheGuestCannotChangeAPassword) {
    const std::string guest = "\"[\xEE\x80\x9A]\"";
    const HBSerialKey<5> change = Store({0, kNoDialog, {{0, guest}, {1, "\"x\""}}});
    {
        DBUserAccount account(Accounts(), KIndex);
        ASSERT_EQ(int(account.Open()), 0);
        account.SetEnabled(true);
        ASSERT_EQ(int(account.Commit(true, nullptr)), 0);
    }
    // The guest account takes its own name as its password.
    ASSERT_EQ(Run({0, kNoDialog, {{0, guest}, {1, guest}}}, [](StepRuntime& r) { return r.DoRelogin(); }), 0);
    ASSERT_EQ(mFile->GetUserAccountKey(), KIndex);
    EXPECT_EQ(RunStored(change, [](StepRuntime& r) { return r.DoChangePassword(); }), 3);
}

TEST_F(AccountSteps, ReloginRefusals) {
    EXPECT_EQ(Relogin("", "pw"), 5);
    // A wrong password keeps the login as it was.
    R().SetErrorCapture(true);
    EXPECT_EQ(Relogin("alice", "nope"), 213);
    EXPECT_TRUE(mFile->HasGlobalAccess());
    EXPECT_EQ(mFile->GetUserAccountKey(), DBUserAccount(Accounts(), U("alice")).GetKey());
}

}  // namespace
}  // namespace Quarn::UserModelTest
