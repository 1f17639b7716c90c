#include "Mobile/QXClient-iPhone/Classes/Session/ClientSession.h"

#include <gio/gio.h>
#include <unistd.h>

#include <string>

#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/QXClientAppDelegate.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/Session/ScriptRuntime.h"
#include "Platform/Settings/UserDefaults.h"

namespace Quarn {
namespace {

// The machine's pretty host name from the host-name service, empty when it has none.
std::string PrettyHostName() {
    std::string name;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return name;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.hostname1", "/org/freedesktop/hostname1", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.freedesktop.hostname1", "PrettyHostname"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 500, nullptr, &error);
    if (reply) {
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) name = g_variant_get_string(value, nullptr);
        if (value) g_variant_unref(value);
        g_variant_unref(reply);
    }
    g_clear_error(&error);
    g_object_unref(bus);
    return name;
}

}  // namespace

ClientSession::ClientSession() : QXSession(DBAuthenticationInfo()) {}

void ClientSession::SetSessionName() {
    std::string name = Platform::Settings::UserDefaults::Standard().StringForKey("UserName");
    if (name.empty()) name = PrettyHostName();
    if (name.empty()) {
        char host[256] = {};
        if (gethostname(host, sizeof host - 1) == 0) name = host;
    }
    DBSession::SetSessionName(GetUnistringValue(name));
}

ScriptRuntimeBase* ClientSession::CreateScriptRuntime() const {
    return new ScriptRuntime(const_cast<ClientSession&>(*this));
}

void ClientSession::OnWindowListChange() const {
    PerformOnMainThread([] { if (gAppDelegate) gAppDelegate->selectTopWindow(); }, true);
}

}  // namespace Quarn
