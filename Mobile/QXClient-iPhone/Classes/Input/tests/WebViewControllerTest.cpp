// The web viewers' platform half with real pages: WebKit in a window of the test's X server,
// pages from a real HTTP server on loopback. The pool of live pages, the photographs and
// their darkening, the disk cache, scroll positions, contents, the address allow-list.
#include <gtest/gtest.h>

#include <atomic>

#include <cairo-pdf.h>
#include <cairo.h>
#include <gtk/gtk.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "DBEngine/Calc/DBPluginOpcode.h"
#include "DBEngine/Values/DBData.h"
#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/Input/WebViewController.h"
#include "Mobile/QXClient-iPhone/Classes/Input/WebViewerELO.h"
#include "Mobile/QXClient-iPhone/Classes/Printing/QXPrintController.h"
#include "Support/Locale/Locale.h"
#include "Mobile/QXClient-iPhone/Classes/Input/tests/WebTestServer.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Snapshot.h"
#include "Platform/Web/WebPage.h"
#include "QXUserModel/External/ELOInstance.h"
#include "Support/Files/DiskCache.h"
#include "Support/Files/tests/FilesTestSupport.h"

namespace Quarn {
namespace {

using WebTest::PageServer;

// The record view stand-in: a window with a fixed container the pages and pictures go in,
// and a visible area the test chooses.
class TestHost : public WebViewHost {
public:
    TestHost() {
        mWindow = gtk_window_new();
        gtk_window_set_title(GTK_WINDOW(mWindow), "web-viewer-test");
        gtk_window_set_default_size(GTK_WINDOW(mWindow), 1000, 740);
        mFixed = gtk_fixed_new();
        gtk_window_set_child(GTK_WINDOW(mWindow), mFixed);
        gtk_window_present(GTK_WINDOW(mWindow));
    }
    ~TestHost() override { gtk_window_destroy(GTK_WINDOW(mWindow)); }
    void PlaceChild(GtkWidget* child, const WebRect& frame, GtkWidget* below) override {
        if (gtk_widget_get_parent(child) != mFixed) gtk_fixed_put(GTK_FIXED(mFixed), child, frame.x, frame.y);
        else gtk_fixed_move(GTK_FIXED(mFixed), child, frame.x, frame.y);
        gtk_widget_set_size_request(child, int(frame.width), int(frame.height));
        if (below && gtk_widget_get_parent(below) == mFixed) gtk_widget_insert_before(child, mFixed, below);
    }
    void RemoveChild(GtkWidget* child) override {
        if (gtk_widget_get_parent(child) == mFixed) gtk_fixed_remove(GTK_FIXED(mFixed), child);
    }
    WebRect VisibleBounds() const override { return visible; }
    void RedrawRect(const WebRect&) override { ++redraws; }
    void RedrawAll() override { ++redraws; }
    WebRect visible{0, 0, 1000, 740};
    int redraws = 0;
    GtkWidget* mWindow;
    GtkWidget* mFixed;
};

class WebViewControllerTest : public FilesTest::TempFolder {
protected:
    void SetUp() override {
        if (!Platform::UI::InitializeUI()) GTEST_SKIP() << "no display: run the shell tests through tools/shell-test-env";
        FilesTest::TempFolder::SetUp();
        WebTest::AllowPagesToReachTheTestDisplay();
        mServer = std::make_unique<PageServer>(mFolder);
        ASSERT_TRUE(mServer->Start());
        mHost = std::make_unique<TestHost>();
    }
    void TearDown() override {
        WebViewController::SetLoadLimitForTesting(0);
        mHost.reset();
        if (mServer) mServer->Stop();
        Spin(0.2);
        FilesTest::TempFolder::TearDown();
    }
    // Runs the main loop for the time given, or until the test holds (true when it did).
    static bool SpinUntil(const std::function<bool()>& done, double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (done()) return true;
            g_main_context_iteration(nullptr, FALSE);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    }
    static void Spin(double seconds) {
        SpinUntil([] { return false; }, seconds);
    }
    std::unique_ptr<WebViewController> Make(const WebRect& frame, bool focused = false) {
        auto c = std::make_unique<WebViewController>();
        ELO_Param param;
        param.view = static_cast<WebViewHost*>(mHost.get());
        param.frame = CoordRect(CoordPoint(Coord(float(frame.x)), Coord(float(frame.y))),
                                CoordSize(Coord(float(frame.width)), Coord(float(frame.height))));
        param.interaction = param.notAButton = true;
        param.focused = focused;
        c->elo_Init(param);
        return c;
    }
    static bool Photographed(const WebViewController& c) { return c.hasImageView() && !c.hasViewer(); }
    // The photograph kept on disk, decoded.
    static cairo_surface_t* Photograph(const WebViewController& c) {
        CacheItem* item = nullptr;
        unistring name;
        name.ConvertFromStdString(c.cachedImageName(), 1);
        if (WebViewController::ELOCache().GetObject(unistring(), unistring(), name, unistring(), &item) != 0 || !item)
            return nullptr;
        std::string png(reinterpret_cast<const char*>(item->mData), item->mSize);
        delete item;
        struct Reader {
            std::string* bytes;
            size_t at;
        } reader{&png, 0};
        cairo_surface_t* image = cairo_image_surface_create_from_png_stream(
            +[](void* closure, unsigned char* data, unsigned int length) -> cairo_status_t {
                auto* r = static_cast<Reader*>(closure);
                if (r->bytes->size() - r->at < length) return CAIRO_STATUS_READ_ERROR;
                std::memcpy(data, r->bytes->data() + r->at, length);
                r->at += length;
                return CAIRO_STATUS_SUCCESS;
            },
            &reader);
        return image;
    }
    static uint32_t Pixel(cairo_surface_t* image, int x, int y) {
        cairo_surface_flush(image);
        const unsigned char* row = cairo_image_surface_get_data(image) + size_t(y) * size_t(cairo_image_surface_get_stride(image));
        return reinterpret_cast<const uint32_t*>(row)[x] & 0xFFFFFF;
    }
    std::unique_ptr<PageServer> mServer;
    std::unique_ptr<TestHost> mHost;
};

// A page of one colour is photographed a second after it went idle, darkened by the size
// of the viewer: none for a narrow one, a = 0.1 with the refresh icon for a large one,
// a = 0.02 without it for a middling one. The photograph is a PNG of one pixel a point.
TEST_F(WebViewControllerTest, APhotographOfOneColourIsDarkenedByTheViewersSize) {
    struct Case {
        int width, height;
        double a;
        bool icon;
    };
    const int r = 0xC8, g = 0x64, b = 0x32;
    for (const Case c : {Case{80, 600, 0.0, false}, Case{400, 400, 0.1, true}, Case{160, 300, 0.02, false}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        auto viewer = Make({10, 10, double(c.width), double(c.height)});
        viewer->elo_LoadRequest(mServer->URL("/color/c86432"));
        ASSERT_TRUE(viewer->hasViewer());
        ASSERT_TRUE(SpinUntil([&] { return Photographed(*viewer); }, 20)) << "never photographed";
        EXPECT_EQ(WebViewController::currentNumberOfWebViewers(), 0);
        cairo_surface_t* shot = Photograph(*viewer);
        ASSERT_NE(shot, nullptr);
        EXPECT_EQ(cairo_image_surface_get_width(shot), c.width);
        EXPECT_EQ(cairo_image_surface_get_height(shot), c.height);
        // White at 2a over the page, then black at a.
        auto expect = [&](int v) {
            const double white = v * (1 - 2 * c.a) + 255 * 2 * c.a;
            return int(std::lround(white * (1 - c.a)));
        };
        const uint32_t p = Pixel(shot, 5, c.height - 5);
        EXPECT_NEAR(int((p >> 16) & 0xFF), expect(r), 2);
        EXPECT_NEAR(int((p >> 8) & 0xFF), expect(g), 2);
        EXPECT_NEAR(int(p & 0xFF), expect(b), 2);
        // The icon's centre: 31 points square at 10a, its left 1.5 widths from the right, its
        // top half a height down.
        const uint32_t at = Pixel(shot, c.width - 31, 31);
        if (c.icon) {
            EXPECT_NE(at, p) << "no icon";
        } else {
            EXPECT_EQ(at, p) << "an icon where none belongs";
        }
        cairo_surface_destroy(shot);
        // The photograph can be drawn into another context at the object's place.
        cairo_surface_t* other = cairo_image_surface_create(CAIRO_FORMAT_RGB24, c.width + 20, c.height + 20);
        cairo_t* cr = cairo_create(other);
        viewer->elo_DrawInViewContext(cr, {10, 10, double(c.width), double(c.height)});
        cairo_destroy(cr);
        EXPECT_EQ(Pixel(other, 15, c.height + 5), p);
        cairo_surface_destroy(other);
        viewer->selfRelease();
    }
}

// The photograph on screen is drawn by the renderer from the engine's picture: it looks
// as the photograph kept on disk does, pixel for pixel within 3 in each channel (the
// renderer's own rounding of the darkening and of the mark's scaled edges). Drawn into
// another context as soon as it shows (mostly before the worker has handed its pixels
// over), it is the same picture again. QX_KEEP_PICTURES=<folder> keeps the window and the
// kept photograph.
TEST_F(WebViewControllerTest, ThePhotographOnScreenIsThePhotographKept) {
    const int w = 400, h = 300;  // a = 0.0667, with the mark
    auto viewer = Make({10, 10, double(w), double(h)});
    viewer->elo_LoadContent({"<html><body style='margin:0;font:16px sans-serif;"
                             "background:linear-gradient(90deg,#c86432,#3070b0 60%,#fff)'>"
                             "<h1>Photograph</h1><p>Lines of text, drawn by the engine, "
                             "darkened by the renderer.</p><p style='color:#fff'>White on colour.</p>"
                             "</body></html>",
                             "text/html", "utf-8"});
    ASSERT_TRUE(SpinUntil([&] { return viewer->hasImageView(); }, 20)) << "never photographed";
    cairo_surface_t* early = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t* cr = cairo_create(early);
    viewer->elo_DrawInViewContext(cr, {0, 0, double(w), double(h)});
    cairo_destroy(cr);
    // The fade ends with the live page given up; the disk entry is there by then.
    ASSERT_TRUE(SpinUntil([&] { return Photographed(*viewer) && !viewer->cachedImageName().empty(); }, 20));
    Spin(0.3);
    cairo_surface_t* kept = Photograph(*viewer);
    ASSERT_NE(kept, nullptr);
    ASSERT_EQ(cairo_image_surface_get_width(kept), w);
    cairo_surface_t* window = Platform::UI::SnapshotView(mHost->mWindow);
    ASSERT_NE(window, nullptr);
    ASSERT_GE(cairo_image_surface_get_width(window), w + 10);
    if (const char* folder = std::getenv("QX_KEEP_PICTURES")) {
        cairo_surface_write_to_png(window, (std::string(folder) + "/web-photograph-window.png").c_str());
        cairo_surface_write_to_png(kept, (std::string(folder) + "/web-photograph-kept.png").c_str());
    }
    cairo_surface_flush(window);
    cairo_surface_flush(early);
    int worst = 0, worstEarly = 0, over = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t want = Pixel(kept, x, y), shown = Pixel(window, 10 + x, 10 + y), drawn = Pixel(early, x, y);
            int d = 0;
            for (int shift : {16, 8, 0}) {
                const int k = int((want >> shift) & 0xFF);
                d = std::max(d, std::abs(int((shown >> shift) & 0xFF) - k));
                worstEarly = std::max(worstEarly, std::abs(int((drawn >> shift) & 0xFF) - k));
            }
            worst = std::max(worst, d);
            if (d > 3) ++over;
        }
    EXPECT_LE(worst, 3) << over << " pixels differ by more";
    EXPECT_EQ(worstEarly, 0) << "drawn before the worker was done";
    // Not a picture of one colour: the page's own drawing is in it.
    EXPECT_NE(Pixel(kept, 5, h - 5), Pixel(kept, w - 5, h - 5));
    cairo_surface_destroy(window);
    cairo_surface_destroy(kept);
    cairo_surface_destroy(early);
    viewer->selfRelease();
}

// At most two live pages of viewers without the focus: the others wait and are served
// nearest the visible centre first; a focused viewer has its own, counted apart.
TEST_F(WebViewControllerTest, TwoInactiveLivePagesAtMostTheOthersWaitNearestTheCentreFirst) {
    mHost->visible = {0, 0, 1000, 740};
    auto a = Make({10, 10, 200, 100});
    auto b = Make({10, 120, 200, 100});
    auto far = Make({10, 2000, 200, 100});   // far below the visible area
    auto near = Make({400, 300, 200, 100});  // on the visible centre
    for (auto* c : {a.get(), b.get(), far.get(), near.get()}) c->elo_LoadRequest(mServer->URL("/never"));
    EXPECT_TRUE(a->hasViewer());
    EXPECT_TRUE(b->hasViewer());
    EXPECT_FALSE(far->hasViewer());
    EXPECT_FALSE(near->hasViewer());
    EXPECT_TRUE(far->isWaitingForViewer());
    EXPECT_EQ(WebViewController::currentNumberOfWebViewers(), 2);
    EXPECT_EQ(WebViewController::waitingCount(), 2u);

    auto focused = Make({10, 240, 200, 100}, true);
    focused->elo_LoadRequest(mServer->URL("/never?focused"));
    EXPECT_TRUE(focused->hasViewer());
    EXPECT_EQ(WebViewController::currentNumberOfWebViewers(), 2);

    // One goes: the waiting viewer on the centre gets it, though it asked last.
    a->elo_Unload(false);
    EXPECT_TRUE(near->hasViewer());
    EXPECT_FALSE(far->hasViewer());
    EXPECT_EQ(WebViewController::waitingCount(), 1u);
    // Losing the focus makes the focused page count; gaining it again does not.
    focused->elo_MakeViewerInactive();
    EXPECT_EQ(WebViewController::currentNumberOfWebViewers(), 3);
    focused->elo_MakeViewerActive();
    EXPECT_EQ(WebViewController::currentNumberOfWebViewers(), 2);
    for (auto* c : {a.get(), b.get(), far.get(), near.get(), focused.get()}) c->selfRelease();
    EXPECT_EQ(WebViewController::currentNumberOfWebViewers(), 0);
    EXPECT_EQ(WebViewController::waitingCount(), 0u);
}

// A page that never ends is photographed once the load limit (30 s, shortened to 5 s here)
// has passed since its load began when unfocused; a focused one is not photographed while
// it loads.
TEST_F(WebViewControllerTest, APageThatNeverEndsIsPhotographedAfterTheLoadLimitOnlyWhenUnfocused) {
    EXPECT_EQ(WebViewController::LoadLimitSeconds(), 30.0);
    WebViewController::SetLoadLimitForTesting(5);
    auto loose = Make({10, 10, 200, 150});
    auto focused = Make({300, 10, 200, 150}, true);
    loose->elo_LoadRequest(mServer->URL("/never?a"));
    focused->elo_LoadRequest(mServer->URL("/never?b"));
    Spin(4);
    EXPECT_TRUE(loose->hasViewer());
    EXPECT_FALSE(loose->hasImageView());
    ASSERT_TRUE(SpinUntil([&] { return Photographed(*loose); }, 15));
    EXPECT_TRUE(focused->hasViewer());
    EXPECT_FALSE(focused->hasImageView());
    EXPECT_TRUE(focused->cachedImageName().empty());
    loose->selfRelease();
    focused->selfRelease();
}

// Seven visible photographs stay seven; a move drops the photograph and its disk entry
// before the new live page is asked for.
TEST_F(WebViewControllerTest, VisiblePhotographsAreKeptAndAMoveRemovesTheDiskEntry) {
    std::vector<std::unique_ptr<WebViewController>> viewers;
    for (int i = 0; i < 7; ++i) {
        viewers.push_back(Make({double(10 + (i % 4) * 240), double(10 + (i / 4) * 200), 220, 180}));
        viewers.back()->elo_LoadRequest(mServer->URL("/color/20a040?" + std::to_string(i)));
    }
    ASSERT_TRUE(SpinUntil([&] {
        for (auto& v : viewers)
            if (!Photographed(*v)) return false;
        return true;
    }, 60));
    EXPECT_EQ(WebViewController::imageViewCacheCount(), 7u);
    WebViewController& moved = *viewers[0];
    const std::string name = moved.cachedImageName();
    ASSERT_FALSE(name.empty());
    moved.elo_Move({10, 400, 220, 180});
    EXPECT_TRUE(moved.cachedImageName().empty());
    EXPECT_FALSE(moved.hasImageView());
    CacheItem* item = nullptr;
    unistring key;
    key.ConvertFromStdString(name, 1);
    (void)WebViewController::ELOCache().GetObject(unistring(), unistring(), key, unistring(), &item);
    EXPECT_EQ(item, nullptr) << "the disk entry stayed";
    delete item;
    EXPECT_TRUE(moved.hasViewer() || moved.isWaitingForViewer());
    EXPECT_EQ(WebViewController::imageViewCacheCount(), 6u);
    for (auto& v : viewers) v->selfRelease();
    EXPECT_EQ(WebViewController::imageViewCacheCount(), 0u);
}

// The wanted scroll position reaches the page, survives its photograph and comes back with
// the next live page; the address is the page's, trailing slashes make no new load.
TEST_F(WebViewControllerTest, AScrollPositionSurvivesThePhotographAndTheNextLivePage) {
    auto viewer = Make({10, 10, 300, 200});
    viewer->callSetScroll(0, 700.9f);
    viewer->elo_LoadRequest(mServer->URL("/long"));
    ASSERT_TRUE(SpinUntil([&] { return viewer->hasViewer() && viewer->callGetScroll().second == 700; }, 15));
    ASSERT_TRUE(SpinUntil([&] { return Photographed(*viewer); }, 20));
    EXPECT_EQ(viewer->callGetScroll(), std::make_pair(0, 700));
    EXPECT_EQ(viewer->callGetRequest(), mServer->URL("/long"));
    // The same address with slashes after it loads nothing.
    const size_t asked = mServer->Requests().size();
    viewer->elo_LoadRequest(mServer->URL("/long//"));
    Spin(0.5);
    EXPECT_EQ(mServer->Requests().size(), asked);
    EXPECT_FALSE(viewer->hasViewer());
    // A new frame: a new live page, back at the position.
    viewer->elo_Move({10, 10, 320, 220});
    ASSERT_TRUE(viewer->hasViewer());
    EXPECT_TRUE(SpinUntil([&] { return viewer->hasViewer() && viewer->callGetScroll().second == 700; }, 15));
    viewer->selfRelease();
}

// A contents request waits while the main loop runs and answers the page's markup, taken
// with the photograph.
TEST_F(WebViewControllerTest, AContentsRequestAnswersThePagesMarkup) {
    auto viewer = Make({10, 10, 300, 200});
    viewer->elo_LoadRequest(mServer->URL("/named-page"));
    ASSERT_TRUE(SpinUntil([&] { return Photographed(*viewer); }, 20));
    viewer->callGetContents();
    std::optional<std::string> markup;
    std::atomic<bool> done{false};
    std::thread engine([&] {
        markup = viewer->waitForContentsCompletion();
        done = true;
    });
    SpinUntil([&] { return done.load(); }, 40);
    engine.join();
    ASSERT_TRUE(markup.has_value());
    EXPECT_NE(markup->find("<p id=\"path\">/named-page</p>"), std::string::npos) << *markup;
    EXPECT_EQ(markup->rfind("<html", 0), 0u) << *markup;
    viewer->selfRelease();
}

// Links, redirects and frames to file:, the application's script addresses and mail, and
// a link opening a new window, load nothing: the page stays, the window's page is never
// asked of the server, and each refusal is counted. Clicked as a person would.
TEST_F(WebViewControllerTest, NavigationsOutsideTheAllowListLoadNothing) {
    auto viewer = Make({0, 0, 400, 300}, true);
    const int before = Platform::Web::WebPage::RefusedNavigations();
    viewer->elo_LoadRequest(mServer->URL("/links"));
    ASSERT_TRUE(viewer->hasViewer());
    ASSERT_TRUE(SpinUntil([&] { return viewer->liveWidget() && !viewer->statusInfo().message && viewer->statusInfo().maxProgress == 0; }, 15));
    Spin(1.0);
    (void)before;
    const std::string window = WebTest::RunCommandOutput({"xdotool", "search", "--sync", "--name", "web-viewer-test"});
    ASSERT_FALSE(window.empty());
    const std::string id = window.substr(0, window.find('\n'));
    // Each link is a 40-point band, 2 points apart, from the top. Local files (a link or a
    // redirect) the engine itself never opens from a web page; the script address, mail and
    // the new window are refused by the allow-list.
    const bool byAllowList[6] = {false, true, true, true, false, false};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE("link " + std::to_string(i));
        const int refused = Platform::Web::WebPage::RefusedNavigations();
        const int y = 2 + i * 42 + 20;
        WebTest::RunCommandOutput({"xdotool", "mousemove", "--window", id, "100", std::to_string(y), "click", "1"});
        Spin(1.5);
        EXPECT_EQ(viewer->callGetRequest(), mServer->URL("/links"));
        if (byAllowList[i]) {
            EXPECT_GT(Platform::Web::WebPage::RefusedNavigations(), refused);
        }
    }
    // The server saw the page and the redirects, never the new window's page.
    for (const std::string& path : mServer->Requests())
        EXPECT_TRUE(path == "/links" || path == "/redirect-file" || path == "/redirect-script") << path;
    // Redirects asked for directly end where they began: nothing loaded, no address kept.
    for (const char* path : {"/redirect-script", "/redirect-file"}) {
        SCOPED_TRACE(path);
        auto other = Make({420, 0, 300, 200}, true);
        other->elo_LoadRequest(mServer->URL(path));
        // The engine stops a redirect to a local file without a word: no end is awaited.
        SpinUntil([&] { return other->statusInfo().maxProgress == 0; }, 4);
        const std::string shown = other->callGetRequest();
        EXPECT_EQ(shown.find("zvd7script"), std::string::npos) << shown;
        EXPECT_EQ(shown.find("file:"), std::string::npos) << shown;
        other->selfRelease();
    }
    viewer->selfRelease();
}

// While printing, a page of its own is made for the paper, drawn into the print context once
// it has loaded and been idle a second, and given up; the engine thread waits meanwhile.
TEST_F(WebViewControllerTest, PrintingDrawsThePageIntoThePrintContext) {
    QXPrintController::SetCurrentlyPrinting(true);
    struct Reset {
        ~Reset() { QXPrintController::SetCurrentlyPrinting(false); }
    } reset;
    std::string pdf;
    cairo_surface_t* paper = cairo_pdf_surface_create_for_stream(
        +[](void* closure, const unsigned char* data, unsigned int length) -> cairo_status_t {
            static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
            return CAIRO_STATUS_SUCCESS;
        },
        &pdf, 400, 300);
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 400, 300);
    for (cairo_surface_t* target : {paper, image}) {
        cairo_t* cr = cairo_create(target);
        auto viewer = Make({0, 0, 300, 200});
        viewer->elo_LoadRequest(mServer->URL("/color/c86432"));
        EXPECT_FALSE(viewer->hasViewer());  // nothing is loaded for the screen while printing
        viewer->elo_DrawInPrintContext(cr, {20, 30, 300, 200});
        EXPECT_TRUE(viewer->hasViewer());
        std::atomic<bool> done{false};
        std::thread engine([&] {
            viewer->waitForDrawingCompletion();
            done = true;
        });
        SpinUntil([&] { return done.load(); }, 40);
        engine.join();
        EXPECT_FALSE(viewer->hasViewer());
        EXPECT_EQ(WebViewController::currentNumberOfWebViewers(), 0);
        cairo_destroy(cr);
        viewer->selfRelease();
    }
    cairo_surface_finish(paper);
    cairo_surface_destroy(paper);
    EXPECT_NE(pdf.find("/Subtype /Image"), std::string::npos) << "no picture on the paper";
    // Undarkened, at its place.
    EXPECT_EQ(Pixel(image, 170, 130), 0xC86432u);
    EXPECT_EQ(Pixel(image, 10, 10), 0u);
    cairo_surface_destroy(image);
}

// The instance on the engine thread reaches its page through the main thread: results of
// commands, the source, the contents, the scroll position, and Init without a view.
TEST_F(WebViewControllerTest, TheInstanceAnswersTheEngineThroughTheMainThread) {
    SetMainThread();
    std::atomic<bool> done{false};
    std::vector<std::string> log;
    auto note = [&log](const std::string& line) {
        std::fprintf(stderr, "engine: %s\n", line.c_str());
        log.push_back(line);
    };
    std::thread engine([&] {
        void* out = nullptr;
        {
            WebViewerELO missing;
            ELO_Param none;
            missing.Init(QuadChar::kObjType_Webviewer, 0, none, out);
            note("no view " + std::to_string(missing.InitResult()));
        }
        auto viewer = std::make_unique<WebViewerELO>();
        ELO_Param param;
        param.view = static_cast<WebViewHost*>(mHost.get());
        param.frame = CoordRect(CoordPoint(Coord(10), Coord(10)), CoordSize(Coord(300), Coord(200)));
        viewer->Init(QuadChar::kObjType_Webviewer, 0, param, out);
        note("init " + std::to_string(viewer->InitResult()));
        note("back " + std::to_string(viewer->GetCommandStatus(3)) + " reload " +
                      std::to_string(viewer->GetCommandStatus(1)) + " other " + std::to_string(viewer->GetCommandStatus(9)) +
                      " send " + std::to_string(int(viewer->SendCommand(4, DBDataVect()))));
        DBData source;
        (void)source.SetAsText(mServer->URL("/named-page"), Locale(Locale::kSystem), kDBText);
        viewer->SetVisible(true);
        viewer->SetSource(source, true);
        // Asked while the page is still live under its new photograph.
        for (int i = 0; i < 400 && !viewer->Controller().hasImageView(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        DBData address;
        viewer->GetSource(address);
        note("source " + StringWithDBData(address));
        DBData content;
        viewer->GetContent(content);
        const std::string markup = StringWithDBData(content);
        note(std::string("content ") + (markup.find("/named-page</p>") != std::string::npos ? "has the page" : markup));
        CoordPoint scroll(Coord(3), Coord(250));
        viewer->SetScroll(scroll);
        CoordPoint back;
        viewer->GetScroll(back);
        note("scroll " + std::to_string(int(back.mX.mValue)) + "," + std::to_string(int(back.mY.mValue)));
        viewer->SetVisible(false);
        note(std::string("hidden ") + (viewer->IsInitFinished() ? "shows" : "empty"));
        viewer.reset();
        done = true;
    });
    SpinUntil([&] { return done.load(); }, 90);
    engine.join();
    const std::vector<std::string> expected{"no view 5",
                                            "init 0",
                                            "back 3 reload 0 other 4 send 4",
                                            "source " + mServer->URL("/named-page"),
                                            "content has the page",
                                            "scroll 3,250",
                                            "hidden empty"};
    EXPECT_EQ(log, expected);
    EXPECT_EQ(WebViewController::imageViewCacheCount(), 0u);
}

// A page over TLS, from openssl's own server with a certificate of the test's authority
// trusted for that host only, shows as secure while it is live; its address says so.
TEST_F(WebViewControllerTest, AnHttpsPageIsShownSecure) {
    WebTest::TlsPageServer server(mFolder);
    ASSERT_TRUE(server.Start("<html><body style=\"background:#102030\">secure</body></html>"));
    ASSERT_TRUE(Platform::Web::WebPage::AllowCertificateForHost(server.HostCertificate(), "127.0.0.1"));
    auto viewer = Make({10, 10, 300, 200}, true);
    const std::string address = server.URL();
    viewer->elo_LoadRequest(address);
    bool sawSecure = false;
    ASSERT_TRUE(SpinUntil([&] {
        sawSecure = sawSecure || viewer->statusInfo().secure;
        return viewer->statusInfo().maxProgress == 0 && viewer->statusInfo().curProgress == 0 && sawSecure;
    }, 20)) << "message: " << viewer->statusInfo().message.value_or("none");
    EXPECT_TRUE(viewer->statusInfo().secure);
    EXPECT_FALSE(viewer->statusInfo().message.has_value());
    EXPECT_EQ(viewer->callGetRequest(), address);
    viewer->selfRelease();
}

}  // namespace
}  // namespace Quarn
