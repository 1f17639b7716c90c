/*
 * Connects the engine's session to the user: it makes the client's own objects, shows errors and
 * questions, asks for logins and missing files, and keeps the engine's scrap and the system
 * clipboard in step. DescribeError and DescribeConfirmation only decide what to show; HandleError
 * and ConfirmActionChoice then run the dialogs. UpdatePasteboard and SyncWithPasteboard share
 * mPasteboardChangeCount, which tells the session's own writes from foreign ones. Dialog and
 * clipboard work goes to the main thread where needed, and steps that need its result wait for it.
 * ProcessIdleTimeOuts acts on the time-outs that ClientFileUser has stored.
 */
#include "Mobile/QXClient-iPhone/Classes/Session/ClientSession.h"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldError.h"
#include "DBEngine/Find/ZRBError.h"
#include "DBEngine/Locks/DBLockError.h"
#include "DBEngine/Locks/DBNotifyPkg.h"
#include "DBEngine/Locks/DBMesg.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/Remote/RCConnection.h"
#include "DBEngine/Schema/DBPassword.h"
#include "DBEngine/Schema/DBUserAccount.h"
#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Sessions/DBResource.h"
#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/QXClientAppDelegate.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/App/WrapperObjects.h"
#include "Mobile/QXClient-iPhone/Classes/Browser/FileAndHostBrowser.h"
#include "Mobile/QXClient-iPhone/Classes/Dialogs/AuthenticationController.h"
#include "Mobile/QXClient-iPhone/Classes/Dialogs/ModalAlert.h"
#include "Mobile/QXClient-iPhone/Classes/Dialogs/RecordLockController.h"
#include "Mobile/QXClient-iPhone/Classes/Session/ClientFileUser.h"
#include "Mobile/QXClient-iPhone/Classes/Session/ScriptRuntime.h"
#include "DBEngine/Values/DBBinaryData.h"
#include "Mobile/QXClient-iPhone/Classes/Input/WebViewController.h"
#include "DBEngine/Values/DBData.h"
#include "Mobile/QXClient-iPhone/Classes/App/UIThreadRunner.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/ClientWindow.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/UI/Clipboard.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextBuffer.h"
#include "Platform/UI/Texts.h"
#include "QXScript/Menus/MenuCommandTable.h"
#include "QXScript/Scripts/ScriptStep.h"
#include "QXUserModel/ActiveObjects/ActiveObjectBase.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "DBEngine/Cursors/DBCursor.h"
#include "QXUserModel/External/ELOInstance.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "Support/Runtime/ErrorString.h"
#include "Support/Runtime/Task.h"

namespace Quarn {
namespace {

// The machine's pretty host name from the host-name service, empty when it has none.
std::string PrettyHostName() {
    std::string name;
    GError* error = nullptr;
    // The synchronous call returns a reference to the bus that this function owns, hence the unref
    // at the end.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return name;
    }
    // Blocks the caller for at most 500 milliseconds, and does not start the service when it is
    // not running. A failure leaves the name empty, and SetSessionName goes on to its next source.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.hostname1", "/org/freedesktop/hostname1", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.freedesktop.hostname1", "PrettyHostname"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 500, nullptr, &error);
    if (reply) {
        GVariant* value = nullptr;
        // Unpacking a "v" gives a new reference, released below. The text is copied into name
        // before that, since g_variant_get_string points into the variant.
        g_variant_get(reply, "(v)", &value);
        if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) name = g_variant_get_string(value, nullptr);
        if (value) g_variant_unref(value);
        g_variant_unref(reply);
    }
    // Does nothing when no error was set, so success and failure share this path.
    g_clear_error(&error);
    g_object_unref(bus);
    return name;
}

std::string L(const char* key) { return Platform::UI::LocalizedString(key); }

// The localized format with its conversions (%@, %d, %i, %u, %ld, or numbered as %1$@)
// filled from the arguments in order; %% is a percent sign, a missing argument is empty.
std::string FormatText(const std::string& format, const std::vector<std::string>& args) {
    std::string out;
    // Counts the conversions without a number; a numbered one does not advance it. For the
    // arguments a and b, "%@-%@" gives "a-b" and "%2$@-%1$@" gives "b-a".
    size_t next = 0;
    for (size_t i = 0; i < format.size();) {
        // A percent sign at the very end has nothing after it to convert and is copied like
        // ordinary text.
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
        // Digits count as an argument number only when a $ follows; otherwise j still stands on
        // the first digit.
        if (k > j && k < format.size() && format[k] == '$') {
            // Numbers in the format start at 1 and indices at 0. A number of 0 wraps to the
            // largest size_t, fails the range test below and so yields empty text.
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
            // Not a conversion known here: the percent sign is copied, and the characters after it
            // follow as plain text in the next rounds.
            out += format[i++];
        }
    }
    return out;
}

// The engine's message of an id (group 129), its placeholders {0}, {1}, ... filled in order.
std::string EngineText(unsigned long long id, const std::vector<std::string>& params = {}) {
    unistring text = DBResource::GetResourceString(129, id, 1);
    if (!params.empty()) {
        std::vector<unistring> values;
        for (const std::string& p : params) values.push_back(GetUnistringValue(p));
        DBResource::SetParamText(text, values);
    }
    return StringWithUnistring(text);
}

// The error's extra text; "?" when it carries none.
std::string ExtraText(const DBError& error) {
    // Retrieve fills the object from what was attached to the error and tells whether there was
    // anything.
    ErrorString extra{int(error), unistring()};
    return extra.Retrieve(error) ? StringWithUnistring(extra.mString) : "?";
}

// The menu command that reverts the record, posted when a lost lock is answered with Revert.
constexpr int kRevertRecordCommand = 50160;
// The step whose privilege failures the runtime reports itself unless it runs without dialog.
constexpr short kPrivilegeReportingStep = 36;

using Platform::UI::Clipboard;
using Reader = std::function<void(std::optional<std::string>)>;

// Runs an asynchronous read of the pasteboard on the main thread and waits for its answer:
// on the main thread in nested passes, elsewhere through a thread runner.
std::optional<std::string> WaitForRead(const std::function<void(Reader)>& start) {
    std::optional<std::string> result;
    // Blocking the main thread outright would keep the answer from arriving, since its loop has to
    // deliver it. So the loop is run from here until the callback has set done.
    if (IsMainThread()) {
        bool done = false;
        // The callback writes to locals by reference, which holds because this function does not
        // return before it has run.
        start([&](std::optional<std::string> r) { result = std::move(r), done = true; });
        while (!done) g_main_context_iteration(nullptr, TRUE);
        return result;
    }
    // The lambda needs the runner it belongs to, which does not exist yet while the lambda is
    // being written. The pointer is filled in after construction and before the runner is started.
    UIThreadRunner* waiting = nullptr;
    UIThreadRunner runner([&] {
        // Comes before start, so that an answer delivered at once finds the synchronization
        // already begun.
        waiting->BeginCallSynchronization(false);
        start([&](std::optional<std::string> r) {
            result = std::move(r);
            waiting->EndCallSynchronization();
        });
    });
    waiting = &runner;
    runner.PerformAndWaitForCallCompletion();
    return result;
}

// A container stream's bytes; nothing when it cannot be read.
std::optional<std::string> StreamBytes(const DBBinaryData& container, QuadChar type) {
    ByteBuffer* buffer = nullptr;
    if (container.GetData(type, buffer) != 0 || !buffer) return std::nullopt;
    std::string bytes(buffer->GetLength(), '\0');
    // An empty stream skips the copy and gives an empty string, which differs from nothing:
    // nullopt stands for a failed read.
    if (!bytes.empty() && buffer->Get(bytes.data(), 0, uint32_t(bytes.size())) != 0) return std::nullopt;
    return bytes;
}

}  // namespace

ClientSession::ClientSession() : QXSession(DBAuthenticationInfo()) {}

void ClientSession::SetSessionName() {
    // The user's own setting comes first, then the machine's pretty name, then its network name.
    // If all three fail, the session gets an empty name.
    std::string name = Platform::Settings::UserDefaults::Standard().StringForKey("UserName");
    if (name.empty()) name = PrettyHostName();
    if (name.empty()) {
        char host[256] = {};
        // One byte less than the zeroed buffer is offered, so a name that fills it still ends in a
        // zero.
        if (gethostname(host, sizeof host - 1) == 0) name = host;
    }
    DBSession::SetSessionName(GetUnistringValue(name));
}

ScriptRuntimeBase* ClientSession::CreateScriptRuntime() const {
    // The method is const while the runtime takes a session it may change, hence the cast.
    auto* runtime = new ScriptRuntime(const_cast<ClientSession&>(*this));
    // What the user does outside scripts fires the layouts' and objects' triggers too.
    runtime->SetTriggersWithoutScript(true);
    return runtime;
}

RefCountedObjPtr<DBFileUser> ClientSession::CreateFileUserObject(DBFile* file, HBFile* cacheFile) {
    // The placeholder of a missing file stays the engine's.
    if (!file && !cacheFile) return QXSession::CreateFileUserObject(file, cacheFile);
    // ProcessIdleTimeOuts and ClientFileUser::OnDisconnect find their files by a cast to this
    // type, so a file user of another type is passed over by both.
    return RefCountedObjPtr<DBFileUser>(new ClientFileUser(*this, file, cacheFile));
}

QXWindowModel* ClientSession::CreateWindowObject(const QXFileUser& fileUser, const HBAbstractKey& layout,
                                                 const unistring* name, const XRect* rect) const {
    return new ClientWindow(fileUser, layout, name, rect);
}

QXWindowModel* ClientSession::CreateWindowObject(const QXWindowModel& source, const HBAbstractKey& layout,
                                                 const unistring* name, const XRect* rect) const {
    // A client window is copied by its own constructor, which needs the full type; another kind of
    // source is left to the engine.
    if (const auto* client = dynamic_cast<const ClientWindow*>(&source))
        return new ClientWindow(*client, layout, name, rect);
    return QXSession::CreateWindowObject(source, layout, name, rect);
}

void ClientSession::OnWindowListChange() const {
    // The last argument of PerformOnMainThread decides about waiting: with true the lambda has run
    // when the call returns, as SyncWithPasteboard relies on; with false it is posted. The
    // delegate is tested inside the lambda, at the time it runs.
    PerformOnMainThread([] { if (gAppDelegate) gAppDelegate->selectTopWindow(); }, true);
}

// Turns an error into a description without showing anything. The kind selects the branch
// HandleError takes, and report decides whether the engine's own handler gets the error as well.
ErrorAlert ClientSession::DescribeError(const DBError& error) const {
    ErrorAlert alert;
    const int code = int(error);
    if (code == 0) return alert;
    const ScriptRuntimeBase& runtime = GetScriptRuntime();
    const auto* engine = dynamic_cast<const EngineScriptRuntime*>(&runtime);
    // While a script captures errors the user sees nothing, except for those the engine runtime
    // says must not be suppressed.
    if (runtime.GetErrorCapture() && !(engine && engine->NeverSuppressError(error))) return alert;

    // The sign of the step id is dropped, since both the comparison with kPrivilegeReportingStep
    // and the lookup of the step's name use the positive id.
    const short stepID = short(std::abs(int(runtime.GetCurrentStepID())));
    const bool noDialog = (runtime.GetCurrentStepFlags() & ScriptStep::kNoDialog) != 0;
    auto show = [&](std::string text) {
        alert.kind = ErrorAlert::kAlert;
        alert.text = std::move(text);
    };
    switch (code) {
        // These codes are known but stay silent: the alert is returned without a text. Taking one
        // out of the list would send it to the default branch, which shows a general message.
        case 1: case 3: case 4: case 5: case 7: case 8: case 10: case 13: case 14: case 15: case 16: case 101:
        case 102: case 105: case 107: case 108: case 109: case 111: case 112: case 113: case 115: case 116:
        case 117: case 202: case 217: case 400: case 401: case 406: case 408: case 500: case 501: case 502:
        case 503: case 506: case 508: case 511: case 512: case 729: case 820: case 824: case 1224: case 3000:
        case 20603: case 20610:
            break;
        case 2: show(EngineText(790)); break;
        case 6: show(L("ErrorReadOnlyFile")); break;
        case 9: case 200: case 206: case 207: case 714:
            show(EngineText(930));
            // False just for step 36 running with its dialog: there both conditions hold and the
            // negation gives false. The same step with kNoDialog set, or another step, gives true.
            alert.report = !(stepID == kPrivilegeReportingStep && !noDialog);
            break;
        case 12: show(EngineText(929)); break;
        case 100:
            // Shown only when the error carries an extended one, from which the message is made;
            // otherwise it passes in silence.
            if (error.GetExtendedError()) show(StringWithUnistring(error.GetFileOpenErrorMessage()));
            break;
        case 103: show(EngineText(928)); break;
        case 104: show(EngineText(787)); break;
        case 106: show(EngineText(786)); break;
        case 114: show(EngineText(922)); break;
        case 201: show(L("ErrorFieldNotModifiable")); break;
        case 204: case 205: case 409: case 410: case 2020: {
            // The message ids do not follow the order of the codes: 204 gives 931, 205 gives 935,
            // 409 gives 934, 410 gives 933, and the remaining 2020 gives 936.
            const unsigned long long id = code == 204 ? 931 : code == 205 ? 935 : code == 409 ? 934
                                        : code == 410 ? 933 : 936;
            show(EngineText(id));
            // The engine's handler is told too when the step runs without a dialog.
            alert.report = noDialog;
            break;
        }
        case 208: {
            DBMinPassLengthError minimum;
            show(EngineText(921, {minimum.Retrieve(error) ? std::to_string(minimum.mMinLength) : "?"}));
            break;
        }
        case 209: show(EngineText(920)); break;
        case 210: case 212: case 213: case 214: show(L("ErrorInvalidPassword")); break;
        case 211: show(L("ErrorPasswordExpired")); break;
        case 218: show(L("ErrorPasswordsNotSame")); break;
        case 301: case 304: case 8003: {
            // The holder's names; the user himself holding the lock is told so instead. A
            // record held by another user offers to send the holders a message.
            DBLockError lock;
            // When no lock details can be read, the generic path below still gives a message, with
            // an empty name in it.
            const bool found = lock.Retrieve(error);
            if (found && lock.mSameSession) {
                show(L("ErrorSelfConflict"));
            } else {
                const std::string names = found ? StringWithUnistring(lock.GetConflictNameList()) : "";
                show(FormatText(L(code == 301 ? "ErrorRecordLocked" : "ErrorGenericLocked"), {names}));
                if (code == 301 && found) {
                    // show has just set the plain kind, so this must come after it; the text
                    // stays. Codes 304 and 8003 remain plain alerts, as does 301 without details.
                    alert.kind = ErrorAlert::kRecordLocked;
                    alert.holders = names;
                }
            }
            break;
        }
        case 307:
            alert.kind = ErrorAlert::kLostLockQuestion;
            alert.title = L("Error");
            alert.text = L("ErrorTransactionLostLock");
            break;
        case 404: show(EngineText(923)); break;
        case 407: show(EngineText(789)); break;
        case 415: show(EngineText(927)); break;
        // No text is set: instead of a message, HandleError puts the user back into the field.
        case 504: case 505: case 507: case 509: alert.kind = ErrorAlert::kBackToField; break;
        case 510: {
            DBFieldError field(code);
            // The name stays "?" when the error carries no field, when the field has no file user
            // to look it up in, or when the lookup gives an empty name.
            std::string name = "?";
            if (field.Retrieve(error) && field.GetFileUser()) {
                const unistring fieldName = DBField(*field.GetFileUser(), field.GetFieldSpec()).GetMemberData(KName);
                if (!fieldName.empty()) name = StringWithUnistring(fieldName);
            }
            show(EngineText(791, {name}));
            break;
        }
        case 601: show(L("ErrorPrintHeaderFooterTooLarge")); break;
        case 602: show(L("ErrorPrintBodyTooLarge")); break;
        case 700: show(EngineText(945)); break;
        case 711: show(EngineText(946)); break;
        // The six codes and their messages run in parallel: 722 gives 937 and 727 gives 942.
        case 722: case 723: case 724: case 725: case 726: case 727: show(EngineText(937 + (code - 722))); break;
        case 733: show(EngineText(943)); break;
        case 802: case 20404: case 20405: show(StringWithUnistring(error.GetFileOpenErrorMessage())); break;
        case 805: show(FormatText(L("ErrorDamagedFile"), {StringWithUnistring(error.GetFileName())})); break;
        case 807: show(FormatText(L("ErrorNotQuillarexFile"), {StringWithUnistring(error.GetFileName())})); break;
        case 808: show(EngineText(919)); break;
        case 809: show(L("ErrorNoStorageSpace")); break;
        case 821: show(EngineText(788, {ExtraText(error)})); break;
        case 1408: show(EngineText(926, {ExtraText(error)})); break;
        case 1413: show(EngineText(924)); break;
        case 1501: case 1502: case 1503: case 1504: case 1505: case 1506: case 1507:
            // Parallel ranges again: 1501 gives 947 and 1507 gives 953.
            show(EngineText(947 + (code - 1501)));
            break;
        case 2007: show(L("ErrorNoRecordsPresent")); break;
        case 2009: show(EngineText(944)); break;
        case 2036: show(EngineText(784)); break;
        case 2040: {
            ErrorCount counts;
            if (counts.Retrieve(error))
                show(EngineText(101, {std::to_string(counts.mOrdinal), std::to_string(counts.mSecondCount)}));
            else
                show(EngineText(101, {"?", "?"}));
            break;
        }
        case 2045: show(EngineText(925, {StringWithUnistring(ScriptStep::GetName(stepID, true))})); break;
        case 2052: show(L("ConfirmQueryNoRecords")); break;
        case 2053: show(L("ConfirmQueryInvalid")); break;
        case 2054: show(EngineText(932)); break;
        case 3851: show(EngineText(377)); break;
        case 4100: show(L("ErrorNoFieldActive")); break;
        case 4601: show(L("ErrorPartialTextDisplayedInActive")); break;
        case 4700: show(EngineText(521, {ExtraText(error)})); break;
        case 4701: show(EngineText(522, {ExtraText(error)})); break;
        case 8206: show(L("ErrorNonIndexableField")); break;
        case 8404: show(EngineText(785)); break;
        case 20605: show(L("ErrorWiFiUnavailable")); break;
        case -1:
            // The general failure has no text of its own: one that carries what failed says it.
            if (const ErrorString carried(error); !carried.mString.empty()) {
                alert.kind = ErrorAlert::kAlert;
                alert.title = L("Error");
                alert.text = StringWithUnistring(carried.mString);
                break;
            }
            // Without a carried text, -1 is shown like a code that is not listed.
            [[fallthrough]];
        default:
            alert.kind = ErrorAlert::kAlert;
            alert.title = L("Error");
            alert.text = StringWithUnistring(ZRB::ErrorToString(error));
            break;
    }
    return alert;
}

// Shows what DescribeError worked out and returns when the user has answered. Callers may pass a
// result of 0: it is described as nothing to show, which is why OpenFileWithWindow and
// OpenFileUserFailed call this without testing first.
void ClientSession::HandleError(const DBError& error) const {
    const ErrorAlert alert = DescribeError(error);
    switch (alert.kind) {
        case ErrorAlert::kNothing:
            break;
        case ErrorAlert::kAlert: {
            InputAlertView view(alert.title, alert.text, L("OK"), {});
            RunModalAlert(view);
            break;
        }
        case ErrorAlert::kLostLockQuestion:
            if (DoConfirmAlert(alert.title, alert.text, L("Revert"), L("Cancel"), std::nullopt) == 2) {
                // Revert without asking again, in the front window, once this alert is gone.
                std::unique_ptr<ScriptStep> step = CreateScriptStepForCommandID(kRevertRecordCommand, nullptr);
                if (step) {
                    step->SetFlag(ScriptStep::kNoDialog, true);
                    // Shared ownership keeps the step alive until the posted lambda runs, which
                    // may be after this method has returned.
                    auto posted = std::make_shared<ScriptStepObject>(std::move(step), GetWindowByIndex(0));
                    PerformOnMainThread([posted] { if (gAppDelegate) gAppDelegate->performScriptStep(posted); }, false);
                }
            }
            break;
        case ErrorAlert::kRecordLocked: {
            QXWindowModel* front = GetWindowByIndex(0);
            // The lock dialog sends its message through the front window's file user; with no
            // window there is none, and the plain alert takes its place.
            if (!front) {
                InputAlertView view(alert.title, alert.text, L("OK"), {});
                RunModalAlert(view);
                break;
            }
            RecordLockController controller(alert.text, StringWithUnistring(GetSessionName()), alert.holders, error,
                                            RecordLockController::LockManagerSender(front->GetFileUser()));
            controller.showRecordLockedAlert();
            break;
        }
        case ErrorAlert::kBackToField: {
            // A field the user is editing failed its validation: the user goes back to it.
            QXWindowModel* front = GetWindowByIndex(0);
            ActiveObjectBase* active = front ? front->GetActiveObject() : nullptr;
            DBFieldError field{int(error)};
            // Nothing happens unless a field is active and the error names one. There is no
            // message in that case either.
            if (active && active->IsFieldKind() && field.Retrieve(error)) {
                // The error may lack a file user; the front window's then stands in. The portal
                // row comes from the active object, so the user returns to the row he was editing.
                const DBFileUser* file = field.GetFileUser() ? field.GetFileUser() : &front->GetFileUser();
                front->GetDataEntryModel().GotoField(*file, field.GetFieldSpec(), active->GetPortalRow());
            }
            break;
        }
    }
    if (alert.report) QXSession::HandleError(error);
}

// Fills info with the login to try, or returns 1 when the user cancels the prompt. It is called
// again with kAuthRetry after a refusal, and bit 0 of info.mFlags carries over whether the user
// was already asked. A keychain login leaves that bit 0, so a refusal clears the login and prompts
// with empty fields; a typed login sets it to 1, so a refusal is explained first.
DBError ClientSession::Authenticate(const DBError& lastError, unsigned long flags, const UniversalPath& path,
                                    DBAuthenticationInfo& info, unistring*& newPassword) {
    // Bits of the hook's flags beyond the engine's retry, no-guest and asked-at-once: any
    // of them means a host connection rather than a file.
    constexpr unsigned long kConnectionBits = 0x78;
    constexpr int kPasswordExpired = 211;
    DBError result = 0;
    bool retried = (info.mFlags & 0x1) != 0;
    gPauseImaging.store(true);

    if (flags & kAuthRetry) {
        if (int(lastError) == kPasswordExpired) {
            // Copies are kept because info is written to below, while the old password is needed
            // for every round of the loop.
            unistring oldPassword = info.GetPassword(), chosen;
            for (;;) {
                const DBError answer = ScriptRuntime::InvokeChangePasswordUI(info.GetUserName(), oldPassword, chosen);
                if (int(answer) == ScriptRuntime::kPasswordsDiffer) {
                    // The two entries of the new password did not match: the user is told and
                    // asked again. Success and the other answers leave the loop.
                    HandleError(answer);
                    continue;
                }
                if (answer == 0) {
                    // The string is made with new and handed out through the reference, so it
                    // outlives this call. A set pointer also skips the login prompt further down.
                    newPassword = new unistring(chosen);
                    // The login goes on with the old password, the new one being passed
                    // separately. The user name is copied first because it is read from the very
                    // object being changed.
                    info.SetToUserNamePassword(unistring(info.GetUserName()), oldPassword);
                }
                break;
            }
            // Overwrites the characters of both local strings once the loop is done with them. The
            // string behind newPassword is a separate one and keeps its content.
            std::fill(chosen.begin(), chosen.end(), 0);
            std::fill(oldPassword.begin(), oldPassword.end(), 0);
            retried = true;
        } else {
            // A login the user typed was refused: say why. One found in the keychain was
            // refused: ask afresh, without a message and with empty fields.
            if (retried) HandleError(lastError);
            else info.SetToPredefined(DBAuthenticationInfo::kAuthNone);
            retried = true;
        }
    }

    // Also reached after an expired password when the change was not completed and the caller
    // passed in no new password; retried is then true, so the prompt appears without a look at the
    // keychain.
    if (!newPassword) {
        const bool connection = (flags & kConnectionBits) != 0;
        std::optional<std::string> guest;
        if (!(flags & kAuthNoGuest)) guest = StringWithUnistring(DBUserAccount::sGuestAccountName);
        std::optional<std::string> service;
        // A service name is given for a file, made from its normalized path; for a host connection
        // it stays absent.
        if (!connection) service = StringWithUnistring(GetNormalizedPath(path).GetUserEntryFormat());
        AuthenticationController view(connection ? kLoginTitleConnect : kLoginTitleFile,
                                      StringWithUnistring(path.GetBasename() + path.GetExtension()), guest, guest,
                                      service);
        // The order of the tests matters: the keychain is consulted on a first attempt only, and
        // not when the caller wants the user asked at once. When it has an entry, view holds that
        // login and no prompt appears.
        if (retried || (flags & kAuthAskedAtOnce) || !view.retrieveFromKeychain()) {
            // Fields are filled from the last login, except for a guest, whose name is not offered
            // as an account.
            if (info.GetType() != DBAuthenticationInfo::kAuthGuest) {
                view.accountName = StringWithUnistring(info.GetUserName());
                view.password = StringWithUnistring(info.GetPassword());
            }
            if (!view.promptUser()) result = DBError(1);
            retried = true;
        }
        if (result == 0) info.SetToUserNamePassword(GetUnistringValue(view.accountName), GetUnistringValue(view.password));
    }
    // Read back at the top of the next call for the same info.
    info.mFlags = retried ? 1 : 0;
    return result;
}

// Called when a referenced file did not open. Reports the error, then in suitable cases lets the
// user pick another file and opens that one into out. The value returned is the original error or
// the result of the second attempt.
DBError ClientSession::OpenFileUserFailed(const DBError& error, const HBAbstractKey& reference,
                                          const DBFileUser& referencing, RefCountedObjPtr<DBFileUser>& out) {
    constexpr int kNotAuthorized = 825, kCannotConvert = 816, kNoRemoteAccess = 20604;
    // On the main thread the method gives up before any dialog, with code 1, which DescribeError
    // keeps silent.
    if (IsMainThread()) return DBError(1);
    gPauseImaging.store(true);
    // A reference to an external SQL data source has no file to look for.
    if (reference.Length() > 0 && reference.Length() < 5) {
        HBSerialKey<5> key;
        key.Set(reference.Bytes() + 1, int(reference.Length()));
        if (referencing.GetForeignDataSource(key, false)) {
            HandleError(error);
            return error;
        }
    }
    const int code = int(error);
    if (code == kNotAuthorized) {
        // The runtime learns of the refusal, but the user sees no message and no file picker.
        GetScriptRuntime().SetLastError(error);
        return error;
    }
    HandleError(error);
    // Here the message is enough: the user cancelled, picking another file is no remedy, or a
    // script captures errors and must not be held up by a picker.
    if (code == 1 || code == kCannotConvert || code == kNoRemoteAccess || GetScriptRuntime().GetErrorCapture())
        return error;
    // The user is asked for the missing file; the one picked is opened in its place.
    const std::string prompt =
        FormatWithValue(Platform::UI::LocalizedString("PromptForMissingFile"), StringWithUnistring(error.GetFileName()));
    std::shared_ptr<UniversalPathObject> picked = FileAndHostBrowser::specifyFileViaParentController("", prompt);
    if (!picked || !picked->filePath()) return DBError(DBError::kFileMissing);
    // The replacement is opened with the login of the file that refers to it.
    const DBError opened = OpenFileUser(out, *picked->filePath(), &referencing, referencing.GetAuthenticationInfo(), 0);
    if (int(opened) != kNotAuthorized) HandleError(opened);
    // Set on success too, so that the runtime's last error becomes 0 and the first failure no
    // longer counts.
    GetScriptRuntime().SetLastError(opened);
    return opened;
}

DBError ClientSession::SaveForHibernation() {
    // Without a window there is no state to save, and that is a success.
    if (!GetWindowByIndex(0)) return 0;
    return QXSession::SaveForHibernation();
}

QXWindowModel* ClientSession::OpenFileWithWindow(const UniversalPath& path, const DBAuthenticationInfo& login) {
    constexpr long kOpenFileTask = 300;
    Task task(kOpenFileTask, path.mType != UniversalPath::kType_QXNet ? 1 : 0, 0, 0);
    task.Begin();
    task.Continue(task.GetCurrentValue());
    RefCountedObjPtr<DBFileUser> fileUser;
    DBError error = OpenFileUser(fileUser, path, nullptr, login, 0);
    QXWindowModel* window = nullptr;
    if (error == 0) {
        // The window stays null when the opened object is not a QXFileUser; the caller gets null
        // for that as well as for a failed open.
        if (auto* file = dynamic_cast<QXFileUser*>(fileUser.Get())) window = OpenWindow(*file, false, true);
    }
    // The task ends before the error is shown, so it is not still running while an alert waits for
    // the user.
    task.End();
    HandleError(error);
    fileUser = nullptr;
    return window;
}

void WebViewerPruner::operator()(QXWindowModel* window) {
    if (!window) return;
    ELOManager& manager = window->GetELOManager();
    // Rows marked between BeginUpdate and EndUpdate count as in use. A window that is not the
    // current one marks none.
    manager.BeginUpdate();
    // The current record's row stays. The rows a list shows on screen would stay too; the
    // list's drawn rows are not known here yet, so a list keeps only its current record's.
    if (gAppDelegate && gAppDelegate->currentWindow() == window && window->HasAnyELOInstances()) {
        if (const DBCursor* cursor = window->GetCursor()) manager.MarkRowInUse(cursor->GetRowKey().GetSerialKeyValue());
    }
    manager.EndUpdate(initialise, 100);
    // The flag passed to EndUpdate keeps its starting value for the first window only; the later
    // windows of this pass get false.
    initialise = false;
}

namespace {

// The name the idle texts give a file's host: the host's own, else its address; a file on
// the device is on "localhost".
unistring IdleHostName(const ClientFileUser& file) {
    const RCConnection* connection = file.GetHostConnection();
    if (!connection) return GetUnistringValue("localhost");
    if (!connection->mPeerHostName.empty()) return connection->mPeerHostName;
    const unistring address = connection->mNetAddress.GetAddressString();
    return address.empty() ? GetUnistringValue("localhost") : address;
}

}  // namespace

// Warns about files that near their time-out and disconnects those well past it. It first sorts
// the files into two lists and acts afterwards, since disconnecting can change the session's list.
// The lists hold references, so the file users stay alive meanwhile.
void ClientSession::ProcessIdleTimeOuts() {
    if (!HBEngine::sEngine) return;
    const unsigned long idle = HBEngine::sEngine->SecondsIdle();
    if (idle <= kIdleQuietSeconds) return;
    std::vector<RefCountedObjPtr<QXFileUser>> warn, close;
    for (const RefCountedObjPtr<QXFileUser>& user : GetQXFileUsers()) {
        auto* file = dynamic_cast<ClientFileUser*>(user.Get());
        if (!file || !file->IsOpen()) continue;
        const unsigned long timeOut = file->GetIdleTimeOut();
        if (timeOut == 0) continue;
        // With a lead of 30 and a time-out of 600, say, a file is warned from 571 to 630 idle
        // seconds and closed from 631 on. The lead is added to idle in the second test rather than
        // taken from timeOut, because the values are unsigned and a short time-out would wrap
        // around.
        if (idle > timeOut + kIdleWarningLead) close.push_back(user);
        else if (timeOut < idle + kIdleWarningLead && !file->HasFlag(0x4)) warn.push_back(user);
    }
    for (const RefCountedObjPtr<QXFileUser>& user : warn) {
        const auto& file = static_cast<const ClientFileUser&>(*user);
        DBNotifyPkg package;
        package.mSenderName = IdleHostName(file);
        package.mMessage = GetUnistringValue(
            FormatWithValue(Platform::UI::LocalizedString("IdleCloseFile"), StringWithUnistring(file.GetDisplayName())));
        user->NotifyCloseRequest(kDBAttnCloseFile, package, DBMesgAddr());
    }
    for (size_t i = 0; i < close.size(); ++i) {
        RefCountedObjPtr<QXFileUser>& user = close[i];
        // One message covers the whole pass: it goes out with the first file closed, and not at
        // all when a warning was given above.
        if (warn.empty() && i == 0) {
            DBNotifyPkg package;
            package.mSenderName = IdleHostName(static_cast<const ClientFileUser&>(*user));
            package.mMessage = GetUnistringValue(FormatWithValue(Platform::UI::LocalizedString("HostIdleDisconnect"),
                                                                 StringWithUnistring(package.mSenderName)));
            // Sent before Disconnect, while the connection can still supply the host's name.
            user->NotifyCloseRequest(kDBAttnMessage, package, DBMesgAddr());
        }
        user->Disconnect(false, unistring(), false);
    }
}

void ClientSession::OnIdle(bool inModalState) {
    QXSession::OnIdle(inModalState);
    // Static, so it keeps its count between calls. Calls one and two take the else branch; the
    // third prunes and starts over.
    static int slowDown = 0;
    if (++slowDown > 2) {
        slowDown = 0;
        WebViewerPruner pruner;
        ForEachWindowDo(pruner);
    } else {
        // The photographs held in memory get their views.
        WebViewController::signalUpdateFinished();
    }
}

bool ClientSession::PutTextToScrap(const Text& text, const DBFileUser* source, int encoding) {
    const bool put = QXSession::PutTextToScrap(text, source, encoding);
    // The scrap is copied to the clipboard whatever the engine returned.
    UpdatePasteboard();
    return put;
}

// Copies the scrap to the system clipboard, as a picture if it holds one that can be read, else as
// text. PNG goes out unchanged and GIF as PNG; otherwise the first of TIFF, BMP and JPEG present
// goes out as JPEG.
void ClientSession::UpdatePasteboard() {
    using Platform::UI::ReencodeImage;
    DBData& scrap = *GetScrap();
    const char* mime = nullptr;
    std::string picture;
    const DBBinaryData* container = scrap.GetBinaryData();
    // A picture is looked for only in a container with a SIZE stream, the one SyncWithPasteboard
    // writes beside its pictures.
    if (container && container->GetIndex(QuadChar::kType_SIZE) >= 0) {
        if (container->GetIndex(QuadChar::kType_PNG) >= 0) {
            if (auto bytes = StreamBytes(*container, QuadChar::kType_PNG)) picture = std::move(*bytes);
            mime = Platform::UI::kMimePNG;
        } else if (container->GetIndex(QuadChar::kType_GIFf) >= 0) {
            if (auto bytes = StreamBytes(*container, QuadChar::kType_GIFf))
                if (auto png = ReencodeImage(*bytes, "png")) picture = std::move(png->bytes);
            mime = Platform::UI::kMimePNG;
        } else {
            for (QuadChar type : {QuadChar::kType_TIFF, QuadChar::kType_BMP, QuadChar::kType_JPEG}) {
                if (container->GetIndex(type) < 0) continue;
                if (auto bytes = StreamBytes(*container, type)) {
                    if (type == QuadChar::kType_JPEG) {
                        picture = std::move(*bytes);
                    } else if (auto jpeg = ReencodeImage(*bytes, "jpeg", 80)) {
                        picture = std::move(jpeg->bytes);
                    }
                }
                mime = Platform::UI::kMimeJPEG;
                break;
            }
        }
    }
    std::string text;
    // Also the way out when a picture stream could not be read or converted: picture is still
    // empty, and mime is then not used.
    if (picture.empty()) {
        // Translate changes its object, so it works on a copy and the scrap keeps its own type.
        DBData copy(scrap);
        copy.Translate(nullptr, kDBText, Locale::kSystem);
        text = StringWithDBData(copy);
    }
    PerformOnMainThread([&] {
        Clipboard& board = Clipboard::General();
        if (!picture.empty()) board.setData(mime, picture);
        else board.setString(text);
        // Remembering the count right after the write lets SyncWithPasteboard recognise this
        // content as the session's own.
        mPasteboardChangeCount = board.changeCount();
    }, true);
}

// Brings the clipboard into the scrap if it has changed since the last exchange in either
// direction. Pictures take precedence over text.
void ClientSession::SyncWithPasteboard() {
    using namespace Platform::UI;
    int32_t count = 0;
    bool png = false, jpeg = false, image = false;
    // The count and the offered types are taken in one visit to the main thread, which owns the
    // clipboard. The lambda writes to locals, so the call has to wait.
    PerformOnMainThread([&] {
        Clipboard& board = Clipboard::General();
        count = board.changeCount();
        png = board.hasType(kMimePNG);
        jpeg = board.hasType(kMimeJPEG);
        image = board.hasImage();
    }, true);
    if (count == mPasteboardChangeCount) return;
    DBData& scrap = *GetScrap();
    scrap.Clear();

    // The picture: PNG, else JPEG, else any picture the pasteboard offers (as PNG).
    std::optional<std::string> bytes;
    const char* mime = png ? kMimePNG : jpeg ? kMimeJPEG : image ? kMimePNG : nullptr;
    if (mime) {
        bytes = WaitForRead([mime](Reader done) { Clipboard::General().readData(mime, kMaxClipboardImage, std::move(done)); });
    }
    std::optional<EncodedImage> asJPEG;
    // Re-encoding does three things: it shows that the bytes are a picture, supplies the width and
    // height, and makes the JPEG stream. If it fails, the text is tried instead.
    if (bytes) asJPEG = ReencodeImage(*bytes, "jpeg", 80);
    if (asJPEG) {
        DBBinaryData* container = scrap.GetBinaryData(true);
        // Width, then height, each as two bytes with the high one first: 640 by 480 becomes 02 80
        // 01 E0.
        const unsigned char size[4] = {uint8_t(unsigned(asJPEG->width) >> 8), uint8_t(asJPEG->width),
                                       uint8_t(unsigned(asJPEG->height) >> 8), uint8_t(asJPEG->height)};
        container->Add(QuadChar::kType_SIZE, sizeof size, size);
        // Only bytes the clipboard itself offered as PNG are kept as such; in the other cases the
        // JPEG stands alone.
        if (png) container->Add(QuadChar::kType_PNG, (unsigned long)bytes->size(), bytes->data());
        container->Add(QuadChar::kType_JPEG, (unsigned long)asJPEG->bytes.size(), asJPEG->bytes.data());
    } else {
        const std::optional<std::string> text =
            WaitForRead([](Reader done) { Clipboard::General().readText(std::move(done)); });
        // Line feeds and CR LF pairs as well as the Unicode line and paragraph separators.
        std::string lines;
        // Without a text this refers to the empty string, so the scrap ends up with an empty text.
        const std::string& in = text ? *text : lines;
        std::string crs;
        for (size_t i = 0; i < in.size(); ++i) {
            // A CR before an LF is dropped and the LF becomes the CR, so a CR LF pair gives one
            // line end and not two: "a\r\nb\nc" turns into "a\rb\rc". A lone CR stays.
            if (in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n') continue;
            crs += in[i] == '\n' ? '\r' : in[i];
        }
        TextBuffer buffer;
        buffer.Set(GetUnistringValue(crs));
        // 13 is the carriage return, so the separators left over end up the same as the line ends
        // converted above.
        buffer.ReplaceAllNewLines(13);
        unistring converted;
        buffer.Get(converted, 0, buffer.GetLength());
        scrap.SetAsText(converted, Locale(Locale::kSystem), kDBText);
    }
    // Stored once the scrap is filled, so the next call returns early until the clipboard changes
    // again.
    PerformOnMainThread([&] { mPasteboardChangeCount = Clipboard::General().changeCount(); }, true);
}

// Works out the text, title and buttons of a question without asking it. A question that needs no
// answer comes back with asked unset, and ConfirmActionChoice then opens no dialog. No and Yes are
// the buttons unless a case replaces them.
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
            // Outside a script there is nothing to continue, so no question is put.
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
                // The script may not be aborted here, so the first button is removed and Continue
                // is the only one left.
                q.first.reset();
                q.second = L("Continue");
            }
            break;
        case 400: case 401: case 500: case 501: case 502: case 508: case 2052:
            q.text = L(code == 401 ? "ConfirmQueryNoRecords" : "ConfirmQueryInvalid");
            // Set but empty, which differs from absent: the dialog then has no title instead of
            // "Confirm".
            title = "";
            q.first = L("ModifyFind");
            if (engine && engine->IsScriptRunning() && runtime.GetCurrentStepID() != 0) {
                // Cancel is offered in a running script only if the user may abort it. If not, the
                // second button is absent and the choice is between changing the find and going
                // on.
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
            // The error carries both a text and a number, and the format takes them in this order.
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
        // A code without a question here is left unasked.
        default: return {};
    }
    q.asked = true;
    q.title = title ? *title : L("Confirm");
    return q;
}

int ClientSession::ConfirmActionChoice(const DBError& question) const {
    const ConfirmQuestion q = DescribeConfirmation(question);
    // With nothing to ask, the answer is 1 without a dialog.
    if (!q.asked) return 1;
    return DoConfirmAlert(q.title, q.text, q.first, q.second, q.third);
}

}  // namespace Quarn
