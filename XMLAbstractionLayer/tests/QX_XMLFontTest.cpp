// Font nodes of styled text against a real file's font table: a node names a font by name
// and code set; reading it finds the same font in another file, or adds it there.

#include <gtest/gtest.h>

#include "DBEngine/Catalogs/tests/CatalogTestSupport.h"
#include "DBEngine/Locks/tests/ScriptedLockManager.h"
#include "DBEngine/Schema/DBFontCatalog.h"
#include "DBEngine/Sessions/DBResource.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "XMLAbstractionLayer/QX_XML.h"
#include "XMLAbstractionLayer/tests/XMLTestSupport.h"

namespace Quarn {
namespace {

using XMLTest::U;
using XMLTest::Utf8;

class QX_XMLFontTest : public CatalogTest::CatalogFile {
protected:
    void TearDown() override {
        DBResource::CloseResource();
        CatalogTest::CatalogFile::TearDown();
    }
    DBFontCatalog& Fonts() { return *mUser->GetFontCatalog(); }
    uint16_t Add(const char* name, uint16_t codeSet) {
        DBFontEntry entry(Fonts(), KNull);
        EXPECT_EQ(entry.CreateNewEntry(U(name), codeSet), 0);
        return entry.GetFontId();
    }
    std::string Written(const RefCountedObjPtr<QX_XML_Results>& tree) {
        QX_XML xml;
        unistring text;
        xml.WriteBuffer(*tree, text);
        return Utf8(text);
    }
    LockTest::ScriptedLockManager mLocks;
};

TEST_F(QX_XMLFontTest, SavedNodesNameTheFontAndItsCodeSet) {
    Add("Helvetica", DBFontEntry::kRoman);
    const uint16_t osaka = Add("Osaka", DBFontEntry::kJapanese);
    RefCountedObjPtr<QX_XML_Results> tree(new QX_XML_Results);
    QX_XML_Result* style = tree->AppendChild(U("Style"), U(""), nullptr, nullptr, true);
    tree->SaveLocalFontIDToFontNode(style, Fonts(), osaka);
    tree->SaveLocalFontIDToFontNode(style, Fonts(), 77);  // no such font
    EXPECT_EQ(Written(tree),
              "<Style><Font-family codeSet=\"ShiftJIS\" fontId=\"1\">Osaka</Font-family>"
              "<Font-family>Arial</Font-family></Style>");

    // Read back in the same file: the same id.
    QX_XML_Result* node = tree->GetFirstChild(style);
    EXPECT_EQ(tree->LoadLocalFontIDFromFontNode(node, Fonts()), osaka);
}

TEST_F(QX_XMLFontTest, ReadNodesFindTheFontByNameOrAddIt) {
    const uint16_t helvetica = Add("Helvetica", DBFontEntry::kRoman);
    const uint16_t osaka = Add("Osaka", DBFontEntry::kJapanese);
    RefCountedObjPtr<QX_XML_Results> tree(new QX_XML_Results);
    QX_XML_Result* style = tree->AppendChild(U("Style"), U(""), nullptr, nullptr, true);
    auto node = [&](const char* name, const char* id, const char* codeSet) {
        QX_XML_Result* n = tree->AppendChild(U("Font-family"), U(name), style, nullptr, false);
        if (id) tree->SetAttribute(U("fontId"), U(id), n);
        if (codeSet) tree->SetAttribute(U("codeSet"), U(codeSet), n);
        return n;
    };
    // The id names another font, or the code set differs: found by name and code set.
    EXPECT_EQ(tree->LoadLocalFontIDFromFontNode(node("Osaka", "0", "ShiftJIS"), Fonts()), osaka);
    EXPECT_EQ(tree->LoadLocalFontIDFromFontNode(node("Helvetica", "1", nullptr), Fonts()), helvetica);
    // Attribute names count exactly: "FONTID" is not the id.
    QX_XML_Result* upper = node("Osaka", nullptr, "ShiftJIS");
    tree->SetAttribute(U("FONTID"), U("1"), upper);
    EXPECT_EQ(tree->LoadLocalFontIDFromFontNode(upper, Fonts()), osaka);
    // A font the file does not have is added, once.
    const uint16_t added = tree->LoadLocalFontIDFromFontNode(node("Courier", "9", "Cyrillic"), Fonts());
    EXPECT_EQ(added, 2);
    DBFontEntry entry(Fonts(), added);
    EXPECT_EQ(Utf8(entry.GetName()), "Courier");
    uint8_t codeSet = 99;
    EXPECT_TRUE(entry.GetCodeSet(codeSet));
    EXPECT_EQ(codeSet, DBFontEntry::kCyrillic);
    EXPECT_EQ(tree->LoadLocalFontIDFromFontNode(node("Courier", nullptr, "Cyrillic"), Fonts()), added);
    EXPECT_EQ(tree->LoadLocalFontIDFromFontNode(nullptr, Fonts()), 0);
}

}  // namespace
}  // namespace Quarn
