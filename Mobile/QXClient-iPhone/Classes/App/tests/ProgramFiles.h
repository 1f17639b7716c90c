#pragma once
// Database files made with the engine for the real program's tests: records with alice's
// automatic login, and scripts of steps stored in them; the program started on one of them,
// and its script state waited for.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "Mobile/QXClient-iPhone/Classes/App/tests/ClientProgram.h"
#include "QXScript/Scripts/QXScript.h"
#include "QXScript/Scripts/QXScriptCatalog.h"
#include "QXUserModel/tests/UserModelFixture.h"

namespace Quarn::ClientTest {

// The files of one test, in a folder of its own; Start and Stop are the test's SetUp and
// TearDown.
struct ProgramFiles : UserModelTest::UserModelFiles {
    void TestBody() override {}
    void Start() { SetUp(); }
    void Stop() { TearDown(); }
    using UserModelFiles::FullName;
    using UserModelFiles::Make;
    using UserModelFiles::mFolder;
    using UserModelFiles::ReadInFreshSession;

    // A step of a script: its id, option and flags.
    struct Step {
        short id;
        uint16_t option;
        int32_t flags = 0;
    };
    // A script of the name with the steps, stored in the file.
    void AddScript(const std::string& file, const std::string& name, const std::vector<Step>& steps) {
        QXFileUser* user = Open(file);
        ASSERT_NE(user, nullptr);
        {
            QXScript script(user->GetScriptCatalog(), KNull);
            ASSERT_EQ(int(script.Create(nullptr)), 0);
            ASSERT_EQ(int(script.SetName(UserModelTest::U(name))), 0);
            ScriptStepList& list = script.GetStepListObject();
            list.SetLoaded();
            ASSERT_TRUE(list.Reserve(short(steps.size())));
            for (size_t i = 0; i < steps.size(); ++i) {
                list.GetStepPtr(short(i))->SetStepID(steps[i].id);
                list.GetStepPtr(short(i))->SetOption(steps[i].option);
                if (steps[i].flags) list.GetStepPtr(short(i))->SetFlag(steps[i].flags, true);
            }
            ASSERT_EQ(int(script.Commit(true, nullptr)), 0);
        }
        (void)mSession->CloseAllFileUsers();
    }
};

// Records 1 to count, opened with alice's automatic login.
inline UserModelTest::FileSpec Records(int count) {
    UserModelTest::FileSpec spec;
    spec.autoLogin = true;
    for (int id = 1; id <= count; ++id) spec.records.push_back(uint64_t(id));
    return spec;
}

// The program started, the file at the path opened, its window shown and the program idle.
inline void StartOnFile(ClientProgram& program, const std::string& path) {
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitForLog("home presented"));
    ASSERT_EQ(program.Ask("open " + path), "ok");
    ASSERT_TRUE(program.WaitForLog("window selected")) << program.Ask("log");
    ASSERT_EQ(program.Ask("wait-idle"), "idle");
}

// Waits (about ten seconds at most) until the program's script state reads so; the last
// state read.
inline std::string WaitForScript(const ClientProgram& program, const std::string& state) {
    std::string now;
    for (int i = 0; i < 400; ++i) {
        now = program.Ask("script");
        if (now == state) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return now;
}

}  // namespace Quarn::ClientTest
