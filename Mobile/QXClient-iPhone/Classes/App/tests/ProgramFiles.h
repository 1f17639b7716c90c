#pragma once
// Database files made with the engine for the real program's tests: records with alice's
// automatic login, scripts of steps and texts stored in them; the program started on one of
// them, settled, and its answers and script state waited for.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Values/DBData.h"
#include "Mobile/QXClient-iPhone/Classes/App/tests/ClientProgram.h"
#include "QXScript/Scripts/QXScript.h"
#include "QXScript/Scripts/QXScriptCatalog.h"
#include "QXScript/Scripts/ScriptStep.h"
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

    // A step of a script: its id, option and flags; with textField, a step on the file's
    // text field.
    struct Step {
        short id;
        uint16_t option;
        int32_t flags = 0;
        bool textField = false;
    };
    // Gives the script the steps in place of its own.
    static void WriteSteps(QXScript& script, const std::vector<Step>& steps) {
        ScriptStepList& list = script.GetStepListObject();
        list.SetLoaded();
        ASSERT_TRUE(list.Reserve(short(steps.size())));
        for (size_t i = 0; i < steps.size(); ++i) {
            ScriptStep& step = *list.GetStepPtr(short(i));
            step.SetStepID(steps[i].id);
            step.SetOption(steps[i].option);
            if (steps[i].flags) step.SetFlag(steps[i].flags, true);
            if (steps[i].textField)
                step.SetFieldSpec(list, DBFieldSpec(UserModelTest::kTable, UserModelTest::kTextField, 1), 0);
        }
    }
    // A script of the name with the steps, stored in the file.
    void AddScript(const std::string& file, const std::string& name, const std::vector<Step>& steps) {
        QXFileUser* user = Open(file);
        ASSERT_NE(user, nullptr);
        {
            QXScript script(user->GetScriptCatalog(), KNull);
            ASSERT_EQ(int(script.Create(nullptr)), 0);
            ASSERT_EQ(int(script.SetName(UserModelTest::U(name))), 0);
            WriteSteps(script, steps);
            ASSERT_EQ(int(script.Commit(true, nullptr)), 0);
        }
        (void)mSession->CloseAllFileUsers();
    }
    // Commits the text, as a value of the type, into the record's field (the text field
    // unless another is named).
    void PutText(const std::string& file, uint64_t record, const std::string& text,
                 const HBSerialKey<5>& field = UserModelTest::kTextField, DBDataType type = kDBText) {
        QXFileUser* user = Open(file);
        ASSERT_NE(user, nullptr);
        {
            DBData value;
            ASSERT_EQ(int(value.SetAsText(text, user->GetLocale(), type)), 0);
            DBTransaction transaction;
            DBField stored(*user, UserModelTest::kTable, field);
            DBRecordCursor cursor(*user, UserModelTest::kTable, HBSerialKey<9>(record));
            ASSERT_EQ(int(cursor.PutData(transaction, value, DBFieldSpec(UserModelTest::kTable, field, 1), stored,
                                         nullptr, true)),
                      0);
            ASSERT_EQ(int(transaction.Commit(nullptr, false, false)), 0);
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

// Lets the program's ticks run out: three idle answers in a row.
inline void Settle(const ClientProgram& program) {
    for (int i = 0; i < 3; ++i) ASSERT_EQ(program.Ask("wait-idle"), "idle");
}

// The value of a "key=value" word of the program's answer; empty without one.
inline std::string Field(const std::string& answer, const std::string& key) {
    std::istringstream in(answer);
    for (std::string word; in >> word;)
        if (word.rfind(key + "=", 0) == 0) return word.substr(key.size() + 1);
    return "";
}

// Asks the question until the key's value in the answer is the one expected (about ten
// seconds at most); the last value.
inline std::string WaitFor(const ClientProgram& program, const std::string& question, const std::string& key,
                           const std::string& expected) {
    std::string now;
    for (int i = 0; i < 200; ++i) {
        now = program.Ask(question);
        if (Field(now, key) == expected) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return Field(now, key);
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
