// The chart data definition as the renderer's cache key: its defaults, series lists,
// equality and order (checked as a strict weak order over random definitions), the
// connectivity it keeps while cached, and the fields it depends on.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "Charting/Data/tests/ChartDataFixture.h"
#include "Support/Runtime/tests/TestSeed.h"

namespace Quarn::ChartDataTest {
namespace {

using QXChart::ChartDataDefinition;
using QXChart::ChartDataDefinitionTestAccess;
using QXChart::TableModCountInfo;

HBSerialKey<5> K5(uint64_t value) { return HBSerialKey<5>(value); }
HBSerialKey<9> K9(uint64_t value) { return HBSerialKey<9>(value); }

// True when neither sorts before the other, which is what std::sort and ordered containers take as
// the same key. The tests compare this with operator== because a cache key needs the two to agree.
bool Unordered(const ChartDataDefinition& a, const ChartDataDefinition& b) { return !(a < b) && !(b < a); }

// Builds a sort with a single entry on repetition 1 of the field. Two results differ as soon as
// the occurrence, field or direction differs.
DBSortSpec SortOn(const HBSerialKey<5>& occurrence, const HBSerialKey<5>& field, bool descending = false) {
    DBSortSpec spec;
    DBSortSpec::Entry entry;
    entry.mFieldSpec = DBFieldSpec(occurrence, field, 1);
    entry.mSortOrder = descending ? DBSortSpec::kDescending : DBSortSpec::kAscending;
    spec.mVector.push_back(entry);
    return spec;
}

TEST(ChartDataDefinition, ANewDefinitionHasTheDefaultsAndEqualsAnother) {
    const ChartDataDefinition a, b;
    EXPECT_EQ(int32_t(a.GetSeriesSource()), 0);
    EXPECT_TRUE(a.GetRowSetKey() == KNull);
    EXPECT_TRUE(a.GetTableAliasKey() == KNull);
    EXPECT_TRUE(a.GetRelatedTableKey() == KNull);
    EXPECT_TRUE(a.GetRowKey() == KNull);
    EXPECT_EQ(a.GetFileUser(), nullptr);
    // This flag starts out true, unlike the other flags checked here, so the random test further
    // down has to switch it off to get variety.
    EXPECT_TRUE(a.GetInvalidPointsAsZero());
    EXPECT_FALSE(a.GetForceEmptySet());
    EXPECT_FALSE(a.GetIsSampleData());
    EXPECT_EQ(a.GetNumPreviewYSeries(), 0);
    EXPECT_EQ(a.GetMinTraversalLevel(), 0);
    // The largest 16-bit unsigned value, so together with the minimum of 0 the default range
    // leaves no level out.
    EXPECT_EQ(a.GetMaxTraversalLevel(), 65535);
    EXPECT_EQ(a.GetTableModCount().GetSerialKeyValue(), 0u);
    EXPECT_EQ(a.GetRelatedTableSumModCount().GetSerialKeyValue(), 0u);
    EXPECT_TRUE(a.GetLocale() == Locale(Locale::kSystem));
    EXPECT_FALSE(a.IsApplySort());
    EXPECT_EQ(a.GetNumYSeries(), 0);
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a != b);
    EXPECT_TRUE(Unordered(a, b));
}

TEST(ChartDataDefinition, YTextsPadToTheirIndex) {
    ChartDataDefinition d;
    // Writing index 3 of an empty list grows it to four entries, with 0 to 2 left as empty texts.
    d.SetYSeriesCalc(Units(u"t"), 3);
    ASSERT_EQ(d.GetNumYSeries(), 4);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(d.GetYSeriesCalc(i).empty());
    EXPECT_EQ(Std(d.GetYSeriesCalc(3)), "t");
    // Index 1 exists by now and is replaced in place. Index 4 is one past the end and adds a
    // single entry, so the count goes from 4 to 5.
    d.SetYSeriesCalc(Units(u"u"), 1);
    d.SetYSeriesCalc(Units(u"v"), 4);
    EXPECT_EQ(d.GetNumYSeries(), 5);
    EXPECT_EQ(Std(d.GetYSeriesCalc(1)), "u");
    EXPECT_EQ(Std(d.GetYSeriesCalc(4)), "v");
}

TEST(ChartDataDefinition, TableModCountRecordsCompareByEntries) {
    const HBSerialKey<5> a = K5(1), b = K5(2);
    auto info = [&](std::vector<std::pair<HBSerialKey<5>, uint64_t>> entries) {
        TableModCountInfo made;
        for (const auto& [key, count] : entries) made.AddEntry(key, K9(count));
        return made;
    };
    const TableModCountInfo a1 = info({{a, 1}}), a1b0 = info({{a, 1}, {b, 0}}), a0b5 = info({{a, 0}, {b, 5}});
    // A record that is a prefix of another comes first: {a:1} sorts before {a:1, b:0}, even though
    // the extra count is zero.
    EXPECT_TRUE(a1 < a1b0);
    EXPECT_FALSE(a1b0 < a1);
    // The first differing entry decides before the length does. At key a, 0 is less than 1, so the
    // two-entry record sorts before the one-entry record.
    EXPECT_TRUE(a0b5 < a1);
    EXPECT_FALSE(a1 < a0b5);
    EXPECT_FALSE(a1 < a1);
    EXPECT_TRUE(a1 == info({{a, 1}}));
    EXPECT_TRUE(a1 != a1b0);
    // An entry for a key already there is overwritten.
    TableModCountInfo again = info({{b, 0}, {a, 7}});
    // The record was filled with b first, then a:7. Overwriting a with 1 gives the same contents
    // as a1b0, so equality does not depend on the order of insertion.
    again.AddEntry(a, K9(1));
    EXPECT_TRUE(again == a1b0);
    EXPECT_EQ(again.GetCount(), 2u);
}

class ChartDefinitions : public ChartFiles {};

TEST_F(ChartDefinitions, FormulasAppendAndTakeNoPartInEquality) {
    ChartDataDefinition a;
    SetCalcs(a, u"Main::Key", {u"Main::Amount"});
    RefCountedObjPtr<DBCalcFormula> f = mCalcs->GetFromIndex(1);
    ChartDataDefinition empty;
    // Formulas do not pad as the texts do. Index 3 on an empty list appends, so the formula lands
    // at index 0 and the count is 1.
    empty.SetYSeriesFormula(f, 3);
    EXPECT_EQ(empty.GetNumYSeriesFormulas(), 1);
    EXPECT_EQ(empty.GetYSeriesFormula(0), f.Get());
    EXPECT_EQ(empty.GetYSeriesFormula(3), nullptr);
    EXPECT_EQ(empty.GetYSeriesFormula(-1), nullptr);
    // A negative index appends as well, which puts this formula at index 1.
    empty.SetYSeriesFormula(mCalcs->GetFromIndex(0), -2);
    EXPECT_EQ(empty.GetNumYSeriesFormulas(), 2);
    // An index already in the list replaces in place, and null is accepted as a value. The entry
    // behind it keeps its position.
    empty.SetYSeriesFormula(nullptr, 0);
    EXPECT_EQ(empty.GetYSeriesFormula(0), nullptr);
    EXPECT_EQ(empty.GetYSeriesFormula(1), mCalcs->GetFromIndex(0));

    // Formulas and the found set's own count are no part of the key.
    ChartDataDefinition b = a;
    // From here b differs from a in both formulas and in the table count, yet must remain equal
    // and unordered. The texts set by SetCalcs are left alone.
    b.SetXSeriesFormula(nullptr);
    b.SetYSeriesFormula(nullptr, 0);
    b.SetTableModCount(K9(99));
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(Unordered(a, b));
    // A copy holds its own references.
    ChartDataDefinition copy = a;
    // Clearing the formula in the original must not reach the copy, which still returns the first
    // formula of mCalcs.
    a.SetXSeriesFormula(nullptr);
    EXPECT_EQ(copy.GetXSeriesFormula(), mCalcs->GetFromIndex(0));
}

TEST_F(ChartDefinitions, SortsCountOnlyWhereTheyApply) {
    struct Case {
        bool applyA, applyB;
        bool equal;
        bool ordered;  // a < b or b < a
    };
    const Case cases[] = {
        {false, false, true, false},  // neither applies: the sorts are not looked at
        {true, true, false, true},    // both apply: ordered by the sorts
        {false, true, false, true},   // the apply flag itself differs
        {true, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.applyA) + std::to_string(c.applyB));
        ChartDataDefinition a, b;
        // The two sorts differ in field and direction in every case, so only the apply flags can
        // explain why a case comes out equal.
        a.SetSortSpec(SortOn(Main(), kTextField));
        b.SetSortSpec(SortOn(Main(), kGroupField, true));
        a.SetApplySort(c.applyA);
        b.SetApplySort(c.applyB);
        EXPECT_EQ(a == b, c.equal);
        EXPECT_EQ(!Unordered(a, b), c.ordered);
        EXPECT_FALSE(a < b && b < a);
    }
    // Only the sorts differ and both apply: the sort order decides.
    ChartDataDefinition a, b;
    a.SetApplySort(true);
    b.SetApplySort(true);
    a.SetSortSpec(SortOn(Main(), kTextField));
    b.SetSortSpec(SortOn(Main(), kGroupField));
    // Which of the two comes first is left to the order of DBSortSpec. The test only requires the
    // definition to follow it in both directions.
    EXPECT_EQ(a < b, a.GetSortSpec() < b.GetSortSpec());
    EXPECT_EQ(b < a, b.GetSortSpec() < a.GetSortSpec());
}

// Random definitions over few values, so that many agree in many fields: sorted with
// operator<, they form a strict weak order whose equivalence is operator==.
TEST_F(ChartDefinitions, TheOrderIsAStrictWeakOrderWithEqualityAsEquivalence) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    // Gives 0 to n - 1, and n must be above zero because it is the divisor. A bare pick(2) is true
    // about half the time, pick(4) == 0 about a quarter.
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    // Covers the empty text, a prefix pair ("a" and "ab") and the highest 16-bit code unit.
    const std::u16string texts[] = {u"", u"a", u"b", u"ab", u"\uFFFF"};
    const DBSortSpec sorts[] = {DBSortSpec(), SortOn(Main(), kTextField), SortOn(Main(), kGroupField, true)};
    std::vector<ChartDataDefinition> all;
    for (int i = 0; i < 150; ++i) {
        ChartDataDefinition d;
        if (pick(2)) d.SetXSeriesCalc(Units(texts[pick(5)]));
        // Sets up to two texts at indexes 0 to 2, so gaps arise: a single write at index 2 gives
        // three entries, two of them empty.
        for (int y = pick(3); y > 0; --y) d.SetYSeriesCalc(Units(texts[pick(5)]), pick(3));
        d.SetSeriesSource(QXChart::SeriesSource(pick(4)));
        if (pick(3) == 0) d.SetRowSetKey(K5(uint64_t(1 + pick(2))));
        if (pick(3) == 0) d.SetTableAliasKey(Main());
        if (pick(2)) d.SetFileUser(mFile);
        if (pick(4) == 0) d.SetRecordSelector(ChartDataDefinition::RecordSelector(pick(2)));
        if (pick(4) == 0) d.SetRelatedTableKey(mMade.child);
        if (pick(4) == 0) ChartDataDefinitionTestAccess::SetInvalidPointsAsZero(d, false);
        if (pick(4) == 0) d.SetForceEmptySet(true);
        if (pick(4) == 0) ChartDataDefinitionTestAccess::SetIsSampleData(d, true);
        if (pick(4) == 0) d.SetMinTraversalLevel(uint16_t(pick(3)));
        if (pick(4) == 0) d.SetMaxTraversalLevel(uint16_t(pick(3)));
        if (pick(3) == 0) d.SetRowKey(K9(uint64_t(pick(3))));
        if (pick(3) == 0) d.SetLocale(Locale(pick(2) ? Locale::kGerman : Locale::kEnglish));
        if (pick(4) == 0) ChartDataDefinitionTestAccess::SetNumPreviewYSeries(d, pick(3));
        d.SetSortSpec(sorts[pick(3)]);
        d.SetApplySort(pick(2));
        d.SetShowDataForGroupsOfRecordsWhenSorted(pick(4) == 0);
        if (pick(3) == 0) d.SetRelatedTableSumModCount(K9(uint64_t(pick(300))));
        // Up to two entries over three keys, so the same key can come twice and overwrite its
        // count.
        for (int e = pick(3); e > 0; --e) d.AddCalcTableModCountInfo(K5(uint64_t(1 + pick(3))), K9(uint64_t(pick(2))));
        if (d.GetFileUser() && pick(3) == 0) d.AddCalcTableModCountInfo(kExternalOccurrence, K9(0));
        // Varied on purpose: if only one of operator< and operator== looked at this count, the
        // pairwise check below would fail.
        d.SetTableModCount(K9(uint64_t(pick(5))));  // no part of the key
        all.push_back(d);
        if (pick(5) == 0) all.push_back(d);  // some definitions twice
        if (pick(4) == 0) {
            // A copy that went into the cache while the external source was connected.
            ChartDataDefinition cached = d;
            // This has to happen before the source is disconnected below, because the connectivity
            // is fixed at this moment.
            cached.SetWeLiveInTheCache(true);
            all.push_back(cached);
        }
    }
    // The others work their connectivity out with the source disconnected.
    External().mExternal.mSource.mConnected = false;
    // Compares every pair in both directions. These checks come before std::sort, whose behaviour
    // is undefined when the comparison is not a strict weak order, and a failed ASSERT leaves the
    // test first.
    for (size_t i = 0; i < all.size(); ++i) {
        const ChartDataDefinition& a = all[i];
        ASSERT_FALSE(a < a) << i;
        ASSERT_TRUE(a == a) << i;
        for (size_t j = 0; j < all.size(); ++j) {
            const ChartDataDefinition& b = all[j];
            ASSERT_FALSE(a < b && b < a) << i << " " << j;
            ASSERT_EQ(Unordered(a, b), a == b) << i << " " << j;
        }
    }
    std::sort(all.begin(), all.end());
    // Neighbours in order say nothing about distant elements unless the order is transitive, which
    // is why the next loop compares every pair again.
    for (size_t i = 0; i + 1 < all.size(); ++i) ASSERT_FALSE(all[i + 1] < all[i]) << i;
    // Transitivity, within the sorted list.
    for (size_t i = 0; i < all.size(); ++i)
        for (size_t j = i + 1; j < all.size(); ++j) ASSERT_FALSE(all[j] < all[i]) << i << " " << j;
}

TEST_F(ChartDefinitions, ACachedDefinitionKeepsItsConnectivityAndCopiesDoToo) {
    TestSource& source = External().mExternal.mSource;
    ChartDataDefinition base;
    base.SetFileUser(mFile);
    base.SetTableAliasKey(Main());
    // The external occurrence enters only through this count entry, and that is enough to make the
    // definition depend on the source's connection.
    base.AddCalcTableModCountInfo(kExternalOccurrence, K9(1));

    source.mConnected = true;
    EXPECT_FALSE(QXChart::DataSetReferencesAnUnconnectedExternalTable(base, false));
    ChartDataDefinition cached = base;
    cached.SetWeLiveInTheCache(true);
    EXPECT_TRUE(cached.GetWeLiveInTheCache());

    source.mConnected = false;
    EXPECT_TRUE(QXChart::DataSetReferencesAnUnconnectedExternalTable(base, false));
    const ChartDataDefinition fresh = base;  // works its connectivity out now: not connected
    // Both come from base and differ only in connectivity, so that alone must make them unequal
    // and give them an order.
    EXPECT_FALSE(cached == fresh);
    EXPECT_FALSE(Unordered(cached, fresh));
    EXPECT_TRUE(fresh < cached);  // not connected before connected
    ChartDataDefinition copy;
    // Checks assignment, while the copies above went through the copy constructor. The cache flag
    // and the kept connectivity both come along.
    copy = cached;
    EXPECT_TRUE(copy.GetWeLiveInTheCache());
    EXPECT_TRUE(copy == cached);
    EXPECT_FALSE(copy == fresh);

    // Connected again, the cached ones still say what they said.
    source.mConnected = true;
    ChartDataDefinition connected = base;
    // This comparison makes the new copy work out its connectivity, so it must run before the
    // source is disconnected again. Otherwise the copy would be recorded as not connected.
    EXPECT_TRUE(connected == cached);
    source.mConnected = false;
    EXPECT_TRUE(connected == cached);  // worked out once, kept

    // Out of the cache, changing a table works it out again.
    connected.SetTableAliasKey(Main());
    EXPECT_FALSE(connected == cached);
}

TEST_F(ChartDefinitions, AskingTheStatusReconnectsEveryTable) {
    TestSource& source = External().mExternal.mSource;
    ChartDataDefinition d;
    d.SetFileUser(mFile);
    d.SetTableAliasKey(Main());
    // With only the file's own table named, neither form of the call reports an unconnected table.
    // The count of 1 further down shows that the source was not contacted here.
    EXPECT_FALSE(QXChart::DataSetReferencesAnUnconnectedExternalTable(d, true));
    EXPECT_FALSE(QXChart::DataSetReferencesAnUnconnectedExternalTable(d, false));
    d.AddCalcTableModCountInfo(kExternalOccurrence, K9(1));
    source.mConnected = false;
    EXPECT_TRUE(QXChart::DataSetReferencesAnUnconnectedExternalTable(d, true));
    EXPECT_EQ(source.mConnects, 1);
    source.mConnected = true;
    // Passing true connects again even though the source is already up, so the count rises to 2.
    EXPECT_FALSE(QXChart::DataSetReferencesAnUnconnectedExternalTable(d, true));
    EXPECT_EQ(source.mConnects, 2);
}

TEST_F(ChartDefinitions, DependsOnTheFieldsOfItsCalculationsAndAppliedSort) {
    ChartDataDefinition d;
    d.SetFileUser(mFile);
    d.SetTableAliasKey(Main());
    d.SetLocale(mFile->GetLocale());
    // Only texts are set in this test and no formula objects, so the dependencies have to be found
    // from the texts.
    d.SetXSeriesCalc(Units(u"Main::Key & \"x\""));
    d.SetYSeriesCalc(Units(u"1"), 0);
    d.SetYSeriesCalc(Units(u"Main::Amount * 2"), 1);
    d.SetSortSpec(SortOn(Main(), kGroupField));
    const DBFieldSpec key(Main(), kTextField, 1), amount(Main(), kAmountField, 1), group(Main(), kGroupField, 1),
        value(mMade.child, kValueField, 1);
    EXPECT_TRUE(d.DependsOn(key));
    EXPECT_TRUE(d.DependsOn(amount));
    // The group field appears only in the sort, which does not count until it is applied below.
    EXPECT_FALSE(d.DependsOn(group));
    EXPECT_FALSE(d.DependsOn(value));
    d.SetApplySort(true);
    EXPECT_TRUE(d.DependsOn(group));
    EXPECT_FALSE(d.DependsOn(value));
    // Replaces the constant "1" at index 0. The answer for the child field must change at once, so
    // an earlier result may not be reused.
    d.SetYSeriesCalc(Units(u"Child::Value"), 0);
    EXPECT_TRUE(d.DependsOn(value));
    EXPECT_FALSE(ChartDataDefinition().DependsOn(key));
}

}  // namespace
}  // namespace Quarn::ChartDataTest
