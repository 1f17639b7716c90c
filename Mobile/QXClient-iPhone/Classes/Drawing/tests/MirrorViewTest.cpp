// Mirroring: the choice of mode and the scales as tables; then the real program on an X
// server with two screens (Xorg's dummy driver, whose outputs xrandr turns on, re-modes and
// turns off), the mirror read through the control socket and its picture compared with
// the program's own window scaled as the mirror scales it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cairo.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Mobile/QXClient-iPhone/Classes/App/tests/ClientProgram.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/MirrorView.h"
#include "Platform/Settings/UserDefaults.h"

namespace Quarn {
namespace {

TEST(MirrorView, TheModeIsTheSmallestAboveTheDeviceScreenElseTheLargest) {
    struct Case {
        const char* what;
        std::vector<std::vector<MirrorMode>> screens;
        double L;
        int screen, mode;
        double best;
    } cases[] = {
        {"one mode above", {{{1024, 768, 1}}}, 480, 0, 0, 768},
        {"all below: the largest", {{{320, 240, 1}, {400, 300, 1}, {360, 270, 1}}}, 480, 0, 1, 300},
        {"above after one below: the smallest above", {{{320, 240, 1}, {1024, 768, 1}, {800, 600, 1}}}, 480, 0, 2, 600},
        {"first above stays when none smaller follows", {{{800, 600, 1}, {1280, 1024, 1}}}, 480, 0, 0, 600},
        {"a mode exactly L stays: neither rule moves on", {{{640, 480, 1}, {1024, 768, 1}}}, 480, 0, 0, 480},
        {"across screens", {{{400, 300, 1}}, {{1024, 768, 1}}}, 480, 1, 0, 768},
        {"no screen", {}, 480, -1, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MirrorChoice choice = ChooseMirrorMode(c.screens, c.L);
        EXPECT_EQ(choice.screen, c.screen);
        EXPECT_EQ(choice.mode, c.mode);
        EXPECT_EQ(choice.best, c.best);
    }
}

TEST(MirrorView, ScalesFitThePictureInEachOrientation) {
    const Platform::UI::Rect screen{0, 0, 320, 480};
    struct Case {
        const char* what;
        MirrorMode mode;
        double best;
        float draw, portrait, landscape;
    } cases[] = {
        // Larger: drawn at 1, shown at pf = min(1024/320, 768/480) and lf = min(1024/480, 768/320).
        {"1024 x 768", {1024, 768, 1}, 768, 1, 1.6f, 1024.0f / 480},
        {"800 x 600", {800, 600, 1}, 600, 1, 1.25f, 800.0f / 480},
        // Smaller: drawn at the larger fit, the other orientation shown at the ratio.
        {"400 x 300", {400, 300, 1}, 300, 400.0f / 480, 0.625f / (400.0f / 480), 1},
        // The television mode: 640 x 480 and 95 per cent.
        {"720 x 480 at 0.9", {720, 480, 0.9}, 480, 1, 0.95f, 0.95f * 640 / 480},
        // The same mode with square pixels is taken as it is.
        {"720 x 480 at 1", {720, 480, 1}, 480, 1, 1, 1.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MirrorScales s = ComputeMirrorScales(c.mode, c.best, 480, screen);
        EXPECT_FLOAT_EQ(s.drawScale, c.draw);
        EXPECT_FLOAT_EQ(s.viewScalePortrait, c.portrait);
        EXPECT_FLOAT_EQ(s.viewScaleLandscape, c.landscape);
    }
}

}  // namespace

namespace ClientTest {
namespace {

// An X server with the dummy driver's screens, on a display it picks itself.
class DummyScreens {
public:
    bool Start() {
        const char* source = std::getenv("QX_SOURCE_DIR");
        const std::string config =
            std::string(source ? source : ".") + "/Mobile/QXClient-iPhone/Classes/Drawing/tests/mirror-dummy.conf";
        if (!std::filesystem::exists("/usr/lib/xorg/modules/drivers/dummy_drv.so") || !std::filesystem::exists(config))
            return false;
        mFolder = FreshFolder();
        std::filesystem::create_directories(mFolder + "/configdir");
        const std::string command = "Xorg -displayfd 3 -config '" + config + "' -configdir '" + mFolder +
                                    "/configdir' -noreset -nolisten tcp -logfile '" + mFolder + "/log' 3>'" +
                                    mFolder + "/display' >/dev/null 2>&1 & echo $! >'" + mFolder + "/pid'";
        if (std::system(command.c_str()) != 0) return false;
        for (int i = 0; i < 200; ++i) {
            std::ifstream in(mFolder + "/display");
            std::string number;
            if (std::getline(in, number) && !number.empty()) {
                mDisplay = ":" + number;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::ifstream(mFolder + "/pid") >> mPid;
        if (mDisplay.empty()) return false;
        // The main screen at 1024 x 768; the second has no mode until a test gives it one.
        return XRandR({"--output", "DUMMY0", "--mode", "1024x768"}) &&
               XRandR({"--addmode", "DUMMY1", "1024x768"}) && XRandR({"--addmode", "DUMMY1", "800x600"});
    }
    ~DummyScreens() {
        if (mPid > 0) {
            kill(mPid, SIGTERM);
            for (int i = 0; i < 100 && kill(mPid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!mFolder.empty()) std::filesystem::remove_all(mFolder);
    }
    // Then asks the server to look at its outputs again, as a screen plugged in would make
    // it: the driver reports an output that has just been given a mode as connected only
    // once probed, and until then clients are told nothing new.
    bool XRandR(const std::vector<std::string>& args) const {
        std::string line = "DISPLAY=" + mDisplay + " xrandr";
        for (const std::string& a : args) line += " '" + a + "'";
        const std::string probe = "DISPLAY=" + mDisplay + " xrandr >/dev/null";
        return std::system(line.c_str()) == 0 && std::system(probe.c_str()) == 0;
    }
    const std::string& Display() const { return mDisplay; }
    // What the server shows in a rectangle of its screens, as a PNG.
    bool Grab(int x, int y, int width, int height, const std::string& png) const {
        RunCommand({"/usr/bin/python3", "-c",
                    "import sys; from PIL import ImageGrab\n"
                    "x, y, w, h = map(int, sys.argv[3:7])\n"
                    "ImageGrab.grab(bbox=(x, y, x + w, y + h), xdisplay=sys.argv[1]).save(sys.argv[2])",
                    mDisplay, png, std::to_string(x), std::to_string(y), std::to_string(width), std::to_string(height)});
        return std::filesystem::exists(png);
    }

private:
    std::string mFolder, mDisplay;
    pid_t mPid = 0;
};

class MirrorProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display: run the shell tests through tools/shell-test-env";
        if (!mScreens.Start()) GTEST_SKIP() << "no X server with the dummy driver (xserver-xorg-video-dummy)";
        mRoot = FreshFolder();
        const char* display = std::getenv("DISPLAY");
        mSavedDisplay = display ? display : "";
        setenv("DISPLAY", mScreens.Display().c_str(), 1);
    }
    void TearDown() override {
        if (!mSavedDisplay.empty()) setenv("DISPLAY", mSavedDisplay.c_str(), 1);
        if (!mRoot.empty()) std::filesystem::remove_all(mRoot);
    }
    void SetMirrorSetting(bool on) {
        Platform::Settings::UserDefaults prefs(mRoot + "/Support/Preferences");
        ASSERT_EQ(prefs.SetObject("MirrorDisplay", on), 0);
    }
    static std::string WaitForMirror(const ClientProgram& program, const std::string& text, bool present = true) {
        std::string now;
        for (int i = 0; i < 200; ++i) {
            now = program.Ask("mirror");
            if ((now.find(text) != std::string::npos) == present) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return now;
    }
    static double Value(const std::string& state, const std::string& key) {
        std::istringstream in(state);
        for (std::string line; std::getline(in, line);)
            if (line.rfind(key + " ", 0) == 0) return std::atof(line.c_str() + key.size() + 1);
        return -1;
    }
    void KeepPicture(const std::string& png, const std::string& name) {
        if (const char* keep = std::getenv("QX_KEEP_PICTURES"))
            std::filesystem::copy_file(png, std::string(keep) + "/" + name, std::filesystem::copy_options::overwrite_existing);
    }
    // The share of pixels of the mirror's picture that differ by more than 8 in a channel
    // from the program's window scaled by the portrait scale about the mirror's centre.
    static double DifferenceFromScaledWindow(const std::string& mirrorPng, const std::string& windowPng, double scale) {
        cairo_surface_t* mirror = cairo_image_surface_create_from_png(mirrorPng.c_str());
        cairo_surface_t* window = cairo_image_surface_create_from_png(windowPng.c_str());
        const int w = cairo_image_surface_get_width(mirror), h = cairo_image_surface_get_height(mirror);
        cairo_surface_t* expected = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        cairo_t* cr = cairo_create(expected);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_paint(cr);
        cairo_translate(cr, w / 2.0, h / 2.0);
        cairo_scale(cr, scale, scale);
        cairo_translate(cr, -cairo_image_surface_get_width(window) / 2.0, -cairo_image_surface_get_height(window) / 2.0);
        cairo_set_source_surface(cr, window, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_flush(expected);
        long differing = 0;
        const unsigned char* a = cairo_image_surface_get_data(mirror);
        const unsigned char* b = cairo_image_surface_get_data(expected);
        const int sa = cairo_image_surface_get_stride(mirror), sb = cairo_image_surface_get_stride(expected);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c)
                    if (std::abs(int(a[y * sa + x * 4 + c]) - int(b[y * sb + x * 4 + c])) > 8) {
                        ++differing;
                        break;
                    }
        cairo_surface_destroy(expected);
        cairo_surface_destroy(window);
        cairo_surface_destroy(mirror);
        return double(differing) / (double(w) * h);
    }

    DummyScreens mScreens;
    std::string mRoot, mSavedDisplay;
};

TEST_F(MirrorProgramTest, ASecondScreenMirrorsTheWindowFollowsItsModeAndGoesWithIt) {
    SetMirrorSetting(true);
    ASSERT_FALSE(HasFatalFailure());
    ClientProgram program(mRoot);
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitForLog("home presented"));
    EXPECT_EQ(program.Ask("mirror"), "off monitors=1");

    // Connected at 1024 x 768: the device's 320 x 480 is drawn at 1 and shown at 1.6.
    ASSERT_TRUE(mScreens.XRandR({"--output", "DUMMY1", "--mode", "1024x768", "--right-of", "DUMMY0"}));
    std::string state = WaitForMirror(program, "monitor 1024 0 1024 768");
    if (state == "off monitors=1") {
        (void)program.Stop();
        GTEST_SKIP() << "the X server's second output is not offered as a screen";
    }
    ASSERT_NE(state.find("monitor 1024 0 1024 768"), std::string::npos) << state << program.Ask("log");
    EXPECT_FLOAT_EQ(float(Value(state, "draw")), 1);
    EXPECT_FLOAT_EQ(float(Value(state, "portrait")), 1.6f);
    EXPECT_NEAR(Value(state, "landscape"), 1024.0 / 480, 1e-4);
    // Frames keep coming.
    for (int i = 0; i < 100 && Value(program.Ask("mirror"), "frames") < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_GE(Value(program.Ask("mirror"), "frames"), 3);
    const std::string mirrorPng = mRoot + "/mirror.png", windowPng = mRoot + "/window.png";
    ASSERT_EQ(program.Ask("wait-idle"), "idle");
    ASSERT_EQ(program.Ask("snapshot " + windowPng), "ok");
    // The second screen as the server shows it, a frame after the picture of the window.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(mScreens.Grab(1024, 0, 1024, 768, mirrorPng));
    KeepPicture(mirrorPng, "mirror_1024x768.png");
    // The mirror draws the window's own contents at the larger scale where the reference
    // scales its picture: they differ only at the edges of glyphs.
    EXPECT_LE(DifferenceFromScaledWindow(mirrorPng, windowPng, 1.6), 0.02);

    // Turned to landscape: the window takes the landscape shape, upright, and the mirror
    // shows it at the landscape scale, the full width of the screen.
    ASSERT_EQ(program.Ask("orientation 3"), "ok");
    state = WaitForMirror(program, "orientation 3");
    EXPECT_NE(state.find("orientation 3"), std::string::npos) << state;
    ASSERT_EQ(program.Ask("wait-idle"), "idle");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(program.Ask("snapshot " + windowPng), "ok");
    ASSERT_TRUE(mScreens.Grab(1024, 0, 1024, 768, mirrorPng));
    KeepPicture(mirrorPng, "mirror_landscape.png");
    EXPECT_LE(DifferenceFromScaledWindow(mirrorPng, windowPng, 1024.0 / 480), 0.02);
    ASSERT_EQ(program.Ask("orientation 1"), "ok");

    // Another mode: the mirror is built again for it.
    ASSERT_TRUE(mScreens.XRandR({"--output", "DUMMY1", "--mode", "800x600"}));
    state = WaitForMirror(program, "portrait 1.25");
    ASSERT_NE(state.find("monitor 1024 0 800 600"), std::string::npos) << state;
    EXPECT_FLOAT_EQ(float(Value(state, "portrait")), 1.25f);

    // Gone: no mirror, no timer.
    ASSERT_TRUE(mScreens.XRandR({"--output", "DUMMY1", "--off"}));
    EXPECT_EQ(WaitForMirror(program, "off"), "off monitors=1");
    EXPECT_EQ(program.Stop(), 0);
}

TEST_F(MirrorProgramTest, WithTheSettingOffASecondScreenShowsNothing) {
    SetMirrorSetting(false);
    ASSERT_FALSE(HasFatalFailure());
    ClientProgram program(mRoot);
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitForLog("home presented"));
    ASSERT_TRUE(mScreens.XRandR({"--output", "DUMMY1", "--mode", "1024x768", "--right-of", "DUMMY0"}));
    std::string state;
    for (int i = 0; i < 40 && (state = program.Ask("mirror")) != "off monitors=2"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (state == "off monitors=1") {
        (void)program.Stop();
        GTEST_SKIP() << "the X server's second output is not offered as a screen";
    }
    ASSERT_EQ(program.Ask("wait-idle"), "idle");
    EXPECT_EQ(program.Ask("mirror"), "off monitors=2");
    EXPECT_EQ(program.Stop(), 0);
}

}  // namespace
}  // namespace ClientTest
}  // namespace Quarn
