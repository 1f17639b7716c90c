#pragma once
// The user-level session: the engine session with the list of windows in front-to-back
// order (hidden windows apart), the file users whose host or file was lost, the script
// runtime, the text clipboard and the idle step. Windows, file users and the runtime are
// made only through virtual factories, which the application shell overrides.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "DBEngine/Sessions/DBSession.h"
#include "QXUserModel/Windows/WindowFunctors.h"
#include "Support/Runtime/Mutex.h"

namespace Quarn {

class DBData;
class DBFileReference;
class QXFileUser;
class QXWindowModel;
class ScriptRuntimeBase;
class SwapIStream;
class Text;
struct XRect;

class QXSession : public DBSession {
public:
    // Question and error codes: an operation held back for a trigger script, a file that
    // stays open because another one uses it, reconnecting lost files.
    enum : int { kHeldForTrigger = 3000, kStillReferenced = 13, kReconnect = 20610 };
    // Window trigger events of opening and closing a file.
    enum : unsigned short { kOpenFileEvent = 201, kCloseFileEvent = 202 };

    explicit QXSession(const DBAuthenticationInfo& login);
    ~QXSession() override;

    // ---- factories ----
    RefCountedObjPtr<DBFileUser> CreateFileUserObject(DBFile* file, HBFile* cacheFile) override;
    DBError FinishFileUserObject(DBFileUser& fileUser, bool newFile) override;
    virtual QXWindowModel* CreateWindowObject(const QXFileUser& fileUser, const HBAbstractKey& layout,
                                              const unistring* name, const XRect* rect) const;
    virtual QXWindowModel* CreateWindowObject(const QXWindowModel& source, const HBAbstractKey& layout,
                                              const unistring* name, const XRect* rect) const;
    virtual ScriptRuntimeBase* CreateScriptRuntime() const;
    ScriptRuntimeBase& GetScriptRuntime() const;
    // The runtime when one was made (none is made for asking).
    ScriptRuntimeBase* PeekScriptRuntime() const { return mScriptRuntime.get(); }

    // ---- window lists ----
    void AddWindow(QXWindowModel& window) const;
    bool RemoveWindow(QXWindowModel& window) const;
    size_t GetWindowCount() const;
    size_t GetMinimizedCount() const;
    // Shown and minimized windows first, then hidden ones; null past all.
    QXWindowModel* GetWindowByIndex(unsigned short index) const;
    void ForEachWindowDo(WindowForEachFunctor& functor) const;
    QXWindowModel* FindWindowIf(WindowFindIfFunctor& functor) const;
    QXWindowModel* GetWindowByName(const unistring& name) const;
    QXWindowModel* FindWindowByID(long id) const;
    virtual void OnWindowListChange() const {}

    // ---- opening and closing windows ----
    QXWindowModel* OpenWindow(const QXFileUser& fileUser, const QXWindowModel* source, const unistring* name,
                              const XRect* rect, bool hidden, bool runOpenScript, const HBAbstractKey* layout);
    QXWindowModel* OpenWindow(const QXFileUser& fileUser, bool hidden, bool runOpenScript);
    // A window on the file a reference leads to: the current window when it is that
    // file's, else as the form above; null when the file cannot be had or is not there.
    QXWindowModel* OpenWindow(const DBFileReference& reference, bool hidden, bool runOpenScript, QXWindowModel* current);
    virtual DBError CloseWindow(QXWindowModel& window, bool closeFile);
    DBError PerformOnCloseScript(QXWindowModel& window);

    // ---- file users ----
    DBError CloseFileUser(RefCountedObjPtr<DBFileUser>& fileUser) override;
    DBError CloseAllFileUsers() override;
    void CloseAllDeadFileUsers();
    void CloseUnreferencedFiles();
    void MarkReferencedFiles(const QXWindowModel* ignore);
    // Whether the file user is among the session's open ones.
    bool IsOpenFileUser(const DBFileUser& fileUser) const;
    LockableList<DBFileUser>& GetDisconnectedFiles() const { return mDisconnectedFiles; }
    // The file users the session holds, one per open file.
    std::vector<RefCountedObjPtr<QXFileUser>> GetQXFileUsers() const;

    // ---- idle, errors and questions ----
    virtual void OnIdle(bool inModalState);
    void OnIdleFiles();
    void OnIdlePlugIns();
    // The idle level handed to plug-ins: 3 a script runs or is about to, 2 one is paused,
    // 1 the user was active in the last 30 seconds, else 0.
    int GetPlugInIdleLevel() const;
    void HandlePostedError();
    virtual void HandleError(const DBError& error) const;
    virtual bool ConfirmAction(const DBError& question) const;
    // A question with two choices: 1 the first, 3 the second, anything else cancels.
    virtual int ConfirmActionChoice(const DBError& question) const { return ConfirmAction(question) ? 1 : 2; }
    virtual void ErrorParamText(const unistring&, const unistring&, const unistring&, const unistring&) {}
    DBError ReconnectDeadFiles();
    static bool FilesCanReconnect(LockableList<DBFileUser>& files);
    static void SetFilesCanReconnect(LockableList<DBFileUser>& files, bool can);
    void SetReconnectEnabled(bool enabled) { mReconnectEnabled = enabled; }
    uint32_t GetIdleWindowIndex() const { return mIdleWindowIndex; }

    // ---- the saved session ----
    // No trigger runs while the session is written; the process ends afterwards.
    DBError SaveForHibernation() override;
    // Restores with triggers held off, so no opening script or trigger runs.
    DBError RestoreFromHibernation() override;
    // Makes a window of the file on the saved layout and name and restores the rest of it
    // from the stream; the window stays hidden. The window's restore error.
    DBError OpenWindowFromHibernation(QXFileUser& fileUser, const unistring& name, const HBAbstractKey& layout,
                                      SwapIStream& stream, QXWindowModel** opened = nullptr);

    // ---- clipboard ----
    DBData* GetScrap();
    virtual bool PutTextToScrap(const Text& text, const DBFileUser* source, int encoding);
    virtual bool GetTextFromScrap(Text& text, bool styled, const DBFileUser* destination, int encoding);

    // ---- data-access scope ----
    QXWindowModel* mContextWindow = nullptr;
    bool mDataAccessFlag = false;

private:
    // Holds the file user for as long as it is open in the session.
    void Hold(QXFileUser& fileUser);
    void Release(const DBFileUser& fileUser);
    DBError CaptureClose(int kind, QXWindowModel* window, bool last);

    bool mImportFlags[2] = {true, true};
    bool mReconnectEnabled = false;
    mutable std::unique_ptr<ScriptRuntimeBase> mScriptRuntime;
    mutable std::deque<QXWindowModel*> mWindows;        // guarded by mWindowsLock
    mutable std::deque<QXWindowModel*> mHiddenWindows;  // guarded by mWindowsLock
    mutable uint32_t mMinimizedCount = 0;               // guarded by mWindowsLock
    mutable SharingLock mWindowsLock;
    mutable LockableList<DBFileUser> mDisconnectedFiles;
    uint32_t mIdleWindowIndex = 0;
    std::unique_ptr<DBData> mScrap;
    mutable Mutex mHeldMutex;
    std::vector<RefCountedObjPtr<QXFileUser>> mHeld;  // guarded by mHeldMutex

    friend class CloseWindowTrigger;
    friend class CloseFileTrigger;
    friend class CloseAllFilesTrigger;
};

}  // namespace Quarn
