#include "Mobile/QXClient-iPhone/Classes/Session/ClientSession.h"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/QXClientAppDelegate.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/Dialogs/ModalAlert.h"
#include "Mobile/QXClient-iPhone/Classes/Session/ScriptRuntime.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/UI/Texts.h"
#include "QXScript/Scripts/ScriptStep.h"
#include "Support/Runtime/ErrorString.h"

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

std::string L(const char* key) { return Platform::UI::LocalizedString(key); }

// The localized format with its conversions (%@, %d, %i, %u, %ld, or numbered as %1$@)
// filled from the arguments in order; %% is a percent sign, a missing argument is empty.
std::string FormatText(const std::string& format, const std::vector<std::string>& args) {
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < format.size();) {
        if (format[i] != '%' || i + 1 >= format.size()) {
            out += format[i++];
            continue;
        }
        size_t j = i + 1;
        if (format[j] == '%') {
            out += '%';
            i = j + 1;
            continue;
        }
        size_t which = next;
        size_t k = j;
        while (k < format.size() && format[k] >= '0' && format[k] <= '9') ++k;
        if (k > j && k < format.size() && format[k] == '$') {
            which = size_t(std::atoi(format.c_str() + j)) - 1;
            j = k + 1;
        } else {
            ++next;
        }
        while (j < format.size() && format[j] == 'l') ++j;
        if (j < format.size() && (format[j] == '@' || format[j] == 'd' || format[j] == 'i' || format[j] == 'u')) {
            if (which < args.size()) out += args[which];
            i = j + 1;
        } else {
            out += format[i++];
        }
    }
    return out;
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

ConfirmQuestion ClientSession::DescribeConfirmation(const DBError& question) const {
    ConfirmQuestion q;
    q.first = L("No");
    q.second = L("Yes");
    std::optional<std::string> title;  // absent: "Confirm" once there is a text
    const ScriptRuntimeBase& runtime = GetScriptRuntime();
    const auto* engine = dynamic_cast<const EngineScriptRuntime*>(&runtime);
    const bool inScript = engine && engine->IsScript();
    const bool mayAbort = runtime.GetAllowUserAbort() && !runtime.IsStartPending();
    auto stepName = [&] {
        return StringWithUnistring(ScriptStep::GetName(short(std::abs(int(runtime.GetCurrentStepID()))), true));
    };
    auto extraText = [&] { return StringWithUnistring(ErrorString(question).mString); };
    const int code = int(question);
    switch (code) {
        case 1: case 2: case 100: case 104: case 204: case 300: case 404: case 406: case 802: case 809: case 810:
        case 814:
            if (!inScript) return {};
            q.text = FormatText(L(code == 1 ? "ConfirmScriptStepAbort" : "ConfirmScriptStepError"), {stepName()});
            title = L("PromptContinueScript");
            break;
        case 4:
            if (!inScript) return {};
            if (mayAbort) {
                q.text = FormatText(L("ConfirmScriptStepUnknownAbort"), {stepName()});
                title = L("PromptContinueScript");
            } else {
                q.text = FormatText(L("ConfirmScriptStepUnknown"), {stepName()});
                title = L("Error");
                q.first.reset();
                q.second = L("Continue");
            }
            break;
        case 400: case 401: case 500: case 501: case 502: case 508: case 2052:
            q.text = L(code == 401 ? "ConfirmQueryNoRecords" : "ConfirmQueryInvalid");
            title = "";
            q.first = L("ModifyFind");
            if (engine && engine->IsScriptRunning() && runtime.GetCurrentStepID() != 0) {
                if (mayAbort) q.second = L("Cancel");
                else q.second.reset();
                q.third = L("Continue");
            } else {
                q.second = L("Cancel");
            }
            break;
        case 3300: q.text = L("ConfirmRevertRecord"); break;
        case 3301: q.text = L("ConfirmRevertRequest"); break;
        case 3302: case 3303: q.text = FormatText(L("ConfirmDeleteFoundSet"), {extraText()}); break;
        case 3304: q.text = L("ConfirmDeleteRecord"); break;
        case 3305: q.text = L("ConfirmDeleteRelated"); break;
        case 3306: case 4102: q.text = "(Missing confirmation message string #" + std::to_string(code) + ")"; break;
        case 3307:
            q.text = FormatText(L("ConfirmRelookup"), {extraText(), std::to_string(ErrorString(question).mOrdinal)});
            title = L("ConfirmRelookupTitle");
            break;
        case 3309:
            q.text = L("ConfirmAmbiguousDelete");
            q.first = L("Cancel");
            q.second = L("RelatedButton");
            q.third = L("MasterButton");
            break;
        case 3310:
            q.text = L("ConfirmSaveRecord");
            q.first = L("Cancel");
            q.second = L("Save");
            q.third = L("NoSave");
            break;
        case 3311: q.text = L("ConfirmLayoutChange"); break;
        case 3316:
            q.text = L("ConfirmQueryClear");
            title = L("ConfirmQueryClearTitle");
            break;
        case 3317:
            q.text = L("ConfirmRestoreState");
            title = "";
            break;
        case 20610: q.text = L("ConfirmAttemptToReconnect"); break;
        default: return {};
    }
    q.asked = true;
    q.title = title ? *title : L("Confirm");
    return q;
}

int ClientSession::ConfirmActionChoice(const DBError& question) const {
    const ConfirmQuestion q = DescribeConfirmation(question);
    if (!q.asked) return 1;
    return DoConfirmAlert(q.title, q.text, q.first, q.second, q.third);
}

}  // namespace Quarn
