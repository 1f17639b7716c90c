#pragma once
// The device's position for the shell, on the main loop. The position comes from the
// system's location service (GeoClue on the system bus) when it answers; otherwise from the
// file "Location" in the support folder: latitude, longitude, altitude, horizontal and
// vertical accuracy (metres) and the fix's age in seconds, a number a line; the file is read
// again whenever it changes. No file means the position is not known yet (the request waits
// on); a file that cannot be read, or that says "denied", means access is denied, as does
// the location service refusing this program.

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace Quarn::Platform::Location {

struct Position {
    double latitude = 0, longitude = 0, altitude = 0;
    double horizontalAccuracy = 0, verticalAccuracy = 0;  // a negative accuracy: that value is not known
    double ageSeconds = 0;  // how long before it was read the fix was taken
};

// The platform's failure codes.
enum class PositionError { kUnknownForNow = 0, kDenied = 1 };

// What a position file says: a position, or a failure.
struct PositionFileContents {
    std::optional<Position> position;
    PositionError error = PositionError::kUnknownForNow;
};
// Reads the file's text: six finite numbers give a position (accuracies not negative);
// "denied", or anything else, is access denied.
PositionFileContents ParsePositionFile(std::string_view text);

// The accuracy levels a position source may be asked for.
enum class AccuracyLevel { kBest, kNearestTenMeters, kHundredMeters, kKilometer, kThreeKilometers };
AccuracyLevel AccuracyLevelFor(double metres);
// The location service's own level for one of ours (its levels run from 1, a country, to
// 8, as exact as it can).
uint32_t ServiceAccuracyLevel(AccuracyLevel level);

// A position from the location service's properties of a fix (a dictionary of "Latitude",
// "Longitude", "Accuracy", "Altitude" and "Timestamp"), its age taken against `nowMicros`
// (microseconds since 1970); none when the fix is not a sound one.
std::optional<Position> PositionFromServiceProperties(GVariant* properties, int64_t nowMicros);

class PositionProvider {
public:
    PositionProvider();
    ~PositionProvider();
    PositionProvider(const PositionProvider&) = delete;
    PositionProvider& operator=(const PositionProvider&) = delete;

    // Starts reporting (main thread): every fix the location service gives, or the file's
    // position at once and at each change.
    void Start(AccuracyLevel level);
    void Stop();
    std::function<void(const Position&)> onUpdate;
    std::function<void(PositionError)> onError;

    // Where the reports come from while started.
    enum class Source { kNone, kAsking, kService, kFile };
    Source source() const { return mSource; }

    static std::string FilePath();
    // The name this program gives itself to the location service.
    static std::string DesktopId();

    struct ServiceRequest;

private:
    friend struct ServiceRequest;
    void StartFile();
    void ReadFile();
    GFileMonitor* mMonitor = nullptr;
    bool mRunning = false;
    Source mSource = Source::kNone;
    std::shared_ptr<ServiceRequest> mRequest;
};

}  // namespace Quarn::Platform::Location
