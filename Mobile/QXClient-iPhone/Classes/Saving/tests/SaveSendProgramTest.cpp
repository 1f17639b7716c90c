// Save a Copy As and its mailing in the real program: a script stored in a database file
// made with the engine, performed through the control socket; the question's buttons and
// the composer's found over AT-SPI as assistive tools find them and pressed with xdotool,
// the recipients typed; the copies read back by the engine and the checker. The message
// goes through msmtp, the system's submission program, to a real SMTP server on loopback
// (aiosmtpd), and is read back by Python's email module.
#include <gtest/gtest.h>

#include <cairo.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "Mobile/QXClient-iPhone/Classes/App/tests/ClientProgram.h"
#include "Mobile/QXClient-iPhone/Classes/App/tests/ProgramFiles.h"
#include "Platform/UI/Snapshot.h"
#include "QXMail/tests/MailTestSupport.h"
#include "QXScript/Scripts/QXScript.h"
#include "QXUserModel/tests/UserModelFixture.h"

namespace Quarn::ClientTest {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kTargetField = 0x1;

struct Files : ProgramFiles {
    // The records of the file at the path as a session of its own opens it; -1 when it
    // does not open.
    long long Records(const std::string& path) {
        UserModelTest::TestSession reader(Login());
        RefCountedObjPtr<DBFileUser> out;
        UniversalPath universal;
        universal.SetCommandLineFormat(UserModelTest::U(path));
        if (reader.OpenFileUser(out, universal, nullptr, DBAuthenticationInfo(), 0) != 0 || !out) return -1;
        long long count = -1;
        {
            RefCountedObjPtr<DBRowSet> all;
            DBTableProxy* proxy = out->GetTableProxy(UserModelTest::kTable);
            if (proxy && proxy->GetMasterRecordSet(all) == 0 && all) count = all->GetRowCount();
        }
        out = nullptr;
        (void)reader.CloseAllFileUsers();
        return count;
    }
};

std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class SaveSendProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display: run the shell tests through tools/shell-test-env";
        mFiles.Start();
        mRoot = mFiles.mFolder + "/program";
        mScratch = mFiles.mFolder + "/scratch";
        fs::create_directories(mScratch);
    }
    void TearDown() override {
        if (!mRoot.empty()) mFiles.Stop();
    }
    // A file of six records with the script "Copy": Save a Copy As, asking what to do.
    void MakeFile() {
        mFiles.Make("Sent.qx7", Records(6));
        mFiles.AddScript("Sent.qx7", "Copy", {{37, 0}});
    }
    void Open(ClientProgram& program) {
        StartOnFile(program, mFiles.FullName("Sent.qx7"));
    }
    // Waits until the view tree shows the text; false (with a failure) after 10 s.
    static bool WaitForText(ClientProgram& program, const std::string& text) {
        std::string tree;
        for (int i = 0; i < 400; ++i) {
            tree = program.Ask("dump-tree");
            if (tree.find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        ADD_FAILURE() << "no " << text << " in\n" << tree;
        return false;
    }
    // Waits for the script to end, no alert left; the step's answer ("error=N"), else what
    // was left after 30 s. (The runtime's state is read on the engine thread, which an
    // alert holds.)
    static std::string ScriptEnd(ClientProgram& program) {
        std::string state;
        for (int i = 0; i < 1200; ++i) {
            state = program.Ask("state");
            if (state.find("\nalerts=0\n") != std::string::npos && state.find("modal=0\n") != std::string::npos) {
                state = program.Ask("script");
                if (state.rfind("running=0\npending=0\npaused=0\n", 0) == 0) {
                    const size_t at = state.find("error=");
                    return at == std::string::npos ? state : state.substr(at, state.find('\n', at) - at);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return state + program.Ask("dump-tree");
    }
    // Types into the program's window as a keyboard would.
    static void Type(ClientProgram& program, const std::string& text) {
        RunCommand({"xdotool", "windowfocus", "--sync", program.Window(), "type", "--delay", "20", text});
    }
    // Performs the script and answers the question with the button.
    bool Answer(ClientProgram& program, const std::string& button) {
        if (program.Ask("perform Copy") != "ok") return false;
        return WaitForText(program, "Send Copy of File") && program.PressButton(button);
    }
    // msmtp as the submission program, sending to the server on loopback; with auth, it
    // logs in (which a server may refuse).
    std::string Msmtp(const std::string& name, int port, bool auth = false) {
        const std::string config = mScratch + "/" + name + ".conf";
        std::ofstream(config) << "defaults\ntls off\naccount default\nhost 127.0.0.1\nport " << port
                              << "\nfrom sender@example.org\n"
                              << (auth ? "auth plain\nuser user\npassword secret\n" : "auth off\n");
        ::chmod(config.c_str(), 0600);
        const std::string program = mScratch + "/" + name;
        std::ofstream(program) << "#!/bin/sh\nexec /usr/bin/msmtp --file='" << config << "' \"$@\"\n";
        ::chmod(program.c_str(), 0755);
        return program;
    }
    // Cancel at the question or in the composer cancels the step; the script asks whether
    // to go on, and No ends it.
    static bool StopTheScript(ClientProgram& program) {
        return WaitForText(program, "Continue the script?") && program.PressButton("No");
    }
    // A step that fails shows its error (the runtime's alert); OK ends the script.
    static bool AcknowledgeError(ClientProgram& program, const std::string& error) {
        return WaitForText(program, "(" + error + ")") && program.PressButton("OK");
    }
    // Files the program left below its data folder whose names end so, outside Documents.
    std::vector<std::string> LeftOver(const std::string& ending) const {
        std::vector<std::string> left;
        for (const auto& entry : fs::recursive_directory_iterator(mRoot, fs::directory_options::skip_permission_denied)) {
            const std::string path = entry.path();
            if (path.rfind(mRoot + "/Documents/", 0) == 0 || !entry.is_regular_file()) continue;
            if (path.size() >= ending.size() && path.compare(path.size() - ending.size(), ending.size(), ending) == 0)
                left.push_back(path);
        }
        return left;
    }
    std::vector<std::string> Documents() const {
        std::vector<std::string> names;
        // (The sample the program installs at its first start and the engine's logs beside
        // open files aside.)
        for (const auto& entry : fs::directory_iterator(mRoot + "/Documents")) {
            const std::string name = entry.path().filename();
            if (name != "Sample.qx7" && !name.ends_with("-log")) names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // The shown window's id.
    static std::string WindowId(ClientProgram& program) {
        std::istringstream in(program.Ask("window"));
        for (std::string line; std::getline(in, line);)
            if (line.rfind("id=", 0) == 0) return line.substr(3);
        return "";
    }
    // Whether the program holds the file open.
    static bool HoldsOpen(ClientProgram& program, const std::string& path) {
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(program.Pid()) + "/fd", ignored))
            if (fs::read_symlink(entry.path(), ignored) == fs::path(path)) return true;
        return false;
    }
    // A picture of the window once it has drawn what it shows: a view just presented may be
    // laid out before it is drawn, and its first picture is then empty.
    static bool Snapshot(ClientProgram& program, const std::string& picture) {
        for (int i = 0; i < 40; ++i) {
            if (program.Ask("snapshot " + picture) != "ok") return false;
            cairo_surface_t* image = cairo_image_surface_create_from_png(picture.c_str());
            bool drawn = false;
            if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
                cairo_surface_flush(image);
                const unsigned char* data = cairo_image_surface_get_data(image);
                const int stride = cairo_image_surface_get_stride(image);
                for (int y = 0; data && y < cairo_image_surface_get_height(image) && !drawn; ++y)
                    for (int x = 0; x < stride && !drawn; ++x) drawn = data[y * stride + x] != 0;
            }
            cairo_surface_destroy(image);
            if (drawn) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "nothing drawn in " << picture;
        return false;
    }
    // Checks the picture against the kept one and keeps it for a look.
    static void Looks(const std::string& picture, const std::string& golden) {
        cairo_surface_t* image = cairo_image_surface_create_from_png(picture.c_str());
        ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS) << picture;
        const char* source = std::getenv("QX_SOURCE_DIR");
        EXPECT_EQ(Platform::UI::CompareWithGolden(
                      image, std::string(source ? source : ".") + "/Mobile/QXClient-iPhone/Classes/Saving/tests/golden/" + golden),
                  "");
        cairo_surface_destroy(image);
    }
    Files mFiles;
    std::string mRoot;
    std::string mScratch;
};

// The question after Save a Copy As: Cancel writes nothing and answers 1; Save leaves the
// copy in Documents; Open leaves the next copy there too and opens it in a window of its
// own. Both copies open with every record and check sound.
TEST_F(SaveSendProgramTest, TheQuestionCancelsSavesOrOpens) {
    MakeFile();
    const std::string original = Bytes(mFiles.FullName("Sent.qx7"));
    ClientProgram program(mRoot);
    Open(program);

    ASSERT_EQ(program.Ask("perform Copy"), "ok");
    ASSERT_TRUE(WaitForText(program, "Send Copy of File"));
    ASSERT_TRUE(Snapshot(program, mScratch + "/question.png"));
    ASSERT_TRUE(program.PressButton("Cancel"));
    ASSERT_TRUE(StopTheScript(program));
    EXPECT_EQ(ScriptEnd(program), "error=1");
    EXPECT_TRUE(Documents().empty());

    ASSERT_TRUE(Answer(program, "Save"));
    EXPECT_EQ(ScriptEnd(program), "error=0");
    EXPECT_EQ(Documents(), std::vector<std::string>{"Sent Copy.qx7"});

    const std::string before = WindowId(program);
    ASSERT_FALSE(before.empty());
    ASSERT_TRUE(Answer(program, "Open"));
    EXPECT_EQ(ScriptEnd(program), "error=0");
    EXPECT_EQ(Documents(), (std::vector<std::string>{"Sent Copy 1.qx7", "Sent Copy.qx7"}));
    const std::string opened = mRoot + "/Documents/Sent Copy 1.qx7";
    EXPECT_TRUE(HoldsOpen(program, opened));
    ASSERT_EQ(program.Ask("wait-idle"), "idle");
    EXPECT_NE(WindowId(program), before);
    EXPECT_EQ(program.Stop(), 0);

    Looks(mScratch + "/question.png", "program-question.png");
    for (const char* name : {"Sent Copy.qx7", "Sent Copy 1.qx7"}) {
        const std::string copy = mRoot + "/Documents/" + name;
        EXPECT_EQ(mFiles.Records(copy), 6) << name;
        EXPECT_EQ(std::system(("'" QX_CHECK_PROGRAM "' '" + copy + "' > /dev/null 2>&1").c_str()), 0) << name;
    }
    EXPECT_EQ(Bytes(mFiles.FullName("Sent.qx7")).size(), original.size());
}

// Email: the composer shows the copy; the recipients typed, Send hands the message to
// msmtp, which delivers it to the server with both recipients and the copy attached (it
// opens with every record); the documents file of that name is untouched and the mailed
// copy is gone. Cancel delivers nothing and answers 1; a server that refuses: -1; no
// submission program: 3 and no composer.
TEST_F(SaveSendProgramTest, AMailedCopyReachesTheServer) {
    MakeFile();
    MailTest::TestServer server({});
    ASSERT_GT(server.Port(), 0);
    MailTest::TestServer refusing({"--mechanisms", "PLAIN", "--auth-530"});
    ASSERT_GT(refusing.Port(), 0);
    ClientProgram program(mRoot);
    Open(program);
    ASSERT_EQ(program.Ask("submission " + Msmtp("sendmail", server.Port())), "ok");

    // A copy kept in Documents first, under the name the mailed one will have.
    ASSERT_TRUE(Answer(program, "Save"));
    ASSERT_EQ(ScriptEnd(program), "error=0");
    const std::string kept = mRoot + "/Documents/Sent Copy.qx7";
    const std::string keptBytes = Bytes(kept);
    ASSERT_FALSE(keptBytes.empty());

    ASSERT_TRUE(Answer(program, "Email"));
    ASSERT_TRUE(WaitForText(program, "New Message"));
    ASSERT_TRUE(WaitForText(program, "Sent Copy.qx7"));
    Type(program, "a@example.org; b@example.org");
    ASSERT_TRUE(WaitForText(program, "a@example.org; b@example.org"));
    ASSERT_TRUE(program.PressButton("Send"));
    EXPECT_EQ(ScriptEnd(program), "error=0") << program.Ask("log");
    EXPECT_EQ(server.Count("DELIVERED"), 1u) << server.Log();
    EXPECT_NE(server.Log().find("\"recipients\": [\"a@example.org\", \"b@example.org\"]"), std::string::npos)
        << server.Log();
    EXPECT_EQ(Bytes(kept), keptBytes);
    EXPECT_TRUE(LeftOver(".qx7").empty());

    // Cancel in the composer.
    ASSERT_TRUE(Answer(program, "Email"));
    ASSERT_TRUE(WaitForText(program, "New Message"));
    ASSERT_TRUE(program.PressButton("Cancel"));
    ASSERT_TRUE(StopTheScript(program));
    EXPECT_EQ(ScriptEnd(program), "error=1");

    // A server that refuses the login.
    ASSERT_EQ(program.Ask("submission " + Msmtp("refused", refusing.Port(), true)), "ok");
    ASSERT_TRUE(Answer(program, "Email"));
    ASSERT_TRUE(WaitForText(program, "New Message"));
    Type(program, "c@example.org");
    ASSERT_TRUE(WaitForText(program, "c@example.org"));
    ASSERT_TRUE(program.PressButton("Send"));
    // The alert says what failed, in the mail program's own words.
    ASSERT_TRUE(WaitForText(program, "\"The message could not be sent: "));
    EXPECT_TRUE(WaitForText(program, "530 5.7.0 Authentication refused"));
    ASSERT_TRUE(program.PressButton("OK"));
    EXPECT_EQ(ScriptEnd(program).rfind("error=", 0), 0u);
    EXPECT_EQ(refusing.Count("AUTH"), 1u) << refusing.Log();
    EXPECT_EQ(refusing.Count("DELIVERED"), 0u);

    // No submission program.
    ASSERT_EQ(program.Ask("submission " + mScratch + "/none"), "ok");
    ASSERT_TRUE(Answer(program, "Email"));
    EXPECT_EQ(ScriptEnd(program), "error=3");
    EXPECT_EQ(program.Ask("dump-tree").find("New Message"), std::string::npos);
    EXPECT_EQ(program.Stop(), 0);

    EXPECT_EQ(server.Count("DELIVERED"), 1u);
    EXPECT_EQ(Documents(), std::vector<std::string>{"Sent Copy.qx7"});
    EXPECT_EQ(Bytes(kept), keptBytes);
    EXPECT_TRUE(LeftOver(".qx7").empty());

    // The delivered message as Python's email module reads it; its attachment opens.
    const std::string script = mScratch + "/parse.py";
    std::ofstream(script) << R"(import email, sys
from email import policy
m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=policy.default)
print('To=' + str(m['To']))
print('Bcc=' + str(m['Bcc']))
for p in m.walk():
    if p.is_multipart(): continue
    print('part=' + p.get_content_type() + ' name=' + str(p.get_filename()))
    if p.get_filename():
        open(sys.argv[2], 'wb').write(p.get_payload(decode=True))
)";
    const std::string message = mScratch + "/delivered.eml", attached = mScratch + "/attached.qx7";
    std::ofstream(message, std::ios::binary) << server.Delivered(1);
    ASSERT_EQ(std::system(("/usr/bin/python3 '" + script + "' '" + message + "' '" + attached + "' > '" + mScratch +
                           "/parsed'").c_str()),
              0);
    const std::string parsed = Bytes(mScratch + "/parsed");
    EXPECT_NE(parsed.find("To=a@example.org, b@example.org\n"), std::string::npos) << parsed;
    EXPECT_NE(parsed.find("Bcc=None\n"), std::string::npos) << parsed;
    EXPECT_NE(parsed.find("part=application/octet-stream name=Sent Copy.qx7\n"), std::string::npos) << parsed;
    EXPECT_EQ(mFiles.Records(attached), 6);
    EXPECT_EQ(std::system(("'" QX_CHECK_PROGRAM "' '" + attached + "' > /dev/null 2>&1").c_str()), 0);
}

// Export Field Contents of the text field: View shows the file in the viewer, from the
// temporary folder, and Done deletes it; Save leaves it in Documents with a byte order mark
// and line feeds; Cancel writes nothing and answers 1.
TEST_F(SaveSendProgramTest, AnExportIsViewedOrSaved) {
    mFiles.Make("Sent.qx7", Records(1));
    mFiles.PutText("Sent.qx7", 1, "a\rb");
    // On the text field.
    mFiles.AddScript("Sent.qx7", "Export", {{132, 0, kTargetField, true}});
    ClientProgram program(mRoot);
    Open(program);

    ASSERT_EQ(program.Ask("perform Export"), "ok");
    ASSERT_TRUE(WaitForText(program, "Export Field Contents"));
    ASSERT_TRUE(program.PressButton("View"));
    ASSERT_TRUE(WaitForText(program, "Untitled.txt"));
    const std::vector<std::string> shown = LeftOver(".txt");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(Bytes(shown[0]), "\xEF\xBB\xBF" "a\nb");
    ASSERT_TRUE(Snapshot(program, mScratch + "/viewer.png"));
    ASSERT_TRUE(program.PressButton("Done"));
    EXPECT_EQ(ScriptEnd(program), "error=0");
    EXPECT_TRUE(LeftOver(".txt").empty());
    EXPECT_TRUE(Documents().empty());

    ASSERT_EQ(program.Ask("perform Export"), "ok");
    ASSERT_TRUE(WaitForText(program, "Export Field Contents"));
    ASSERT_TRUE(program.PressButton("Cancel"));
    ASSERT_TRUE(StopTheScript(program));
    EXPECT_EQ(ScriptEnd(program), "error=1");
    EXPECT_TRUE(Documents().empty());

    ASSERT_EQ(program.Ask("perform Export"), "ok");
    ASSERT_TRUE(WaitForText(program, "Export Field Contents"));
    ASSERT_TRUE(program.PressButton("Save"));
    EXPECT_EQ(ScriptEnd(program), "error=0");
    EXPECT_EQ(program.Stop(), 0);
    EXPECT_EQ(Documents(), std::vector<std::string>{"Untitled.txt"});
    EXPECT_EQ(Bytes(mRoot + "/Documents/Untitled.txt"), "\xEF\xBB\xBF" "a\nb");
    EXPECT_TRUE(LeftOver(".txt").empty());
    Looks(mScratch + "/viewer.png", "program-viewer.png");
}

}  // namespace
}  // namespace Quarn::ClientTest
