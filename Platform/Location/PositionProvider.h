#pragma once
// The device's position for the shell, on the main loop. On a desktop the position comes
// from the file "Location" in the support folder: latitude, longitude, altitude,
// horizontal and vertical accuracy (metres) and the fix's age in seconds, a number a
// line; the file is read again whenever it changes. No file means the position is not
// known yet (the request waits on); a file that cannot be read, or that says "denied",
// means access is denied.

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace Quarn::Platform::Location {

struct Position {
    double latitude = 0, longitude = 0, altitude = 0;
    double horizontalAccuracy = 0, verticalAccuracy = 0;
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

class PositionProvider {
public:
    PositionProvider();
    ~PositionProvider();
    PositionProvider(const PositionProvider&) = delete;
    PositionProvider& operator=(const PositionProvider&) = delete;

    // Starts reporting (main thread): the file's position at once and at each change.
    void Start(AccuracyLevel level);
    void Stop();
    std::function<void(const Position&)> onUpdate;
    std::function<void(PositionError)> onError;

    static std::string FilePath();

private:
    void ReadFile();
    GFileMonitor* mMonitor = nullptr;
    bool mRunning = false;
};

}  // namespace Quarn::Platform::Location
