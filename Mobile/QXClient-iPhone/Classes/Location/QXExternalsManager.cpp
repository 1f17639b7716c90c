/*
 * Answers the engine's external function calls on the engine thread by handing the work to the
 * main thread and waiting for it. A location request is a small state machine: position updates,
 * errors and a repeating timer each set mStatus, and setContinueUpdating ends the request once
 * that status is final. The mutex is the gate between the threads, locked on the main thread when
 * a request starts and unlocked there when it ends, while handleCalc blocks on it. Text reaches
 * the caller through mResults, which is set only while handleCalc is running.
 */
#include "Mobile/QXClient-iPhone/Classes/Location/QXExternalsManager.h"

#include <gtk/gtk.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "DBEngine/Values/DBData.h"
#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/ShellClock.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/Progress/ClientTaskHandler.h"
#include "Platform/Settings/UserDefaults.h"
#include "Support/Runtime/Task.h"
#include "Support/Text/TextBuffer.h"
#include "Support/Text/Text.h"
#include "Support/Text/unistring.h"

namespace Quarn {

using Platform::Location::Position;
using Platform::Location::PositionError;

namespace {

constexpr const char* kLocation = "QXRun_Location";
constexpr const char* kLocationValues = "QXRun_Location_Values";
constexpr const char* kLocationURL = "QXRun_Location_URL";
constexpr const char* kMonitors = "QXRun_Monitors";
constexpr long kLocationTaskKind = 181;
// Used when the parameter is empty or does not start with a finite number.
constexpr double kDefaultAccuracy = 100;
// A fix this many seconds older than the request is an old one.
constexpr double kOldFixSeconds = -5;

// snprintf returns the length it wanted, not the length it wrote, so the count is capped at 511
// and longer text is cut rather than read past the buffer.
std::string Printed(const char* format, auto... values) {
    char buf[512];
    const int n = std::snprintf(buf, sizeof buf, format, values...);
    return n < 0 ? std::string() : std::string(buf, size_t(std::min(n, int(sizeof buf) - 1)));
}

// A host name as a link may carry it: letters, digits, dots, hyphens and a port.
bool IsPlainHost(const std::string& host) {
    // A slash, question mark, @ or space fails the test, so a host cannot bring a path, query or
    // user part into the link.
    if (host.empty() || host.size() > 253) return false;
    // The cast is needed because std::isalnum is undefined for a negative char, which bytes of
    // non-ASCII text can be.
    for (char c : host)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':')) return false;
    return true;
}

}  // namespace

QXExternalsManager& QXExternalsManager::sharedInstance() {
    // Kept for the life of the process.
    static QXExternalsManager* instance = new QXExternalsManager();
    return *instance;
}

QXExternalsManager::QXExternalsManager() = default;

// The task was given a raw pointer to the handler, so it has to go before the handler does.
QXExternalsManager::~QXExternalsManager() {
    if (mLocationManager) mLocationManager->Stop();
    mExternalTask.reset();
    mTaskHandler.reset();
}

int32_t QXExternalsManager::ExternalCallback(const Text& name, const DBData& parameter, DBData& result) {
    unistring units;
    name.GetTextBuffer().Get(units, 0, name.GetLength());
    const std::string nameText = StringWithUnistring(units);
    const std::string paramText = StringWithDBData(parameter);
    return sharedInstance().handleCalc(nameText, paramText, result) ? 1 : 0;
}

// True means the name was recognised, not that a value was found: a failed request still returns
// true and leaves the result cleared. For an unknown name the result is not touched.
bool QXExternalsManager::handleCalc(const std::string& name, const std::string& param, DBData& results) {
    const bool location = name == kLocation || name == kLocationValues || name == kLocationURL;
    if (!location && name != kMonitors) return false;
    if (location) {
        results.Clear();
        // On the main thread the request could never end while this waited for it.
        if (IsMainThread()) return true;
        // This has to finish before the lock below is tried. Otherwise the engine thread could
        // take the free mutex first and return with no request started.
        PerformOnMainThread(
            [this, name, param, &results] {
                // Set before the start, because a position that arrives during it already needs
                // the name and the result.
                mName = name;
                mParam = param;
                mResults = &results;
                startUpdatingLocation(param.empty() ? std::nullopt : std::optional<std::string>(param));
            },
            true);
        // Returns once the main thread has let go: the request has ended.
        { std::lock_guard wait(mScriptThreadLock); }
        // The result belongs to the caller and may be gone after the return. It is reset on the
        // main thread because setResult reads it there.
        PerformOnMainThread([this] { mResults = nullptr; }, true);
        return true;
    }
    std::string text;
    // GDK may be used only from the main thread, so just the finished string crosses over.
    PerformOnMainThread([&text] { text = MonitorsText(); }, true);
    results.Clear();
    results.SetAsText(text, results.GetLocale(), kDBText);
    return true;
}

std::string QXExternalsManager::MonitorsText() {
    std::string out;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return out;
    GListModel* monitors = gdk_display_get_monitors(display);
    const guint count = g_list_model_get_n_items(monitors);
    for (guint i = 0; i < count; ++i) {
        auto* monitor = static_cast<GdkMonitor*>(g_list_model_get_item(monitors, i));
        GdkRectangle geometry{};
        gdk_monitor_get_geometry(monitor, &geometry);
        // g_list_model_get_item hands over a reference, so each monitor is released here. The
        // geometry is a copy and stays usable.
        g_object_unref(monitor);
        // A desktop lists no modes: the current geometry is the one mode.
        out += Printed("Monitor %i Mode %i Width %f Height %f\n", int(i + 1), 1, double(geometry.width), double(geometry.height));
    }
    return out;
}

void QXExternalsManager::startUpdatingLocation(const std::optional<std::string>& accuracy) {
    // Handler and task are made once and reused by later requests.
    if (!mTaskHandler) {
        mTaskHandler = std::make_unique<ClientTaskHandler>();
        mExternalTask = std::make_unique<Task>(kLocationTaskKind, 1, 0, 0, mTaskHandler.get());
    }
    mExternalTask->Begin();
    mExternalTask->Continue(mExternalTask->GetCurrentValue());
    if (!mLocationManager) {
        mLocationManager = std::make_unique<Platform::Location::PositionProvider>();
        mLocationManager->onUpdate = [this](const Position& p) { didUpdateToLocation(p); };
        mLocationManager->onError = [this](PositionError e) { didFailWithError(e); };
    }
    // The whole request state is reset before Start, so an early callback is not judged by the
    // previous request's time, status or accuracy.
    mStartUpdatingTime = ShellTickCount();
    mStatus = kNothingYet;
    mNumLocationAttempts = 0;
    mUpdating = true;
    mRequestedAccuracy = kDefaultAccuracy;
    if (accuracy) {
        char* end = nullptr;
        const double v = std::strtod(accuracy->c_str(), &end);
        // "5" gives 5 and "5 m" also gives 5, while "abc" (nothing parsed) and "inf" keep the
        // default of 100.
        if (end != accuracy->c_str() && std::isfinite(v)) mRequestedAccuracy = v;
    }
    // Locked before Start, since a callback from within it may already end the request and unlock.
    // A std::mutex must be unlocked by the thread that locked it, so the end of a request has to
    // stay on the main thread too.
    mScriptThreadLock.lock();
    mLocationManager->Start(Platform::Location::AccuracyLevelFor(mRequestedAccuracy));
    // If Start already ended the request, no timer may be left behind. The timer fires once, and
    // callContinue sets the next one.
    if (mUpdating && !mContinueSource)
        mContinueSource = g_timeout_add(kContinueMilliseconds, +[](gpointer data) -> gboolean {
            auto* self = static_cast<QXExternalsManager*>(data);
            // Cleared first because this source ends with the return, and setContinueUpdating must
            // not remove an id that is already spent.
            self->mContinueSource = 0;
            self->callContinue();
            return G_SOURCE_REMOVE;
        }, this);
}

void QXExternalsManager::callContinue() {
    if (!mUpdating) return;
    const bool goOn = mExternalTask->Continue(mExternalTask->GetCurrentValue());
    // The unsigned difference survives a wrap of the tick counter: a start at 0xFFFFFF00 and a
    // tick of 0x100 give 512 ms.
    if (goOn && uint32_t(ShellTickCount() - mStartUpdatingTime) < kLimitMilliseconds) {
        mContinueSource = g_timeout_add(kContinueMilliseconds, +[](gpointer data) -> gboolean {
            auto* self = static_cast<QXExternalsManager*>(data);
            self->mContinueSource = 0;
            self->callContinue();
            return G_SOURCE_REMOVE;
        }, this);
        return;
    }
    mStatus = kStopped;
    setContinueUpdating();
}

void QXExternalsManager::didUpdateToLocation(const Position& position) {
    if (!mUpdating) return;
    ++mNumLocationAttempts;
    // The fix's time against the request's: negative for a fix taken before it.
    const double age = (double(int32_t(ShellTickCount() - mStartUpdatingTime)) / 1000.0) - position.ageSeconds;
    // Tested before the accuracy, so an old fix never ends a request however exact it is. A fix 10
    // s old at the start gives -10 and is too old; one 3 s old arriving after 2 s gives -1 and is
    // judged by its accuracy.
    if (age < kOldFixSeconds) {
        mStatus = kTooOld;
        const unistring title = GetUnistringValue(ClientTaskHandler::Localized("kUpdatingOldLocation"));
        mExternalTask->Reset(0, 0, 0, &title);
    } else if (position.horizontalAccuracy <= mRequestedAccuracy) {
        mStatus = kAccurate;
    } else {
        mStatus = kNotAccurate;
        const unistring title = GetUnistringValue(ClientTaskHandler::Localized("kUpdatingInaccurateLocation"));
        mExternalTask->Reset(0, 0, 0, &title);
    }
    // Old and inaccurate fixes are written as well, so a request that is cancelled or times out
    // keeps the last text.
    if (mName == kLocation)
        setResult(DescriptionText(position));
    else if (mName == kLocationValues)
        setResult(ValuesText(position, age));
    else if (mName == kLocationURL)
        setResult(URLText(position));
    setContinueUpdating();
}

void QXExternalsManager::didFailWithError(PositionError error) {
    if (!mUpdating) return;
    if (error == PositionError::kUnknownForNow) {
        // Once a fix has arrived, its more specific message stays.
        if (mStatus == kNothingYet) {
            const unistring title = GetUnistringValue(ClientTaskHandler::Localized("kUpdatingUnknownLocation"));
            mExternalTask->Reset(0, 0, 0, &title);
        }
    } else {
        mStatus = kFailed;
    }
    setContinueUpdating();
}

void QXExternalsManager::setContinueUpdating() {
    // Nothing yet, too old and not accurate are the states that keep a request going.
    if (mStatus != kStopped && mStatus != kFailed && mStatus != kAccurate) return;
    mLocationManager->Stop();
    if (mContinueSource) {
        g_source_remove(mContinueSource);
        mContinueSource = 0;
    }
    // Late updates, errors and timer calls return early on this flag, so the unlock below runs
    // once per request.
    mUpdating = false;
    mScriptThreadLock.unlock();
    mExternalTask->End();
}

void QXExternalsManager::setResult(const std::string& text) {
    if (mResults) mResults->SetAsText(text, mResults->GetLocale(), kDBText);
}

std::string QXExternalsManager::ValuesText(const Position& p, double ageSeconds) {
    // The age goes out in minutes with its sign turned: -10 s becomes 0.166667, and 0 becomes
    // -0.000000.
    return Printed("%lf\n%lf\n%lf\n%lf\n%lf\n%lf", p.latitude, p.longitude, p.altitude, p.horizontalAccuracy,
                   p.verticalAccuracy, ageSeconds / -60.0);
}

std::string QXExternalsManager::DescriptionText(const Position& p) {
    // Latitude 1, longitude 2, altitude 3 and accuracies 500 and 9 give "<+1.00000000,+2.00000000>
    // +/- 500.00m (altitude +3.00m +/- 9.00m)".
    return Printed("<%+.8f,%+.8f> +/- %.2fm (altitude %+.2fm +/- %.2fm)", p.latitude, p.longitude, p.horizontalAccuracy,
                   p.altitude, p.verticalAccuracy);
}

std::string QXExternalsManager::URLText(const Position& p) {
    const std::string host = Platform::Settings::UserDefaults::Standard().StringForKey("MapServiceHost");
    // No map service is chosen for the user: without a host the link is empty.
    if (!IsPlainHost(host)) return "";
    return "https://" + host + Printed("/maps?ll=%f,%f&zoom=14", p.latitude, p.longitude);
}

}  // namespace Quarn
