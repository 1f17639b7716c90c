/*
 * Pins down how Locale picks, shares, compares and names its International objects. The tests
 * build Locale values from type numbers and read back the variation, the type and the
 * International pointer, so sharing is checked by address and by reference count. Two tests let
 * eight threads ask for the same types at once, and others look up names and languages in both
 * directions. The last test works on plain 32-bit words and needs no Locale object.
 */
#include "Support/Locale/Locale.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Support/Locale/International.h"

namespace Quarn {
namespace {

// Wraps the units in a unistring so that EXPECT_EQ compares text; two raw pointers would be
// compared by address.
unistring Name(const unsigned short* units) { return unistring(units); }

TEST(Locale, UnlistedTypesAreFixedAndReadBackAsUnicodeStandard) {
    // 5 and 15 are the ends of the gap between the named types 4 and 16, and 66 and 68 sit on
    // either side of 67. 3 is the standard type's own number, so it reads back unchanged.
    for (int type : {0, 3, 5, 15, 66, 68, 1000, -7}) {
        Locale locale(type);
        EXPECT_EQ(locale.GetVariation(), Locale::kFixed) << type;
        EXPECT_EQ(locale.GetType(), Locale::kUnicodeStandard) << type;
    }
}

TEST(Locale, SameTypeSharesOneInternationalAndIsEqual) {
    Locale a(Locale::kGerman);
    Locale b(Locale::kGerman);
    EXPECT_EQ(a.GetInternational(), b.GetInternational());
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a < b);
    EXPECT_FALSE(b < a);
    EXPECT_TRUE(a.Equivalent(b));
    EXPECT_EQ(a.GetType(), Locale::kGerman);
    EXPECT_TRUE(Locale(Locale::kGerman) != Locale(Locale::kFrench));
}

TEST(Locale, UnsetLocalesEqualOnlyThemselvesAndSortFirst) {
    Locale unset1;
    Locale unset2;
    Locale english(Locale::kEnglish);
    EXPECT_EQ(unset1.GetVariation(), Locale::kUnset);
    EXPECT_EQ(unset1.GetInternational(), nullptr);
    // With no International to ask, the type reads as 0, whereas a Locale built from type 0 reads
    // back as kUnicodeStandard.
    EXPECT_EQ(unset1.GetType(), Locale::Type(0));
    EXPECT_TRUE(unset1 == unset1);
    // Equality and order differ here: two unset locales are not equal, yet neither sorts before
    // the other, so a container ordered by < treats them as one key.
    EXPECT_FALSE(unset1 == unset2);
    EXPECT_FALSE(unset1 < unset2);
    EXPECT_FALSE(unset2 < unset1);
    EXPECT_TRUE(unset1 < english);
    EXPECT_FALSE(english < unset1);
    EXPECT_FALSE(english == unset1);
    EXPECT_TRUE(unset1.Equivalent(unset1));
    EXPECT_FALSE(unset1.Equivalent(unset2));
    EXPECT_FALSE(english.Equivalent(unset1));
}

TEST(Locale, CopiesHoldOneReferenceEach) {
    International* shared = Locale::FixedInternationals(Locale::kDanish);
    // Other holders may already have references to the shared object, so the counts below are
    // measured against this starting value.
    const int before = shared->GetRefCount();
    {
        Locale a(Locale::kDanish);
        Locale b(a);
        Locale c;
        c = b;
        c = c;  // self-assignment changes nothing
        EXPECT_EQ(shared->GetRefCount(), before + 3);
        EXPECT_EQ(c.GetVariation(), Locale::kFixed);
        // Assigning an unset Locale gives up the reference c held: a, b and c made before + 3, and
        // now only a and b remain.
        c = Locale();
        EXPECT_EQ(shared->GetRefCount(), before + 2);
        EXPECT_EQ(c.GetVariation(), Locale::kUnset);
        b = Locale(Locale::kNorwegian);
        EXPECT_EQ(shared->GetRefCount(), before + 1);
        EXPECT_EQ(b.GetType(), Locale::kNorwegian);
    }
    EXPECT_EQ(shared->GetRefCount(), before);
}

TEST(Locale, EquivalentWhenNumbersAndTimesReadAlike) {
    EXPECT_TRUE(Locale(Locale::kGerman).Equivalent(Locale(Locale::kGermanDictionary)));
    EXPECT_TRUE(Locale(Locale::kEnglish).Equivalent(Locale(Locale::kUnicodeStandard)));
    // Their currency symbols and month names differ, so Equivalent must leave those out;
    // separators and date order are the same for both.
    EXPECT_TRUE(Locale(Locale::kRussian).Equivalent(Locale(Locale::kUkrainian)));
    EXPECT_FALSE(Locale(Locale::kEnglish).Equivalent(Locale(Locale::kGerman)));
    EXPECT_FALSE(Locale(Locale::kGerman).Equivalent(Locale(Locale::kItalian)));  // "." against ":" in times
    EXPECT_FALSE(Locale(Locale::kEnglish).Equivalent(Locale(Locale::kUnicodeRaw)));
}

TEST(Locale, SystemLocaleIsBuiltOnceAndShared) {
    std::vector<Locale> locales(8);
    std::vector<std::thread> threads;
    // Each thread writes only its own element of a vector that is already full size, so no lock is
    // needed. The index is captured by value because the loop goes on changing i.
    for (int i = 0; i < 8; ++i) threads.emplace_back([&locales, i] { locales[i] = Locale(Locale::kSystem); });
    for (std::thread& t : threads) t.join();
    for (const Locale& locale : locales) {
        EXPECT_EQ(locale.GetVariation(), Locale::kSystemLocale);
        // Without this stop, eight null pointers would pass the address comparison below.
        ASSERT_NE(locale.GetInternational(), nullptr);
        EXPECT_EQ(locale.GetInternational(), locales[0].GetInternational());
        EXPECT_TRUE(locale == locales[0]);
    }
    // Asked directly, the system number has the standard rules.
    EXPECT_EQ(Locale::FixedInternationals(Locale::kSystem), Locale::FixedInternationals(Locale::kUnicodeStandard));
}

TEST(Locale, SharedInternationalsAreMadeOnceAcrossThreads) {
    std::vector<International*> seen(8 * 4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&seen, i] {
            // No earlier test in this file asks for these four types, so in file order the threads
            // compete to be the first to request them.
            const Locale::Type types[4] = {Locale::kHebrew, Locale::kThai, Locale::kTamil, Locale::kCatalan};
            for (int k = 0; k < 4; ++k) seen[i * 4 + k] = Locale::FixedInternationals(types[k]);
        });
    for (std::thread& t : threads) t.join();
    // Thread 0's four pointers sit in seen[0] to seen[3] and serve as the reference for the other
    // threads' groups of four.
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 4; ++k) EXPECT_EQ(seen[i * 4 + k], seen[k]);
}

TEST(Locale, NamesRoundTripForEveryNamedType) {
    for (int type = 2; type <= 70; ++type) {
        // The gaps are 5 to 15, 66 and 68 to 70. Their name falls back to the standard one, which
        // leads back to another number, so they cannot make the round trip.
        const bool named = type <= 4 || (type >= 16 && type <= 65) || type == 67;
        const unistring name = Name(Locale::GetNonLocalizedName(Locale::Type(type)));
        if (named) {
            EXPECT_EQ(Locale::GetTypeFromNonLocalizedName(Locale::GetNonLocalizedName(Locale::Type(type))), type)
                << type;
            EXPECT_EQ(Locale(Locale::Type(type)).GetType(), type);
        } else {
            EXPECT_EQ(name, unistring(L"Unicode_Standard")) << type;
            EXPECT_EQ(Name(Locale::GetNonLocalizedLanguage(Locale::Type(type))), unistring(L"Unknown")) << type;
        }
    }
}

TEST(Locale, NameLookups) {
    const struct {
        const wchar_t* name;
        int type;
    } byName[] = {{L"English", 21}, {L"english", 0}, {L"Unicode_Raw", 2}, {L"Catalog", 4}, {L"Panjabi", 67},
                  {L"Greek_Mixed", 58}, {L"Chinese_Stroke", 46}, {L"", 0}, {L"Englis", 0}, {L"English ", 0}};
    // Matching is exact: wrong case, a missing last letter or a trailing space all give 0.
    for (const auto& c : byName)
        EXPECT_EQ(Locale::GetTypeFromNonLocalizedName(unistring(c.name).c_str()), c.type)
            << unistring(c.name).ConvertToPlatformString();
    EXPECT_EQ(Locale::GetTypeFromNonLocalizedName(nullptr), 0);

    const struct {
        const wchar_t* language;
        int type;
    } byLanguage[] = {{L"German", 25},  {L"Finnish", 22}, {L"Spanish", 39}, {L"Swedish", 41},
                      {L"Simplified Chinese", 45}, {L"Traditional Chinese", 46}, {L"Greek_Mixed", 3},
                      {L"Unknown", 3},  {L"Greek", 27},   {L"german", 3},   {L"", 3}};
    // A failed language lookup gives 3, the standard type, not the 0 of a failed name lookup.
    // Greek_Mixed also gives 3, although type 58 reports that text as its language.
    for (const auto& c : byLanguage)
        EXPECT_EQ(Locale::GetTypeFromNonLocalizedLanguage(unistring(c.language).c_str()), c.type)
            << unistring(c.language).ConvertToPlatformString();

    EXPECT_EQ(Name(Locale::GetNonLocalizedName(Locale::kSystem)), unistring(L"Unicode_Standard"));
    EXPECT_EQ(Name(Locale::GetNonLocalizedLanguage(Locale::kSystem)), unistring(L"Unknown"));
    EXPECT_EQ(Name(Locale::GetNonLocalizedLanguage(Locale::kGreekMixed)), unistring(L"Greek_Mixed"));
    EXPECT_EQ(Name(Locale::GetNonLocalizedLanguage(Locale::kChinese)), unistring(L"Simplified Chinese"));
    EXPECT_EQ(Name(Locale::GetNonLocalizedName(Locale::kSwedishCustom)), unistring(L"Swedish_Custom"));
}

TEST(Locale, RuleWordBits) {
    EXPECT_TRUE(Locale::GetBooleanBit(0x80000000u, 31));
    EXPECT_FALSE(Locale::GetBooleanBit(0x80000000u, 30));
    EXPECT_TRUE(Locale::GetBooleanBit(1u, 0));
    // Shifting a 32-bit value by 32 or more, or by a negative count, is undefined in C++, so such
    // positions must read as false even when all bits are set.
    for (int bit : {32, 40, -1}) EXPECT_FALSE(Locale::GetBooleanBit(0xFFFFFFFFu, bit)) << bit;
    uint32_t word = 0;
    Locale::SetBooleanBit(word, 31, true);
    Locale::SetBooleanBit(word, 23, true);
    // Bit 31 is 0x80000000 and bit 23 is 0x00800000; clearing bit 31 next must leave bit 23 alone.
    EXPECT_EQ(word, 0x80800000u);
    Locale::SetBooleanBit(word, 31, false);
    EXPECT_EQ(word, 0x00800000u);
    for (int bit : {32, 40, -1}) {
        Locale::SetBooleanBit(word, bit, true);
        EXPECT_EQ(word, 0x00800000u) << bit;
    }
}

}  // namespace
}  // namespace Quarn
