/*
 * Drives the external functions as a calculation would: Call runs handleCalc on a second thread
 * while the test's main loop serves the request, and WaitForEnd joins that thread. Positions come
 * from a file the test replaces or from a location service it starts, and the shell clock is
 * advanced by hand to reach time limits without waiting. The manager is a single shared instance,
 * so each test also shows that a new request starts cleanly after the earlier ones. A separate
 * test checks the parser of the position file alone.
 */
#include <atomic>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <thread>

#include "DBEngine/Schema/DBPlugIn.h"
#include "DBEngine/Values/DBData.h"
#include "Mobile/QXClient-iPhone/Classes/App/ShellClock.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/Location/QXExternalsManager.h"
#include "Mobile/QXClient-iPhone/Classes/Progress/ClientTaskHandler.h"
#include "Mobile/QXClient-iPhone/Classes/Progress/tests/ProgressFixture.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Location/tests/GeoClueService.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/UI/Texts.h"
#include "Support/Text/Text.h"
#include "Support/Text/unistring.h"

namespace Quarn {
namespace {

using Platform::Location::ParsePositionFile;
using Platform::Location::PositionProvider;
using Platform::UI::RunUntil;

// A calculation's External call made on a thread of its own (as the engine thread makes
// it) while the test's main loop serves the request; the position file written by the test.
// No system bus answers (whatever the machine runs), so the file is the source, unless a
// test starts a location service of its own.
class QXExternalsManagerTest : public ProgressTest::ProgressFixture {
protected:
    void SetUp() override {
        ProgressFixture::SetUp();
        // A skip in the base SetUp returns only from that function, so it is checked again before
        // the environment is changed.
        if (IsSkipped()) return;
        const char* bus = getenv("DBUS_SYSTEM_BUS_ADDRESS");
        // Unset and empty are kept apart, so that TearDown can unset the variable again instead of
        // leaving it empty.
        mOldBus = bus ? std::optional<std::string>(bus) : std::nullopt;
        setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/qx-no-system-bus", 1);
        std::filesystem::create_directories(Platform::Files::SupportFolder());
        // A file left by an earlier test would answer the first request at once.
        std::filesystem::remove(PositionProvider::FilePath());
    }
    void TearDown() override {
        // An ASSERT that fails halfway leaves the call running, and destroying a joinable
        // std::thread terminates the program. The main loop has to run first, as the call cannot
        // finish without it.
        if (mCall.joinable()) {
            RunUntil([this] { return mDone.load(); });
            mCall.join();
        }
        mService.Stop();
        if (mOldBus)
            setenv("DBUS_SYSTEM_BUS_ADDRESS", mOldBus->c_str(), 1);
        else
            unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        std::filesystem::remove(PositionProvider::FilePath());
        ProgressFixture::TearDown();
    }
    // The location service of the test's own, in place of the file.
    void StartService(LocationTest::GeoClueService::Options options = {}) {
        const std::string reason = mService.Start(PositionProvider::DesktopId(), options);
        if (!reason.empty()) GTEST_SKIP() << "no location service of the test's own: " << reason;
    }
    // The position file, put in place whole (as a location service replaces it).
    static void WriteFile(const std::string& text) {
        // The rename swaps the file in one step. A reader that met a half-written file would find
        // fewer than six numbers, take that as denied and end the request.
        const std::string path = PositionProvider::FilePath(), temporary = path + ".new";
        std::ofstream(temporary, std::ios::binary) << text;
        std::filesystem::rename(temporary, path);
    }
    void Call(const std::string& name, const std::string& param) {
        mDone = false;
        // The previous thread must have been joined by now, since assigning to a joinable
        // std::thread terminates the program.
        mCall = std::thread([this, name, param] {
            mHandled = QXExternalsManager::sharedInstance().handleCalc(name, param, mResult);
            // Stored last: whoever sees mDone as true also sees the finished mHandled and mResult.
            mDone = true;
        });
        // The request has started (or already ended) once the main thread served it.
        RunUntil([this] { return mDone.load() || QXExternalsManager::sharedInstance().updating(); });
    }
    bool WaitForEnd() {
        // Joins only a call that has ended, so a request that hangs fails the test's assertion
        // instead of blocking here.
        const bool ended = RunUntil([this] { return mDone.load(); });
        if (ended) mCall.join();
        return ended;
    }
    // During a location request the text is written on the main thread, so a test may read it
    // while the call still waits. The monitors text is written by the calling thread and may be
    // read only after WaitForEnd.
    std::string Result() const { return StringWithDBData(mResult); }
    QXExternalsManager& Manager() { return QXExternalsManager::sharedInstance(); }

    LocationTest::GeoClueService mService;
    std::optional<std::string> mOldBus;
    DBData mResult;
    std::thread mCall;
    std::atomic<bool> mDone{false};
    bool mHandled = false;
};

TEST_F(QXExternalsManagerTest, AnAccuracyOfFiveWaitsForAFixOfFiveMetresAndGivesSixLines) {
    // The lines are latitude, longitude, altitude, horizontal accuracy, vertical accuracy and age
    // in seconds. The accuracy of 20 is above the requested 5, so the request goes on.
    WriteFile("48.5\n2.25\n35\n20\n8\n0\n");
    Call("QXRun_Location_Values", "5");
    ASSERT_TRUE(Manager().updating());
    EXPECT_EQ(Manager().requestedAccuracy(), 5);
    EXPECT_EQ(Platform::Location::AccuracyLevelFor(Manager().requestedAccuracy()), Platform::Location::AccuracyLevel::kBest);
    RunUntil([this] { return Manager().locationRequestStatus() == QXExternalsManager::kNotAccurate; });
    EXPECT_FALSE(mDone.load());
    // Now 4 is within 5 and the age is 0, which ends the request.
    WriteFile("48.5\n2.25\n35\n4\n8\n0\n");
    ASSERT_TRUE(WaitForEnd());
    EXPECT_TRUE(mHandled);
    EXPECT_EQ(Manager().locationRequestStatus(), QXExternalsManager::kAccurate);
    // The last line needs a tick difference of exactly 0, where 0 / -60 prints as -0.000000. A
    // single millisecond would already print -0.000017.
    EXPECT_EQ(Result(), "48.500000\n2.250000\n35.000000\n4.000000\n8.000000\n-0.000000");
}

TEST_F(QXExternalsManagerTest, AnOldFixChangesTheMessageAndTheRequestGoesOnToAFreshOne) {
    // The fix is 10 s old, which gives an age of -10, below the limit of -5. Its accuracy of 3
    // would easily meet the default of 100, so only the age keeps the request open.
    WriteFile("10\n20\n0\n3\n3\n10\n");
    Call("QXRun_Location_Values", "");
    RunUntil([this] { return Manager().locationRequestStatus() == QXExternalsManager::kTooOld; });
    EXPECT_FALSE(mDone.load());
    AdvanceShellClock(1000);
    // The handler is kept between requests, so this pointer is still good for the check after the
    // end.
    ClientTaskHandler* handler = Manager().taskHandler();
    ASSERT_TRUE(RunUntil([handler] { return handler->panel() != nullptr; }));
    RunUntil([handler] { return handler->panel()->progressMessage() == Platform::UI::LocalizedString("kUpdatingOldLocation"); });
    EXPECT_EQ(handler->panel()->progressMessage(), Platform::UI::LocalizedString("kUpdatingOldLocation"));
    // The old fix's age in minutes, counted backwards.
    const std::string old = Result();
    // 10 s are 0.166667 minutes. The leading line break ties the match to the start of a line, and
    // finding it shows that an old fix is written to the result too.
    EXPECT_NE(old.find("\n0.166667"), std::string::npos) << old;
    // The clock has moved on 1 s, so this fix counts as +1 s against the request and is fresh.
    WriteFile("10\n20\n0\n3\n3\n0\n");
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(Manager().locationRequestStatus(), QXExternalsManager::kAccurate);
    Settle();
    EXPECT_FALSE(handler->panel());
}

TEST_F(QXExternalsManagerTest, DeniedAccessEndsAtOnceWithTheClearedValue) {
    // The second round also shows that a failed request released the lock, as the next one could
    // not run otherwise.
    for (const char* denied : {"denied\n", "not a position\n"}) {
        WriteFile(denied);
        // The old text makes the check below meaningful: the result is empty because handleCalc
        // cleared it, not because it started out that way.
        mResult.SetAsText(std::string("before"), mResult.GetLocale(), kDBText);
        Call("QXRun_Location", "");
        ASSERT_TRUE(WaitForEnd()) << denied;
        EXPECT_EQ(Manager().locationRequestStatus(), QXExternalsManager::kFailed) << denied;
        EXPECT_EQ(Result(), "") << denied;
    }
}

TEST_F(QXExternalsManagerTest, CancellingEndsTheRequestKeepingTheLastText) {
    WriteFile("1\n2\n3\n500\n9\n0\n");
    Call("QXRun_Location", "5");
    RunUntil([this] { return Manager().locationRequestStatus() == QXExternalsManager::kNotAccurate; });
    // Made with the same formatter the manager uses, so this test checks which fix is kept and not
    // how it is written.
    const std::string last = QXExternalsManager::DescriptionText({1, 2, 3, 500, 9, 0});
    EXPECT_EQ(Result(), last);
    // As the panel's slide does, through the request's own task handler.
    Manager().taskHandler()->mCancelled.store(true);
    // The flag is noticed at the next timer call, which comes every 250 ms, so the main loop has
    // to keep running here.
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(Manager().locationRequestStatus(), QXExternalsManager::kStopped);
    EXPECT_EQ(Result(), last);
}

TEST_F(QXExternalsManagerTest, WithoutAFixTheRequestStopsAfterSixtySeconds) {
    Call("QXRun_Location_URL", "");
    ASSERT_TRUE(Manager().updating());
    // At 59000 ms the request is still under the limit of 60000. The next 1000 ms make it exactly
    // 60000, which is no longer below the limit, and the timer call stops it.
    AdvanceShellClock(QXExternalsManager::kLimitMilliseconds - 1000);
    Settle();
    EXPECT_FALSE(mDone.load());
    AdvanceShellClock(1000);
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(Manager().locationRequestStatus(), QXExternalsManager::kStopped);
    EXPECT_EQ(Result(), "");
}

TEST_F(QXExternalsManagerTest, TheMapLinkUsesTheChosenServiceOrIsEmpty) {
    auto& defaults = Platform::Settings::UserDefaults::Standard();
    const Platform::Location::Position p{48.5, -2.25, 0, 5, 5, 0};
    struct Case {
        const char* host;
        const char* link;
    };
    // The slash and question mark in the third host and the space in the fourth are outside the
    // allowed characters, so no link is made at all, rather than one with those characters
    // removed.
    for (const Case& c : {Case{"", ""}, Case{"maps.example.org", "https://maps.example.org/maps?ll=48.500000,-2.250000&zoom=14"},
                          Case{"evil.example/x?", ""}, Case{"a b", ""}}) {
        defaults.SetObject("MapServiceHost", std::string(c.host));
        EXPECT_EQ(QXExternalsManager::URLText(p), c.link) << c.host;
    }
    // The defaults are shared by the whole process, so the last host tried must not stay behind
    // for other tests.
    defaults.SetObject("MapServiceHost", std::string());
}

TEST_F(QXExternalsManagerTest, TheMonitorsAreOneLineAScreenAndOtherNamesStayUnhandled) {
    // Static to the engine, so it is reset at the end of the test.
    DBPlugIn::sDoExternalCallback = &QXExternalsManager::ExternalCallback;
    Text name(GetUnistringValue("QXRun_Monitors"));
    DBData parameter;
    // No request starts for this name and updating() stays false, so Call returns only once the
    // thread is done.
    Call("QXRun_Monitors", "");
    ASSERT_TRUE(WaitForEnd());
    EXPECT_TRUE(mHandled);
    // The item comes with a reference of its own, released below. Comparing the whole result with
    // one line means the test expects a display with a single monitor.
    GdkMonitor* monitor = GDK_MONITOR(g_list_model_get_item(gdk_display_get_monitors(gdk_display_get_default()), 0));
    GdkRectangle geometry{};
    gdk_monitor_get_geometry(monitor, &geometry);
    g_object_unref(monitor);
    char expected[128];
    std::snprintf(expected, sizeof expected, "Monitor 1 Mode 1 Width %f Height %f\n", double(geometry.width), double(geometry.height));
    EXPECT_EQ(Result(), expected);
    // Monitor sizes are whole numbers, so %f always ends them in six zeros.
    EXPECT_TRUE(std::regex_match(Result(), std::regex("Monitor 1 Mode 1 Width [0-9]+\\.000000 Height [0-9]+\\.000000\n")));
    // Another name is left to the engine, which answers it as unhandled.
    Text other(GetUnistringValue("Plug_Other"));
    DBData result;
    EXPECT_EQ(DBPlugIn::DoExternal(other, parameter, result), 0);
    // On the main thread a location request would wait for itself: it answers empty at once.
    mResult.SetAsText(std::string("before"), mResult.GetLocale(), kDBText);
    // Called directly on the main thread, with no second thread. It returns true because the name
    // is known, and the old text is gone because the clearing comes before the thread check.
    EXPECT_TRUE(Manager().handleCalc("QXRun_Location", "", mResult));
    EXPECT_EQ(Result(), "");
    DBPlugIn::sDoExternalCallback = nullptr;
}

// The same requests answered by the system's location service: the receiver's dilution 8 is
// told as 50 m, 4 as 3 m and 1 as 0 m.
TEST_F(QXExternalsManagerTest, TheServicesFixOfFiftyMetresWaitsOnAndOneOfThreeEndsAnAccuracyOfFive) {
    StartService();
    // The arguments are latitude, longitude, altitude, dilution and age in seconds.
    mService.SendFix(48.5, 2.25, 35, 8.0, 0);
    Call("QXRun_Location_Values", "5");
    ASSERT_TRUE(RunUntil([this] { return Manager().locationRequestStatus() == QXExternalsManager::kNotAccurate; }))
        << mService.Log();
    EXPECT_FALSE(mDone.load());
    // rfind from position 0 is a prefix test. The last two lines are left open here, as the age
    // depends on real time.
    EXPECT_EQ(Result().rfind("48.500000\n2.250000\n35.000000\n50.000000\n", 0), 0u) << Result();
    mService.SendFix(48.5, 2.25, 35, 4.0, 0);
    ASSERT_TRUE(WaitForEnd()) << mService.Log();
    EXPECT_EQ(Manager().locationRequestStatus(), QXExternalsManager::kAccurate);
    // No vertical accuracy is told; the fix was taken within a second or two of the request.
    const std::string values = Result();
    // The age is in minutes, so 0.0 followed by a digit up to 4 allows just under 3 s. The sign is
    // optional: a fix taken before the request prints as positive, one taken after it as negative.
    EXPECT_TRUE(std::regex_match(values, std::regex("48\\.500000\n2\\.250000\n35\\.000000\n3\\.000000\n-1\\.000000\n-?0\\.0[0-4][0-9]*")))
        << values;
}

TEST_F(QXExternalsManagerTest, AnOldFixFromTheServiceChangesTheMessageAndAFreshOneEndsTheRequest) {
    StartService();
    // Dilution 1 is told as 0 m, exact enough for any request here, so it is the age of 10 s that
    // holds this one open.
    mService.SendFix(10, 20, 0, 1.0, 10);
    // Under 100 m, so that the service asks its most exact sources.
    Call("QXRun_Location", "50");
    ASSERT_TRUE(RunUntil([this] { return Manager().locationRequestStatus() == QXExternalsManager::kTooOld; })) << mService.Log();
    EXPECT_FALSE(mDone.load());
    AdvanceShellClock(1000);
    ClientTaskHandler* handler = Manager().taskHandler();
    ASSERT_TRUE(RunUntil([handler] { return handler->panel() != nullptr; }));
    RunUntil([handler] { return handler->panel()->progressMessage() == Platform::UI::LocalizedString("kUpdatingOldLocation"); });
    EXPECT_EQ(handler->panel()->progressMessage(), Platform::UI::LocalizedString("kUpdatingOldLocation"));
    // The latitude differs from the old fix, so the result below shows which of the two ended the
    // request.
    mService.SendFix(10.25, 20, 0, 1.0, 0);
    ASSERT_TRUE(WaitForEnd()) << mService.Log();
    EXPECT_EQ(Manager().locationRequestStatus(), QXExternalsManager::kAccurate);
    // The vertical accuracy is -1 because the service tells none. The age plays no part in this
    // text, so 0 will do.
    EXPECT_EQ(Result(), QXExternalsManager::DescriptionText({10.25, 20, 0, 0, -1, 0}));
    Settle();
    EXPECT_FALSE(handler->panel());
}

TEST_F(QXExternalsManagerTest, TheServiceRefusingTheProgramEndsTheRequestAtOnceWithTheClearedValue) {
    StartService({.service = true, .allowed = false});
    // This fix would satisfy the request, so the failure can only come from the refusal.
    mService.SendFix(48.5, 2.25, 35, 1.0, 0);
    mResult.SetAsText(std::string("before"), mResult.GetLocale(), kDBText);
    Call("QXRun_Location_Values", "5");
    ASSERT_TRUE(WaitForEnd()) << mService.Log();
    EXPECT_EQ(Manager().locationRequestStatus(), QXExternalsManager::kFailed);
    EXPECT_EQ(Result(), "");
}

TEST(PositionFile, ReadsSixNumbersAndTakesAnythingElseAsDenied) {
    struct Case {
        const char* text;
        bool position;
    };
    // Spaces and line breaks both separate the numbers. The rejected texts have too few or too
    // many numbers, a negative accuracy, a latitude above 90, a value that is not a number, or a
    // stray character at the end.
    for (const Case& c : {Case{"1 2 3 4 5 6", true}, Case{"-33.9\n151.2\n58\n65\n10\n2.5\n", true},
                          Case{"denied", false}, Case{"1 2 3 4 5", false}, Case{"1 2 3 4 5 6 7", false},
                          Case{"1 2 3 -4 5 6", false}, Case{"91 2 3 4 5 6", false}, Case{"1 2 3 4 5 nan", false},
                          Case{"1 2 3 4 5 6x", false}, Case{"", false}}) {
        const auto contents = ParsePositionFile(c.text);
        EXPECT_EQ(contents.position.has_value(), c.position) << c.text;
        if (!c.position) {
            EXPECT_EQ(contents.error, Platform::Location::PositionError::kDenied) << c.text;
        }
    }
    // Confirms that the sixth number is the age and that it keeps its fraction.
    EXPECT_EQ(ParsePositionFile("-33.9\n151.2\n58\n65\n10\n2.5\n").position->ageSeconds, 2.5);
}

}  // namespace
}  // namespace Quarn
