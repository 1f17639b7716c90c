#include "Support/Locale/Locale_Languages.h"

namespace Quarn {

namespace {

// One instance per class, made on first request (thread-safe) and kept for the whole process.
template <class T>
International* Shared() {
    static T* const instance = new T();
    return instance;
}

}  // namespace

International* Locale::FixedInternationals(Type type) {
    switch (static_cast<int32_t>(type)) {
        case 2: return Shared<UnicodeRaw_International>();
        case 4: return Shared<Catalog_International>();
        case 30: return Shared<ITA_International>();
        case 16: return Shared<CAT_International>();
        case 17: return Shared<HRV_International>();
        case 18: return Shared<CES_International>();
        case 19: return Shared<DAN_International>();
        case 20: return Shared<NLD_International>();
        case 21: return Shared<ENG_International>();
        case 42: return Shared<SWE_qxi_International>();
        case 41: return Shared<SWE_International>();
        case 22: return Shared<FIN_International>();
        case 23: return Shared<FIN_qxi_International>();
        case 24: return Shared<FRA_International>();
        case 26: return Shared<DEU_dictionary_International>();
        case 25: return Shared<DEU_International>();
        case 27: return Shared<ELL_International>();
        case 28: return Shared<HUN_International>();
        case 29: return Shared<ISL_International>();
        case 31: return Shared<JPN_International>();
        case 32: return Shared<NOR_International>();
        case 33: return Shared<POL_International>();
        case 34: return Shared<POR_International>();
        case 35: return Shared<RON_International>();
        case 36: return Shared<RUS_International>();
        case 37: return Shared<SLK_International>();
        case 38: return Shared<SLV_International>();
        case 39: return Shared<SPA_International>();
        case 40: return Shared<SPA_traditional_International>();
        case 43: return Shared<TUR_International>();
        case 44: return Shared<UKR_International>();
        case 45: return Shared<CHI_International>();
        case 46: return Shared<CHI_stroke_International>();
        case 47: return Shared<HE_International>();
        case 48: return Shared<HI_International>();
        case 49: return Shared<AR_International>();
        case 50: return Shared<ET_International>();
        case 51: return Shared<LT_International>();
        case 52: return Shared<LV_International>();
        case 53: return Shared<SR_International>();
        case 54: return Shared<FA_International>();
        case 55: return Shared<BG_International>();
        case 56: return Shared<VI_International>();
        case 57: return Shared<TH_International>();
        case 58: return Shared<ELL_International_Mixed>();
        case 59: return Shared<BEN_International>();
        case 60: return Shared<TEL_International>();
        case 61: return Shared<MAR_International>();
        case 62: return Shared<TAM_International>();
        case 63: return Shared<GUJ_International>();
        case 64: return Shared<KAN_International>();
        case 65: return Shared<MAL_International>();
        case 67: return Shared<PAN_International>();
        default: return Shared<UnicodeStandard_International>();
    }
}

}  // namespace Quarn
