// Save Records as PDF in the real program: a script of a database file made with the engine
// performed through the control socket; the file read back from the program's Documents
// folder with poppler's pdfinfo.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Mobile/QXClient-iPhone/Classes/App/tests/ClientProgram.h"
#include "QXScript/Scripts/QXScript.h"
#include "QXScript/Scripts/QXScriptCatalog.h"
#include "QXUserModel/tests/UserModelFixture.h"

namespace Quarn::ClientTest {
namespace {

namespace fs = std::filesystem;

struct Files : UserModelTest::UserModelFiles {
    void TestBody() override {}
    void Start() { SetUp(); }
    void Stop() { TearDown(); }
    using UserModelFiles::FullName;
    using UserModelFiles::Make;
    using UserModelFiles::mFolder;

    struct Step {
        short id;
        uint16_t option;
        int32_t flags = 0;
    };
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

std::string Shell(const std::string& command) {
    std::string out;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    pclose(pipe);
    return out;
}

class SaveAsPDFProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display: run the shell tests through tools/shell-test-env";
        mFiles.Start();
        mRoot = mFiles.mFolder + "/program";
    }
    void TearDown() override {
        if (!mRoot.empty()) mFiles.Stop();
    }
    static std::string WaitForScript(ClientProgram& program, const std::string& state) {
        std::string now;
        for (int i = 0; i < 400; ++i) {
            now = program.Ask("script");
            if (now == state) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return now;
    }
    Files mFiles;
    std::string mRoot;
};

// Without its dialog the step writes the window's current record into Documents under the
// window's name and the script goes on (with its dialog: PrintMenuProgramTest).
TEST_F(SaveAsPDFProgramTest, AScriptSavesTheCurrentRecordAndGoesOn) {
    UserModelTest::FileSpec spec;
    spec.autoLogin = true;
    for (uint64_t id = 1; id <= 12; ++id) spec.records.push_back(id);
    mFiles.Make("Invoices.qx7", spec);
    // Error capture on; save as PDF without dialog; go to the last record.
    mFiles.AddScript("Invoices.qx7", "Save PDF", {{86, 0, 0x20000}, {144, 0, 0x80}, {16, 2}});
    ClientProgram program(mRoot);
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitForLog("home presented"));
    ASSERT_EQ(program.Ask("open " + mFiles.FullName("Invoices.qx7")), "ok");
    ASSERT_TRUE(program.WaitForLog("window selected")) << program.Ask("log");
    ASSERT_EQ(program.Ask("wait-idle"), "idle");
    ASSERT_EQ(program.Ask("perform Save PDF"), "ok");
    ASSERT_TRUE(program.WaitForLog("performing Save PDF")) << program.Ask("log");
    EXPECT_EQ(WaitForScript(program, "running=0\npending=0\npaused=0\nerror=0\n"),
              "running=0\npending=0\npaused=0\nerror=0\n");
    ASSERT_EQ(program.Ask("wait-idle"), "idle");
    EXPECT_EQ(program.Ask("records"), "row=12 count=12");
    EXPECT_EQ(program.Value("alerts"), "0");
    std::vector<std::string> pdfs;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(mRoot + "/Documents", ignored))
        if (entry.path().extension() == ".pdf") pdfs.push_back(entry.path().filename());
    ASSERT_EQ(pdfs, std::vector<std::string>{"Invoices.pdf"});
    const std::string info = Shell("pdfinfo '" + mRoot + "/Documents/Invoices.pdf'");
    EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Creator:         Quillarex"), std::string::npos) << info;
    EXPECT_EQ(program.Stop(), 0);
}

}  // namespace
}  // namespace Quarn::ClientTest
