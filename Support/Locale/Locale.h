#pragma once
// The locale value every text, number, date and index operation carries: a state word and
// one shared International that answers the language questions.

#include <atomic>
#include <cstdint>

#include "Support/Runtime/RefCountedObj.h"

namespace Quarn {

class International;
class Mutex;
class SwapIStream;
class SwapOStream;
struct CRC;

class Locale {
public:
    // Language numbers. Every number not listed answers with the standard Unicode rules.
    enum Type : int32_t {
        kSystem = 1,
        kUnicodeRaw = 2,
        kUnicodeStandard = 3,
        kCatalog = 4,
        kCatalan = 16,
        kCroatian = 17,
        kCzech = 18,
        kDanish = 19,
        kDutch = 20,
        kEnglish = 21,
        kFinnish = 22,
        kFinnishCustom = 23,
        kFrench = 24,
        kGerman = 25,
        kGermanDictionary = 26,
        kGreek = 27,
        kHungarian = 28,
        kIcelandic = 29,
        kItalian = 30,
        kJapanese = 31,
        kNorwegian = 32,
        kPolish = 33,
        kPortuguese = 34,
        kRomanian = 35,
        kRussian = 36,
        kSlovak = 37,
        kSlovenian = 38,
        kSpanish = 39,
        kSpanishTraditional = 40,
        kSwedish = 41,
        kSwedishCustom = 42,
        kTurkish = 43,
        kUkrainian = 44,
        kChinese = 45,
        kChineseStroke = 46,
        kHebrew = 47,
        kHindi = 48,
        kArabic = 49,
        kEstonian = 50,
        kLithuanian = 51,
        kLatvian = 52,
        kSerbian = 53,
        kPersian = 54,
        kBulgarian = 55,
        kVietnamese = 56,
        kThai = 57,
        kGreekMixed = 58,
        kBengali = 59,
        kTelugu = 60,
        kMarathi = 61,
        kTamil = 62,
        kGujarati = 63,
        kKannada = 64,
        kMalayalam = 65,
        kPanjabi = 67,
    };

    // State words.
    enum Variation : int32_t {
        kUnset = 0,
        kFixed = 1,      // made from a language number other than the system's
        kSystemLocale = 2,  // the system locale, or a record identical to its record
        kRecord = 3,     // read from a stored locale record
    };

    // Unset: no International; equal only to itself.
    Locale() = default;
    // A fixed language (state 1) sharing the language's one International; kSystem gives
    // the system locale (state 2), built once per process on first use.
    explicit Locale(Type type);
    // The same from a plain language number, as case and text operations carry it.
    explicit Locale(int32_t type) : Locale(Type(type)) {}
    // Reads one stored locale record; a record identical to the system locale's record
    // shares the system locale's International (state 2), any other gives state 3.
    explicit Locale(SwapIStream& stream);
    Locale(const Locale& other);
    // Assigning the International in the state it already has (every value read from a
    // file takes the file's locale) publishes nothing.
    Locale& operator=(const Locale& other) {
        if (this == &other) return *this;
        // The state word first (acquire), so that the International it publishes is seen.
        const int32_t variation = other.GetVariation();
        if (other.mInternational.Get() != mInternational.Get() || variation != GetVariation()) Assign(other);
        return *this;
    }
    ~Locale();

    // Same object, same International, or (both set) identical record digests.
    bool operator==(const Locale& other) const;
    bool operator!=(const Locale& other) const { return !(*this == other); }
    // Unset sorts before set; two set locales with different Internationals order by their
    // record digests, bytewise. Two unset locales are not ordered.
    bool operator<(const Locale& other) const;
    // Numbers and times written in one read the same in the other (same separators, date
    // order and clock markers), whatever the collation.
    bool Equivalent(const Locale& other) const;

    int32_t GetVariation() const {
        return std::atomic_ref<int32_t>(const_cast<int32_t&>(mVariation)).load(std::memory_order_acquire);
    }
    bool IsSet() const { return GetVariation() != kUnset; }
    // The International's language number; kUnset (0) for an unset locale.
    Type GetType() const;
    // Null only when unset.
    International* GetInternational() const { return mInternational.Get(); }
    const International& operator*() const { return *mInternational; }
    const International* operator->() const { return mInternational.Get(); }

    // The stored locale record.
    void Write(SwapOStream& stream) const;
    void Read(SwapIStream& stream);
    void GetCRC(CRC& crc) const;
    // Digest of the whole stream, first byte to end; the read position is kept.
    static void StreamCRC(SwapIStream& stream, CRC& crc);

    // The one shared International of a language number's class, created on first
    // request. No reference is added; the object lives for the whole process.
    static International* FixedInternationals(Type type);
    // Fixed English names (NUL-terminated UTF-16).
    static const unsigned short* GetNonLocalizedName(Type type);
    static const unsigned short* GetNonLocalizedLanguage(Type type);
    // kUnset (0) when no name matches exactly.
    static Type GetTypeFromNonLocalizedName(const unsigned short* name);
    // kUnicodeStandard when no language name matches exactly.
    static Type GetTypeFromNonLocalizedLanguage(const unsigned short* language);
    // Bits of a 32-bit rule word, 0 = least significant; bit numbers of 32 or more read
    // as false and are never written.
    static bool GetBooleanBit(uint32_t word, int bit);
    static void SetBooleanBit(uint32_t& word, int bit, bool value);

private:
    // Shares other's International and state word.
    void Assign(const Locale& other);
    void SetVariation(int32_t variation);
    void SetInternational(International* international);

    // The process's system locale: unset until first built, then state 2 for good. The
    // state word is published with release order after the International is in place.
    static Locale& SystemLocale();
    // Guards the building of the system locale and comparisons of records with it.
    static Mutex& SystemMutex();
    // Called once, under SystemMutex, while the system locale is unset: makes `system`
    // hold the International of the platform's current settings. The caller then sets
    // the state word to 2. Provided by the system-locale code.
    static void BuildSystemLocale(Locale& system);
    // Orders two set locales with different Internationals by their record digests:
    // false when no digest can be made (then they are neither equal nor ordered),
    // otherwise true with order < 0, 0 or > 0. Provided by the record code.
    static bool CompareRecordDigests(const Locale& a, const Locale& b, int& order);

    int32_t mVariation = kUnset;
    RefCountedObjPtr<International> mInternational;
};

}  // namespace Quarn
