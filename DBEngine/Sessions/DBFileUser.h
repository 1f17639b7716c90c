#pragma once
// A session's handle on an open file: the locale the file's texts, numbers and dates are
// written in, the file's fonts, its database file and the working file in which the
// user's view of it is read and written, the list of its catalogs, to which it routes
// change notices, the login it works under with its privilege set, and its pooled
// calculation solver.
//
// For a file on the device the working file is the database file itself; for a hosted
// file it is a private temporary file that caches the host's nodes. Edit areas live in the
// user's own temporary file in the private temporary folder, made when first needed.

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DBEngine/Schema/DBPrivilegesRef.h"
#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Sessions/DocumentPrefs.h"
#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "Support/Locale/Locale.h"
#include "Support/Runtime/Errors.h"
#include "Support/Runtime/Mutex.h"
#include "Support/Runtime/RefCountedObj.h"

namespace Quarn {

class CRCContext;
class DBAccess;
class DBAuthFileCatalog;
class DBAccountContext;
class DBAuthFileCatalogAccess;
class DBCalcSolver;
class DBCursor;
class DBData;
class DBField;
class DBFieldCatalog;
class DBFieldSpec;
class DBFile;
class DBFileRefCatalog;
class DBFontCatalog;
class DBFunctionCatalog;
class DBForeignDataSource;
class DBLock;
class DBLockableCatalogList;
class DBMesgAddr;
struct DBNotifyPkg;
class DBPrivilegeExtensionsCatalog;
class DBPrivileges;
class DBPrivilegeSet;
class DBPrivilegesCatalog;
class DBPrivilegesCatalogAccess;
class DBRelationCatalog;
class DBRelationshipGraph;
class DBRidList;
class DBRidListIter;
class DBTableAliasCatalog;
class DBTableCatalog;
class DBTableProxy;
class DBSession;
class DBRequestSet;
class DBVarMap;
class DBUserAccountCatalog;
class DBValueListCatalog;
class HBAbstractKey;
class HBFile;
class HBPosition;
class NetGuestFile;
class RCConnection;
class StyleTranslator;
class SwapIStream;
class SwapOStream;
class Task;
class UniversalPath;
struct CRC;
struct RecoverInfo;

class DBFileUser : public RefCountedObj {
public:
    explicit DBFileUser(const Locale& locale);
    // A user of the database file in a session; neither is owned.
    DBFileUser(const Locale& locale, DBSession* session, DBFile* file);
    // The file user a session makes for an open file (or none) and the cache file made for
    // it (or none), which it owns. It takes the file's locale, the system locale without
    // a file. With a file it has no access until its login sets its privileges.
    DBFileUser(DBSession* session, DBFile* file, HBFile* cacheFile);
    DBFileUser(const DBFileUser&) = delete;
    DBFileUser& operator=(const DBFileUser&) = delete;
    ~DBFileUser() override;

    const Locale& GetLocale() const { return mLocale; }

    // A translator of the font numbers of character styles written for this file's fonts
    // into the target file's fonts (adding the fonts the target lacks), or null when the
    // fonts need no translation: the same file, or either side without a file.
    virtual std::unique_ptr<StyleTranslator> MakeFontTranslator(const DBFileUser& target) const;

    DBSession* GetSession() const { return mSession; }
    DBFile* GetDatabaseFile() const { return mFile; }
    // The database file's storage file, or null.
    HBFile* GetDatabaseStorage() const;
    // Where the user's view is read and written (null without a file).
    HBFile* GetWorkingFile() const;
    // The user's private temporary file, made on first use in the private temporary
    // folder; null when it cannot be made.
    HBFile* GetTempFile() const;
    // Copies (path below the temporary file's root) of committed records that a cursor
    // still rested in when their commit dropped the others: the next commit drops those
    // that no position rests in any more, so copies never pile up with the records made.
    void KeepStrandedCopy(const HBAbstractKey& path) const;
    std::vector<std::basic_string<unsigned char>> TakeStrandedCopies() const;
    // The cache file the session made for this file user, or null; never made here.
    HBFile* GetCacheFile() const;
    // Anchors root at the root of the cache file, or of the storage engine's temporary
    // file when there is none; false when neither can be had.
    bool AnchorAtCacheRoot(HBPosition& root) const;

    // Incremented each time a file user's destruction closes its database file.
    static inline std::atomic<uint32_t> sCloseCount{0};

    // ---- engine values ----
    // The value a selector names (DBValueSelector): a fact about the system, the file, the
    // user or the cursor's current record (cursor may be null), or the repetition asked
    // for. On the host's file user acting for a guest, the facts of the guest's machine.
    // 1223 for a selector not answered here (the value emptied), 100 for a file fact of a
    // file user that is not connected; the user level answers more selectors.
    virtual DBError GetValue(const unsigned short& selector, const DBCursor* cursor, short repetition,
                             DBData& value) const;

    // ---- login and privileges ----
    // The login the file user works under. Answered by value: the host's internal file
    // user answers with a guest's record, which may go while the caller looks.
    virtual DBAuthenticationInfo GetAuthenticationInfo() const { return mAuthenticationInfo; }
    void SetAuthenticationInfo(const DBAuthenticationInfo& login) { mAuthenticationInfo = login; }
    // The logged-in account's key in the account catalog (KNull before a login).
    virtual HBKey<31> GetUserAccountKey() const { return mUserAccountKey; }
    // The account key into out: 100 (out unchanged) when the file user is disconnected or
    // its file is not connected.
    DBError GetUserAccountKey(HBSerialKey<9>& out) const;
    // Works under the account: under the full-access set when fullAccess is set, else
    // under the set the account names.
    void SetPrivileges(const HBAbstractKey& accountKey, bool fullAccess);
    // Whether the privilege set's file options share a bit with options; always with full
    // access.
    bool HasAccess(unsigned short options) const;
    // The normal menus: full access, or both menu options.
    bool HasNormalMenuAccess() const;
    // The privilege set's name as stored; empty unless connected with a set.
    unistring GetPrivilegeSetNameNonLocalized() const;
    // Appends to text the names of the extended privileges that the privilege set holds,
    // in name order, a carriage return before each name but the first.
    void GetExtendedPrivSetString(const HBAbstractKey& set, unistring& text) const;
    // The proof of full access that a client's queries carry to the host: the MD5 of value
    // (4 bytes, most significant first), the connection's token and the file's number on
    // the host (its serial number for a local file, 0 without a file). The host, holding
    // the same token, makes the same digest.
    void GetGlobalAccessKey(CRC& key, const RCConnection& connection, unsigned long value) const;
    // Seeds the account checksums with the file's identity: from format version 11 on, the
    // file's own id (when it has one) and its modification count noted at open; nothing
    // for older files or while the version cannot be read from the cache file.
    void InitSecureCRC(CRCContext& context) const;
    // Connected: until Disconnect. The sharer turned sharing of the file on. Host logged
    // in: the remote login succeeded.
    bool IsConnected() const { return mConnected.load(); }
    bool IsSharer() const { return mSharer.load(); }
    // Others may work on the file too: it is marked shared, served to guests, or has other
    // file users in this process.
    bool IsShared() const;
    // This file user alone works on its file on the device: no other file user, apart
    // from the host's own one while no guest has the file.
    bool IsExclusive() const;
    // The number of guests the host serves the file to; 0 for a file not served.
    uint32_t GuestCount() const;
    bool IsHostLoggedIn() const { return mHostLoggedIn.load(); }
    void SetHostLoggedIn(bool loggedIn) { mHostLoggedIn.store(loggedIn); }
    // The position that stands for this login on the host: a hosted login binds it to the
    // record the host keeps of it; Disconnect lets it go.
    HBPosition& GetHostPosition() const { return *mHostPosition; }
    // The watcher through which the session hears of changes of the file: let go while a
    // reconnect has the file closed, and asked for again once the file is back.
    void ReleaseNotificationLock();
    void RequestNotificationLock();
    // Connected again after a reconnect.
    void SetConnected() { mConnected.store(true); }
    // Bumped each time all cached schema data of the file user is dropped.
    uint32_t GetCatalogGeneration() const { return mCatalogGeneration.load(); }
    // Moves on with the catalog generation and whenever a limited privilege set other than
    // the last one comes in force (SetPrivileges), so that an access answer kept under a
    // set is asked again under another. Both counts only grow: their sum moves whenever
    // either does.
    uint32_t GetAccessGeneration() const {
        return mCatalogGeneration.load(std::memory_order_acquire) + mPrivilegesChangeCount.load(std::memory_order_acquire);
    }
    // Bumped by every catalog change the file user is told of, so that a query built
    // before one can tell that the schema it read is gone.
    uint32_t GetCatalogChangeCount() const { return mCatalogChangeCount.load(); }
    // The access that grants every record operation and full field access, handed out as
    // the table access of a file user with full access.
    const RefCountedObjPtr<DBAccess>& GetFullAccess() const { return mAccess; }
    // Logs in again under login: through the session's asking loop (at most maxAttempts
    // attempts) when sessionChecks is set, else straight through the login call. On
    // success the login and privileges are replaced (full access when fullAccess is set)
    // and every cached catalog and access node is dropped; on failure both stay as they
    // were.
    Error Relogin(const DBAuthenticationInfo& login, bool sessionChecks, short maxAttempts, bool fullAccess);
    // Turns sharing of the file with guests on or off. On, the file is marked shared and,
    // once an extended privilege is granted to some privilege set, served to guests
    // through the host session; off, hosting ends when no guest is left. 65535 for a file
    // user without a local connected file (asked to share), the network stack's or the
    // host-side open's error when hosting cannot start (the file's mark and the sharer
    // put back), and when the file stays shared after sharing was turned off, 823 while
    // guests have it, else 13 (other file users have it).
    enum : int { kCannotShare = 65535, kGuestsConnected = 823, kOthersHaveFile = 13 };
    virtual Error SetShareable(bool shareable);
    // Evaluates sharing again (after the extended privileges changed) when this file user
    // turned it on; what that answers is dropped.
    void ResetShareable() const;

    DocumentPrefs& GetDocumentPrefs() { return mDocumentPrefs; }
    const DocumentPrefs& GetDocumentPrefs() const { return mDocumentPrefs; }

    DBLockableCatalogList& GetCatalogList() const { return *mCatalogs; }

    // Full access: the set in force is the built-in full-access one (key KIndex), or the
    // file user has no set and needs no login (a tool's, or one without a file).
    virtual bool HasGlobalAccess() const;
    // The privilege set in force, held for as long as the answer is kept; null without one.
    virtual DBPrivilegesRef GetPrivileges() const;
    // The file's privilege-set catalog.
    virtual const DBPrivilegesCatalogAccess* GetPrivilegesCatalog() const;
    // The host's internal file user answers true while the thread acts for a guest.
    virtual bool IsUserSpoofed() const { return false; }
    // The host's internal file user answers the record of the guest the thread acts for;
    // null otherwise.
    virtual RefCountedObjPtr<NetGuestFile> GetSpoofedNetGuestFile() const;
    // Connected, with the database file there and its storage file open (and linked to
    // its host).
    virtual bool IsOpen() const;
    // The database file is there and its storage file open (and linked to its host),
    // connected or not.
    bool IsFileConnected() const;
    // Open, and the open file's status does not keep records away (DBFile::kStatusUnavailable).
    bool IsAvailable() const;

    // The field catalog of a table (of an occurrence's base table), made and kept on first
    // use (a temporary table's kept until the table goes); null for a key that names no table.
    virtual RefCountedObjPtr<DBFieldCatalog> GetFieldCatalog(const HBSerialKey<5>& table) const;
    // Lets go of the kept catalog of a temporary table that is being destroyed.
    void ForgetFieldCatalog(const HBSerialKey<5>& table) const;
    // The user's own table-occurrence catalog, made on first use.
    virtual DBTableAliasCatalog* GetTableAliasCatalog() const;
    // The user's own table catalog (the committed tables), made on first use.
    DBTableCatalog* GetTableCatalog() const;
    // The keys of the file's tables that the user may see, in key order.
    std::vector<HBSerialKey<5>> GetTableKeys() const;
    // The run-time proxy of a table's base table (of an occurrence's, possibly in another
    // file), made on first use through the session's table manager; equal proxies mean the
    // same base table. Null without a session.
    virtual DBTableProxy* GetTableProxy(const HBSerialKey<5>& table) const;
    // Makes the proxy of a table for the table manager; the user level makes its own kind.
    virtual DBTableProxy* CreateTableProxy(const HBSerialKey<5>& table) const;
    // Whether the file user has the table: a temporary table by its node in the temporary
    // file, a stored one by its node in the table catalog or that of its field catalog.
    virtual bool TableExists(const HBSerialKey<5>& table) const;
    // Lists a proxy of a stored table, which the file user then owns: it shuts the proxies
    // down and deletes them when it goes. A proxy already listed is not listed twice.
    void AddTableProxy(DBTableProxy* proxy) const;
    // Calls visit for each listed proxy, in the order listed, under the list's mutex: none
    // can go meanwhile, and visit must make no proxy of this file user.
    void ForEachTableProxy(void (*visit)(const DBTableProxy&, void*), void* context) const;
    // The mutex of the temporary tables and the next temporary table id it guards.
    Mutex& GetTempTableMutex() const { return mTempTableMutex; }
    HBSerialKey<5>& GetNextTempTableId() const { return mNextTempTableId; }
    // The relationships between the file's table occurrences: the relationship catalog;
    // null without a file.
    virtual const DBRelationshipGraph* GetRelationshipGraph() const;
    // The file's catalogs, each made on first use: relationships (null without a file),
    // file references, accounts, privilege sets, extended privileges and authorised files.
    DBRelationCatalog* GetRelationCatalog() const;
    DBFileRefCatalog* GetFileRefCatalog() const;
    DBUserAccountCatalog* GetUserAccountCatalog() const;
    DBPrivilegesCatalog* GetPrivilegesCatalogObject() const;
    DBPrivilegeExtensionsCatalog* GetPrivilegeExtensionsCatalog() const;
    DBAuthFileCatalog* GetAuthFileCatalogObject() const;
    // The file's font table, and its custom functions (for the file's locale).
    DBFontCatalog* GetFontCatalog() const;
    DBFunctionCatalog* GetFunctionCatalog() const;
    // The file's value lists, made on first use.
    DBValueListCatalog* GetValueListCatalog() const;
    // The external SQL source of the file reference with that key, from the file user's
    // map (made, unconnected, when missing and create is set; null otherwise).
    virtual DBForeignDataSource* GetForeignDataSource(const HBSerialKey<5>& reference, bool create) const;
    // Makes every table proxy that uses the old source flush its records, summaries,
    // access and dependent external value lists and use the new source.
    void ResetForeignDataSourceTables(DBForeignDataSource* oldSource, DBForeignDataSource* newSource) const;
    // Synchronises every table of every source of the file user.
    void SyncAllDataSources() const;
    // The file's authorised-files catalog, through which a protected file checks the files
    // that open it.
    virtual const DBAuthFileCatalogAccess* GetAuthFileCatalog() const;

    // ---- the calculation solver pool ----
    // The pooled solver, made on first use; null while another caller has it (that caller
    // then makes a solver of its own).
    DBCalcSolver* GetCalcSolver() const;
    // Clears the pooled solver and gives it back.
    void ReleaseCalcSolver(DBCalcSolver* solver) const;
    // Solvers for the evaluations the pooled one cannot serve (per-file locking, where
    // threads evaluate beside each other, or the pooled one in use): an idle one, or a new
    // one when none is idle. Given back cleared, each keeps its stacks, constant nodes and
    // field objects for the next evaluation. The solver given back last waits in a slot of
    // its own, taken and given back without a lock: a thread evaluating one formula after
    // another reuses it; the others go through the list of idle ones.
    std::unique_ptr<DBCalcSolver> TakeSpareCalcSolver() const;
    void ReturnSpareCalcSolver(std::unique_ptr<DBCalcSolver> solver) const;

    // ---- closing ----
    // Drops what the file user caches: its proxies' records, its resolved references and
    // the references of the session's other file users to it.
    void FlushCachedMembers();
    // Frees the space the file user's cached data takes in its cache file while the
    // temporary volume runs short: the table proxies drop their cached records and each
    // table's cached library leaves the cache file. A stopped task ends it.
    virtual void PurgeTempFile(Task& task) const;
    // Ends the file user's work with its file: no longer connected, out of its session's
    // list, its position on the host reset and, for a hosted file whose link is up, the
    // host told of the logout.
    virtual void Disconnect(bool disassociate, const unistring& message, bool wait);

    // ---- variables and the saved session ----
    // The variables named with two leading dollar signs, which live as long as the file
    // user, and those named with one, which the base file user keeps itself (the window
    // layer answers the running script's own map).
    DBVarMap& GetGlobalVars() const;
    virtual DBVarMap& GetScopedVars() const;
    // The file user's own part of a saved session: the global, then the scoped variables.
    // A derived file user puts its own state around it, and the record transaction it has
    // open through DBTransaction's calls of the same names. Saving answers false when a
    // write failed; restoring keeps what it could read.
    virtual bool SaveForHibernation(SwapOStream& stream);
    virtual Error RestoreFromHibernation(SwapIStream& stream);
    // Replaces the variable references in the paths by the variables' texts: a "$" at the
    // start of a path's user-entry form or after "/", ":" or a path break, up to the next
    // of those; "$$name" is looked up among the global variables, anything else among the
    // scoped ones, without letter case. Unset variables stay as they are. kRefusedPath,
    // with the paths unchanged, when a value holds a control character, or an expanded
    // path, once its escapes are decoded, has a "." or ".." element or an element holding
    // "/" or a control character.
    static constexpr int kRefusedPath = DBError::kFilePermissionDenied;
    DBError ExpandVariables(std::vector<UniversalPath>& paths) const;

    // ---- names, statistics, copies, recovery ----
    // The base name of the file (empty without one); a hosted file's adds " (host)".
    virtual unistring GetDisplayName() const;
    // The index of a layout-object attribute name among the engine's attribute names,
    // matched without case against their first, then their second texts; -1 when none.
    static int32_t FindAttribute(const unistring& name);
    static constexpr unsigned long kAttributeNameGroup = 146;
    static constexpr int32_t kAttributeCount = 18;
    // An attribute (by its index, -1 for a name not known) of the named layout object for a
    // record (or none), a portal row and a repetition, into value. The base file user knows
    // no layouts: 1223 with value emptied; the user level answers.
    virtual DBError GetLayoutObjectAttribute(const DBCursor* cursor, const unistring& object, int32_t attribute,
                                             long long portalRow, short repetition, DBData& value) const;
    // Switches the gathering of the file's statistics and clears its counters; false
    // without a file.
    bool SetStatsGathering(bool gather);
    // A copy, or a compacted copy, of the file: 9 without the export option (unless with
    // full access), 820 without a file; Copy refuses a hosted file with 819.
    enum : int { kNoExportAccess = 9, kCannotCopyHosted = 819, kNoFileToCopy = 820 };
    Error Copy(const UniversalPath& destination) const;
    Error CopyCompressed(const UniversalPath& destination, bool clone) const;
    // Rebuilds what the recovery options ask, step by step, logging the skipped steps;
    // false when the task stopped.
    virtual bool Recover(Task& task, RecoverInfo& info);

    // ---- the resolution cache of the file's references ----
    // A resolved reference: the file user it led to (the session's null file user when it
    // failed) and the reference's modification count when it was resolved.
    struct AliasInfo {
        RefCountedObjPtr<DBFileUser> mFileUser;
        HBKey<11> mModCount{std::in_place, 0};
    };
    // The entry of a reference; false when there is none.
    bool GetAlias(const HBAbstractKey& reference, AliasInfo& info) const;
    // Stores an entry; an entry already there is kept unless replace is set.
    void SetAlias(const HBAbstractKey& reference, const AliasInfo& info, bool replace) const;
    // Drops a reference's entry; with modCount, only while it still records that count.
    void DropAlias(const HBAbstractKey& reference, const HBAbstractKey* modCount) const;
    // The cached references and the counts they were resolved at.
    std::vector<std::pair<HBKey<11>, HBKey<11>>> GetAliasKeys() const;
    // Empties the cache; done when the file user closes, so that two files whose references
    // name each other do not keep each other open. The file users go after the alias mutex.
    void ClearAliasCache() const;

    // Announces that the nodes at or below the key changed (KNull: everything). With
    // dropCachedNode the node's copy in a hosted file's node cache goes first, so that it
    // is read from the host again (a change written straight into the database file); the
    // database file itself is never touched. Then every cache the change makes stale is
    // dropped: the catalogs' cached positions, and for a change of everything (also one
    // of the file references, or of a local privilege set in force) the pooled solver, the
    // proxies' index sets, access and summaries, and the table mappings; the catalog
    // generation moves on. False, with nothing dropped, when the cached node is still in
    // use by a position inside it.
    virtual bool NotifyCatalogChange(const HBAbstractKey& key, bool dropCachedNode) const;
    // Told after a change was handled: the key that changed (KNull: everything) and the
    // changed member's key (KNull when the key names no member). The engine's does nothing.
    virtual void OnCatalogChange(const HBAbstractKey&, const HBAbstractKey&) const {}
    // Brings the external SQL sources in step with the file references after the
    // reference catalog changed: a source whose reference names another data source, and a
    // dead source whose reference became external, is made anew, connected and given the
    // old one's tables.
    void RefreshForeignDataSourceList() const;

    // ---- attention messages ----
    // Another user asks this one to release a record or a table, sends a value, or asks
    // to close this file or all files (the message id says which); reply is where an
    // answer goes. Passed to OnCloseRequest.
    void NotifyCloseRequest(const unsigned long& id, const DBNotifyPkg& package, const DBMesgAddr& reply) {
        OnCloseRequest(id, package, reply);
    }
    // The host disconnects this file (96) or every file of the session on its connection
    // (112); OnDisconnect is told in every case.
    enum : unsigned long { kDisconnectFile = 96, kDisconnectConnection = 112 };
    virtual void NotifyDisconnect(const unsigned long& id, const DBNotifyPkg& package);
    // Hooks of the user level; the engine's do nothing.
    virtual void OnCloseRequest(const unsigned long&, const DBNotifyPkg&, const DBMesgAddr&) {}
    virtual void OnDisconnect(const unsigned long&, const DBNotifyPkg&) {}
    // Records of a table changed (kind: the change bits; one record or none, or a list of
    // records; the field, or none). The table proxy calls them; the user level redraws.
    virtual void OnDataChange(const unsigned long&, const DBTableProxy&, const HBSerialKey<9>*,
                              const DBFieldSpec*) const {}
    virtual void OnDataChange(const unsigned long&, const DBTableProxy&, const DBRidList&, DBRidListIter&,
                              const DBFieldSpec*) const {}
    // The records related to a source record (none: every source record) through a pair
    // of occurrences changed; key: the find-request set the source stands in, or none.
    virtual void OnRelationChange(const HBSerialKey<5>&, const HBSerialKey<5>&, const HBSerialKey<9>*,
                                  const HBAbstractKey*) const {}
    // Find requests of a set changed (kind: 0x100 a request added, its omit marker changed
    // or a deletion reverted; 0x200 a criterion stored or a modification reverted; 0x400
    // requests deleted or a creation reverted; 0 a reverted row in no known state); the
    // request and the field, or none. The user level redraws the windows in find mode.
    virtual void OnFindRequestChange(unsigned long, const DBTableProxy&, const DBRequestSet&, const HBSerialKey<9>*,
                                     const DBFieldSpec*) const {}

    // Copies the node at key of the database file to key2 below target (a position on the
    // working file) under a download lock: taken here for a local file (10 when the node
    // is missing), by the host for a hosted one (the host's status; the destination is
    // cleared when the host sent nothing; 20603 when the exchange failed). 100 when target
    // is not usable or the file can be reached neither way.
    virtual DBError Download(const HBAbstractKey& key, const HBAbstractKey& key2, HBPosition& target) const;
    // Download of a node whose edit lock the caller holds: no other holder can commit
    // into it or above it meanwhile, so a local copy takes no download lock of its own.
    // A hosted file's node still comes through the host's locked download.
    DBError DownloadUnderEditLock(const HBAbstractKey& key, const HBAbstractKey& key2, HBPosition& target) const;
    // For every key k on the first level of list, copies the database file's node at
    // anchor + k to key + k below target, under one download lock on anchor. A local
    // anchor that does not exist copies nothing and succeeds.
    DBError DownloadList(const HBAbstractKey& anchor, const HBPosition& list, const HBAbstractKey& key,
                         HBPosition& target) const;
    // Copies the node at key of the cache file to key2 of the database file under an
    // exclusive lock, the other users told of the change when it goes: through the host
    // when the file is hosted and the cache holds a node there. 6 without a database file
    // or for a read-only one.
    DBError Upload(const HBAbstractKey& key, const HBAbstractKey& key2) const;

    // ---- resynchronisation ----
    // Writes below counts, under the same key paths, the modification counts of what the
    // file user's catalogs, tables' field catalogs and container libraries and the
    // session's table proxies hold. Subclasses add their own catalogs.
    virtual void GatherModCounts(HBPosition& counts);
    // Finds what changed in the database file since the working file took its copies
    // (compared in place for a local file, by the host for a hosted one) and announces
    // each change, so that the caches drop it and load it again. Every gathered entry
    // counts as changed when the host cannot compare.
    void ResyncTempFile();

    // Asked first for the value of a field repetition of a cursor's record: a file user
    // that shows the field being typed answers the typed value. kNotHandled lets the
    // cursor read the stored value.
    static constexpr int kNotHandled = 10;
    virtual DBError OnDataRequest(const DBCursor&, const DBField&, short repetition, DBData&) const {
        (void)repetition;
        return kNotHandled;
    }
    // Whether a transaction of the session holds records: their copies live in the
    // temporary file, so a read must look there before the database file.
    virtual bool HasRecordHoldingTransactions() const;

protected:
    // Drops the resolved references that lead to the target.
    void DropAliasesTo(const DBFileUser& target) const;

    Locale mLocale;
    DBSession* mSession = nullptr;
    DBFile* mFile = nullptr;
    std::unique_ptr<DBLockableCatalogList> mCatalogs;
    mutable Mutex mTempFileMutex;
    mutable std::unique_ptr<HBFile> mTempFile;   // guarded by mTempFileMutex
    mutable std::vector<std::basic_string<unsigned char>> mStrandedCopies;  // guarded by mTempFileMutex
    HBFile* mCacheFile = nullptr;                // the session's cache file, in mTempFile
    mutable std::unique_ptr<HBFile> mHostCache;  // a hosted file's working file
    mutable Mutex mSchemaMutex;
    // Guarded by mSchemaMutex; released in the destructor before the catalog list goes.
    mutable RefCountedObjPtr<DBTableAliasCatalog> mTableAliasCatalog;
    mutable RefCountedObjPtr<DBTableCatalog> mTableCatalog;
    mutable std::map<std::basic_string<unsigned char>, RefCountedObjPtr<DBFieldCatalog>> mFieldCatalogs;
    mutable RefCountedObjPtr<DBFileRefCatalog> mFileRefCatalog;  // guarded by mSchemaMutex
    mutable RefCountedObjPtr<DBRelationCatalog> mRelationCatalog;
    // What the account catalog asks of this file user; outlives the catalog.
    mutable std::unique_ptr<DBAccountContext> mAccountContext;
    mutable RefCountedObjPtr<DBUserAccountCatalog> mUserAccountCatalog;
    mutable RefCountedObjPtr<DBPrivilegesCatalog> mPrivilegesCatalog;
    mutable RefCountedObjPtr<DBPrivilegeExtensionsCatalog> mPrivilegeExtensionsCatalog;
    mutable RefCountedObjPtr<DBAuthFileCatalog> mAuthFileCatalog;
    mutable RefCountedObjPtr<DBFontCatalog> mFontCatalog;          // guarded by mSchemaMutex
    mutable RefCountedObjPtr<DBFunctionCatalog> mFunctionCatalog;  // guarded by mSchemaMutex
    mutable RefCountedObjPtr<DBValueListCatalog> mValueListCatalog;  // guarded by mSchemaMutex
    // The login and the privilege set it works under; the set goes before its catalog.
    DBAuthenticationInfo mAuthenticationInfo;
    HBKey<31> mUserAccountKey;
    std::unique_ptr<DBPrivilegeSet> mPrivileges;
    RefCountedObjPtr<DBAccess> mAccess;
    std::atomic<bool> mConnected{true};
    std::atomic<bool> mSharer{false};
    std::atomic<bool> mHostLoggedIn{false};
    std::unique_ptr<HBPosition> mHostPosition;
    // A session's file user of a file works under the privilege set its login gave it:
    // without one it has no access. A tool's file user made straight over a file, and
    // the session's file user without a file, work with full access.
    bool mLoginRequired = false;
    mutable std::atomic<uint32_t> mCatalogGeneration{0};
    mutable std::atomic<uint32_t> mCatalogChangeCount{0};
    // Moved each time a limited set other than the last one in force comes in force.
    std::atomic<uint32_t> mPrivilegesChangeCount{0};
    HBSerialKey<7> mLimitedSetKey{std::in_place, 0};
    bool mLimitedSetSeen = false;
    DocumentPrefs mDocumentPrefs;
    // Through it the lock manager reports changes of the file to the session.
    std::unique_ptr<DBLock> mNotificationLock;
    // A pool of one solver. Whoever sets the flag (from clear) has the solver, made or not,
    // until it clears the flag again: the exchange's acquire pairs with that release, so the
    // next holder, on any thread, sees the solver as it was given back.
    mutable std::atomic<bool> mSolverTaken{false};
    mutable std::unique_ptr<DBCalcSolver> mSolver;
    bool TakePooledSolver() const { return !mSolverTaken.exchange(true, std::memory_order_acquire); }
    void GiveBackPooledSolver() const { mSolverTaken.store(false, std::memory_order_release); }
    // Lets the idle spare solvers go (those in use are given back later, still working).
    void DropSpareCalcSolvers() const;
    mutable std::atomic<DBCalcSolver*> mLastSpareSolver{nullptr};  // idle and owned; exchanged whole
    mutable Mutex mSpareSolverMutex;
    mutable std::vector<std::unique_ptr<DBCalcSolver>> mSpareSolvers;  // idle; guarded by mSpareSolverMutex
    // Never held while a path is read, a file found or opened, or a file user released.
    mutable Mutex mAliasMutex;
    mutable std::map<std::basic_string<unsigned char>, AliasInfo> mAliases;  // guarded by mAliasMutex
    mutable Mutex mProxyMutex;
    mutable std::vector<DBTableProxy*> mProxies;  // owned; guarded by mProxyMutex
    // The external sources by reference key; they outlive the proxies, which hold plain
    // pointers to them.
    mutable Mutex mSourceMutex;
    mutable std::map<std::basic_string<unsigned char>, RefCountedObjPtr<DBForeignDataSource>> mSources;
    mutable Mutex mTempTableMutex;
    mutable HBSerialKey<5> mNextTempTableId{0x204080};  // guarded by mTempTableMutex
    // Made on first use; engine thread only.
    mutable std::unique_ptr<DBVarMap> mGlobalVars;
    mutable std::unique_ptr<DBVarMap> mScopedVars;
};

}  // namespace Quarn
