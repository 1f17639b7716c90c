// The found-set operations of a window on a real file, with SQLite holding the same
// records as the oracle: finds, constrains, extends, find all, show omitted, omitting and
// sorting in random sequences; the find held back by a trigger script and performed after
// it; the view's answers to a find's result; quick find over fields and merge fields of
// the layout; omitting and sorting in their edge cases.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <random>
#include <string>
#include <vector>

#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Find/DBRequestCursor.h"
#include "DBEngine/Find/DBRequestSet.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Sets/DBResultSet.h"
#include "DBEngine/Sets/DBSortSpec.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXUserModel/tests/UserModelFixture.h"

namespace Quarn::UserModelTest {
namespace {

using Ids = std::vector<uint64_t>;

// Layouts of the file: the field itself; a text object with the field as a merge field; a
// text object without merge fields; the field closed to quick find.
enum : int { kFieldLayout = 0, kMergeLayout = 1, kPlainLayout = 2, kClosedLayout = 3 };

// The text of a tokenized merge field naming the field spec.
std::string MergeFieldText(const DBFieldSpec& spec) {
    // Turns the packed key into text that can stand in a layout's words. The key bytes are read as
    // runs, each a length byte followed by that many bytes, and every run becomes upper-case hex
    // with a dot between runs. Runs 01 05 and 02 01 2C, for example, give 05.012C.
    static const char* digits = "0123456789ABCDEF";
    HBKey<15> packed;
    spec.GetFieldSpecKey(packed);
    std::string keyText;
    // Reading starts at index 1 and Length() counts from there, so the last valid index is
    // Length() itself and the test is <= rather than <. The body advances i, because the runs
    // differ in size.
    for (unsigned i = 1; i <= packed.Length();) {
        const unsigned n = packed.Bytes()[i];
        if (i > 1) keyText += ".";
        for (unsigned b = 0; b < n; ++b) {
            // The byte is taken as unsigned so that the shift by 4 gives an index from 0 to 15 for
            // values of 0x80 and above as well.
            const unsigned char byte = packed.Bytes()[i + 1 + b];
            keyText += {digits[byte >> 4], digits[byte & 15]};
        }
        // Steps over the length byte and its n data bytes to the next length byte. With i at 1 and
        // n at 1, the next run starts at 3.
        i += n + 1;
    }
    // The key text is joined at run time. Written straight after \x01 in the literal, its hex
    // digits would be taken as part of the escape; the question mark ends the escape here.
    return "<<\x01\x01?" + keyText + ">>";
}

// The same records in SQLite, and the found set as SQLite keeps it.
class Oracle {
public:
    // The database lives in memory and goes away with the connection, so each test starts from
    // empty tables. A constructor cannot use the ASSERT macros, which return from the function, so
    // failures are recorded with EXPECT.
    Oracle() {
        EXPECT_EQ(SQLITE_OK, sqlite3_open(":memory:", &mDb));
        Exec("CREATE TABLE recs (id INTEGER PRIMARY KEY, t TEXT)");
        // The found set holds ids alone, and the text is joined in from recs when an order needs
        // it. The primary key keeps an id from appearing twice, which the INSERT OR IGNORE of
        // extend and find all relies on.
        Exec("CREATE TABLE found (id INTEGER PRIMARY KEY)");
    }
    ~Oracle() { sqlite3_close(mDb); }
    Oracle(const Oracle&) = delete;
    Oracle& operator=(const Oracle&) = delete;

    void Exec(const std::string& sql) {
        // SQLite fills this in on an error and hands over ownership, so it is freed below. On
        // success it stays null, and sqlite3_free accepts null.
        char* message = nullptr;
        EXPECT_EQ(SQLITE_OK, sqlite3_exec(mDb, sql.c_str(), nullptr, nullptr, &message)) << (message ? message : sql);
        sqlite3_free(message);
    }
    // Returns the first column of each row, in the order SQLite delivers them. If the statement
    // does not prepare, the failure is recorded, stepping the null statement gives no row, and the
    // result is empty.
    Ids Select(const std::string& sql) {
        Ids ids;
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(SQLITE_OK, sqlite3_prepare_v2(mDb, sql.c_str(), -1, &statement, nullptr)) << sql;
        while (sqlite3_step(statement) == SQLITE_ROW) ids.push_back(uint64_t(sqlite3_column_int64(statement, 0)));
        sqlite3_finalize(statement);
        return ids;
    }
    // Makes an SQL string literal by doubling each single quote: it's becomes 'it''s'.
    static std::string Quote(const std::string& text) {
        std::string out = "'";
        for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
        return out + "'";
    }

private:
    sqlite3* mDb = nullptr;
};

// No word of the vocabulary begins another, so a word-start match is a whole-word match.
const char* const kWords[] = {"apple", "fig", "kiwi", "lime", "pear", "plum"};

// Keeps the file under test and the oracle side by side. Build fills both with the same records,
// the tests change both in step, and Shown and Expected give the two found sets for comparison.
class DataEntryFindTest : public UserModelFiles {
protected:
    // Makes the file, writes the texts through record cursors, mirrors them in SQLite, gives each
    // layout its one object and opens the window last. An ASSERT that fails in here returns from
    // Build alone and not from the test, which is why the tests check mWindow right after calling
    // it.
    void Build(const std::vector<std::string>& texts) {
        FileSpec spec;
        // Record ids run from 1 in the order of the texts, so the id lists in the tests can be
        // read as positions in the list given to Build.
        for (size_t i = 0; i < texts.size(); ++i) spec.records.push_back(i + 1);
        // The order has to match the layout constants, since they are used as indexes into
        // mMade.layouts.
        spec.layouts = {{"Field", 0}, {"Merge", 0}, {"Plain", 0}, {"Closed", 0}};
        mMade = Make("Find.qx7", spec);
        mFile = Open("Find.qx7");
        ASSERT_NE(mFile, nullptr);
        mSpec = DBFieldSpec(mMade.occurrences[0], kTextField, 1);
        {
            // The transaction covers all the records and ends with this block, after its commit
            // and before the layouts are edited.
            DBTransaction transaction;
            DBField field(*mFile, kTable, kTextField);
            for (size_t i = 0; i < texts.size(); ++i) {
                DBRecordCursor cursor(*mFile, kTable, HBSerialKey<9>(i + 1));
                DBData value;
                ASSERT_EQ(int(value.SetAsText(texts[i], mFile->GetLocale(), kDBText)), 0);
                ASSERT_EQ(int(cursor.PutData(transaction, value, DBFieldSpec(kTable, kTextField, 1), field, nullptr,
                                             true)),
                          0);
                mOracle.Exec("INSERT INTO recs VALUES (" + std::to_string(i + 1) + "," + Oracle::Quote(texts[i]) +
                             ")");
            }
            ASSERT_EQ(int(transaction.Commit(nullptr, false, false)), 0);
        }
        // The oracle starts with every record found, so a test can begin with an omit or a sort
        // and not just with a find.
        mOracle.Exec("INSERT INTO found SELECT id FROM recs");
        for (int n = kFieldLayout; n <= kClosedLayout; ++n) {
            QXLayout layout(mFile->GetLayoutCatalog(), mMade.layouts[size_t(n)]);
            ASSERT_EQ(int(layout.Open()), 0);
            ASSERT_TRUE(layout.GetPartList().GetList()->AddPart(LayoutPart(LayoutPart::kBody, Coord(600))));
            LayoutObjectListIter list = layout.GetObjectList(true);
            const bool text = n == kMergeLayout || n == kPlainLayout;
            LayoutObject object(text ? LayoutObject::kText : LayoutObject::kField);
            object.mBoundsRect = CoordRect(Coord(10), Coord(10), Coord(210), Coord(30));
            if (text) {
                object.SetTextFlags(n == kMergeLayout ? LayoutObject::kTextMergeFields : 0);
            } else {
                object.SetFieldSpec(mSpec);
                object.SetNumOfReps(1);
                if (n == kClosedLayout) object.SetFieldFlags(LayoutObject::kFieldNoQuickFind);
            }
            const short index = list.GetList()->Add(object, nullptr);
            // The object is the first on its layout. Tests that go to object 0, or expect the
            // focus back on it, depend on this index.
            ASSERT_EQ(index, 0);
            if (text) {
                DBData value;
                const std::string words = n == kMergeLayout ? "Fruit: " + MergeFieldText(mSpec) : "Fruit";
                ASSERT_EQ(int(value.SetAsText(words, Locale(Locale::kEnglish), kDBText)), 0);
                // The words are saved through the object in the list, reached by its index, and
                // not through the local one that was passed to Add. This has to happen before the
                // layout is committed.
                ASSERT_EQ(int(list.GetList()->GetObjPtr(index)->SaveData(list, value)), 0);
            }
            ASSERT_EQ(int(layout.Commit(true, nullptr)), 0);
        }
        mWindow = OpenWindow(*mFile);
        ASSERT_NE(mWindow, nullptr);
    }
    // Opens a further window on the same file, showing one of the four layouts. Build must have
    // run, because the file and the layout ids come from it.
    TestWindow* WindowOn(int layout) {
        return OpenWindow(*mFile, false, true, nullptr, nullptr, &mMade.layouts[size_t(layout)]);
    }

    DataEntryModel& Model() { return mWindow->GetDataEntryModel(); }

    // The window's found set in its order.
    Ids Shown(TestWindow* window = nullptr) {
        // Walks the window's result set with a fresh cursor, so the ids come in the sorted order
        // when there is one. If the result set cannot be had, the list is empty.
        Ids ids;
        DBResultSetPtr found;
        if ((window ? window : mWindow)->GetDataEntryModel().GetResultSet(found) != 0) return ids;
        std::unique_ptr<DBCursor> cursor = found->MakeCursor();
        for (bool on = cursor->Reset(); on; on = cursor->GetNext()) ids.push_back(cursor->GetRowKey().GetSerialKeyValue());
        return ids;
    }

    struct Request {
        std::string word;  // empty: no criterion
        bool omit;
    };
    // Replaces the window's find requests, committed; the request cursor on the first.
    void SetRequests(const std::vector<Request>& requests) {
        // The requests are written through the window's own request set and transaction, as the
        // find will read them. The old requests are cleared first, so nothing from an earlier case
        // takes part.
        DBRequestSetPtr set(mWindow->GetRequestSet());
        ASSERT_TRUE(set);
        set->ClearSet();
        DBRequestCursor cursor(set, DBRow::MakeKey(KBegin));
        DBTransaction& transaction = mWindow->GetTransaction();
        DBField field(*mFile, kTable, kTextField);
        HBSerialKey<9> first{std::in_place, 0};
        for (const Request& request : requests) {
            ASSERT_EQ(int(cursor.Create(transaction, nullptr, true)), 0);
            // Remembers the key of the first request created. Later passes leave it alone, so that
            // GotoRequest below goes to the first request and not to the last.
            if (first.IsEmpty()) first = cursor.GetRowKey();
            // An empty word puts no data into the request, which leaves a request without criteria
            // and not one that searches for empty text.
            if (!request.word.empty()) {
                DBData value;
                ASSERT_EQ(int(value.SetAsText(request.word, mFile->GetLocale(), kDBText)), 0);
                ASSERT_EQ(int(cursor.PutData(transaction, value, mSpec, field, nullptr, false)), 0);
            }
            if (request.omit) {
                ASSERT_EQ(int(cursor.SetOmitState(transaction, false, true)), 0);
            }
        }
        ASSERT_EQ(int(transaction.Commit(nullptr, false, false)), 0);
        Model().GotoRequest(first);
    }
    // The records the requests find, combined in order as SQL.
    static std::string Matches(const std::vector<Request>& requests) {
        // Builds the condition from left to right, putting what is there so far in parentheses.
        // Apple, then pear omitted, then fig becomes ((apple) AND NOT pear) OR fig, so a later
        // request can bring back records an earlier one omitted. At least one request needs a
        // word, or the WHERE clause would have no condition.
        std::string sql;
        for (const Request& request : requests) {
            if (request.word.empty()) continue;
            // A space is added at both ends of the text, so a word at the start or end matches
            // like one in the middle: ' apple pear ' contains ' pear '.
            const std::string match = "(' ' || t || ' ') LIKE " + Oracle::Quote("% " + request.word + " %");
            if (sql.empty())
                sql = request.omit ? "NOT " + match : match;
            else
                sql = "(" + sql + ")" + (request.omit ? " AND NOT " : " OR ") + match;
        }
        return "SELECT id FROM recs WHERE " + sql;
    }

    std::string OracleOrder() const {
        // Records with equal text stay in id order in both directions, as DESC applies to the text
        // alone. The random texts repeat often, so the comparison also checks how the window
        // orders ties.
        if (mSorted == 0) return "ORDER BY f.id";
        return mSorted > 0 ? "ORDER BY r.t, f.id" : "ORDER BY r.t DESC, f.id";
    }
    Ids Expected() { return mOracle.Select("SELECT f.id FROM found f JOIN recs r USING (id) " + OracleOrder()); }

    // A sort order with a single entry on the text field. Tests change that entry to get an order
    // of another kind.
    DBSortSpec ByText(bool descending) const {
        DBSortSpec order;
        DBSortSpec::Entry entry;
        entry.mSortOrder = descending ? DBSortSpec::kDescending : DBSortSpec::kAscending;
        entry.SetFieldSpec(mSpec);
        order.mVector.push_back(entry);
        return order;
    }

    MadeFile mMade;
    QXFileUser* mFile = nullptr;
    TestWindow* mWindow = nullptr;
    DBFieldSpec mSpec;
    Oracle mOracle;
    int mSorted = 0;  // 1 ascending, -1 descending
};

TEST_F(DataEntryFindTest, RandomSequencesMatchSQLite) {
    // The seed is fixed and shown in the trace, so a failing sequence can be run again. The
    // numbers of mt19937 are set by the C++ standard, and the plain remainder in pick avoids the
    // library distributions, whose results may differ between platforms.
    const uint32_t seed = 20261219;
    std::mt19937 random(seed);
    auto pick = [&](int n) { return int(random() % uint32_t(n)); };
    std::vector<std::string> texts;
    // Sixty texts of one or two words out of six give many equal texts and many hits per word, so
    // finds overlap and sorts have ties.
    for (int i = 0; i < 60; ++i) {
        std::string text = kWords[pick(6)];
        if (pick(2)) text += std::string(" ") + kWords[pick(6)];
        texts.push_back(text);
    }
    Build(texts);
    ASSERT_NE(mWindow, nullptr);
    // Nothing found is reported as it is, not turned into a question.
    mWindow->mOnQueryResult = [](DBError&) {};
    for (int step = 0; step < 120; ++step) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step));
        // 0 is a find, 1 a constrain, 2 an extend, 3 find all, 4 show omitted, 5 and 6 an omit, 7
        // a sort and 8 a descending sort.
        const int op = pick(9);
        std::string what;
        if (op <= 2) {
            std::vector<Request> requests;
            const int count = 1 + pick(3);
            // The first request never omits, so there is something to take records away from. Each
            // later one omits in about one case out of three.
            for (int r = 0; r < count; ++r) requests.push_back({kWords[pick(6)], r > 0 && pick(3) == 0});
            SetRequests(requests);
            const std::string matches = Matches(requests);
            const bool constrain = op == 1, extend = op == 2;
            what = (constrain ? "constrain " : extend ? "extend " : "find ") + matches;
            const DBError error = Model().FindRecords(constrain, extend);
            const Ids hits = mOracle.Select(matches);
            if (constrain) {
                // Neither constrain nor extend resets mSorted: the window is expected to keep its
                // sort order through both, and a plain find to drop it.
                mOracle.Exec("DELETE FROM found WHERE id NOT IN (" + matches + ")");
            } else if (extend) {
                mOracle.Exec("INSERT OR IGNORE INTO found " + matches);
            } else {
                mOracle.Exec("DELETE FROM found");
                mOracle.Exec("INSERT INTO found " + matches);
                mSorted = 0;
            }
            if (!extend) {
                // The oracle is already updated here, so Expected() is the set after the
                // operation. With 1 and 2 found and a constrain that matches only 5, hits is not
                // empty but the remaining set is, and the answer is 401 too.
                EXPECT_EQ(int(error), hits.empty() || Expected().empty() ? 401 : 0) << what;
            }
        } else if (op == 3) {
            what = "find all";
            // Has to be read before the insert below fills the set. Find all on a set that already
            // holds every record keeps the sort order; otherwise the records return to id order.
            const bool wasAll = Expected().size() == texts.size();
            EXPECT_EQ(int(Model().FindAllRecords()), 0);
            mOracle.Exec("INSERT OR IGNORE INTO found SELECT id FROM recs");
            if (!wasAll) mSorted = 0;
        } else if (op == 4) {
            what = "show omitted";
            EXPECT_EQ(int(Model().FindOmittedRecords()), 0);
            // The omitted ids are set aside first, because found is emptied before it is refilled
            // and could no longer tell which were missing. The table is dropped again so that a
            // later step can create it anew.
            mOracle.Exec("CREATE TABLE left_out AS SELECT id FROM recs WHERE id NOT IN (SELECT id FROM found)");
            mOracle.Exec("DELETE FROM found");
            mOracle.Exec("INSERT INTO found SELECT id FROM left_out");
            mOracle.Exec("DROP TABLE left_out");
            mSorted = 0;
        } else if (op <= 6) {
            const Ids before = Expected();
            // There is no current record in an empty set, and pick(0) would divide by zero.
            if (before.empty()) continue;
            const long long offset = 1 + pick(int(before.size()));
            // The count runs from 0 to two more than the set holds, so omitting nothing and
            // omitting past the end both come up.
            const long long count = pick(int(before.size()) + 3);
            what = "omit " + std::to_string(count) + " from " + std::to_string(offset);
            bool stay = false;
            ASSERT_EQ(int(Model().SetCurrentRow(offset, stay, false)), 0) << what;
            EXPECT_EQ(int(Model().OmitRecords(false, count)), 0) << what;
            // Offsets count from 1 and the list from 0. With five records shown, offset 4 and
            // count 6, the indexes 3 and 4 are removed and the loop stops at the end of the list.
            // The ids come from the shown order, which may be a sorted one.
            for (long long i = offset - 1; i < offset - 1 + count && i < (long long)before.size(); ++i)
                mOracle.Exec("DELETE FROM found WHERE id = " + std::to_string(before[size_t(i)]));
        } else {
            const bool descending = op == 8;
            what = descending ? "sort descending" : "sort";
            const DBSortSpec order = ByText(descending);
            EXPECT_EQ(int(Model().SortRecords(false, &order)), 0);
            mSorted = descending ? -1 : 1;
        }
        EXPECT_EQ(mWindow->GetUserMode(), QXWindowModel::kBrowseMode) << what;
        // Stops the test at the first difference, since each step builds on the set before it and
        // later mismatches would tell nothing new.
        ASSERT_EQ(Shown(), Expected()) << what;
    }
}

TEST_F(DataEntryFindTest, WhatTheViewMakesOfTheResult) {
    Build({"apple", "fig", "apple pear", "plum", "kiwi", "lime"});
    ASSERT_NE(mWindow, nullptr);
    const Ids all = {1, 2, 3, 4, 5, 6};
    struct Case {
        const char* name;
        std::string word;     // empty: a request without criteria
        int answer;           // what the view makes of the find's code; -1 leaves it
        int expected;
        QXWindowModel::UserMode mode;
        Ids shown;
    };
    // No record holds both pear and plum, so that case finds nothing. Cancel and modify both bring
    // back the set from before the find, but modify leaves the window in find mode.
    const Case cases[] = {
        {"found", "apple", -1, 0, QXWindowModel::kBrowseMode, {1, 3}},
        {"nothing matched", "pear plum", -1, 401, QXWindowModel::kBrowseMode, {}},
        {"cancelled", "apple", 1, 1, QXWindowModel::kBrowseMode, all},
        {"modify", "apple", 16, 16, QXWindowModel::kFindMode, all},
        // Without criteria the set the find emptied is kept, whatever the view says.
        {"no criteria", "", -1, 400, QXWindowModel::kBrowseMode, {}},
        {"no criteria, modify", "", 16, 16, QXWindowModel::kFindMode, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from all six records in find mode, so a set left empty by the case
        // before does not affect it.
        ASSERT_EQ(int(Model().FindAllRecords()), 0);
        mWindow->SetUserModeQuietly(QXWindowModel::kFindMode);
        SetRequests({{c.word, false}});
        // The focus is in the request's field when the find starts.
        ASSERT_EQ(int(Model().GotoObject(0, 1, 0, nullptr)), 0);
        // The handler stays in the window after this pass of the loop, so it holds its own copy of
        // the answer.
        const int answer = c.answer;
        mWindow->mOnQueryResult = [answer](DBError& error) {
            if (answer >= 0) error = answer;
        };
        EXPECT_EQ(int(Model().FindRecords(false, false)), c.expected);
        EXPECT_EQ(mWindow->GetUserMode(), c.mode);
        EXPECT_EQ(Shown(), c.shown);
        if (c.mode == QXWindowModel::kFindMode) {
            // Going back to change the request puts the focus on the field where it was when the
            // find started. It is left again before the mode is changed for the next case.
            ASSERT_NE(mWindow->GetActiveObject(), nullptr);
            EXPECT_EQ(mWindow->GetActiveObject()->GetObjIndex(), 0);
            ASSERT_EQ(int(mWindow->GetActiveObject()->Exit()), 0);
        }
        mWindow->SetUserModeQuietly(QXWindowModel::kBrowseMode);
    }
    // While the script captures errors the view is not asked: nothing found stays 401.
    Runtime().SetErrorCapture(true);
    const int asked = mWindow->mQueryConfirms;
    mWindow->mOnQueryResult = nullptr;
    // The second request omits just what the first one finds, so nothing is left although plum
    // occurs in record 4.
    SetRequests({{"plum", false}, {"plum", true}});
    EXPECT_EQ(int(Model().FindRecords(false, false)), 401);
    EXPECT_EQ(mWindow->mQueryConfirms, asked);
    EXPECT_EQ(mWindow->GetUserMode(), QXWindowModel::kBrowseMode);
    EXPECT_EQ(Shown(), Ids{});
}

TEST_F(DataEntryFindTest, ConstrainAndExtendFromTheFoundSet) {
    Build({"apple", "fig", "apple pear", "plum", "pear", "lime apple"});
    ASSERT_NE(mWindow, nullptr);
    mWindow->mOnQueryResult = [](DBError&) {};
    SetRequests({{"apple", false}});
    ASSERT_EQ(int(Model().FindRecords(false, false)), 0);
    EXPECT_EQ(Shown(), (Ids{1, 3, 6}));
    SetRequests({{"pear", false}});
    // Pear is in records 3 and 5, but 5 is not in the set of 1, 3 and 6, so the constrain leaves
    // 3. The extend that follows adds 4 for plum and 2 for fig.
    ASSERT_EQ(int(Model().FindRecords(true, false)), 0);
    EXPECT_EQ(Shown(), (Ids{3}));
    SetRequests({{"plum", false}, {"fig", false}});
    ASSERT_EQ(int(Model().FindRecords(false, true)), 0);
    EXPECT_EQ(Shown(), (Ids{2, 3, 4}));
    // A constrain the user cancels keeps the set it started from.
    mWindow->mOnQueryResult = [](DBError& error) { error = 1; };
    SetRequests({{"plum", false}});
    // Carried out, this constrain would have left record 4 alone.
    EXPECT_EQ(int(Model().FindRecords(true, false)), 1);
    EXPECT_EQ(Shown(), (Ids{2, 3, 4}));
    EXPECT_EQ(mWindow->GetUserMode(), QXWindowModel::kBrowseMode);
}

TEST_F(DataEntryFindTest, FindHeldBackByAModeTriggerIsPerformedAfterIt) {
    Build({"apple", "fig", "apple pear"});
    ASSERT_NE(mWindow, nullptr);
    mWindow->mOnQueryResult = [](DBError&) {};
    SetRequests({{"apple", false}});
    struct Case {
        bool cancel;
        Ids shown;
    };
    for (const Case& c : {Case{false, {1, 3}}, Case{true, {1, 2, 3}}}) {
        SCOPED_TRACE(c.cancel);
        ASSERT_EQ(int(Model().FindAllRecords()), 0);
        // The mode-enter trigger of find mode starts a script: the find waits for it.
        mWindow->mScriptedEvents = {106};
        const int asked = mWindow->mQueryConfirms;
        // 3000 tells the caller that the find waits for a script. The window is already in find
        // mode, while the found set is still the old one.
        EXPECT_EQ(int(Model().FindRecords(false, false)), 3000);
        EXPECT_EQ(mWindow->GetUserMode(), QXWindowModel::kFindMode);
        EXPECT_EQ(Shown(), (Ids{1, 2, 3}));
        EXPECT_EQ(Runtime().GetFrameCount(), 1u);
        EXPECT_EQ(Runtime().GetRetryStage(), 0);
        // Browse mode is entered without a script.
        mWindow->mScriptedEvents.clear();
        // Ending the script's frame is what resumes the find. When the script is cancelled the
        // find is dropped, and all three records stay shown.
        ASSERT_TRUE(Runtime().EndTopFrame(c.cancel));
        EXPECT_EQ(Shown(), c.shown);
        // Performed once, without entering find mode again.
        EXPECT_EQ(mWindow->mQueryConfirms, asked + (c.cancel ? 0 : 1));
        EXPECT_EQ(Runtime().GetFrameCount(), 0u);
        // The cancelled find never reached its switch back to browse mode, so the test makes it.
        if (c.cancel) mWindow->SetUserModeQuietly(QXWindowModel::kBrowseMode);
        EXPECT_EQ(mWindow->GetUserMode(), QXWindowModel::kBrowseMode);
    }
    mWindow->mScriptedEvents.clear();

    // Leaving find mode starts the mode-exit trigger's script: the found set is there at
    // once, the window goes to browse mode once the script ends.
    mWindow->mScriptedEvents = {QXWindowModel::kModeExitEvent};
    mWindow->SetUserModeQuietly(QXWindowModel::kFindMode);
    SetRequests({{"fig", false}});
    // The result is 0 and not 3000, because the search itself is complete and just the change of
    // mode is waiting.
    EXPECT_EQ(int(Model().FindRecords(false, false)), 0);
    EXPECT_EQ(Shown(), (Ids{2}));
    EXPECT_EQ(mWindow->GetUserMode(), QXWindowModel::kFindMode);
    ASSERT_TRUE(Runtime().EndTopFrame(false));
    EXPECT_EQ(mWindow->GetUserMode(), QXWindowModel::kBrowseMode);
    EXPECT_EQ(Shown(), (Ids{2}));

    // At the last stage only the switch to browse mode is left.
    mWindow->mScriptedEvents.clear();
    mWindow->SetUserModeQuietly(QXWindowModel::kFindMode);
    SetRequests({{"apple", false}});
    const int asked = mWindow->mQueryConfirms;
    Runtime().SetRetryStage(2);
    EXPECT_EQ(int(Model().FindRecords(false, false)), 0);
    // The request asks for apple, records 1 and 3, but the set is still the one found for fig: at
    // this stage no search runs and the view is not asked. The stage is back at 0 afterwards, so
    // the next find runs in full.
    EXPECT_EQ(Shown(), (Ids{2}));
    EXPECT_EQ(mWindow->mQueryConfirms, asked);
    EXPECT_EQ(mWindow->GetUserMode(), QXWindowModel::kBrowseMode);
    EXPECT_EQ(Runtime().GetRetryStage(), 0);
}

TEST_F(DataEntryFindTest, FindAndSortHeldBackByTheRecordCommit) {
    Build({"pear", "apple", "fig"});
    ASSERT_NE(mWindow, nullptr);
    mWindow->mOnQueryResult = [](DBError&) {};
    const DBSortSpec order = ByText(false);
    bool stay = false;
    ASSERT_EQ(int(Model().SetCurrentRow(1, stay, false)), 0);
    // The cancelled pass goes first, as it leaves the set unsorted. After the other pass the order
    // is 2, 3, 1, and a held sort could not be told from one already done.
    for (const bool cancel : {true, false}) {
        SCOPED_TRACE(cancel);
        // With the record open, the sort has to commit it first, and that commit is what sets off
        // the scripted event.
        ASSERT_EQ(int(Model().OpenRow()), 0);
        mWindow->mScriptedEvents = {ActiveObjectBase::kCommitEvent};
        EXPECT_EQ(int(Model().SortRecords(false, &order)), 3000);
        EXPECT_EQ(Shown(), (Ids{1, 2, 3}));
        ASSERT_TRUE(Runtime().EndTopFrame(cancel));
        EXPECT_EQ(Shown(), cancel ? (Ids{1, 2, 3}) : (Ids{2, 3, 1}));
        mWindow->mScriptedEvents.clear();
        if (cancel) {
            // The cancelled commit left the record open. It is given up here so that the next pass
            // opens it afresh.
            ASSERT_EQ(int(Model().Abort(false)), 0);
        }
    }
    EXPECT_EQ(int(Model().UnsortRecords()), 0);
    EXPECT_EQ(Shown(), (Ids{1, 2, 3}));

    // A find from browse mode waits for the commit's script too, then enters find mode.
    SetRequests({{"apple", false}});
    ASSERT_EQ(int(Model().SetCurrentRow(1, stay, false)), 0);
    ASSERT_EQ(int(Model().OpenRow()), 0);
    mWindow->mScriptedEvents = {ActiveObjectBase::kCommitEvent};
    EXPECT_EQ(int(Model().FindRecords(false, false)), 3000);
    EXPECT_EQ(mWindow->GetUserMode(), QXWindowModel::kBrowseMode);
    ASSERT_TRUE(Runtime().EndTopFrame(false));
    EXPECT_EQ(Shown(), (Ids{2}));
    EXPECT_EQ(mWindow->GetUserMode(), QXWindowModel::kBrowseMode);
    // Holding an operation back and resuming it must not be reported to the session as an error.
    EXPECT_TRUE(mSession->mErrors.empty());
}

TEST_F(DataEntryFindTest, QuickFindSearchesFieldsAndMergeFields) {
    Build({"apple pear", "pear apple", "apple", "plum fig", "kiwi"});
    ASSERT_NE(mWindow, nullptr);
    TestWindow* merge = WindowOn(kMergeLayout);
    TestWindow* plain = WindowOn(kPlainLayout);
    TestWindow* closed = WindowOn(kClosedLayout);
    ASSERT_TRUE(merge && plain && closed);
    struct Case {
        TestWindow* window;
        std::string text;
        int expected;
        std::string where;  // SQL of the records found; empty: the set stays as it was
    };
    // 2053 is the answer to empty or blank text, and it comes before the look at the layout: the
    // plain layout gives 2053 for no text and 2054 for a word. 2052 means that nothing matched.
    // Unquoted words must all occur but in any order, so pear apple finds records 1 and 2, while
    // the quoted phrase finds record 1.
    const Case cases[] = {
        {mWindow, "", 2053, ""},
        {plain, "", 2053, ""},
        {plain, "apple", 2054, ""},
        {closed, "apple", 2054, ""},
        {mWindow, "   ", 2053, ""},
        {mWindow, "melon", 2052, ""},
        {mWindow, "apple", 0, "(' ' || t || ' ') LIKE '% apple%'"},
        {mWindow, "pear apple", 0, "(' ' || t || ' ') LIKE '% apple%' AND (' ' || t || ' ') LIKE '% pear%'"},
        {mWindow, "\"apple pear\"", 0, "(' ' || t || ' ') LIKE '% apple pear%'"},
        {merge, "fig", 0, "(' ' || t || ' ') LIKE '% fig%'"},
        {merge, "fig melon", 2052, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TestWindow& window = *c.window;
        ASSERT_EQ(int(window.GetDataEntryModel().FindAllRecords()), 0);
        bool stay = false;
        ASSERT_EQ(int(window.GetDataEntryModel().SetCurrentRow(5, stay, false)), 0);
        // Taken after find all, so a quick find that fails is seen to leave the full set in place.
        const Ids before = Shown(&window);
        EXPECT_EQ(int(window.GetDataEntryModel().QuickFind(U(c.text))), c.expected);
        EXPECT_EQ(Shown(&window), c.where.empty() ? before : mOracle.Select("SELECT id FROM recs WHERE " + c.where));
        EXPECT_EQ(window.GetUserMode(), QXWindowModel::kBrowseMode);
    }
    // Quick find from find mode returns to browse mode first.
    mWindow->SetUserModeQuietly(QXWindowModel::kFindMode);
    EXPECT_EQ(int(Model().QuickFind(U("kiwi"))), 0);
    EXPECT_EQ(Shown(), (Ids{5}));
    EXPECT_EQ(mWindow->GetUserMode(), QXWindowModel::kBrowseMode);
}

TEST_F(DataEntryFindTest, OmitByCountAndTheRequestsOmitMark) {
    Build({"a", "b", "c", "d", "e"});
    ASSERT_NE(mWindow, nullptr);
    struct Case {
        long long current;
        long long count;
        Ids left;
    };
    // The count is cut off at the end of the set: 10 from the third record removes 3, 4 and 5. A
    // count of 0 is accepted and removes nothing.
    const Case cases[] = {{3, 10, {1, 2}}, {1, 1, {2, 3, 4, 5}}, {5, 1, {1, 2, 3, 4}}, {2, 0, {1, 2, 3, 4, 5}},
                          {2, 2, {1, 4, 5}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.current) + " " + std::to_string(c.count));
        ASSERT_EQ(int(Model().FindAllRecords()), 0);
        bool stay = false;
        ASSERT_EQ(int(Model().SetCurrentRow(c.current, stay, false)), 0);
        EXPECT_EQ(int(Model().OmitRecords(false, c.count)), 0);
        EXPECT_EQ(Shown(), c.left);
    }
    // Asked: the view's count, limited to the records from the current one; a cancel omits
    // nothing.
    ASSERT_EQ(int(Model().FindAllRecords()), 0);
    bool stay = false;
    ASSERT_EQ(int(Model().SetCurrentRow(4, stay, false)), 0);
    long long offered = 0;
    mWindow->mOnOmitCount = [&](long long& count) {
        offered = count;
        return false;
    };
    EXPECT_EQ(int(Model().OmitRecords(true, 7)), 1);
    // From record 4 of 5 there are two left, so the 7 passed in reaches the view as 2.
    EXPECT_EQ(offered, 2);
    EXPECT_EQ(Shown(), (Ids{1, 2, 3, 4, 5}));
    mWindow->mOnOmitCount = [](long long& count) {
        count = 1;
        return true;
    };
    // The view's answer of 1 replaces the 7. The cancelled call did not move the current record,
    // so it is record 4 that goes.
    EXPECT_EQ(int(Model().OmitRecords(true, 7)), 0);
    EXPECT_EQ(Shown(), (Ids{1, 2, 3, 5}));

    // In find mode records are not omitted; the current request's mark is set or inverted.
    mWindow->SetUserModeQuietly(QXWindowModel::kFindMode);
    SetRequests({{"a", false}, {"b", false}});
    EXPECT_EQ(int(Model().OmitRecords(false, 1)), 3);
    auto* request = dynamic_cast<DBRequestCursor*>(Model().GetRequestCursor());
    ASSERT_NE(request, nullptr);
    // The rows act on one request in turn, each starting from the mark the row before it left.
    // With toggle the mark is inverted and omit has no effect; without it the mark takes the value
    // of omit, so setting it twice leaves it set.
    const struct {
        bool toggle, omit, after;
    } marks[] = {{true, false, true}, {true, false, false}, {false, true, true}, {false, true, true}, {false, false, false}};
    for (const auto& mark : marks) {
        Model().SetOmitRequest(mark.toggle, mark.omit);
        EXPECT_EQ(request->GetOmitState(), mark.after) << mark.toggle << mark.omit;
    }
    mWindow->SetUserModeQuietly(QXWindowModel::kPreviewMode);
    EXPECT_EQ(int(Model().OmitRecords(false, 1)), 3);
}

TEST_F(DataEntryFindTest, SortActionsAndModes) {
    Build({"pear", "apple", "fig", "kiwi"});
    ASSERT_NE(mWindow, nullptr);
    const DBSortSpec ascending = ByText(false);
    ASSERT_EQ(int(Model().SortRecords(false, &ascending)), 0);
    EXPECT_EQ(Shown(), (Ids{2, 3, 4, 1}));
    // Asked with no order given: the view edits the set's own order.
    mWindow->mOnSortSpec = [](DBSortSpec& order, DataEntryView::SortAction&) {
        // The one entry is the order of the sort before, which shows that the view receives the
        // set's own order when the caller gives none.
        EXPECT_EQ(order.mVector.size(), 1u);
        order.mVector[0].mSortOrder = DBSortSpec::kDescending;
        return true;
    };
    ASSERT_EQ(int(Model().SortRecords(true, nullptr)), 0);
    EXPECT_EQ(Shown(), (Ids{1, 4, 3, 2}));
    mWindow->mOnSortSpec = [](DBSortSpec&, DataEntryView::SortAction&) { return false; };
    // A refusal by the view gives 1, as a cancelled omit does, and the descending order stays.
    EXPECT_EQ(int(Model().SortRecords(true, nullptr)), 1);
    EXPECT_EQ(Shown(), (Ids{1, 4, 3, 2}));
    // Unsorting by the view's choice succeeds even with an order that does not validate.
    DBSortSpec broken = ByText(false);
    broken.mVector[0].mFieldSpec = DBFieldSpec(HBSerialKey<5>(999), kTextField, 1);
    mWindow->mOnSortSpec = [](DBSortSpec&, DataEntryView::SortAction& action) {
        action = DataEntryView::kUnsort;
        return true;
    };
    EXPECT_EQ(int(Model().SortRecords(true, &broken)), 0);
    EXPECT_EQ(Shown(), (Ids{1, 2, 3, 4}));
    // Without being asked the order must validate.
    EXPECT_NE(int(Model().SortRecords(false, &broken)), 0);
    EXPECT_EQ(Shown(), (Ids{1, 2, 3, 4}));

    // In find mode neither sorts; find all leaves preview mode as it is; show omitted
    // in browse mode ends there.
    ASSERT_EQ(int(Model().SortRecords(false, &ascending)), 0);
    mWindow->SetUserModeQuietly(QXWindowModel::kFindMode);
    EXPECT_EQ(int(Model().SortRecords(false, &ascending)), 3);
    EXPECT_EQ(int(Model().UnsortRecords()), 3);
    mWindow->SetUserModeQuietly(QXWindowModel::kBrowseMode);
    // The sort made before find mode is still there, so the refused unsort changed nothing.
    EXPECT_EQ(Shown(), (Ids{2, 3, 4, 1}));
    mWindow->SetUserModeQuietly(QXWindowModel::kPreviewMode);
    EXPECT_EQ(int(Model().FindAllRecords()), 0);
    EXPECT_EQ(mWindow->GetUserMode(), QXWindowModel::kPreviewMode);
    mWindow->SetUserModeQuietly(QXWindowModel::kBrowseMode);
    EXPECT_EQ(int(Model().FindOmittedRecords()), 0);
    // All four records were shown, so none are omitted and the set becomes empty. This is a
    // success, not the 401 of a find without hits.
    EXPECT_EQ(Shown(), Ids{});
    EXPECT_EQ(mWindow->GetUserMode(), QXWindowModel::kBrowseMode);
    EXPECT_EQ(int(Model().FindOmittedRecords()), 0);
    // The reverse of an empty set is every record. They come in id order, as the earlier sort did
    // not survive the change of set.
    EXPECT_EQ(Shown(), (Ids{1, 2, 3, 4}));
}

}  // namespace
}  // namespace Quarn::UserModelTest
