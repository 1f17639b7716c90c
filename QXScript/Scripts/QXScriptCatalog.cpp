/*
 * Answers questions about scripts from a compact index of names and definition words, and keeps
 * that index in step with the script nodes. Update changes a single entry and MixInRecover
 * rebuilds them all; both release the list position and then have the digest recomputed. Name,
 * folder and access lookups read the same entries, and the access level decides which names are
 * shown. Iterators, locking errors and the right to open the index are also settled here.
 */
#include "QXScript/Scripts/QXScriptCatalog.h"

#include "Support/Runtime/Task.h"

#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Schema/DBPrivileges.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBLogger.h"
#include "DBEngine/Sessions/DBRecoverInfo.h"
#include "DBEngine/Sessions/DBResource.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/CRC.h"
#include "Support/Text/unistring.h"

namespace Quarn {

namespace {

using EntryKey = HBKey<HBAbstractKey::kMaxLength>;
constexpr int kScriptLike = 8;
constexpr unsigned long kLogIndexRebuilt = 94;
constexpr unsigned long kEngineGroup = 129;
constexpr unsigned long long kUntitledText = 137;

// An absent word, another kind of entry or a size other than 4 reads as 0, the same rule
// QXScript::GetScriptDef follows on the script's own node.
QXScript::ScriptDef ReadWord(HBPosition& node) {
    unsigned char bytes[4] = {};
    uint32_t size = 0;
    if (node.Get(KType, bytes, size, sizeof bytes) != HBPosition::kValue || size != 4) return 0;
    return QXScript::ScriptDef(bytes[0]) << 24 | QXScript::ScriptDef(bytes[1]) << 16 |
           QXScript::ScriptDef(bytes[2]) << 8 | bytes[3];
}

template <class Iterator>
Iterator* NewIterator(QXScriptCatalog& catalog) {
    return new Iterator(new QXScript(catalog, KUnknown), DBCatalog::DBMemberIterator::kBeginning);
}

}  // namespace

// ---- the index ----

const HBAbstractKey& M_ScriptIndexList::GetOrderedListKey() const { return KList; }

// The script should be open when its name may have changed: a closed one takes GetName from this
// very index, so a new name would go unnoticed. Deleting reports a change without checking whether
// an entry was there.
bool M_ScriptIndexList::Update(const DBCatalogMember& member, bool deleting) {
    const auto* script = dynamic_cast<const QXScript*>(&member);
    if (!script) return false;
    HBPosition pos;
    if (!SetupListPos(pos)) return false;
    bool changed = false;
    if (deleting) {
        pos.Delete(member.GetKey());
        changed = true;
    } else {
        const unistring name = script->GetName();
        const QXScript::ScriptDef def = script->GetScriptDef();
        HBPosition node;
        bool same = false;
        if (node.GetAnchor(pos, member.GetKey())) {
            unistring stored;
            // An empty stored name never counts as the same, so such an entry is rewritten each
            // time.
            same = node.IsWholeValue(node.Get(KName, stored)) && !stored.empty() && stored == name &&
                   ReadWord(node) == def;
        }
        if (!same) {
            node.SetAnchor(pos, member.GetKey());
            node.Put(KName, name);
            // A zero word is stored as no word at all, which ReadWord turns back into 0. A script
            // that loses its last flag must therefore have the old value deleted, or the index
            // would go on reporting it.
            if (def == 0) {
                node.Delete(KType);
            } else {
                const unsigned char bytes[4] = {static_cast<unsigned char>(def >> 24),
                                                static_cast<unsigned char>(def >> 16),
                                                static_cast<unsigned char>(def >> 8), static_cast<unsigned char>(def)};
                node.Put(KType, bytes, 4);
            }
            changed = true;
        }
        node.Disassociate();
    }
    // The list position is given back first, because RecalculateCRC sets up its own.
    ReleaseListPos(pos);
    if (changed) RecalculateCRC();
    return changed;
}

// Each entry adds its word as four bytes, most significant first, then its name: 0x4001 adds 00 00
// 40 01. The keys themselves are not fed in; they only set the order. An entry without a word adds
// four zero bytes. If the list cannot be reached, the digest of no input is stored, the same as
// for an empty index.
void M_ScriptIndexList::RecalculateCRC() {
    CRCContext context;
    context.Initialize();
    HBPosition pos;
    if (SetupListPos(pos)) {
        std::vector<EntryKey> keys;
        EntryKey entry;
        NullBlobProxy nothing;
        pos.GetBegin();
        while (pos.GetNext(entry, nothing) != HBPosition::kNoEntry) keys.push_back(entry);
        for (const EntryKey& key : keys) {
            HBPosition node;
            QXScript::ScriptDef def = 0;
            unistring name;
            if (node.GetAnchor(pos, key)) {
                def = ReadWord(node);
                node.Get(KName, name);
            }
            node.Disassociate();
            const unsigned char bytes[4] = {static_cast<unsigned char>(def >> 24), static_cast<unsigned char>(def >> 16),
                                            static_cast<unsigned char>(def >> 8), static_cast<unsigned char>(def)};
            context.Update(bytes, 4);
            context.Update(name);
        }
        ReleaseListPos(pos);
    }
    CRC digest;
    context.Finalize(digest);
    mCatalog->SetMemberData(KGlobal, digest.mBytes, sizeof digest.mBytes);
}

// Works in a fixed order: make sure the list exists, log, empty it, gather the script keys below
// items, then copy name and word for each. Clearing first removes entries whose script is gone.
void M_ScriptIndexList::MixInRecover(Task& task, HBPosition& items, RecoverInfo& info) {
    HBPosition pos;
    if (!SetupListPos(pos)) {
        // A destroyed index gets its node back before it is rebuilt.
        HBPosition index;
        if (mCatalog->SetupNodePos(index, KIndex)) {
            index.PutNodeIfMissing(KList);
            index.Disassociate();
            mCatalog->Release();
        }
        if (!SetupListPos(pos)) return;
    }
    const unistring names[2] = {mCatalog->GetCatalogName(),
                                DBResource::GetResourceString(RecoverInfo::kOrderingNameGroup, 0, 1)};
    info.mLog.Log(RecoverInfo::kLogTextGroup, kLogIndexRebuilt, 0, std::vector<unistring>(names, names + 2));
    // Keys are collected before anything is deleted, so the walk never runs over a list that is
    // changing under it.
    std::vector<EntryKey> old;
    EntryKey entry;
    NullBlobProxy nothing;
    pos.GetBegin();
    while (pos.GetNext(entry, nothing) != HBPosition::kNoEntry) old.push_back(entry);
    for (const EntryKey& k : old) pos.Delete(k);
    std::vector<EntryKey> scripts;
    items.GetBegin();
    for (int kind; (kind = items.GetNext(entry, nothing)) != HBPosition::kNoEntry;)
        if (kind == HBPosition::kNode && DBCatalog::DBMemberIterator::IsMemberKey(entry)) scripts.push_back(entry);
    long long number = 0;
    for (const EntryKey& k : scripts) {
        // A stop keeps the entries rebuilt so far; the digest is made over them.
        if (!task.Continue(number++)) break;
        HBPosition source;
        if (!source.GetAnchor(items, k)) continue;
        HBPosition target;
        target.SetAnchor(pos, k);
        unistring name;
        // A name that cannot be read whole is left out of the entry, and GetMemberName then shows
        // the substitute text for it.
        if (source.IsWholeValue(source.Get(KName, name))) target.Put(KName, name);
        unsigned char raw[4];
        uint32_t size = 0;
        // The word is copied as found, without checking for 4 bytes; a shorter one reads as 0
        // through ReadWord.
        if (source.Get(KType, raw, size, sizeof raw) == HBPosition::kValue) target.Put(KType, raw, size);
        target.Disassociate();
        source.Disassociate();
    }
    ReleaseListPos(pos);
    RecalculateCRC();
}

// ---- the catalog ----

QXScriptCatalog::QXScriptCatalog(const DBFileUser& fileUser)
    : DBCatalog(fileUser, KScriptDefs, kScriptLike), M_ScriptIndexList(static_cast<DBCatalog&>(*this)),
      M_DBNameList(static_cast<DBCatalog&>(*this)), M_DBCustomList(static_cast<DBCatalog&>(*this)) {}

// Bases are destroyed only after this body, so the index, name list and custom order still exist
// while Abort runs.
QXScriptCatalog::~QXScriptCatalog() {
    LeaveFileUser();
    if (mLock) Abort();
}

void QXScriptCatalog::GetCatalogKeyPath(HBAbstractKey& path) const { path = KScriptDefs; }

void QXScriptCatalog::GetDefaultOrdering(OrderingID& ordering, bool& showAll) const {
    ordering = kCustomOrder;
    showAll = true;
}

// Reads the index entry, not the script's node, so the answer is the word as of the last Update or
// rebuild. A script with no entry gives 0, which means no folder marks and no run flag.
QXScript::ScriptDef QXScriptCatalog::GetScriptDef(const HBAbstractKey& key) const {
    QXScript::ScriptDef def = 0;
    HBPosition pos;
    if (SetupNodePos(pos, KIndex)) {
        HBPosition node;
        EntryKey path;
        path.Concat(KList, key);
        if (node.GetAnchor(pos, path)) def = ReadWord(node);
        node.Disassociate();
        pos.Disassociate();
        Release();
    }
    return def;
}

long QXScriptCatalog::GetFolderState(const HBAbstractKey& key) const { return long(GetScriptDef(key)); }

// The order of checks matters. Global access wins outright, and folder starts and ends are open to
// everyone before privileges are looked at, so a restricted user still sees the folder structure.
int QXScriptCatalog::GetScriptAccess(const HBAbstractKey& key) const {
    const DBFileUser& user = GetFileUser();
    if (user.HasGlobalAccess()) return QXScript::kFullAccess;
    const QXScript::ScriptDef def = GetScriptDef(key);
    if (def & (QXScript::kFolderStart | QXScript::kFolderEnd)) return QXScript::kFullAccess;
    const DBPrivilegesRef privileges = user.GetPrivileges();
    const auto* set = dynamic_cast<const DBPrivilegeSet*>(privileges.Get());
    // A restricted user whose privilege set cannot be read reaches no script.
    if (!set) return QXScript::kNoAccess;
    const int access = set->GetApplicationAccess(KScriptDefs, key).q[0];
    // A script marked to run with full access is never editable by a restricted user: word 0x4000
    // with level 3 gives 2, while levels 1 and 2 stay as they are. With 2, LoadScript still works,
    // but Open without force and Duplicate refuse unless another of their conditions lets the user
    // through.
    if (access == QXScript::kFullAccess && (def & QXScript::kRunWithFullAccess)) return QXScript::kRunOnly;
    return access;
}

bool QXScriptCatalog::HasAccessToMember(const HBAbstractKey& key) const {
    return GetScriptAccess(key) != QXScript::kNoAccess;
}

unistring QXScriptCatalog::GetMemberName(const HBAbstractKey& key) const {
    unistring name;
    if (!key.IsEmpty() && GetScriptAccess(key) != QXScript::kNoAccess) {
        HBPosition pos;
        if (SetupNodePos(pos, KIndex)) {
            HBPosition node;
            EntryKey path;
            path.Concat(KList, key);
            if (node.GetAnchor(pos, path)) node.Get(KName, name);
            node.Disassociate();
            pos.Disassociate();
            Release();
        }
    }
    // An empty key, a denied script, a missing entry and an empty name all end in the same
    // substitute text, so callers cannot tell these cases apart.
    if (name.empty()) name = DBResource::GetResourceString(kEngineGroup, kUntitledText, 1);
    return name;
}

bool QXScriptCatalog::GetIndexDigest(unsigned char digest[16]) const {
    unsigned long length = 0;
    // A stored value of any other length counts as no digest, and the buffer should then be
    // ignored.
    return GetMemberData(KGlobal, digest, length, 16) && length == 16;
}

DBCatalogMember* QXScriptCatalog::MakeMember(const HBAbstractKey& key) { return new QXScript(*this, key); }

DBCatalog::DBMemberIterator* QXScriptCatalog::MakeIterator(OrderingID ordering) {
    switch (ordering) {
        case kKeyOrder:
            return NewIterator<DBKeyIterator<QXScriptCatalog, QXScript>>(*this);
        case kNameOrder:
            return NewIterator<DBNameIterator<QXScriptCatalog, QXScript>>(*this);
        case kCustomOrder:
            return NewIterator<DBCustomOrderIterator<QXScriptCatalog, QXScript>>(*this);
        // Orderings other than these three have no iterator here, so callers must be ready for
        // null.
        default:
            return nullptr;
    }
}

DBError QXScriptCatalog::Open() {
    const DBError error = DBCatalog::Open();
    // A lock conflict on the catalog gets its own code, 3315, distinct from the 3313 that
    // QXScript::Open gives for a single script.
    return error == QXScript::kLockConflict ? DBError(kCatalogLocked) : error;
}

DBError QXScriptCatalog::OpenIndex() {
    // The field is -1 until asked, then 0 or 1. The option to manage scripts is enough; otherwise
    // the privilege set must allow full access as its highest level for scripts. An unreadable set
    // counts as no.
    if (mIndexAccess == -1) {
        const DBFileUser& user = GetFileUser();
        bool may = user.HasAccess(QXScript::kManageScripts);
        if (!may) {
            const DBPrivilegesRef privileges = user.GetPrivileges();
            const auto* set = dynamic_cast<const DBPrivilegeSet*>(privileges.Get());
            may = set && set->GetMaxApplicationAccess(KScriptDefs, 0) == QXScript::kFullAccess;
        }
        mIndexAccess = may ? 1 : 0;
    }
    return mIndexAccess == 1 ? DBCatalog::OpenIndex() : DBError(QXScript::kAccessDenied);
}

void QXScriptCatalog::ClearCachedData() const {
    // Back to -1, so the next OpenIndex works the right out again from the user's current
    // privileges.
    mIndexAccess = -1;
    DBCatalog::ClearCachedData();
}

DBError QXScriptCatalog::DoCommitProcessing(InteractiveErrorHandler* handler) {
    NoteCustomOrderViewed();
    return DBCatalog::DoCommitProcessing(handler);
}

// A folder is a pair of separate entries, so its balance can only be judged over the whole order,
// not while recovering one script. QXScript::GetFolderEnd returns null for a start whose end is
// missing.
bool QXScriptCatalog::DoPostMemberRecover(Task& task, RecoverInfo& info) { return RecoverBalancedFolders(task, info); }

}  // namespace Quarn
