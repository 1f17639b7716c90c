// Chart data generated from a real file into a recording container, against SQLite's
// queries over the same rows; the generator's slicing with its clock scripted.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <random>
#include <set>
#include <thread>

#include "Charting/Data/ChartDataGenerator.h"
#include "Charting/Data/ChartDataGeneratorImpl.h"
#include "Charting/Data/tests/ChartDataFixture.h"
#include "DBEngine/Sets/DBRelatedSet.h"
#include "Support/Runtime/Task.h"
#include "Support/Runtime/Thread.h"

namespace Quarn::ChartDataTest {
namespace {

using QXChart::ChartDataDefinition;
using QXChart::ChartDataDefinitionTestAccess;
using QXChart::ChartDataGenerator;
using Rows = std::map<unsigned long, std::map<int, Cell>>;

// The implementation and the ChartDataGenerator around it return the same two codes, so both kinds
// of test compare with these.
constexpr int kComplete = QXChart::IChartDataGeneratorImpl::kComplete;
constexpr int kMoreData = QXChart::IChartDataGeneratorImpl::kMoreData;

// The chart's columns in SQLite: the name, the amount, twice the name's length.
const char* kColumns = "SELECT name, amount, length(name) * 2 FROM main ";

// Runs a whole generation blocking; the code of the call.
int Generate(const ChartDataDefinition& definition, RecordingContainer& container, float* progress = nullptr) {
    // Begin, generate and end must come in this order. A budget of 0 with the blocking flag set
    // still runs to the end of the data.
    ChartDataGenerator generator;
    EXPECT_EQ(generator.BeginChartGeneration(container, definition), 0);
    // Lies outside the range 0 to 1000 that progress uses, so a call that never reports progress
    // shows up in the caller's check.
    float done = -1;
    const int code = generator.GenerateChartData(0.0f, done, true);
    generator.EndChartGeneration();
    if (progress) *progress = done;
    return code;
}

class ChartData : public ChartFiles {};

TEST_F(ChartData, FoundSetChartsWriteSQLitesRowsInTheSetsOrder) {
    struct Case {
        const char* name;
        std::vector<std::pair<HBSerialKey<5>, bool>> sort;
        const char* order;
    };
    // Each sort is paired with the SQL order that should match it. The name is the second key
    // because each group holds 100 records and the 76 records without an amount tie with one
    // another; without it their order would be undefined in SQLite.
    const Case cases[] = {
        {"unsorted", {}, "ORDER BY id"},
        {"by group and name", {{kGroupField, false}, {kTextField, false}}, "ORDER BY grp, name"},
        {"by amount descending", {{kAmountField, true}, {kTextField, false}}, "ORDER BY amount DESC NULLS LAST, name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeFoundSet(c.sort);
        ChartDataDefinition definition = FoundSetDefinition();
        SetCalcs(definition, u"Main::Key", {u"Main::Amount", u"Length(Main::Key) * 2"});
        RecordingContainer container;
        float progress = 0;
        EXPECT_EQ(Generate(definition, container, &progress), kComplete);
        // Progress is counted in thousandths, so 1000 means done.
        EXPECT_EQ(progress, 1000.0f);
        const Rows expected = mRef.Rows(std::string(kColumns) + c.order);
        // Guards the comparison below: a query that failed gives no rows, which would agree with a
        // container that received none.
        ASSERT_EQ(expected.size(), size_t(kRecords));
        EXPECT_EQ(container.mRows, expected);
    }
}

TEST_F(ChartData, StartingAtARecordGivesTheRowsFromItOn) {
    MakeFoundSet({{kGroupField, false}, {kTextField, false}});
    const Rows all = mRef.Rows(std::string(kColumns) + "ORDER BY grp, name");
    // The 500th record in the set's order.
    Reference& ref = mRef;
    // Rows treats the first column as a label, so the id comes back as text and is parsed. OFFSET
    // 499 skips 499 rows and lands on the 500th.
    const Rows ids = ref.Rows("SELECT id FROM main ORDER BY grp, name LIMIT 1 OFFSET 499");
    const int start = std::stoi(ids.at(0).at(0).text);
    ChartDataDefinition definition = FoundSetDefinition();
    // Replaces the first-record key that FoundSetDefinition set.
    definition.SetRowKey(HBSerialKey<9>(uint64_t(start)));
    SetCalcs(definition, u"Main::Key", {u"Main::Amount", u"Length(Main::Key) * 2"});
    RecordingContainer container;
    EXPECT_EQ(Generate(definition, container), kComplete);
    Rows expected;
    // The chart numbers its rows from 0 wherever it starts, so row 499 of the full result is
    // expected as row 0 and row 999 as row 500: 501 rows in all.
    for (unsigned long row = 499; row < all.size(); ++row) expected[row - 499] = all.at(row);
    EXPECT_EQ(container.mRows, expected);
}

TEST_F(ChartData, TheLastRecordOfEachGroupIsSQLitesLastRowPerGroup) {
    // The set has to be sorted by group first, so that each group is one unbroken run whose last
    // record can be recognised.
    MakeFoundSet({{kGroupField, false}, {kTextField, false}});
    ChartDataDefinition definition = FoundSetDefinition();
    definition.SetRecordSelector(ChartDataDefinition::kLastRecordOfGroup);
    // The level comes from mSort, the specification MakeFoundSet has just sorted by, so it follows
    // the position of the group field there.
    definition.SetMinTraversalLevel(mSort.FindEntryLevel(DBFieldSpec(Main(), kGroupField, 1)));
    SetCalcs(definition, u"Main::Key", {u"Main::Amount", u"Length(Main::Key) * 2"});
    RecordingContainer container;
    EXPECT_EQ(Generate(definition, container), kComplete);
    // Within a group the set ascends by name, so its last record is the first one when SQLite
    // numbers the names in descending order.
    const Rows expected = mRef.Rows(
        "SELECT name, amount, length(name) * 2 FROM (SELECT *, ROW_NUMBER() OVER (PARTITION BY grp ORDER BY name DESC) "
        "AS n FROM main) WHERE n = 1 ORDER BY grp");
    // (id * 7) % 10 takes each digit from 0 to 9, hence ten groups.
    ASSERT_EQ(expected.size(), 10u);
    EXPECT_EQ(container.mRows, expected);
}

TEST_F(ChartData, RelatedRecordChartsGiveSQLitesJoin) {
    struct Case {
        int parent;
        bool sorted;
        const char* order;
    };
    // Parent 9 has no children and must give a chart with no rows. The value order has no ties,
    // because ChildValue never repeats within a parent.
    const Case cases[] = {{5, false, "ORDER BY c.id"}, {5, true, "ORDER BY c.value DESC"}, {7, true, "ORDER BY c.value DESC"},
                          {9, false, "ORDER BY c.id"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.parent) + (c.sorted ? " sorted" : " unsorted"));
        MakeFoundSet();
        ChartDataDefinition definition = FoundSetDefinition();
        definition.SetSeriesSource(QXChart::SeriesSource(3));
        // With this series source the row key names the parent whose children are charted, not a
        // record to start from.
        definition.SetRowKey(HBSerialKey<9>(uint64_t(c.parent)));
        definition.SetRelatedTableKey(mMade.child);
        DBSortSpec sort;
        DBSortSpec::Entry entry;
        entry.mFieldSpec = DBFieldSpec(mMade.child, kValueField, 1);
        entry.mSortOrder = DBSortSpec::kDescending;
        sort.mVector.push_back(entry);
        definition.SetSortSpec(sort);
        // The sort specification is set in each case and applied only when this flag is on, so the
        // unsorted cases also show that the specification alone changes nothing.
        definition.SetApplySort(c.sorted);
        // The X formula joins a child field to a parent field, so it comes out right only if the
        // calculation sees the related record together with its parent.
        SetCalcs(definition, u"Child::Value & \"/\" & Main::Key", {u"Child::Value", u"Child::Value / 10"});
        RecordingContainer container;
        EXPECT_EQ(Generate(definition, container), kComplete);
        // SQLite stores the child values as text such as 0655, so they are cast to REAL to match
        // the numbers the chart writes: 655 and 65.5.
        const Rows expected = mRef.Rows(
            "SELECT c.value || '/' || m.name, CAST(c.value AS REAL), CAST(c.value AS REAL) / 10 FROM child c JOIN main m "
            "ON c.key = m.name WHERE m.id = " + std::to_string(c.parent) + " " + c.order);
        // Checks the query itself against the known counts of 8, 3 and 0, so that an empty result
        // is accepted only for parent 9.
        ASSERT_EQ(expected.size(), size_t(kChildCounts.at(c.parent)));
        EXPECT_EQ(container.mRows, expected);
    }
}

TEST_F(ChartData, RecordsDeletedDuringTheGenerationAreSkipped) {
    MakeFoundSet();
    ChartDataDefinition definition = FoundSetDefinition();
    SetCalcs(definition, u"Main::Key", {u"Main::Amount", u"Length(Main::Key) * 2"});
    RecordingContainer container;
    ChartDataGenerator generator;
    ASSERT_EQ(generator.BeginChartGeneration(container, definition), 0);
    float progress = 0;
    // A non-blocking call with no budget makes one short pass and leaves the generation open.
    ASSERT_EQ(generator.GenerateChartData(0.0f, progress, false), kMoreData);
    const size_t first = container.RowCount();
    // The records deleted next start at 200, so they must still lie ahead of the generator for the
    // test to mean anything.
    ASSERT_LT(first, 100u);
    for (int id : {200, 201, 500, 999}) DeleteRecord(id);
    int code = kMoreData;
    // The cap on slices keeps a generation that never finishes from hanging the test; the check of
    // the code then fails instead.
    for (int slices = 0; code == kMoreData && slices < 10000; ++slices)
        code = generator.GenerateChartData(0.001f, progress, false);
    EXPECT_EQ(code, kComplete);
    // Progress still ends at 1000, although four fewer records were charted than the set held at
    // the start.
    EXPECT_EQ(progress, 1000.0f);
    generator.EndChartGeneration();
    // The query runs after the deletions and returns 996 rows numbered without gaps, so a skipped
    // record must not leave a hole in the chart's rows either.
    EXPECT_EQ(container.mRows, mRef.Rows(std::string(kColumns) + "ORDER BY id"));
}

// The getter's walk against the walk it replaces (a step by offset from the record before,
// then the record's existence asked), in lockstep, while another session deletes and adds
// records and this one takes records out of the set and puts them (and theirs) in.
TEST_F(ChartData, TheGettersWalkGivesTheOffsetWalksRecordsWhileTheFileChanges) {
    // Set before the second session opens the same path, so the file is already marked as shared
    // when it does.
    mFile->GetDatabaseFile()->mShared.store(true);
    ChartSession other(Login());
    RefCountedObjPtr<DBFileUser> theirs;
    ASSERT_EQ(int(other.OpenFileUser(theirs, PathOf("Chart.qx7"), nullptr, DBAuthenticationInfo(), 0)), 0);
    ASSERT_TRUE(theirs);
    // The output of mt19937 is fixed by the C++ standard, so the seed in the trace is enough to
    // draw the same random numbers again.
    for (const uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        MakeFoundSet();
        // Seeds 1 and 3 start at the beginning of the set, seed 2 at record 300, which covers both
        // ways a getter can be started.
        const bool startAtFirst = seed != 2;
        const HBSerialKey<9> start = startAtFirst ? DBRow::MakeKey(KBegin) : HBSerialKey<9>(uint64_t(300));
        const DBRecordCursor at(DBRecordSetPtr(mFound.Get()), start);
        QXChart::EveryRecordGetter getter(at, startAtFirst);
        // A separate copy of the starting cursor, so that the two walks move independently.
        DBRecordCursor walk(at);
        bool first = true;
        const auto offsetWalk = [&]() -> bool {
            // A start at a given record counts that record itself, if it still exists. The comma
            // expression clears the flag and returns true. From the beginning there is no current
            // record yet, so the walk goes straight to its first step.
            if (first && !startAtFirst && walk.RowExists()) return first = false, true;
            first = false;
            for (;;) {
                // False means the end of the set. A record that is in the set but gone from the
                // file is stepped over by the next turn of the loop.
                if (!walk.Offset(1)) return false;
                if (walk.RowExists()) return true;
            }
        };
        // Ids the other session has deleted. They may still be in this session's found set, and
        // neither walk may return them.
        std::set<uint64_t> deleted;
        // Ids the other session has created. They can join the found set only through the AddRow
        // below.
        std::vector<uint64_t> made;
        size_t steps = 0;
        for (;; ++steps) {
            DBRecordCursor* got = getter.GetNextRecord();
            const bool more = offsetWalk();
            // Both walks must end on the same step, so this is checked before either record is
            // used.
            ASSERT_EQ(got != nullptr, more) << "step " << steps;
            if (!got) break;
            const uint64_t id = got->GetRowKey().GetSerialKeyValue();
            ASSERT_EQ(id, walk.GetRowKey().GetSerialKeyValue()) << "step " << steps;
            EXPECT_EQ(deleted.count(id), 0u) << id << " was deleted";
            // Of the twenty outcomes, three delete, two create, two remove a row from the set and
            // two add one; the other eleven change nothing.
            const int what = int(random() % 20);
            // Lies 1 to 40 records ahead, so the walks are soon to meet the change: from record
            // 300 that is 301 to 340.
            const uint64_t near = id + 1 + random() % 40;
            if (what < 3) {
                // They delete a record ahead (or one already gone, which fails harmlessly).
                DBTransaction transaction;
                DBRecordCursor cursor(*theirs, kTable, HBSerialKey<9>(near));
                // Counted as deleted only when both the delete and its commit succeed, otherwise
                // the check above would blame a record that still exists.
                if (cursor.Delete(transaction, 1, nullptr) == 0 && transaction.Commit(nullptr, false, false) == 0)
                    deleted.insert(near);
            } else if (what < 5) {
                DBTransaction transaction;
                DBRecordCursor cursor(*theirs, kTable, DBRow::MakeKey(KEnd));
                ASSERT_EQ(int(cursor.Create(transaction, nullptr, true)), 0);
                ASSERT_EQ(int(transaction.Commit(nullptr, false, false)), 0);
                made.push_back(cursor.GetRowKey().GetSerialKeyValue());
            } else if (what < 7) {
                (void)mFound->RemoveRow(DBRow(HBSerialKey<9>(random() % 2 ? near : id), 0));
            } else if (what < 9) {
                // Picks either a record the other session made, once there is one, or one just
                // ahead, which may be in the set already or deleted.
                const uint64_t put = !made.empty() && random() % 2 ? made[random() % made.size()] : near;
                (void)mFound->AddRow(DBRow(HBSerialKey<9>(put), 0));
            }
            // Comes after the change and before the next step of either walk, so both meet the
            // same state.
            mSession->ProcessNotifications();
        }
        // Shows that the walk was a long one; even seed 2, starting at record 300, has about 700
        // records before it. The next check shows that deletions really happened.
        EXPECT_GT(steps, 300u);
        EXPECT_FALSE(deleted.empty());
    }
}

// Generation in slices while another session on its own thread deletes records: every
// record it leaves is charted, in order, and nothing but records of the file.
TEST_F(ChartData, SlicedGenerationMeetsDeletionsFromAnotherThread) {
    MakeFoundSet();
    ChartDataDefinition definition = FoundSetDefinition();
    SetCalcs(definition, u"Main::Key", {u"Main::Amount"});
    mFile->GetDatabaseFile()->mShared.store(true);
    std::vector<int> doomed;
    // Gives 60, 67 and so on up to 998: 135 records. The list is complete before the thread starts
    // and is only read afterwards, so the two threads need no lock for it.
    for (int id = 60; id <= kRecords; id += 7) doomed.push_back(id);
    std::atomic<bool> go{false};
    std::atomic<int> failures{0};
    // The thread has a session and a file user of its own, shares none of the fixture's, and
    // reports trouble through the atomic counter, which is checked after the join.
    std::thread deleter([&] {
        ChartSession other(Login());
        RefCountedObjPtr<DBFileUser> theirs;
        if (other.OpenFileUser(theirs, PathOf("Chart.qx7"), nullptr, DBAuthenticationInfo(), 0) != 0 || !theirs) {
            ++failures;
            // Without this the main thread would wait for ever on a thread that could not open the
            // file.
            go = true;
            return;
        }
        // Raised only once the file is open, so that opening it does not use up the time in which
        // deletions and slices should overlap.
        go = true;
        for (int id : doomed) {
            DBTransaction transaction;
            DBRecordCursor cursor(*theirs, kTable, HBSerialKey<9>(uint64_t(id)));
            if (cursor.Delete(transaction, 1, nullptr) != 0 || transaction.Commit(nullptr, false, false) != 0)
                ++failures;
        }
    });
    while (!go) std::this_thread::yield();
    RecordingContainer container;
    ChartDataGenerator generator;
    ASSERT_EQ(generator.BeginChartGeneration(container, definition), 0);
    float progress = 0;
    int code = kMoreData;
    while (code == kMoreData) {
        // No budget and no blocking means short slices, which gives the deletions many chances to
        // fall between and within them.
        code = generator.GenerateChartData(0.0f, progress, false);
        mSession->ProcessNotifications();
    }
    // The checks below need the failure count to be final and the deletions to be over.
    deleter.join();
    EXPECT_EQ(code, kComplete);
    generator.EndChartGeneration();
    EXPECT_EQ(failures.load(), 0);
    // The label as the chart writes it, with the leading minus escaped.
    const auto label = [](int id) { return (Name(id)[0] == '-' ? "\\" : "") + Name(id); };
    // The map is ordered by row number, so this list holds the labels in the order of the chart's
    // rows.
    std::vector<std::string> given;
    for (const auto& [row, cells] : container.mRows) given.push_back(cells.at(0).text);
    // A record deleted after its point began is read as a missing record from there on:
    // its label is empty when the deletion came before the label's read.
    size_t at = 0;
    // Merges the ids with the charted labels, moving on in the labels only at a match. If record
    // 60 went before it was reached, the next label is n0061: 60 is passed over as deleted, then
    // 61 matches. A record that was kept must match at its turn.
    for (int id = 1; id <= kRecords; ++id) {
        const bool kept = std::find(doomed.begin(), doomed.end(), id) == doomed.end();
        if (at < given.size() && (given[at] == label(id) || (!kept && given[at].empty()))) ++at;
        else EXPECT_FALSE(kept) << "record " << id << " was left out";
    }
    // A row that matches no id in its place stops the merge there, so labels left over mean a
    // foreign, repeated or misplaced row.
    EXPECT_EQ(at, given.size()) << "a row is no record of the file, or out of order";
}

TEST_F(ChartData, AnEmptyYValueIsZeroOrNoPoint) {
    MakeFoundSet();
    for (bool asZero : {true, false}) {
        ChartDataDefinition definition = FoundSetDefinition();
        // Decides what an empty amount becomes in the container: 0 when set, 1.7e308 when not. The
        // cell is written either way.
        ChartDataDefinitionTestAccess::SetInvalidPointsAsZero(definition, asZero);
        SetCalcs(definition, u"Main::Key", {u"Main::Amount", u"Length(Main::Key) * 2"});
        RecordingContainer container;
        EXPECT_EQ(Generate(definition, container), kComplete);
        // The second argument of Rows puts the same number where SQLite has NULL.
        EXPECT_EQ(container.mRows, mRef.Rows(std::string(kColumns) + "ORDER BY id", asZero ? 0.0 : 1.7e308));
        // Record 13 is the first without an amount, as 13 % 13 is 0. Checking it by itself proves
        // that the comparison above met an empty value.
        EXPECT_EQ(container.mRows.at(12).at(1).number, asZero ? 0.0 : 1.7e308);  // record 13
    }
}

// The label of the first point of a one-record chart whose X calculation is the text.
TEST_F(ChartData, LabelsAreEscapedCutAndKeepNoLineBreaks) {
    MakeFoundSet();
    // Four characters become ten times as many in each of the four substitutions: 4 × 10,000 gives
    // 40,000.
    const std::u16string thousands =
        u"Substitute(Substitute(Substitute(Substitute(\"xxxx\"; \"x\"; \"xxxxxxxxxx\"); \"x\"; \"xxxxxxxxxx\"); \"x\"; "
        u"\"xxxxxxxxxx\"); \"x\"; \"xxxxxxxxxx\")";
    struct Case {
        std::u16string x;
        int source;
        std::string label;
    };
    // The second member is the series source. With source 2 a label is one line: the pilcrow, a
    // return in a formula literal, becomes a space and the text is cut at 30,000 units. With
    // source 1 the text is a list, so the first label ends at the first return and is not cut. One
    // UTF-8 literal is split before its b, which would otherwise be read as a hex digit of the
    // escape.
    const Case cases[] = {
        {u"\"-5\"", 2, "\\-5"},
        {u"\"5-\"", 2, "5-"},
        {u"\"top\u00B6bottom\"", 2, "top bottom"},
        {thousands, 2, std::string(30000, 'x')},
        {thousands, 1, std::string(40000, 'x')},
        {u"\"-5\u00B6-6\"", 1, "\\-5"},
        // Labels beyond ASCII against their UTF-8 bytes: two and three bytes, a surrogate
        // pair, and ASCII around them.
        {u"\"\u00E9\"", 2, "\xC3\xA9"},
        {u"\"a\u20ACb\"", 2, "a\xE2\x82\xAC" "b"},
        {u"\"x\U0001D11Ey\"", 2, "x\xF0\x9D\x84\x9Ey"},
        {u"\"\u00E9\u00B6\u20AC\"", 1, "\xC3\xA9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.source) + " " + c.label.substr(0, 12));
        ChartDataDefinition definition = FoundSetDefinition();
        definition.SetSeriesSource(QXChart::SeriesSource(c.source));
        definition.SetRowKey(HBSerialKey<9>(uint64_t(3)));
        SetCalcs(definition, c.x, {u"1"});
        RecordingContainer container;
        // The caller owns the returned implementation, hence the unique_ptr. Working on it
        // directly allows a single step.
        std::unique_ptr<QXChart::IChartDataGeneratorImpl> impl(QXChart::GetDataGeneratorImpl(definition, container));
        // One step writes the first point, and its label is what the case checks.
        ASSERT_EQ(impl->GetNextSeriesValues(), kMoreData);
        ASSERT_TRUE(container.mRows.at(0).at(0).isText);
        EXPECT_EQ(container.mRows.at(0).at(0).text, c.label);
    }
}

// The label writer against a plain model of its rules: the text copied, its returns made
// spaces, the minus escaped, the copy cut and converted whole. One writer takes every case
// in turn, as a generation's writer takes every record's label.
TEST(ChartLabels, TheWriterGivesWhatCopyingEscapingAndCuttingGive) {
    const auto model = [](std::u16string text, size_t limit, bool returnsAsSpaces) {
        unistring label = Units(text);
        if (returnsAsSpaces)
            for (unsigned short& unit : label)
                if (unit == 0x000D) unit = 0x0020;
        // The escape comes before the cut, so the backslash counts towards the limit: a minus and
        // 29,999 letters make 30,001 units and lose the last letter at 30,000.
        if (!label.empty() && label[0] == u'-') label = unistring(static_cast<unsigned short>(u'\\')) + label;
        if (label.size() > limit) {
            size_t keep = limit;
            // A cut must not part a surrogate pair. With 29,999 letters and one pair, a cut at
            // 30,000 would end on the first half of the pair, so that half goes too and 29,999
            // units remain. The test for 0 keeps the index valid when the limit is 0.
            if (keep != 0 && (label[keep - 1] & 0xFC00) == 0xD800) --keep;
            label.erase(keep);
        }
        std::string utf8;
        // A text that does not convert is expected as an empty label, not as a partly converted
        // one.
        if (!label.ConvertToStdString(utf8, 1)) utf8.clear();
        return utf8;
    };
    // Collects the edges: empty, a minus in different places, returns, embedded zeros, one to four
    // byte characters, lone halves of a surrogate pair, and texts that pass the 30,000 limit only
    // once the backslash is added or by half a pair.
    const std::u16string texts[] = {
        u"", u"item 42", u"-5", u"5-", u"-", u"a\rb\r", u"\r-", u"-\r", std::u16string(u"a\0b", 3),
        std::u16string(u"\0", 1), std::u16string(u"a\0\u00E9", 3), u"\u00E9t\u00E9", u"-\u20AC", u"ab\U0001D11E",
        u"-a\U0001D11Ez", u"\U0001D11E", u"x\xD834", u"\xDD1E" u"y", std::u16string(29999, u'x') + u"\U0001D11E",
        u"-" + std::u16string(29999, u'x'), u"-" + std::u16string(29998, u'x') + u"\U0001D11E",
        std::u16string(40000, u'x'),
    };
    // The small limits fall on the backslash, between it and the minus, and inside the surrogate
    // pairs of the short texts.
    const size_t limits[] = {QXChart::ChartLabelWriter::kNoLimit, 30000, 0, 1, 2, 3, 4, 5};
    QXChart::ChartLabelWriter writer;
    RecordingContainer container;
    uint32_t row = 0;
    for (const std::u16string& text : texts)
        for (size_t limit : limits)
            for (bool spaces : {false, true}) {
                // The loop variable is a reference into the array, so the pointer difference is
                // the index of the text.
                SCOPED_TRACE("text " + std::to_string(&text - texts) + " limit " + std::to_string(limit) +
                             (spaces ? " spaces" : ""));
                if (row % 2 == 0) {
                    writer.Write(container, row, Units(text), limit, spaces);
                } else {
                    // A text put together in two steps, whose buffer may hold a gap.
                    const unistring units = Units(text);
                    const size_t half = units.size() / 2;
                    // Starts with the second half and then inserts the first half in front of it:
                    // abcd is made as cd, then ab at position 0. The content equals the plain
                    // string, so the expected label does not change.
                    Text value{unistring(units, half)};
                    ASSERT_EQ(int(value.GetTextBuffer().Insert(units.data(), half, 0)), 0);
                    writer.Write(container, row, value, limit, spaces);
                }
                ASSERT_TRUE(container.mRows.at(row).at(0).isText);
                EXPECT_EQ(container.mRows.at(row).at(0).text, model(text, limit, spaces));
                // Each combination writes to a row of its own, so one result never hides another.
                ++row;
            }
}

TEST_F(ChartData, DelimitedDataSplitsTheValuesOfTheCurrentRecord) {
    MakeFoundSet();
    struct Case {
        const char* name;
        std::u16string x;
        std::vector<std::u16string> ys;
        Locale::Type locale;
        std::vector<std::string> labels;
        std::vector<std::vector<double>> values;  // by row, then series
    };
    // What a series gets in a row for which its list has no value left.
    const double e = 0.0;
    // The X list decides the number of rows: a longer Y list is cut to it and a shorter one is
    // filled up with zeros. In the second case the one-value series gives 7 and then 0. The last
    // case evaluates on record 3 and expects n0003 and g1, with 111.75 and 4.
    const Case cases[] = {
        {"three labels, two values", u"\"a\u00B6b\u00B6c\"", {u"\"1\u00B62\""}, Locale::kEnglish, {"a", "b", "c"},
         {{1}, {2}, {e}}},
        {"a longer Y list is cut", u"\"a\u00B6b\"", {u"\"1\u00B62\u00B63\"", u"\"7\""}, Locale::kEnglish, {"a", "b"},
         {{1, 7}, {2, e}}},
        // The pilcrow is a carriage return in a text literal.
        {"every line break", u"\"a\nb\u2028c\u2029d\u00B6f\"", {u"\"1\n2\u20283\u20294\u00B65\""}, Locale::kEnglish,
         {"a", "b", "c", "d", "f"}, {{1}, {2}, {3}, {4}, {5}}},
        {"a decimal comma", u"\"a\u00B6b\"", {u"\"1,5\u00B62,25\""}, Locale::kGerman, {"a", "b"}, {{1.5}, {2.25}}},
        {"a decimal point", u"\"a\u00B6b\"", {u"\"1.5\u00B62.25\""}, Locale::kEnglish, {"a", "b"}, {{1.5}, {2.25}}},
        {"the record's own values", u"Main::Key & \"\u00B6\" & Main::Group", {u"Main::Amount & \"\u00B6\" & 4"},
         Locale::kEnglish, {Name(3), Group(3)}, {{std::stod(Amount(3))}, {4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChartDataDefinition definition = FoundSetDefinition();
        definition.SetSeriesSource(QXChart::SeriesSource(1));
        definition.SetRowKey(HBSerialKey<9>(uint64_t(3)));
        // The definition's locale decides how the values are parsed: 1,5 is one and a half in
        // German, while the English cases write 1.5.
        definition.SetLocale(Locale(c.locale));
        SetCalcs(definition, c.x, c.ys);
        RecordingContainer container;
        EXPECT_EQ(Generate(definition, container), kComplete);
        Rows expected;
        for (size_t row = 0; row < c.labels.size(); ++row) {
            expected[row][0].isText = true;
            expected[row][0].text = c.labels[row];
            // Zeros are entered as cells too, so the comparison also requires the chart to write a
            // value where its list ran out.
            for (size_t s = 0; s < c.values[row].size(); ++s) expected[row][int(s + 1)].number = c.values[row][s];
        }
        EXPECT_EQ(container.mRows, expected);
    }
}

TEST_F(ChartData, SampleDataWritesThePreviewSeries) {
    // The first index is the series and the second the row, so the first series reads 1, 5, 2, 3,
    // 7 down the rows.
    const double values[5][5] = {{1, 5, 2, 3, 7}, {11, 7, 3, 5, 2}, {17, 2, 5, 15, 9}, {3, 13, 19, 7, 9}, {5, 2, 17, 1, 7}};
    for (int series = 0; series <= 5; ++series) {
        SCOPED_TRACE(series);
        // Sample data needs no file user, found set or formulas, so a bare definition is enough.
        ChartDataDefinition definition;
        ChartDataDefinitionTestAccess::SetIsSampleData(definition, true);
        ChartDataDefinitionTestAccess::SetNumPreviewYSeries(definition, series);
        RecordingContainer container;
        std::unique_ptr<QXChart::IChartDataGeneratorImpl> impl(QXChart::GetDataGeneratorImpl(definition, container));
        EXPECT_EQ(impl->GetEstimateIterationCount(), 1);
        // The five rows are written in a single step, which already reports completion.
        EXPECT_EQ(impl->GetNextSeriesValues(), kComplete);
        Rows expected;
        for (int row = 0; row < 5; ++row) {
            expected[row][0].isText = true;
            // The expected labels are read from the string resource that SetUp opened, from entry
            // 913 for row 0 to 917 for row 4. The check for empty text keeps a failed lookup from
            // matching an empty label.
            expected[row][0].text = Std(DBResource::GetResourceString(129, 913 + row, 1));
            EXPECT_FALSE(expected[row][0].text.empty());
            // Asking for no series still gives one, so 0 and 1 expect the same rows.
            for (int s = 0; s < std::max(series, 1); ++s) expected[row][s + 1].number = values[s][row];
        }
        EXPECT_EQ(container.mRows, expected);
    }
}

TEST_F(ChartData, NoDataForAForcedEmptySetOrAnUnconnectedExternalTable) {
    MakeFoundSet();
    ChartDataDefinition forced = FoundSetDefinition();
    SetCalcs(forced, u"Main::Key", {u"Main::Amount"});
    forced.SetForceEmptySet(true);
    // Prepared after the forced one, because SetCalcs replaces mCalcs and this definition is
    // generated in full at the end.
    ChartDataDefinition external = FoundSetDefinition();
    SetCalcs(external, u"Main::Key", {u"Main::Amount"});
    // The formulas use no field of the external table. This entry alone ties the chart to it, and
    // that is enough to hold the data back while the source is unconnected.
    external.AddCalcTableModCountInfo(kExternalOccurrence, HBSerialKey<9>(uint64_t(1)));
    External().mExternal.mSource.mConnected = false;
    for (const ChartDataDefinition* definition : {&forced, &external}) {
        RecordingContainer container;
        std::unique_ptr<QXChart::IChartDataGeneratorImpl> impl(QXChart::GetDataGeneratorImpl(*definition, container));
        // Checks the type as well as the output, since a found-set generator that met no records
        // would also write nothing.
        EXPECT_NE(dynamic_cast<QXChart::EmptyChartDataGenerator*>(impl.get()), nullptr);
        EXPECT_EQ(impl->GetNextSeriesValues(), kComplete);
        EXPECT_EQ(container.mCalls, 0u);
    }
    // Connected, the same chart has its data.
    External().mExternal.mSource.mConnected = true;
    // Only the connection has changed since the check above, so a full set of rows here shows that
    // it was what held them back.
    RecordingContainer container;
    EXPECT_EQ(Generate(external, container), kComplete);
    EXPECT_EQ(container.RowCount(), size_t(kRecords));
}

// ---- the generator's slicing ----

// A clock a test scripts: each read answers the next tick (the last one again when they
// run out) and notes how many rows the container held then.
struct ScriptedClock {
    // The state is static because ChartClock holds a plain function pointer, which cannot carry an
    // object. So only one scripted clock can be in use at a time.
    static inline std::vector<uint32_t> sTicks;
    static inline size_t sNext = 0;
    static inline const RecordingContainer* sContainer = nullptr;
    static inline std::vector<size_t> sRowsAtReads;
    static uint32_t Read() {
        // Noted before the tick is answered, so a test can tell between which passes the generator
        // looked at the clock.
        sRowsAtReads.push_back(sContainer ? sContainer->RowCount() : 0);
        // With the script 0, 0, 175 the third read and each later one answer 175; an empty script
        // answers 0.
        const uint32_t tick = sTicks.empty() ? 0 : sTicks[std::min(sNext, sTicks.size() - 1)];
        ++sNext;
        return tick;
    }
    // Forgets what an earlier test left in the statics, then installs Read as the chart's clock.
    // The container is kept by address and has to outlive this object.
    ScriptedClock(const RecordingContainer& container, std::vector<uint32_t> ticks) {
        sTicks = std::move(ticks);
        sNext = 0;
        sContainer = &container;
        sRowsAtReads.clear();
        QXChart::ChartClock = &Read;
    }
    // Starts a new script from its first tick and drops the noted reads, while the container stays
    // the same.
    void Script(std::vector<uint32_t> ticks) {
        sTicks = std::move(ticks);
        sNext = 0;
        sRowsAtReads.clear();
    }
    // Puts the system clock back even when an assertion leaves the test early, and drops the
    // pointer to a container that is about to go.
    ~ScriptedClock() {
        QXChart::ChartClock = &GetPosixTickCount;
        sContainer = nullptr;
    }
};

// Stops the task after a number of continues.
class StoppingHandler : public TaskHandler {
public:
    explicit StoppingHandler(int allowed) : mAllowed(allowed) {}
    // Counts first and compares after: with 100 allowed it answers true 99 times and false on the
    // hundredth call.
    bool Continue(Task&) override { return ++mContinues < mAllowed; }
    int mAllowed;
    int mContinues = 0;
};

class ChartSlices : public ChartFiles {
protected:
    void SetUp() override {
        ChartFiles::SetUp();
        MakeFoundSet();
        mDefinition = FoundSetDefinition();
        // A single Y series, and one row for each step, so the number of rows tells how many steps
        // ran.
        SetCalcs(mDefinition, u"Main::Key", {u"Main::Amount"});
    }
    ChartDataDefinition mDefinition;
};

TEST_F(ChartSlices, TheFirstSliceRunsAtLeast35StepsAndMeasuresShortPassesAsASixtieth) {
    RecordingContainer container;
    ScriptedClock clock(container, {1000});  // no time passes
    ChartDataGenerator generator;
    ASSERT_EQ(generator.BeginChartGeneration(container, mDefinition), 0);
    float progress = 0;
    EXPECT_EQ(generator.GenerateChartData(0.0f, progress, false), kMoreData);
    EXPECT_EQ(container.RowCount(), 35u);
    // No time passed, so the pass is taken as 1/60 s: 35 steps give 2,100 a second. Dividing by
    // the measured time would divide by zero.
    EXPECT_NEAR(generator.GetRate(), 35 * 60.0, 1e-9);
    // The estimate is one step more than the records, and the division drops the fraction: 35000 /
    // 1001 gives 34.
    EXPECT_EQ(progress, float(35 * 1000 / (kRecords + 1)));
    // A later slice with no budget makes one pass of at least 5 steps.
    clock.Script({2000});
    ChartDataGenerator slow;
    RecordingContainer other;
    ASSERT_EQ(slow.BeginChartGeneration(other, mDefinition), 0);
    // Set after BeginChartGeneration, so the script starts with the slice itself.
    clock.Script({0, 0, 35000});  // 35 steps in 35 s: one a second
    EXPECT_EQ(slow.GenerateChartData(0.0f, progress, false), kMoreData);
    EXPECT_NEAR(slow.GetRate(), 1.0, 1e-12);
    clock.Script({40000});
    EXPECT_EQ(slow.GenerateChartData(0.0f, progress, false), kMoreData);
    // At one step a second and no time left the computed size would be 0, so the minimum of 5
    // applies: 35 + 5 rows.
    EXPECT_EQ(other.RowCount(), 40u);
}

TEST_F(ChartSlices, PassesAreSizedFromTheRateAndTheTimeLeft) {
    RecordingContainer container;
    ScriptedClock clock(container, {0, 0, 175});  // 35 steps in 175 ms: 200 a second
    ChartDataGenerator generator;
    ASSERT_EQ(generator.BeginChartGeneration(container, mDefinition), 0);
    float progress = 0;
    ASSERT_EQ(generator.GenerateChartData(0.0f, progress, false), kMoreData);
    ASSERT_EQ(container.RowCount(), 35u);
    ASSERT_DOUBLE_EQ(generator.GetRate(), 200.0);
    // 0.1 s: a pass of 20 steps, which take 40 ms; then floor(60 × 200 / 1000) = 12.
    clock.Script({1000, 1000, 1040, 1100});
    EXPECT_EQ(generator.GenerateChartData(0.1f, progress, false), kMoreData);
    // There are two reads before the first pass and one after each pass: 35 + 20 = 55 rows, then
    // 55 + 12 = 67. At 1100 the 100 ms are used up and the call returns.
    EXPECT_EQ(ScriptedClock::sRowsAtReads, (std::vector<size_t>{35, 35, 55, 67}));
    EXPECT_DOUBLE_EQ(generator.GetRate(), 200.0);  // measured on the first pass only
}

TEST_F(ChartSlices, BlockingCallsGenerateEverythingOrStopWhenAsked) {
    RecordingContainer container;
    ChartDataGenerator generator;
    ASSERT_EQ(generator.BeginChartGeneration(container, mDefinition), 0);
    // A second start is refused while a generation is open, and the calls below show that the
    // first one carries on undisturbed.
    EXPECT_EQ(generator.BeginChartGeneration(container, mDefinition), ChartDataGenerator::kBusy);
    DBSession& session = *mFile->GetSession();
    // Differs from the 2 and 1 the generator sets during its calls, so the later checks can tell
    // that the old value was put back.
    session.SetSummaryOperation(3);
    std::vector<int> modes;
    // Notes the session's mode at each write, which is the only moment a test can see what the
    // generator set for the duration of the call.
    container.mOnSet = [&] { modes.push_back(session.GetSummaryOperation()); };
    float progress = 0;
    // A non-blocking slice first, then the rest blocking with no budget.
    EXPECT_EQ(generator.GenerateChartData(0.0f, progress, false), kMoreData);
    EXPECT_EQ(generator.GenerateChartData(0.0f, progress, true), kComplete);
    EXPECT_EQ(progress, 1000.0f);
    EXPECT_EQ(container.RowCount(), size_t(kRecords));
    EXPECT_EQ(session.GetSummaryOperation(), 3);
    ASSERT_FALSE(modes.empty());
    // The first write came from the non-blocking slice, which works in mode 2, and the last from
    // the blocking call, which works in mode 1.
    EXPECT_EQ(modes.front(), 2);
    EXPECT_EQ(modes.back(), 1);
    generator.EndChartGeneration();

    // The user stops the task: the call says so.
    Thread* thread = Thread::CurrentThread();
    // Kept so that the thread gets its own handler back before the local one goes out of scope.
    TaskHandler* saved = thread->mTaskHandler;
    StoppingHandler stop(100);
    thread->mTaskHandler = &stop;
    RecordingContainer stopped;
    ASSERT_EQ(generator.BeginChartGeneration(stopped, mDefinition), 0);
    EXPECT_EQ(generator.GenerateChartData(0.0f, progress, true), ChartDataGenerator::kCancelled);
    thread->mTaskHandler = saved;
    // The handler refuses at its hundredth call, which comes after the hundredth row: the handler
    // is asked once for each step.
    EXPECT_EQ(stopped.RowCount(), 100u);
    EXPECT_LT(progress, 1000.0f);
    // A cancelled call restores the session's mode as a completed one does.
    EXPECT_EQ(session.GetSummaryOperation(), 3);
    generator.EndChartGeneration();
}

TEST_F(ChartSlices, HugeBudgetsAndCountsBeyondTheEstimateStayInRange) {
    RecordingContainer container;
    ChartDataGenerator generator;
    ASSERT_EQ(generator.BeginChartGeneration(container, mDefinition), 0);
    float progress = 0;
    // Close to the largest float, about 3.4e38. Turned into milliseconds it no longer fits a
    // float, and neither the pass size nor the time left may go wrong because of that.
    EXPECT_EQ(generator.GenerateChartData(3e38f, progress, false), kComplete);
    EXPECT_EQ(progress, 1000.0f);
    EXPECT_EQ(container.RowCount(), size_t(kRecords));
    generator.EndChartGeneration();
    // Counts past the estimate: progress stays at 1000.
    QXChart::NonQuarnVirtualTask task(0, 10, 70000, true);
    EXPECT_EQ(task.PercentDone(), 1000);
    QXChart::NonQuarnVirtualTask back(100, 10, 0, true);
    EXPECT_EQ(back.PercentDone(), 1000);
    // An ordinary count is rounded down: 5000 / 11 is 454.5 and gives 454.
    QXChart::NonQuarnVirtualTask half(0, 11, 5, true);
    EXPECT_EQ(half.PercentDone(), 454);
}

}  // namespace
}  // namespace Quarn::ChartDataTest
