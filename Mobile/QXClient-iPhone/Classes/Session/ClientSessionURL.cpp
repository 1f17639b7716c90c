// Opening a launch URL: the file it names (below Documents, already open, on a host, or a
// document handed over through Documents/Inbox) with its login, then, for a script URL and
// once the user agrees, the script it names with its parameter and variables.
#include <string>

#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileError.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBVarMap.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Network/RCNetAddress.h"
#include "Mobile/QXClient-iPhone/Classes/App/LaunchURL.h"
#include "Mobile/QXClient-iPhone/Classes/App/QXClientAppDelegate.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/App/WrapperObjects.h"
#include "Mobile/QXClient-iPhone/Classes/Browser/RecentFilesList.h"
#include "Mobile/QXClient-iPhone/Classes/Dialogs/ModalAlert.h"
#include "Mobile/QXClient-iPhone/Classes/Session/ClientFileUser.h"
#include "Mobile/QXClient-iPhone/Classes/Session/ClientSession.h"
#include "Mobile/QXClient-iPhone/Classes/Session/ScriptRuntime.h"
#include "Platform/UI/Format.h"
#include "Platform/UI/Texts.h"
#include "QXScript/Scripts/QXScript.h"
#include "QXScript/Scripts/QXScriptCatalog.h"
#include "QXUserModel/Scripts/ScriptStackElement.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "Support/Files/Directory.h"
#include "Support/Files/File.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Runtime/Task.h"
#include "Support/Locale/Locale.h"

namespace Quarn {
namespace {

constexpr int kCannotOpen = 802;

bool EqualsNoCase(const unistring& a, const char* b) {
    const std::string text = StringWithUnistring(a);
    if (text.size() != std::char_traits<char>::length(b)) return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// A document another program handed over lands in Documents/Inbox: it is moved up into
// Documents, under the next free name when its own is taken, and Inbox goes. When the
// copy fails it is opened where it is.
void MoveUpFromInbox(UniversalPath& path) {
    const unsigned long count = path.CountPathElements();
    if (!path.IsValid() || count < 2 || !EqualsNoCase(path.GetPathElement(count - 1), "Inbox") ||
        !EqualsNoCase(path.GetPathElement(count - 2), "Documents"))
        return;
    UniversalPath inbox = path;
    inbox.mName.clear();
    UniversalPath target = inbox;
    target.SetToParent();
    target.mName = path.mName;
    if (File::Exists(target)) MakeDupFileName(target, unistring());
    File from(path, File::kDataFork);
    File to(target, File::kDataFork);
    if (from.Copy(to, File::kDefaultCopyBufferSize) != 0) {
        if (gAppDelegate) gAppDelegate->Log("handed over file opened in place");
        return;
    }
    from.Delete();
    // Inbox goes with what else is in it; an error there is of no consequence.
    (void)inbox.Delete();
    path = target;
}

// The script's own name, as the file spells it.
std::string ScriptName(QXFileUser& file, const HBSerialKey<5>& key, const std::string& asked) {
    QXScript script(file.GetScriptCatalog(), key);
    const unistring name = script.GetName();
    return name.empty() ? asked : StringWithUnistring(name);
}

}  // namespace

bool MakeLaunchPath(const LaunchURL& url, UniversalPath& path) {
    path.Clear();
    switch (url.kind) {
    case LaunchURL::kLocal: {
        path.mType = UniversalPath::kType_File;
        for (const std::string& folder : url.folders) {
            path.mPath += GetUnistringValue(folder);
            path.mPath.push_back(UniversalPath::kCharPathSeparator);
        }
        path.mName = GetUnistringValue(url.name);
        const Directory* documents = Directory::GetDirectory(Directory::kDocumentsDirectory);
        if (!documents || path.SetAbsoluteFrom(documents->GetUniversalPath()) != 0) path.Clear();
        break;
    }
    case LaunchURL::kHosted: {
        RCNetAddress address;
        if (url.host.empty()) address.SetDontCareAddress();
        else address.SetAddress(GetUnistringValue(url.host));
        address.SetPort(url.port);
        MakePathFromNetAddress(path, address, 0, GetUnistringValue(url.name));
        break;
    }
    case LaunchURL::kFile: {
        std::string posix = "/";
        for (const std::string& folder : url.folders) posix += folder + "/";
        posix += url.name;
        if (!path.SetCommandLineFormat(GetUnistringValue(posix))) path.Clear();
        break;
    }
    case LaunchURL::kOpenFile:
    case LaunchURL::kOther:
        break;
    }
    return path.IsValid();
}

DBAuthenticationInfo LaunchLogin(const LaunchURL& url) {
    DBAuthenticationInfo login;
    // An open file is found by name alone: its login stays its own.
    if (url.kind == LaunchURL::kOpenFile || !url.hasUserInfo) return login;
    if (!url.user.empty())
        login.SetToUserNamePassword(GetUnistringValue(url.user), GetUnistringValue(url.password));
    else if (!url.password.empty())
        login.SetToUserNamePassword(GetUnistringValue(url.password), GetUnistringValue(url.password));
    return login;
}

QXWindowModel* ClientSession::OpenFileWithWindow(const std::string& text) {
    constexpr long kOpenURLTask = 300;
    Task task(kOpenURLTask, 1, 0, 0);
    task.Begin();
    task.Continue(task.GetCurrentValue());
    LaunchURL url;
    const LaunchURLError refused = ParseLaunchURL(text, url);
    task.Continue(task.GetCurrentValue());
    if (refused != LaunchURLError::kNone) {
        if (gAppDelegate) gAppDelegate->Log(std::string("url refused: ") + LaunchURLErrorText(refused));
        // Shown as a file that cannot be opened, named by the URL's scheme alone: the
        // rest of it is what could not be read.
        DBError error;
        const unistring name = GetUnistringValue(url.scheme + ":");
        error.Set(DBFileError(kCannotOpen, Error(kCannotOpen), name, name, name));
        task.End();
        HandleError(error);
        return nullptr;
    }
    UniversalPath path;
    if (url.kind == LaunchURL::kOpenFile) {
        RefCountedObjPtr<DBFileUser> open;
        if (FindFileUser(open, GetUnistringValue(url.name), nullptr) && open && open->GetDatabaseFile())
            if (HBFile* storage = open->GetDatabaseFile()->GetStorageFile()) path = storage->GetUniversalPath();
    } else if (MakeLaunchPath(url, path) && url.kind == LaunchURL::kFile) {
        MoveUpFromInbox(path);
    }
    const DBAuthenticationInfo login = LaunchLogin(url);
    task.Continue(task.GetCurrentValue());
    QXWindowModel* window = nullptr;
    if (path.IsValid()) {
        window = OpenFileWithWindow(path, login);
        // Opened from a link, the file is one of the recent files as if it had been chosen:
        // a hosted one under its host's name.
        if (window) {
            auto* fileUser = dynamic_cast<ClientFileUser*>(&window->GetFileUser());
            RecentFilesList::addToRecentFileList(UniversalPathObject(&path, &login),
                                                 fileUser ? fileUser->GetHostConnection() : nullptr);
        }
    }
    if (window && url.isScript && !url.script.empty()) {
        QXFileUser& file = window->GetFileUser();
        HBSerialKey<5> key{std::in_place, 0};
        if (file.GetScriptCatalog().GetKeyByName(GetUnistringValue(url.script), key, false)) {
            // Any program can hand over such a link: the script runs only when the user
            // says so, and No leaves the file open with nothing run.
            const std::string fileName = StringWithUnistring(file.GetDisplayName());
            const std::string question = Platform::UI::FormatText(
                Platform::UI::LocalizedString("ConfirmURLScript"), {ScriptName(file, key, url.script), fileName});
            const int answer = DoConfirmAlert("", question, Platform::UI::LocalizedString("No"),
                                              Platform::UI::LocalizedString("Yes"), std::nullopt);
            if (gAppDelegate) gAppDelegate->Log(answer == 1 ? "url script confirmed" : "url script declined");
            if (answer == 1) {
                DBData* parameter = nullptr;
                if (!url.param.empty()) {
                    parameter = DBData::GrabTempBuffer();
                    parameter->SetAsText(url.param, Locale(Locale::kSystem), kDBText);
                }
                auto& runtime = static_cast<ScriptRuntime&>(GetScriptRuntime());
                ScriptStackElementScript* frame = nullptr;
                const DBError called = runtime.CallScript(*window, key, parameter, 0, false, nullptr, &frame);
                if (called == 0 && frame) {
                    DBVarMap variables;
                    for (const auto& [name, value] : url.variables) {
                        auto* data = new DBData;
                        data->SetAsText(value, Locale(Locale::kSystem), kDBText);
                        variables.SetVariableValue(GetUnistringValue(name), data);
                    }
                    frame->GetScopedVars()->MoveVariablesFrom(variables);
                }
                if (gAppDelegate)
                    gAppDelegate->Log("url script called " + std::to_string(int(called)) + " with " +
                                      std::to_string(frame && called == 0 ? frame->GetScopedVars()->size() : 0) +
                                      " variables");
            }
        }
    }
    task.End();
    return window;
}

}  // namespace Quarn
