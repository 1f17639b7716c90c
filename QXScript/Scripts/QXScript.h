#pragma once
// One script of a file: a named catalog member with a 32-bit definition word (folder
// state, run with full access) and a step list loaded only when it is needed.
//
// Below the script's node: KType the definition word (4 bytes, most significant first;
// absent reads as 0), KStepList the steps, KItems the steps' parameter items.

#include <cstdint>

#include "DBEngine/Catalogs/DBCatalogMember.h"
#include "QXScript/Scripts/ScriptStepList.h"

namespace Quarn {

class QXScriptCatalog;

class QXScript : public DBCatalogMember {
public:
    using ScriptDef = uint32_t;
    enum : ScriptDef { kFolderStart = 0x1, kFolderEnd = 0x2, kFolderBits = 0x7, kRunWithFullAccess = 0x4000 };
    // Access levels a privilege set gives.
    enum : int { kNoAccess = 1, kRunOnly = 2, kFullAccess = 3 };
    enum : int {
        kAccessDenied = 9,
        kMemberMissing = 10,
        kScriptMissing = 104,
        kLockConflict = 8003,
        kScriptLocked = 3313
    };
    // The file option that allows managing scripts.
    static constexpr unsigned short kManageScripts = 0x800;

    QXScript(QXScriptCatalog& catalog, const HBAbstractKey& key);
    ~QXScript() override;

    ScriptDef GetScriptDef() const;
    void SetScriptDef(ScriptDef def) { mScriptDef = def; mDefLoaded = true; }
    // Stores the word when forced or open for change.
    void PutScriptDef(bool force);
    long GetFolderState() const override;
    void SetFolderState(long state) override;

    // The steps, loaded first when needed; an empty list when they cannot be.
    ScriptStepListIter GetStepList();
    ScriptStepList& GetStepListObject() { return mStepList; }
    DBError LoadScript(ScriptStepList& list);
    void SaveScript();

    DBError Open() override { return Open(false); }
    DBError Open(bool force);
    DBError Commit(bool abortOnError, InteractiveErrorHandler* handler) override;
    void Abort() override;
    DBError Create(const HBAbstractKey* key) override;
    DBError Delete(InteractiveErrorHandler* handler) override;
    // Needs the option to manage scripts and full access to the source.
    DBError Duplicate(const DBCatalogMember& source) override;
    unistring GetName() const override;
    void SetKey(const HBAbstractKey& key) override;
    DBError DoCommitProcessing(InteractiveErrorHandler* handler) override;
    DBError DoDeleteProcessing(InteractiveErrorHandler* handler) override;
    void ClearCachedData() const override;
    bool DoRecover(Task& task, RecoverInfo& info) override;
    // For a folder, a new member (owned by the caller) on its end entry in the custom order;
    // null otherwise, and when the order ends first (an unbalanced folder).
    DBCatalogMember* GetFolderEnd() const override;

    // The user's access level, asked once.
    int GetScriptAccess() const;

private:
    QXScriptCatalog& GetScriptCatalog() const;
    void Forget() const;

    mutable bool mDefLoaded = false;
    mutable ScriptDef mScriptDef = 0;
    mutable ScriptStepList mStepList;
    mutable int32_t mAccess = 0;
};

}  // namespace Quarn
