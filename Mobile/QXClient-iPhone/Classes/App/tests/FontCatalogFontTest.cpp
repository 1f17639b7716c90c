#include <gtest/gtest.h>
#include <pango/pango.h>

#include "DBEngine/Catalogs/tests/CatalogTestSupport.h"
#include "DBEngine/Locks/tests/ScriptedLockManager.h"
#include "DBEngine/Schema/DBFontCatalog.h"
#include "DBEngine/Sessions/DBResource.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Support/Text/TextStyle.h"

namespace Quarn {
namespace {

class FontCatalogFont : public CatalogTest::CatalogFile {
protected:
    void TearDown() override {
        DBResource::CloseResource();
        CatalogTest::CatalogFile::TearDown();
    }
    uint16_t Add(const char* name) {
        DBFontEntry entry(*mUser->GetFontCatalog(), KNull);
        EXPECT_EQ(entry.CreateNewEntry(CatalogTest::Text(name), 0), 0);
        return entry.GetFontId();
    }
    std::string Describe(const CharacterStyle& style, float scale) {
        PangoFontDescription* d = FontForCharacterStyle(style, *mUser->GetFontCatalog(), scale);
        char* text = pango_font_description_to_string(d);
        std::string s = text;
        g_free(text);
        pango_font_description_free(d);
        return s;
    }
    LockTest::ScriptedLockManager mLocks;  // the locks a new font entry takes
};

// The style's font id names the font in the file's own table; the face bits pick its face.
TEST_F(FontCatalogFont, AStylesFontComesFromTheFilesFontTable) {
    CharacterStyle style;
    style.mFont = int16_t(Add("DejaVuSerif"));
    style.mSize = 14;
    style.mFace = CharacterStyle::kFaceBold | CharacterStyle::kFaceItalic;
    EXPECT_EQ(Describe(style, 2.0f), "DejaVu Serif Bold Italic 28px");
    style.mFace = 0;
    EXPECT_EQ(Describe(style, 1.0f), "DejaVu Serif 14px");
    style.mFont = int16_t(Add("ArialMT"));  // not installed here: the system font
    style.mFace = CharacterStyle::kFaceBold;
    EXPECT_EQ(Describe(style, 1.0f), "Sans Bold 14px");
}

}  // namespace
}  // namespace Quarn
