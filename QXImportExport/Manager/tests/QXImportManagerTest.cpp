#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "QXImportExport/Manager/tests/ImportManagerFixture.h"
#include "DBEngine/Schema/DBAccess.h"
#include "DBEngine/Schema/DBPrivileges.h"
#include "DBEngine/Locks/HostTableCommit.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Tree/HTreeCheck.h"
#include "QXImportExport/QXTable/QXImportQXTable.h"
#include "QXScript/Profiles/QXExcelProfile.h"
#include "Support/Runtime/BlobProxy.h"

namespace Quarn::ImportManagerTest {
namespace {

using Table = std::vector<std::vector<std::string>>;
using Ids = std::vector<uint64_t>;

class ImportManager : public ImportFiles {};

// Source rows "n<i>", "c<i>", "<i>".
Table Numbered(int count, int from = 1) {
    Table rows;
    for (int i = from; i < from + count; ++i)
        rows.push_back({"n" + std::to_string(i), "c" + std::to_string(i), std::to_string(i)});
    return rows;
}

void MapNameCityAmount(QXImportOptions& options) {
    SetMap(options, {{kName, Kind::kImport}, {kCity, Kind::kImport}, {kAmount, Kind::kImport}});
}

TEST_F(ImportManager, AddsEveryRowOfACommaFile) {
    MakeTarget(2);
    Put(*mTarget, 1, kName, "old");
    auto manager = Manager(WriteCSV("rows.csv", {{"Ann", "Oslo", "7"}, {"Bo, Jr.", "\"Rome\"", "7.50"}}), D::FTCommaSep);
    manager->mMapping = MapNameCityAmount;
    EXPECT_EQ(int(manager->PerformImport(D::FTNone)), 0);
    EXPECT_EQ(manager->GetRecordsImported(), 2);
    EXPECT_EQ(Rows(*mTarget, {kName, kCity, kAmount}),
              (Table{{"1", "old", "", ""}, {"2", "", "", ""}, {"3", "Ann", "Oslo", "7"}, {"4", "Bo, Jr.", "\"Rome\"", "7.50"}}));
    // The found set shows the added records; the summary is given.
    EXPECT_EQ(FoundIds(), (Ids{3, 4}));
    EXPECT_EQ(manager->mSummaries, (std::vector<std::vector<long long>>{{2, 0, 0}}));
}

// Line ends in a field, whatever their form, as one.
std::string OneLineEnd(std::string text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i] == '\r' ? '\n' : text[i];
    }
    return out;
}

// A comma file written by Python's csv module (quotes, line ends within fields, empty
// fields, long texts, numbers and dates as the file's locale writes them) imports the same
// records whether the rows of the new records are looked for in the transaction or not:
// the text fields as Python's csv module reads them back, the numbers alike both ways,
// over more rows than one batch; the file's tree holds together after both.
TEST_F(ImportManager, ACommaFileImportsTheSameRecordsWithOrWithoutTheNewRowsLook) {
    MakeTarget(0);
    Table rows;
    const std::string longText(700, 'w');
    for (int i = 0; i < 60; ++i) {
        const std::string n = std::to_string(i);
        switch (i % 6) {
            case 0: rows.push_back({"Ann " + n, "Oslo", n}); break;
            case 1: rows.push_back({"\"Bo\", Jr. " + n, "line one\\nline two", "7.50"}); break;
            case 2: rows.push_back({"", "", ""}); break;
            case 3: rows.push_back({longText + n, "a, b\\r\\nc", "-1234.5"}); break;
            case 4: rows.push_back({"3/14/2026", "12/31/1999", "1,234"}); break;
            default: rows.push_back({"x" + n, " spaced ", "0.001"}); break;
        }
    }
    const UniversalPath file = WriteCSV("mixed.csv", rows);
    // What Python's csv module reads back, one field to a line, rows apart.
    const std::string read = mFiles.Python(
        "import csv\nwith open('mixed.csv', newline='', encoding='utf-8') as f:\n"
        "    for row in csv.reader(f):\n        print('\\x1e'.join(row), end='\\x1d')\n");
    Table reference;
    for (size_t at = 0; at < read.size();) {
        const size_t end = read.find('\x1d', at);
        if (end == std::string::npos) break;
        std::vector<std::string> row;
        std::stringstream cells(read.substr(at, end - at));
        for (std::string cell; std::getline(cells, cell, '\x1e');) row.push_back(OneLineEnd(cell));
        while (row.size() < 3) row.push_back("");
        reference.push_back(row);
        at = end + 1;
    }
    ASSERT_EQ(reference.size(), rows.size());

    for (const bool trust : {true, false}) {
        DBTransaction::TrustFreshRows(trust);
        auto manager = Manager(file, D::FTCommaSep);
        manager->mMapping = MapNameCityAmount;
        EXPECT_EQ(int(manager->PerformImport(D::FTNone)), 0) << trust;
        EXPECT_EQ(manager->GetRecordsImported(), (long long)rows.size()) << trust;
    }
    DBTransaction::TrustFreshRows(true);
    const Table stored = Rows(*mTarget, {kName, kCity, kAmount});
    ASSERT_EQ(stored.size(), 2 * rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& fresh = stored[i];
        const auto& looked = stored[i + rows.size()];
        // The ids follow on (the empty table's counter stood past its one record).
        EXPECT_EQ(std::stoull(looked[0]), std::stoull(stored[0][0]) + i + rows.size());
        EXPECT_EQ(std::stoull(fresh[0]), std::stoull(stored[0][0]) + i);
        EXPECT_EQ(std::vector<std::string>(fresh.begin() + 1, fresh.end()),
                  std::vector<std::string>(looked.begin() + 1, looked.end()))
            << "row " << i;
        EXPECT_EQ(OneLineEnd(fresh[1]), reference[i][0]) << "row " << i;
        EXPECT_EQ(OneLineEnd(fresh[2]), reference[i][1]) << "row " << i;
    }
    std::string why;
    HBFile* storage = mTarget->GetDatabaseStorage();
    ASSERT_NE(storage, nullptr);
    EXPECT_TRUE(CheckTree(*storage, why)) << why;
}

// Every entry below the position, depth first: key, value, and a node's entries braced.
std::string Dump(const HBPosition& at) {
    std::string out;
    HBPosition node(at);
    HBKey<255> key{std::in_place, 0};
    auto hex = [](const unsigned char* bytes, size_t size) {
        static const char digits[] = "0123456789abcdef";
        std::string text;
        for (size_t i = 0; i < size; ++i) (text += digits[bytes[i] >> 4]) += digits[bytes[i] & 15];
        return text;
    };
    node.GetBegin();
    for (;;) {
        std::string value;
        StringProxy<char> proxy(value);
        const int found = node.GetNext(key, proxy);
        if (found == HBPosition::kNoEntry) break;
        out += hex(key.Bytes(), size_t(key.Length()) + 1) + "=" +
               hex(reinterpret_cast<const unsigned char*>(value.data()), value.size());
        if (found == HBPosition::kNode) {
            HBPosition child;
            out += "{";
            if (child.GetAnchor(node, key)) out += Dump(child);
            out += "}";
        }
        out += ";";
    }
    return out;
}

// What the file holds of the table (records, counter, indexes, list), and what its
// temporary file holds of the table's records, one entry per record id.
struct Stored {
    std::string table;
    std::map<std::string, std::string> copies;
};

Stored StoredOf(QXFileUser& file) {
    Stored stored;
    HBPosition root, table;
    if (HBFile* storage = file.GetDatabaseStorage(); storage && root.SetAnchorToRoot(storage) &&
                                                     table.GetAnchor(root, kTable))
        stored.table = Dump(table);
    HBPosition tempRoot, copies;
    HBKey<HBAbstractKey::kMaxLength> items{std::in_place, 0};
    items.Concat(kTable, KItems);
    HBFile* temp = file.GetTempFile();
    if (temp && tempRoot.SetAnchorToRoot(temp) && copies.GetAnchor(tempRoot, items)) {
        HBSerialKey<9> rid{std::in_place, 0};
        NullBlobProxy nothing;
        copies.GetBegin();
        while (copies.GetNext(rid, nothing) != HBPosition::kNoEntry) {
            HBPosition copy;
            std::string text = "value";
            if (copy.GetAnchor(copies, rid)) text = Dump(copy);
            stored.copies[std::to_string(rid.GetSerialKeyValue())] = text;
        }
    }
    return stored;
}

// An import commits the same records, counters, indexes and list whether each new record
// is copied from where its copy was found, the cursor lets go of its record before each
// commit and keeps the places it creates records at, or as before: 24, 25 and 60 rows (one to three commits), rows refused at
// commit among them counted as skipped. The temporary file keeps no copy of a committed
// record, where before the copy the cursor rested in stayed behind; both files' trees hold
// together.
TEST_F(ImportManager, ImportsStoreTheSameFileWithTheCommitsShortCuts) {
    UserModelTest::FileSpec spec;
    spec.textValidation = DBField::kNotEmpty | DBField::kValidateAlways | DBField::kStrictValidation;
    for (const int count : {24, 25, 60}) {
        SCOPED_TRACE(testing::Message() << count << " rows");
        Table rows = Numbered(count);
        // Refused at commit: an empty name, in the first batch and, with 60 rows, the third.
        rows[3][0] = "";
        if (count == 60) rows[55][0] = "";
        const long long refused = count == 60 ? 2 : 1;
        const UniversalPath csv = WriteCSV("rows.csv", rows);
        std::map<bool, Stored> stored;
        for (const bool shortCuts : {false, true}) {
            HostTableCommit::CopyNewRecordsInPlace(shortCuts);
            HostTableCommit::MakeNewRecordsTogether(shortCuts);
            QXImportManager::LetGoOfRecordAtCommit(shortCuts);
            DBRecordCursor::KeepCreationPlaces(shortCuts);
            mTargetName = std::to_string(count) + (shortCuts ? "-new.qx7" : "-old.qx7");
            MakeTarget(1, spec);
            StoreOptions(0, 0, {{kName, Kind::kImport}, {kCity, Kind::kImport}, {kAmount, Kind::kImport}});
            RunAsStep(QXImportManager::kStepNoDialog);
            auto manager = Manager(csv, D::FTCommaSep);
            EXPECT_EQ(int(manager->PerformImport(D::FTNone)), QXImportManager::kSomethingSkipped) << shortCuts;
            EXPECT_EQ(manager->GetRecordsImported(), count - refused) << shortCuts;
            EXPECT_EQ(manager->GetRecordsSkipped(), refused) << shortCuts;
            manager.reset();
            static_cast<ImportRuntime&>(mSession->GetScriptRuntime()).SetCurrentStep(ScriptStep());
            const Table names = Rows(*mTarget, {kName});
            ASSERT_EQ(names.size(), size_t(1 + count - refused)) << shortCuts;
            EXPECT_EQ(names.back()[1], "n" + std::to_string(count)) << shortCuts;
            std::string why;
            EXPECT_TRUE(CheckTree(*mTarget->GetDatabaseStorage(), why)) << shortCuts << ": " << why;
            stored[shortCuts] = StoredOf(*mTarget);
        }
        HostTableCommit::CopyNewRecordsInPlace(true);
        HostTableCommit::MakeNewRecordsTogether(true);
        QXImportManager::LetGoOfRecordAtCommit(true);
        DBRecordCursor::KeepCreationPlaces(true);
        EXPECT_FALSE(stored[false].table.empty());
        EXPECT_EQ(stored[true].table, stored[false].table);
        // No copy of a committed record is left; before, the last one was.
        EXPECT_TRUE(stored[true].copies.empty()) << stored[true].copies.begin()->first;
        EXPECT_EQ(stored[false].copies.size(), 1u);
    }
}

// Another creator drawing ids while the import runs (a record made and committed in a
// transaction of its own at the 10th, 26th and 52nd source rows: inside the first batch,
// and just after the first and second commits) takes the ids between the import's, and
// the import stores the same records, counter, indexes and list whether its cursor keeps
// the places it creates records at or anchors them afresh each time, and whether the
// commits make the new records together or copy them one by one; rows refused at commit
// among them.
TEST_F(ImportManager, AnotherCreatorDrawingIdsBetweenTheImportsRowsStoresTheSameFile) {
    UserModelTest::FileSpec spec;
    spec.textValidation = DBField::kNotEmpty | DBField::kValidateAlways | DBField::kStrictValidation;
    Table rows = Numbered(60);
    rows[3][0] = "";
    rows[55][0] = "";
    const UniversalPath csv = WriteCSV("rows.csv", rows);
    // Makes and commits a record named "o<k>" at the chosen progress calls.
    class Creating : public TaskHandler {
    public:
        bool Continue(Task&) override {
            ++mCalls;
            if (mCalls != 10 && mCalls != 26 && mCalls != 52) return true;
            DBRecordSetPtr all;
            if (all.Reset(*mFile, kTable) != 0) return mFailed = true, true;
            DBRecordCursor cursor;
            cursor.SetRowSet(all);
            cursor.Set(DBRow::MakeKey(KEnd));
            DBTransaction transaction;
            const DBField field(*mFile, DBFieldSpec(kTable, kName, 1));
            DBData name;
            if (cursor.Create(transaction, nullptr, true) != 0 ||
                name.SetAsText("o" + std::to_string(mCalls), mFile->GetLocale(), kDBText) != 0 ||
                cursor.PutData(transaction, name, DBFieldSpec(kTable, kName, 1), field, nullptr, false) != 0 ||
                transaction.Commit(nullptr, false, false) != 0)
                mFailed = true;
            mIds.push_back(cursor.GetRowKey().GetSerialKeyValue());
            return true;
        }
        QXFileUser* mFile = nullptr;
        int mCalls = 0;
        bool mFailed = false;
        Ids mIds;
    };
    class Interleaved : public TestImportManager {
    public:
        using TestImportManager::TestImportManager;
        Task* CreateTask() const override {
            return new Task(0, 1, GetTranslator()->GetProgressStart(), GetTranslator()->GetProgressEnd(), &mCreating);
        }
        mutable Creating mCreating;
    };
    std::map<int, Stored> stored;
    std::map<int, Table> names;
    // 0: places anchored afresh, records copied one by one; 1: places kept; 2: places kept,
    // records made together.
    for (const int keep : {0, 1, 2}) {
        SCOPED_TRACE(keep == 0 ? "afresh" : keep == 1 ? "kept" : "kept, made together");
        DBRecordCursor::KeepCreationPlaces(keep != 0);
        HostTableCommit::MakeNewRecordsTogether(keep == 2);
        mTargetName = "creator-" + std::to_string(keep) + ".qx7";
        MakeTarget(1, spec);
        StoreOptions(0, 0, {{kName, Kind::kImport}, {kCity, Kind::kImport}, {kAmount, Kind::kImport}});
        RunAsStep(QXImportManager::kStepNoDialog);
        auto manager = std::make_unique<Interleaved>(*mWindow);
        manager->mSource = csv;
        manager->mSourceType = D::FTCommaSep;
        manager->mCreating.mFile = mTarget;
        EXPECT_EQ(int(manager->PerformImport(D::FTNone)), QXImportManager::kSomethingSkipped);
        EXPECT_EQ(manager->GetRecordsImported(), 58);
        EXPECT_EQ(manager->GetRecordsSkipped(), 2);
        EXPECT_FALSE(manager->mCreating.mFailed);
        const Ids others = manager->mCreating.mIds;
        manager.reset();
        static_cast<ImportRuntime&>(mSession->GetScriptRuntime()).SetCurrentStep(ScriptStep());
        names[keep] = Rows(*mTarget, {kName});
        ASSERT_EQ(names[keep].size(), 1u + 58u + 3u);
        // Every id once, in order; the other creator's among the import's, named for the
        // row of the import it came at.
        for (size_t i = 1; i < names[keep].size(); ++i)
            EXPECT_LT(std::stoull(names[keep][i - 1][0]), std::stoull(names[keep][i][0]));
        ASSERT_EQ(others.size(), 3u);
        for (const uint64_t id : others) {
            const auto at = std::find_if(names[keep].begin(), names[keep].end(),
                                         [&](const std::vector<std::string>& row) { return row[0] == std::to_string(id); });
            ASSERT_NE(at, names[keep].end()) << id;
            EXPECT_EQ((*at)[1][0], 'o') << id;
            EXPECT_NE(at, names[keep].end() - 1) << "the import's rows come after " << id;
        }
        std::string why;
        EXPECT_TRUE(CheckTree(*mTarget->GetDatabaseStorage(), why)) << why;
        stored[keep] = StoredOf(*mTarget);
    }
    DBRecordCursor::KeepCreationPlaces(true);
    HostTableCommit::MakeNewRecordsTogether(true);
    EXPECT_FALSE(stored[0].table.empty());
    for (const int keep : {1, 2}) {
        EXPECT_EQ(names[keep], names[0]) << keep;
        EXPECT_EQ(stored[keep].table, stored[0].table) << keep;
        EXPECT_EQ(stored[keep].copies, stored[0].copies) << keep;
    }
}

// A stop at the n-th progress call keeps the batches of 25 committed before it.
TEST_F(ImportManager, ACancelKeepsTheBatchesCommittedBeforeIt) {
    struct Case {
        int rows, stopAt;
        bool dialog;
        long long kept;
        int result;
    };
    const Case cases[] = {
        {24, 0, false, 24, 0}, {25, 0, false, 25, 0}, {60, 0, false, 60, 0},  // 1, 2 and 3 commits
        {100, 60, false, 50, 1}, {100, 26, false, 25, 1}, {100, 25, false, 0, 1},
        {100, 60, true, 50, 0},  // reported, summary shown, 0
    };
    int n = 0;
    for (const Case& c : cases) {
        mTargetName = "T" + std::to_string(++n) + ".qx7";
        SCOPED_TRACE(testing::Message() << c.rows << " rows, stop at " << c.stopAt << (c.dialog ? " with dialog" : ""));
        MakeTarget(1);
        StoreOptions(0, 0, {{kName, Kind::kImport}, {kCity, Kind::kImport}, {kAmount, Kind::kImport}});
        if (!c.dialog) RunAsStep(QXImportManager::kStepNoDialog);
        auto manager = Manager(WriteCSV("rows.csv", Numbered(c.rows)), D::FTCommaSep);
        manager->mHandler.mStopAt = c.stopAt;
        const size_t errorsBefore = mSession->mErrors.size();
        EXPECT_EQ(int(manager->PerformImport(D::FTNone)), c.result);
        EXPECT_EQ(manager->GetRecordsImported(), c.kept);
        // What a fresh look at the file holds: the record made with the file and the kept ones.
        const Table rows = Rows(*mTarget, {kName});
        ASSERT_EQ(rows.size(), size_t(1 + c.kept));
        if (c.kept > 0) {
            EXPECT_EQ(rows.back()[1], "n" + std::to_string(c.kept));
        }
        EXPECT_EQ(manager->mSummaries.size(), c.dialog ? 1u : 0u);
        if (c.dialog) {
            EXPECT_EQ(mSession->mErrors.back(), 1);
        }
        if (!c.dialog) {
            EXPECT_EQ(mSession->mErrors.size(), errorsBefore);
        }
        manager.reset();
        static_cast<ImportRuntime&>(mSession->GetScriptRuntime()).SetCurrentStep(ScriptStep());
    }
}

}  // namespace
}  // namespace Quarn::ImportManagerTest

namespace Quarn::ImportManagerTest {
namespace {

// Python's sqlite3 gives the expected table: the program reads spec.json from the folder
// and prints one line per record, fields joined by "|".
const char* kReference = R"PY(
import json, sqlite3
d = json.load(open('spec.json'))
db = sqlite3.connect(':memory:')
db.execute('create table t(rid integer primary key, k1 text, k2 real, city text, pos integer)')
def num(v): return None if v == '' else float(v)
for r in d['target']: db.execute('insert into t values(?,?,?,?,?)', (r[0], r[1], num(r[2]), r[3], r[4]))
src = d['source']
mode, add, keys = d['mode'], d['add'], d['keys']
notes = []
touched = None
if mode == 'replace':
    found = db.execute('select count(*) from t where pos is not null').fetchone()[0]
    db.execute('create table s(n integer primary key, k1 text)')
    db.executemany('insert into s values(?,?)', [(i + 1, r[0]) for i, r in enumerate(src)])
    db.execute('''with f as (select rid, row_number() over (order by pos) as k from t where pos is not null)
                  update t set k1 = (select s.k1 from s join f on s.n = f.k where f.rid = t.rid)
                  where rid in (select f.rid from f join s on s.n = f.k)''')
    if len(src) > found:
        if add: db.execute('insert into t(rid, k1, k2, city) select null, k1, null, \'\' from s where n > ? order by n', (found,))
        else: notes.append(726)
    elif len(src) < found: notes.append(727)
else:
    params = lambda r: [r[0] if 'k1' in keys else None, num(r[1]) if 'k2' in keys else None]
    empty = lambda r: all(r[0 if k == 'k1' else 1] == '' for k in keys)
    unique_found = db.execute('select count(*) = (select count(*) from (select distinct %s from t where pos is not null)) from t where pos is not null' % ','.join(keys)).fetchone()[0]
    distinct_src = len(set(tuple(r[0 if k == 'k1' else 1] if k == 'k1' else num(r[1]) for k in keys) for r in src)) == len(src)
    no_empty = all(not any(r[0 if k == 'k1' else 1] == '' for k in keys) for r in src) and db.execute(
        'select count(*) from t where pos is not null and (%s)' % ' or '.join("%s is null or %s = ''" % (k, k) for k in keys)).fetchone()[0] == 0
    if add and unique_found and distinct_src and no_empty:
        # Keys unique on both sides: one upsert over the found rows' unique index.
        db.execute('create unique index u on t(%s) where pos is not null' % ','.join(keys))
        touched = set()
        for r in src:
            k1, k2 = params(r)
            where = ' and '.join(('k1 is ?' if k == 'k1' else 'k2 is ?') for k in keys)
            args = [a for k, a in (('k1', k1), ('k2', k2)) if k in keys]
            touched.update(x[0] for x in db.execute('select rid from t where pos is not null and ' + where, args))
            # The new row enters the index, so that it meets a conflict; an added row then
            # leaves the found rows and is matched no more.
            db.execute('''insert into t(rid, k1, k2, city, pos) values(null, ?, ?, ?, -1)
                          on conflict(%s) where pos is not null do update set city = excluded.city''' % ','.join(keys),
                       (k1 if 'k1' in keys else '', k2, r[2]))
            touched.update(x[0] for x in db.execute('select rid from t where pos = -1'))
            db.execute('update t set pos = null where pos = -1')
        notes.append('upsert')
    else:
        touched = set()
        for r in src:
            if empty(r): continue
            k1, k2 = params(r)
            where = ' and '.join(('k1 is ?' if k == 'k1' else 'k2 is ?') for k in keys)
            args = [a for k, a in (('k1', k1), ('k2', k2)) if k in keys]
            touched.update(x[0] for x in db.execute('select rid from t where pos is not null and ' + where, args))
            changed = db.execute('update t set city = ? where pos is not null and ' + where, [r[2]] + args).rowcount
            if changed == 0 and add:
                touched.add(db.execute('insert into t values(null, ?, ?, ?, null)', (k1 if 'k1' in keys else '', k2, r[2])).lastrowid)
def show(v): return '' if v is None else ('%g' % v if isinstance(v, float) else v)
print('notes ' + ' '.join(str(n) for n in notes))
# The records an update leaves in the found set: those it matched and those it added.
print('found' + (' -' if touched is None else ''.join(' %d' % i for i in sorted(touched))))
for row in db.execute('select rid, k1, k2, city from t order by rid'):
    print('|'.join(show(v) if i else str(v) for i, v in enumerate(row)))
)PY";

std::string Quote(const std::string& text) { return "\"" + text + "\""; }

class ImportModes : public ImportFiles {
protected:
    struct Target {
        std::string k1, k2, city;
    };
    // Records 1..n of the target with their keys and cities; found: the found set in order.
    void Build(const std::vector<Target>& records, const std::vector<uint64_t>& found) {
        MakeTarget(records.size());
        for (size_t i = 0; i < records.size(); ++i) {
            if (!records[i].k1.empty()) Put(*mTarget, i + 1, kName, records[i].k1);
            if (!records[i].k2.empty()) Put(*mTarget, i + 1, kAmount, records[i].k2);
            if (!records[i].city.empty()) Put(*mTarget, i + 1, kCity, records[i].city);
        }
        mRecords = records;
        mFound = found;
    }
    // The reference's table after the import of the source rows (k1, k2, city).
    std::vector<std::string> Expected(const std::string& mode, bool add, const std::vector<std::string>& keys,
                                      const Table& source, std::string& notes) {
        std::string json = "{\"mode\":" + Quote(mode) + ",\"add\":" + (add ? "true" : "false") + ",\"keys\":[";
        for (size_t i = 0; i < keys.size(); ++i) json += (i ? "," : "") + Quote(keys[i]);
        json += "],\"target\":[";
        for (size_t i = 0; i < mRecords.size(); ++i) {
            const auto at = std::find(mFound.begin(), mFound.end(), uint64_t(i + 1));
            const std::string pos = at == mFound.end() ? "null" : std::to_string(at - mFound.begin());
            json += (i ? "," : "") + std::string("[") + std::to_string(i + 1) + "," + Quote(mRecords[i].k1) + "," +
                    Quote(mRecords[i].k2) + "," + Quote(mRecords[i].city) + "," + pos + "]";
        }
        json += "],\"source\":[";
        for (size_t i = 0; i < source.size(); ++i)
            json += (i ? "," : "") + std::string("[") + Quote(source[i][0]) + "," + Quote(source[i][1]) + "," +
                    Quote(source[i][2]) + "]";
        json += "]}";
        mFiles.Write("spec.json", json);
        std::istringstream out(mFiles.Python(kReference));
        std::vector<std::string> lines;
        std::string line;
        std::getline(out, notes);
        std::getline(out, mExpectedFound);
        while (std::getline(out, line)) lines.push_back(line);
        return lines;
    }
    // The target as the reference prints it, numbers in %g.
    std::vector<std::string> Actual() {
        std::vector<std::string> lines;
        for (const auto& row : Rows(*mTarget, {kName, kAmount, kCity})) {
            std::string k2 = row[2];
            if (!k2.empty()) {
                char buffer[64];
                snprintf(buffer, sizeof buffer, "%g", std::strtod(k2.c_str(), nullptr));
                k2 = buffer;
            }
            lines.push_back(row[0] + "|" + row[1] + "|" + k2 + "|" + row[3]);
        }
        return lines;
    }

    // The window's found set, in id order, as the reference prints it.
    std::string ActualFound() {
        std::vector<uint64_t> ids = FoundIds();
        std::sort(ids.begin(), ids.end());
        std::string line = "found";
        for (uint64_t id : ids) line += " " + std::to_string(id);
        return line;
    }

    std::vector<Target> mRecords;
    std::vector<uint64_t> mFound;
    std::string mExpectedFound;
};

// The n-th source record replaces the n-th record of the found set, in its order.
TEST_F(ImportModes, ReplaceFollowsTheFoundSetsOrder) {
    struct Case {
        int found, source;
        bool add, sorted;
    };
    const Case cases[] = {{10, 12, false, false}, {10, 12, true, false}, {10, 9, false, false},
                          {10, 9, true, false},   {10, 10, false, false}, {10, 10, true, true},
                          {10, 12, true, true}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.found << " found, " << c.source << " source, add " << c.add
                                        << ", sorted " << c.sorted);
        mTargetName = "R" + std::to_string(++n) + ".qx7";
        // 14 records; the found set is 10 of them, sorted on the field the import replaces.
        std::vector<Target> records;
        for (int i = 0; i < 14; ++i) records.push_back({std::string(1, char('a' + (i * 5) % 14)), "", ""});
        std::vector<uint64_t> found = {3, 1, 4, 14, 5, 9, 2, 6, 13, 8};
        if (c.sorted) std::sort(found.begin(), found.end(), [&](uint64_t a, uint64_t b) {
            return records[b - 1].k1 < records[a - 1].k1;  // descending by name
        });
        else std::sort(found.begin(), found.end());
        Build(records, found);
        ShowOnly(found);
        if (c.sorted) SortBy(kName, true);
        ASSERT_EQ(FoundIds(), found);
        Table source;
        for (int i = 0; i < c.source; ++i) source.push_back({"z" + std::to_string(i), "", ""});
        std::string notes;
        const std::vector<std::string> expected = Expected("replace", c.add, {"k1"}, source, notes);
        auto manager = Manager(WriteCSV("source.csv", source), D::FTCommaSep);
        manager->mMapping = [&](QXImportOptions& options) {
            SetMap(options, {{kName, Kind::kImport}});
            options.SetImportAction(1);
            options.SetFlag(QXImportOptions::kImportMatchFields, c.add);
        };
        mSession->mErrors.clear();
        EXPECT_EQ(int(manager->PerformImport(D::FTNone)), 0);
        EXPECT_EQ(Actual(), expected);
        std::string reported = "notes ";
        for (size_t i = 0; i < mSession->mErrors.size(); ++i)
            reported += (i ? " " : "") + std::to_string(mSession->mErrors[i]);
        EXPECT_EQ(reported, notes);
    }
}

// Update mode against the rule in SQL, on random tables and sources.
TEST_F(ImportModes, UpdateMatchesTheReferenceOnRandomTables) {
    const std::vector<std::string> texts = {"a", "b", "ab", "", "007", "7"};
    const std::vector<std::string> numbers = {"7", "7.0", "007", "8", "", "12"};
    int upserts = 0;
    for (unsigned seed = 1; seed <= 22; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 random(seed);
        auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
        mTargetName = "U" + std::to_string(seed) + ".qx7";
        // Seeds above 16 import sources longer than a batch of commits, so that new keys
        // repeat after the records they added were committed.
        const bool big = seed > 16;
        const bool twoKeys = seed % 2 == 0;
        const bool add = big ? seed != 20 : seed % 4 < 2;
        // Seeds 9 to 16 use unique keys, so that the upsert form is checked too.
        const bool unique = seed > 8 && !big;
        std::vector<Target> records;
        // Seed 21's records all hold the same name: a source record matches a great many.
        const size_t count = seed == 21 ? 80 : 4 + random() % 8;
        for (size_t i = 0; i < count; ++i) {
            Target t{seed == 21 ? "a" : pick(texts), pick(numbers), "old" + std::to_string(i)};
            if (unique) t = {std::string(1, char('a' + i)), std::to_string(i + 1), "old" + std::to_string(i)};
            records.push_back(t);
        }
        // Every fifth seed, and most of the long ones, update the window's set of all
        // records as it opened.
        const bool all = seed % 5 == 0 || (big && seed != 18);
        std::vector<uint64_t> found;
        for (size_t i = 1; i <= count; ++i)
            if (all || random() % 4 != 0) found.push_back(i);
        if (found.empty()) found.push_back(1);
        Build(records, found);
        if (!all) ShowOnly(found);
        if (seed % 3 == 0) SortBy(kCity, true);
        Table source;
        const size_t rows = big ? 30 + random() % 40 : 3 + random() % 6;
        for (size_t i = 0; i < rows; ++i) {
            if (unique) {
                const size_t k = (i * 3 + seed) % (count + 3);  // some new, none repeated
                source.push_back({std::string(1, char('a' + k)), std::to_string(k + 1), "new" + std::to_string(i)});
            } else {
                // Long sources also bring keys no target record holds, several times each.
                const std::string k1 = big && random() % 3 == 0 ? "x" + std::to_string(random() % 3) : pick(texts);
                source.push_back({k1, pick(numbers), "new" + std::to_string(i)});
            }
        }
        std::vector<std::string> keys = {"k1"};
        if (twoKeys) keys.push_back("k2");
        std::string notes;
        const std::vector<std::string> expected = Expected("update", add, keys, source, notes);
        if (notes.find("upsert") != std::string::npos) ++upserts;
        auto manager = Manager(WriteCSV("source.csv", source), D::FTCommaSep);
        manager->mMapping = [&](QXImportOptions& options) {
            SetMap(options, {{kName, Kind::kMatch},
                             {kAmount, twoKeys ? Kind::kMatch : Kind::kDoNotImport},
                             {kCity, Kind::kImport}});
            options.SetImportAction(2);
            options.SetFlag(QXImportOptions::kImportMatchFields, add);
        };
        EXPECT_EQ(int(manager->PerformImport(D::FTNone)), 0);
        EXPECT_EQ(Actual(), expected);
        EXPECT_EQ(ActualFound(), mExpectedFound);
    }
    EXPECT_GT(upserts, 0);
}

}  // namespace
}  // namespace Quarn::ImportManagerTest

namespace Quarn::ImportManagerTest {
namespace {

class TableImport : public ImportFiles {
protected:
    // Source.qx7: records 1..3 with names, cities, amounts and three repetitions.
    QXFileUser* MakeSource(bool keepOpen) {
        QXFileUser* source = MakeFile("Source.qx7", 3);
        if (!source) return nullptr;
        for (uint64_t i = 1; i <= 3; ++i) {
            Put(*source, i, kName, "s" + std::to_string(i));
            Put(*source, i, kCity, "city" + std::to_string(i));
            Put(*source, i, kAmount, std::to_string(i * 10));
            Put(*source, i, kReps, "r" + std::to_string(i) + "a", 1);
            Put(*source, i, kReps, "r" + std::to_string(i) + "c", 3);
        }
        if (!keepOpen) {
            Close(source);
            return nullptr;
        }
        return source;
    }
    std::unique_ptr<TestImportManager> FromSource(std::function<void(QXImportOptions&)> mapping) {
        auto manager = Manager(PathOf("Source.qx7"), D::FTQXDsr);
        manager->mMapping = std::move(mapping);
        return manager;
    }
    static void NameCityAmount(QXImportOptions& options) {
        SetMap(options, {{kName, Kind::kImport}, {kCity, Kind::kImport}, {kAmount, Kind::kImport}});
    }
};

TEST_F(TableImport, ReadsAClosedFileAndClosesItAgain) {
    MakeTarget(1);
    MakeSource(false);
    auto manager = FromSource(NameCityAmount);
    EXPECT_EQ(int(manager->PerformImport(D::FTNone)), 0);
    EXPECT_EQ(Rows(*mTarget, {kName, kCity, kAmount}),
              (Table{{"1", "", "", ""}, {"2", "s1", "city1", "10"}, {"3", "s2", "city2", "20"}, {"4", "s3", "city3", "30"}}));
    // Only the target is still open.
    EXPECT_EQ(mSession->GetQXFileUsers().size(), 1u);
}

TEST_F(TableImport, ReadsTheFoundSetOfAnOpenFilesWindowAndLeavesItOpen) {
    MakeTarget(1);
    QXFileUser* source = MakeSource(true);
    ASSERT_NE(source, nullptr);
    // Without a window every record is read; with one, its found set in its order.
    {
        auto manager = FromSource(NameCityAmount);
        EXPECT_EQ(int(manager->PerformImport(D::FTNone)), 0);
        EXPECT_EQ(manager->GetRecordsImported(), 3);
    }
    UserModelTest::TestWindow* window = OpenWindow(*source);
    ASSERT_NE(window, nullptr);
    ShowOnly({3, 1}, window);
    auto manager = FromSource(NameCityAmount);
    EXPECT_EQ(int(manager->PerformImport(D::FTNone)), 0);
    const Table rows = Rows(*mTarget, {kName});
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[4][1], "s1");
    EXPECT_EQ(rows[5][1], "s3");
    EXPECT_TRUE(IsOpen(source));
}

TEST_F(TableImport, TheTranslatorServesRepetitionsAndBoundedCells) {
    MakeSource(true);
    QXDatabaseProfile profile;
    QXImportTranslatorService service(mSession.get());
    std::unique_ptr<QXImportTranslator> translator = service.Construct(profile);
    ASSERT_NE(translator, nullptr);
    translator->mService = &service;
    UniversalPath path = PathOf("Source.qx7");
    ASSERT_TRUE(translator->OpenTranslator(path));
    ASSERT_TRUE(translator->RestartFile(true));
    EXPECT_EQ(translator->mColumnCount, 5);
    EXPECT_EQ(ImportTest::UTF8(translator->mColumnNames[3]), "Reps");
    EXPECT_EQ(translator->GetRepetitionCount(3), 3);
    EXPECT_EQ(translator->GetColumnDataType(4), kDBContainer);
    EXPECT_EQ(translator->GetProgressEnd(), 3);
    ASSERT_TRUE(translator->GetNextRecord());
    DBData value;
    // Column 0 has one repetition; column 3 three, of which the second is empty.
    ASSERT_TRUE(translator->GetNextField(&value));
    EXPECT_EQ(ImportTest::TextOf(value), "s1");
    EXPECT_FALSE(translator->GetNextRepetition(&value));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(translator->GetNextField(&value));
    EXPECT_EQ(ImportTest::TextOf(value), "r1a");
    ASSERT_TRUE(translator->GetNextRepetition(&value));
    EXPECT_TRUE(value.IsEmpty());
    ASSERT_TRUE(translator->GetNextRepetition(&value));
    EXPECT_EQ(ImportTest::TextOf(value), "r1c");
    EXPECT_FALSE(translator->GetNextRepetition(&value));
    // Any cell, in any order; none beyond the columns or the repetitions.
    ASSERT_TRUE(translator->GetData(value, 1, 1));
    EXPECT_EQ(ImportTest::TextOf(value), "city1");
    EXPECT_FALSE(translator->GetData(value, 5, 1));
    EXPECT_FALSE(translator->GetData(value, -1, 1));
    EXPECT_FALSE(translator->GetData(value, 3, 4));
    EXPECT_FALSE(translator->GetData(value, 0, 2));
    translator->CloseTranslator();
}

TEST_F(TableImport, AMissingOccurrenceFallsBackToOneOfTheFilesOwnTables) {
    // The source's first occurrence shows another file's table; its second is its own.
    MakeFile("Other.qx7", 1);
    UserModelTest::FileSpec spec = UserModelTest::FileSpec::Referring({"Other.qx7"});
    spec.occurrences = {"Main"};
    QXFileUser* source = MakeFile("Source.qx7", 2, spec);
    ASSERT_NE(source, nullptr);
    const HBSerialKey<5> own = Occurrence("Source.qx7", 0);
    struct Case {
        HBSerialKey<5> stored;
        HBSerialKey<5> expected;
    };
    for (const Case& c : {Case{HBSerialKey<5>(999), own}, Case{own, own}}) {
        QXDatabaseProfile profile;
        profile.SetTableKey(c.stored);
        QXImportTranslatorService service(mSession.get());
        std::unique_ptr<QXImportTranslator> translator = service.Construct(profile);
        translator->mService = &service;
        UniversalPath path = PathOf("Source.qx7");
        ASSERT_TRUE(translator->OpenTranslator(path));
        ASSERT_TRUE(translator->RestartFile(true));
        EXPECT_EQ(profile.GetTableKey(), c.expected);
        translator->CloseTranslator();
    }
}

// Repetitions 1 and 3 of a three-value field become two records of their own, each with
// the single-valued columns.
TEST_F(TableImport, SplitsRepetitionsIntoRecords) {
    MakeTarget(1);
    MakeSource(false);
    auto manager = FromSource([](QXImportOptions& options) {
        SetMap(options, {{kName, Kind::kImport}, {kNone, Kind::kDoNotImport}, {kNone, Kind::kDoNotImport},
                         {kCity, Kind::kImport}});
        options.SetFlag(QXImportOptions::kSplitAdd, true);
    });
    EXPECT_EQ(int(manager->PerformImport(D::FTNone)), 0);
    const Table rows = Rows(*mTarget, {kName, kCity});
    EXPECT_EQ(rows, (Table{{"1", "", ""}, {"2", "s1", "r1a"}, {"3", "s1", "r1c"}, {"4", "s2", "r2a"},
                           {"5", "s2", "r2c"}, {"6", "s3", "r3a"}, {"7", "s3", "r3c"}}));
}

TEST_F(TableImport, AContainerIntoTextIsConfirmedOnlyWithADialog) {
    for (const bool dialog : {true, false}) {
        SCOPED_TRACE(dialog ? "with dialog" : "without");
        mTargetName = dialog ? "A.qx7" : "B.qx7";
        MakeTarget(1);
        MakeSource(false);
        StoreOptions(0, 0, {{kName, Kind::kImport}, {kNone, Kind::kDoNotImport}, {kNone, Kind::kDoNotImport},
                            {kNone, Kind::kDoNotImport}, {kCity, Kind::kImport}});
        if (!dialog) RunAsStep(QXImportManager::kStepNoDialog);
        mSession->mQuestions.clear();
        mSession->mAnswer = false;
        auto manager = Manager(PathOf("Source.qx7"), D::FTQXDsr);
        EXPECT_EQ(int(manager->PerformImport(D::FTNone)), 0);
        EXPECT_EQ(mSession->mQuestions, dialog ? std::vector<int>{3355} : std::vector<int>{});
        EXPECT_EQ(Rows(*mTarget, {kName}).size(), dialog ? 1u : 4u);
        static_cast<ImportRuntime&>(mSession->GetScriptRuntime()).SetCurrentStep(ScriptStep());
        std::filesystem::remove(FullName("Source.qx7"));
    }
}

TEST_F(TableImport, ATableDoesNotImportItselfButKeepsTheChoices) {
    MakeTarget(2);
    auto manager = Manager(PathOf(mTargetName), D::FTQXDsr);
    manager->mMapping = [](QXImportOptions& options) {
        NameCityAmount(options);
        options.SetFlag(QXImportOptions::kImportMatchFields, true);
    };
    EXPECT_EQ(int(manager->PerformImport(D::FTNone)), QXImportManager::kSourceIsTarget);
    EXPECT_EQ(Rows(*mTarget, {kName}).size(), 2u);
    QXImportOptions stored(*mTarget);
    ASSERT_TRUE(stored.Load(Occurrence(mTargetName)));
    EXPECT_EQ(stored.GetFlags(), QXImportOptions::kImportMatchFields);
    EXPECT_EQ(QXTranslationProfile::GetFileType(*mTarget, Occurrence(mTargetName), KImportOrder), D::FTQXDsr);
}

// The client takes another database file only; once the last import of the table was one,
// its step needs no other type.
TEST_F(TableImport, TheClientImportsDatabaseFilesOnly) {
    MakeTarget(1);
    MakeSource(false);
    mEngine->SetApplicationInfo(U("client"), U("1"), 5);
    auto text = Manager(WriteCSV("rows.csv", {{"a"}}), D::FTCommaSep);
    EXPECT_EQ(int(text->PerformImport(D::FTNone)), QXImportManager::kSourceNotAllowed);
    EXPECT_EQ(text->mFilesAsked, 0);
    mEngine->SetApplicationInfo(U("test"), U("1"), 3);
    auto first = FromSource(NameCityAmount);
    EXPECT_EQ(int(first->PerformImport(D::FTNone)), 0);
    mEngine->SetApplicationInfo(U("client"), U("1"), 5);
    auto again = FromSource(nullptr);
    EXPECT_EQ(int(again->PerformImport(D::FTNone)), 0);
    EXPECT_EQ(Rows(*mTarget, {kName}).size(), 7u);
}

}  // namespace
}  // namespace Quarn::ImportManagerTest

namespace Quarn::ImportManagerTest {
namespace {

// Column names find their fields ignoring case, each field once; the rest is not imported.
TEST_F(ImportManager, MatchesNamesIgnoringCase) {
    MakeTarget(1);
    StoreTextProfile(D::FTCommaSep, false);
    auto manager = Manager(WriteCSV("named.csv", {{"Name", "name", "CITY"}, {"a", "b", "c"}}), D::FTCommaSep);
    manager->mMapping = [](QXImportOptions& options) {
        // A stored map that the names override.
        SetMap(options, {{kCity, Kind::kImport}, {kName, Kind::kImport}, {kAmount, Kind::kImport}});
        options.SetFlag(QXImportOptions::kMatchNames, true);
    };
    EXPECT_EQ(int(manager->PerformImport(D::FTNone)), 0);
    EXPECT_EQ(manager->GetImportColumns(), (std::vector<long>{0, 2}));
    EXPECT_EQ(Rows(*mTarget, {kName, kCity, kAmount}), (Table{{"1", "", "", ""}, {"2", "a", "c", ""}}));
}

TEST_F(ImportManager, RefusesWhatWritesNothing) {
    MakeTarget(2);
    AddField(*mTarget, HBSerialKey<5>(7), "Total", kDBNumber, 1, DBField::kCalculation);
    const UniversalPath source = WriteCSV("rows.csv", Numbered(2));
    struct Case {
        const char* what;
        std::vector<std::pair<HBSerialKey<5>, Kind>> map;
        int mode;
        std::vector<int> reported;
        int result;
    };
    const Case cases[] = {
        {"a calculation field only", {{HBSerialKey<5>(7), Kind::kImport}}, 0, {409, 1}, 0},
        {"nothing mapped", {{kNone, Kind::kDoNotImport}}, 0, {409, 1}, 0},
        {"update without a match field", {{kName, Kind::kImport}}, 2, {}, QXImportManager::kNoMatchField},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mSession->mErrors.clear();
        auto manager = Manager(source, D::FTCommaSep);
        manager->mMapping = [&](QXImportOptions& options) {
            SetMap(options, c.map);
            options.SetImportAction(c.mode);
        };
        EXPECT_EQ(int(manager->PerformImport(D::FTNone)), c.result);
        EXPECT_EQ(mSession->mErrors, c.reported);
        EXPECT_EQ(Rows(*mTarget, {kName}).size(), 2u);
    }
}

TEST_F(ImportManager, ANewTableNeedsAUserInterface) {
    MakeTarget(1);
    auto manager = Manager(WriteCSV("rows.csv", Numbered(2)), D::FTCommaSep);
    manager->mMapping = [](QXImportOptions& options) {
        MapNameCityAmount(options);
        options.SetTable(QXImportOptions::KNewTable, false);
    };
    EXPECT_EQ(int(manager->PerformImport(D::FTNone)), QXImportManager::kTableMissing);
    EXPECT_EQ(Rows(*mTarget, {kName}).size(), 1u);
}

TEST_F(ImportManager, AnEmptyFoundSetTurnsReplaceIntoAdd) {
    MakeTarget(3);
    ShowOnly({});
    StoreOptions(1, 0, {{kName, Kind::kImport}, {kCity, Kind::kImport}, {kAmount, Kind::kImport}});
    RunAsStep(QXImportManager::kStepNoDialog);
    auto manager = Manager(WriteCSV("rows.csv", Numbered(2)), D::FTCommaSep);
    EXPECT_EQ(int(manager->PerformImport(D::FTNone)), 0);
    EXPECT_EQ(Rows(*mTarget, {kName}),
              (Table{{"1", ""}, {"2", ""}, {"3", ""}, {"4", "n1"}, {"5", "n2"}}));
    EXPECT_EQ(FoundIds(), (Ids{4, 5}));
}

// A record the commit refuses is counted, so the import ends with 729 and the others stay.
TEST_F(ImportManager, ARecordRefusedAtCommitEndsWith729) {
    UserModelTest::FileSpec spec;
    spec.textValidation = DBField::kNotEmpty | DBField::kValidateAlways | DBField::kStrictValidation;
    MakeTarget(1, spec);
    StoreOptions(0, 0, {{kName, Kind::kImport}, {kCity, Kind::kImport}});
    for (const bool dialog : {false, true}) {
        SCOPED_TRACE(dialog ? "with summary" : "without dialog");
        RunAsStep(dialog ? 0 : QXImportManager::kStepNoDialog);
        auto manager = Manager(WriteCSV("rows.csv", {{"a", "1"}, {"", "2"}, {"c", "3"}}), D::FTCommaSep);
        EXPECT_EQ(int(manager->PerformImport(D::FTNone)), QXImportManager::kSomethingSkipped);
        EXPECT_EQ(manager->GetRecordsImported(), 2);
        EXPECT_EQ(manager->GetRecordsSkipped(), 1);
        if (dialog) {
            EXPECT_EQ(manager->mSummaries, (std::vector<std::vector<long long>>{{2, 1, 0}}));
        }
    }
    const Table rows = Rows(*mTarget, {kName, kCity});
    EXPECT_EQ(rows, (Table{{"1", "", ""}, {"2", "a", "1"}, {"4", "c", "3"}, {"5", "a", "1"}, {"7", "c", "3"}}));
}

TEST_F(ImportManager, AReadOnlyFileTakesNoImport) {
    MakeTarget(1);
    mTarget->GetDatabaseFile()->SetReadOnly(true);
    auto manager = Manager(WriteCSV("rows.csv", Numbered(2)), D::FTCommaSep);
    manager->mMapping = MapNameCityAmount;
    EXPECT_EQ(int(manager->PerformImport(D::FTNone)), QXImportManager::kNoModifyAccess);
    mTarget->GetDatabaseFile()->SetReadOnly(false);
    EXPECT_EQ(Rows(*mTarget, {kName}).size(), 1u);
}

}  // namespace
}  // namespace Quarn::ImportManagerTest

namespace Quarn::ImportManagerTest {
namespace {

// Files with the account "dave" (password "pw"), whose privilege set may view and edit
// the table's records but not create them, may modify every field, and may export
// records only when asked.
class RestrictedImport : public TableImport {
protected:
    void AddDave(QXFileUser& file, bool mayExport) {
        DBPrivilegesCatalog& catalog = *file.GetPrivilegesCatalogObject();
        ASSERT_EQ(int(catalog.Open()), 0);
        DBPrivilegeSet set(catalog, KNull);
        ASSERT_EQ(int(set.Create(nullptr)), 0);
        ASSERT_EQ(int(set.SetName(U("Clerks"))), 0);
        const uint16_t options = uint16_t((mayExport ? DBPrivilegeSet::kOptionExport : 0) ^ DBPrivilegeSet::kStoredInversion);
        const char word[2] = {char(options >> 8), char(options)};
        set.SetMemberData(DBPrivilegeSet::kOptionsKey, word, 2);
        DBAccess access;
        access.SetLevel(DBAccess::kCreate, 0);
        access.SetLevel(DBAccess::kView, 1);
        access.SetLevel(DBAccess::kEdit, 1);
        access.SetLevel(DBAccess::kDelete, 0);
        access.SetFieldAccess(3);
        set.SetDefaultTableAccess(access);
        ASSERT_EQ(int(set.Commit(true, nullptr)), 0);
        HBSerialKey<7> key{std::in_place, 0};
        key = set.GetKey();
        ASSERT_EQ(int(catalog.Commit(true, nullptr)), 0);
        ASSERT_TRUE(catalog.MemberExists(key)) << int(key.Length());
        SecureFile::AddAccount(file, "dave", key, false);
    }
    // From now on the session logs in as dave.
    QXFileUser* OpenAsDave(const std::string& name) {
        mWindow = nullptr;
        mTarget = nullptr;
        (void)mSession->CloseAllFileUsers();
        DBAuthenticationInfo dave;
        dave.SetToUserNamePassword(U("dave"), U("pw"));
        mSession = std::make_unique<ImportSession>(dave);
        return Open(name);
    }
};

TEST_F(RestrictedImport, AUserWhoMayOnlyEditReplacesButDoesNotAdd) {
    mTarget = MakeFile(mTargetName, 2);
    ASSERT_NE(mTarget, nullptr);
    AddDave(*mTarget, true);
    mTarget = OpenAsDave(mTargetName);
    ASSERT_NE(mTarget, nullptr);
    ASSERT_FALSE(mTarget->HasGlobalAccess());
    mWindow = OpenWindow(*mTarget);
    ASSERT_NE(mWindow, nullptr);
    const UniversalPath source = WriteCSV("rows.csv", Numbered(3));
    for (const int mode : {0, 1}) {
        SCOPED_TRACE(mode == 0 ? "add" : "replace");
        mSession->mErrors.clear();
        auto manager = Manager(source, D::FTCommaSep);
        manager->mMapping = [&](QXImportOptions& options) {
            SetMap(options, {{kName, Kind::kImport}});
            options.SetImportAction(mode);
        };
        EXPECT_EQ(int(manager->PerformImport(D::FTNone)), mode == 0 ? QXImportManager::kNoCreateAccess : 0);
        EXPECT_TRUE(manager->mSummaries.empty() == (mode == 0));
    }
    EXPECT_EQ(Rows(*mTarget, {kName}), (Table{{"1", "n1"}, {"2", "n2"}}));
    // 724 is answered, not reported; replacing reports the source record left over.
    EXPECT_EQ(mSession->mErrors, (std::vector<int>{726}));
}

TEST_F(RestrictedImport, ASourceThatMayNotBeExportedIsRefused) {
    mTarget = MakeFile(mTargetName, 1);
    ASSERT_NE(mTarget, nullptr);
    AddDave(*mTarget, true);
    QXFileUser* source = MakeSource(true);
    ASSERT_NE(source, nullptr);
    AddDave(*source, false);
    mTarget = OpenAsDave(mTargetName);
    ASSERT_NE(mTarget, nullptr);
    mWindow = OpenWindow(*mTarget);
    ASSERT_NE(mWindow, nullptr);
    auto manager = FromSource([](QXImportOptions& options) {
        NameCityAmount(options);
        options.SetImportAction(1);
    });
    EXPECT_EQ(int(manager->PerformImport(D::FTNone)), QXImportQXTable::kNoExportAccess);
    EXPECT_EQ(Rows(*mTarget, {kName}).size(), 1u);
    // The source goes with the manager.
    manager.reset();
    EXPECT_EQ(mSession->GetQXFileUsers().size(), 1u);
}

}  // namespace
}  // namespace Quarn::ImportManagerTest

namespace Quarn::ImportManagerTest {
namespace {

// A source that does not decode in the stored character set is read in the first other
// set that decodes it, which the options then keep.
TEST_F(ImportManager, RetriesOtherCharacterSets) {
    MakeTarget(1);
    {
        QXImportOptions options(*mTarget);
        options.SetTable(Occurrence(mTargetName), false);
        SetMap(options, {{kName, Kind::kImport}, {kCity, Kind::kImport}});
        options.SetCharacterSet(5);  // UTF-8
        ASSERT_TRUE(options.Save());
    }
    const UniversalPath source = mFiles.Write("latin.csv", "caf\xe9,x\r\n");
    const std::string expected = ImportTest::Unhex(mFiles.Python("print(b'caf\\xe9'.decode('mac_roman').encode('utf-8').hex())"));
    auto manager = Manager(source, D::FTCommaSep);
    EXPECT_EQ(int(manager->PerformImport(D::FTNone)), 0);
    EXPECT_EQ(manager->GetOptions().GetCharacterSet(), 2);
    EXPECT_EQ(Rows(*mTarget, {kName, kCity}), (Table{{"1", "", ""}, {"2", expected, "x"}}));
    QXImportOptions stored(*mTarget);
    ASSERT_TRUE(stored.Load(Occurrence(mTargetName)));
    EXPECT_EQ(stored.GetCharacterSet(), 2);
}

// A binary workbook written by xlwt, imported with and without its name row: missing
// middle and trailing cells give empty fields, an empty row an empty record.
TEST_F(ImportManager, ImportsTheChosenWorksheetOfABinaryWorkbook) {
    mFiles.Python(R"(import xlwt
book = xlwt.Workbook()
book.add_sheet("Sheet1").write(0, 0, "other")
s = book.add_sheet("Sheet2")
for r, row in enumerate([["Name", "City", "Amount"], ["Ann", "Oslo", 7], ["Bo", None, 7.5], ["Cy"], [], ["Di", "Rome", -2]]):
    for c, v in enumerate(row):
        if v is not None: s.write(r, c, v)
book.save("book.xls")
)");
    for (const bool firstRowIsData : {false, true}) {
        SCOPED_TRACE(firstRowIsData);
        MakeTarget(0);
        QXExcelProfile profile;
        profile.SetFirstRowIsData(firstRowIsData);
        profile.SetWorksheetIndex(1);
        profile.SetWorksheetName(U("Sheet2"));
        ASSERT_TRUE(profile.Save(*mTarget, Occurrence(mTargetName), KImportOrder));
        auto manager = Manager(mFiles.Universal("book.xls"), D::FTExcel2003);
        manager->mMapping = MapNameCityAmount;
        EXPECT_EQ(int(manager->PerformImport(D::FTNone)), 0);
        Table expected = {{"1", "Ann", "Oslo", "7"}, {"2", "Bo", "", "7.5"}, {"3", "Cy", "", ""}, {"4", "", "", ""},
                          {"5", "Di", "Rome", "-2"}};
        if (firstRowIsData) expected.insert(expected.begin(), {"", "Name", "City", "Amount"});
        // The emptied target's next record id is 2.
        for (size_t i = 0; i < expected.size(); ++i) expected[i][0] = std::to_string(i + 2);
        EXPECT_EQ(manager->GetRecordsImported(), int64_t(expected.size()));
        EXPECT_EQ(Rows(*mTarget, {kName, kCity, kAmount}), expected);
        unistring source;
        manager->GetTranslator()->GetDataSourceName(source);
        EXPECT_EQ(ImportTest::UTF8(source), "[book.xls] Sheet2");
        if (!firstRowIsData) {
            std::vector<std::string> names;
            for (const unistring& name : manager->GetTranslator()->mColumnNames) names.push_back(ImportTest::UTF8(name));
            EXPECT_EQ(names, (std::vector<std::string>{"Name", "City", "Amount"}));
        }
        mWindow = nullptr;
        mTarget = nullptr;
        mTargetName = "Target2.qx7";
    }
}

// Inside a script step that shows no dialogs, a stored choice the workbook no longer holds
// fails with 715, unless the manager lets the translator choose.
TEST_F(ImportManager, ALostWorksheetChoiceFailsInAStepWithoutDialogs) {
    mFiles.Python("import xlwt\nbook = xlwt.Workbook()\nfor n in ('A', 'B'): book.add_sheet(n).write(0, 0, n)\nbook.save('two.xls')\n");
    MakeTarget(0);
    RunAsStep(QXImportManager::kStepNoDialog);
    QXImportTranslatorService service(mSession.get());
    for (const bool choiceFlag : {false, true}) {
        SCOPED_TRACE(choiceFlag);
        QXExcelProfile profile;
        profile.SetWorksheetIndex(1);
        profile.SetWorksheetName(U("Gone"));
        std::unique_ptr<QXImportTranslator> translator = service.Construct(profile);
        ASSERT_NE(translator, nullptr);
        translator->mService = &service;
        translator->mOptionsRequested = choiceFlag;
        UniversalPath path = mFiles.Universal("two.xls");
        EXPECT_EQ(translator->OpenTranslator(path), choiceFlag);
        EXPECT_EQ(int(translator->mLastError), choiceFlag ? 0 : 715);
    }
    static_cast<ImportRuntime&>(mSession->GetScriptRuntime()).SetCurrentStep(ScriptStep());
}

}  // namespace
}  // namespace Quarn::ImportManagerTest
