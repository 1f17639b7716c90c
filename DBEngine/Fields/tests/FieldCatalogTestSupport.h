#pragma once
// A database file with one file user, a granting lock manager that records its calls, an
// open schema edit and a field catalog of one base table made in it, for the field catalog
// tests.

#include <cstring>
#include <memory>

#include "DBEngine/Catalogs/tests/CatalogTestSupport.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Locks/tests/ScriptedLockManager.h"
#include "DBEngine/Schema/DBSchema.h"

namespace Quarn::FieldCatalogTest {

using CatalogTest::Path;

// A table or field key of a serial value.
inline HBSerialKey<5> Key5(uint64_t serial) {
    HBSerialKey<5> key{std::in_place, 0};
    key.SetSerialKeyValue(serial);
    return key;
}

struct FieldSpecOf {
    const char* name;
    DBField::FieldType type;
    DBDataType data;
    unsigned long options = 0;
};

class FieldCatalogFile : public CatalogTest::CatalogFile {
protected:
    // The first base table's key: serial values from 0x80 00 up are base tables.
    static constexpr uint64_t kTable = 0x81;

    void SetUp() override {
        CatalogTest::CatalogFile::SetUp();
        OpenCatalog(false);
    }
    void TearDown() override {
        mCatalog = nullptr;
        mSchema.reset();
        CatalogTest::CatalogFile::TearDown();
    }
    // A new schema edit and a new, open field catalog of the table in it.
    void OpenCatalog(bool shadow, uint64_t table = kTable) {
        mCatalog = nullptr;
        mSchema = std::make_unique<DBSchema>(*mUser);
        ASSERT_EQ(mSchema->Open(), 0);
        mCatalog = new DBFieldCatalog(*mUser, Key5(table), shadow, mSchema.get());
        ASSERT_EQ(mCatalog->Create(), 0);
    }

    // A new field committed into the catalog's open edit; its serial value (0 on failure).
    uint64_t AddField(const FieldSpecOf& spec) {
        DBField field(*mCatalog, KNull);
        if (field.Create(nullptr) != 0) return 0;
        field.SetName(CatalogTest::Text(spec.name));
        field.SetFieldType(spec.type);
        field.SetDataType(spec.data);
        field.SetOptions(spec.options);
        if (field.Commit(true, nullptr) != 0) return 0;
        return field.GetKey().GetSerialKeyValue();
    }
    // A summary of a kind over a field of the same table.
    uint64_t AddSummary(const char* name, uint8_t kind, uint64_t summarized, DBDataType data) {
        DBField field(*mCatalog, KNull);
        if (field.Create(nullptr) != 0) return 0;
        field.SetName(CatalogTest::Text(name));
        field.SetFieldType(DBField::kSummary);
        field.SetDataType(data);
        DBField::SummaryDef def;
        def.mKind = kind;
        HBSerialKey<5> unknown;
        unknown = KUnknown;
        def.mSummarized = DBFieldSpec(unknown, Key5(summarized), 1);
        def.mAuxiliary = DBFieldSpec(unknown, unknown, 1);
        field.SetMemberData(KSummary, &def, sizeof def);
        if (field.Commit(true, nullptr) != 0) return 0;
        return field.GetKey().GetSerialKeyValue();
    }
    DBField Field(uint64_t serial) { return DBField(*mCatalog, CatalogTest::Serial(serial)); }

    LockTest::ScriptedLockManager mLocks;
    std::unique_ptr<DBSchema> mSchema;
    RefCountedObjPtr<DBFieldCatalog> mCatalog;
};

}  // namespace Quarn::FieldCatalogTest
