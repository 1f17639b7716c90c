/*
 * Builds one set of records twice, in a database file and in an in-memory SQLite database, so that
 * a chart's output can be checked against a query. ChartFiles::SetUp makes and opens the file,
 * then fills the SQLite tables through the same Name, Amount, Group and ChildValue helpers. A test
 * calls MakeFoundSet, then FoundSetDefinition, which reads the key of that set, then SetCalcs,
 * which compiles the formulas into the definition. The chart writes into a RecordingContainer, and
 * Reference::Rows returns a map of the same shape, so the two compare with a plain ==.
 * ChartSession swaps in a file user that can pose as having an external table.
 */
#pragma once
// A real database file for the chart data tests, and the same rows in SQLite: the parent
// table (129) holds 1,000 records with a name (text field 1, also the key its children are
// related by), an amount (number field 3, empty in every thirteenth record) and a group
// (text field 4); the children (130) hold a key and a value (text fields 1 and 2) for a few
// parents. A recording container keeps every value it is given.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Charting/Calc/ChartTempCalcs.h"
#include "Charting/Data/ChartDataDefinition.h"
#include "Charting/Data/IChartDataContainer.h"
#include "DBEngine/Calc/DBCalcScan.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Sessions/DBResource.h"
#include "DBEngine/Sets/DBResultSet.h"
#include "DBEngine/Tables/DBForeignDataSource.h"
#include "QXUserModel/tests/PortalFixture.h"

namespace QXChart {

// Sets the definition's fields that no operation of the system changes.
class ChartDataDefinitionTestAccess {
public:
    static void SetInvalidPointsAsZero(ChartDataDefinition& d, bool v) { d.mInvalidPointsAsZero = v; }
    static void SetIsSampleData(ChartDataDefinition& d, bool v) { d.mIsSampleData = v; }
    static void SetNumPreviewYSeries(ChartDataDefinition& d, int32_t n) { d.mNumPreviewYSeries = n; }
};

}  // namespace QXChart

namespace Quarn::ChartDataTest {

using namespace UserModelTest;

// AddFields writes these ids into the table's catalog, and the record values, field names and sort
// entries use them again, so the file and the tests agree only as long as they share these
// constants.
inline const HBSerialKey<5> kAmountField(3);
inline const HBSerialKey<5> kGroupField(4);
// The tests delete record 999 and start at the 500th row, so a lower count breaks them.
inline constexpr int kRecords = 1000;
// The occurrence a test file user gives an external table.
inline const HBSerialKey<5> kExternalOccurrence(700);

// Copies unit by unit without checking, so a surrogate pair stays two units and a lone surrogate
// passes through unchanged. The label tests need both.
inline unistring Units(const std::u16string& text) {
    unistring out;
    for (char16_t c : text) out += static_cast<unsigned short>(c);
    return out;
}

// What a container was given, by row and series: a text or a number.
struct Cell {
    bool isText = false;
    std::string text;
    double number = 0;
    // Numbers are compared exactly, with no tolerance, and the member the kind does not use is
    // ignored. A text never equals a number: the label 7 differs from the value 7.
    bool operator==(const Cell& other) const {
        return isText == other.isText && (isText ? text == other.text : number == other.number);
    }
};

// gtest uses this to print cells when a comparison fails. The quotes tell the text 7 from the
// number 7.
inline std::ostream& operator<<(std::ostream& out, const Cell& cell) {
    if (cell.isText) return out << '"' << cell.text << '"';
    return out << cell.number;
}

// A second value for the same row and series replaces the first, so mRows shows the final state,
// while mCalls counts each call, replaced values included. The maps keep rows and series in
// ascending order whatever order they arrive in.
class RecordingContainer : public QXChart::IChartDataContainer {
public:
    void SetValue(unsigned long row, int series, double value) override {
        ++mCalls;
        // The hook runs before the cell is stored, so it sees the container as it was without this
        // value.
        if (mOnSet) mOnSet();
        Cell cell;
        cell.number = value;
        mRows[row][series] = cell;
    }
    void SetValue(unsigned long row, int series, const char* text) override {
        ++mCalls;
        if (mOnSet) mOnSet();
        Cell cell;
        cell.isText = true;
        // Copies the characters, so the caller may reuse its buffer after the call. The pointer
        // must not be null.
        cell.text = text;
        mRows[row][series] = cell;
    }
    // Ranges and lengths are not tracked: these three answer zero whatever has been set.
    double GetMinDoubleValue() const override { return 0; }
    double GetMaxDoubleValue() const override { return 0; }
    unsigned long GetMaxStringLength() const override { return 0; }

    size_t RowCount() const { return mRows.size(); }
    std::map<unsigned long, std::map<int, Cell>> mRows;
    size_t mCalls = 0;
    std::function<void()> mOnSet;
};

// SQLite with the file's rows.
class Reference {
public:
    // The in-memory database belongs to this connection alone and vanishes when it closes, so each
    // fixture starts empty. A constructor cannot use gtest's ASSERT macros, hence EXPECT.
    Reference() { EXPECT_EQ(sqlite3_open(":memory:", &mDb), SQLITE_OK); }
    // A copy would close the same handle twice.
    Reference(const Reference&) = delete;
    Reference& operator=(const Reference&) = delete;
    ~Reference() { sqlite3_close(mDb); }
    void Exec(const std::string& sql) {
        char* message = nullptr;
        // On failure SQLite allocates the message, which has to go back through sqlite3_free; on
        // success it stays null, and sqlite3_free accepts null.
        EXPECT_EQ(sqlite3_exec(mDb, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
        sqlite3_free(message);
    }
    // The rows of a query as the chart writes them: the first column a label, the others
    // numbers (empty for NULL).
    std::map<unsigned long, std::map<int, Cell>> Rows(const std::string& sql, double empty = 0.0) const {
        // Rows are numbered from 0 as the query returns them and column c becomes series c, as in
        // the container. The ORDER BY of the query is therefore part of what a test compares.
        std::map<unsigned long, std::map<int, Cell>> rows;
        sqlite3_stmt* statement = nullptr;
        // A statement that does not compile leaves the pointer null, so the loop below is skipped
        // and the result is empty.
        EXPECT_EQ(sqlite3_prepare_v2(mDb, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
        unsigned long row = 0;
        while (statement && sqlite3_step(statement) == SQLITE_ROW) {
            const int columns = sqlite3_column_count(statement);
            Cell label;
            label.isText = true;
            // SQLite answers null for a NULL column, which leaves the label empty. The text is
            // copied because its pointer is good only until the next step.
            if (const unsigned char* text = sqlite3_column_text(statement, 0)) label.text = reinterpret_cast<const char*>(text);
            // A chart escapes a leading minus with a backslash, so the expected label needs one
            // too: record 97, named -m0097, is expected as \-m0097.
            if (!label.text.empty() && label.text[0] == '-') label.text = "\\" + label.text;
            rows[row][0] = label;
            for (int c = 1; c < columns; ++c) {
                Cell value;
                // The type is asked before the value, since SQLite leaves it undefined after a
                // conversion. Without the test a NULL would read as 0 and the caller's own empty
                // value would be lost.
                value.number = sqlite3_column_type(statement, c) == SQLITE_NULL ? empty : sqlite3_column_double(statement, c);
                rows[row][c] = value;
            }
            ++row;
        }
        sqlite3_finalize(statement);
        return rows;
    }
    sqlite3* mDb = nullptr;
};

// An external source whose connection a test sets.
class TestSource : public DBForeignDataSource {
public:
    // Connecting never changes mConnected, so an unconnected source stays unconnected however
    // often it is tried, until the test sets the flag.
    DBError Connect() override {
        ++mConnects;
        return mConnected ? 0 : 117;
    }
    bool IsConnected() const override { return mConnected; }
    bool mConnected = true;
    int mConnects = 0;
};

// The proxy of an external table: its answers come from the test's source.
class ExternalProxy : public DBTableProxy {
public:
    DBForeignDataSource* GetForeignDataSource() const override { return &mSource; }
    DBError GetStatus() const override { return mSource.Connect(); }
    // Mutable because the const GetStatus calls the non-const Connect, and GetForeignDataSource
    // hands out a non-const pointer.
    mutable TestSource mSource;
};

// A file user whose occurrence kExternalOccurrence is an external table.
class ExternalFileUser : public QXFileUser {
public:
    using QXFileUser::QXFileUser;
    // The returned proxy is a member of this file user and lives only as long as it does. Other
    // occurrences go to the base class.
    DBTableProxy* GetTableProxy(const HBSerialKey<5>& table) const override {
        if (table == kExternalOccurrence) return &mExternal;
        return QXFileUser::GetTableProxy(table);
    }
    // Privileges a test sets in place of full access.
    bool HasGlobalAccess() const override { return !mTestPrivileges && QXFileUser::HasGlobalAccess(); }
    // This and HasGlobalAccess test the same pointer, so setting mTestPrivileges ends global
    // access and supplies the replacement privileges together.
    DBPrivilegesRef GetPrivileges() const override {
        return mTestPrivileges ? DBPrivilegesRef(mTestPrivileges) : QXFileUser::GetPrivileges();
    }
    mutable ExternalProxy mExternal;
    // Null, the default, leaves both privilege overrides to the base class.
    const DBPrivileges* mTestPrivileges = nullptr;
};

// Makes an ExternalFileUser wherever there is a file or a cache file. The cast in
// ChartFiles::External rests on this.
class ChartSession : public TestSession {
public:
    using TestSession::TestSession;
    RefCountedObjPtr<DBFileUser> CreateFileUserObject(DBFile* file, HBFile* cacheFile) override {
        if (!file && !cacheFile) return TestSession::CreateFileUserObject(file, cacheFile);
        return RefCountedObjPtr<DBFileUser>(new ExternalFileUser(*this, file, cacheFile));
    }
};

// Every 97th name starts with a minus, so ten records exercise the label escape: 96 gives n0096
// and 97 gives -m0097. The zero padding makes text order follow the id among names with the same
// prefix, and the two lengths, 5 and 6, vary the length formula's result.
inline std::string Name(int id) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, id % 97 == 0 ? "-m%04d" : "n%04d", id);
    return buffer;
}
// False for 13, 26 and so on up to 988, which leaves 76 records without an amount.
inline bool HasAmount(int id) { return id % 13 != 0; }
// Record 3 gives 111.75 (3 × 37 and 3 × 25). The fractions are quarters, which a double holds
// exactly, so Cell's exact comparison works.
inline std::string Amount(int id) { return std::to_string((id * 37) % 1000) + "." + std::to_string(id % 4 * 25); }
// Record 3 falls in g1, as 21 % 10 is 1. Since 7 and 10 share no factor, the records spread
// evenly: ten groups of 100.
inline std::string Group(int id) { return "g" + std::to_string((id * 7) % 10); }
// The parents with children: child ids from 10000 + 10 × parent.
inline const std::map<int, int> kChildCounts = {{5, 8}, {7, 3}, {9, 0}};
// Parent 5 gives 0655, then 0232 (1232 % 1000). As 577 shares no factor with 1000, one parent's
// values do not repeat, so sorting them leaves no ties; the padding makes text order equal number
// order.
inline std::string ChildValue(int parent, int n) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04d", (parent * 131 + n * 577) % 1000);
    return buffer;
}

class ChartFiles : public PortalFiles {
protected:
    void SetUp() override {
        PortalFiles::SetUp();
        UniversalPath strings;
        strings.SetCommandLineFormat(U(QX_STRS_FILE));
        ASSERT_TRUE(DBResource::OpenResource(strings));
        // The scanner is set up afresh once the string resource is open and before the
        // ChartSession is made. TearDown undoes these steps in the opposite order.
        DBCalcScan::UnSetup();
        DBCalcScan::Setup();
        // Ends the session there was before the new one is built; the assignment alone would build
        // the new one first.
        mSession.reset();
        mSession = std::make_unique<ChartSession>(Login());
        PortalSpec spec;
        for (int id = 1; id <= kRecords; ++id) spec.parents[uint64_t(id)] = Name(id);
        // Parent 5 gets children 10050 to 10057 and parent 7 gets 10070 to 10072. Parent 9 gets
        // none, for the empty relation. More than ten children would run into the next parent's
        // ids.
        for (const auto& [parent, count] : kChildCounts)
            for (int n = 0; n < count; ++n)
                spec.children[uint64_t(10000 + 10 * parent + n)] = {Name(parent), ChildValue(parent, n)};
        mMade = MakePortalFile("Chart.qx7", spec);
        // Has to run before Open, because it opens the same path for writing through its own
        // HBFile and closes it again.
        AddFields();
        mFile = Open("Chart.qx7");
        ASSERT_NE(mFile, nullptr);
        // The formulas refer to fields by these names, as in Main::Key or Child::Value, so they
        // must be set before SetCalcs compiles anything.
        NameField(*mFile, kTable, kTextField, "Key");
        NameField(*mFile, kTable, kAmountField, "Amount");
        NameField(*mFile, kTable, kGroupField, "Group");
        NameField(*mFile, kChildTable, kTextField, "Key");
        NameField(*mFile, kChildTable, kValueField, "Value");
        mRef.Exec("CREATE TABLE main(id INTEGER PRIMARY KEY, name TEXT, amount REAL, grp TEXT)");
        mRef.Exec("CREATE TABLE child(id INTEGER PRIMARY KEY, key TEXT, value TEXT)");
        mRef.Exec("BEGIN");
        // The amount goes in unquoted, as a number or NULL, while names and groups are quoted
        // text. None of the made names holds an apostrophe, so no escaping is needed.
        for (int id = 1; id <= kRecords; ++id)
            mRef.Exec("INSERT INTO main VALUES(" + std::to_string(id) + ",'" + Name(id) + "'," +
                      (HasAmount(id) ? Amount(id) : "NULL") + ",'" + Group(id) + "')");
        for (const auto& [id, values] : spec.children)
            mRef.Exec("INSERT INTO child VALUES(" + std::to_string(id) + ",'" + values.first + "','" + values.second +
                      "')");
        mRef.Exec("COMMIT");
    }
    // gtest also runs this when SetUp stops at a fatal assertion, so each step must cope with
    // members that were never filled. The formulas and the found set, both made against the file
    // user, go before the session.
    void TearDown() override {
        mCalcs.reset();
        mFound = DBResultSetPtr();
        mFile = nullptr;
        mSession.reset();
        DBCalcScan::UnSetup();
        DBResource::CloseResource();
        PortalFiles::TearDown();
    }

    // Field 3 (number) and field 4 (text) of the parents, with their values.
    void AddFields() {
        const UniversalPath path = PathOf("Chart.qx7");
        HBFile storage(path);
        ASSERT_TRUE(storage.Open(File::kReadWritePermission));
        for (const auto& [key, type] : {std::pair{&kAmountField, kDBNumber}, std::pair{&kGroupField, kDBText}}) {
            DBField::FieldDefinition definition;
            definition.mFieldType = DBField::kNormal;
            definition.mDataType = type;
            uint8_t bytes[DBField::FieldDefinition::kSize];
            definition.Write(bytes);
            // Each definition is stored under the table's catalog items, at the key of its field.
            HBPosition field(&storage, MakePath({&kTable, &KCatalog, &KItems, key}));
            ASSERT_TRUE(field.Put(KType, bytes, uint32_t(sizeof bytes)));
            field.Disassociate();
        }
        {
            // This block ends the user, the DBFile and the session, which all work on storage,
            // before storage is closed below.
            DBSession maker(uint32_t(910002));
            DBFile file(&storage);
            DBError error = 0;
            HBFile* cache = maker.InternalCreateTempFile(&file, DBSession::kFileJustOpened, error);
            ASSERT_EQ(int(error), 0);
            RefCountedObjPtr<DBFileUser> user(new DBFileUser(&maker, &file, cache));
            user->SetPrivileges(KNull, true);
            for (int id = 1; id <= kRecords; ++id) {
                // A missing amount is not written at all, which is the file's counterpart of NULL
                // in SQLite.
                if (HasAmount(id)) Put(*user, storage, kTable, uint64_t(id), kAmountField, Amount(id), kDBNumber);
                Put(*user, storage, kTable, uint64_t(id), kGroupField, Group(id));
            }
            user = nullptr;
        }
        ASSERT_TRUE(storage.Close());
    }
    const HBSerialKey<5>& Main() const { return mMade.file.occurrences[0]; }
    ExternalFileUser& External() { return static_cast<ExternalFileUser&>(*mFile); }

    // Compiles the texts (X first, then the Y series) into the definition.
    void SetCalcs(QXChart::ChartDataDefinition& definition, const std::u16string& x,
                  const std::vector<std::u16string>& ys, const HBSerialKey<5>* context = nullptr) {
        // Each call starts a new holder, so mCalcs keeps the formulas of the latest call only. A
        // test with several definitions should prepare last the one it generates from.
        mCalcs = std::make_unique<QXChart::ChartTempCalcs>();
        // Slot 0 is X and slot i + 1 is Y series i, while the definition counts its Y series from
        // 0: two Y texts use slots 0, 1 and 2.
        mCalcs->AllocateRoomFor(int(1 + ys.size()));
        const HBSerialKey<5>& occurrence = context ? *context : Main();
        ASSERT_TRUE(mCalcs->SetAtIndex(Units(x), occurrence, *mFile, mFile->GetLocale(), 0, 0));
        ASSERT_NE(mCalcs->GetFromIndex(0), nullptr) << "X does not compile";
        definition.SetXSeriesCalc(Units(x));
        definition.SetXSeriesFormula(mCalcs->GetFromIndex(0));
        for (size_t i = 0; i < ys.size(); ++i) {
            ASSERT_TRUE(mCalcs->SetAtIndex(Units(ys[i]), occurrence, *mFile, mFile->GetLocale(), 0, int(i + 1)));
            ASSERT_NE(mCalcs->GetFromIndex(int(i + 1)), nullptr) << "Y " << i << " does not compile";
            definition.SetYSeriesCalc(Units(ys[i]), int(i));
            definition.SetYSeriesFormula(mCalcs->GetFromIndex(int(i + 1)), int(i));
        }
    }

    // A found set of every record, sorted by the fields when there are any.
    void MakeFoundSet(const std::vector<std::pair<HBSerialKey<5>, bool>>& sortBy = {}) {
        ASSERT_EQ(int(mFound.Reset(*mFile, Main(), HBSerialKey<5>{std::in_place, 0}, nullptr, false)), 0);
        ASSERT_TRUE(mFound);
        mFound->IncludeAll(false);
        // Returns before mSort is reset, so an unsorted call leaves the previous sort
        // specification in place.
        if (sortBy.empty()) return;
        // Kept as a member because a test asks it later for the level of the group field.
        mSort = DBSortSpec();
        for (const auto& [field, descending] : sortBy) {
            DBSortSpec::Entry entry;
            entry.mFieldSpec = DBFieldSpec(Main(), field, 1);
            entry.mSortOrder = descending ? DBSortSpec::kDescending : DBSortSpec::kAscending;
            mSort.mVector.push_back(entry);
        }
        ASSERT_EQ(int(mFound->Sort(mSort, true)), 0);
    }

    // A found-set chart over mFound, from the first record.
    QXChart::ChartDataDefinition FoundSetDefinition() {
        // MakeFoundSet must have run, as mFound is dereferenced. The list key is that of the
        // current set, so a new set needs a new definition.
        QXChart::ChartDataDefinition definition;
        definition.SetFileUser(mFile);
        definition.SetTableAliasKey(Main());
        definition.SetRowSetKey(mFound->GetListKey());
        definition.SetSeriesSource(QXChart::SeriesSource(2));
        // Tests that start at, or chart, one particular record replace this key with that record's
        // own.
        definition.SetRowKey(DBRow::MakeKey(KBegin));
        definition.SetLocale(mFile->GetLocale());
        return definition;
    }

    // Deletes from the file first and then from SQLite, so later queries still describe the file.
    // If the delete or the commit fails, the assertion returns before SQLite is touched.
    void DeleteRecord(int id) {
        DBTransaction transaction;
        DBRecordCursor cursor(*mFile, kTable, HBSerialKey<9>(uint64_t(id)));
        ASSERT_TRUE(cursor.SetTableAlias(*mFile, Main()));
        ASSERT_EQ(int(cursor.Delete(transaction, 1, nullptr)), 0);
        ASSERT_EQ(int(transaction.Commit(nullptr, false, false)), 0);
        mRef.Exec("DELETE FROM main WHERE id = " + std::to_string(id));
    }

    MadePortalFile mMade;
    // Not owned: TearDown merely clears it before the session goes.
    QXFileUser* mFile = nullptr;
    Reference mRef;
    std::unique_ptr<QXChart::ChartTempCalcs> mCalcs;
    DBResultSetPtr mFound;
    DBSortSpec mSort;
};

}  // namespace Quarn::ChartDataTest
