#pragma once
// A database file with one file user under the scripted lock manager, for the tests of the
// schema edit, table occurrences, dependency data and stored formulas: keys of tables and
// occurrences, occurrences made through a schema edit, and nodes written straight into
// the file.

#include <gtest/gtest.h>

#include <string>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Catalogs/tests/CatalogTestSupport.h"
#include "DBEngine/Locks/tests/ScriptedLockManager.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "HBAM/Positions/HBPosition.h"

namespace Quarn::SchemaTest {

using CatalogTest::MakePath;
using CatalogTest::Path;

inline HBSerialKey<5> Key(uint64_t value) {
    HBSerialKey<5> key{std::in_place, 0};
    key.SetSerialKeyValue(value);
    return key;
}

// Tables of the file: two-byte and three-byte serial forms.
inline const HBSerialKey<5> kTableA = Key(129);
inline const HBSerialKey<5> kTableB = Key(130);

class SchemaFile : public CatalogTest::CatalogFile {
protected:
    // Makes the node of a table's field catalog, which shows the table exists.
    void MakeTable(const HBSerialKey<5>& table) {
        HBPosition node(mStorage.get(), MakePath({&table, &KCatalog}));
        node.Disassociate();
    }
    // Stores bytes at a path of the database file, making the nodes above it.
    void Put(const Path& parent, const HBAbstractKey& key, const std::string& bytes) {
        HBPosition node(mStorage.get(), parent);
        ASSERT_TRUE(node.Put(key, bytes.data(), uint32_t(bytes.size())));
        node.Disassociate();
    }
    // A new occurrence of a table committed through a schema edit of its own.
    HBSerialKey<5> AddOccurrence(const HBSerialKey<5>& table, const HBAbstractKey& file = KLocalToFile) {
        DBSchema schema(*mUser);
        DBTableAliasCatalog& occurrences = schema.GetTableAliasCatalog();
        HBSerialKey<5> key{std::in_place, 0};
        EXPECT_EQ(occurrences.Open(), 0);
        DBTableAlias occurrence(occurrences, KNull);
        EXPECT_EQ(occurrence.Create(nullptr), 0);
        HBSerialKey<5> fileKey{std::in_place, 0};
        fileKey = file;
        occurrence.SetDefinition(fileKey, table);
        EXPECT_EQ(occurrence.Commit(true, nullptr), 0);
        key = occurrence.GetKey();
        EXPECT_EQ(schema.Commit(nullptr), 0);
        return key;
    }

    LockTest::ScriptedLockManager mLocks;
};

}  // namespace Quarn::SchemaTest
