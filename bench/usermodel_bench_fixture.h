#pragma once
// What the user-model benchmarks share: a scratch folder with one database file, opened
// by a session's file user that may do everything, and a table's records written in their
// stored form and listed as created and committed, so that the session's proxy of the
// table loads them as its master set.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Locks/DBLockMgr.h"
#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "QXUserModel/Windows/QXSession.h"
#include "bench/db_bench_fixture.h"

namespace Quarn::UMBench {

// A file user with every access.
class AllAccessUser : public QXFileUser {
public:
    using QXFileUser::QXFileUser;
    bool HasGlobalAccess() const override { return true; }
    DBPrivilegesRef GetPrivileges() const override { return nullptr; }
};

// The engine started with a cache of cacheKiB, the lock manager, a new file in a new
// scratch folder named after the pattern, and one session whose user has the file open.
struct Workspace {
    std::string folder;
    std::unique_ptr<HBFile> file;
    std::unique_ptr<QXSession> session;
    std::unique_ptr<DBFile> dbFile;
    RefCountedObjPtr<AllAccessUser> user;
    HBSerialKey<5> table{129};

    Workspace(const char* pattern, unsigned long cacheKiB) {
        folder = DBBench::MakeFolder(pattern);
        DBBench::StartEngine(cacheKiB);
        DBLockMgr::Startup();
        file = DBBench::CreateStorage(folder);
        dbFile = std::make_unique<DBFile>(file.get());
        session = std::make_unique<QXSession>(DBAuthenticationInfo());
        user = new AllAccessUser(*session, dbFile.get(), nullptr);
        session->AddFileUser(*user);
    }

    // Records written by DBBench::WriteRecords become created and committed: each gets a
    // modification count, the table's serial is issued past them, and their ids go into
    // the master list.
    void ListCommitted(HBPosition& root, const std::vector<uint64_t>& ids) {
        HBPosition items;
        DBBench::Path path{std::in_place, 0};
        path.Concat(table, KItems);
        if (!items.GetAnchor(root, path)) std::abort();
        DBBench::Path listPath{std::in_place, 0};
        listPath.Concat(table, KMasterList);
        DBRidList stored(file.get(), listPath, false);
        HBSerialKey<9> issued{std::in_place, 0};
        for (uint64_t id : ids) {
            HBPosition record(items, HBSerialKey<9>(id));
            if (!record.Put(KModCount, HBSerialKey<9>(1))) std::abort();
            record.Disassociate();
            if (!issued.GenerateSerialKey(items)) std::abort();
            stored.Add(HBSerialKey<9>(id));
        }
        items.Disassociate();
    }

    // The table's master set as the session's proxy loads it, which must hold count rows;
    // the file is flushed after.
    RefCountedObjPtr<DBRowSet> MasterRows(long count) {
        RefCountedObjPtr<DBRowSet> rows;
        DBTableProxy* proxy = user->GetTableProxy(table);
        if (!proxy || proxy->GetMasterRecordSet(rows) != 0 || rows->GetRowCount() != count) std::abort();
        if (!file->Flush()) std::abort();
        return rows;
    }
};

}  // namespace Quarn::UMBench
