#include "tools/crashharness/RecordsWorkload.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Cursors/tests/MemoryRowSet.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Fields/RCUpdateTable.h"
#include "DBEngine/Locks/DBLockManager.h"
#include "DBEngine/Locks/DBLockMgr.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sets/DBIndexSet.h"
#include "Platform/Files/FileSystem.h"
#include "DBEngine/Sets/DBRecordSet.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Sets/DBSortSpec.h"
#include "DBEngine/Sets/tests/IndexPostings.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/File/HBLog.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Tree/HPageLayer.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/Task.h"
#include "Support/Runtime/Thread.h"
#include "Support/Text/Text.h"
#include "Support/Text/unistring.h"

namespace Quarn::CrashRecords {

using CrashHarness::kClean;
using CrashHarness::kWrong;
using CrashHarness::Report;
using CrashHarness::Verdict;
using CrashHarness::WriterFails;

namespace {

using PathKey = HBKey<HBAbstractKey::kMaxLength>;

// ---- the workload ----

const HBSerialKey<5> kTable{129};
// Fields: three indexed ones (a text, a number, a text), a text that becomes a date and a
// text of five repetitions cut to two by the field change.
enum : uint64_t { kText = 1, kNumber = 2, kNote = 3, kDay = 4, kList = 5 };
constexpr uint64_t kIndexed[] = {kText, kNumber, kNote};
constexpr short kListRepetitions = 5;
constexpr short kListCutTo = 2;
// The field change's deferred operations: to a date with values changed; repetitions cut
// with values changed.
constexpr uint32_t kToDateFlags = 0x0440;
constexpr uint32_t kCutFlags = 0x1044;
constexpr int kFirstRecords = 120;
// The id of the first record: the table's creation issued one before it.
constexpr uint64_t kFirstId = 2;
constexpr unsigned long kCacheKiB = 16384;

HBSerialKey<5> FieldKey(uint64_t field) { return HBSerialKey<5>(field); }
HBSerialKey<9> Rid(uint64_t id) { return HBSerialKey<9>(id); }

// A record's values by field and repetition, as text.
using Record = std::map<std::pair<uint64_t, short>, std::string>;

struct Model {
    std::map<uint64_t, Record> records;
    uint64_t nextId = kFirstId;
    bool changed = false;      // the field change is in the catalog
    bool listPending = false;  // its table update has not run to the end
};

struct Op {
    enum Kind { kEdit, kCreate, kDelete } kind = kEdit;
    uint64_t id = 0;
    Record values;
};

// The batch that changes the fields; the next one runs the table update.
int ChangeBatch(uint64_t seed) { return 3 + int(seed % 24); }
// The batch that builds the indexes again over the records there are, after the update.
int RebuildBatch(uint64_t seed) { return ChangeBatch(seed) + 2 + int(seed / 24 % 5); }

std::string DayText(std::mt19937_64& random) {
    char text[24];
    const int month = 1 + int(random() % 12), day = 1 + int(random() % 28), year = 1950 + int(random() % 70);
    // Spaces around some: the change to a date takes them away.
    const char* forms[] = {"%d/%d/%04d", " %d/%d/%04d", "%d/%d/%04d  "};
    std::snprintf(text, sizeof text, forms[random() % 3], month, day, year);
    return text;
}

// Values for a record: the indexed fields, and before the change the day and the list.
void Fill(std::mt19937_64& random, const Model& model, Record& values, bool all) {
    auto pick = [&](uint64_t n) { return random() % n; };
    if (all || pick(2) == 0) values[{kText, 1}] = "t" + std::to_string(pick(60));
    if (all || pick(2) == 0) values[{kNumber, 1}] = std::to_string(pick(1000));
    if (all || pick(3) == 0) values[{kNote, 1}] = "n" + std::to_string(pick(300)) + std::string(pick(40), 'x');
    if (model.changed) return;
    if (all || pick(3) == 0) values[{kDay, 1}] = DayText(random);
    for (short r = 1; r <= kListRepetitions; ++r)
        if (pick(all ? 2 : 5) == 0) values[{kList, r}] = "r" + std::to_string(r) + "-" + std::to_string(pick(99));
}

// What the table update makes of a record: dates without the spaces around them, the
// list's repetitions above two gone.
void ApplyUpdate(Model& model) {
    for (auto& [id, record] : model.records) {
        for (auto at = record.begin(); at != record.end();) {
            if (at->first.first == kList && at->first.second > kListCutTo) {
                at = record.erase(at);
                continue;
            }
            if (at->first.first == kDay) {
                std::string& text = at->second;
                text.erase(0, text.find_first_not_of(' '));
                text.erase(text.find_last_not_of(' ') + 1);
            }
            ++at;
        }
    }
    model.listPending = false;
}

// The operations of one batch, drawn from the seed and the batch number alone and applied
// to the model as they are drawn: the writer and the verifier replay the same.
std::vector<Op> MakeBatch(uint64_t seed, int batch, Model& model) {
    std::vector<Op> ops;
    if (batch == ChangeBatch(seed)) {
        model.changed = true;
        model.listPending = true;
        return ops;
    }
    if (batch == ChangeBatch(seed) + 1) {
        ApplyUpdate(model);
        return ops;
    }
    if (batch == RebuildBatch(seed)) return ops;
    std::mt19937_64 random(seed * 0x9E3779B97F4A7C15ull + uint64_t(batch) * 7919ull + 5);
    const int count = batch == 0 ? kFirstRecords : 1 + int(random() % 12);
    for (int i = 0; i < count; ++i) {
        Op op;
        const int kind = batch == 0 ? 50 : int(random() % 100);
        if (kind < 50 && !model.records.empty()) {
            op.kind = Op::kEdit;
            auto at = model.records.begin();
            std::advance(at, long(random() % model.records.size()));
            op.id = at->first;
            while (op.values.empty()) Fill(random, model, op.values, false);
            for (const auto& [key, text] : op.values) at->second[key] = text;
        } else if (kind < 80 || model.records.empty()) {
            op.kind = Op::kCreate;
            op.id = model.nextId++;
            Fill(random, model, op.values, true);
            model.records[op.id] = op.values;
        } else {
            op.kind = Op::kDelete;
            auto at = model.records.begin();
            std::advance(at, long(random() % model.records.size()));
            op.id = at->first;
            model.records.erase(at);
        }
        ops.push_back(std::move(op));
    }
    return ops;
}

Model ModelAfter(uint64_t seed, int lastBatch) {
    Model model;
    for (int batch = 0; batch <= lastBatch; ++batch) MakeBatch(seed, batch, model);
    return model;
}

// ---- the database ----

// The table's proxy: the master list the file user's sets go by, and the set of all the
// records the table update walks.
class RecordsProxy : public DBTableProxy {
public:
    RecordsProxy(const DBFileUser& user, const HBSerialKey<5>& table) : DBTableProxy(user, table) {
        HBPosition root;
        if (HBFile* temp = user.GetTempFile()) root.SetAnchorToRoot(temp);
        HBKey<16> key{std::in_place, 0};
        key.Concat(table, KMasterList);
        mMaster = std::make_unique<DBRidList>(root, key, true);
    }
    const DBAbstractRidList* GetMasterRecList() const override { return mMaster.get(); }
    DBError GetMasterRecordSet(RefCountedObjPtr<DBRowSet>& set) const override {
        set = new CursorTest::MemoryRowSet(&GetFileUser(), GetTableKey(), std::vector<uint64_t>(mIds.begin(), mIds.end()));
        return 0;
    }
    void Add(uint64_t id) {
        mIds.insert(id);
        mMaster->Add(Rid(id));
    }
    void Remove(uint64_t id) {
        mIds.erase(id);
        mMaster->Remove(Rid(id));
    }

private:
    std::unique_ptr<DBRidList> mMaster;
    std::set<uint64_t> mIds;
};

// A file user with every access, whose one table is the workload's.
class RecordsUser : public DBFileUser {
public:
    using DBFileUser::DBFileUser;
    bool HasGlobalAccess() const override { return true; }
    DBPrivilegesRef GetPrivileges() const override { return {}; }
    DBTableProxy* GetTableProxy(const HBSerialKey<5>& table) const override {
        return table == kTable ? mProxy : nullptr;
    }
    DBTableProxy* mProxy = nullptr;
};

using CursorTest::GrowingSet;

std::string Utf8(const Text& text) {
    const unsigned long n = text.GetLength();
    std::string out;
    if (n == 0) return out;
    const unsigned short* units = reinterpret_cast<const unsigned short*>(text.GetTextBuffer().GetPointer(0, n));
    for (unsigned long i = 0; i < n; ++i) out += units[i] < 0x80 ? char(units[i]) : '?';
    return out;
}

// The engine's objects on an open database file: a session, the file user and the proxy.
struct Database {
    explicit Database(HBFile& storage) : file(&storage) {
        user = std::make_unique<RecordsUser>(Locale(Locale::kEnglish), &session, &file);
        user->AddReference();  // sets hold counted references to it; this object owns it
        proxy = std::make_unique<RecordsProxy>(*user, kTable);
        user->mProxy = proxy.get();
    }
    ~Database() {
        proxy->ClearIndexSets();
        user->mProxy = nullptr;
        catalog = nullptr;
        proxy.reset();
        user.reset();
    }
    HBFile& Storage() const { return *file.GetStorageFile(); }
    bool Root(HBPosition& root) const { return root.SetAnchorToRoot(&Storage()); }

    DBSession session{7};
    DBFile file;
    std::unique_ptr<RecordsUser> user;
    std::unique_ptr<RecordsProxy> proxy;
    RefCountedObjPtr<DBFieldCatalog> catalog;
};

PathKey ListPath() {
    PathKey path{std::in_place, 0};
    path.Concat(kTable, KCatalog, KIndex, KDeferred);
    return path;
}

// Stores the definition of a field of the table, as a committed field edit leaves it.
bool DefineField(Database& db, uint64_t field, DBDataType type, unsigned long options, short repetitions) {
    HBPosition root, node;
    if (!db.Root(root)) return false;
    PathKey index{std::in_place, 0};
    index.Concat(kTable, KCatalog, KIndex);
    node.SetAnchor(root, index);
    if (node.Get(KModCount) == HBPosition::kNoEntry && !node.Put(KModCount, HBSerialKey<5>(1))) return false;
    node.Disassociate();
    DBField::FieldDefinition definition;
    definition.mFieldType = DBField::kNormal;
    definition.mDataType = uint8_t(type);
    definition.mOptions = uint32_t(options);
    definition.mMaxRepetitions = uint16_t(repetitions);
    uint8_t bytes[DBField::FieldDefinition::kSize];
    definition.Write(bytes);
    PathKey path{std::in_place, 0};
    path.Concat(kTable, KCatalog, KItems, FieldKey(field));
    node.SetAnchor(root, path);
    const bool put = node.Put(KType, bytes, uint32_t(sizeof bytes));
    node.Disassociate();
    db.user->NotifyCatalogChange(path, true);
    return put;
}

// ---- the writer ----

// Pages of an unfinished batch reach the file now and then, as the flush thread writes
// them; at moments drawn from the seed, so that a trial can be replayed.
class EarlyWrites : public TaskHandler {
public:
    EarlyWrites(std::mt19937_64& timing, int fd) : mTiming(timing), mFd(fd) {}
    void Maybe() {
        if (mTiming() % 6 != 0) return;
        uint32_t written = 0;
        HBEngine::sEngine->FlushPages(1 + mTiming() % 32, &written);
        if (written > 0) Report(mFd, "P " + std::to_string(mBatch));
    }
    bool Continue(Task&) override {
        Maybe();
        return true;
    }
    int mBatch = 0;

private:
    std::mt19937_64& mTiming;
    int mFd;
};

class Writer {
public:
    Writer(HBFile& storage, uint64_t seed, int fd, bool full)
        : mDb(storage), mSeed(seed), mFd(fd), mTiming(seed ^ 0x2545F4914F6CDD1Dull), mEarly(mTiming, fd) {
        mFull = full;
    }

    [[noreturn]] void Run() {
        SetUp();
        Model model;
        Thread::CurrentThread()->mTaskHandler = &mEarly;
        for (int batch = 0; batch <= kLastBatch; ++batch) {
            Report(mFd, "W " + std::to_string(batch));
            mEarly.mBatch = batch;
            mCommits = HBLog::sCommits.load();
            const std::vector<Op> ops = MakeBatch(mSeed, batch, model);
            // A kill inside the batch's writes, at a byte drawn from the seed: the volume
            // takes only that many more bytes, and the writer dies at the first refusal.
            if (batch == AimedBatch(mSeed) && !mFull) {
                std::mt19937_64 where(mSeed ^ 0xD1B54A32D192ED03ull);
                mDying = true;
                Platform::Files::SetWriteCapacityForTesting(int64_t(where() % kAimedBytes));
            }
            if (batch == ChangeBatch(mSeed)) ChangeFields();
            else if (batch == ChangeBatch(mSeed) + 1) Update();
            else if (batch == RebuildBatch(mSeed)) SortThenRebuild(model);
            else Commit(batch, ops);
            if (!mDb.Storage().Flush()) Fail("flush failed, error " + std::to_string(int(mDb.Storage().mLastError)));
            if (mDying) {
                Platform::Files::SetWriteCapacityForTesting(-1);
                mDying = false;
            }
            Report(mFd, "F " + std::to_string(batch));
            // A full volume: it takes a number of bytes drawn from the seed after the first
            // batch, and the refusal ends the work.
            if (mFull && batch == 0) {
                std::mt19937_64 where(mSeed ^ 0xD1B54A32D192ED03ull);
                Platform::Files::SetWriteCapacityForTesting(int64_t(where() % kFullVolumeBytes));
            }
            ::usleep(useconds_t(mTiming() % 1500));
        }
        Report(mFd, "D");
        for (;;) ::pause();
    }

private:
    // error: the engine's answer where it is known.
    [[noreturn]] void Fail(const std::string& why, int error = 0) {
        // (The refusal may have met the transaction's own file, or a write of the cache:
        // what failed once the volume took no more counts as refused.)
        HBFile& storage = mDb.Storage();
        const int code = storage.mLastError.Code();
        if (mFull && (Platform::Files::WriteCapacityForTesting() == 0 || code == 809 || error == 809 ||
                      (code == 20404 && !storage.IsOpen()))) {
            // As an application's work ends on a full volume: the batch is reported ("C n"
            // when the log committed it before a later write was refused), and the writer
            // waits for its kill.
            Report(mFd, (HBLog::sCommits.load() != mCommits ? "C " : "K ") + std::to_string(mEarly.mBatch));
            for (;;) ::pause();
        }
        if (mDying) {
            // What lies on disk now is what a kill at that byte leaves.
            Report(mFd, "K " + std::to_string(mEarly.mBatch));
            ::kill(::getpid(), SIGKILL);
        }
        WriterFails(mFd, why);
    }
    bool mDying = false;
    bool mFull = false;
    uint64_t mCommits = 0;

    void SetUp() {
        const unsigned long index = DBField::kIndexKind0;
        if (!DefineField(mDb, kText, kDBText, index, 1) || !DefineField(mDb, kNumber, kDBNumber, index, 1) ||
            !DefineField(mDb, kNote, kDBText, index, 1) || !DefineField(mDb, kDay, kDBText, 0, 1) ||
            !DefineField(mDb, kList, kDBText, 0, kListRepetitions))
            Fail("cannot define the fields");
        // The table's records node, as the table's creation leaves it: its serial counter
        // issued once.
        HBPosition root, items;
        PathKey itemsPath{std::in_place, 0};
        itemsPath.Concat(kTable, KItems);
        HBSerialKey<9> issued{std::in_place, 0};
        if (!mDb.Root(root) || !(items.SetAnchor(root, itemsPath), issued.GenerateSerialKey(items)) ||
            issued.GetSerialKeyValue() + 1 != kFirstId)
            Fail("cannot make the table's records node");
        items.Disassociate();
        mDb.catalog = mDb.user->GetFieldCatalog(kTable);
        if (!mDb.catalog) Fail("no field catalog");
        // The indexes exist, empty, before the first record.
        for (uint64_t field : kIndexed) {
            DBIndexSetPtr set;
            (void)set.Reset(*mDb.user, kTable, FieldKey(field));
            if (!set || set->IndexAll(DBField::kIndexKind0) != 0) Fail("cannot index field " + std::to_string(field));
        }
        mSet = RefCountedObjPtr<GrowingSet>(new GrowingSet(mDb.user.get(), kTable, {}));
    }

    DBRecordCursor On(uint64_t id) {
        DBRecordCursor cursor;
        cursor.SetRowSet(DBRowSetPtr(mSet.Get()));
        cursor.Set(id == 0 ? DBRow::MakeKey(KEnd) : Rid(id));
        return cursor;
    }

    void Type(DBTransaction& transaction, uint64_t id, const Record& values) {
        for (const auto& [key, text] : values) {
            const DBFieldSpec spec(kTable, FieldKey(key.first), key.second);
            DBField field(*mDb.user, kTable, FieldKey(key.first));
            DBData value;
            if (value.SetAsText(text, mDb.user->GetLocale(), field.GetDataType()) != 0)
                Fail("cannot make a value of " + text);
            DBRecordCursor cursor = On(id);
            const DBError error = cursor.PutData(transaction, value, spec, field, nullptr, false);
            if (error != 0)
                Fail("writing field " + std::to_string(key.first) + " of record " + std::to_string(id) + ": error " +
                     std::to_string(int(error)));
            mEarly.Maybe();
        }
    }

    void Commit(int batch, const std::vector<Op>& ops) {
        DBTransaction transaction;
        std::vector<uint64_t> created, deleted;
        // One cursor creates the batch's records, as an import does, drawing their ids
        // where it drew the last.
        DBRecordCursor creator = On(0);
        for (const Op& op : ops) {
            switch (op.kind) {
                case Op::kEdit:
                    Type(transaction, op.id, op.values);
                    break;
                case Op::kCreate: {
                    if (DBError error = creator.Create(transaction, nullptr, true); error != 0)
                        Fail("create refused with " + std::to_string(int(error)), int(error));
                    const uint64_t id = creator.GetRowKey().GetSerialKeyValue();
                    if (id != op.id)
                        Fail("created record " + std::to_string(id) + ", want " + std::to_string(op.id));
                    Type(transaction, id, op.values);
                    created.push_back(id);
                    break;
                }
                case Op::kDelete: {
                    DBRecordCursor cursor = On(op.id);
                    if (transaction.GetRowState(cursor) != DBTransaction::kRowStateNew) {
                        if (DBError error = cursor.LockRow(transaction); error != 0)
                            Fail("delete's lock refused with " + std::to_string(int(error)), int(error));
                    }
                    transaction.AddRow(cursor, DBTransaction::kRowStateDeleted, true);
                    deleted.push_back(op.id);
                    break;
                }
            }
        }
        creator.Flush();  // its place in the last copy would keep the copies from going
        if (DBError error = transaction.Commit(nullptr, false, false); error != 0)
            Fail("commit of batch " + std::to_string(batch) + " failed with " + std::to_string(int(error)),
                 int(error));
        for (uint64_t id : created) mDb.proxy->Add(id);
        for (uint64_t id : deleted) mDb.proxy->Remove(id);
    }

    // The field edit's commit: the day becomes a date, the list keeps two repetitions,
    // and the deferred list says what that means for the records.
    void ChangeFields() {
        if (!DefineField(mDb, kDay, kDBDate, 0, 1) || !DefineField(mDb, kList, kDBText, 0, kListCutTo))
            Fail("cannot change the fields");
        HBPosition root, list;
        if (!mDb.Root(root)) Fail("no root");
        list.SetAnchor(root, ListPath());
        for (const auto& [field, flags] : {std::pair{kDay, kToDateFlags}, std::pair{kList, kCutFlags}}) {
            const unsigned char bytes[4] = {uint8_t(flags >> 24), uint8_t(flags >> 16), uint8_t(flags >> 8),
                                            uint8_t(flags)};
            if (!list.Put(FieldKey(field), bytes, 4)) Fail("cannot write the deferred list");
        }
        list.Disassociate();
        mDb.user->NotifyCatalogChange(ListPath(), true);
    }

    // The records sorted first, as a window's sort builds its order in the temporary file
    // page by page (the aimed kills of this batch land in it or in the indexes' build),
    // each walk meeting every record; then every index built again.
    void SortThenRebuild(const Model& model) {
        DBRecordSetPtr set;
        if (set.Reset(*mDb.user, kTable, *mDb.proxy) != 0) Fail("no record set to sort");
        for (const std::vector<std::pair<uint64_t, bool>>& entries :
             std::vector<std::vector<std::pair<uint64_t, bool>>>{{{kText, false}, {kNumber, true}}, {{kNote, true}}}) {
            DBSortSpec spec;
            for (const auto& [field, descending] : entries) {
                DBSortSpec::Entry entry;
                entry.mFieldSpec = DBFieldSpec(kTable, FieldKey(field), 1);
                entry.mSortOrder = descending ? DBSortSpec::kDescending : DBSortSpec::kAscending;
                spec.mVector.push_back(entry);
            }
            if (DBError error = set->Sort(spec, true); error != 0)
                Fail("the sort failed with " + std::to_string(int(error)), int(error));
            std::unique_ptr<DBCursor> cursor = set->MakeCursor();
            size_t walked = 0;
            while (cursor->GetNext()) ++walked;
            if (walked != model.records.size())
                Fail("the sort walked " + std::to_string(walked) + " of " + std::to_string(model.records.size()) +
                     " records");
        }
        RebuildIndexes();
    }

    // Every index cleared and built again from the records, as a field's index is made.
    void RebuildIndexes() {
        for (uint64_t field : kIndexed) {
            DBIndexSetPtr set;
            (void)set.Reset(*mDb.user, kTable, FieldKey(field));
            if (!set || set->IndexAll(DBField::kIndexKind0) != 0)
                Fail("cannot build the index of field " + std::to_string(field) + " again");
        }
    }

    void Update() {
        TableUpdater updater(*mDb.user, kTable);
        if (DBError error = updater.DoUpdate(mDb.session.GetID(), nullptr, true); error != 0)
            Fail("the table update failed with " + std::to_string(int(error)), int(error));
    }

    Database mDb;
    uint64_t mSeed;
    int mFd;
    std::mt19937_64 mTiming;
    EarlyWrites mEarly;
    RefCountedObjPtr<GrowingSet> mSet;
};

// ---- the verifier ----

std::string Describe(const Record& record) {
    std::string out;
    // Appended piece by piece: building the pieces by prepending trips an optimiser warning.
    for (const auto& [key, text] : record) {
        if (!out.empty()) out += ' ';
        out += std::to_string(key.first);
        out += '.';
        out += std::to_string(key.second);
        out += "='";
        out += text;
        out += '\'';
    }
    return "{" + out + "}";
}

// The records as the file holds them; false with why when they cannot be read.
bool ReadRecords(Database& db, std::map<uint64_t, Record>& out, std::string& why) {
    HBPosition root, items;
    PathKey path{std::in_place, 0};
    path.Concat(kTable, KItems);
    if (!db.Root(root)) {
        why = "no root";
        return false;
    }
    if (!items.GetAnchor(root, path)) return true;
    std::vector<uint64_t> ids;
    PathKey key;
    NullBlobProxy nothing;
    items.GetBegin();
    for (int found; (found = items.GetNext(key, nothing)) != HBPosition::kNoEntry;) {
        if (found != HBPosition::kNode) continue;
        if (!key.IsValidSerialKey() || key.Length() > 9) {
            why = "a record node with a key that is no record id";
            return false;
        }
        HBSerialKey<9> rid;
        rid = key;
        ids.push_back(rid.GetSerialKeyValue());
    }
    for (uint64_t id : ids) {
        HBPosition record(items, Rid(id));
        Record& values = out[id];
        for (uint64_t field : {kText, kNumber, kNote, kDay, kList}) {
            // Read as stored: the day as text whatever its type, so that values the change
            // left alone read as they were written.
            const DBDataType type = field == kNumber ? kDBNumber : kDBText;
            for (short r = 1; r <= (field == kList ? kListRepetitions : 1); ++r) {
                PathKey at{std::in_place, 0};
                DBFieldSpec(kTable, FieldKey(field), r).GetFieldRepetitionKey(at);
                if (record.Get(at) == HBPosition::kNoEntry) continue;
                DBData value;
                if (DBError error = value.Load(*db.user, record, at, type, 0xFFFF, kTable); error != 0) {
                    why = "record " + std::to_string(id) + " field " + std::to_string(field) + " unreadable (" +
                          std::to_string(int(error)) + ")";
                    return false;
                }
                values[{field, r}] = Utf8(value.GetAsText());
            }
        }
    }
    return true;
}

std::vector<uint64_t> MasterList(Database& db) {
    PathKey path{std::in_place, 0};
    path.Concat(kTable, KMasterList);
    HBPosition root;
    std::vector<uint64_t> ids;
    if (!db.Root(root) || root.Get(path) == HBPosition::kNoEntry) return ids;
    DBRidList list(&db.Storage(), path, false);
    HBSerialKey<9> rid = DBRow::MakeKey(KBegin);
    while (list.NextAfter(rid, rid) && ids.size() < 1000000) ids.push_back(rid.GetSerialKeyValue());
    return ids;
}

// How many entries of a field's value index list each record.
std::map<uint64_t, int> IndexPostings(Database& db, uint64_t field) {
    HBPosition root;
    if (!db.Root(root)) return {};
    return IndexTest::ValueIndexPostings(root, kTable, FieldKey(field));
}

// The first difference between the model's records and the file's, "" when none.
std::string Difference(const Model& model, const std::map<uint64_t, Record>& have) {
    for (const auto& [id, record] : model.records) {
        auto at = have.find(id);
        if (at == have.end()) return "record " + std::to_string(id) + " missing";
        if (at->second != record)
            return "record " + std::to_string(id) + " is " + Describe(at->second) + ", want " + Describe(record);
    }
    for (const auto& [id, record] : have)
        if (!model.records.count(id)) return "record " + std::to_string(id) + " should not be there";
    return "";
}

// The lists that follow the records: the master list names each once, each index lists
// each once.
std::string ListsDisagree(Database& db, const std::map<uint64_t, Record>& have) {
    std::vector<uint64_t> ids;
    std::map<uint64_t, int> once;
    for (const auto& [id, record] : have) {
        ids.push_back(id);
        once[id] = 1;
    }
    if (MasterList(db) != ids) return "the master list does not name the records";
    for (uint64_t field : kIndexed)
        if (IndexPostings(db, field) != once) return "the index of field " + std::to_string(field) + " disagrees";
    return "";
}

}  // namespace

int UpdateBatch(uint64_t seed) { return ChangeBatch(seed) + 1; }

int IndexBuildBatch(uint64_t seed) { return RebuildBatch(seed); }

int AimedBatch(uint64_t seed) {
    if (seed % 2 != 0) return -1;
    // A batch of one record transaction: the field change and its update flush more than
    // once, so a kill inside them has no single batch before it.
    const int batch = 1 + int((seed / 2) % (kLastBatch - 1));
    return batch == ChangeBatch(seed) || batch == ChangeBatch(seed) + 1 ? ChangeBatch(seed) + 2 : batch;
}

void RunWriter(uint64_t seed, const std::string& name, int fd, bool logged, bool full) {
    Thread::InitializeSupport("Main");
    unistring::SetupEncodingTable();
    HBEngine::Startup(kCacheKiB);
    HPageLayer::Install();
    HBEngine::sEngine->SetFlushDelay(1000000);
    HBEngine::sEngine->mLogMode = logged ? 1 : 0;
    DBLockMgr::Startup();
    UniversalPath path;
    unistring posix;
    posix.ConvertFromStdString(name, 1);
    path.SetCommandLineFormat(posix);
    HBFile file(path);
    if (!file.CreateOpen(nullptr))
        WriterFails(fd, "cannot create the file, error " + std::to_string(int(file.mLastError)));
    Writer writer(file, seed, fd, full);
    writer.Run();
}

Verdict Verify(uint64_t seed, HBFile& file, int flushed, int writing, std::string& line) {
    unistring::SetupEncodingTable();
    struct Locks {
        Locks() { DBLockMgr::Startup(); }
        ~Locks() { DBLockMgr::Shutdown(); }
    } locks;
    Verdict verdict = kClean;
    {
        Database db(file);
        // The models the file may hold: the flushed batch's; after a kill in mid-batch the
        // one before that batch or the one after it, all or nothing.
        std::vector<Model> models;
        if (flushed >= 0) {
            models.push_back(ModelAfter(seed, flushed));
        } else {
            models.push_back(ModelAfter(seed, writing - 1));
            models.push_back(ModelAfter(seed, writing));
        }
        std::set<uint64_t> ids;
        for (uint64_t id : MasterList(db)) ids.insert(id);
        for (uint64_t id : ids) db.proxy->Add(id);

        HBPosition root;
        const bool listed = db.Root(root) && root.Get(ListPath()) != HBPosition::kNoEntry;
        root.Disassociate();
        std::string note;
        if (listed) {
            // A change whose update was cut short completes at the next open.
            const DBError error = DBFieldCatalog::ApplySchemaChanges(*db.proxy);
            if (error != 0 || (db.Root(root) && root.Get(ListPath()) != HBPosition::kNoEntry)) {
                line = "WRONG: the table update left pending did not complete (error " + std::to_string(int(error)) +
                       ")";
                return kWrong;
            }
            root.Disassociate();
            note = ", pending update completed";
            for (Model& model : models)
                if (model.listPending) ApplyUpdate(model);
        } else if (flushed >= 0 && models[0].listPending) {
            line = "WRONG: the deferred list of a flushed field change is gone";
            return kWrong;
        }

        std::map<uint64_t, Record> have;
        std::string why;
        if (!ReadRecords(db, have, why)) {
            line = "WRONG: records unreadable: " + why;
            return kWrong;
        }
        std::string difference = ListsDisagree(db, have);
        if (difference.empty()) {
            difference = Difference(models[0], have);
            if (!difference.empty() && models.size() > 1 && Difference(models[1], have).empty()) difference.clear();
        }
        if (!difference.empty()) {
            // Every flush is atomic: the file holds the last completed flush, whole.
            if (flushed >= 0) line = "WRONG: after batch " + std::to_string(flushed) + " was flushed: " + difference;
            else line = "WRONG: batch " + std::to_string(writing) + " neither all there nor absent: " + difference;
            return kWrong;
        }
        line = "clean (" + std::to_string(have.size()) + " records" + note + ")";
    }
    return verdict;
}

}  // namespace Quarn::CrashRecords
