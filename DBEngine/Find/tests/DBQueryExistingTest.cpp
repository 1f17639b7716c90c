// Existence tests through a field's value index, against SQL EXISTS over the same values,
// and the repeating-match-field test of relationships.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Find/DBQuery.h"
#include "DBEngine/Find/tests/JoinReference.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Find/tests/JoinTestSupport.h"
#include "DBEngine/Sets/DBMetaTree.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Locale/Locale.h"

namespace Quarn::TransactionTest {
namespace {

class Existing : public Joins {
protected:
    // The index key of a number as validation makes it.
    HBKey<255> NumberKey(int number) {
        const DBField field(*mUser, Key5(kTableB), Key5(kA));
        DBData data;
        EXPECT_EQ(0, int(data.SetAsText(std::to_string(number), mUser->GetLocale(), field.GetDataType())));
        HBKey<255> key{std::in_place, 0};
        DBMetaTree::MakeIndexKey(key, data, field.GetDataType(),
                                 Locale::FixedInternationals(Locale::Type(field.GetIndexLanguage())));
        return key;
    }
};

// Children with none, one or two numbers each; random sets of excluded records (stored as
// a transaction stores its row states, under their ids): whether any record outside the
// set holds a number is SQLite's EXISTS over the same values.
TEST_F(Existing, AValueExistsWhenARecordOutsideTheExcludedOnesHoldsIt) {
    const char* given = std::getenv("QX_SEED");
    const unsigned seed = given ? unsigned(std::strtoul(given, nullptr, 10)) : 20261219u;
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    std::mt19937 random(seed);
    auto pick = [&](int n) { return int(random() % unsigned(n)); };

    Reference reference;
    constexpr uint64_t kChildren = 30;
    for (uint64_t c = 101; c <= 100 + kChildren; ++c) {
        const int lines = pick(4) == 0 ? 0 : 1 + pick(2);
        std::string text;
        for (int line = 0; line < lines; ++line) {
            const std::string number = std::to_string(pick(6));
            text += (line ? "\r" : "") + number;
            reference.Value("cv", c, kA, number, true, true);
        }
        std::map<uint64_t, std::string> values{{kRequired, "r"}};
        if (!text.empty()) values[kA] = text;
        Seed(kTableB, c, values);
    }
    ASSERT_EQ(0, int(DBField(*mUser, Key5(kTableB), Key5(kA)).BuildIndexIfMissing(DBField::kIndexKind0)));
    const HBSerialKey<5> children = Occurrence(kTableB);
    DBRecordSetPtr set;
    ASSERT_EQ(0, int(set.Reset(*mUser, children)));
    const DBRecordCursor cursor(set, Rid(101));

    HBPosition root;
    ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
    for (int round = 0; round < 12; ++round) {
        // Round 0 excludes nothing (an unset position); later rounds up to every record.
        HBPosition excluded;
        std::string notIn = "0";
        if (round > 0) {
            ASSERT_TRUE(excluded.PutAnchor(root, HBSerialKey<5>(900)));
            const int share = pick(5);
            for (uint64_t c = 101; c <= 100 + kChildren; ++c) {
                if (round < 11 && pick(5) >= share) continue;
                const uint8_t state = uint8_t(DBTransaction::kRowStateOpen);
                ASSERT_TRUE(excluded.Put(Rid(c), &state, 1));
                notIn += "," + std::to_string(c);
            }
        }
        for (int number = -1; number <= 6; ++number) {
            bool exists = !(round & 1);
            ASSERT_EQ(0, int(DBQuery::Get().IsExisting(cursor, Key5(kA), NumberKey(number), excluded, exists)));
            const bool expected = !reference
                                       .Select("SELECT 1 FROM cv WHERE f = " + std::to_string(kA) +
                                               " AND v = " + std::to_string(number) + " AND id NOT IN (" +
                                               notIn + ") LIMIT 1")
                                       .empty();
            EXPECT_EQ(expected, exists) << "round " << round << " number " << number;
        }
    }
}

// A relationship matches through repeating fields when one of its fields on the asking
// side has several repetitions; the other side's repetitions do not count.
TEST_F(Existing, RepeatingMatchFieldsAreThoseOfTheAskingSide) {
    const HBSerialKey<5> parents = Occurrence(kTableA), children = Occurrence(kTableB);
    const HBSerialKey<5> relation = Relate(parents, children);
    DBRecordSetPtr parentSet, childSet;
    ASSERT_EQ(0, int(parentSet.Reset(*mUser, parents)));
    ASSERT_EQ(0, int(childSet.Reset(*mUser, children)));
    Seed(kTableA, 1, {});
    Seed(kTableB, 11, {{kRequired, "r"}});
    const DBRecordCursor parent(parentSet, Rid(1)), child(childSet, Rid(11));
    struct Case {
        std::vector<DBJoinPred> predicates;
        bool fromParent, fromChild;
    };
    const Case cases[] = {
        {{DBJoinPred(DBJoinPred::kEqual, Key5(kA), Key5(kA))}, false, false},
        {{DBJoinPred(DBJoinPred::kEqual, Key5(kRepeated), Key5(kA))}, true, false},
        {{DBJoinPred(DBJoinPred::kEqual, Key5(kA), Key5(kA)), DBJoinPred(DBJoinPred::kLess, Key5(kRepeated), Key5(kB))},
         true, false},
        {{DBJoinPred(DBJoinPred::kCartesian)}, false, false},
    };
    for (const Case& c : cases) {
        SetPredicates(relation, c.predicates);
        EXPECT_EQ(c.fromParent, DBQuery::Get().HasRepeatingMatchFields(parent, children)) << c.predicates.size();
        EXPECT_EQ(c.fromChild, DBQuery::Get().HasRepeatingMatchFields(child, parents)) << c.predicates.size();
    }
    // Without a path between the occurrences: false.
    const HBSerialKey<5> loose = Occurrence(kTableB);
    EXPECT_FALSE(DBQuery::Get().HasRepeatingMatchFields(parent, loose));
}

}  // namespace
}  // namespace Quarn::TransactionTest
