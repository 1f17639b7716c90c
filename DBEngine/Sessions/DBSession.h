#pragma once
// A session of the engine: one login and the files that user has open (one file user per
// file), its record transactions, its change-notification queue and its table manager.
// The process-wide lists tie sessions and open database files together; the virtual hooks
// let the user level take part in opening and closing files.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Values/DBError.h"
#include "Support/Files/Directory.h"
#include "Support/Numbers/Tick.h"
#include "Support/Runtime/LockableList.h"
#include "Support/Runtime/Mutex.h"
#include "Support/Runtime/RefCountedObj.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class DBAuthenticationInfo;
class DBFile;
class DBFileUser;
class DBNotifications;
class DBRecordChangeSink;
class DBTableMgr;
class DBTransaction;
class HBAbstractKey;
class HBFile;
class RCConnection;
class UniversalPath;

class DBSession {
public:
    // Errors of closing and saving.
    enum : int { kUnavailable = 3, kOutstandingReferences = 13 };

    // The free bytes a volume must keep for the working copies of edits (20 MiB).
    static constexpr int64_t sMinDiskSpaceForWrites = 20971520;

    // The session of a login: its name is the login's user name, its id the next unique
    // one, which the calling thread then carries; it has its own notification queue.
    explicit DBSession(const DBAuthenticationInfo& login);
    // A session under a given id, for tools and tests: listed like any other, but with an
    // empty login, no notification queue, and the calling thread's session id untouched.
    explicit DBSession(uint32_t id);
    DBSession(const DBSession&) = delete;
    DBSession& operator=(const DBSession&) = delete;
    virtual ~DBSession();

    uint32_t GetID() const { return mID; }
    const DBAuthenticationInfo& GetAuthenticationInfo() const { return *mAuthenticationInfo; }
    const unistring& GetSessionName() const { return mSessionName; }
    void SetSessionName(const unistring& name) { mSessionName = name; }
    // The name up to its first U+E000; the whole name when it has none or begins with one.
    unistring GetShortSessionName() const;
    DBError GetLastError() const { return mLastError; }
    void SetLastError(const DBError& error) { mLastError = error; }

    // ---- the process-wide lists ----
    // Every live session: a session joins at the end of its construction and leaves first
    // thing in its destruction.
    static inline LockableList<DBSession>& sSessionList = *new LockableList<DBSession>;
    // Every database file open in the engine, whichever session opened it. A listed file
    // belongs to the engine: the last of its file users closes and deletes it.
    static inline LockableList<DBFile>& sDBFileList = *new LockableList<DBFile>;
    // Serialises finding, opening, creating and closing files across sessions.
    static inline ReentrantMutex& sDBFileListChangeMutex = *new ReentrantMutex;
    // The last id handed out; the next session takes the one after it, never 0.
    static inline std::atomic<uint32_t> sLastUniqueDBSessionID{0};
    // The live session with the id, or null.
    static DBSession* GetSessionFromID(unsigned long id);
    // The one session under which this process serves its guests: made first when create
    // is set, else null while the process serves none.
    static DBSession* GetNetHostSession(bool create);
    // Deletes the host session once it serves no file; true when none exists afterwards.
    static bool DeleteNetHostSession();

    // ---- notifications ----
    // The session's change-notification queue; null for a session made under a given id.
    DBNotifications* GetNotifications() const { return mNotifications.get(); }
    // Processes the attention messages of the queue.
    void ProcessMessages();
    // Processes the catalog queues, then the table manager's notices. Nothing calls it on
    // its own: whoever owns the engine thread's loop calls it at each idle tick (the
    // shell's tick, after the script runtime's idle step), and only then do other users'
    // committed changes reach the windows.
    virtual void ProcessNotifications();

    // The session's table manager: the proxies of the tables its file users work with.
    DBTableMgr& GetTableMgr() const { return *mTableMgr; }
    // Where the session's notification service files record changes: into the collector
    // of the table's proxy, when the session has made that proxy.
    DBRecordChangeSink& GetRecordChangeSink() const { return *mRecordSink; }

    // ---- the transaction list ----
    // A transaction joins while it holds rows and leaves when it holds none.
    void AddTransaction(DBTransaction& transaction);
    void RemoveTransaction(DBTransaction& transaction);
    // Calls visit for each listed transaction, under the list's lock, until one answers
    // true; answers whether one did. visit must not join or leave the list.
    bool AnyTransaction(bool (*visit)(const DBTransaction&, const void*), const void* context) const;
    size_t GetTransactionCount() const;

    // ---- summaries ----
    // The summary operation a request for summary operation 0 takes (1 to 3; drawing sets
    // its own while it draws), whether summaries may compute under operation 2 (the window
    // layer sets it again at idle; a stopped computation clears it), and whether a
    // computation that ends without a result clears that permission.
    uint8_t GetSummaryOperation() const { return mSummaryOperation.load(); }
    void SetSummaryOperation(uint8_t operation) { mSummaryOperation.store(operation); }
    bool GetSummaryPermission() const { return mSummaryPermission.load(); }
    void SetSummaryPermission(bool allowed) { mSummaryPermission.store(allowed); }
    bool GetSummaryWithdrawOnFailure() const { return mSummaryWithdraw.load(); }
    void SetSummaryWithdrawOnFailure(bool withdraw) { mSummaryWithdraw.store(withdraw); }

    // ---- files ----
    // The kind: 0 the user-level session, 3 the base and host sessions; 4 keeps the user
    // out of the resolution of file references; 1 and 2 narrow the paths a reference may
    // open (1 no hosted paths, 2 no absolute local paths).
    int GetKind() const { return mKind; }
    void SetKind(int kind) { mKind = kind; }
    // The file user without a file that stands for a missing file, made on first use by
    // CreateFileUserObject.
    DBFileUser& GetNullFileUser() const;

    // The session's open file users, one per open file. The list counts no reference: the
    // open path adds a file user, and a file user leaves when it is disconnected or
    // destroyed, letting go then of the files its references led to.
    void AddFileUser(DBFileUser& fileUser);
    void RemoveFileUser(DBFileUser& fileUser);
    unsigned CountFileUsers() const { return mFileUsers.AtomicCountOfItems(); }
    const LockableList<DBFileUser>& GetFileUserList() const { return mFileUsers; }
    // The listed file users, each held by the copy. For the session's own thread only: a
    // walk from another thread takes the held copy, since this one would take up a file
    // user another thread's last release is destroying.
    std::vector<RefCountedObjPtr<DBFileUser>> GetFileUserListCopy() const;
    // The same, leaving out a listed file user that nobody holds: one being destroyed, or
    // one whose maker lets the session's close destroy it, which this copy must not do.
    std::vector<RefCountedObjPtr<DBFileUser>> GetHeldFileUserListCopy() const;
    // Lookups over the list walk its buckets from the last to the first and stop at the
    // first match within a bucket; a later bucket's match replaces an earlier one.
    // The file user whose database file has the local id (DBTransaction::GetFileId; 0 for
    // a file user without a file); the plain form keeps no reference.
    RefCountedObjPtr<DBFileUser> GetFileUserRefFromID(uint32_t id) const;
    // The file user whose file the host knows by the id, reached through the connection
    // (a local file: its local id and no connection).
    RefCountedObjPtr<DBFileUser> GetFileUserRefFromHostID(uint32_t hostID, const RCConnection* connection) const;
    DBFileUser* GetFileUserFromHostID(uint32_t hostID, const RCConnection* connection) const;
    // The file user of a connected file whose base name equals the name's, case ignored.
    // A match other than the opener, whose file accepts only authorised files, is found
    // only when the opener is authorised.
    bool FindFileUser(RefCountedObjPtr<DBFileUser>& out, const unistring& name, const DBFileUser* opener) const;
    // This session's file user of an open file named by any of the candidate paths: paths
    // of the types "filewin" and "fileunix" are dropped, a relative path is taken against
    // the parent's file (a hosted parent's host for a hosted path) and dropped without a
    // parent, and a path without an extension is also tried with the parent's extension,
    // else the engine's database extension. openAnywhere, when given, tells whether the
    // file is open in any session of the process.
    bool FindFileUser(RefCountedObjPtr<DBFileUser>& out, const std::vector<UniversalPath>& paths,
                      const DBFileUser* parent, bool* openAnywhere) const;
    // This session's listed file user of a file id (DBTransaction::GetFileId), whether its
    // file is still open or not; null when none. No reference is kept.
    DBFileUser* GetFileUserFromID(uint32_t id) const;

    // ---- table references ----
    // Lists the file user's table occurrences with the proxies of their base tables, each
    // with whether deletions cascade through it, so that deleting there reaches the file
    // user: every occurrence of an open table when other is null or the file user itself,
    // otherwise only those of tables in the other file user, just opened (a reference
    // that failed earlier is tried again). Never opens a file.
    void AddTableReferences(const DBFileUser& fileUser, const DBFileUser* other);
    // Takes every entry of the file user off the proxies of the session's file users.
    // Takes no table-manager semaphore: a file user that goes calls it holding that.
    void RemoveTableReferences(const DBFileUser& fileUser);
    // Moves the record sets of every file user of the session, and of its null file user,
    // to the proxies their tables map to now.
    void ResetAllRowSets();

    // ---- closing ----
    // Closes one file user: the sharer turns sharing off first, the last user of a file
    // flushes it (a failed flush ends the close with its error, the file user still open),
    // the cached members go, and the caller's pointer is emptied. 13 when others still
    // hold the file user, which then lives on with them.
    virtual DBError CloseFileUser(RefCountedObjPtr<DBFileUser>& fileUser);
    // Closes every file user in rounds until the number still held stops changing. An
    // error other than 13 ends it at once; 13 when any file user is still listed.
    virtual DBError CloseAllFileUsers();
    // ---- the saved session ----
    // Saves every open file user for the next run and closes all file users: each one's
    // login, file and own state go into its cache file, the cache files into the saved-
    // session folder, then the list of them, written whole or not at all. The result is
    // that of closing, or 20410 when a write failed (then nothing stays saved).
    virtual DBError SaveForHibernation();
    // Reopens the saved files in their saved order with their saved logins (asking where
    // the file does not allow logging in again without it; a second file with a login
    // the user confirmed does not ask again), adopting the saved cache files, and gives
    // each file user its state back; then deletes the saved session. A failed open ends
    // it with that error, 212 when the user logged in under another login; every file
    // reopened is then closed again.
    virtual DBError RestoreFromHibernation();
    // Whether a saved session's list file exists.
    static bool HasHibernationState();
    // Deletes the saved cache files and the list file.
    static void DeleteHibernationState();
    // The folder of the saved session, below the application's support folder.
    static std::string GetHibernationFolder();
    // The extended privilege that lets a file user log in again without asking after a
    // restore, and the task id of a restore.
    static constexpr char kRestoreLoginExtPriv[] = "spstqnyjgteizk";
    static constexpr long kRestoreTaskId = 171;

    // ---- hooks of opening ----
    // Makes the file user of an open file and its cache file (both may be none).
    virtual RefCountedObjPtr<DBFileUser> CreateFileUserObject(DBFile* file, HBFile* cacheFile);
    // Finishes a new file user: reads its document preferences from its cache file.
    virtual DBError FinishFileUserObject(DBFileUser& fileUser, bool newFile);
    virtual bool OverrideDefaultAuthentication();
    // Asked after a failed login; the base has no one to ask, so the failure is final.
    virtual DBError Authenticate(const DBError& lastError, unsigned long flags, const UniversalPath& filePath,
                                 DBAuthenticationInfo& login, unistring*& newPassword);
    // ---- opening files ----
    // Opens the file one of the candidate paths names for the session: a file already open
    // in the engine (in this session or another) is found first; otherwise the candidates
    // are opened in turn until one opens, the file is checked for a format this engine
    // uses, and the session's file user of it is made and logged in. opener: the file user
    // on whose behalf the file is opened (its folder resolves relative paths, its login
    // may be tried, it must be authorised for a protected file), or null. An empty login
    // lets the open choose. flags: the opening flags (kRestoredTempFileFlag or 0). On
    // failure out is null, except with 13 (the file is open in this session under another
    // login), when it holds that file user.
    virtual DBError OpenFileUser(RefCountedObjPtr<DBFileUser>& out, const std::vector<UniversalPath>& paths,
                                 const DBFileUser* opener, const DBAuthenticationInfo& login, unsigned long flags);
    DBError OpenFileUser(RefCountedObjPtr<DBFileUser>& out, const UniversalPath& path, const DBFileUser* opener,
                         const DBAuthenticationInfo& login, unsigned long flags);
    // Brings a file user whose link to its host was lost back to work: the database file
    // is closed and opened again, the host's modification count compared with the one
    // noted at the first open (100, carrying the file error 20404, and the file closed,
    // when another user changed the file meanwhile), change notices asked for again and
    // the file user logged in again with its own login, which must land on the same
    // account (else the host is told of the logout, the file closed and 212 answered).
    // 100 without a database file; 802 when the file does not open. On success the file
    // user is listed and connected again.
    DBError ReconnectFile(DBFileUser& fileUser);
    // Prepares the candidates in place (dropping the paths this engine cannot open, making
    // relative ones absolute from the opener, adding the default extension to a name
    // without one) and gives the open database file one of them names, or null.
    static DBFile* InternalFindFile(std::vector<UniversalPath>& paths, const DBFileUser* opener);
    // Gives the session a file user of a file already open in the engine.
    DBError OpenFileUserAlreadyOpen(RefCountedObjPtr<DBFileUser>& out, DBFile* file, const DBFileUser* opener,
                                    const DBAuthenticationInfo& login);
    // How the database file of a new file user came to be open: opened just now for it,
    // or already open for another file user (its status was read then).
    enum CreateType { kFileJustOpened = 1, kFileAlreadyOpen = 2 };
    // Makes the session's file user of an open database file and logs it in. Called with
    // sDBFileListChangeMutex held; on success it has released the mutex once, on failure
    // the mutex is held as before and the file user is gone. A newly opened file is given
    // to the call: the new file user owns it, or it is closed and deleted on failure.
    DBError InternalCreateFileUser(DBFile* file, RefCountedObjPtr<DBFileUser>& out, const DBFileUser* opener,
                                   CreateType type, const DBAuthenticationInfo& login);
    // Asks for a login through Authenticate until one succeeds, the hook gives up, or the
    // attempts (at most 5) run out after wrong accounts or passwords (214 then, or the last
    // error with a single attempt). flags: kAuthRelogin for a login again of an open file
    // user, kAuthAskedAtOnce when the open was told to ask at once.
    enum : unsigned long { kAuthRetry = 0x1, kAuthNoGuest = 0x2, kAuthRelogin = 0x4, kAuthAskedAtOnce = 0x80 };
    DBError UILogin(DBFileUser& fileUser, DBAuthenticationInfo& login, unsigned long flags, const DBError& firstError,
                    HBAbstractKey& accountKey, short maxAttempts);
    // The pause after a wrong login, at least 667 ms, run as an engine task so that the
    // user interface stays responsive while guessing slows down.
    static void LoginDelay();
    // Brings the schema of a newly opened file user up to date: 8211 when the field
    // dependency lists are out of date.
    DBError EngineOnOpenFileUser(DBFileUser& fileUser, bool newFile);
    // Lets the user handle a failed open of a referenced file (the reference's key, the
    // referencing file user) and find the file another way; answers the final error. The
    // base answers 100.
    virtual DBError OpenFileUserFailed(const DBError& error, const HBAbstractKey& reference,
                                       const DBFileUser& referencing, RefCountedObjPtr<DBFileUser>& out);
    // Lets the user authorise the referencing file to open a protected one after 825;
    // answers the final error. The base keeps the error.
    virtual DBError AddAuthorization(const DBError& error, const DBFileUser& referencing, DBFileUser& protectedFile);

    // ---- temporary folder and cache files ----
    // The opening flag of a file that a session restore opens: its new file user adopts
    // the session's restored cache file.
    static constexpr unsigned long kRestoredTempFileFlag = 8;
    // Below this many free bytes on the temporary volume large cache files are purged
    // (250 MiB), at most once per sMinSecsToNextPurge seconds; a cache file is large when
    // it holds at least the free space divided by sMinPurgeSizeDivisor.
    static constexpr int64_t sMinTempFileVolumeSpace = 262144000;
    static constexpr uint32_t sMinSecsToNextPurge = 5;
    static constexpr uint32_t sMinPurgeSizeDivisor = 20;
    // Errors of the cache file: none could be made (801), the restored one is older than
    // the file (100 with the file error 20404), the file's stored locale is damaged (805),
    // and too little free space on the temporary volume (809).
    enum : int { kCacheFileNotMade = 801, kFileDamaged = 805, kDiskFull = 809, kCacheOutOfDate = 20404 };
    // Task id of a purge and the engine event that reports low temporary space.
    static constexpr long kPurgeTaskId = 149;
    static constexpr long kLowTempSpaceEvent = 33;

    // The session's private folder for the files the layers above produce, made on the
    // first call below the user's private temporary folder, with mode 0700, named "S" and
    // the session id times 10 plus the storage engine's application type ("S15" for
    // session 1 of type 5), or that name followed by ".1" to ".999" when it is taken.
    // When no name is free the answer's path is invalid (UniversalPath::IsValid false),
    // and the next call tries again.
    Directory GetTempSessionDirectory() const;
    // Deletes the folder this session made, with everything in it, without following
    // symbolic links, and forgets it: the next GetTempSessionDirectory makes a new one.
    void DeleteTempSessionDirectory() const;
    // Makes the cache file of a new file user of the open file, or adopts the restored
    // one, and fills its status from the file's; for a file just opened it also notes the
    // file's modification count and locale (writing the System locale into a writable
    // file that has none). The caller owns the answer. On error it may answer an unopened
    // file object, which the caller deletes, or null. A hosted file's status comes down
    // from its host, and a guest never writes a locale into its host's file.
    HBFile* InternalCreateTempFile(DBFile* file, CreateType type, DBError& error);
    // Hands the session a cache file reopened from a saved session; the next file user
    // made for a file opened with kRestoredTempFileFlag adopts it.
    void SetRestoredTempFile(std::unique_ptr<HBFile> file);
    bool HasRestoredTempFile() const { return mRestoredTempFile != nullptr; }
    // Purges the large cache files of the session's file users when the temporary volume
    // runs short, and reports low space (809 as the session's last error, engine event 33).
    // One purge runs at a time in the process; a caller that finds one running returns.
    void PurgeTempFile();
    // When the last purge of the session ran; the next runs sMinSecsToNextPurge seconds
    // later at the earliest. Setting it counts as a purge at that moment.
    Tick GetLastPurgeTick() const { return mLastPurgeTick; }
    void SetLastPurgeTick(Tick tick) {
        mLastPurgeTick = tick;
        mHasPurged = true;
    }
    // The lowest free space, in KB, already reported in the process: a purge reports
    // again only below it or when it purged something.
    static uint32_t GetWarnDiskFullLowestKB() { return sWarnDiskFullLowestKB.load(); }

protected:
    // The login a derived session works under when it is not the one it was made with.
    void SetAuthenticationInfo(const DBAuthenticationInfo& login);
    // Gives a session made under an id the notification queue a login's session has;
    // nothing when it has one.
    void MakeNotifications();

private:
    // Joins the session list; the last step of construction.
    void Register();

    std::unique_ptr<DBAuthenticationInfo> mAuthenticationInfo;
    unistring mSessionName;
    uint32_t mID;
    mutable LockableList<DBFileUser> mFileUsers;
    DBError mLastError = 0;
    int mKind = 0;
    std::atomic<uint8_t> mSummaryOperation{1};
    std::atomic<bool> mSummaryPermission{true};
    std::atomic<bool> mSummaryWithdraw{true};
    // Outlive every file user of the session, which let go of their proxies as they go.
    std::unique_ptr<DBTableMgr> mTableMgr;
    std::unique_ptr<DBRecordChangeSink> mRecordSink;
    std::unique_ptr<DBNotifications> mNotifications;
    mutable Mutex mNullFileUserMutex;
    mutable RefCountedObjPtr<DBFileUser> mNullFileUser;  // guarded by mNullFileUserMutex
    mutable Mutex mTransactionsMutex;
    std::vector<DBTransaction*> mTransactions;  // guarded by mTransactionsMutex; not owned
    std::atomic<size_t> mTransactionCount{0};   // mTransactions.size(), stored under the mutex

    // The temporary folder, remembered only once this session made it.
    mutable Mutex mTempSessionDirectoryMutex;
    mutable Directory mTempSessionDirectory{UniversalPath()};  // guarded by mTempSessionDirectoryMutex
    std::unique_ptr<HBFile> mRestoredTempFile;
    // Written only by the purge that holds the process-wide purge flag.
    Tick mLastPurgeTick;
    bool mHasPurged = false;
    // One purge at a time in the process, and the lowest free space reported so far.
    static inline std::atomic<uint32_t> sFirstEntrant{0};
    static inline std::atomic<uint32_t> sWarnDiskFullLowestKB{0xFFFFFFFF};
};

// Whether the file user may be logged in again without asking after a restore: it works
// under the guest login, under the file's automatic login, or under a privilege set that
// holds the extended privilege kRestoreLoginExtPriv.
bool AllowAutoLoginAfterRestore(const DBFileUser* fileUser);

}  // namespace Quarn
