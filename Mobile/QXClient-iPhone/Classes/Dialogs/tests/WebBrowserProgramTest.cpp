// The in-app web browser in the real program: help opened from the home screen and from a
// script, pages from a real HTTP server on loopback, the toolbar pressed with xdotool and
// the page read through the control socket.
#include <cairo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Mobile/QXClient-iPhone/Classes/App/tests/ClientProgram.h"
#include "Mobile/QXClient-iPhone/Classes/App/tests/ProgramFiles.h"
#include "Mobile/QXClient-iPhone/Classes/Input/tests/WebTestServer.h"
#include "QXUserModel/tests/UserModelFixture.h"

namespace Quarn::ClientTest {
namespace {

// Whether the picture's pixel lies within 8 of the colour in each channel.
bool PixelNear(const std::string& png, int x, int y, int r, int g, int b) {
    cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
    bool near = false;
    if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS && x < cairo_image_surface_get_width(image) &&
        y < cairo_image_surface_get_height(image)) {
        const unsigned char* row = cairo_image_surface_get_data(image) + y * cairo_image_surface_get_stride(image);
        const uint32_t p = reinterpret_cast<const uint32_t*>(row)[x];
        near = std::abs(int(p >> 16 & 0xff) - r) <= 8 && std::abs(int(p >> 8 & 0xff) - g) <= 8 && std::abs(int(p & 0xff) - b) <= 8;
    }
    cairo_surface_destroy(image);
    return near;
}

std::string LineField(const std::string& text, const std::string& key) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return "";
}

class WebBrowserProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display: run the shell tests through tools/shell-test-env";
        WebTest::AllowPagesToReachTheTestDisplay();
        mFiles.Start();
        mRoot = mFiles.mFolder + "/program";
        mServer = std::make_unique<WebTest::PageServer>(mFiles.mFolder);
        ASSERT_TRUE(mServer->Start());
    }
    void TearDown() override {
        if (mServer) mServer->Stop();
        unsetenv("XDG_DATA_HOME");
        unsetenv("XDG_CONFIG_HOME");
        if (!mRoot.empty()) mFiles.Stop();
    }

    // The program on its home screen, help leading to the address.
    void StartWithHelp(ClientProgram& program, const std::string& address) {
        ASSERT_TRUE(program.Start());
        ASSERT_TRUE(program.WaitForLog("home presented"));
        ASSERT_EQ(program.Ask("web-browser help " + address), "ok");
    }
    // Waits until the browser's state has the line; the last state read.
    static std::string WaitForBrowser(const ClientProgram& program, const std::string& line) {
        std::string state;
        for (int i = 0; i < 400; ++i) {
            state = program.Ask("web-browser");
            if (("\n" + state).find("\n" + line + "\n") != std::string::npos || state == line) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return state;
    }
    static std::string WaitForText(const ClientProgram& program, const std::string& part) {
        std::string text;
        for (int i = 0; i < 200; ++i) {
            text = program.Ask("web-browser text");
            if (text.find(part) != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return text;
    }
    // A click at a point of the page, in its own points.
    static void ClickInPage(const ClientProgram& program, double x, double y) {
        double page[4];
        ASSERT_TRUE(program.FrameOf("WebView", page)) << program.Ask("dump-tree");
        const std::string window = program.Window();
        RunCommand({"xdotool", "mousemove", "--window", window, std::to_string(int(page[0] + x)),
                    std::to_string(int(page[1] + y)), "click", "1"});
        RunCommand({"xdotool", "mousemove", "1010", "760"});
    }
    static std::vector<std::string> FilesNamed(const std::string& folder, const std::string& name) {
        std::vector<std::string> found;
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
             it != std::filesystem::recursive_directory_iterator(); it.increment(error))
            if (it->path().filename() == name) found.push_back(it->path().string());
        return found;
    }

    ProgramFiles mFiles;
    std::string mRoot;
    std::unique_ptr<WebTest::PageServer> mServer;
};

// Help from the home screen: the page loads with its title on the toolbar, the reload
// button once it has loaded, back and forward off; Done takes the browser away.
TEST_F(WebBrowserProgramTest, HelpShowsThePageWithItsTitleUntilDone) {
    ClientProgram program(mRoot);
    StartWithHelp(program, mServer->URL("/titled/Using%20the%20Client"));
    ASSERT_TRUE(program.ClickOn("Button \"Help\"")) << program.Ask("dump-tree");
    ASSERT_TRUE(program.WaitForLog("web browser shown")) << program.Ask("log");
    const std::string state = WaitForBrowser(program, "title=Using the Client");
    EXPECT_EQ(LineField(state, "title"), "Using the Client") << state;
    EXPECT_EQ(LineField(state, "uri"), mServer->URL("/titled/Using%20the%20Client"));
    EXPECT_EQ(LineField(state, "loading"), "0");
    EXPECT_TRUE(program.HasLog("web load started")) << program.Ask("log");
    const std::string tree = program.Ask("dump-tree");
    EXPECT_NE(tree.find("icon=view-refresh-symbolic"), std::string::npos) << tree;
    EXPECT_EQ(tree.find("icon=process-stop-symbolic"), std::string::npos) << tree;
    EXPECT_NE(tree.find("Label tag=101 \"Using the Client\""), std::string::npos) << tree;
    // The page is drawn in the window: its own colour below its heading.
    const std::string shot = std::string(std::getenv("QX_SHOTS") ? std::getenv("QX_SHOTS") : mFiles.mFolder.c_str()) + "/help.png";
    bool drawn = false;
    for (int i = 0; i < 100 && !drawn; ++i) {
        ASSERT_EQ(program.Ask("snapshot " + shot), "ok");
        drawn = PixelNear(shot, 160, 240, 0xf4, 0xf0, 0xe0);
        if (!drawn) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(drawn);
    ASSERT_TRUE(program.ClickOn("Button \"Done\""));
    ASSERT_TRUE(program.WaitForLog("web browser closed")) << program.Ask("log");
    EXPECT_EQ(WaitForBrowser(program, "shown=0"), "shown=0");
    EXPECT_NE(program.Ask("dump-tree").find("Button \"Help\""), std::string::npos);
    EXPECT_EQ(program.Stop(), 0);
}

// A page that will not end loads with the stop button; Stop ends the load and the reload
// button comes back. Done while a page loads stops it too.
TEST_F(WebBrowserProgramTest, StopEndsALoadAndDoneStopsOneToo) {
    ClientProgram program(mRoot);
    StartWithHelp(program, mServer->URL("/never"));
    ASSERT_TRUE(program.ClickOn("Button \"Help\""));
    ASSERT_TRUE(program.WaitForLog("web browser shown")) << program.Ask("log");
    // Under way: the server was asked and the title says so.
    const std::string loading = WaitForBrowser(program, "title=Loading…");
    EXPECT_EQ(LineField(loading, "title"), "Loading…") << loading;
    EXPECT_EQ(LineField(loading, "loading"), "1");
    for (int i = 0; i < 200 && mServer->Requests().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(mServer->Requests(), std::vector<std::string>{"/never"});
    ASSERT_TRUE(program.ClickOn("icon=process-stop-symbolic")) << program.Ask("dump-tree");
    EXPECT_EQ(LineField(WaitForBrowser(program, "loading=0"), "loading"), "0") << program.Ask("log");
    for (int i = 0; i < 100 && program.Ask("dump-tree").find("icon=view-refresh-symbolic") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string tree = program.Ask("dump-tree");
    EXPECT_NE(tree.find("icon=view-refresh-symbolic"), std::string::npos) << tree;
    EXPECT_EQ(tree.find("icon=process-stop-symbolic"), std::string::npos) << tree;
    // Again, and closed while it loads.
    ASSERT_TRUE(program.ClickOn("icon=view-refresh-symbolic"));
    EXPECT_EQ(LineField(WaitForBrowser(program, "title=Loading…"), "loading"), "1");
    ASSERT_TRUE(program.ClickOn("Button \"Done\""));
    ASSERT_TRUE(program.WaitForLog("web browser closed")) << program.Ask("log");
    EXPECT_EQ(program.Stop(), 0);
}

// Addresses that cannot be shown get the error page naming them, escapes decoded and
// markup shown as text: a closed port, a local file (by its name only), a script address.
TEST_F(WebBrowserProgramTest, AnAddressThatCannotBeShownGetsTheErrorPageNamingIt) {
    struct Case {
        std::string address, named;
    };
    // A port nothing listens on: the server's, once it has stopped.
    WebTest::PageServer closed(mFiles.mFolder + "/closed");
    std::filesystem::create_directories(mFiles.mFolder + "/closed");
    ASSERT_TRUE(closed.Start());
    const std::string gone = closed.URL("/My%20Page%3Cb%3Ebold%3C/b%3E.html");
    closed.Stop();
    const std::vector<Case> cases = {
        {gone, closed.URL("/My Page<b>bold</b>.html")},
        {"file:///home/someone/Secret%20Notes.txt", "Secret Notes.txt"},
        {"javascript:document.title='ran'", "javascript:document.title='ran'"},
        {"zvd7script:open?file=Some%20File", "zvd7script:open?file=Some File"},
    };
    ClientProgram program(mRoot);
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitForLog("home presented"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        ASSERT_EQ(program.Ask("web-browser help " + c.address), "ok");
        ASSERT_TRUE(program.ClickOn("Button \"Help\""));
        ASSERT_EQ(WaitForBrowser(program, "shown=1").rfind("shown=1", 0), 0u);
        const std::string text = WaitForText(program, c.named);
        EXPECT_NE(text.find("The page could not be opened"), std::string::npos) << text;
        EXPECT_NE(text.find(c.named), std::string::npos) << text;
        EXPECT_NE(LineField(program.Ask("web-browser"), "title"), "ran");
        ASSERT_TRUE(program.ClickOn("Button \"Done\""));
        EXPECT_EQ(WaitForBrowser(program, "shown=0"), "shown=0");
    }
    const std::string shot = std::string(std::getenv("QX_SHOTS") ? std::getenv("QX_SHOTS") : mFiles.mFolder.c_str()) + "/error.png";
    ASSERT_EQ(program.Ask("web-browser help " + gone), "ok");
    ASSERT_TRUE(program.ClickOn("Button \"Help\""));
    (void)WaitForText(program, "could not");
    EXPECT_EQ(program.Ask("snapshot " + shot), "ok");
    ASSERT_TRUE(program.ClickOn("Button \"Done\""));
    EXPECT_EQ(program.Stop(), 0);
}

// From a page: links to a script address, the application's own and a file, and redirects
// to a file and to a script, are refused with the error page; nothing reached the server
// after them, no script ran, and bytes that could only be downloaded are not: the title
// names them and no file appears.
TEST_F(WebBrowserProgramTest, LinksRedirectsAndDownloadsOutsideTheWebAreRefused) {
    ClientProgram program(mRoot);
    StartWithHelp(program, mServer->URL("/script-links"));
    ASSERT_TRUE(program.ClickOn("Button \"Help\""));
    ASSERT_EQ(LineField(WaitForBrowser(program, "title=links"), "title"), "links");
    // The links stand 44 points apart from the top. A script address runs nothing.
    ClickInPage(program, 100, 2 + 20);
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(LineField(program.Ask("web-browser"), "title"), "links");
    }
    // The application's own address gets the
    // error page; a file the engine itself never opens from a web page: the page stays.
    ClickInPage(program, 100, 2 + 44 * 1 + 20);
    std::string text = WaitForText(program, "zvd7script:open?file=x");
    EXPECT_NE(text.find("The page could not be opened"), std::string::npos) << text;
    ASSERT_TRUE(program.ClickOn("Button \"Done\""));
    EXPECT_EQ(WaitForBrowser(program, "shown=0"), "shown=0");
    ASSERT_TRUE(program.ClickOn("Button \"Help\""));
    ASSERT_EQ(LineField(WaitForBrowser(program, "title=links"), "title"), "links");
    ClickInPage(program, 100, 2 + 44 * 2 + 20);
    // The engine thread waits on the browser: time goes by in plain sleeps.
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(LineField(program.Ask("web-browser"), "title"), "links");
    }
    text = program.Ask("web-browser text");
    EXPECT_EQ(text.find("could not"), std::string::npos) << text;
    EXPECT_EQ(text.find("localhost"), std::string::npos) << text;
    ASSERT_TRUE(program.ClickOn("Button \"Done\""));
    EXPECT_EQ(WaitForBrowser(program, "shown=0"), "shown=0");

    for (const std::string path : {"/redirect-file", "/redirect-script"}) {
        SCOPED_TRACE(path);
        ASSERT_EQ(program.Ask("web-browser help " + mServer->URL(path)), "ok");
        ASSERT_TRUE(program.ClickOn("Button \"Help\""));
        const std::string text = WaitForText(program, "could not");
        EXPECT_NE(text.find("The page could not be opened"), std::string::npos) << text << program.Ask("web-browser");
        // Named by where it led, or by the address asked when the engine dropped the load.
        EXPECT_TRUE(text.find("zvd7script:open?file=x") != std::string::npos || text.find(mServer->URL(path)) != std::string::npos)
            << text;
        ASSERT_TRUE(program.ClickOn("Button \"Done\""));
        EXPECT_EQ(WaitForBrowser(program, "shown=0"), "shown=0");
    }

    ASSERT_EQ(program.Ask("web-browser help " + mServer->URL("/octet/report%20one.bin")), "ok");
    ASSERT_TRUE(program.ClickOn("Button \"Help\""));
    const std::string state = WaitForBrowser(program, "title=report one.bin");
    EXPECT_EQ(LineField(state, "title"), "report one.bin") << state;
    ASSERT_TRUE(program.ClickOn("Button \"Done\""));
    EXPECT_EQ(program.Stop(), 0);
    EXPECT_TRUE(FilesNamed(mFiles.mFolder, "report one.bin").empty());
    for (const std::string& asked : mServer->Requests()) EXPECT_EQ(asked.find("/ran"), std::string::npos) << asked;
}

// The hand-over: a script's help step shows the page; the button hands its address to the
// desktop's handler of http (a recorder of the test's, found as the desktop finds it) and
// the script stops there, its next step never run.
TEST_F(WebBrowserProgramTest, HandingThePageToTheDesktopHaltsTheScript) {
    const std::string data = mFiles.mFolder + "/xdg-data", config = mFiles.mFolder + "/xdg-config";
    const std::string urls = mFiles.mFolder + "/handed-urls";
    std::filesystem::create_directories(data + "/applications");
    std::filesystem::create_directories(config);
    const std::string recorder = mFiles.mFolder + "/recorder.sh";
    std::ofstream(recorder) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << urls << "'\n";
    chmod(recorder.c_str(), 0755);
    std::ofstream(data + "/applications/qx-test-recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << recorder
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n";
    std::ofstream(config + "/mimeapps.list") << "[Default Applications]\nx-scheme-handler/http=qx-test-recorder.desktop\n"
                                                "x-scheme-handler/https=qx-test-recorder.desktop\n";
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);

    mFiles.Make("Help.qx7", Records(10));
    // Help, then the last record; and the same to close with Done.
    mFiles.AddScript("Help.qx7", "Help Then Last", {{32, 0}, {16, 2}});
    ClientProgram program(mRoot);
    StartWithHelp(program, mServer->URL("/titled/Handed"));
    ASSERT_EQ(program.Ask("open " + mFiles.FullName("Help.qx7")), "ok");
    ASSERT_TRUE(program.WaitForLog("window selected")) << program.Ask("log");
    ASSERT_EQ(program.Ask("wait-idle"), "idle");

    ASSERT_EQ(program.Ask("perform Help Then Last"), "ok");
    ASSERT_EQ(LineField(WaitForBrowser(program, "title=Handed"), "title"), "Handed");
    ASSERT_TRUE(program.ClickOn("icon=web-browser-symbolic")) << program.Ask("dump-tree");
    ASSERT_TRUE(program.WaitForLog("web browser handed over")) << program.Ask("log");
    std::string handed;
    for (int i = 0; i < 200 && handed.empty(); ++i) {
        std::ifstream in(urls);
        std::getline(in, handed);
        if (handed.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(handed, mServer->URL("/titled/Handed"));
    std::string script;
    for (int i = 0; i < 200; ++i) {
        script = program.Ask("script");
        if (LineField(script, "running") == "0") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_EQ(LineField(script, "running"), "0") << script;
    ASSERT_EQ(program.Ask("wait-idle"), "idle");
    EXPECT_EQ(program.Ask("records"), "row=1 count=10") << "the script halted before its next step";

    // Closed with Done, the script goes on to its end.
    ASSERT_EQ(program.Ask("perform Help Then Last"), "ok");
    ASSERT_EQ(LineField(WaitForBrowser(program, "title=Handed"), "title"), "Handed");
    ASSERT_TRUE(program.ClickOn("Button \"Done\""));
    ASSERT_TRUE(program.WaitForLog("web browser closed")) << program.Ask("log");
    for (int i = 0; i < 200 && program.Ask("records") != "row=10 count=10"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_EQ(program.Ask("records"), "row=10 count=10");
    EXPECT_EQ(program.Stop(), 0);
}

}  // namespace
}  // namespace Quarn::ClientTest
