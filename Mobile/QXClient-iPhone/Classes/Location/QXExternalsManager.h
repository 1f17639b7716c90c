#pragma once
// The device functions a calculation may call through External: the current location (as
// a description, as six numbers, or as a map link) and the display modes of the screens.
// A location request runs on the main thread with its own progress panel, which the user
// may slide to cancel, while the calculation waits on the engine thread until it ends.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/Location/PositionProvider.h"

namespace Quarn {

class ClientTaskHandler;
class DBData;
class Task;
class Text;

class QXExternalsManager {
public:
    // The request's states.
    enum Status { kNothingYet = 0, kTooOld = 1, kNotAccurate = 2, kStopped = 3, kFailed = 4, kAccurate = 5 };
    static constexpr uint32_t kContinueMilliseconds = 250;
    static constexpr uint32_t kLimitMilliseconds = 60000;

    static QXExternalsManager& sharedInstance();
    // The engine's external-function callback: true (handled) for the four names.
    static int32_t ExternalCallback(const Text& name, const DBData& parameter, DBData& result);

    // Engine thread (during a calculation); whether the name is one of the four.
    bool handleCalc(const std::string& name, const std::string& param, DBData& results);

    // ---- main thread ----
    void startUpdatingLocation(const std::optional<std::string>& accuracy);
    void callContinue();
    void setContinueUpdating();
    void didUpdateToLocation(const Platform::Location::Position& position);
    void didFailWithError(Platform::Location::PositionError error);

    int locationRequestStatus() const { return mStatus; }
    double requestedAccuracy() const { return mRequestedAccuracy; }
    bool updating() const { return mUpdating; }
    ClientTaskHandler* taskHandler() const { return mTaskHandler.get(); }
    // The text of the functions' results for a position.
    static std::string ValuesText(const Platform::Location::Position& p, double ageSeconds);
    static std::string DescriptionText(const Platform::Location::Position& p);
    static std::string URLText(const Platform::Location::Position& p);
    static std::string MonitorsText();

private:
    QXExternalsManager();
    ~QXExternalsManager();
    void setResult(const std::string& text);

    std::string mName;
    std::string mParam;
    DBData* mResults = nullptr;
    std::unique_ptr<Platform::Location::PositionProvider> mLocationManager;
    double mRequestedAccuracy = 100;
    int mNumLocationAttempts = 0;
    int mStatus = kNothingYet;
    uint32_t mStartUpdatingTime = 0;
    bool mUpdating = false;
    std::mutex mScriptThreadLock;  // held by the main thread while a request runs
    std::unique_ptr<ClientTaskHandler> mTaskHandler;
    std::unique_ptr<Task> mExternalTask;
    unsigned mContinueSource = 0;
};

}  // namespace Quarn
