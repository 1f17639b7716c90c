#include "DBEngine/Schema/DBFontStyleTranslator.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "DBEngine/Catalogs/tests/CatalogTestSupport.h"
#include "DBEngine/Locks/tests/ScriptedLockManager.h"
#include "DBEngine/Schema/DBFontCatalog.h"
#include "HBAM/Keys/HBKeyWords.h"

namespace Quarn {
namespace {

using CatalogTest::Std;
using CatalogTest::Text;

constexpr uint16_t kNone = DBFontCatalog::kNoCodeSet;

// A source file and a destination file, each with a file user.
class DBFontStyleTranslatorTest : public CatalogTest::CatalogFile {
protected:
    void SetUp() override {
        CatalogTest::CatalogFile::SetUp();
        mOtherStorage = std::make_unique<HBFile>(PathOf("other.qx7"));
        ASSERT_TRUE(mOtherStorage->CreateOpen(nullptr));
        mOtherFile = std::make_unique<DBFile>(mOtherStorage.get());
        mOther = std::make_unique<DBFileUser>(Locale(Locale::kEnglish), &mSession, mOtherFile.get());
    }
    void TearDown() override {
        mOther.reset();
        mOtherFile.reset();
        mOtherStorage->Close();
        mOtherStorage.reset();
        CatalogTest::CatalogFile::TearDown();
    }
    static uint16_t Add(const DBFileUser& user, const char* name, uint16_t codeSet) {
        DBFontEntry entry(*user.GetFontCatalog(), KNull);
        EXPECT_EQ(entry.CreateNewEntry(Text(name), codeSet), 0);
        return entry.GetFontId();
    }
    static size_t Count(const DBFileUser& user) {
        std::unique_ptr<DBMemberTypedIterator<DBFontEntry>> it(user.GetFontCatalog()->MakeFontIterator());
        size_t n = 0;
        while (it->Next(1)) ++n;
        return n;
    }

    LockTest::ScriptedLockManager mLocks;
    std::unique_ptr<HBFile> mOtherStorage;
    std::unique_ptr<DBFile> mOtherFile;
    std::unique_ptr<DBFileUser> mOther;
};

TEST_F(DBFontStyleTranslatorTest, AFontTheDestinationHasKeepsItsIdThere) {
    const uint16_t helvetica = Add(*mUser, "Helvetica", 0);
    const uint16_t osaka = Add(*mUser, "Osaka", 4);
    const uint16_t symbol = Add(*mUser, "Symbol", kNone);
    Add(*mOther, "Osaka", 4);
    Add(*mOther, "Symbol", kNone);
    Add(*mOther, "Helvetica", 1);
    const uint16_t there = Add(*mOther, "Helvetica", 0);

    DBFontStyleTranslator translator(*mUser, *mOther);
    const struct {
        uint16_t source, destination;
    } cases[] = {{helvetica, there}, {osaka, 0}, {symbol, 1}};
    for (const auto& c : cases) EXPECT_EQ(translator.MapFontID(c.source), c.destination) << c.source;
    EXPECT_EQ(Count(*mOther), 4u);
}

TEST_F(DBFontStyleTranslatorTest, AFontTheDestinationLacksIsAddedOnce) {
    Add(*mUser, "Helvetica", 0);
    const uint16_t geneva = Add(*mUser, "Geneva", kNone);
    Add(*mOther, "Geneva", 0);  // another code set: no match

    DBFontStyleTranslator translator(*mUser, *mOther);
    EXPECT_EQ(translator.MapFontID(geneva), 1);
    EXPECT_EQ(translator.MapFontID(geneva), 1);  // found the second time
    EXPECT_EQ(Count(*mOther), 2u);
    DBFontEntry added(*mOther->GetFontCatalog(), 1);
    EXPECT_EQ(Std(added.GetName()), "Geneva");
    uint8_t codeSet = 0;
    EXPECT_FALSE(added.GetCodeSet(codeSet));
}

TEST_F(DBFontStyleTranslatorTest, OnlyStylesWithTheirFontSetChange) {
    Add(*mUser, "Helvetica", 0);
    const uint16_t courier = Add(*mUser, "Courier", 0);
    Add(*mOther, "Courier", 0);
    const std::unique_ptr<StyleTranslator> translator = mUser->MakeFontTranslator(*mOther);
    ASSERT_TRUE(translator);

    CharacterStyle set, unset;
    set.mFont = static_cast<int16_t>(courier);
    set.mMask.mBits = CharacterStyle::kMaskFont | CharacterStyle::kMaskSize;
    unset.mFont = static_cast<int16_t>(courier);
    unset.mMask.mBits = CharacterStyle::kMaskSize;
    translator->Translate(set);
    translator->Translate(unset);
    EXPECT_EQ(set.mFont, 0);
    EXPECT_EQ(set.mMask.mBits, CharacterStyle::kMaskFont | CharacterStyle::kMaskSize);
    EXPECT_EQ(unset.mFont, static_cast<int16_t>(courier));
    EXPECT_EQ(unset.mMask.mBits, CharacterStyle::kMaskSize);
    EXPECT_EQ(Count(*mOther), 1u);
}

TEST_F(DBFontStyleTranslatorTest, AnIdTheSourceLacksOrTheDestinationRefusesStays) {
    const uint16_t geneva = Add(*mUser, "Geneva", 0);
    DBFontStyleTranslator translator(*mUser, *mOther);
    EXPECT_EQ(translator.MapFontID(42), 42);  // no such font: nothing added
    EXPECT_EQ(Count(*mOther), 0u);
    mLocks.mConflicts = 3;  // the destination's table cannot be opened
    EXPECT_EQ(translator.MapFontID(geneva), geneva);
    EXPECT_EQ(Count(*mOther), 0u);
}

TEST_F(DBFontStyleTranslatorTest, NoTranslatorWithinOneFileOrWithoutAFile) {
    DBFileUser fileless(Locale(Locale::kEnglish));
    DBFileUser sameFile(Locale(Locale::kEnglish), &mSession, mFile.get());
    EXPECT_EQ(mUser->MakeFontTranslator(sameFile), nullptr);
    EXPECT_EQ(mUser->MakeFontTranslator(fileless), nullptr);
    EXPECT_EQ(fileless.MakeFontTranslator(*mUser), nullptr);
    EXPECT_NE(mUser->MakeFontTranslator(*mOther), nullptr);
}

}  // namespace
}  // namespace Quarn
