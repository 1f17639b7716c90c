// Calculation texts of the XML forms checked against a file with a table occurrence and
// its fields: texts that do not parse are commented out, names are renamed through a remap.
#include <gtest/gtest.h>

#include "DBEngine/Calc/DBCalcScan.h"
#include "DBEngine/Calc/DBTableFieldNameRemap.h"
#include "DBEngine/Calc/tests/CalcSchemaSupport.h"
#include "DBEngine/Locks/tests/ScriptedLockManager.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBResource.h"
#include "QXScript/Profiles/ProfileXML.h"
#include "Support/Files/UniversalPath.h"

namespace Quarn {
namespace {

unistring U(const char* text) { return CatalogTest::Text(text); }

class ProfileCalcFile : public SchemaTest::SchemaFile {
protected:
    void SetUp() override {
        SchemaTest::SchemaFile::SetUp();
        UniversalPath strings;
        strings.SetCommandLineFormat(CatalogTest::Text(QX_STRS_FILE));
        ASSERT_TRUE(DBResource::OpenResource(strings));
        DBCalcScan::UnSetup();
        DBCalcScan::Setup();
        DBSchema schema(*mUser);
        ASSERT_EQ(schema.Open(), 0);
        mInvoices = CalcTest::MakeOccurrence(schema, "Invoices", HBSerialKey<5>(0x80));
        CalcTest::MakeField(schema, HBSerialKey<5>(0x80), "Total", DBField::kNormal);
        CalcTest::MakeField(schema, HBSerialKey<5>(0x80), "Unit Price", DBField::kNormal);
        ASSERT_EQ(schema.Commit(nullptr), 0);
    }
    void TearDown() override {
        DBCalcScan::UnSetup();
        DBResource::CloseResource();
        SchemaTest::SchemaFile::TearDown();
    }
    LockTest::ScriptedLockManager mLocks;
    HBSerialKey<5> mInvoices;
};

// The names of another file: "Price" is this file's "Unit Price".
struct Remap : DBTableFieldNameRemap {
    void RemapTableName(unistring&) const override {}
    void RemapFieldName(const HBSerialKey<5>&, unistring& name) const override {
        if (name == U("Price")) name = U("Unit Price");
    }
};

TEST_F(ProfileCalcFile, TextsThatDoNotParseBecomeCommentsAndRemapsRename) {
    const Remap remap;
    const struct {
        const char* in;
        bool remapped;
        const char* out;
        bool ok;
    } cases[] = {
        {"Total * 2", false, "Total * 2", true},
        {"Price * 2", false, "/*Price * 2*/", false},
        {"Price * 2", true, "Unit Price * 2", true},
        {"<![CDATA[Total\n+ 1]]>", false, "Total\r+ 1", true},
        {"Total +", true, "/*Total +*/", false},
    };
    for (const auto& c : cases) {
        unistring text = U(c.in);
        const DBError error =
            XMLGetCalcData(text, mUser->GetTableAliasCatalog(), mInvoices, true, false, c.remapped ? &remap : nullptr);
        EXPECT_EQ(error == 0, c.ok) << c.in;
        EXPECT_EQ(CatalogTest::Std(text), c.out) << c.in;
    }
    // Without comment-out the text stays as it was and the error is reported.
    unistring text = U("Price * 2");
    EXPECT_NE(XMLGetCalcData(text, mUser->GetTableAliasCatalog(), mInvoices, false, false, nullptr), 0);
    EXPECT_EQ(text, U("Price * 2"));
}

}  // namespace
}  // namespace Quarn
