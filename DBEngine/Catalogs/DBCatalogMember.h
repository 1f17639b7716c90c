#pragma once
// A catalog member: one named schema object of a database file (a table, a field, a
// layout, an account ...). The object is a light handle on one node of the file's key
// tree, below its catalog's node: its key, its catalog, the edit lock while it is being
// edited and a cached position on its node. Its data are children of its data node,
// each under a key word.
//
// Every kind is edited the same way: Open (or Create) takes the lock and makes a private
// edit area, setters write into it, Commit brings the catalog's lists up to date and
// copies the area back, Abort drops it. Edits nest: opening an open member starts an
// inner edit that can be committed into the outer one or aborted alone.

#include <atomic>
#include <cstdint>

#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class DBBundleLock;
class DBData;
class DBCatalog;
class DBFileUser;
class DBSchema;
class HBFile;
class InteractiveErrorHandler;
class M_DBNameList;
class Task;
struct CRC;
struct RecoverInfo;
enum DBDataType : int32_t;

class DBCatalogMember {
public:
    // Where the member reads and writes; 0 on a member means its catalog's mode applies.
    enum AccessMode : int {
        kAccessShared = 0,     // working file; edits under a shared lock, copied to both files
        kAccessLocal = 1,      // working file; private edit area copied back to it only
        kAccessDirect = 2,     // the database file itself, under an exclusive lock
        kAccessTemporary = 3,  // working file, written in place; the edit area only marks "open"
    };
    // What a transfer of nodes carries.
    enum TransferMode : int {
        kTransferNode = 0,      // the member's node (a catalog: its index node)
        kTransferWhole = 1,     // the whole node (a catalog with all its members)
        kTransferCommit = 2,    // a commit (a catalog: its modified members and its index)
        kTransferCounters = 3,  // a catalog's index counters only
    };

    // The name of the end marker of a folder in a custom order.
    static const unistring FolderEndName;
    // Goes up, process-wide, each time a catalog takes or lets go of its own edit lock: an
    // answer read through a catalog that was not open holds while the count stands.
    static uint64_t CatalogEditsBegunOrEnded();

    DBCatalogMember(DBCatalog& catalog, const HBAbstractKey& key);
    // Same catalog, key and access mode; nothing else.
    DBCatalogMember(const DBCatalogMember& other);
    DBCatalogMember& operator=(const DBCatalogMember&) = delete;
    // Aborts an open edit and leaves the catalog's list of live members.
    virtual ~DBCatalogMember();

    // ---- virtual operations, with their defaults ----
    // A different key while no edit is open: taken, mIsNew cleared, cache dropped.
    virtual void SetKey(const HBAbstractKey& key);
    virtual unistring GetName() const;
    // Validates, then stores the name (only while an edit is open); the warning 8200
    // stores it too and is returned. The rules themselves are DBMemberName's.
    virtual DBError SetName(const unistring& name);
    // In graphemes.
    virtual unsigned long GetMaxNameLen() const;
    virtual DBError ValidateName(const unistring& name) const;
    virtual bool IsCatalog() const;
    // Whether a change at the key reaches this member: the key is a prefix of its path.
    virtual bool IsTouched(const HBAbstractKey& changed) const;
    virtual DBSchema* GetSchemaPtr() const;
    virtual DBError Open();
    // abortOnError: abort the edit when the commit fails (a connection loss always does).
    virtual DBError Commit(bool abortOnError, InteractiveErrorHandler* handler);
    virtual void Abort();
    // Bracket the use of a position from SetupNodePos or GetDataPos.
    virtual void Hold() const;
    virtual void Release() const;
    // A new member under a fresh key (null) or a reserved one; left open.
    virtual DBError Create(const HBAbstractKey* key);
    virtual DBError Delete(InteractiveErrorHandler* handler);
    virtual DBError Duplicate(const DBCatalogMember& source);
    virtual DBError Validate(InteractiveErrorHandler* handler);
    virtual unistring GetCatalogName() const;
    virtual long GetFolderState() const;
    virtual void SetFolderState(long state);
    // The end marker of the folder this member starts (caller owns it), or null.
    virtual DBCatalogMember* GetFolderEnd() const;
    virtual DBError DoCommitProcessing(InteractiveErrorHandler* handler);
    virtual void DoAbortProcessing();
    virtual DBError DoDeleteProcessing(InteractiveErrorHandler* handler);
    virtual void ClearCachedData() const;
    // Whether the copy below local is as new as the one in source (hosted files).
    virtual bool IsCurrent(const HBFile* source, HBPosition& local, const HBAbstractKey& path,
                           const HBSerialKey<9>* remoteCount) const;
    virtual void GetKeyPath(HBAbstractKey& path) const;
    virtual const HBAbstractKey& GetDataPosKey() const;
    // Copies the node at srcKey below src with its sub-tree to dstKey below dst.
    virtual bool TransferNodes(HBPosition& src, const HBAbstractKey& srcKey, const HBFile* file, HBPosition& dst,
                               const HBAbstractKey& dstKey, TransferMode mode) const;
    // On the member's node, or its child sub (KNull: the node). True has called Hold; the
    // caller disassociates pos and calls Release when done.
    virtual bool SetupNodePos(HBPosition& pos, const HBAbstractKey& sub) const;
    // File recovery: repairs the member inside its open edit (modification count, folder
    // markers, whatever the kind adds); true when it changed something, and then it has
    // counted itself in the repaired count.
    virtual bool DoRecover(Task& task, RecoverInfo& info);
    // Gives a member without a name the default name, made unique against names (the
    // catalog's name index, when it has one); true when the name was empty.
    virtual bool RecoverName(RecoverInfo& info, M_DBNameList* names);

    // ---- identity ----
    const HBAbstractKey& GetKey() const { return mKey; }
    DBCatalog& GetCatalog() const { return *mCatalog; }
    // The effective mode: the member's own, or its catalog's when its own is 0.
    AccessMode GetAccessMode() const;
    void SetAccessMode(AccessMode mode);
    // The member's own lock, else its catalog's, up to a top-level catalog.
    DBBundleLock* GetLock() const;
    bool IsOpen() const { return mLock != nullptr; }
    unsigned long GetEditLevel() const { return mEditLevel; }
    bool IsNew() const { return mIsNew; }
    bool IsChanged() const { return mChanged; }
    // A new member object of the right kind for the same key; the caller owns it.
    DBCatalogMember* MakeCopy() const;

    // ---- positions ----
    // The root the member reads and writes through: the database file's (direct mode),
    // the edit area (while a lock is held, except in temporary mode), else the working
    // file's.
    void GetRootPos(HBPosition& pos) const;
    // On the data node's child key; made when forWriting and an edit is open, else it must
    // exist. False has released.
    bool GetDataPos(HBPosition& pos, const HBAbstractKey& key, bool forWriting) const;

    // ---- member data ----
    // Ignored without an open edit. An empty value removes the child (a catalog stores it).
    void SetMemberData(const HBAbstractKey& key, const void* bytes, unsigned long length);
    void SetMemberData(const HBAbstractKey& key, const HBAbstractKey& value);
    void SetMemberData(const HBAbstractKey& key, const unistring& value);
    // At most capacity bytes into buffer; length receives the count (0 first).
    bool GetMemberData(const HBAbstractKey& key, void* buffer, unsigned long& length, unsigned long capacity) const;
    bool GetMemberData(const HBAbstractKey& key, HBAbstractKey& value, unsigned short limit) const;
    unistring GetMemberData(const HBAbstractKey& key) const;
    // Cleared to the type, then loaded from the child.
    bool GetMemberData(const HBAbstractKey& key, DBData& value, DBDataType type) const;
    // The key under KModCount (at most 10 bytes), KNull when none.
    HBKey<11> GetModCount() const;
    void IncrementModCount();
    // The 16-byte checksum under KCount; 10 when missing or of another size.
    DBError GetCRC(CRC& crc) const;
    bool Exists() const;

    // A new member's copy of source's data under a fresh key, left open.
    DBError CreateCopy(const DBCatalogMember& source);

    // ---- moving nodes between the files ----
    // Whether the member's key path exists below its root.
    bool IsDownloaded() const;
    // Makes the member's nodes present below pos when a host has them.
    bool Download(HBPosition& pos, const HBAbstractKey& path) const;

protected:
    friend class DBCatalog;

    // Takes the lock on the key path followed by sub and fills the edit area.
    DBError DoOpen(const HBAbstractKey& sub);
    DBError DoCommit(TransferMode mode, bool abortOnError);
    // Ends a commit or a deletion: copies the edit area to its destinations and releases
    // the lock.
    DBError Upload(bool deleting, TransferMode mode);
    bool OpenDownload(const HBAbstractKey& path, const HBSerialKey<9>* remoteCount);
    void CopyIfNeeded(const HBFile* source, HBPosition& dst, const HBAbstractKey& path,
                      const HBSerialKey<9>* remoteCount, TransferMode mode);
    // The lock is the catalog's, shared while the catalog's own edit is open.
    bool SharesCatalogLock() const;
    // Drops the bundle lock: gives its lock back and deletes the edit area (unless shared).
    void ReleaseLock();
    // The member's key path at an edit level (the current one when level is negative).
    void GetKeyPathAt(HBAbstractKey& path, long level) const;
    // The file user's files.
    const DBFileUser& GetFileUser() const;
    // Joins the catalog's list of live members (once), when the member first caches a
    // position: change notices from other threads walk the list, so a member joins only
    // once it is whole.
    void JoinCatalog() const;
    // Leaves the catalog's list of live members (once). A kind that overrides
    // ClearCachedData calls it first in its destructor: change notices from other threads
    // walk the list and must not reach a half-destroyed object.
    void LeaveCatalog();
    // The setters' common part: put stores the value in the data node, an empty value is
    // removed instead (except on a catalog).
    template <class Put>
    void StoreMemberData(const HBAbstractKey& key, bool empty, Put put);
    // Moves on with each ClearCachedData; a kind that caches more compares it on its own
    // thread rather than clearing its caches under a reader.
    uint32_t GetCacheGeneration() const { return mCacheGeneration.load(std::memory_order_acquire); }

    HBSerialKey<7> mKey;
    DBBundleLock* mLock = nullptr;
    uint32_t mEditLevel = 0;
    DBCatalog* mCatalog;
    DBCatalogMember* mNextMember = nullptr;
    AccessMode mAccessMode = kAccessShared;
    mutable HBPosition mNodePos;
    bool mIsNew = false;
    bool mChanged = false;

private:
    // The cached position is used only on the engine thread; change notices from other
    // threads only advance the generation, which makes the cache stale.
    mutable std::atomic<uint32_t> mCacheGeneration{0};
    mutable uint32_t mNodePosGeneration = 0;
    mutable bool mNodePosValid = false;
    mutable bool mLinked = false;  // in the catalog's list of live members
};

}  // namespace Quarn
