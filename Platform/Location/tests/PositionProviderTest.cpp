#include "Platform/Location/PositionProvider.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "Platform/Files/FileSystem.h"
#include "Platform/Location/tests/GeoClueService.h"
#include "Platform/UI/Application.h"

namespace Quarn::Platform::Location {
namespace {

using LocationTest::GeoClueService;
using UI::RunUntil;

// A provider started against the test's own location service, recording what it reports.
class PositionProviderServiceTest : public ::testing::Test {
protected:
    void StartService(GeoClueService::Options options = {}) {
        const std::string reason = mService.Start(PositionProvider::DesktopId(), options);
        if (!reason.empty()) GTEST_SKIP() << "no location service of the test's own: " << reason;
        std::filesystem::create_directories(Files::SupportFolder());
        std::filesystem::remove(PositionProvider::FilePath());
        mProvider.onUpdate = [this](const Position& p) { mFixes.push_back(p); };
        mProvider.onError = [this](PositionError e) { mErrors.push_back(e); };
    }
    void TearDown() override {
        mProvider.Stop();
        mService.Stop();
        std::filesystem::remove(PositionProvider::FilePath());
    }
    bool WaitForFixes(size_t count) { return RunUntil([&] { return mFixes.size() >= count; }); }

    GeoClueService mService;
    PositionProvider mProvider;
    std::vector<Position> mFixes;
    std::vector<PositionError> mErrors;
};

TEST_F(PositionProviderServiceTest, ReportsTheServicesFixesWithTheirAccuracyAndAge) {
    StartService();
    // The receiver's dilution 8 is told as 50 m, 4 as 3 m.
    mService.SendFix(48.5, 2.25, 35, 8.0, 10);
    mProvider.Start(AccuracyLevel::kBest);
    ASSERT_TRUE(WaitForFixes(1)) << mService.Log();
    EXPECT_EQ(mProvider.source(), PositionProvider::Source::kService);
    EXPECT_DOUBLE_EQ(mFixes[0].latitude, 48.5);
    EXPECT_DOUBLE_EQ(mFixes[0].longitude, 2.25);
    EXPECT_DOUBLE_EQ(mFixes[0].altitude, 35);
    EXPECT_DOUBLE_EQ(mFixes[0].horizontalAccuracy, 50);
    EXPECT_LT(mFixes[0].verticalAccuracy, 0);  // the service tells none
    // Taken ten seconds before it was sent (the receiver's time has whole seconds).
    EXPECT_GE(mFixes[0].ageSeconds, 9.5);
    EXPECT_LT(mFixes[0].ageSeconds, 13);
    mService.SendFix(-33.875, -151.2, 58, 4.0, 0);
    ASSERT_TRUE(WaitForFixes(2)) << mService.Log();
    EXPECT_DOUBLE_EQ(mFixes[1].latitude, -33.875);
    EXPECT_DOUBLE_EQ(mFixes[1].longitude, -151.2);
    EXPECT_DOUBLE_EQ(mFixes[1].horizontalAccuracy, 3);
    EXPECT_GE(mFixes[1].ageSeconds, -0.5);
    EXPECT_LT(mFixes[1].ageSeconds, 3);
    EXPECT_TRUE(mErrors.empty());

    // Stopped, nothing more comes; started again, the service serves a new client.
    mProvider.Stop();
    mService.SendFix(10, 20, 0, 1.0, 0);
    RunUntil([] { return false; }, 50);
    EXPECT_EQ(mFixes.size(), 2u);
    mProvider.Start(AccuracyLevel::kNearestTenMeters);
    ASSERT_TRUE(RunUntil([&] { return !mFixes.empty() && mFixes.back().latitude == 10; })) << mService.Log();
    EXPECT_DOUBLE_EQ(mFixes.back().horizontalAccuracy, 0);
}

TEST_F(PositionProviderServiceTest, AProgramTheServiceRefusesIsDenied) {
    StartService({.service = true, .allowed = false});
    mService.SendFix(48.5, 2.25, 35, 1.0, 0);
    mProvider.Start(AccuracyLevel::kBest);
    ASSERT_TRUE(RunUntil([&] { return !mErrors.empty(); })) << mService.Log();
    EXPECT_EQ(mErrors, std::vector<PositionError>{PositionError::kDenied});
    EXPECT_EQ(mProvider.source(), PositionProvider::Source::kService);
    RunUntil([] { return false; }, 50);
    EXPECT_TRUE(mFixes.empty());
}

TEST_F(PositionProviderServiceTest, WithNoServiceOnTheBusOrNoBusThePositionFileServes) {
    StartService({.service = false});
    for (const char* bus : {"", "unix:path=/nonexistent/qx-no-bus"}) {
        if (*bus) setenv("DBUS_SYSTEM_BUS_ADDRESS", bus, 1);
        mFixes.clear();
        mErrors.clear();
        std::filesystem::remove(PositionProvider::FilePath());
        mProvider.Start(AccuracyLevel::kBest);
        // No file yet: not known for now, and the file is watched.
        ASSERT_TRUE(RunUntil([&] { return !mErrors.empty(); })) << bus;
        EXPECT_EQ(mErrors[0], PositionError::kUnknownForNow);
        EXPECT_EQ(mProvider.source(), PositionProvider::Source::kFile);
        {
            std::ofstream(PositionProvider::FilePath() + ".new") << "1.5\n2.5\n3\n4\n5\n6\n";
            std::filesystem::rename(PositionProvider::FilePath() + ".new", PositionProvider::FilePath());
        }
        ASSERT_TRUE(WaitForFixes(1)) << bus;
        EXPECT_DOUBLE_EQ(mFixes[0].latitude, 1.5);
        EXPECT_DOUBLE_EQ(mFixes[0].verticalAccuracy, 5);
        mProvider.Stop();
    }
}

TEST(PositionFromServiceProperties, TakesOnlySoundFixes) {
    const int64_t now = int64_t(1'700'000'100) * 1'000'000;
    struct Case {
        const char* properties;  // a dictionary as text
        bool sound;
        double altitude, age;
    };
    const double unknown = -DBL_MAX;
    char unknownAltitude[160];
    std::snprintf(unknownAltitude, sizeof unknownAltitude,
                  "{'Latitude': <1.0>, 'Longitude': <2.0>, 'Accuracy': <3.0>, 'Altitude': <%.17g>}", unknown);
    for (const Case& c : {
             Case{"{'Latitude': <48.5>, 'Longitude': <2.25>, 'Accuracy': <5.0>, 'Altitude': <35.0>, "
                  "'Timestamp': <(uint64 1700000090, uint64 500000)>}",
                  true, 35, 9.5},
             Case{unknownAltitude, true, 0, 0},
             Case{"{'Latitude': <48.5>, 'Longitude': <2.25>}", false, 0, 0},
             Case{"{'Latitude': <91.0>, 'Longitude': <2.25>, 'Accuracy': <5.0>}", false, 0, 0},
             Case{"{'Latitude': <48.5>, 'Longitude': <-180.5>, 'Accuracy': <5.0>}", false, 0, 0},
             Case{"{'Latitude': <48.5>, 'Longitude': <2.25>, 'Accuracy': <-1.0>}", false, 0, 0},
             Case{"{'Latitude': <48.5>, 'Longitude': <2.25>, 'Accuracy': <inf>}", false, 0, 0},
             Case{"{'Latitude': <nan>, 'Longitude': <2.25>, 'Accuracy': <1.0>}", false, 0, 0},
             Case{"{'Latitude': <'48.5'>, 'Longitude': <2.25>, 'Accuracy': <1.0>}", false, 0, 0},
             // A time past any clock is left out: the fix counts as just taken.
             Case{"{'Latitude': <1.0>, 'Longitude': <2.0>, 'Accuracy': <3.0>, "
                  "'Timestamp': <(uint64 18446744073709551615, uint64 0)>}",
                  true, 0, 0},
         }) {
        GError* error = nullptr;
        GVariant* properties = g_variant_parse(G_VARIANT_TYPE_VARDICT, c.properties, nullptr, nullptr, &error);
        ASSERT_TRUE(properties) << c.properties << ": " << (error ? error->message : "");
        g_variant_ref_sink(properties);
        const std::optional<Position> p = PositionFromServiceProperties(properties, now);
        g_variant_unref(properties);
        ASSERT_EQ(p.has_value(), c.sound) << c.properties;
        if (!p) continue;
        EXPECT_DOUBLE_EQ(p->altitude, c.altitude) << c.properties;
        EXPECT_DOUBLE_EQ(p->ageSeconds, c.age) << c.properties;
        EXPECT_LT(p->verticalAccuracy, 0) << c.properties;
    }
    EXPECT_FALSE(PositionFromServiceProperties(nullptr, now));
}

TEST(ServiceAccuracyLevel, FollowsTheRequestedMetres) {
    struct Case {
        double metres;
        uint32_t level;
    };
    // The service's exact (8), street (6), neighbourhood (5) and city (4) levels.
    for (const Case& c : {Case{1, 8}, Case{9.9, 8}, Case{10, 8}, Case{99, 8}, Case{100, 6}, Case{999, 6}, Case{1000, 5},
                          Case{2999, 5}, Case{3000, 4}, Case{1e6, 4}})
        EXPECT_EQ(ServiceAccuracyLevel(AccuracyLevelFor(c.metres)), c.level) << c.metres;
}

}  // namespace
}  // namespace Quarn::Platform::Location
