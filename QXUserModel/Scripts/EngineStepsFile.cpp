/*
 * Runs the script steps that open a file, close a file and set a window's timer, and holds two
 * path tests that get their session through an untyped context pointer. The step handlers read the
 * file reference through one helper, which answers KNull when the step has none, and open and
 * close test that key before building a DBFileReference. A foreign reference is connected or
 * disconnected; other references go to the session, which opens a window or closes the file user.
 * The modal window state is left before the session opens or closes anything and entered again
 * afterwards, so an early return between the two calls would leave it out of balance.
 */
#include "QXUserModel/Scripts/EngineScriptRuntime.h"

#include <climits>
#include <cstdlib>
#include <string>

#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Schema/DBFileRefCatalog.h"
#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Sessions/DBValueSelectors.h"
#include "DBEngine/Tables/DBForeignDataSource.h"
#include "DBEngine/Values/DBData.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "Support/Files/Directory.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextBuffer.h"

namespace Quarn {

// File and mail steps. The open-file, close-file and timer steps are the device's: its
// dispatcher calls these handlers; the engine's dispatcher has no case for them.

namespace {

constexpr int32_t kOpenHidden = 0x100;
constexpr int kNoTargetWindow = 112;
constexpr int kTimerIntervalInvalid = 5;

// KNull covers both a step without the flag and a missing item list, so a caller can pass the list
// pointer unchecked.
HBSerialKey<5> StepFileReference(const ScriptStep& step, DBCatalogItemList* items) {
    HBSerialKey<5> reference;
    reference = KNull;
    if (items && step.HasFlag(ScriptStep::kHasFileReference)) reference = step.GetFileReferenceKey(*items);
    return reference;
}

bool NamesAFile(const HBAbstractKey& reference) {
    return !(reference == KUnknown) && !(reference == KNull) && !reference.IsEmpty();
}

// The path with every symbolic link and step resolved; empty when it cannot be had.
std::string RealPath(const UniversalPath& path) {
    FilePlatformSpec spec;
    if (path.MakePlatformSpec(spec, true) != 0 || spec.IsEmpty()) return std::string();
    // PATH_MAX is the size realpath needs for its result. It fails for a path that does not exist,
    // which the caller sees as an empty string.
    char resolved[PATH_MAX];
    if (!::realpath(spec.c_str(), resolved)) return std::string();
    return resolved;
}

// Whether folder is root or lies inside it, both real paths.
bool IsAtOrBelow(const std::string& folder, const std::string& root) {
    // Empty means RealPath failed, and that must not match. The test also has to come first
    // because root.back() on an empty string is undefined.
    if (root.empty() || folder.empty()) return false;
    if (folder == root) return true;
    // The closing slash keeps the match to whole folder names: root /a/doc becomes /a/doc/, so
    // /a/docs does not match while /a/doc/x does. A root of / already ends in one.
    const std::string prefix = root.back() == '/' ? root : root + "/";
    return folder.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// handled comes back true on the path that opens a window, where the last error is already set
// here. Connecting a source and asking for a file leave it false, and their outcome is the return
// value.
DBError EngineScriptRuntime::DoOpenFile(bool& handled) {
    handled = false;
    ExitModalWindowState();
    const bool hidden = mCurrentStep.HasFlag(kOpenHidden);
    DBError error = 0;
    const HBSerialKey<5> key = StepFileReference(mCurrentStep, GetCurrentListPtr());
    QXFileUser* fileUser = GetFileUser();
    if (NamesAFile(key) && fileUser) {
        // Holds a reference for the length of the block, so the file user outlives the connect or
        // the opening of the window.
        RefCountedObjPtr<DBFileUser> hold(fileUser);
        DBFileReference reference(*fileUser, key);
        if (reference.IsForeignReference()) {
            DBForeignDataSource* source = fileUser->GetForeignDataSource(key, true);
            if (!source) {
                error = kExternalSource;
            } else {
                // The step always tries again, whatever an earlier attempt met.
                source->SetConnectFailed(false);
                error = source->Connect();
            }
        } else {
            // The outcome is recorded before the window opens: what goes wrong while the
            // file opens is the session's to report, not the step's.
            handled = true;
            SetLastError(0);
            (void)mSession.OpenWindow(reference, hidden, true, nullptr);
        }
    } else {
        // Reached when the step names no file, and also when no file user is there to resolve the
        // name against.
        error = DoAskOpenFile(hidden);
    }
    EnterModalWindowState();
    return error;
}

// No file is asked for here, so a step without a usable reference ends as cancelled.
DBError EngineScriptRuntime::DoAskOpenFile(bool) { return kCancelled; }

// Closes the current file unless the step names another one. Having nothing open to close is not
// an error and gives 0.
DBError EngineScriptRuntime::DoCloseFile() {
    QXFileUser* current = GetFileUser();
    RefCountedObjPtr<DBFileUser> file(current);
    if (current && mCurrentStep.HasFlag(ScriptStep::kHasFileReference)) {
        const HBSerialKey<5> key = StepFileReference(mCurrentStep, GetCurrentListPtr());
        if (NamesAFile(key)) {
            DBFileReference reference(*current, key);
            if (reference.IsForeignReference()) {
                // A source is disconnected, never closed, once the file's windows have
                // committed what they hold.
                DBError error = current->CommitAllWindows(false);
                // A failed commit leaves the source connected, so the held changes can still be
                // written.
                if (error != 0) return error;
                DBForeignDataSource* source = current->GetForeignDataSource(key, true);
                return source ? source->Disconnect() : DBError(kExternalSource);
            }
            std::vector<UniversalPath> paths;
            reference.GetUniversalPathList(paths);
            // Once another file is named, the current one must stop being the target. If the
            // search finds nothing, the pointer stays empty and the step ends with 0 rather than
            // closing the running file.
            file = RefCountedObjPtr<DBFileUser>();
            RefCountedObjPtr<DBFileUser> found;
            if (mSession.FindFileUser(found, paths, current, nullptr)) file = found;
        }
    }
    if (!file || !file->IsOpen()) return 0;
    ExitModalWindowState();
    const DBError error = mSession.CloseFileUser(file);
    // Set whether or not the close succeeded.
    mIdleFilesPending = true;
    EnterModalWindowState();
    return error;
}

// Answers yes for an existing file whose real folder is at or below the session's temporary folder
// or the running file's documents folder. Whatever cannot be resolved counts as no.
bool EngineScriptRuntime::FileIsServerReadable(const UniversalPath& path, void* context, bool exists) {
    QXSession* session = static_cast<QXSession*>(context);
    if (!session || !exists) return false;
    // A step up anywhere in the folders is refused outright, resolved or not.
    for (unsigned short unit : path.mPath)
        if (unit == UniversalPath::kCharParentDirectory) return false;
    // The real folder of the real file, so that a link in an allowed folder cannot lead
    // outside it.
    std::string file = RealPath(path);
    const size_t slash = file.rfind('/');
    if (file.empty() || slash == std::string::npos) return false;
    // /a/b.txt gives /a, while /b.txt gives / because the part before its slash is empty.
    const std::string folder = slash == 0 ? std::string("/") : file.substr(0, slash);

    const Directory temporary = session->GetTempSessionDirectory();
    if (temporary.GetUniversalPath().IsValid() && IsAtOrBelow(folder, RealPath(temporary.GetUniversalPath())))
        return true;

    // The documents folder of the file whose steps are running.
    EngineScriptRuntime* runtime = dynamic_cast<EngineScriptRuntime*>(&session->GetScriptRuntime());
    const QXFileUser* running = runtime ? runtime->GetFileUser() : nullptr;
    if (!running) return false;
    // The buffer must go back, so no return may come between this test and the release. A failed
    // GetValue leaves documents empty, which is looked at after the release.
    DBData* value = DBData::GrabTempBuffer();
    if (!value) return false;
    unistring documents;
    if (running->GetValue(static_cast<unsigned short>(kDBDocumentsPathOp), nullptr, 1, *value) == 0) {
        const TextBuffer& units = value->GetAsText().GetTextBuffer();
        units.Get(documents, 0, units.GetLength());
    }
    DBData::ReleaseTempBuffer(value);
    if (documents.empty()) return false;
    unistring entry = UniversalPath::kType_File;
    entry.push_back(static_cast<unsigned short>(':'));
    entry += documents;
    UniversalPath documentsPath;
    if (!documentsPath.SetUserEntryFormat(entry)) return false;
    return IsAtOrBelow(folder, RealPath(documentsPath));
}

// Adds to a plain existence test: a true exists is passed on, and a path that is not kType_QXNet
// stays false.
bool EngineScriptRuntime::NetFileExist(const UniversalPath& path, void* context, bool exists) {
    if (exists) return true;
    QXSession* session = static_cast<QXSession*>(context);
    if (!session || path.mType != UniversalPath::kType_QXNet) return false;
    const std::vector<UniversalPath> paths{path};
    RefCountedObjPtr<DBFileUser> fileUser;
    if (session->FindFileUser(fileUser, paths, nullptr, nullptr) && fileUser && fileUser->IsOpen()) return true;
    // The search may have left a file user that is not open, so the pointer is cleared before it
    // receives the probe's result.
    fileUser = RefCountedObjPtr<DBFileUser>();
    if (session->OpenFileUser(fileUser, path, nullptr, DBAuthenticationInfo::sEmptyInfo, 0) != 0 || !fileUser)
        return false;
    (void)session->CloseFileUser(fileUser);
    return true;
}

DBError EngineScriptRuntime::InstallOnTimerScript() {
    QXWindowModel* window = GetWindow(true);
    if (!window) return kNoTargetWindow;
    DBData interval;
    DBError error = SolveCalculation(interval, 1, 1, false, nullptr, window);
    if (error == 0) {
        const double seconds = interval.GetAsNumber().AsFloat();
        // Written as a negated comparison so that NaN is refused together with zero and negative
        // intervals.
        if (!(seconds > 0)) {
            error = kTimerIntervalInvalid;
        } else {
            HBSerialKey<5> script;
            // A step without a target script passes KUnknown on to the window.
            script = KUnknown;
            if (mCurrentStep.HasFlag(ScriptStep::kTargetScript)) script = mCurrentStep.GetInlineKey();
            DBCatalogItemList* items = GetCurrentListPtr();
            RefCountedObjPtr<DBCalcFormula> parameter;
            if (items && mCurrentStep.HasFlag(ScriptStep::kHasCalculation)) parameter = mCurrentStep.GetCalculation(*items, 0);
            window->SetOnTimer(StepFileReference(mCurrentStep, items), script, parameter.Get(), seconds);
            return 0;
        }
    }
    // What failed leaves no timer behind.
    HBSerialKey<5> none;
    none = KUnknown;
    window->SetOnTimer(none, none, nullptr, 0);
    return error;
}

}  // namespace Quarn
