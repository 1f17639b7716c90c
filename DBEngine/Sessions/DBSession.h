#pragma once
// A session of the engine, as far as its file users need it: its id, which the locks it
// holds carry, the record transactions of the session that hold rows, which the table
// proxies consult before they drop a record's working copy, and the files it has open,
// through which file references are resolved.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "DBEngine/Values/DBError.h"
#include "Support/Runtime/Mutex.h"
#include "Support/Runtime/RefCountedObj.h"

namespace Quarn {

class DBAuthenticationInfo;
class DBFileUser;
class DBRecordChangeSink;
class DBTableMgr;
class DBTransaction;
class HBAbstractKey;
class UniversalPath;

class DBSession {
public:
    // The free bytes a volume must keep for the working copies of edits (20 MiB).
    static constexpr int64_t sMinDiskSpaceForWrites = 20971520;

    explicit DBSession(uint32_t id);
    DBSession(const DBSession&) = delete;
    DBSession& operator=(const DBSession&) = delete;
    virtual ~DBSession();

    uint32_t GetID() const { return mID; }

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
    // The placeholder that stands for a missing file, made on first use.
    DBFileUser& GetNullFileUser() const;

    // The open files of every session of the process. A listed file user is held until it
    // leaves the list (its closing), when it also lets go of the files its references led
    // to. It is found by its database file's path.
    void AddFileUser(DBFileUser& fileUser);
    void RemoveFileUser(DBFileUser& fileUser);
    // This session's file user of an open file named by any of the candidate paths: paths
    // of the types "filewin" and "fileunix" are dropped, a relative path is taken against
    // the parent's file (a hosted parent's host for a hosted path) and dropped without a
    // parent, and a path without an extension is also tried with the parent's extension,
    // else the engine's database extension. openAnywhere, when given, tells whether the
    // file is open in any session of the process.
    bool FindFileUser(RefCountedObjPtr<DBFileUser>& out, const std::vector<UniversalPath>& paths,
                      const DBFileUser* parent, bool* openAnywhere) const;
    // This session's listed file user of a file id (DBTransaction::GetFileId), whether its
    // file is still open or not; null when none.
    DBFileUser* GetFileUserFromID(uint32_t id) const;
    // Opens the file the candidate paths name for the session, or finds it open there.
    // Until the engine opens files itself only an open file is found: 100 otherwise.
    virtual DBError OpenFileUser(RefCountedObjPtr<DBFileUser>& out, const std::vector<UniversalPath>& paths,
                                 const DBFileUser* parent, const DBAuthenticationInfo& authentication,
                                 unsigned long flags);
    // Lets the user handle a failed open of a referenced file (the reference's key, the
    // referencing file user); answers the final error. The base keeps the error.
    virtual DBError OpenFileUserFailed(const DBError& error, const HBAbstractKey& reference,
                                       const DBFileUser& referencing, RefCountedObjPtr<DBFileUser>& out);
    // Lets the user authorise the referencing file to open a protected one after 825;
    // answers the final error. The base keeps the error.
    virtual DBError AddAuthorization(const DBError& error, const DBFileUser& referencing, DBFileUser& protectedFile);

private:
    uint32_t mID;
    int mKind = 0;
    std::atomic<uint8_t> mSummaryOperation{1};
    std::atomic<bool> mSummaryPermission{true};
    std::atomic<bool> mSummaryWithdraw{true};
    // Outlive every file user of the session, which let go of their proxies as they go.
    std::unique_ptr<DBTableMgr> mTableMgr;
    std::unique_ptr<DBRecordChangeSink> mRecordSink;
    mutable Mutex mNullFileUserMutex;
    mutable RefCountedObjPtr<DBFileUser> mNullFileUser;  // guarded by mNullFileUserMutex
    mutable Mutex mTransactionsMutex;
    std::vector<DBTransaction*> mTransactions;  // guarded by mTransactionsMutex; not owned
};

}  // namespace Quarn
