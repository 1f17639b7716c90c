/*
 * Answers for an engine file user what depends on the device, and passes what the host sends on to
 * the dialogs and the session. GetValue takes some selectors from the cached DeviceSizes, the
 * context window or the running keystroke trigger and leaves the rest to QXFileUser.
 * OnCloseRequest hands notices to the shared handler or stores the idle time-out, which
 * ClientSession::ProcessIdleTimeOuts reads later. OnDisconnect reports a lost host, then closes
 * the session's files that use the same connection. The sizes are shared between threads under one
 * lock, and gDisconnecting is one flag for the whole process.
 */
#include "Mobile/QXClient-iPhone/Classes/Session/ClientFileUser.h"

#include <atomic>
#include <fstream>
#include <mutex>
#include <string>

#include "Charting/Render/ChartHighLevelRenderer.h"
#include "DBEngine/Locks/DBNotifyPkg.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Remote/RCConnection.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/Input/KeystrokeTrigger.h"
#include "Mobile/QXClient-iPhone/Classes/Printing/QXPrintController.h"
#include "Mobile/QXClient-iPhone/Classes/Session/MessageDialogHandler.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/ClientWindow.h"
#include "QXScript/Profiles/PrintSettingsCommon.h"
#include "QXUserModel/Scripts/EngineScriptRuntime.h"
#include "QXUserModel/External/ELOInstance.h"
#include "QXUserModel/Windows/QXSession.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Runtime/ErrorString.h"

namespace Quarn {

namespace {

std::mutex gSizesLock;
DeviceSizes gSizes;  // guarded by gSizesLock

// A second loss of the connection while one is being reported is not reported again.
std::atomic<bool> gDisconnecting{false};

// The system's version: VERSION_ID of the os-release file, without quotes; at most a line
// of 64 characters is taken from it.
std::string SystemVersionString() {
    // The first file that has a VERSION_ID line decides. One that cannot be opened leaves its
    // stream false, so the loop goes on to the next path.
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream file(path);
        std::string line;
        while (file && std::getline(file, line)) {
            if (line.rfind("VERSION_ID=", 0) != 0) continue;
            // 11 is the length of VERSION_ID=, so the line VERSION_ID="12.4" gives "12.4" still in
            // its quotes, and the next step cuts it to 12.4. The size test there keeps a lone
            // quote from counting as a pair.
            std::string value = line.substr(11, 64);
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
                value = value.substr(1, value.size() - 2);
            return value;
        }
    }
    return "";
}

}  // namespace

DeviceSizes DeviceSizes::Get() {
    // The struct is copied whole under the lock, so a reader gets a width and a height that come
    // from the same Set.
    std::scoped_lock lock(gSizesLock);
    return gSizes;
}

void DeviceSizes::Set(const DeviceSizes& sizes) {
    std::scoped_lock lock(gSizesLock);
    gSizes = sizes;
}

MessageDialogHandler& ClientFileUser::Handler() {
    // Constructed on the first call; the language makes that happen once even when two threads
    // arrive together.
    static MessageDialogHandler handler;
    return handler;
}

ClientFileUser::ClientFileUser(QXSession& session, DBFile* file, HBFile* cacheFile)
    : QXFileUser(session, file, cacheFile) {
    SetStatsGathering(true);
    if (RCConnection* connection = GetHostConnection()) {
        connection->mStatsEnabled = true;
        // The figures read into this local are dropped at the end of the block; the call is made
        // for its effect on the connection.
        StatsItem<RCConnection::kStatCount> started;
        connection->GetAndResetStatsInfo(started, true);
    }
}

// OnCloseRequest gives the handler this object by reference, so the handler is told before the
// object goes away.
ClientFileUser::~ClientFileUser() { Handler().remove(*this); }

// Null is an ordinary answer here: no database file, a file that is not hosted, or no storage
// behind it. Callers test for it before they use the connection.
RCConnection* ClientFileUser::GetHostConnection() const {
    const DBFile* file = GetDatabaseFile();
    if (!file || !file->IsHosted()) return nullptr;
    const HBFile* storage = GetDatabaseStorage();
    return storage ? storage->mConnection : nullptr;
}

uint32_t ClientFileUser::GetFileID() const { return DBTransaction::GetFileId(*this); }

void ClientFileUser::GetPageFormat(PageFormatCommon& format) const {
    // Without a context window the format stays as the caller passed it in.
    if (const QXWindowModel* window = GetQXSession().mContextWindow) QXPrintController::PageFormatForWindow(*window, format);
}

DBError ClientFileUser::GetValue(const unsigned short& selector, const DBCursor* cursor, short repetition,
                                 DBData& value) const {
    // Cleared first, so that a case which returns DBError() without a window or trigger yields an
    // empty value and no error.
    value.Clear(kDBNone);
    auto number = [&](double n) {
        value.SetAsNumber(FixPt(n, 16), kDBNumber);
        return DBError();
    };
    auto text = [&](const unistring& units) { return value.SetAsText(units, GetLocale(), kDBText); };
    // Null both when there is no context window and when it is not a ClientWindow; the cases below
    // test it.
    auto* window = dynamic_cast<ClientWindow*>(GetContextWindow());
    // The keystroke of the innermost keystroke trigger running, if any.
    auto keystroke = [&]() -> const KeystrokeTrigger* {
        const auto* runtime = dynamic_cast<const EngineScriptRuntime*>(&GetScriptRuntime());
        TriggerState* state = runtime ? runtime->FindTriggerState(true) : nullptr;
        return state ? dynamic_cast<const KeystrokeTrigger*>(state->mAction.get()) : nullptr;
    };
    // One snapshot serves the whole call.
    const DeviceSizes sizes = DeviceSizes::Get();
    switch (selector) {
        case 1015:
            if (!window) return DBError();
            return number(window->GetUserMode() == QXWindowModel::kPreviewMode ? window->GetPreviewPageNumber()
                                                                               : window->GetPreviewPageIndex());
        case 1024: return number(sizes.screenHeight);
        case 1025: return number(sizes.screenWidth);
        case 1028: return text(GetUnistringValue(SystemVersionString()));
        case 1064: return number(sizes.frameHeight);
        case 1065: return number(sizes.frameWidth);
        case 1066: return window ? number(window->GetScrollableViewBounds().Height().mValue) : DBError();
        case 1067: return window ? number(window->GetScrollableViewBounds().Width().mValue) : DBError();
        case 1091: return keystroke() ? number(0) : DBError();
        case 1092: {
            const KeystrokeTrigger* trigger = keystroke();
            return trigger ? text(trigger->unistringValue()) : DBError();
        }
        case 1096: return window ? text(window->GetQuickFindText()) : DBError();
        default: return QXFileUser::GetValue(selector, cursor, repetition, value);
    }
}

void ClientFileUser::OnCatalogChange(const HBAbstractKey& key, const HBAbstractKey& member) const {
    QXFileUser::OnCatalogChange(key, member);
    if (!(key == KNull)) return;
    // A change of the whole catalog: the charts' pictures of this file are drawn anew.
    QXChart::IChartHighLevelRenderer* renderer = QXChart::IChartHighLevelRenderer::GetDefaultRenderer();
    if (!renderer) return;
    HBSerialKey<5> all;
    all = KNull;
    renderer->FlushAllCaches(all, nullptr, this);
    if (QXWindowModel* window = GetContextWindow()) {
        const QuadChar chart = QuadChar::kObjType_Chart;
        window->GetELOManager().SetNeedSourceLevel(nullptr, 3, false, &chart);
    }
}

void ClientFileUser::OnCloseRequest(const unsigned long& kind, const DBNotifyPkg& package, const DBMesgAddr&) {
    switch (kind) {
        case kCloseRequest: Handler().addCloseNotification(*this, package, false); break;
        case kCloseAllRequest: Handler().addCloseNotification(*this, package, true); break;
        // A user who passes HasAccess(2) gets 0, which ProcessIdleTimeOuts takes as no time-out.
        // The atomic store lets that method read the value without a lock.
        case kIdleTimeOutRequest: mIdleTimeOut.store(HasAccess(2) ? 0 : package.mValue); break;
        default: Handler().addMessageNotification(*this, package); break;
    }
}

void ClientFileUser::OnDisconnect(const unsigned long& id, const DBNotifyPkg& package) {
    // exchange returns the former value, so of several calls that overlap one goes on and the
    // others leave at once.
    if (gDisconnecting.exchange(true)) return;
    // The loop at the end closes this file user too; the extra reference keeps the object alive
    // until the method returns.
    RefCountedObjPtr<DBFileUser> self(this);
    QXSession& session = GetQXSession();
    RCConnection* connection = GetHostConnection();
    DBError error(kConnectionLost);
    // The host's own message travels inside the error; ClientSession::DescribeError fetches it
    // through ExtraText for code 821.
    error.Set(ErrorString(kConnectionLost, package.mMessage));
    session.HandleError(error);
    QXFileUser::OnDisconnect(id, package);
    gDisconnecting.store(false);
    if (!connection) return;
    // Each pass works on a copy of the list, because closing a file changes the session's own. The
    // loop ends when the list is empty or a pass has not shortened it. With three files, two of
    // them on the lost connection, the first pass leaves one, the second closes nothing, and 1 ==
    // 1 ends it.
    for (;;) {
        const auto files = session.GetFileUserListCopy();
        if (files.empty()) break;
        for (const auto& held : files) {
            auto* file = dynamic_cast<ClientFileUser*>(held.Get());
            if (!file || file->GetHostConnection() != connection) continue;
            RefCountedObjPtr<DBFileUser> closing(held);
            (void)session.CloseFileUser(closing);
        }
        if (session.GetFileUserListCopy().size() == files.size()) break;
    }
}

}  // namespace Quarn
