// Save Records as PDF in the real program: a script of a database file made with the engine
// performed through the control socket; the file read back from the program's Documents
// folder with poppler's pdfinfo.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Mobile/QXClient-iPhone/Classes/App/tests/ProgramFiles.h"

namespace Quarn::ClientTest {
namespace {

namespace fs = std::filesystem;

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
    ProgramFiles mFiles;
    std::string mRoot;
};

// Without its dialog the step writes the window's current record into Documents under the
// window's name and the script goes on (with its dialog: PrintMenuProgramTest).
TEST_F(SaveAsPDFProgramTest, AScriptSavesTheCurrentRecordAndGoesOn) {
    mFiles.Make("Invoices.qx7", Records(12));
    // Error capture on; save as PDF without dialog; go to the last record.
    mFiles.AddScript("Invoices.qx7", "Save PDF", {{86, 0, 0x20000}, {144, 0, 0x80}, {16, 2}});
    ClientProgram program(mRoot);
    StartOnFile(program, mFiles.FullName("Invoices.qx7"));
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
