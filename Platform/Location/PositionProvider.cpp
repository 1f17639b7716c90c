/*
 * Reports positions from GeoClue or, failing that, from a text file. Start opens a bus connection
 * and returns; the replies then run through Connected, ClientMade and Started, and each
 * LocationUpdated signal leads to FixRead, which calls onUpdate. A failure in the first three
 * steps switches to StartFile, except that an access refusal by the service goes to onError. The
 * steps share one ServiceRequest, kept alive by whichever callbacks are pending.
 */
#include "Platform/Location/PositionProvider.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Platform/Files/FileSystem.h"

namespace Quarn::Platform::Location {

namespace {
// A position file is a few short lines; anything longer is not one.
constexpr size_t kMaxFileSize = 4096;
}  // namespace

// Every early return leaves `position` empty and the error kDenied, so the word "denied" needs no
// case of its own: it fails as a non-number. On success the error still reads kDenied, so look at
// `position` first.
PositionFileContents ParsePositionFile(std::string_view text) {
    PositionFileContents out;
    out.error = PositionError::kDenied;
    if (text.size() > kMaxFileSize) return out;
    double values[6];
    size_t at = 0;
    int count = 0;
    // The loop runs once more after the sixth value, so trailing white space passes but a seventh
    // word is refused before it could be written past the end of `values`.
    while (at < text.size() && count <= 6) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n')) ++at;
        if (at >= text.size()) break;
        size_t end = at;
        while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '\r' && text[end] != '\n') ++end;
        const std::string word(text.substr(at, end - at));
        at = end;
        if (count == 6) return out;  // more than six values
        char* stop = nullptr;
        const double v = std::strtod(word.c_str(), &stop);
        // The whole word must be a number: "12abc" stops after two of its five characters and is
        // refused, as are "nan" and "inf".
        if (stop != word.c_str() + word.size() || !std::isfinite(v)) return out;
        values[count++] = v;
    }
    if (count != 6 || values[3] < 0 || values[4] < 0 || std::fabs(values[0]) > 90 || std::fabs(values[1]) > 180) return out;
    out.position = Position{values[0], values[1], values[2], values[3], values[4], values[5]};
    return out;
}

// Each bound belongs to the coarser level: 9.9 gives kBest, 10 gives kNearestTenMeters, 100 gives
// kHundredMeters. A NaN fails every comparison and gives kThreeKilometers.
AccuracyLevel AccuracyLevelFor(double metres) {
    if (metres < 10) return AccuracyLevel::kBest;
    if (metres < 100) return AccuracyLevel::kNearestTenMeters;
    if (metres < 1000) return AccuracyLevel::kHundredMeters;
    if (metres < 3000) return AccuracyLevel::kKilometer;
    return AccuracyLevel::kThreeKilometers;
}

std::string PositionProvider::FilePath() { return Files::SupportFolder() + "/Location"; }

uint32_t ServiceAccuracyLevel(AccuracyLevel level) {
    // The service's levels: 1 country, 4 city, 5 neighbourhood, 6 street, 8 exact.
    switch (level) {
        case AccuracyLevel::kBest:
        case AccuracyLevel::kNearestTenMeters: return 8;
        case AccuracyLevel::kHundredMeters: return 6;
        case AccuracyLevel::kKilometer: return 5;
        case AccuracyLevel::kThreeKilometers: return 4;
    }
    return 8;
}

std::optional<Position> PositionFromServiceProperties(GVariant* properties, int64_t nowMicros) {
    if (!properties || !g_variant_is_of_type(properties, G_VARIANT_TYPE_VARDICT)) return std::nullopt;
    double latitude = 0, longitude = 0, accuracy = 0, altitude = 0;
    if (!g_variant_lookup(properties, "Latitude", "d", &latitude) || !g_variant_lookup(properties, "Longitude", "d", &longitude) ||
        !g_variant_lookup(properties, "Accuracy", "d", &accuracy))
        return std::nullopt;
    if (!std::isfinite(latitude) || !std::isfinite(longitude) || std::fabs(latitude) > 90 || std::fabs(longitude) > 180 ||
        !std::isfinite(accuracy) || accuracy < 0)
        return std::nullopt;
    Position p;
    p.latitude = latitude;
    p.longitude = longitude;
    p.horizontalAccuracy = accuracy;
    // The service tells no vertical accuracy, and marks an unknown altitude with the most
    // negative number.
    p.verticalAccuracy = -1;
    if (g_variant_lookup(properties, "Altitude", "d", &altitude) && std::isfinite(altitude) && std::fabs(altitude) < 1e7)
        p.altitude = altitude;
    guint64 seconds = 0, micros = 0;
    // The bound on seconds keeps the sum below within int64_t. Without a usable timestamp the age
    // stays 0.
    if (g_variant_lookup(properties, "Timestamp", "(tt)", &seconds, &micros) && seconds < guint64(INT64_MAX / 1000000 - 1) &&
        micros < 1000000) {
        const int64_t taken = int64_t(seconds) * 1000000 + int64_t(micros);
        // With nowMicros 50000000 and a timestamp of (40, 500000), `taken` is 40500000 and the age
        // 9.5 seconds. A timestamp ahead of the clock gives a negative age.
        p.ageSeconds = double(nowMicros - taken) / 1e6;
    }
    return p;
}

std::string PositionProvider::DesktopId() {
    GApplication* application = g_application_get_default();
    const char* id = application ? g_application_get_application_id(application) : nullptr;
    return id && *id ? id : "net.quarn.QXClient";
}

// One start's conversation with the location service. Every pending call holds it, so a
// reply arriving after the provider stopped (or went) finds `owner` cleared and does nothing.
struct PositionProvider::ServiceRequest {
    // Set by Start and cleared by End; not owned. Null means no report may be made any more.
    PositionProvider* owner = nullptr;
    AccuracyLevel level = AccuracyLevel::kHundredMeters;
    GCancellable* cancellable = g_cancellable_new();
    GDBusConnection* connection = nullptr;
    std::string client;  // the service's client object
    guint subscription = 0;

    ~ServiceRequest() {
        g_object_unref(cancellable);
        if (connection) g_object_unref(connection);
    }

    using Holder = std::shared_ptr<ServiceRequest>;
    // Puts a shared_ptr on the heap so that it passes through a C callback's pointer. Each one
    // needs exactly one Take, or the request leaks or is freed twice.
    static gpointer Hold(const Holder& request) { return new Holder(request); }
    // Takes back what Hold gave; the request, or null once the provider is done with it.
    static Holder Take(gpointer data, PositionProvider** owner) {
        std::unique_ptr<Holder> holder(static_cast<Holder*>(data));
        *owner = (*holder)->owner;
        // The request comes back even after End; it is `owner` that is null then. The caller's
        // copy keeps the request alive when StartFile drops mRequest in the middle of a callback.
        return *holder;
    }

    void Call(const char* path, const char* interface, const char* method, GVariant* parameters, const GVariantType* reply,
              GAsyncReadyCallback done, const Holder& self) {
        // A reply that does not match the `reply` type arrives as an error, so a callback can
        // unpack it without checking. With no `done` nothing would take a Holder back, so none is
        // made.
        g_dbus_connection_call(connection, kService, path, interface, method, parameters, reply, G_DBUS_CALL_FLAGS_NONE, -1,
                               cancellable, done, done ? Hold(self) : nullptr);
    }

    static constexpr const char* kService = "org.freedesktop.GeoClue2";
    static constexpr const char* kClientInterface = "org.freedesktop.GeoClue2.Client";

    static void Connected(GObject*, GAsyncResult* result, gpointer data) {
        PositionProvider* owner = nullptr;
        const Holder self = Take(data, &owner);
        GError* error = nullptr;
        // Finishing comes before the look at `owner`, since a connection made just as the provider
        // stopped must still be released.
        GDBusConnection* connection = g_dbus_connection_new_for_address_finish(result, &error);
        if (!owner) {
            if (connection) g_object_unref(connection);
            g_clear_error(&error);
            return;
        }
        if (!connection) {
            // No system bus: the position file serves.
            g_clear_error(&error);
            owner->StartFile();
            return;
        }
        self->connection = connection;
        self->Call("/org/freedesktop/GeoClue2/Manager", "org.freedesktop.GeoClue2.Manager", "CreateClient", nullptr,
                   G_VARIANT_TYPE("(o)"), &ClientMade, self);
    }

    static void ClientMade(GObject* source, GAsyncResult* result, gpointer data) {
        PositionProvider* owner = nullptr;
        const Holder self = Take(data, &owner);
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (!owner) {
            if (reply) g_variant_unref(reply);
            g_clear_error(&error);
            return;
        }
        if (!reply) {
            // A refusal is the service's answer and is reported, and the request then stays until
            // Stop; any other failure leads to the file.
            const bool denied = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED);
            g_clear_error(&error);
            if (denied) {
                owner->mSource = Source::kService;
                if (owner->onError) owner->onError(PositionError::kDenied);
            } else {
                // No location service answers on this bus.
                owner->StartFile();
            }
            return;
        }
        const char* path = nullptr;
        g_variant_get(reply, "(&o)", &path);
        self->client = path;
        g_variant_unref(reply);
        // Subscribed before Start is sent, so that the first fix cannot slip by. The signal may
        // come many times, so its Holder is freed by the subscription's destroy function and not
        // by Take.
        self->subscription = g_dbus_connection_signal_subscribe(
            self->connection, kService, kClientInterface, "LocationUpdated", self->client.c_str(), nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, &LocationUpdated, new Holder(self), [](gpointer held) { delete static_cast<Holder*>(held); });
        const char* properties = "org.freedesktop.DBus.Properties";
        path = self->client.c_str();
        // Both properties go out ahead of Start. The bus keeps the order of messages on one
        // connection, so their replies need not be awaited.
        self->Call(path, properties, "Set",
                   g_variant_new("(ssv)", kClientInterface, "DesktopId", g_variant_new_string(DesktopId().c_str())), nullptr,
                   nullptr, self);
        self->Call(path, properties, "Set",
                   g_variant_new("(ssv)", kClientInterface, "RequestedAccuracyLevel",
                                 g_variant_new_uint32(ServiceAccuracyLevel(self->level))),
                   nullptr, nullptr, self);
        self->Call(path, kClientInterface, "Start", nullptr, nullptr, &Started, self);
    }

    static void Started(GObject* source, GAsyncResult* result, gpointer data) {
        PositionProvider* owner = nullptr;
        const Holder self = Take(data, &owner);
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply) g_variant_unref(reply);
        if (!owner) {
            g_clear_error(&error);
            return;
        }
        if (error && !g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED)) {
            // The service went, or could not serve this client: the position file serves.
            g_clear_error(&error);
            owner->StartFile();
            return;
        }
        // The service answered: from here on it is the source, and a refusal is its answer.
        owner->mSource = Source::kService;
        // The only error that gets this far is the access refusal.
        if (error) {
            g_clear_error(&error);
            if (owner->onError) owner->onError(PositionError::kDenied);
        }
    }

    static void LocationUpdated(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                                gpointer data) {
        const Holder& self = *static_cast<Holder*>(data);
        if (!self->owner || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oo)"))) return;
        const char* fix = nullptr;
        // The signal carries the old and the new fix's object paths; child 1 is the new one.
        g_variant_get_child(parameters, 1, "&o", &fix);
        if (std::string_view(fix) == "/") return;
        self->Call(fix, "org.freedesktop.DBus.Properties", "GetAll", g_variant_new("(s)", "org.freedesktop.GeoClue2.Location"),
                   G_VARIANT_TYPE("(a{sv})"), &FixRead, self);
    }

    static void FixRead(GObject* source, GAsyncResult* result, gpointer data) {
        PositionProvider* owner = nullptr;
        const Holder self = Take(data, &owner);
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        g_clear_error(&error);
        if (!reply) return;  // the fix went before it was read; the next one comes
        GVariant* properties = g_variant_get_child_value(reply, 0);
        // The age is taken against the clock at this moment, so it includes the time the call
        // took. A fix that gives no position is dropped without an error.
        const std::optional<Position> position = PositionFromServiceProperties(properties, g_get_real_time());
        g_variant_unref(properties);
        g_variant_unref(reply);
        if (owner && position && owner->onUpdate) owner->onUpdate(*position);
    }

    // Ends the conversation: the service stops this client, and the connection closes.
    void End() {
        // Cleared first, so that replies still to come, cancelled ones included, find no provider.
        // Each still runs its callback and frees its Holder there.
        owner = nullptr;
        g_cancellable_cancel(cancellable);
        if (!connection) return;
        // The subscription's Holder keeps this request alive while the request keeps the
        // connection; unsubscribing breaks that circle.
        if (subscription) g_dbus_connection_signal_unsubscribe(connection, subscription);
        subscription = 0;
        // Sent without the request's cancellable, which is already cancelled and would stop this
        // call too.
        if (!client.empty())
            g_dbus_connection_call(connection, kService, client.c_str(), kClientInterface, "Stop", nullptr, nullptr,
                                   G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
        g_dbus_connection_close(connection, nullptr, nullptr, nullptr);
    }
};

PositionProvider::PositionProvider() = default;

PositionProvider::~PositionProvider() { Stop(); }

void PositionProvider::Start(AccuracyLevel level) {
    if (mRunning) return;
    mRunning = true;
    mSource = Source::kAsking;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    if (!address) {
        // This reads the file at once, so a handler can run before Start returns; set the handlers
        // first.
        StartFile();
        return;
    }
    mRequest = std::make_shared<ServiceRequest>();
    mRequest->owner = this;
    mRequest->level = level;
    g_dbus_connection_new_for_address(
        address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, mRequest->cancellable, &ServiceRequest::Connected, ServiceRequest::Hold(mRequest));
    g_free(address);
}

void PositionProvider::StartFile() {
    if (!mRunning) return;
    if (mRequest) {
        mRequest->End();
        mRequest.reset();
    }
    mSource = Source::kFile;
    GFile* file = g_file_new_for_path(FilePath().c_str());
    // The path need not exist yet. If no monitor can be made, the file is still read once below.
    mMonitor = g_file_monitor_file(file, G_FILE_MONITOR_NONE, nullptr, nullptr);
    g_object_unref(file);
    if (mMonitor) {
        // Plain change events are left out: while a file is being written they would show it half
        // done. A deletion also leads to a read, which then reports kUnknownForNow.
        g_signal_connect(mMonitor, "changed", G_CALLBACK(+[](GFileMonitor*, GFile*, GFile*, GFileMonitorEvent event, gpointer data) {
                             if (event == G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT || event == G_FILE_MONITOR_EVENT_CREATED ||
                                 event == G_FILE_MONITOR_EVENT_DELETED || event == G_FILE_MONITOR_EVENT_ATTRIBUTE_CHANGED)
                                 static_cast<PositionProvider*>(data)->ReadFile();
                         }),
                         this);
    }
    ReadFile();
}

void PositionProvider::Stop() {
    mRunning = false;
    mSource = Source::kNone;
    if (mRequest) {
        mRequest->End();
        mRequest.reset();
    }
    if (mMonitor) {
        g_file_monitor_cancel(mMonitor);
        g_signal_handlers_disconnect_by_data(mMonitor, this);
        g_object_unref(mMonitor);
        mMonitor = nullptr;
    }
}

void PositionProvider::ReadFile() {
    if (!mRunning) return;
    const std::string path = FilePath();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        if (onError) onError(PositionError::kUnknownForNow);
        return;
    }
    std::ifstream in(path, std::ios::binary);
    std::string text;
    if (in) {
        // One byte beyond the limit tells a longer file apart: one of 5000 bytes gives 4097, which
        // ParsePositionFile refuses.
        char buf[kMaxFileSize + 1];
        in.read(buf, sizeof buf);
        text.assign(buf, size_t(in.gcount()));
    }
    // A short file ends the read with both the fail and end marks set, which is normal. A fail
    // mark alone, as when opening failed, means denied.
    const PositionFileContents contents = in.bad() || (!in && !in.eof()) ? PositionFileContents{std::nullopt, PositionError::kDenied}
                                                                         : ParsePositionFile(text);
    if (contents.position) {
        // No member is touched after the handler, so it may call Stop.
        if (onUpdate) onUpdate(*contents.position);
    } else if (onError) {
        onError(contents.error);
    }
}

}  // namespace Quarn::Platform::Location
