#include "DBEngine/Fields/RCFieldCalls.h"

#include <algorithm>
#include <memory>

#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Locks/DBLockError.h"
#include "DBEngine/Locks/DBLockManager.h"
#include "DBEngine/Locks/DBNotifications.h"
#include "DBEngine/Schema/DBPrivileges.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sessions/NetGuestFile.h"
#include "DBEngine/Sessions/NetHostInternalFileUser.h"
#include "DBEngine/Sessions/NetHostSession.h"
#include "DBEngine/Sets/DBIndexSet.h"
#include "DBEngine/Tables/DBTableMgr.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Remote/RCTransactionMap.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Runtime/Task.h"

namespace Quarn {

namespace {

using Path = HBKey<HBAbstractKey::kMaxLength>;

constexpr int kWriteFailed = 10;
constexpr DBLockType kReadLock = 6;
constexpr DBLockType kFieldEditLock = 9;
constexpr DBLockType kExclusiveLock = 10;
// Record selectors of the record access.
constexpr int kCreateRecords = 0;
constexpr int kEditRecords = 2;
constexpr unsigned long kSerialOptions = DBField::kAutoEnterSerial | DBField::kSerialOnCommit;
constexpr unsigned long kNeverIndexed = DBField::kNotIndexable | DBField::kGlobal | DBField::kUnstored;
constexpr unsigned long kTextIndexKinds = DBField::kIndexKind1 | DBField::kIndexKind2 | DBField::kIndexKind3;
constexpr unsigned long kJapaneseIndexKinds = DBField::kIndexKind2 | DBField::kIndexKind3;

Path FieldNodePath(const HBAbstractKey& table, const HBAbstractKey& field) {
    Path path{std::in_place, 0};
    path.Concat(table, KCatalog, KItems, field);
    return path;
}

// A lock conflict as the caller sees it: another user holds the field or its table's
// schema. The conflict's holder information goes with it.
DBError LockedByOther(const DBError& conflict) {
    DBLockError info;
    info.Retrieve(conflict);
    info.mCode = RCSerialize::kLockedByOther;
    DBError error;
    error.Set(info);
    return error;
}

DBError LockResult(const DBError& error) {
    return error == DBLockManager::kConflict ? LockedByOther(error) : error;
}

// The user's record access level to the table for a selector: the table's own answer when
// it has a run-time proxy, else the privilege set's, full with global access.
int RowAccessLevel(const DBFileUser& user, const HBSerialKey<5>& table, int selector) {
    if (const DBTableProxy* proxy = user.GetTableProxy(table)) return proxy->GetRowAccessLevel(selector);
    if (user.HasGlobalAccess()) return 1;
    const DBPrivilegesRef privileges = user.GetPrivileges();
    return privileges ? privileges->GetRowAccessLevel(table, selector) : 0;
}

bool IsWritable(const DBFileUser& user) {
    const DBFile* file = user.GetDatabaseFile();
    return file && file->GetStorageFile() && !file->IsReadOnly();
}

HBSerialKey<5> FieldKeyOf(const DBField& field) {
    HBSerialKey<5> key{std::in_place, 0};
    if (field.GetKey().Length() <= 5) key = field.GetKey();
    return key;
}

// The hosted file's link to its host, or null for a file on the device.
HBFile* HostedStorage(const DBFileUser& user) {
    const DBFile* file = user.GetDatabaseFile();
    return file && file->IsHosted() ? file->GetStorageFile() : nullptr;
}

// A lock error that came back in a reply, in the form the lock manager gives a conflict.
void AttachHolder(DBError& result, uint32_t localId, const HBAbstractKey& table, const unistring& name,
                  bool sameSession) {
    DBLockError info(result);
    info.mLockType = 0;
    info.mPath = Path{std::in_place, 0};
    HBSerialKey<5> id{std::in_place, 0};
    id.SetSerialKeyValue(localId);
    info.mPath.Concat(id, table);
    info.mHolderName = name;
    info.mSameSession = sameSession;
    result.Set(info);
}

// The host's file user of the file, when the caller's session is logged in to it over the
// calling connection; else null (nothing is done for an unknown caller).
RefCountedObjPtr<DBFileUser> HostFileUserFor(const RCTransaction& call, uint32_t fileId) {
    RefCountedObjPtr<NetGuestFile> record = NetHostSession::GetCallerGuestFile(call, fileId);
    if (!record) return nullptr;
    return RefCountedObjPtr<DBFileUser>(&record->GetHostFileUser());
}

// The bytes a text takes in a reply: its compressed form and its count.
uint32_t ReplySize(RCTransaction& sizing, const unistring& text) {
    sizing.ResetReplyPush();
    return sizing.Push(text) == 0 ? sizing.GetLength() : sizing.GetCapacity();
}

}  // namespace

// ---- serial numbers ----

RCTransaction* RCSerialize::CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                             uint32_t length) {
    return new RCSerialize(connection, capacity, buffer, length);
}

DBError RCSerialize::SerialValue(const DBFileUser& fileUser, const HBSerialKey<5>& table, const HBSerialKey<5>& field,
                                 unistring& text, long increment, unsigned long mode) {
    HBFile* hosted = HostedStorage(fileUser);
    if (!hosted) return HostSerialValue(fileUser, table, field, text, increment, mode);
    if (!hosted->mConnection) return kConnectionDown;
    RCSerialize call(*hosted->mConnection);
    if (fileUser.GetSession()) call.mSessionID = fileUser.GetSession()->GetID();
    return call.Call(hosted->GetRemoteMainFileId(), hosted->GetRemoteMainFileId(), table, field, text, increment, mode);
}

DBError RCSerialize::HostSerialValue(const DBFileUser& fileUser, const HBSerialKey<5>& table,
                                     const HBSerialKey<5>& field, unistring& text, long increment,
                                     unsigned long mode) {
    if ((mode & ~kModeMask) != 0) return kBadBuffer;
    const Path path = FieldNodePath(table, field);
    const DBLockUser holder(fileUser, DBLockManager::NextTransactionId());
    std::unique_ptr<DBLock> lock;
    DBError error = DBLockManager::Get().Lock(mode != 0 ? kExclusiveLock : kReadLock, holder, path,
                                              DBLockManager::kWaitForever, 0, lock);
    if (error != 0) return LockResult(error);
    if (!lock) return DBLockManager::kStopped;

    // From here on every path gives the lock back.
    HBPosition root, node;
    HBFile* storage = fileUser.GetDatabaseStorage();
    if (!storage || !root.SetAnchorToRoot(storage)) {
        error = kFileNotOpen;
    } else if (!node.GetAnchor(root, path)) {
        error = kFieldMissing;
    } else {
        if ((mode & kUseCallerText) == 0) {
            unistring stored;
            if (!node.IsWholeValue(node.Get(KSerialValue, stored)) || stored.empty())
                stored.assign(1, static_cast<unsigned short>('1'));
            text = stored;
        }
        if ((mode & kAdvance) == 0) {
            if (mode != 0 && !node.Put(KSerialValue, text)) error = kWriteFailed;
        } else {
            unistring next = text;
            DBDataArg::IncrementSerialNumber(next, FixPt(static_cast<long long>(increment), FixPt::kMinPrecision),
                                             fileUser.GetLocale());
            if (!node.Put(KSerialValue, next)) error = kWriteFailed;
        }
    }
    node.Disassociate();
    root.Disassociate();
    DBLockManager::Get().Unlock(*lock, 0, false);
    return error;
}

DBError RCSerialize::CheckSerialRequest(const DBField& field, unsigned long mode) {
    if ((mode & kModeMask) == 0) return 0;
    const DBFileUser& user = field.GetCatalog().GetFileUser();
    if (!IsWritable(user)) return kReadOnly;
    if (!field.Exists()) return field.GetAccessError(kFieldMissing);
    if ((field.GetOptions() & kSerialOptions) == 0) return kNoSerialOption;
    const HBSerialKey<5>& table = field.GetTableKey();
    if ((mode & kUseCallerText) != 0) {
        // A value set by hand: the field must be modifiable and some records editable.
        if (field.GetAccessLevel() != 3) return kFieldNotModifiable;
        if (RowAccessLevel(user, table, kEditRecords) == 0 && RowAccessLevel(user, table, kCreateRecords) == 0)
            return kNoRecordAccess;
    } else if (RowAccessLevel(user, table, kCreateRecords) == 0) {
        // A number drawn for a new record.
        return kNoRecordAccess;
    }
    return 0;
}

DBError RCSerialize::Call(uint32_t hostFileId, uint32_t localId, const HBSerialKey<5>& table,
                          const HBSerialKey<5>& field, unistring& text, long increment, unsigned long mode) {
    DBError error = ResetCallPush();
    if (error == 0) error = PushLocalId(hostFileId);
    if (error == 0) error = PushKey(table);
    if (error == 0) error = PushKey(field);
    if (error == 0) error = Push(text);
    if (error == 0) error = Push(static_cast<int32_t>(increment));
    if (error == 0) error = Push(static_cast<uint32_t>(mode));
    if (error == 0) error = Send();
    if (error != 0) return error;

    unistring answer;
    int32_t code = 0;
    if (Pop(answer) != 0 || Pop(code) != 0 || code != static_cast<int16_t>(code)) return kBadBuffer;
    DBError result(code);
    if (code == kLockedByOther) {
        unistring name;
        uint8_t sameSession = 0;
        if (Pop(name) != 0 || Pop(sameSession) != 0) return kBadBuffer;
        AttachHolder(result, localId, table, name, sameSession != 0);
    }
    text = answer;
    return result;
}

void RCSerialize::Perform() {
    uint32_t mode = 0, fileId = 0;
    int32_t increment = 0;
    unistring text;
    HBSerialKey<5> table{std::in_place, 0}, field{std::in_place, 0};
    DBError result;
    if (Pop(mode) != 0 || Pop(increment) != 0 || Pop(text) != 0 || PopKey(field) != 0 || PopKey(table) != 0 ||
        PopLocalId(fileId) != 0 || (mode & ~kModeMask) != 0) {
        result = kBadBuffer;
        text.clear();
    } else if (RefCountedObjPtr<DBFileUser> user = HostFileUserFor(*this, fileId); !user) {
        result = kUnknownFile;
        text.clear();
    } else {
        const DBField target(*user, table, field);
        result = CheckSerialRequest(target, mode);
        if (result == 0) result = HostSerialValue(*user, table, field, text, increment, mode);
        if (result != 0) text.clear();
    }

    ResetReplyPush();
    if (result == kLockedByOther) {
        DBLockError info;
        info.Retrieve(result);
        RCSerialize sizing(GetConnection(), GetCapacity());
        Push(static_cast<uint8_t>(info.mSameSession ? 1 : 0));
        PushCut(info.mHolderName, kMaxHolderName, 4 + ReplySize(sizing, text));
    }
    Push(static_cast<int32_t>(result.Code()));
    if (Push(text) != 0) {
        // A stored text too long for the reply is refused whole rather than sent cut.
        ResetReplyPush();
        Push(static_cast<int32_t>(kBadBuffer));
        Push(unistring());
    }
}

// ---- index builds ----

RCTransaction* RCBuildIndex::CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                              uint32_t length) {
    return new RCBuildIndex(connection, capacity, buffer, length);
}

DBError RCBuildIndex::CheckBuildRequest(const DBField& field, unsigned long wanted, bool& needed) {
    needed = false;
    wanted &= DBField::kIndexFlags;
    if (field.GetFieldCatalog().IsShadowTable()) return kCannotIndex;
    const unsigned long options = field.GetOptions();
    if ((options & wanted) == wanted) return 0;
    needed = true;
    const DBFileUser& user = field.GetCatalog().GetFileUser();
    if (!user.IsOpen()) return kFileNotOpen;
    if (!field.Exists()) return kFieldMissing;
    if (field.GetDataType() == kDBContainer || field.GetFieldType() == DBField::kSummary ||
        (options & kNeverIndexed) != 0 || (field.GetDataType() != kDBText && (wanted & kTextIndexKinds) != 0))
        return kCannotIndex;
    if ((wanted & kJapaneseIndexKinds) != 0 && field.GetIndexLanguage() != DBField::kJapanese) return kCannotIndex;
    if (!IsWritable(user)) return kReadOnly;
    if (field.IsOpen()) return kLockedByOther;
    return 0;
}

DBError RCBuildIndex::BuildIndex(const DBField& field, unsigned long wanted) {
    const DBFileUser& user = field.GetCatalog().GetFileUser();
    if (HBFile* hosted = HostedStorage(user)) {
        if (!hosted->mConnection) return kConnectionDown;
        RCBuildIndex call(*hosted->mConnection);
        if (user.GetSession()) call.mSessionID = user.GetSession()->GetID();
        DBError result = call.Call(field, wanted);
        Path path{std::in_place, 0};
        field.GetFieldNodePath(path);
        DBHandleIndexChange(user, path);
        // The host's notices of the build (and any that came before it) are taken now, so
        // that the caller goes on with the new index in view.
        if (DBSession* session = user.GetSession())
            if (DBNotifications* notices = session->GetNotifications())
                notices->ProcessNotifications(DBNotifications::kQueue1, true);
        return result;
    }
    // In place: a spoofing host acts for its guest and tells nobody but the others.
    const DBLockUser holder(user, DBLockManager::NextTransactionId());
    DBField target(field);
    return HostBuildIndex(target, wanted, holder, !user.IsUserSpoofed());
}

DBError RCBuildIndex::HostBuildIndex(DBField& field, unsigned long wanted, const DBLockUser& holder, bool notify) {
    const DBFileUser& user = field.GetCatalog().GetFileUser();
    const HBSerialKey<5>& table = field.GetTableKey();
    Path fieldPath{std::in_place, 0};
    field.GetFieldNodePath(fieldPath);
    DBLockManager& locks = DBLockManager::Get();

    std::unique_ptr<DBLock> fieldLock, indexLock, listLock;
    DBError error = locks.Lock(kFieldEditLock, holder, fieldPath, 0, 0, fieldLock);
    if (error != 0) return LockResult(error);
    if (!fieldLock) return DBLockManager::kStopped;

    // The build needs the index and the master record list for itself; without them it
    // gives back what it took and changes nothing.
    Path indexPath{std::in_place, 0}, listPath{std::in_place, 0};
    indexPath.Concat(table, KIndex, KEnd);
    listPath.Concat(table, KMasterList);
    error = locks.Lock(kExclusiveLock, holder, indexPath, DBLockManager::kWaitForever, 0, indexLock);
    if (error == 0 && !indexLock) error = DBLockManager::kStopped;
    if (error == 0) {
        error = locks.Lock(kReadLock, holder, listPath, DBLockManager::kWaitForever, 0, listLock);
        if (error == 0 && !listLock) error = DBLockManager::kStopped;
    }
    if (error != 0) {
        if (indexLock) locks.Unlock(*indexLock, 0, false);
        locks.Unlock(*fieldLock, 0, false);
        return LockResult(error);
    }

    if (const DBTableProxy* proxy = user.GetTableProxy(table)) proxy->ProcessNotifications();
    DBIndexSetPtr set;
    error = set.Reset(user, table, FieldKeyOf(field));
    // A field never indexed has no index node yet (107): the build makes it.
    if (set) error = set->AddFlavor(wanted, holder);

    // A failed build leaves no index flag, so that a later request tries again.
    const unsigned long options = error == 0 ? (field.GetOptions() | (wanted & DBField::kIndexFlags))
                                             : (field.GetOptions() & ~DBField::kIndexFlags);
    const DBCatalogMember::AccessMode mode = field.GetAccessMode();
    field.SetAccessMode(DBCatalogMember::kAccessDirect);
    field.OverrideOptions(options, true);
    field.SetAccessMode(mode);
    // Every user of the file whose working copy of the table's fields is loaded sees the
    // new flags there too, not only the one that asked for the build.
    const auto showFlags = [&](const DBTableProxy* proxy) {
        if (DBFieldCatalog* catalog = proxy ? proxy->PeekFieldCatalog() : nullptr) {
            DBField local(*catalog, field.GetKey());
            local.SetAccessMode(DBCatalogMember::kAccessLocal);
            local.OverrideOptions(options, true);
        }
    };
    showFlags(user.GetTableProxy(table));
    if (const DBFile* file = user.GetDatabaseFile()) {
        for (LockableListLoop<DBSession> loop(DBSession::sSessionList); !loop.Done(); loop.Advance()) {
            DBSession* session = loop.Current();
            const DBFileUser* sharer = file->GetFileUserBySession(session);
            if (sharer && sharer != &user) showFlags(session->GetTableMgr().FindProxy(*sharer, table, false));
        }
    }

    locks.Unlock(*listLock, 0, false);
    locks.Unlock(*indexLock, 0, false);
    // Temporary tables are nobody else's: no notice.
    const bool temporary = table.Length() >= 2 && table.Bytes()[2] >= 0xE0 && table.Bytes()[2] <= 0xEF;
    locks.Unlock(*fieldLock, temporary ? 0 : kIndexChangeNotice, notify);
    return error;
}

DBError RCBuildIndex::Call(const DBField& field, unsigned long wanted) {
    const DBFileUser& user = field.GetCatalog().GetFileUser();
    const HBFile* hosted = HostedStorage(user);
    const uint32_t fileId = hosted ? hosted->GetRemoteMainFileId() : 0;
    DBError error = ResetCallPush();
    if (error == 0) error = Push(static_cast<uint32_t>(wanted));
    if (error == 0) error = PushKey(field.GetKey());
    if (error == 0) error = PushKey(field.GetTableKey());
    if (error == 0) error = PushLocalId(fileId);
    if (error == 0) {
        // The user follows the host's work as the field's build. Its length is left
        // open: counting the records would load the table's proxy before the build, and
        // a proxy loaded then misses the records other guests commit after it.
        Task task(kBuildTaskId, 0, 0, 0);
        const unistring title = field.GetName();
        task.Begin(&title);
        mTask = &task;
        error = Send();
        mTask = nullptr;
        task.End();
    }
    if (error != 0) return error;

    int16_t code = 0;
    unistring name;
    if (Pop(code) != 0 || Pop(name) != 0) return kBadBuffer;
    DBError result(code);
    if (!name.empty()) AttachHolder(result, fileId, field.GetTableKey(), name, false);
    return result;
}

void RCBuildIndex::Perform() {
    uint32_t fileId = 0, wanted = 0;
    HBSerialKey<5> table{std::in_place, 0}, field{std::in_place, 0};
    DBError result = kFileNotOpen;
    if (PopLocalId(fileId) != 0 || PopKey(table) != 0 || PopKey(field) != 0 || Pop(wanted) != 0) {
        result = kBadBuffer;
    } else if (RefCountedObjPtr<DBFileUser> user = HostFileUserFor(*this, fileId); !user) {
        result = kUnknownFile;
    } else if (!user->HasGlobalAccess()) {
        // Index flags are the field's definition: a schema change. On this thread the
        // host's file user answers with the guest's privileges.
        result = kNoSchemaAccess;
    } else {
        DBField target(*user, table, field);
        bool needed = false;
        result = CheckBuildRequest(target, wanted, needed);
        if (result == 0 && needed) {
            // The guest holds the locks, on its own connection.
            DBLockUser holder(*user, DBLockManager::NextTransactionId());
            holder.mSession = mSessionID;
            holder.mConnection = &GetConnection();
            result = HostBuildIndex(target, wanted, holder, true);
        }
    }

    DBLockError info;
    if (result != 0) info.Retrieve(result);
    ResetReplyPush();
    PushCut(info.mHolderName, kMaxHolderName, 2);
    Push(result.Code());
}

void RegisterFieldCalls(RCTransactionMap& map) {
    map.RegisterTransactionClass(RCSerialize::kOpCode, RCSerialize::CreationFunction, "Host Get Serial");
    map.RegisterTransactionClass(RCBuildIndex::kOpCode, RCBuildIndex::CreationFunction, "Build Index");
}

}  // namespace Quarn
