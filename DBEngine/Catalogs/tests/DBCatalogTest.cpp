#include "DBEngine/Catalogs/DBCatalog.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Sessions/DBResource.h"
#include "HBAM/File/tests/HBTestSupport.h"
#include "HBAM/Tree/HPageLayer.h"
#include "Support/Text/unistring.h"

namespace Quarn {
namespace {

using Path = HBKey<HBAbstractKey::kMaxLength>;

Path Of(const HBAbstractKey& key) {
    Path path;
    path = key;
    return path;
}

Path Join(const HBAbstractKey& a, const HBAbstractKey& b) {
    Path path;
    path.Concat(a, b);
    return path;
}

// Table keys by their serial values. Base tables end where the three-byte serial form
// reaches first byte 0xD0, where occurrences begin.
const HBSerialKey<5> kFirstBaseTable(128);      // 80 00
const HBSerialKey<5> kLastBaseTable(1065087);   // CF FF FF
const HBSerialKey<5> kFirstOccurrence(1065088); // D0 00 00
const HBSerialKey<5> kSmallSerial(127);         // 7F
const HBSerialKey<5> kTemporaryTable(2113664);  // E0 00 00 00

struct KindRow {
    Path path;
    DBCatalog::Kind kind;
};

// A path of every catalog kind, both forms of the library.
std::vector<KindRow> KindRows() {
    return {
        {Of(KLayoutDefs), DBCatalog::kLayouts},
        {Of(KScriptDefs), DBCatalog::kScripts},
        {Of(KValueLists), DBCatalog::kValueLists},
        {Of(KFontList), DBCatalog::kFonts},
        {Join(kFirstBaseTable, KCatalog), DBCatalog::kFields},
        {Join(kLastBaseTable, KCatalog), DBCatalog::kFields},
        {Of(KTableCatalog), DBCatalog::kTables},
        {Of(KTableAliasCatalog), DBCatalog::kTableOccurrences},
        {Of(KRelationCatalog), DBCatalog::kRelationships},
        {Of(KLibrary), DBCatalog::kLibrary},
        {Join(kFirstBaseTable, KLibrary), DBCatalog::kLibrary},
        {Of(KFileReferences), DBCatalog::kFileReferences},
        {Of(HBKey<3>(0x40)), DBCatalog::kCustomMenuSets},
        {Of(HBKey<3>(0x41)), DBCatalog::kCustomMenus},
        {Of(KUserAccounts), DBCatalog::kAccounts},
        {Of(KPrivileges), DBCatalog::kPrivilegeSets},
        {Of(KPrivilegeExtensions), DBCatalog::kExtendedPrivileges},
        {Of(KAuthFiles), DBCatalog::kAuthorisedFiles},
        {Of(KGlobalFunctions), DBCatalog::kCustomFunctions},
    };
}

TEST(DBCatalog, TableKeysUsedHaveTheFirstBytesOfTheirKind) {
    EXPECT_EQ(kFirstBaseTable.mKeyString[2], 0x80);
    EXPECT_EQ(kLastBaseTable.mKeyString[2], 0xCF);
    EXPECT_EQ(kFirstOccurrence.mKeyString[2], 0xD0);
    EXPECT_EQ(kSmallSerial.mKeyString[2], 0x7F);
    EXPECT_EQ(kTemporaryTable.mKeyString[2], 0xE0);
}

TEST(DBCatalog, EveryCatalogPathHasItsKind) {
    for (const KindRow& row : KindRows()) EXPECT_EQ(DBCatalog::GetCatalogKind(row.path), row.kind) << row.path;
}

TEST(DBCatalog, PathsOfNoCatalogHaveNoKind) {
    Path deep;  // a base table, a step between, then the field catalog word
    deep.Concat(kFirstBaseTable, KItems, KCatalog);
    // A base table, then a last sub-key that claims more bytes than the key holds.
    const unsigned char damaged[] = {5, 2, 0x80, 0x00, 2, 0x03};
    Path bad;
    bad = damaged;
    const Path rows[] = {
        Of(KNull),
        Of(KCatalog),                        // the schema step alone
        Of(KAccess),                         // the parent of the access catalogs
        Join(KAccess, HBKey<3>(5)),            // no fifth access catalog
        Join(KCatalog, KItems),                // no such schema catalog
        Join(kFirstBaseTable, KIndex),         // a table's other nodes
        Join(kFirstOccurrence, KCatalog),      // an occurrence has no field catalog
        Join(kSmallSerial, KCatalog),
        Join(kTemporaryTable, KLibrary),
        Join(HBKey<3>(0x90), KCatalog),        // one byte of a two-byte serial form
        Of(kFirstBaseTable),                 // the table alone
        Join(KCatalog, kFirstBaseTable),
        bad,
    };
    for (const Path& path : rows) EXPECT_EQ(DBCatalog::GetCatalogKind(path), DBCatalog::kNoKind) << path;
    EXPECT_EQ(DBCatalog::GetCatalogKind(deep), DBCatalog::kFields);
}

// Opens the engine's resource file, built beside the test program, for one test.
class DBCatalogNames : public HBTest::EngineTest {
protected:
    void SetUp() override {
        unistring::SetupEncodingTable();
        HBTest::EngineTest::SetUp();
        HPageLayer::Install();
        ASSERT_TRUE(DBResource::OpenResource());
    }
    void TearDown() override {
        DBResource::CloseResource();
        HBTest::EngineTest::TearDown();
    }
};

TEST_F(DBCatalogNames, CatalogsAreNamedByTheEngineStringsOfTheirKind) {
    for (const KindRow& row : KindRows()) {
        const unistring catalog = DBCatalog::GetCatalogName(row.path, false);
        const unistring member = DBCatalog::GetCatalogName(row.path, true);
        EXPECT_FALSE(catalog.empty()) << row.path;
        EXPECT_FALSE(member.empty()) << row.path;
        EXPECT_EQ(catalog, DBResource::GetResourceString(148, row.kind, 1)) << row.path;
        EXPECT_EQ(member, DBResource::GetResourceString(149, row.kind, 1)) << row.path;
    }
}

TEST_F(DBCatalogNames, OtherPathsAreNamedByTheirKeyText) {
    struct Row {
        Path path;
        const wchar_t* text;
    };
    const Row rows[] = {
        {Of(KNull), L"<0>"},
        {Of(KCatalog), L"03"},
        {Join(KCatalog, KItems), L"03.05"},
        {Join(KAccess, HBKey<3>(5)), L"17.05"},
        // Below a base table only the last step is shown.
        {Join(kFirstBaseTable, KIndex), L"01"},
        {Join(kLastBaseTable, KModCount), L"FC"},
        // Below an occurrence or a temporary table the whole path.
        {Join(kFirstOccurrence, KCatalog), L"D00000.03"},
        {Join(kTemporaryTable, KLibrary), L"E0000000.1F"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(DBCatalog::GetCatalogName(row.path, false), unistring(row.text)) << row.path;
        EXPECT_EQ(DBCatalog::GetCatalogName(row.path, true), unistring(row.text)) << row.path;
    }
}

}  // namespace
}  // namespace Quarn
