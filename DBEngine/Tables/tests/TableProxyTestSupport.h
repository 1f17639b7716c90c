/*
 * Tests derive from TableFile, whose SetUp makes two tables and then a RecordingUser, and reach a
 * table's proxy through Proxy(). Announcements to the file user become Change records, collected
 * with TakeChanges, while calls on a registered LoggingSet become strings in a log the test owns.
 * A ScriptedSource takes part once its address is put in RecordingUser::mSource. A LoggingSet uses
 * its proxy again in its destructor, so the proxy and the log must outlive it.
 */
#pragma once
// A database file with a table, a file user that records the changes its tables announce
// and serves a scripted external source, and row sets that log what their proxy tells them.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Schema/tests/SchemaTestSupport.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/Tables/DBForeignDataSource.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "HBAM/Keys/HBKeyWords.h"

namespace Quarn::TableProxyTest {

using CatalogTest::MakePath;
using CatalogTest::Path;
using SchemaTest::Key;
using SchemaTest::kTableA;
using SchemaTest::kTableB;

inline HBSerialKey<9> Rid(uint64_t id) { return HBSerialKey<9>(id); }

inline std::vector<uint64_t> Ids(const DBAbstractRidList& list) {
    std::vector<uint64_t> ids;
    // rid is both the place to go on from and where the next id is put, starting before the first
    // record; an empty list gives an empty vector.
    HBSerialKey<9> rid = DBRow::MakeKey(KBegin);
    while (list.NextAfter(rid, rid)) ids.push_back(rid.GetSerialKeyValue());
    return ids;
}

// One change a table announced: its kind and records (none: the whole table).
struct Change {
    unsigned long kind = 0;
    std::vector<uint64_t> ids;
    bool operator==(const Change& other) const { return kind == other.kind && ids == other.ids; }
};

// Lets gtest print a change readably: kind 16 with ids 3 and 4 comes out as 0x10{3 4 }, the ids
// back in decimal.
inline std::ostream& operator<<(std::ostream& out, const Change& change) {
    out << std::hex << "0x" << change.kind << std::dec << "{";
    for (uint64_t id : change.ids) out << id << " ";
    return out << "}";
}

// An external source whose answers a test sets.
class ScriptedSource : public DBForeignDataSource {
public:
    DBError Connect() override { return mConnect; }
    // Follows the scripted answer, not whether Connect was called: with mConnect at 0 the source
    // counts as connected from the start.
    bool IsConnected() const override { return mConnect == 0; }
    DBError LookupTable(const HBSerialKey<5>&) override { return mLookup; }
    // The records are handed over even when mLoad is an error, so a failing load can leave the
    // caller with a filled list.
    DBError LoadMasterList(const HBSerialKey<5>&, DBRidList& list) override {
        list.Clear();
        for (uint64_t id : mRecords) list.Add(Rid(id));
        return mLoad;
    }
    DBError mConnect = 0, mLookup = 0, mLoad = 0;
    std::vector<uint64_t> mRecords;
};

class RecordingUser : public DBFileUser {
public:
    using DBFileUser::DBFileUser;
    void OnDataChange(const unsigned long& kind, const DBTableProxy&, const HBSerialKey<9>* rid,
                      const DBFieldSpec*) const override {
        Change change{kind, {}};
        if (rid) change.ids.push_back(rid->GetSerialKeyValue());
        std::lock_guard<std::mutex> hold(mMutex);
        mChanges.push_back(change);
    }
    void OnDataChange(const unsigned long& kind, const DBTableProxy&, const DBRidList& rids, DBRidListIter&,
                      const DBFieldSpec*) const override {
        // Read out before the lock is taken, so the lock covers the push alone. An empty list
        // gives the same Change as a whole-table announcement of that kind.
        Change change{kind, Ids(rids)};
        std::lock_guard<std::mutex> hold(mMutex);
        mChanges.push_back(change);
    }
    // The arguments are ignored, so one source serves whatever is asked for; it is null until a
    // test sets it, and is not owned here.
    DBForeignDataSource* GetForeignDataSource(const HBSerialKey<5>&, bool) const override { return mSource; }
    DBError Download(const HBAbstractKey& key, const HBAbstractKey& key2, HBPosition& target) const override {
        // Counted before the scripted error is looked at, so refused downloads count too.
        ++mDownloads;
        if (mDownloadError != 0) return mDownloadError;
        return DBFileUser::Download(key, key2, target);
    }
    std::vector<Change> TakeChanges() const {
        std::lock_guard<std::mutex> hold(mMutex);
        std::vector<Change> taken;
        taken.swap(mChanges);
        return taken;
    }

    DBForeignDataSource* mSource = nullptr;
    DBError mDownloadError = 0;
    mutable int mDownloads = 0;
    mutable std::mutex mMutex;
    mutable std::vector<Change> mChanges;
};

// A set registered with a proxy that logs what the proxy tells it ("name+id", "name-id",
// "name-all", "name~" for summaries), with the size of the master list when pruned.
class LoggingSet : public DBRowSet {
public:
    LoggingSet(const DBTableProxy& proxy, std::vector<std::string>& log, std::string name)
        : DBRowSet(&proxy.GetFileUser(), proxy.GetTableKey()), mProxy(proxy), mLog(log), mName(std::move(name)) {
        MutexHolder hold(mProxy.GetRowSetLock());
        mProxy.AddRowSet(this);
    }
    ~LoggingSet() override {
        MutexHolder hold(mProxy.GetRowSetLock());
        // Taken off while the object is still whole; otherwise the proxy would go on calling a set
        // that is gone.
        mProxy.RemoveRowSet(this);
    }
    const DBAbstractRidList* GetRowIdList() const override { return nullptr; }
    long long GetRowCount() const override { return 0; }
    bool HasRow(const HBSerialKey<9>&) const override { return false; }
    bool CalcRowKey(const long long&, DBRow&, bool) const override { return false; }
    long long CalcRowOffset(DBRow&, bool) const override { return 0; }
    bool OffsetRowKey(const long long&, DBRow&, bool) const override { return false; }

    void IncludeRow(const DBRow& row) override { mLog.push_back(mName + "+" + Id(row.mKey)); }
    void IncludeRows(const DBRidList& rids, DBRidListIter&) override {
        // One line per record, so a list of 3 and 4 told to set a logs a+3 and a+4, just as two
        // single calls would.
        for (uint64_t id : Ids(rids)) mLog.push_back(mName + "+" + std::to_string(id));
    }
    void PruneRow(const DBRow& row) override {
        // The count is read during the call: a-7@2 means the proxy counted 2 records when it told
        // set a of record 7, which shows whether the master list had changed yet.
        mLog.push_back(mName + "-" + Id(row.mKey) + "@" + std::to_string(mProxy.GetRowCount()));
    }
    void PruneRows(const DBRidList& rids) override {
        for (uint64_t id : Ids(rids)) mLog.push_back(mName + "-" + std::to_string(id));
    }
    void FlushSummary(const HBSerialKey<9>* rid, const HBSerialKey<5>*) override {
        mLog.push_back(mName + "~" + (rid ? Id(*rid) : "all"));
    }
    void FlushSummaries(const DBRidList& rids, DBRidListIter&) override {
        for (uint64_t id : Ids(rids)) mLog.push_back(mName + "~" + std::to_string(id));
    }

private:
    static std::string Id(const HBSerialKey<9>& rid) {
        return rid == KAll ? "all" : std::to_string(rid.GetSerialKeyValue());
    }
    const DBTableProxy& mProxy;
    std::vector<std::string>& mLog;
    std::string mName;
};

// A file whose tables kTableA and kTableB exist; a recording file user of it in the
// fixture's session, whose proxies the session's table manager makes.
class TableFile : public SchemaTest::SchemaFile {
protected:
    void SetUp() override {
        SchemaFile::SetUp();
        for (const HBSerialKey<5>* table : {&kTableA, &kTableB}) {
            MakeTable(*table);
            HBPosition member(mStorage.get(), MakePath({&KTableCatalog, &KItems, table}));
            member.Disassociate();
        }
        NewRecordingUser();
    }
    void TearDown() override {
        // The user was given pointers to the session and the file, so it goes before the base
        // takes the fixture down.
        mRecording.reset();
        SchemaFile::TearDown();
    }
    void NewRecordingUser() {
        // Without this the new user would be made while the old one still exists, as the
        // assignment frees the old one only afterwards.
        mRecording.reset();
        mRecording = std::make_unique<RecordingUser>(Locale(Locale::kEnglish), &mSession, mFile.get());
    }
    DBTableProxy& Proxy(const HBSerialKey<5>& table) {
        DBTableProxy* proxy = mRecording->GetTableProxy(table);
        EXPECT_NE(proxy, nullptr);
        return *proxy;
    }
    // The table's records as the database file lists them.
    void StoreMasterList(const HBSerialKey<5>& table, std::initializer_list<uint64_t> ids) {
        DBRidList list(mStorage.get(), MakePath({&table, &KMasterList}), false);
        for (uint64_t id : ids) list.Add(Rid(id));
    }
    // Marks the table as kept by the external source of the file reference.
    void MakeForeign(const HBSerialKey<5>& table) {
        HBPosition member(mStorage.get(), MakePath({&KTableCatalog, &KItems, &table}));
        // A failed ASSERT_TRUE leaves this method only; the calling test goes on.
        ASSERT_TRUE(member.Put(KFileReferences, Key(5)));
        member.Disassociate();
    }

    std::unique_ptr<RecordingUser> mRecording;
};

}  // namespace Quarn::TableProxyTest
