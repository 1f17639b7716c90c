// Scripts of a hosted file whose host goes away: a real host process on loopback serves
// the file; once the file's idle step finds its connection down, the running script of
// the file is left, and a call into the file answers 5 and gives its parameter back.
#include <gtest/gtest.h>

#include <unistd.h>

#include "DBEngine/Sessions/RCGetFileList.h"
#include "DBEngine/Sessions/tests/HostedFileFixture.h"
#include "QXUserModel/Scripts/tests/StepScriptFixture.h"

namespace Quarn::UserModelTest {
namespace {

class ScriptHostedTest : public HostedTest::HostedFileFixture {
protected:
    void TearDown() override {
        mSession.reset();
        DBData::ClearCachedTempBuffers();
        HostedFileFixture::TearDown();
    }
    ControlRuntime& R() { return static_cast<ControlRuntime&>(mSession->GetScriptRuntime()); }
    std::unique_ptr<ControlSession> mSession;
};

TEST_F(ScriptHostedTest, ACallIntoAFileWhoseHostIsGoneAnswers5) {
    mEngine->Network()->mConnections.SetKeepAlive(1000);
    const uint16_t port = StartHost(kShortKeepAlive);
    std::vector<UniversalPath> list;
    ASSERT_EQ(int(RCGetFileList::GetRemoteFileList(Address(port), U("qxapp"), nullptr, &list, nullptr, nullptr)), 0);
    ASSERT_FALSE(list.empty());
    mSession = std::make_unique<ControlSession>(Login("alice", "pw"));
    QXFileUser* file = nullptr;
    {
        RefCountedObjPtr<DBFileUser> out;
        ASSERT_EQ(int(mSession->OpenFileUser(out, list[0], nullptr, Login("alice", "pw"), 0)), 0);
        file = dynamic_cast<QXFileUser*>(out.Get());
    }
    ASSERT_NE(file, nullptr);
    QXWindowModel* window = mSession->OpenWindow(*file, false, true);
    ASSERT_NE(window, nullptr);
    ControlStepDef six, seven;
    six.id = 6;
    seven.id = 7;
    const HBSerialKey<5> running = StoreSteps(*file, window->GetTableOccurrence(), "Running", {six, seven});
    const HBSerialKey<5> called = StoreSteps(*file, window->GetTableOccurrence(), "Called", {seven});
    DBData::ClearCachedTempBuffers();

    // A script of the file runs its first step, then the host goes away.
    R().mActions[6] = [this] { return R().SuspendScript(), DBError(0); };
    ASSERT_EQ(int(R().CallScript(*window, running, nullptr, 0, false, nullptr, nullptr)), 0);
    R().OnIdle();
    ASSERT_EQ(R().mIds, (std::vector<short>{6}));
    ASSERT_TRUE(R().IsRunning());
    mHosts[0]->Stop();
    for (int round = 0; round < 300 && file->IsOpen(); ++round) {
        file->OnIdle();
        if (file->IsOpen()) ::usleep(100000);
    }
    ASSERT_FALSE(file->IsOpen());
    EXPECT_EQ(R().GetStackSize(), 0u) << "the running script was left";
    R().OnIdle();
    EXPECT_EQ(R().mIds, (std::vector<short>{6}));
    EXPECT_FALSE(R().IsRunning());

    EXPECT_EQ(int(R().CallScript(*window, called, DBData::GrabTempBuffer(), 0, false,
                                 new TriggerState(*window, 1, 0x8), nullptr)),
              EngineScriptRuntime::kFileNotOpen);
    EXPECT_EQ(DBData::CountCachedTempBuffers(), 1u) << "the parameter went back to the pool";
    EXPECT_EQ(window->GetTriggerMask() & 0x8u, 0u);
    EXPECT_EQ(R().GetStackSize(), 0u) << "nothing was queued";
}

}  // namespace
}  // namespace Quarn::UserModelTest
