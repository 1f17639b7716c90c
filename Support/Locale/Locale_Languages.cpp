/*
 * Maps a locale type to the one shared object that implements its conventions. The switch picks a
 * class, and the Shared template creates that class's object the first time it is asked for and
 * returns the same pointer from then on. Languages that are never requested are never constructed,
 * and a type without a case gets the Unicode standard object.
 */
#include "Support/Locale/Locale_Languages.h"

namespace Quarn {

namespace {

// One instance per class, made on first request (thread-safe) and kept for the whole process.
template <class T>
International* Shared() {
    // Each T gets its own static, so two classes never share an object. Concurrent first calls
    // wait until one has finished constructing; if the constructor throws, the next call tries
    // again. The object is never deleted, so it stays usable even while other statics are being
    // destroyed at exit.
    static T* const instance = new T();
    return instance;
}

}  // namespace

// The result is shared and not owned by the caller: deleting it would leave a dangling pointer for
// later requests of the same type. It is never null, as the default case also returns an object.
International* Locale::FixedInternationals(Type type) {
    // Switching on an integer means the compiler can't warn about an enumerator that has no case.
    // A newly added language compiles without one and silently gets the default object, so add its
    // case here along with its class.
    switch (static_cast<int32_t>(type)) {
        case Locale::kUnicodeRaw: return Shared<UnicodeRaw_International>();
        case Locale::kCatalog: return Shared<Catalog_International>();
        case Locale::kItalian: return Shared<ITA_International>();
        case Locale::kCatalan: return Shared<CAT_International>();
        case Locale::kCroatian: return Shared<HRV_International>();
        case Locale::kCzech: return Shared<CES_International>();
        case Locale::kDanish: return Shared<DAN_International>();
        case Locale::kDutch: return Shared<NLD_International>();
        case Locale::kEnglish: return Shared<ENG_International>();
        case Locale::kSwedishCustom: return Shared<SWE_qxi_International>();
        case Locale::kSwedish: return Shared<SWE_International>();
        case Locale::kFinnish: return Shared<FIN_International>();
        case Locale::kFinnishCustom: return Shared<FIN_qxi_International>();
        case Locale::kFrench: return Shared<FRA_International>();
        case Locale::kGermanDictionary: return Shared<DEU_dictionary_International>();
        case Locale::kGerman: return Shared<DEU_International>();
        // kGreek and kGreekMixed lead to different classes and so to two objects, even though
        // their conventions are equal.
        case Locale::kGreek: return Shared<ELL_International>();
        case Locale::kHungarian: return Shared<HUN_International>();
        case Locale::kIcelandic: return Shared<ISL_International>();
        case Locale::kJapanese: return Shared<JPN_International>();
        case Locale::kNorwegian: return Shared<NOR_International>();
        case Locale::kPolish: return Shared<POL_International>();
        case Locale::kPortuguese: return Shared<POR_International>();
        case Locale::kRomanian: return Shared<RON_International>();
        case Locale::kRussian: return Shared<RUS_International>();
        case Locale::kSlovak: return Shared<SLK_International>();
        case Locale::kSlovenian: return Shared<SLV_International>();
        case Locale::kSpanish: return Shared<SPA_International>();
        case Locale::kSpanishTraditional: return Shared<SPA_traditional_International>();
        case Locale::kTurkish: return Shared<TUR_International>();
        case Locale::kUkrainian: return Shared<UKR_International>();
        case Locale::kChinese: return Shared<CHI_International>();
        case Locale::kChineseStroke: return Shared<CHI_stroke_International>();
        case Locale::kHebrew: return Shared<HE_International>();
        case Locale::kHindi: return Shared<HI_International>();
        case Locale::kArabic: return Shared<AR_International>();
        case Locale::kEstonian: return Shared<ET_International>();
        case Locale::kLithuanian: return Shared<LT_International>();
        case Locale::kLatvian: return Shared<LV_International>();
        case Locale::kSerbian: return Shared<SR_International>();
        case Locale::kPersian: return Shared<FA_International>();
        case Locale::kBulgarian: return Shared<BG_International>();
        case Locale::kVietnamese: return Shared<VI_International>();
        case Locale::kThai: return Shared<TH_International>();
        case Locale::kGreekMixed: return Shared<ELL_International_Mixed>();
        case Locale::kBengali: return Shared<BEN_International>();
        case Locale::kTelugu: return Shared<TEL_International>();
        case Locale::kMarathi: return Shared<MAR_International>();
        case Locale::kTamil: return Shared<TAM_International>();
        case Locale::kGujarati: return Shared<GUJ_International>();
        case Locale::kKannada: return Shared<KAN_International>();
        case Locale::kMalayalam: return Shared<MAL_International>();
        // Gets an object of its own despite sharing Gujarati's table, so its GetCountryCode still
        // answers kPanjabi.
        case Locale::kPanjabi: return Shared<PAN_International>();
        // All unlisted values, including numbers outside the enum, end up at this same object, so
        // callers can't tell from the pointer which unknown type was asked for.
        default: return Shared<UnicodeStandard_International>();
    }
}

}  // namespace Quarn
