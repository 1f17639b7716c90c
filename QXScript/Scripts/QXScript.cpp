/*
 * Keeps one script's definition word and steps in memory, reading each from the member's node on
 * first use and dropping it when the script is opened, committed, aborted or deleted. Both caches
 * are mutable, so const readers can fill or clear them. An open script answers for its name and
 * folder state from its own data, while a closed one asks the catalog's index. Access checks come
 * before the base class does any work.
 */
#include "QXScript/Scripts/QXScript.h"

#include "DBEngine/Catalogs/DBCustomOrderWithFolders.h"

#include <memory>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBRecoverInfo.h"
#include "HBAM/Positions/HBPosition.h"
#include "QXScript/Scripts/QXScriptCatalog.h"
#include "Support/Text/unistring.h"

namespace Quarn {

QXScript::QXScript(QXScriptCatalog& catalog, const HBAbstractKey& key)
    : DBCatalogMember(static_cast<DBCatalog&>(catalog), key), mStepList(*this) {}

QXScript::~QXScript() { mStepList.Unload(); }

// The constructor takes only a QXScriptCatalog, so this cast holds for every script.
QXScriptCatalog& QXScript::GetScriptCatalog() const { return dynamic_cast<QXScriptCatalog&>(GetCatalog()); }

void QXScript::Forget() const {
    mDefLoaded = false;
    mScriptDef = 0;
}

// Bytes 00 00 40 01 give 0x4001: kRunWithFullAccess plus kFolderStart. A missing node, or a value
// that is not exactly 4 bytes, gives 0, and that 0 is cached too until Forget.
QXScript::ScriptDef QXScript::GetScriptDef() const {
    if (!mDefLoaded) {
        mScriptDef = 0;
        HBPosition pos;
        if (SetupNodePos(pos, GetDataPosKey())) {
            unsigned char bytes[4] = {};
            uint32_t size = 0;
            if (pos.Get(KType, bytes, size, sizeof bytes) == HBPosition::kValue && size == 4)
                mScriptDef = ScriptDef(bytes[0]) << 24 | ScriptDef(bytes[1]) << 16 | ScriptDef(bytes[2]) << 8 | bytes[3];
            pos.Disassociate();
            Release();
        }
        mDefLoaded = true;
    }
    return mScriptDef;
}

void QXScript::PutScriptDef(bool force) {
    if (!force && !IsOpen()) return;
    // The word is fetched before the position is set up, because GetScriptDef may set up and
    // release a position of its own.
    const ScriptDef def = GetScriptDef();
    HBPosition pos;
    if (SetupNodePos(pos, GetDataPosKey())) {
        const unsigned char bytes[4] = {static_cast<unsigned char>(def >> 24), static_cast<unsigned char>(def >> 16),
                                        static_cast<unsigned char>(def >> 8), static_cast<unsigned char>(def)};
        pos.Put(KType, bytes, 4);
        pos.Disassociate();
        Release();
    }
    if (IsOpen()) mChanged = true;
}

// Both branches return the whole word, not only the folder bits, so callers must mask it as
// GetFolderEnd does.
long QXScript::GetFolderState() const {
    if (IsOpen()) return long(GetScriptDef());
    return GetScriptCatalog().GetFolderState(GetKey());
}

void QXScript::SetFolderState(long state) {
    // Only the low three bits are replaced: 0x4001 with state 2 becomes 0x4002, so the run flag
    // survives.
    mScriptDef = (GetScriptDef() & ~ScriptDef(kFolderBits)) | ScriptDef(state);
    mDefLoaded = true;
    PutScriptDef(false);
}

int QXScript::GetScriptAccess() const {
    // Access levels start at 1, so 0 can mean "not asked yet". ClearCachedData sets it back to 0.
    if (mAccess == 0) mAccess = GetScriptCatalog().GetScriptAccess(GetKey());
    return mAccess;
}

DBError QXScript::LoadScript(ScriptStepList& list) {
    const DBFileUser& user = GetCatalog().GetFileUser();
    // Running needs only kRunOnly here, whereas Open insists on kFullAccess.
    if (GetAccessMode() != kAccessLocal && !user.HasGlobalAccess() && GetScriptAccess() < kRunOnly)
        return kAccessDenied;
    HBPosition pos;
    if (!SetupNodePos(pos, GetDataPosKey())) return kScriptMissing;
    list.Load(pos, KStepList);
    pos.Disassociate();
    Release();
    return 0;
}

ScriptStepListIter QXScript::GetStepList() {
    if (!mStepList.IsLoaded()) (void)LoadScript(mStepList);
    return ScriptStepListIter(&mStepList);
}

void QXScript::SaveScript() {
    // A list that was never loaded is skipped, so committing a mere rename leaves the stored steps
    // untouched.
    if (!mStepList.IsLoaded() || !IsOpen()) return;
    HBPosition pos;
    if (!SetupNodePos(pos, GetDataPosKey())) return;
    mStepList.Save(pos, KStepList);
    pos.Disassociate();
    Release();
}

DBError QXScript::Open(bool force) {
    const DBFileUser& user = GetCatalog().GetFileUser();
    if (!IsOpen() && GetAccessMode() != kAccessLocal && !force && !user.HasGlobalAccess() &&
        GetScriptAccess() != kFullAccess)
        return kAccessDenied;
    // Steps and word are dropped before the base opens the member, so what is edited is read
    // afresh rather than taken from an earlier cache.
    mStepList.Unload();
    Forget();
    DBError error = DBCatalogMember::Open();
    // The framework's general codes become script ones: 8003 turns into 3313, and 10 into 104.
    if (error == kLockConflict) error = kScriptLocked;
    if (error == kMemberMissing) error = kScriptMissing;
    return error;
}

DBError QXScript::Commit(bool abortOnError, InteractiveErrorHandler* handler) {
    // Steps must be written while the script is still open, since SaveScript does nothing on a
    // closed one.
    SaveScript();
    return DBCatalogMember::Commit(abortOnError, handler);
}

void QXScript::Abort() {
    mStepList.Unload();
    Forget();
    DBCatalogMember::Abort();
}

DBError QXScript::Create(const HBAbstractKey* key) {
    if (!GetCatalog().GetFileUser().HasAccess(kManageScripts)) return kAccessDenied;
    return DBCatalogMember::Create(key);
}

DBError QXScript::Delete(InteractiveErrorHandler* handler) {
    if (!GetCatalog().GetFileUser().HasGlobalAccess() && GetScriptAccess() != kFullAccess) return kAccessDenied;
    return DBCatalogMember::Delete(handler);
}

DBError QXScript::Duplicate(const DBCatalogMember& source) {
    const DBFileUser& user = GetCatalog().GetFileUser();
    if (!user.HasAccess(kManageScripts)) return kAccessDenied;
    if (!user.HasGlobalAccess() && GetScriptCatalog().GetScriptAccess(source.GetKey()) != kFullAccess)
        return kAccessDenied;
    return DBCatalogMember::Duplicate(source);
}

unistring QXScript::GetName() const {
    if (IsOpen()) return GetMemberData(KName);
    return GetCatalog().GetMemberName(GetKey());
}

void QXScript::SetKey(const HBAbstractKey& key) {
    if (key == GetKey()) return;
    DBCatalogMember::SetKey(key);
}

DBError QXScript::DoCommitProcessing(InteractiveErrorHandler*) {
    mStepList.Unload();
    Forget();
    return 0;
}

DBError QXScript::DoDeleteProcessing(InteractiveErrorHandler*) {
    mStepList.Unload();
    Forget();
    return 0;
}

// Steps of an open script stay, as they may hold edits not yet saved. The definition word is
// dropped even then, so a word given to SetScriptDef must be put before this runs.
void QXScript::ClearCachedData() const {
    Forget();
    mAccess = 0;
    if (!IsOpen()) mStepList.Unload();
    DBCatalogMember::ClearCachedData();
}

bool QXScript::DoRecover(Task& task, RecoverInfo& info) {
    bool repaired = DBCatalogMember::DoRecover(task, info);
    if (GetName().empty()) {
        RecoverName(info, nullptr);
        // A name repair is counted only if the base reported none, so the two together count once
        // here. A step repair below adds its own count.
        if (!repaired) {
            ++info.mRepairedCount;
            repaired = true;
        }
    }
    if (!mStepList.IsLoaded()) (void)LoadScript(mStepList);
    if (mStepList.DoRecover(task, info)) {
        mChanged = true;
        ++info.mRepairedCount;
        repaired = true;
    }
    return repaired;
}

DBCatalogMember* QXScript::GetFolderEnd() const {
    if (!(GetFolderState() & kFolderStart)) return nullptr;
    QXScriptCatalog& catalog = GetScriptCatalog();
    DBByCustomOrderWithFolders<QXScriptCatalog, QXScript> walk(catalog, DBCatalog::DBMemberIterator::kBeginning);
    // The walk is first moved to this script's own entry, then on to the matching end, whose key
    // makes the new member.
    if (!walk.Get(GetKey()) || !walk.GetFolderEnd()) return nullptr;
    return new QXScript(catalog, walk.GetRow(walk.GetCurrentIndex()).mMemberKey);
}

}  // namespace Quarn
