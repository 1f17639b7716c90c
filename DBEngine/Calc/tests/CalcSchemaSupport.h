/*
 * Adds named entries to a schema's catalogs and returns their keys for use in formulas. Both
 * helpers follow one path: open the catalog if needed, create an entry, name and define it, commit
 * it, then read its key. Failed steps are reported through EXPECT, so the helper carries on after
 * them.
 */
#pragma once
// Schema pieces the formula tests build: table occurrences and fields of a test file.

#include <gtest/gtest.h>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Schema/tests/SchemaTestSupport.h"
#include "HBAM/Keys/HBKeyWords.h"

namespace Quarn::CalcTest {

inline HBSerialKey<5> MakeOccurrence(DBSchema& schema, const char* name, const HBSerialKey<5>& table) {
    DBTableAliasCatalog& occurrences = schema.GetTableAliasCatalog();
    if (!occurrences.IsOpen()) {
        EXPECT_EQ(occurrences.Open(), 0);
    }
    DBTableAlias occurrence(occurrences, KNull);
    EXPECT_EQ(occurrence.Create(nullptr), 0);
    EXPECT_EQ(occurrence.SetName(CatalogTest::Text(name)), 0);
    HBSerialKey<5> local;
    // The definition pairs this key with the table's; here it is set to KLocalToFile.
    local = KLocalToFile;
    occurrence.SetDefinition(local, table);
    EXPECT_EQ(occurrence.Commit(true, nullptr), 0);
    HBSerialKey<5> key;
    key = occurrence.GetKey();
    return key;
}

// A summary field totals the field summarized.
inline HBSerialKey<5> MakeField(DBSchema& schema, const HBSerialKey<5>& table, const char* name, DBField::FieldType type,
                         const HBSerialKey<5>& summarized = HBSerialKey<5>()) {
    DBFieldCatalog* fields = schema.GetFieldCatalog(table, false);
    HBSerialKey<5> key;
    key = KUnknown;
    // Without a field catalog for the table the caller gets KUnknown back, and no test failure is
    // raised here.
    if (!fields) return key;
    // A table's first field creates its catalog, which must happen before opening it; later calls
    // find it ready.
    if (!fields->Exists()) {
        EXPECT_EQ(fields->Create(), 0);
    }
    if (!fields->IsOpen()) {
        EXPECT_EQ(fields->Open(), 0);
    }
    DBField field(*fields, KNull);
    EXPECT_EQ(field.Create(nullptr), 0);
    EXPECT_EQ(field.SetName(CatalogTest::Text(name)), 0) << name;
    field.SetFieldType(type);
    field.SetDataType(DBDataType(2));
    // The summary definition is stored before Commit; for other field types the summarized
    // argument is ignored.
    if (type == DBField::kSummary) {
        DBField::SummaryDef summary;
        HBSerialKey<5> unknown;
        unknown = KUnknown;
        // Names the field by key alone, at repetition 1, leaving its occurrence unknown.
        summary.mSummarized = DBFieldSpec(unknown, summarized, 1);
        summary.mAuxiliary = DBFieldSpec(unknown, unknown, 1);
        field.SetMemberData(KSummary, &summary, sizeof summary);
    }
    EXPECT_EQ(field.Commit(true, nullptr), 0);
    key = field.GetKey();
    return key;
}

}  // namespace Quarn::CalcTest
