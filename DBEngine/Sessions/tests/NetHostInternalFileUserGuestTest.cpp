#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Calc/DBCalcNodes.h"
#include "DBEngine/Calc/DBCalcScan.h"
#include "DBEngine/Calc/DBCalcSolver.h"
#include "DBEngine/Calc/DBPluginOpcode.h"
#include "DBEngine/Cursors/tests/MemoryRowSet.h"
#include "DBEngine/Schema/DBAccess.h"
#include "DBEngine/Schema/DBPrivileges.h"
#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Sessions/NetGuestFile.h"
#include "DBEngine/Sessions/NetHostInternalFileUser.h"
#include "DBEngine/Sessions/NetHostSession.h"
#include "DBEngine/Sessions/tests/SharedFileTestSupport.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Remote/RCTransactionMap.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Runtime/SwapStreams.h"

namespace Quarn::ShareTest {
namespace {

std::string Std(const unistring& text) {
    std::string out;
    for (unsigned short unit : text) out.push_back(char(unit));
    return out;
}

// The host's file user of an opened file, working with full access under the host kind.
class NetHostInternalFileUserGuestTest : public SharedFileTest {
protected:
    void SetUp() override {
        SharedFileTest::SetUp();
        mSession = std::make_unique<DBSession>(Login("alice", "pw"));
        mUser = Open(*mSession, MakeFile("guests.qx7", true));
        ASSERT_TRUE(mUser);
        mHost = new NetHostInternalFileUser(NetHostSession::Get(true), mUser->GetDatabaseFile(), nullptr);
        mHost->SetAuthenticationInfo(DBAuthenticationInfo(DBAuthenticationInfo::kAuthHost));
        mHost->SetPrivileges(KIndex, true);
    }
    void TearDown() override {
        mHost = nullptr;
        mUser = nullptr;
        mSession.reset();
        SharedFileTest::TearDown();
    }

    std::unique_ptr<DBSession> mSession;
    RefCountedObjPtr<DBFileUser> mUser;
    RefCountedObjPtr<NetHostInternalFileUser> mHost;
};

// Off a guest's call the host's file user answers for itself; on a thread performing a
// guest's call, with the guest's record; and for a guest it holds no record of, with no
// access and no account.
TEST_F(NetHostInternalFileUserGuestTest, AnswersWithTheRecordOfTheGuestTheThreadActsFor) {
    RCConnection& connection = Connection(1, true);
    RefCountedObjPtr<NetGuestFile> guest = AddGuest(*mHost, connection, 31);
    const DBPrivileges* own = mHost->GetPrivileges().Get();
    ASSERT_NE(own, nullptr);

    EXPECT_FALSE(mHost->IsUserSpoofed());
    EXPECT_FALSE(mHost->GetSpoofedNetGuestFile());
    EXPECT_EQ(mHost->GetAuthenticationInfo().GetType(), DBAuthenticationInfo::kAuthHost);
    EXPECT_TRUE(mHost->GetUserAccountKey() == KIndex);
    EXPECT_TRUE(mHost->HasGlobalAccess());

    {
        RCTransactionMap::PerformingCall call(connection, 31);
        EXPECT_TRUE(mHost->IsUserSpoofed());
        EXPECT_EQ(mHost->GetSpoofedNetGuestFile().Get(), guest.Get());
        EXPECT_EQ(mHost->GetPrivileges().Get(), guest->GetPrivileges());
        EXPECT_TRUE(mHost->GetUserAccountKey() == guest->GetAccountKey());
        const DBAuthenticationInfo login = mHost->GetAuthenticationInfo();
        EXPECT_EQ(login.GetType(), DBAuthenticationInfo::kAuthAccount);
        EXPECT_EQ(Std(login.GetUserName()), "alice");
        EXPECT_TRUE(login.GetPassword().empty());
        // A guest that proved the host's global-access key works under the host's set.
        guest->SetGlobalAccess(true);
        EXPECT_EQ(mHost->GetPrivileges().Get(), own);
        guest->SetGlobalAccess(false);
    }

    // The same guest id over another connection, and another guest over this one.
    RCConnection& other = Connection(2, true);
    for (auto [via, id] : {std::pair<RCConnection*, uint32_t>{&other, 31}, {&connection, 32}}) {
        RCTransactionMap::PerformingCall call(*via, id);
        EXPECT_TRUE(mHost->IsUserSpoofed());
        EXPECT_FALSE(mHost->GetSpoofedNetGuestFile());
        const DBPrivilegesRef none = mHost->GetPrivileges();
        ASSERT_TRUE(none);
        EXPECT_NE(none.Get(), own);
        EXPECT_EQ(none->GetRowAccessLevel(HBSerialKey<5>(std::in_place, 0x80), 1), 0);
        EXPECT_FALSE(mHost->HasGlobalAccess());
        EXPECT_TRUE(mHost->GetUserAccountKey() == KNull);
        EXPECT_EQ(mHost->GetAuthenticationInfo().GetType(), DBAuthenticationInfo::kAuthNone);
    }
    EXPECT_FALSE(mHost->IsUserSpoofed());
    EXPECT_EQ(mHost->GetPrivileges().Get(), own);
}

// Worker threads that act for unknown guests at the same moment share one no-access set.
TEST_F(NetHostInternalFileUserGuestTest, RacingGuestsWithoutARecordShareOneNoAccessSet) {
    RCConnection& connection = Connection(1, true);
    constexpr int kThreads = 8;
    std::vector<const DBPrivileges*> seen(kThreads, nullptr);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            RCTransactionMap::PerformingCall call(connection, 100 + uint32_t(i));
            ++ready;
            while (ready.load() < kThreads) std::this_thread::yield();
            seen[i] = mHost->GetPrivileges().Get();
        });
    }
    for (std::thread& thread : threads) thread.join();
    ASSERT_NE(seen[0], nullptr);
    for (int i = 1; i < kThreads; ++i) EXPECT_EQ(seen[i], seen[0]) << i;
    EXPECT_NE(seen[0], mHost->GetPrivileges().Get());
}

// A guest that logs in again lets its old record go on the thread of the login while a
// worker acting for it asks its privilege set on another: the set the worker took stays
// whole until the worker is done with it.
TEST_F(NetHostInternalFileUserGuestTest, ASetInUseOutlivesTheRecordALoginAgainLetsGo) {
    RCConnection& connection = Connection(1, true);
    AddGuest(*mHost, connection, 31);
    const HBSerialKey<5> table(std::in_place, 0x80);
    constexpr int kLogins = 300;
    std::atomic<bool> done{false};
    std::thread login([&] {
        HBKey<31> account;
        account = KNull;
        for (int i = 0; i < kLogins; ++i) {
            RefCountedObjPtr<NetGuestFile> fresh(new NetGuestFile(Login("alice", "pw"), account, *mHost, 31,
                                                                  &connection));
            // The record replaced goes with the statement, unless a worker holds it.
            EXPECT_TRUE(NetHostSession::Get(true)->ReplaceGuestFile(fresh));
        }
        done = true;
    });
    {
        RCTransactionMap::PerformingCall call(connection, 31);
        long asked = 0;
        while (!done.load() || asked == 0) {
            const auto privileges = mHost->GetPrivileges();
            ASSERT_TRUE(privileges);
            std::this_thread::yield();  // room for the login to let the record go
            EXPECT_EQ(privileges->GetRowAccessLevel(table, 1), 0);
            EXPECT_EQ(privileges->GetFieldAccess(table, HBSerialKey<5>(1)), 1);
            ++asked;
        }
    }
    login.join();
}

// A plug-in function that answers as the test says, noting whether the guest whose call
// the thread performs, and another guest meanwhile, have full access while it runs.
struct AccessProbe {
    const DBAccess* mNone = nullptr;
    RCConnection* mOther = nullptr;
    uint32_t mOtherGuest = 0;
    int mAnswer = 1;
    DBError mError = 0;
    bool mFullAccess = false, mOtherFullAccess = true;
};
AccessProbe gProbe;
constexpr QuadChar kProbePlugin = QuadChar("PRBE");

DBError Probe(int16_t, const DBExpressionEnv& env, const DBDataVect&, DBData& result) {
    gProbe.mFullAccess = gProbe.mNone->HasRowAccess(DBAccess::kView, env.mCursor);
    std::thread other([&] {
        RCTransactionMap::PerformingCall call(*gProbe.mOther, gProbe.mOtherGuest);
        gProbe.mOtherFullAccess = gProbe.mNone->HasRowAccess(DBAccess::kView, env.mCursor);
    });
    other.join();
    result.SetAsNumber(FixPt(gProbe.mAnswer, 16), kDBNumber);
    return gProbe.mError;
}

// A guest's access calculation reads with full access, for that guest alone and only while
// it runs; its answer decides.
TEST_F(NetHostInternalFileUserGuestTest, AGuestsAccessCalculationRunsWithFullAccessForThatGuestAlone) {
    RCConnection& connectionA = Connection(1, true);
    RCConnection& connectionB = Connection(2, true);
    RefCountedObjPtr<NetGuestFile> a = AddGuest(*mHost, connectionA, 31);
    RefCountedObjPtr<NetGuestFile> b = AddGuest(*mHost, connectionB, 32);
    const HBSerialKey<5> table(129);
    RefCountedObjPtr<CursorTest::MemoryRowSet> set(new CursorTest::MemoryRowSet(mHost.Get(), table, {1}));
    // No record at all but with full access; the view of the calculation's records.
    DBAccess none(*mHost, table), byCalculation(*mHost, table);
    for (DBAccess* access : {&none, &byCalculation})
        for (int s = DBAccess::kCreate; s <= DBAccess::kDelete; ++s) access->SetLevel(s, 0);
    byCalculation.SetLevel(DBAccess::kView, 2);
    // The calculation calls the probe.
    ASSERT_EQ(int(DBCalcScan::RegisterExternalFunction(kProbePlugin, 1, unistring(L"Probe"), unistring(L"Probe"), 0, 0,
                                                       0, &Probe, false)),
              0);
    auto* identity = new DBPluginOpcodeArg;
    identity->mPluginOpcode = DBPluginOpcode{kProbePlugin, 1};
    StringSwapStream polish;
    ASSERT_EQ(int(DBPluginFunction(identity).WriteAsPolish(polish)), 0);
    const std::string bytes = polish.str();
    byCalculation.SetCalc(DBAccess::kView, RefCountedObjPtr<DBCalcFormula>(new DBCalcFormula(
                                               *mHost, table, std::basic_string<unsigned char>(bytes.begin(), bytes.end()))));
    CursorTest::ScriptedCursor cursor{DBRowSetPtr(set.Get())};
    cursor.Set(CursorTest::Rid(1));
    gProbe = AccessProbe{&none, &connectionB, 32};
    AccessProbe& probe = gProbe;
    {
        RCTransactionMap::PerformingCall call(connectionA, 31);
        EXPECT_FALSE(none.HasRowAccess(DBAccess::kView, &cursor));
        struct Case {
            int answer;
            int error;
            bool allowed;
        };
        for (const Case& c : {Case{1, 0, true}, Case{0, 0, false}, Case{1, 3, false}}) {
            SCOPED_TRACE(testing::Message() << c.answer << " " << c.error);
            probe.mAnswer = c.answer;
            probe.mError = c.error;
            probe.mFullAccess = false;
            probe.mOtherFullAccess = true;
            EXPECT_EQ(byCalculation.HasRowAccess(DBAccess::kView, &cursor), c.allowed);
            EXPECT_TRUE(probe.mFullAccess);
            EXPECT_FALSE(probe.mOtherFullAccess);
            EXPECT_FALSE(a->IsEvaluating());
            EXPECT_FALSE(none.HasRowAccess(DBAccess::kView, &cursor));
        }
        // Other operations are not the calculation's.
        EXPECT_FALSE(byCalculation.HasRowAccess(DBAccess::kEdit, &cursor));
    }
    {
        // A guest the host holds no record of gets no full access for its calculation.
        RCTransactionMap::PerformingCall call(connectionA, 99);
        probe.mAnswer = 1;
        probe.mError = 0;
        probe.mFullAccess = true;
        EXPECT_TRUE(byCalculation.HasRowAccess(DBAccess::kView, &cursor));
        EXPECT_FALSE(probe.mFullAccess);
    }
    EXPECT_FALSE(b->IsEvaluating());
    DBCalcScan::UnRegisterExternalFunction(kProbePlugin, 1);
}

}  // namespace
}  // namespace Quarn::ShareTest
