/*
 * Checks the path table that joins between occurrences maintain: for an ordered pair of connected
 * occurrences, it holds the first relationship on the way from one to the other. The tests edit
 * the occurrence catalog of a schema edit with ConnectAliases and DisconnectAliases, then read it
 * back through Paths, Links and Next and compare whole tables. A chain of three occurrences is
 * followed through commit and reopening, a list of joins is tried for its return codes, and a
 * seeded random run is compared with a model kept in memory.
 */
#include "DBEngine/Schema/DBRelationGraph.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "DBEngine/Schema/tests/DBRelationTestSupport.h"

namespace Quarn::SchemaTest {
namespace {

using Table = std::map<uint64_t, std::map<uint64_t, uint64_t>>;

class DBRelationGraphTest : public RelationFile {};

TEST_F(DBRelationGraphTest, ConnectingAndDisconnectingAChainKeepsTheFirstStepOfEveryPath) {
    const std::vector<HBSerialKey<5>> o = AddOccurrences(3);
    const HBSerialKey<5>&p = o[0], &q = o[1], &s = o[2];
    const uint64_t P = p.GetSerialKeyValue(), Q = q.GetSerialKeyValue(), S = s.GetSerialKeyValue();
    const HBSerialKey<5> r1 = Key(1), r2 = Key(2);
    {
        // The edit lives in a block of its own, so it is gone before the file user's catalog is
        // read and before the file is reopened.
        RelationSchema schema(*mUser);
        DBTableAliasCatalog& occurrences = schema.GetTableAliasCatalog();
        ASSERT_EQ(occurrences.ConnectAliases(p, q, r1), 0);
        ASSERT_EQ(occurrences.ConnectAliases(q, s, r2), 0);
        // The chain is P -1- Q -2- S. An entry names the first step and not the last, so P to S
        // holds 1 while S to P holds 2.
        EXPECT_EQ(Paths(occurrences), (Table{{P, {{Q, 1}, {S, 1}}}, {Q, {{P, 1}, {S, 2}}}, {S, {{Q, 2}, {P, 2}}}}));
        EXPECT_EQ(Next(occurrences, p, s), 1u);
        EXPECT_EQ(Next(occurrences, s, p), 2u);
        EXPECT_EQ(Links(occurrences, q), (std::map<uint64_t, uint64_t>{{P, 1}, {S, 2}}));

        occurrences.DisconnectAliases(q, s);
        // Cutting Q from S also removes the entry from P to S, although P is not named in the
        // call, because that way led through the cut join.
        EXPECT_EQ(Paths(occurrences), (Table{{P, {{Q, 1}}}, {Q, {{P, 1}}}}));
        EXPECT_TRUE(Links(occurrences, s).empty());
        // The join is made again with its sides swapped. The committed table below equals the
        // first one, so the order of the arguments leaves no trace.
        ASSERT_EQ(occurrences.ConnectAliases(s, q, r2), 0);
        ASSERT_EQ(schema.Commit(nullptr), 0);
    }
    // Committed, the file user's catalog reads the same table, and so does a reopened file.
    const Table committed{{P, {{Q, 1}, {S, 1}}}, {Q, {{P, 1}, {S, 2}}}, {S, {{Q, 2}, {P, 2}}}};
    EXPECT_EQ(Paths(*mUser->GetTableAliasCatalog()), committed);
    Reopen();
    EXPECT_EQ(Paths(*mUser->GetTableAliasCatalog()), committed);
    {
        RelationSchema schema(*mUser);
        DBTableAliasCatalog& occurrences = schema.GetTableAliasCatalog();
        occurrences.DisconnectAliases(q, s);
        occurrences.DisconnectAliases(p, q);
        EXPECT_TRUE(Paths(occurrences).empty());
        // With no path, GetNextRelation returns false and must leave its output alone. The key is
        // preset to a recognisable value to show that.
        HBKey<9> untouched(std::in_place, 2, 1, 0x77);
        EXPECT_FALSE(occurrences.GetNextRelation(p, q, untouched));
        EXPECT_EQ(untouched, (HBKey<9>(std::in_place, 2, 1, 0x77)));
        ASSERT_EQ(schema.Commit(nullptr), 0);
    }
    EXPECT_EQ(Stored(MakePath({&KTableAliasCatalog, &KIndex, &KGlobal, &p})), HBPosition::kNoEntry);
}

TEST_F(DBRelationGraphTest, AJoinThatWouldBreakThePathTableIsRefusedAndChangesNothing) {
    const std::vector<HBSerialKey<5>> o = AddOccurrences(3);
    const HBSerialKey<5> missing = Key(1065200);
    RelationSchema schema(*mUser);
    DBTableAliasCatalog& occurrences = schema.GetTableAliasCatalog();
    ASSERT_EQ(occurrences.ConnectAliases(o[0], o[1], Key(1)), 0);
    ASSERT_EQ(occurrences.ConnectAliases(o[1], o[2], Key(2)), 0);
    const Table before = Paths(occurrences);
    HBSerialKey<5> unknown;
    unknown = KUnknown;
    // o[0] and o[2] are already connected through o[1], so a direct join would give a second way
    // between them. 8201 therefore covers distant and neighbouring pairs alike, while 8202 is kept
    // for an occurrence joined to itself. An unknown side returns 0, yet the table must still be
    // unchanged.
    const struct {
        const char* what;
        HBSerialKey<5> a, b;
        int error;
    } cases[] = {
        {"a cycle", o[2], o[0], 8201},
        {"a second relationship between neighbours", o[0], o[1], 8201},
        {"an occurrence joined to itself", o[0], o[0], 8202},
        {"an unknown side joins nothing", unknown, o[0], 0},
        {"a missing occurrence", missing, o[0], 10},
        {"a missing occurrence on the second side", o[0], missing, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases run in turn on one catalog, and relationship 3 belongs to no existing join, so
        // a trace of an earlier case would show in the comparisons of a later one.
        EXPECT_EQ(occurrences.ConnectAliases(c.a, c.b, Key(3)), c.error);
        EXPECT_EQ(Paths(occurrences), before);
        EXPECT_EQ(Links(occurrences, o[0]), (std::map<uint64_t, uint64_t>{{o[1].GetSerialKeyValue(), 1}}));
    }
}

// Random joins and separations on a forest of occurrences against a breadth-first search
// over an adjacency model: after each step every ordered pair's first relationship, the
// links of every occurrence and the set of occurrences in the path table agree.
TEST_F(DBRelationGraphTest, RandomEditsOfAForestAgreeWithABreadthFirstSearch) {
    constexpr int kOccurrences = 9;
    constexpr int kSteps = 160;
    const std::vector<HBSerialKey<5>> o = AddOccurrences(kOccurrences);
    const unsigned seed = 20261217;
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);

    // A join is entered as {a, b} and as {b, a}. Both entries are added and erased together, or
    // the search would find a way in one direction only.
    std::map<std::pair<int, int>, uint64_t> edges;  // both directions
    auto firstSteps = [&](int from) {
        std::map<int, uint64_t> first;  // occurrence -> relationship the way began with
        std::vector<int> queue{from};
        std::set<int> seen{from};
        // The queue is walked by index because push_back in the loop can move its storage, which
        // would invalidate the iterators of a range-based loop.
        for (size_t i = 0; i < queue.size(); ++i)
            for (const auto& [pair, relation] : edges) {
                if (pair.first != queue[i] || seen.count(pair.second)) continue;
                seen.insert(pair.second);
                // A neighbour of the start takes the relationship of its own join; anything
                // farther inherits the value of the occurrence it was reached from. With 0-1
                // joined by 5 and 1-2 by 7, occurrence 1 gets 5 and occurrence 2 gets 5 as well.
                first[pair.second] = queue[i] == from ? relation : first[queue[i]];
                queue.push_back(pair.second);
            }
        return first;
    };

    RelationSchema schema(*mUser);
    DBTableAliasCatalog& occurrences = schema.GetTableAliasCatalog();
    uint64_t nextRelation = 1;
    for (int step = 0; step < kSteps; ++step) {
        SCOPED_TRACE(step);
        int a = int(random() % kOccurrences);
        int b = int(random() % kOccurrences);
        // The check for an empty model comes first because the modulo below would otherwise divide
        // by zero.
        if (!edges.empty() && random() % 3 == 0) {
            // A join of the forest goes, named from either side.
            auto edge = std::next(edges.begin(), long(random() % edges.size()));
            a = edge->first.first;
            b = edge->first.second;
            occurrences.DisconnectAliases(o[a], o[b]);
            edges.erase({a, b});
            edges.erase({b, a});
        } else {
            // A number is used up even when the join is refused, so it never returns for another
            // join and a stale entry shows as a wrong value.
            const uint64_t relation = nextRelation++;
            // Equality is tested first because firstSteps never lists its own start, so a
            // self-join would otherwise be expected to succeed.
            const int expected = a == b ? 8202 : firstSteps(a).count(b) ? 8201 : 0;
            ASSERT_EQ(occurrences.ConnectAliases(o[a], o[b], Key(relation)), expected);
            if (expected == 0) edges[{a, b}] = edges[{b, a}] = relation;
        }
        Table expected;
        for (int from = 0; from < kOccurrences; ++from) {
            // The row is created only when something is reachable, so an unconnected occurrence
            // must be absent from Paths and not present with an empty row.
            for (const auto& [to, relation] : firstSteps(from))
                expected[o[from].GetSerialKeyValue()][o[to].GetSerialKeyValue()] = relation;
            std::map<uint64_t, uint64_t> links;
            for (const auto& [pair, relation] : edges)
                if (pair.first == from) links[o[pair.second].GetSerialKeyValue()] = relation;
            ASSERT_EQ(Links(occurrences, o[from]), links);
        }
        ASSERT_EQ(Paths(occurrences), expected);
        for (int from = 0; from < kOccurrences; ++from) {
            const auto first = firstSteps(from);
            for (int to = 0; to < kOccurrences; ++to) {
                const auto found = first.find(to);
                // This asks for unconnected pairs too, and for an occurrence with itself.
                // Relationship numbers start at 1, so 0 can only mean that no path was found.
                ASSERT_EQ(Next(occurrences, o[from], o[to]), found == first.end() ? 0 : found->second);
            }
        }
    }
    ASSERT_EQ(schema.Commit(nullptr), 0);
}

}  // namespace
}  // namespace Quarn::SchemaTest
