// Web viewers in the real program: a layout of four viewers whose addresses are pages of a
// real HTTP server on loopback. The pool gives at most two of them a live page at a time,
// each page ends as its photograph, darkened, where the viewer stands.
#include <gtest/gtest.h>

#include <cairo.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DBEngine/Calc/DBCalcScan.h"
#include "DBEngine/Calc/tests/CalcFormulaGen.h"
#include "DBEngine/Sessions/DBResource.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/App/tests/ClientProgram.h"
#include "Mobile/QXClient-iPhone/Classes/App/tests/ProgramFiles.h"
#include "Mobile/QXClient-iPhone/Classes/Input/tests/WebTestServer.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXScript/Scripts/QXScript.h"
#include "QXScript/Scripts/ScriptStep.h"
#include "QXScript/Scripts/ScriptStepList.h"
#include "Platform/UI/Snapshot.h"
#include "QXUserModel/tests/UserModelFixture.h"
#include "Support/Files/UniversalPath.h"

namespace Quarn::ClientTest {
namespace {

struct ViewerFiles : ProgramFiles {
    // Puts a web viewer at each frame on the file's first layout, showing the address; with
    // enterable, each one's page takes touches and the focus may move to it in browse mode;
    // status gives each the object's status area flags (0x4 progress, 0x8 the status line).
    void AddViewers(const std::string& name, const UserModelTest::MadeFile& made,
                    const std::vector<std::pair<CoordRect, std::string>>& viewers,
                    const std::vector<bool>& enterable = {}, std::vector<short>* indexes = nullptr,
                    uint16_t status = 0) {
        using namespace UserModelTest;
        UniversalPath strings;
        strings.SetCommandLineFormat(GetUnistringValue(QX_STRS_FILE));
        ASSERT_TRUE(DBResource::OpenResource(strings));
        DBCalcScan::UnSetup();
        DBCalcScan::Setup();
        {
            TestSession writer(Login());
            RefCountedObjPtr<DBFileUser> out;
            ASSERT_EQ(int(writer.OpenFileUser(out, PathOf(name), nullptr, DBAuthenticationInfo(), 0)), 0);
            auto* file = dynamic_cast<QXFileUser*>(out.Get());
            ASSERT_NE(file, nullptr);
            QXLayout layout(file->GetLayoutCatalog(), made.layouts[0]);
            ASSERT_EQ(int(layout.Open()), 0);
            ASSERT_TRUE(layout.GetPartList().GetList()->AddPart(LayoutPart(LayoutPart::kBody, Coord(600))));
            LayoutObjectListIter list = layout.GetObjectList(true);
            for (const auto& [frame, address] : viewers) {
                LayoutObject viewer(LayoutObject::kExternal);
                viewer.SetTypeID(QuadChar::kObjType_Webviewer);
                viewer.mBoundsRect = frame;
                uint16_t external = status;
                if (indexes && indexes->size() < enterable.size() && enterable[indexes->size()]) {
                    viewer.flags |= 0x1;
                    external |= 0x1;
                }
                if (external) viewer.SetExternalFlags(external);
                const short index = list.GetList()->Add(viewer, nullptr);
                ASSERT_GE(index, 0);
                if (indexes) indexes->push_back(index);
                ASSERT_TRUE(list.SetIndex(index));
                const std::string formula = "\"" + address + "\"";
                ASSERT_EQ(int(list.GetObject()->SetCalculation(list, Text(CalcFormulaGen::FromUtf8(formula)), kDBText, 0)), 0);
            }
            ASSERT_EQ(int(layout.Commit(true, nullptr)), 0);
        }
        DBCalcScan::UnSetup();
        DBResource::CloseResource();
    }

    // Names the objects at the indexes of the file's first layout, as the layout designer
    // does, and adds a script of the name: Set Field [the text field; formula], then Commit
    // Records.
    void AddNamesAndScript(const std::string& name, const UserModelTest::MadeFile& made,
                           const std::vector<std::pair<short, std::string>>& names, const std::string& script,
                           const std::string& formula) {
        using namespace UserModelTest;
        UniversalPath strings;
        strings.SetCommandLineFormat(GetUnistringValue(QX_STRS_FILE));
        ASSERT_TRUE(DBResource::OpenResource(strings));
        DBCalcScan::UnSetup();
        DBCalcScan::Setup();
        {
            TestSession writer(Login());
            RefCountedObjPtr<DBFileUser> out;
            ASSERT_EQ(int(writer.OpenFileUser(out, PathOf(name), nullptr, DBAuthenticationInfo(), 0)), 0);
            auto* file = dynamic_cast<QXFileUser*>(out.Get());
            ASSERT_NE(file, nullptr);
            {
                QXLayout layout(file->GetLayoutCatalog(), made.layouts[0]);
                ASSERT_EQ(int(layout.Open()), 0);
                LayoutObjectListIter list = layout.GetObjectList(true);
                for (const auto& [index, text] : names) {
                    LayoutObject& object = *list.GetList()->GetObjPtr(index);
                    object.MakeDataKey(*list.GetList());
                    HBPosition& items = list.GetList()->GetDataPos();
                    items.PutNodeIfMissing(object.GetDataKey());
                    HBKey<HBAbstractKey::kMaxLength> key;
                    key = object.GetDataKey();
                    key.Append(KName);
                    ASSERT_TRUE(items.Put(key, GetUnistringValue(text)));
                }
                ASSERT_EQ(int(layout.Commit(true, nullptr)), 0);
            }
            QXScript scriptMade(file->GetScriptCatalog(), KNull);
            ASSERT_EQ(int(scriptMade.Create(nullptr)), 0);
            ASSERT_EQ(int(scriptMade.SetName(GetUnistringValue(script))), 0);
            ScriptStepList& steps = scriptMade.GetStepListObject();
            steps.SetLoaded();
            ASSERT_TRUE(steps.Reserve(2));
            ScriptStep& set = *steps.GetStepPtr(0);
            set.SetStepID(76);
            set.SetFieldSpec(steps, DBFieldSpec(made.occurrences[0], kTextField, 1), 0);
            ASSERT_EQ(int(set.SetCalculation(steps, made.occurrences[0], Text(CalcFormulaGen::FromUtf8(formula)), kDBText, 0)), 0);
            steps.GetStepPtr(1)->SetStepID(75);
            ASSERT_EQ(int(scriptMade.Commit(true, nullptr)), 0);
        }
        DBCalcScan::UnSetup();
        DBResource::CloseResource();
    }
};

class WebViewerProgramTest : public ::testing::Test {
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
        if (!mRoot.empty()) mFiles.Stop();
    }
    ViewerFiles mFiles;
    std::string mRoot;
    std::unique_ptr<WebTest::PageServer> mServer;
};

struct Pool {
    int live = -1, waiting = -1, photographs = -1;
};

Pool ReadPool(const ClientProgram& program) {
    Pool pool;
    std::string answer = program.Ask("web-viewers");
    (void)std::sscanf(answer.c_str(), "live=%d waiting=%d photographs=%d", &pool.live, &pool.waiting, &pool.photographs);
    return pool;
}

TEST_F(WebViewerProgramTest, FourViewersShareTwoLivePagesAndEndAsTheirPhotographs) {
    const UserModelTest::MadeFile made = mFiles.Make("Viewers.qx7", Records(1));
    auto frame = [](float x, float y) { return CoordRect(CoordPoint(Coord(x), Coord(y)), CoordSize(Coord(200), Coord(150))); };
    const char* colours[4] = {"c86432", "3070b0", "40a040", "a040a0"};
    std::vector<std::pair<CoordRect, std::string>> viewers;
    for (int i = 0; i < 4; ++i)
        viewers.push_back({frame(float(10 + (i % 2) * 220), float(10 + (i / 2) * 170)), mServer->URL(std::string("/color/") + colours[i])});
    mFiles.AddViewers("Viewers.qx7", made, viewers);
    ASSERT_FALSE(HasFatalFailure());

    ClientProgram program(mRoot);
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitForLog("home presented"));
    ASSERT_EQ(program.Ask("open " + mFiles.FullName("Viewers.qx7")), "ok");
    ASSERT_TRUE(program.WaitForLog("window selected")) << program.Ask("log");
    // Never more than two live pages; in the end four photographs and no page.
    bool sawWaiting = false;
    Pool pool;
    for (int i = 0; i < 600; ++i) {
        pool = ReadPool(program);
        ASSERT_GE(pool.live, 0);
        EXPECT_LE(pool.live, 2);
        if (pool.waiting > 0) sawWaiting = true;
        if (pool.photographs == 4 && pool.live == 0 && pool.waiting == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(pool.photographs, 4);
    EXPECT_EQ(pool.live, 0);
    EXPECT_TRUE(sawWaiting) << "two viewers should have waited for a page";
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the fades end
    ASSERT_EQ(program.Ask("wait-idle"), "idle");
    const std::string picture = mFiles.mFolder + "/viewers.png";
    ASSERT_EQ(program.Ask("snapshot " + picture), "ok");
    if (const char* keep = std::getenv("QX_KEEP_PICTURES")) RunCommand({"cp", picture, std::string(keep) + "/viewers.png"});
    // Each viewer shows its colour darkened for a 150-point side: a = 50 / 3000.
    // The window shows the layout at its zoom, under the 32-point title bar.
    double zoom = 1;
    {
        const std::string state = program.Ask("window");
        const size_t at = state.find("zoom=");
        ASSERT_NE(at, std::string::npos) << state;
        zoom = std::stod(state.substr(at + 5));
    }
    cairo_surface_t* shot = cairo_image_surface_create_from_png(picture.c_str());
    ASSERT_EQ(cairo_surface_status(shot), CAIRO_STATUS_SUCCESS);
    const double a = 50.0 / 3000;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(colours[i]);
        // A point 40 in from the viewer's left and top (the second column is partly off screen).
        const int x = int(zoom * (10 + (i % 2) * 220 + 40)), y = int(32 + zoom * (10 + (i / 2) * 170 + 40));
        ASSERT_LT(x, cairo_image_surface_get_width(shot));
        cairo_surface_flush(shot);
        const unsigned char* row = cairo_image_surface_get_data(shot) + size_t(y) * size_t(cairo_image_surface_get_stride(shot));
        const uint32_t p = reinterpret_cast<const uint32_t*>(row)[x];
        const uint32_t want = uint32_t(std::stoul(colours[i], nullptr, 16));
        for (int shift : {16, 8, 0}) {
            const double c = double((want >> shift) & 0xFF);
            const double expected = (c * (1 - 2 * a) + 255 * 2 * a) * (1 - a);
            EXPECT_NEAR(double((p >> shift) & 0xFF), expected, 3) << "channel " << shift;
        }
    }
    cairo_surface_destroy(shot);
    // Each page was asked for once, by the pool, never again for its photograph.
    int pages = 0;
    for (const std::string& path : mServer->Requests())
        if (path.rfind("/color/", 0) == 0) ++pages;
    EXPECT_EQ(pages, 4);
    EXPECT_EQ(program.Stop(), 0);
}

// A viewer with a status line over an https page, its certificate trusted for the host:
// while the page is live the line shows the lock at its right end; the photograph that
// stands in for the page afterwards shows no status.
TEST_F(WebViewerProgramTest, AnHttpsPageShowsTheLockInTheStatusLine) {
    WebTest::TlsPageServer server(mFiles.mFolder);
    ASSERT_TRUE(server.Start("<html><body style=\"margin:0;background:#3070b0\"></body></html>"));
    const UserModelTest::MadeFile made = mFiles.Make("Secure.qx7", Records(1));
    const CoordRect frame(CoordPoint(Coord(10), Coord(10)), CoordSize(Coord(300), Coord(200)));
    mFiles.AddViewers("Secure.qx7", made, {{frame, server.URL()}}, {}, nullptr, 0x8);
    ASSERT_FALSE(HasFatalFailure());

    ClientProgram program(mRoot);
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitForLog("home presented"));
    ASSERT_EQ(program.Ask("web-trust " + server.HostCertificate() + " 127.0.0.1"), "ok");
    ASSERT_EQ(program.Ask("open " + mFiles.FullName("Secure.qx7")), "ok");
    ASSERT_TRUE(program.WaitForLog("window selected")) << program.Ask("log");
    // The window may still be fitting its zoom to the screen when it is selected: each
    // picture is read at the zoom asked for on both sides of it.
    auto readZoom = [&program]() {
        const std::string state = program.Ask("window");
        const size_t at = state.find("zoom=");
        EXPECT_NE(at, std::string::npos) << state;
        return at == std::string::npos ? 0.0 : std::stod(state.substr(at + 5));
    };
    double zoom = readZoom();
    struct Shot {
        cairo_surface_t* image = nullptr;
        ~Shot() {
            if (image) cairo_surface_destroy(image);
        }
    };
    auto take = [&](const std::string& name, Shot& shot) {
        const std::string picture = mFiles.mFolder + "/" + name;
        ASSERT_EQ(program.Ask("snapshot " + picture), "ok");
        if (const char* keep = std::getenv("QX_KEEP_PICTURES")) RunCommand({"cp", picture, std::string(keep) + "/" + name});
        shot.image = cairo_image_surface_create_from_png(picture.c_str());
        ASSERT_EQ(cairo_surface_status(shot.image), CAIRO_STATUS_SUCCESS);
        cairo_surface_flush(shot.image);
    };
    // Dark opaque pixels inside the lock's square, short of the frame's right and bottom
    // lines (a picture taken before the window's first frame is transparent).
    auto lockInk = [&](cairo_surface_t* image) {
        int dark = 0;
        const unsigned char* data = cairo_image_surface_get_data(image);
        const int stride = cairo_image_surface_get_stride(image);
        for (int y = int(32 + zoom * 193); y < int(32 + zoom * 208); ++y)
            for (int x = int(zoom * 293); x < int(zoom * 308); ++x) {
                const uint32_t p = reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride))[x];
                if ((p >> 24) == 0xFF && ((p >> 16) & 0xFF) < 110 && ((p >> 8) & 0xFF) < 110 && (p & 0xFF) < 110)
                    ++dark;
            }
        return dark;
    };
    // Dark pixels of the line's text, left of the lock: the address while it loads.
    auto textInk = [&](cairo_surface_t* image) {
        int dark = 0;
        const unsigned char* data = cairo_image_surface_get_data(image);
        const int stride = cairo_image_surface_get_stride(image);
        for (int y = int(32 + zoom * 193); y < int(32 + zoom * 208); ++y)
            for (int x = int(zoom * 14); x < int(zoom * 290); ++x) {
                const uint32_t p = reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride))[x];
                if (((p >> 16) & 0xFF) < 110 && ((p >> 8) & 0xFF) < 110 && (p & 0xFF) < 110) ++dark;
            }
        return dark;
    };
    // While the page is live and loaded: the lock, and no address being loaded.
    int ink = 0;
    Shot live;
    for (int i = 0; i < 200 && ink == 0; ++i) {
        const Pool pool = ReadPool(program);
        if (pool.photographs > 0) break;
        if (pool.live == 1) {
            if (live.image) cairo_surface_destroy(live.image);
            live.image = nullptr;
            const double before = readZoom();
            take("web-status-secure-window.png", live);
            zoom = readZoom();
            if (zoom == before && textInk(live.image) == 0) ink = lockInk(live.image);
        }
        if (ink == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_GT(ink, 10) << "the lock, while the page is live";
    // The status line: the bottom 19 points of the viewer's frame, under the 32-point title
    // bar; the lock stands in its last 15 points.
    const int left = int(zoom * 10), top = int(32 + zoom * 191), width = int(zoom * 300), height = int(zoom * 19);
    if (live.image) {
        cairo_surface_t* strip = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
        cairo_t* cr = cairo_create(strip);
        cairo_set_source_surface(cr, live.image, -left, -top);
        cairo_paint(cr);
        cairo_destroy(cr);
        const char* source = std::getenv("QX_SOURCE_DIR");
        EXPECT_EQ(Platform::UI::CompareWithGolden(
                      strip, std::string(source ? source : ".") +
                                 "/Mobile/QXClient-iPhone/Classes/Input/tests/golden/web-status-secure.png"),
                  "");
        cairo_surface_destroy(strip);
    }
    // The photograph stands in for the page: no page, no lock.
    Pool pool;
    for (int i = 0; i < 200; ++i) {
        pool = ReadPool(program);
        if (pool.photographs == 1 && pool.live == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(pool.photographs, 1);
    ASSERT_EQ(program.Ask("wait-idle"), "idle");
    Shot photographed;
    take("web-status-photographed-window.png", photographed);
    EXPECT_EQ(lockInk(photographed.image), 0);
    EXPECT_EQ(program.Stop(), 0);
}

// A touch down on a viewer without the focus moves the focus there at once, while the
// finger is still down; the page takes touches from then on. A viewer the focus may not go
// to swallows the touch: the focus stays where it is.
TEST_F(WebViewerProgramTest, TouchDownOnAViewerMovesTheFocusThereOrIsSwallowed) {
    const UserModelTest::MadeFile made = mFiles.Make("Touches.qx7", Records(1));
    auto frame = [](float y) { return CoordRect(CoordPoint(Coord(10), Coord(y)), CoordSize(Coord(200), Coord(150))); };
    std::vector<short> index;
    mFiles.AddViewers("Touches.qx7", made, {{frame(10), mServer->URL("/clicks/open")}, {frame(180), mServer->URL("/clicks/shut")}},
                      {true, false}, &index);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(index.size(), 2u);

    ClientProgram program(mRoot);
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitForLog("home presented"));
    ASSERT_EQ(program.Ask("open " + mFiles.FullName("Touches.qx7")), "ok");
    ASSERT_TRUE(program.WaitForLog("window selected")) << program.Ask("log");
    // Both pages loaded and photographed: what is under a touch is the record view.
    Pool pool;
    for (int i = 0; i < 600; ++i) {
        pool = ReadPool(program);
        if (pool.photographs == 2 && pool.live == 0 && pool.waiting == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(pool.photographs, 2);
    ASSERT_EQ(program.Ask("wait-idle"), "idle");
    ASSERT_EQ(program.Ask("focus"), "none");
    double zoom = 1;
    {
        const std::string state = program.Ask("window");
        const size_t at = state.find("zoom=");
        ASSERT_NE(at, std::string::npos) << state;
        zoom = std::stod(state.substr(at + 5));
    }
    const std::string window = program.Window();
    ASSERT_FALSE(window.empty());
    // The middle of a viewer, in the window (under the 32-point title bar).
    auto at = [zoom](float top) {
        return std::pair<std::string, std::string>{std::to_string(int(zoom * 110)), std::to_string(int(32 + zoom * (top + 75)))};
    };
    auto focusBecomes = [&program](const std::string& want) {
        std::string focus;
        for (int i = 0; i < 100; ++i) {
            focus = program.Ask("focus");
            if (focus.rfind(want, 0) == 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return focus;
    };
    auto clicks = [this](const std::string& name) {
        int n = 0;
        for (const std::string& path : mServer->Requests())
            if (path.rfind("/clicked/" + name, 0) == 0) ++n;
        return n;
    };
    auto pageLoads = [this](const std::string& name) {
        int n = 0;
        for (const std::string& path : mServer->Requests())
            if (path == "/clicks/" + name) ++n;
        return n;
    };
    const std::string open = "object=" + std::to_string(index[0]);

    // Held down on the first viewer: the focus is there before the finger is lifted.
    const auto [ox, oy] = at(10);
    RunCommand({"xdotool", "mousemove", "--window", window, ox, oy, "mousedown", "1"});
    const std::string focused = focusBecomes(open + " ");
    EXPECT_EQ(focused.rfind(open + " ", 0), 0u) << focused;
    RunCommand({"xdotool", "mouseup", "1"});
    RunCommand({"xdotool", "mousemove", "1010", "760"});
    // The focused viewer has a live page of its own again, taking touches.
    for (int i = 0; i < 300 && pageLoads("open") < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(pageLoads("open"), 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // loaded, the photograph faded
    ASSERT_EQ(program.Ask("wait-idle"), "idle");
    const int before = clicks("open");

    // A click on the focused viewer goes to its page; the focus stays.
    RunCommand({"xdotool", "mousemove", "--window", window, ox, oy, "click", "1"});
    RunCommand({"xdotool", "mousemove", "1010", "760"});
    for (int i = 0; i < 100 && clicks("open") == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(clicks("open"), before + 1) << "the focused page should get the click";
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // past the tap's delays
    EXPECT_EQ(program.Ask("focus"), focused);

    // The second viewer may not take the focus: its touch is swallowed, down and up, and the
    // focus stays in the first (a tap there would have left it).
    const auto [sx, sy] = at(180);
    RunCommand({"xdotool", "mousemove", "--window", window, sx, sy, "click", "1"});
    RunCommand({"xdotool", "mousemove", "1010", "760"});
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    ASSERT_EQ(program.Ask("wait-idle"), "idle");
    EXPECT_EQ(program.Ask("focus"), focused);
    EXPECT_EQ(clicks("shut"), 0);
    EXPECT_EQ(program.Stop(), 0);
}

// A calculation in a script reads a viewer's content and source through the engine: the
// page's markup (taken with its photograph) and its address; for inline content given as a
// data address, the source is the content's text and the content the markup it made. The
// record holds what the script set once it has committed.
TEST_F(WebViewerProgramTest, ACalculationReadsAViewersMarkupAndSource) {
    const UserModelTest::MadeFile made = mFiles.Make("Read.qx7", Records(1));
    auto frame = [](float y) { return CoordRect(CoordPoint(Coord(10), Coord(y)), CoordSize(Coord(200), Coord(150))); };
    const std::string inline_ = "data:text/html,<p id=inline>inline words</p>";
    std::vector<short> index;
    mFiles.AddViewers("Read.qx7", made, {{frame(10), mServer->URL("/named-page")}, {frame(180), inline_}}, {false, false},
                      &index);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(index.size(), 2u);
    mFiles.AddNamesAndScript("Read.qx7", made, {{index[0], "Page"}, {index[1], "Inline"}}, "Read Viewers",
                             "GetLayoutObjectAttribute ( \"Page\" ; \"content\" ) & \"|\" & "
                             "GetLayoutObjectAttribute ( \"Page\" ; \"source\" ) & \"|\" & "
                             "GetLayoutObjectAttribute ( \"Inline\" ; \"content\" ) & \"|\" & "
                             "GetLayoutObjectAttribute ( \"Inline\" ; \"source\" )");
    ASSERT_FALSE(HasFatalFailure());

    {
        ClientProgram program(mRoot);
        StartOnFile(program, mFiles.FullName("Read.qx7"));
        // Asked while the pages may still be live: each content waits for its markup.
        ASSERT_EQ(program.Ask("perform Read Viewers"), "ok");
        ASSERT_TRUE(program.WaitForLog("performing Read Viewers")) << program.Ask("log");
        std::string state;
        for (int i = 0; i < 900; ++i) {
            state = program.Ask("script");
            if (state.find("running=0\npending=0") != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_NE(state.find("running=0\npending=0"), std::string::npos) << state;
        EXPECT_NE(state.find("error=0"), std::string::npos) << state;
        EXPECT_EQ(program.Stop(), 0);
    }
    const std::string stored = mFiles.ReadInFreshSession("Read.qx7", 1);
    std::vector<std::string> parts;
    std::stringstream split(stored);
    for (std::string part; std::getline(split, part, '|');) parts.push_back(part);
    ASSERT_EQ(parts.size(), 4u) << stored;
    EXPECT_EQ(parts[0].rfind("<html", 0), 0u) << parts[0];
    EXPECT_NE(parts[0].find("<p id=\"path\">/named-page</p>"), std::string::npos) << parts[0];
    EXPECT_EQ(parts[1], mServer->URL("/named-page"));
    EXPECT_EQ(parts[2].rfind("<html", 0), 0u) << parts[2];
    EXPECT_NE(parts[2].find("<p id=\"inline\">inline words</p>"), std::string::npos) << parts[2];
    // Inline content's address is the content itself.
    EXPECT_EQ(parts[3], "<p id=inline>inline words</p>");
}

}  // namespace
}  // namespace Quarn::ClientTest
