#pragma once
// A file with occurrences of two tables to join.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Schema/DBRelationCatalog.h"
#include "DBEngine/Schema/DBRelationGraph.h"
#include "DBEngine/Schema/tests/SchemaTestSupport.h"

namespace Quarn::SchemaTest {

// The schema edit holds the relationship catalog beside its occurrence catalog.
using RelationSchema = DBSchema;

class RelationFile : public SchemaFile {
protected:
    // The first relationship on the way between two occurrences, 0 for none.
    static uint64_t Next(const DBTableAliasCatalog& occurrences, const HBSerialKey<5>& from,
                         const HBSerialKey<5>& to) {
        HBKey<9> relation{std::in_place, 0};
        if (!occurrences.GetNextRelation(from, to, relation)) return 0;
        EXPECT_TRUE(relation.IsValidSerialKey());
        return relation.GetSerialKeyValue();
    }
    // The path table as it stands: from -> (to -> first relationship).
    static std::map<uint64_t, std::map<uint64_t, uint64_t>> Paths(const DBTableAliasCatalog& occurrences) {
        std::map<uint64_t, std::map<uint64_t, uint64_t>> table;
        std::vector<HBSerialKey<5>> connected;
        DBRelationGraph::GetConnectedAliases(occurrences, connected);
        for (const HBSerialKey<5>& from : connected) {
            std::vector<DBRelationGraph::Step> steps;
            DBRelationGraph::GetPaths(occurrences, from, steps);
            auto& row = table[from.GetSerialKeyValue()];
            for (const DBRelationGraph::Step& step : steps)
                row[step.mTableAlias.GetSerialKeyValue()] = step.mRelation.GetSerialKeyValue();
        }
        return table;
    }
    // An occurrence's links: neighbour -> relationship.
    static std::map<uint64_t, uint64_t> Links(DBTableAliasCatalog& occurrences, const HBSerialKey<5>& occurrence) {
        std::map<uint64_t, uint64_t> links;
        std::vector<DBRelationGraph::Step> steps;
        DBRelationGraph::GetLinks(DBTableAlias(occurrences, occurrence), steps);
        for (const DBRelationGraph::Step& step : steps)
            links[step.mTableAlias.GetSerialKeyValue()] = step.mRelation.GetSerialKeyValue();
        return links;
    }
    // Occurrences of table A, each committed in its own schema edit.
    std::vector<HBSerialKey<5>> AddOccurrences(int count) {
        MakeTable(kTableA);
        std::vector<HBSerialKey<5>> keys;
        for (int i = 0; i < count; ++i) keys.push_back(AddOccurrence(kTableA));
        return keys;
    }
    // A field definition stored straight into the file.
    void StoreField(const HBSerialKey<5>& table, uint64_t field, uint8_t type, uint8_t dataType,
                    unsigned long options = 0) {
        Put(MakePath({&table, &KCatalog, &KIndex}), KModCount, "\x02\x01\x01");
        DBField::FieldDefinition definition;
        definition.mFieldType = type;
        definition.mDataType = dataType;
        definition.mOptions = uint32_t(options);
        definition.mMaxRepetitions = 1;
        uint8_t bytes[DBField::FieldDefinition::kSize];
        definition.Write(bytes);
        const HBSerialKey<5> key = Key(field);
        const Path node = MakePath({&table, &KCatalog, &KItems, &key});
        Put(node, KType, std::string(reinterpret_cast<char*>(bytes), sizeof bytes));
        mUser->NotifyCatalogChange(node, true);
    }
};

}  // namespace Quarn::SchemaTest
