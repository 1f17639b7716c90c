/*
 * Keeps a locale as a state word plus a shared International, and answers identity, order and name
 * questions from them. A fixed language takes the shared rules object of its number; the system
 * number copies one process-wide locale that is built under a mutex on first use. The state word
 * is stored after the International and read before it, so a set state goes with an International
 * already in place. Comparisons try the cheap tests first (same object, unset, same International)
 * before they ask for digests or equivalence strings. One static table of rows serves the name
 * lookups in both directions.
 */
#include "Support/Locale/Locale.h"

#include <atomic>
#include <cstddef>

#include "Support/Locale/International.h"
#include "Support/Locale/Locale_Languages.h"
#include "Support/Runtime/Mutex.h"
#include "Support/Text/Unicode.h"

namespace Quarn {

namespace {

// A NUL-terminated UTF-16 copy of an ASCII literal, made at compile time.
template <size_t N>
struct Name16 {
    // N counts the literal's closing NUL: "Czech" gives N = 6, and units[5] is the 0 that ends the
    // name for its readers.
    unsigned short units[N];
    constexpr Name16(const char (&text)[N]) : units{} {  // NOLINT: built from literals
        // Going through unsigned char keeps a negative char from being sign-extended into a unit
        // such as 0xFFE9.
        for (size_t i = 0; i < N; ++i) units[i] = static_cast<unsigned char>(text[i]);
    }
};

// Names differ from row to row, but languages may repeat: Finnish and Finnish_Custom both carry
// the language "Finnish".
struct NameRow {
    Locale::Type type;
    const unsigned short* name;
    const unsigned short* language;
};

// Yields a pointer that stays valid for the whole process: the array is a static inside the
// lambda, and each use of the macro is a separate lambda with its own array. The unary plus turns
// the lambda into a plain function pointer, which is then called.
#define QX_NAME(text) (+[]() -> const unsigned short* { static constexpr Name16 n(text); return n.units; }())

// Row order matters to the language lookup, which returns the first match: a plain language has to
// stand before its variants, as German does before German_Dictionary.
const NameRow* NameTable(size_t& count) {
    static const NameRow rows[] = {
        {Locale::kUnicodeRaw, QX_NAME("Unicode_Raw"), QX_NAME("Unknown")},
        {Locale::kUnicodeStandard, QX_NAME("Unicode_Standard"), QX_NAME("Unknown")},
        {Locale::kCatalog, QX_NAME("Catalog"), QX_NAME("Unknown")},
        {Locale::kCatalan, QX_NAME("Catalan"), QX_NAME("Catalan")},
        {Locale::kCroatian, QX_NAME("Croatian"), QX_NAME("Croatian")},
        {Locale::kCzech, QX_NAME("Czech"), QX_NAME("Czech")},
        {Locale::kDanish, QX_NAME("Danish"), QX_NAME("Danish")},
        {Locale::kDutch, QX_NAME("Dutch"), QX_NAME("Dutch")},
        {Locale::kEnglish, QX_NAME("English"), QX_NAME("English")},
        {Locale::kFinnish, QX_NAME("Finnish"), QX_NAME("Finnish")},
        {Locale::kFinnishCustom, QX_NAME("Finnish_Custom"), QX_NAME("Finnish")},
        {Locale::kFrench, QX_NAME("French"), QX_NAME("French")},
        {Locale::kGerman, QX_NAME("German"), QX_NAME("German")},
        {Locale::kGermanDictionary, QX_NAME("German_Dictionary"), QX_NAME("German")},
        {Locale::kGreek, QX_NAME("Greek"), QX_NAME("Greek")},
        {Locale::kHungarian, QX_NAME("Hungarian"), QX_NAME("Hungarian")},
        {Locale::kIcelandic, QX_NAME("Icelandic"), QX_NAME("Icelandic")},
        {Locale::kItalian, QX_NAME("Italian"), QX_NAME("Italian")},
        {Locale::kJapanese, QX_NAME("Japanese"), QX_NAME("Japanese")},
        {Locale::kNorwegian, QX_NAME("Norwegian"), QX_NAME("Norwegian")},
        {Locale::kPolish, QX_NAME("Polish"), QX_NAME("Polish")},
        {Locale::kPortuguese, QX_NAME("Portuguese"), QX_NAME("Portuguese")},
        {Locale::kRomanian, QX_NAME("Romanian"), QX_NAME("Romanian")},
        {Locale::kRussian, QX_NAME("Russian"), QX_NAME("Russian")},
        {Locale::kSlovak, QX_NAME("Slovak"), QX_NAME("Slovak")},
        {Locale::kSlovenian, QX_NAME("Slovenian"), QX_NAME("Slovenian")},
        {Locale::kSpanish, QX_NAME("Spanish"), QX_NAME("Spanish")},
        {Locale::kSpanishTraditional, QX_NAME("Spanish_Traditional"), QX_NAME("Spanish")},
        {Locale::kSwedish, QX_NAME("Swedish"), QX_NAME("Swedish")},
        {Locale::kSwedishCustom, QX_NAME("Swedish_Custom"), QX_NAME("Swedish")},
        {Locale::kTurkish, QX_NAME("Turkish"), QX_NAME("Turkish")},
        {Locale::kUkrainian, QX_NAME("Ukrainian"), QX_NAME("Ukrainian")},
        {Locale::kChinese, QX_NAME("Chinese"), QX_NAME("Simplified Chinese")},
        {Locale::kChineseStroke, QX_NAME("Chinese_Stroke"), QX_NAME("Traditional Chinese")},
        {Locale::kHebrew, QX_NAME("Hebrew"), QX_NAME("Hebrew")},
        {Locale::kHindi, QX_NAME("Hindi"), QX_NAME("Hindi")},
        {Locale::kArabic, QX_NAME("Arabic"), QX_NAME("Arabic")},
        {Locale::kEstonian, QX_NAME("Estonian"), QX_NAME("Estonian")},
        {Locale::kLithuanian, QX_NAME("Lithuanian"), QX_NAME("Lithuanian")},
        {Locale::kLatvian, QX_NAME("Latvian"), QX_NAME("Latvian")},
        {Locale::kSerbian, QX_NAME("Serbian"), QX_NAME("Serbian")},
        {Locale::kPersian, QX_NAME("Persian"), QX_NAME("Persian")},
        {Locale::kBulgarian, QX_NAME("Bulgarian"), QX_NAME("Bulgarian")},
        {Locale::kVietnamese, QX_NAME("Vietnamese"), QX_NAME("Vietnamese")},
        {Locale::kThai, QX_NAME("Thai"), QX_NAME("Thai")},
        {Locale::kGreekMixed, QX_NAME("Greek_Mixed"), QX_NAME("Greek_Mixed")},
        {Locale::kBengali, QX_NAME("Bengali"), QX_NAME("Bengali")},
        {Locale::kTelugu, QX_NAME("Telugu"), QX_NAME("Telugu")},
        {Locale::kMarathi, QX_NAME("Marathi"), QX_NAME("Marathi")},
        {Locale::kTamil, QX_NAME("Tamil"), QX_NAME("Tamil")},
        {Locale::kGujarati, QX_NAME("Gujarati"), QX_NAME("Gujarati")},
        {Locale::kKannada, QX_NAME("Kannada"), QX_NAME("Kannada")},
        {Locale::kMalayalam, QX_NAME("Malayalam"), QX_NAME("Malayalam")},
        {Locale::kPanjabi, QX_NAME("Panjabi"), QX_NAME("Panjabi")},
    };
    // Taken from the array itself, so a new row needs no second edit.
    count = sizeof rows / sizeof rows[0];
    return rows;
}

#undef QX_NAME

// Linear search by number; null for a number without a row, such as kSystem (1) or 66.
const NameRow* FindRow(Locale::Type type) {
    size_t count = 0;
    const NameRow* rows = NameTable(count);
    for (size_t i = 0; i < count; ++i)
        if (rows[i].type == type) return &rows[i];
    return nullptr;
}

// The row of Unicode_Standard answers every unlisted number (and the system number).
const NameRow& RowOrStandard(Locale::Type type) {
    // The second FindRow is dereferenced unchecked, so the kUnicodeStandard row must stay in the
    // table.
    const NameRow* row = FindRow(type);
    return row ? *row : *FindRow(Locale::kUnicodeStandard);
}

}  // namespace

Locale::Locale(Type type) {
    if (type != kSystem) {
        // International first, state second: whoever sees kFixed must also find the rules object.
        mInternational.Set(FixedInternationals(type));
        SetVariation(kFixed);
        return;
    }
    // Double-checked building: the first look costs no lock once the system locale is set. Two
    // threads may both see kUnset there, so the look is repeated under the mutex and the later one
    // skips the building.
    Locale& system = SystemLocale();
    if (system.GetVariation() == kUnset) {
        MutexHolder hold(SystemMutex());
        if (system.GetVariation() == kUnset) {
            BuildSystemLocale(system);
            // A builder that could not read the platform leaves the standard rules.
            if (!system.mInternational) system.mInternational.Set(FixedInternationals(kUnicodeStandard));
            // Stored last, because other threads test this word without the mutex and go straight
            // on to copy the International.
            system.SetVariation(kSystemLocale);
        }
    }
    // Copies the state too, so the new locale reports kSystemLocale (2), not kFixed.
    Assign(system);
}

// A new object starts unset and without an International, so copying an unset locale returns early
// in Assign and leaves it unset.
Locale::Locale(const Locale& other) { Assign(other); }

// Defined here, where International is a complete type; Locale.h only declares its name.
Locale::~Locale() = default;

void Locale::Assign(const Locale& other) {
    // The state word is read first (acquire) so that the International it publishes is seen.
    const int32_t variation = other.GetVariation();
    // The same International in the same state (each value read from a file takes the
    // file's locale): nothing to publish.
    if (other.mInternational.Get() == mInternational.Get() && variation == GetVariation()) return;
    // The locale is marked unset while its pointer changes, so that the old state is not left
    // standing beside the new International. The new state follows once the pointer is in place.
    SetVariation(kUnset);
    mInternational.Set(other.mInternational.Get());
    SetVariation(variation);
}

void Locale::SetVariation(int32_t variation) {
    // The release store pairs with the acquire load in GetVariation: a thread that reads the new
    // state also sees the writes made before it, the International pointer among them.
    std::atomic_ref<int32_t>(mVariation).store(variation, std::memory_order_release);
}

// Changes the pointer alone; IsSet goes on answering from the old state word until SetVariation is
// called.
void Locale::SetInternational(International* international) { mInternational.Set(international); }

Locale::Type Locale::GetType() const {
    // Goes by the pointer, not by the state word. A system locale therefore reports the language
    // number of its rules object, not kSystem.
    const International* international = mInternational.Get();
    return international ? international->GetCountryCode() : Type(kUnset);
}

bool Locale::operator==(const Locale& other) const {
    if (this == &other) return true;
    // Two different unset locales are unequal; an unset one equals only itself.
    if (!IsSet() || !other.IsSet()) return false;
    if (mInternational.Get() == other.mInternational.Get()) return true;
    int order = 0;
    // Both parts are needed: order is also 0 when no digest could be made, and that must not count
    // as equal.
    return CompareRecordDigests(*this, other, order) && order == 0;
}

bool Locale::operator<(const Locale& other) const {
    const bool set = IsSet();
    const bool otherSet = other.IsSet();
    // Unset against set gives true; set against unset, and unset against unset, give false, so an
    // unset locale is never less than itself.
    if (!set || !otherSet) return !set && otherSet;
    if (mInternational.Get() == other.mInternational.Get()) return false;
    int order = 0;
    return CompareRecordDigests(*this, other, order) && order < 0;
}

bool Locale::Equivalent(const Locale& other) const {
    if (this == &other) return true;
    if (!IsSet() || !other.IsSet()) return false;
    if (mInternational.Get() == other.mInternational.Get()) return true;
    // Looser than ==: locales with different Internationals pass when their separators, date order
    // and clock markers match.
    return mInternational->GetEquivalenceString() == other.mInternational->GetEquivalenceString();
}

// Starts unset, which is how Locale(Type) knows that it still has to be built. Making it here with
// kSystem would call this function again while its static is being initialised.
Locale& Locale::SystemLocale() {
    // Never destroyed: locales may be copied from it while the process exits.
    static Locale* const system = new Locale();
    return *system;
}

Mutex& Locale::SystemMutex() {
    // Allocated and not deleted, like the system locale, so a first use of that locale late in
    // process exit still finds a mutex.
    static Mutex* const mutex = new Mutex();
    return *mutex;
}

const unsigned short* Locale::GetNonLocalizedName(Type type) { return RowOrStandard(type).name; }

const unsigned short* Locale::GetNonLocalizedLanguage(Type type) {
    const NameRow* row = FindRow(type);
    // Falls back to the kUnicodeRaw row, whose language is "Unknown", whereas GetNonLocalizedName
    // falls back to "Unicode_Standard".
    return row ? row->language : FindRow(kUnicodeRaw)->language;
}

Locale::Type Locale::GetTypeFromNonLocalizedName(const unsigned short* name) {
    // Null and unmatched names give 0, which is no row's type, so callers can test for it.
    if (!name) return Type(kUnset);
    size_t count = 0;
    const NameRow* rows = NameTable(count);
    for (size_t i = 0; i < count; ++i)
        if (Unicode::StringCompare(rows[i].name, name) == 0) return rows[i].type;
    return Type(kUnset);
}

Locale::Type Locale::GetTypeFromNonLocalizedLanguage(const unsigned short* language) {
    if (!language) return kUnicodeStandard;
    size_t count = 0;
    const NameRow* rows = NameTable(count);
    // The types without a language of their own ("Unknown") and Greek_Mixed answer 3.
    for (size_t i = 0; i < count; ++i) {
        if (rows[i].type < kCatalan || rows[i].type == kGreekMixed) continue;
        // The first row wins: "Spanish" gives kSpanish (39), not kSpanishTraditional (40).
        // "Chinese" is a name, not a language here, and ends at 3; "Simplified Chinese" gives 45.
        if (Unicode::StringCompare(rows[i].language, language) == 0) return rows[i].type;
    }
    return kUnicodeStandard;
}

bool Locale::GetBooleanBit(uint32_t word, int bit) {
    // Shifting a 32-bit word by a negative count or by 32 or more is undefined, so such bits are
    // turned away first. For word 6, bit 1 gives (6 >> 1) & 1 = 1, true.
    if (bit < 0 || bit >= 32) return false;
    return (word >> bit) & 1u;
}

void Locale::SetBooleanBit(uint32_t& word, int bit, bool value) {
    // An out-of-range bit leaves the word as it was. Clearing bit 2 of 5 gives 5 & ~4 = 1.
    if (bit < 0 || bit >= 32) return;
    if (value)
        word |= uint32_t(1) << bit;
    else
        word &= ~(uint32_t(1) << bit);
}

}  // namespace Quarn
