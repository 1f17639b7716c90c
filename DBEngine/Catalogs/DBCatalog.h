#pragma once
// Catalogs: the named, keyed collections of schema objects in a database file. A catalog
// is itself a member (the member that holds members): it issues member keys, keeps a
// member count, a key list and its registered orderings up to date as members commit,
// and knows every live member object of its own so that a change notice can drop their
// cached positions. Its node: KIndex (counters and lists), KItems (committed members),
// KModified (marks of members committed inside its own open edit).
//
// Three mutexes: the file user's catalog-list mutex (may be held while a catalog's are
// taken), and each catalog's node mutex and member-list mutex (never held together).
// None is held while the lock manager is called.

#include <vector>

#include "DBEngine/Catalogs/DBCatalogMember.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Keys/HBTransformer.h"
#include "Support/Runtime/Mutex.h"
#include "Support/Runtime/RefCountedObj.h"

namespace Quarn {

class DBFileUser;
class DBMemberOrdering;
class Task;
struct RecoverInfo;
class unistring;

class DBCatalog : public DBCatalogMember, public RefCountedObj {
public:

    // Flags a catalog class fixes at construction.
    enum Flags : int {
        // Members open, are created and deleted only inside the catalog's own edit; they
        // are found directly under KItems, no KList is kept, transfers carry the whole node.
        kEditInsideCatalog = 1,
        // A member is fetched from a host only once the catalog's node is present.
        kFetchCatalogFirst = 2,
        // Opening an edit retries a lock conflict for a while (SetLockRetryLimit).
        kRetryLockConflict = 4,
        // Set by the layout and script catalogs.
        kLayoutLike = 8,
    };
    // The ordered lists a catalog can keep.
    enum OrderingID : int { kKeyOrder = 1, kNameOrder = 2, kFieldTypeOrder = 3, kCustomOrder = 4 };

    class DBMemberIterator;  // a walk over one of the lists
    class DBMemberFilter;    // a test an iterator applies to each member

    // The catalog joins its file user's catalog list when it first positions on its node.
    DBCatalog(const DBFileUser& fileUser, const HBAbstractKey& key, int flags);
    DBCatalog(const DBCatalog&) = delete;
    DBCatalog& operator=(const DBCatalog&) = delete;
    ~DBCatalog() override;

    // ---- member operations a catalog overrides ----
    bool IsCatalog() const override;
    // True for KNull (everything changed) and for keys inside the catalog's path.
    bool IsTouched(const HBAbstractKey& changed) const override;
    DBError Open() override;
    DBError Commit(bool abortOnError, InteractiveErrorHandler* handler) override;
    unistring GetCatalogName() const override;
    void ClearCachedData() const override;
    void GetKeyPath(HBAbstractKey& path) const override;
    const HBAbstractKey& GetDataPosKey() const override;
    bool TransferNodes(HBPosition& src, const HBAbstractKey& srcKey, const HBFile* file, HBPosition& dst,
                       const HBAbstractKey& dstKey, TransferMode mode) const override;
    bool SetupNodePos(HBPosition& pos, const HBAbstractKey& sub) const override;

    // ---- a catalog's own virtual operations ----
    virtual bool HasAccessControl() const;
    virtual bool HasAccessToMember(const HBAbstractKey& key) const;
    virtual bool ValidateMemberKey(const HBAbstractKey& key);
    // The ordering last used to show the catalog (1 when none is stored); showAll becomes
    // true when the stored byte's bit 7 is clear.
    virtual void GetDefaultOrdering(OrderingID& ordering, bool& showAll) const;
    // An iterator over an ordering (caller owns it), or null.
    virtual DBMemberIterator* MakeIterator(OrderingID ordering);
    // A new member object of the catalog's kind for the key (caller owns it).
    virtual DBCatalogMember* MakeMember(const HBAbstractKey& key) = 0;
    // Drops the cached positions of the live member objects with the key, except one.
    virtual void ClearCachedData(const HBAbstractKey& key, const DBCatalogMember* except) const;
    virtual long GetFolderState(const HBAbstractKey& key) const;
    virtual unistring GetMemberName(const HBAbstractKey& key) const;
    // The catalog's own bookkeeping after a member commit or deletion; true when it
    // changed something.
    virtual bool UpdateCatalog(const DBCatalogMember& member, bool deleting);
    // KNull asks for a new key, issued from the serial counter; any other key is reserved
    // (-1 when a member has it).
    virtual DBError GenerateMemberKey(HBAbstractKey& key);
    virtual void GetCatalogKeyPath(HBAbstractKey& path) const;
    // Opens the data node only.
    virtual DBError OpenIndex();

    using DBCatalogMember::ClearCachedData;
    using DBCatalogMember::GetFolderState;

    // ---- counters and lists ----
    int GetFlags() const { return mFlags; }
    const DBFileUser& GetFileUser() const { return *mFileUser; }
    // The serial counter into key (KBegin when there is none); true when there is one.
    bool GetLastMemberKey(HBAbstractKey& key) const;
    bool MemberExists(const HBAbstractKey& key) const;
    // typeFiltered counts without folder markers.
    unsigned long GetMemberCount(bool typeFiltered) const;
    // Only inside the catalog's open edit: adds delta to the stored count (never below 0)
    // and returns the new count; 0 otherwise.
    unsigned long AdjustMemberCount(long delta);
    void AddMemberOrdering(DBMemberOrdering& ordering);
    void RemoveSomeMemberOrderings();
    const std::vector<DBMemberOrdering*>& GetOrderings() const { return mOrderings; }
    DBError UploadModifiedMembers(const HBPosition& src, const HBFile* file, const HBPosition& dst,
                                  const HBAbstractKey& dstKey) const;

    // Called by a member's commit and deletion around its upload: changed reports whether
    // the lists changed, wasOpen whether the catalog's edit was open before.
    DBError BeginUpdateCatalog(const DBCatalogMember& member, bool deleting, bool& changed, bool& wasOpen);
    DBError EndUpdateCatalog(const DBCatalogMember& member, bool deleting, bool changed, bool wasOpen);
    bool UpdateKeyList(const DBCatalogMember& member, bool deleting);

    // How long a kRetryLockConflict catalog retries a lock conflict before answering
    // 8003, in milliseconds (10 s unless set); a stopped task ends the retries too.
    void SetLockRetryLimit(unsigned long milliseconds) { mLockRetryLimit = milliseconds; }
    unsigned long GetLockRetryLimit() const { return mLockRetryLimit; }
    // The task on whose behalf edits are opened (null: none); its stop ends the retries.
    void SetLockRetryTask(Task* task) { mLockRetryTask = task; }
    Task* GetLockRetryTask() const { return mLockRetryTask; }

    // ---- file recovery ----
    // Recovers the catalog under the engine text of type 129 with that id as its name
    // (id 0: no name).
    bool Recover(Task& task, int nameId, RecoverInfo& info);
    // Rebuilds the catalog from its nodes in the database file: drops members whose keys
    // are invalid, rebuilds the count, the serial counter, the key list and every ordered
    // list whole, then repairs each member and the catalog itself. A stop of the task ends
    // only the member repairs. False when the database file has no such catalog.
    bool Recover(Task& task, const unistring& name, RecoverInfo& info);
    // Run once every member was repaired; true when it changed something.
    virtual bool DoPostMemberRecover(Task& task, RecoverInfo& info);
    // Balances the folder start and end markers of the custom order: an end before any
    // start goes with its member, a folder left open gets an end marker appended.
    bool RecoverBalancedFolders(Task& task, RecoverInfo& info);
    // For the commit of a catalog held open for editing whose users list it in their own
    // order: records the custom order as the one last viewed.
    void NoteCustomOrderViewed();
    // Writes the modification counts of the catalog's data node and of each member in the
    // working file into out, under the same key paths.
    void GatherModCounts(HBPosition& out);

    // Kind numbers of the catalogs, as the engine strings number their names.
    enum Kind : int {
        kNoKind = 0,
        kLayouts = 1,
        kScripts = 2,
        kValueLists = 3,
        kFonts = 4,
        kFields = 5,
        kTables = 6,
        kTableOccurrences = 7,
        kRelationships = 8,
        kLibrary = 9,
        kFileReferences = 10,
        kCustomMenuSets = 11,
        kCustomMenus = 12,
        kAccounts = 13,
        kPrivilegeSets = 14,
        kExtendedPrivileges = 15,
        kAuthorisedFiles = 16,
        kCustomFunctions = 17,
    };

    // The kind of catalog a key path leads to; kNoKind for a path that names none.
    static Kind GetCatalogKind(const HBAbstractKey& path);

    // The display name of the catalog at a key path: the engine string of its kind, from
    // the group of catalog names (memberKind false) or of member kinds (memberKind true).
    // "<0>" for the empty path; a path of no kind is shown as key text: its last sub-key
    // when it starts with a base table's key, else the whole path.
    static unistring GetCatalogName(const HBAbstractKey& path, bool memberKind);

    // The engine string groups of the two name forms.
    static constexpr unsigned long kCatalogNameGroup = 148;
    static constexpr unsigned long kMemberKindNameGroup = 149;

protected:
    friend class DBCatalogMember;
    friend class DBMemberOrdering;  // a custom-order move marks the catalog changed

    // Joins the file user's catalog list (once), when the catalog first positions on its
    // node: change notices from other threads walk the list, so a catalog joins only once
    // it is whole.
    void JoinFileUser() const;
    // Leaves the file user's catalog list (once). A catalog class calls it first in its
    // destructor: change notices from other threads walk the list and must not reach a
    // half-destroyed catalog.
    void LeaveFileUser();
    // Links and unlinks a live member object.
    void LinkMember(DBCatalogMember& member);
    void UnlinkMember(DBCatalogMember& member);
    // The catalog's lock goes: members open inside its edit forget it.
    void ForgetSharedLock(const DBBundleLock* lock);
    // Each registered ordering's update for the member; true when one changed its list.
    bool UpdateOrderings(const DBCatalogMember& member, bool deleting);

    const DBFileUser* mFileUser;
    mutable Mutex mNodeMutex;
    int mFlags;
    DBCatalogMember* mMembers = nullptr;
    mutable Mutex mMemberListMutex;
    std::vector<DBMemberOrdering*> mOrderings;
    unsigned long mLockRetryLimit = 10000;
    Task* mLockRetryTask = nullptr;
    mutable bool mListed = false;  // in the file user's catalog list
};

// Changes a stored 4-byte count (most significant byte first) by a delta, never below 0.
class MemberCountAdjuster : public HBTransformer {
public:
    explicit MemberCountAdjuster(long delta);
    // Whatever was stored (a missing or malformed count reads as 0) becomes the count
    // plus the delta, written back.
    bool operator()(bool exists) override;
    // The count after the change.
    unsigned long GetCount() const;

private:
    unsigned char mBuffer[4] = {0, 0, 0, 0};
    long mDelta;
};

// The catalogs of one file user (or one schema edit), to route change notices to them.
class DBLockableCatalogList {
public:
    DBLockableCatalogList() = default;
    DBLockableCatalogList(const DBLockableCatalogList&) = delete;
    DBLockableCatalogList& operator=(const DBLockableCatalogList&) = delete;
    ~DBLockableCatalogList() = default;

    void Add(DBCatalog& catalog);
    bool Remove(const DBCatalog& catalog);
    // The first catalog of the file user at the catalog key path; the caller holds the
    // list's mutex.
    static DBCatalog* Find(const std::vector<DBCatalog*>& catalogs, const DBFileUser& fileUser,
                           const HBAbstractKey& path);
    // Deletes the listed catalogs first when deleting is set.
    void Clear(bool deleting);
    // Drops the cached positions a change at the key makes stale; memberKey receives the
    // member key taken from it (catalog path, KItems, member key), else KNull.
    void ClearCachedData(const DBFileUser& fileUser, const HBAbstractKey& changed, HBAbstractKey& memberKey) const;

    std::vector<DBCatalog*> mCatalogs;
    mutable Mutex mMutex;
};

}  // namespace Quarn
