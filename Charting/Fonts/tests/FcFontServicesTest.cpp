/*
 * Tests the font services on real font files: the mapping of face bits and code sets, the fallback
 * for unknown names, the collection search on good and damaged files, and the font cache alone, on
 * two threads and behind a catalog. Both fixtures require the test fonts, install the services in
 * SetUp and uninstall them in TearDown, so no test inherits another's services. The aliases and
 * FontCache::gFontCache belong to the process and outlast a fixture. The test of the cache alone
 * needs neither, as it builds its own cache and fonts whose files do not exist.
 */
#include "Charting/Fonts/FcFontServices.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "Charting/Kit/tests/KitFonts.h"
#include "Charting/Model/tests/ChartFileFixture.h"
#include "DBEngine/Schema/DBFontCatalog.h"
#include "Platform/Fonts/FontFiles.h"

namespace QXChart {
namespace {

using KitTest::Fonts;

std::string Utf8(const Quarn::unistring& u) {
    std::string s;
    u.ConvertToStdString(s, 1);
    return s;
}

class ChartFonts : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed ASSERT here skips the test body, but TearDown still runs.
        ASSERT_TRUE(Fonts::Get().ok);
        InstallChartFontServices();
    }
    void TearDown() override { FontServicesFactory::Install(nullptr); }
    FcFontServices mServices;
};

TEST_F(ChartFonts, FaceBitsAndCodeSetsMapToFontconfigsTerms) {
    struct Case {
        unsigned short face;
        FontTraits traits;
        // What GetFontFace must give for those traits. It differs from the input when bits are
        // lost, as with 0x0011, which comes back as 0.
        unsigned short back;
    };
    const Case cases[] = {
        {0x0000, {}, 0},
        {0x0100, {true, false, false, false}, 0x0100},
        {0x0300, {true, true, false, false}, 0x0300},
        {0x2000, {false, false, true, false}, 0x2000},
        {0x4000, {false, false, false, true}, 0x4000},
        {0x6200, {false, true, true, false}, 0x2200},  // condensed wins over extended
        {0x0011, {}, 0},
    };
    for (const Case& c : cases) {
        const FontTraits t = GetFontTraits(c.face);
        EXPECT_EQ(t.bold, c.traits.bold) << c.face;
        EXPECT_EQ(t.italic, c.traits.italic) << c.face;
        EXPECT_EQ(t.condensed, c.traits.condensed) << c.face;
        EXPECT_EQ(t.expanded, c.traits.expanded) << c.face;
        EXPECT_EQ(GetFontFace(t), c.back) << c.face;
    }
    // Any other code set follows the environment's locale, so its result would vary by machine and
    // no case here has one.
    const std::pair<unsigned char, const char*> languages[] = {{0, "en"}, {1, "el"}, {2, "ru"}, {3, "cs"},
                                                               {4, "ja"}, {5, "zh-tw"}, {6, "zh-cn"}, {11, "ko"}};
    for (const auto& [codeSet, language] : languages) EXPECT_EQ(GetLanguage(codeSet), language);
}

TEST_F(ChartFonts, FileNamesCarryTheFaceIndexOnlyInsideACollection) {
    const auto plain = mServices.GetFont(Quarn::XMLTest::U("DejaVu Sans"), 0, 0, 12);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(Utf8(plain->GetFileName()), Fonts::Get().dejavu);  // the whole path, not ASCII
    EXPECT_EQ(Utf8(plain->GetFamilyName()), "DejaVu Sans");
    // Metrics of 0 would mean that the font file could not be read. The bounds are loose, for a
    // font of size 12.
    EXPECT_GT(plain->GetAscent(), 9);
    EXPECT_GT(plain->GetDescent(), 1);
    const auto bold = mServices.GetFont(Quarn::XMLTest::U("DejaVu Sans"), 0, 0x100, 12);
    ASSERT_NE(bold, nullptr);
    EXPECT_EQ(Utf8(bold->GetFileName()), Fonts::Get().dejavuBold);
    EXPECT_EQ(bold->GetFontFace(), 0x100);
    const auto first = mServices.GetFont(Quarn::XMLTest::U("WenQuanYi Micro Hei"), 0, 0, 12);
    ASSERT_NE(first, nullptr);
    // This family is face 0 of its collection, so its name looks like that of a plain file; the
    // Mono family is face 1 and gets the suffix.
    EXPECT_EQ(Utf8(first->GetFileName()), Fonts::Get().wqy);
    const auto second = mServices.GetFont(Quarn::XMLTest::U("WenQuanYi Micro Hei Mono"), 0, 0, 12);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(Utf8(second->GetFileName()), Fonts::Get().wqy + "|1");
}

TEST_F(ChartFonts, UnknownNamesFallBackToAFontOfTheCodeSet) {
    // The direct lookup stops at null where GetFont below goes on to the language search.
    EXPECT_EQ(CreateFontFromQuickDrawName("No Such Family", 0, 0, 12), nullptr);
    const auto japanese = mServices.GetFont(Quarn::XMLTest::U("No Such Family"), 4, 0, 12);
    ASSERT_NE(japanese, nullptr);
    // Finding the path at position 0 is a prefix test, so either face of the collection passes,
    // with or without "|1" at the end.
    EXPECT_EQ(Utf8(japanese->GetFileName()).rfind(Fonts::Get().wqy, 0), 0u);
    const auto roman = mServices.GetFont(Quarn::XMLTest::U("No Such Family"), 0, 0x100, 12);
    ASSERT_NE(roman, nullptr);
    // The fallback keeps the bold bit because the bold sans-serif font covers English; the plain
    // query is not reached.
    EXPECT_EQ(Utf8(roman->GetFileName()), Fonts::Get().dejavuBold);
}

TEST_F(ChartFonts, PathsForFontNamesFollowTheChartAliases) {
    EXPECT_EQ(GetFontPathFromFontName("DejaVu Sans"), Fonts::Get().dejavu);
    // The result is the bare path: this function never adds a face index, even for a collection.
    for (const char* name : {"HiraKakuProN-W3", "HiraMinProN-W3", "STHeitiSC-Light", "AppleGothic"})
        EXPECT_EQ(GetFontPathFromFontName(name), Fonts::Get().wqy) << name;
    EXPECT_EQ(GetFontPathFromFontName(nullptr), "");
}

TEST_F(ChartFonts, TheCollectionIndexAgreesWithFontconfigForEveryFace) {
    int faces = 0;
    for (const auto& f : Quarn::Platform::Fonts::ListFontFiles()) {
        // The length is tested first because size() - 4 is unsigned and would wrap for a shorter
        // path.
        if (f.path.size() < 4 || f.path.substr(f.path.size() - 4) != ".ttc") continue;
        EXPECT_EQ(GetFontIndexFromTTCFile(f.path, f.postScriptName), f.index) << f.path << " " << f.postScriptName;
        ++faces;
    }
    // Guards against a loop that checked nothing because no collection was listed.
    EXPECT_GE(faces, 2);
    EXPECT_EQ(GetFontIndexFromTTCFile(Fonts::Get().dejavu, "DejaVuSans"), -1);  // not a collection
    EXPECT_EQ(GetFontIndexFromTTCFile(Fonts::Get().wqy, "NoSuchFace"), -1);
    EXPECT_EQ(GetFontIndexFromTTCFile("/no/such/file.ttc", "x"), -1);
}

TEST_F(ChartFonts, DamagedCollectionsGiveNoMatch) {
    const std::string good = KitTest::ReadFile(Fonts::Get().wqy);
    // The offsets below are read from this string without bounds checks, so a missing or stunted
    // file must stop the test here.
    ASSERT_GT(good.size(), 4096u);
    std::string psName;
    // The name of the second face is used, so a search has to get past the first face before it
    // can succeed.
    for (const auto& f : Quarn::Platform::Fonts::ListFontFiles())
        if (f.path == Fonts::Get().wqy && f.index == 1) psName = f.postScriptName;
    ASSERT_FALSE(psName.empty());
    // Takes its string by value and replaces as many bytes as it inserts, so the good copy stays
    // intact and all later offsets still hold.
    auto at = [](std::string s, size_t offset, std::string bytes) { return s.replace(offset, bytes.size(), bytes); };
    auto be32 = [&good](size_t o) {
        // Without the uint8_t casts, a byte of 0x80 or more would be sign-extended where char is
        // signed and spoil the higher bits.
        return uint32_t(uint8_t(good[o])) << 24 | uint32_t(uint8_t(good[o + 1])) << 16 |
               uint32_t(uint8_t(good[o + 2])) << 8 | uint8_t(good[o + 3]);
    };
    // Face offsets start at byte 12 and take 4 bytes each, so the second one is at 16.
    const uint32_t second = be32(16);
    // The second face's name table record.
    size_t nameRecord = 0;
    const unsigned tables = unsigned(uint8_t(good[second + 4])) << 8 | uint8_t(good[second + 5]);
    // Table records start 12 bytes into the face and take 16 bytes each, with the tag first and
    // the table's offset 8 bytes later.
    for (unsigned i = 0; i < tables; ++i)
        if (good.compare(second + 12 + 16 * i, 4, "name") == 0) nameRecord = second + 12 + 16 * i;
    // Zero can stand for not found, since the collection's header lies there and no table record
    // can.
    ASSERT_NE(nameRecord, 0u);
    const uint32_t nameTable = be32(nameRecord + 8);
    struct Case {
        const char* what;
        std::string bytes;
        bool mayStillFind;  // the damage lies beyond what the search reads
    };
    // The explicit length of 4 keeps the zero bytes, which would otherwise end the string at once.
    // The cut at second + 6 leaves the table count readable but none of the records. The two cases
    // that may still find the face only overstate a count, so the search can reach the face before
    // it runs out of file.
    const Case cases[] = {
        {"cut in the header", good.substr(0, 10), false},
        {"cut before the second offset table", good.substr(0, second + 6), false},
        {"a wrong tag", at(good, 0, "ttcX"), false},
        {"no fonts", at(good, 8, std::string("\0\0\0\0", 4)), false},
        {"one font only", at(good, 8, std::string("\0\0\0\1", 4)), false},
        {"an offset table past the end", at(good, 16, "\xFF\xFF\xFF\xF0"), false},
        {"a name table past the end", at(good, nameRecord + 8, "\xFF\xFF\xFF\xF0"), false},
        {"name strings past the end", at(good, nameTable + 4, "\xFF\xFF"), false},
        {"a huge name record count", at(good, nameTable + 2, "\xFF\xFF"), false},
        {"a huge font count", at(good, 8, "\x7F\xFF\xFF\xFF"), true},
        {"a huge table count", at(good, second + 4, "\xFF\xFF"), true},
    };
    for (const Case& c : cases) {
        const std::string path = Fonts::Get().dir + "/../damaged.ttc";
        // The temporary stream closes at the end of this statement, so the bytes are on file
        // before the search opens it. Opening also truncates, so a short case keeps no tail of a
        // longer one.
        std::ofstream(path, std::ios::binary) << c.bytes;
        const int index = GetFontIndexFromTTCFile(path, psName);
        if (c.mayStillFind) {
            EXPECT_TRUE(index == -1 || index == 1) << c.what;
        } else {
            EXPECT_EQ(index, -1) << c.what;
        }
    }
}

TEST(ChartFontCache, KeepsTenFontsMostRecentFirstAndSharesThemAcrossSizes) {
    FontCache cache;
    // A made-up address that serves only as part of the cache key; nothing may dereference it.
    const auto* user = reinterpret_cast<const Quarn::DBFileUser*>(0x1000);
    std::vector<std::shared_ptr<IFont>> fonts;
    for (int i = 0; i < 11; ++i) {
        FcFont::Description d;
        // No such file exists, so the fonts have metrics of 0 and are told apart by path.
        d.path = "/f" + std::to_string(i);
        fonts.push_back(std::make_shared<FcFont>(d));
        Quarn::CharacterStyle style;
        style.mFont = int16_t(i);
        style.mSize = int16_t(10 + i);
        if (i == 10) {
            // Asking for the first font moves it to the front, so the second is dropped.
            Quarn::CharacterStyle first;
            first.mSize = 99;
            EXPECT_EQ(cache.find(user, first), fonts[0]);
        }
        cache.add(user, style, fonts.back());
    }
    EXPECT_EQ(cache.size(), 10u);
    Quarn::CharacterStyle s;
    s.mSize = 50;  // the size is not part of the key
    EXPECT_EQ(cache.find(user, s), fonts[0]);
    s.mFont = 1;
    EXPECT_EQ(cache.find(user, s), nullptr);
    s.mFont = 2;
    EXPECT_EQ(cache.find(user, s), fonts[2]);
    // The face is part of the key, and so is the user, as the lookup with another address shows.
    s.mFace = 0x100;
    EXPECT_EQ(cache.find(user, s), nullptr);
    EXPECT_EQ(cache.find(reinterpret_cast<const Quarn::DBFileUser*>(0x2000), Quarn::CharacterStyle()), nullptr);
    // A font handed out outlives its entry.
    const std::shared_ptr<IFont> held = cache.find(user, Quarn::CharacterStyle());
    cache.clear();
    // The file cannot be opened, so the face index falls back to 0 and the path comes back without
    // a suffix.
    EXPECT_EQ(Utf8(held->GetFileName()), "/f0");
}

// Eleven fonts asked for on two threads: the cache drops entries while the other thread
// still uses the fonts it was given.
TEST_F(ChartFonts, ElevenFontsOnTwoThreads) {
    const char* names[] = {"DejaVu Sans", "DejaVu Serif", "DejaVu Sans Mono", "WenQuanYi Micro Hei",
                           "WenQuanYi Micro Hei Mono", "DejaVu Sans Condensed"};
    auto work = [&](int offset) {
        for (int round = 0; round < 20; ++round)
            for (int i = 0; i < 11; ++i) {
                // Numbers 0 to 5 are the six names in plain and 6 to 10 the first five in bold: 7
                // is DejaVu Serif bold. That makes eleven keys, one more than the cache holds, so
                // entries keep being dropped. The offset of 5 has the threads start at different
                // keys.
                const int n = (i + offset) % 11;
                Quarn::CharacterStyle style;
                style.mFont = int16_t(n);
                style.mFace = n >= 6 ? 0x100 : 0;
                const auto* user = reinterpret_cast<const Quarn::DBFileUser*>(0x1000);
                // Finding and adding are separate steps, so both threads may miss the same key and
                // each make a font; the test accepts either one.
                std::shared_ptr<IFont> font = FontCache::gFontCache.find(user, style);
                if (!font) {
                    font = mServices.GetFont(Quarn::XMLTest::U(names[n % 6]), 0, style.mFace, 12);
                    FontCache::gFontCache.add(user, style, font);
                }
                ASSERT_NE(font, nullptr);
                EXPECT_FALSE(font->GetFileName().empty());
            }
    };
    std::thread a(work, 0), b(work, 5);
    a.join();
    b.join();
    EXPECT_LE(FontCache::gFontCache.size(), FontCache::kCapacity);
    // The global cache outlives the test, so the entries under the made-up user are removed.
    FontCache::gFontCache.clear();
}

class ChartCatalogFonts : public Quarn::ChartTest::ChartFile {
protected:
    void SetUp() override {
        ASSERT_TRUE(Fonts::Get().ok);
        // The base fixture provides mFile, so it is set up before the services and torn down after
        // them.
        ChartFile::SetUp();
        InstallChartFontServices();
    }
    void TearDown() override {
        FontServicesFactory::Install(nullptr);
        ChartFile::TearDown();
    }
    uint16_t Add(const char* name, uint16_t codeSet) {
        Quarn::DBFontEntry entry(*mFile->GetFontCatalog(), Quarn::KNull);
        // EXPECT rather than ASSERT, because gtest's ASSERT returns without a value and cannot be
        // used in a function that returns one.
        EXPECT_EQ(int(entry.CreateNewEntry(Quarn::XMLTest::U(name), codeSet)), 0);
        return entry.GetFontId();
    }
};

TEST_F(ChartCatalogFonts, StylesFindTheirCatalogFontThroughTheCache) {
    const uint16_t sans = Add("DejaVu Sans", Quarn::DBFontCatalog::kNoCodeSet);
    // No Osaka font is expected among the test fonts; code set 4 leads the search to a Japanese
    // one.
    const uint16_t unknown = Add("Osaka", 4);
    IFontServices& services = FontServicesFactory::GetFontServices();
    Quarn::CharacterStyle style;
    style.mFont = int16_t(sans);
    style.mSize = 10;
    const auto a = services.GetFont(*mFile, style);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(Utf8(a->GetFileName()), Fonts::Get().dejavu);
    style.mSize = 30;
    EXPECT_EQ(services.GetFont(*mFile, style), a);  // the same cached font
    // A new face makes a new key, so the cached plain font must not be returned here.
    style.mFace = 0x100;
    const auto bold = services.GetFont(*mFile, style);
    ASSERT_NE(bold, nullptr);
    EXPECT_EQ(Utf8(bold->GetFileName()), Fonts::Get().dejavuBold);
    style.mFont = int16_t(unknown);
    style.mFace = 0;
    const auto japanese = services.GetFont(*mFile, style);
    ASSERT_NE(japanese, nullptr);
    EXPECT_EQ(Utf8(japanese->GetFileName()).rfind(Fonts::Get().wqy, 0), 0u);
    style.mFont = int16_t(unknown + 100);
    // An id that was never added to the catalog gives null: with no catalog entry there is no
    // fallback by language.
    EXPECT_EQ(services.GetFont(*mFile, style), nullptr);
}

}  // namespace
}  // namespace QXChart
