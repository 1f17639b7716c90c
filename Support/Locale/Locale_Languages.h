#pragma once
// The fixed language classes: one shared, data-free instance per class answers a language's
// constant conventions (Locale::FixedInternationals makes it on first use). A class answers
// what it does not override as its base class does.

#include "Support/Locale/International.h"

namespace Quarn {

class UnicodeRaw_International : public International {
public:
    UnicodeRaw_International() : International(false) {}
    Locale::Type GetCountryCode() const override { return Locale::Type(2); }
};

class UnicodeStandard_International : public International {
public:
    UnicodeStandard_International() : International(false) {}
    Locale::Type GetCountryCode() const override { return Locale::Type(3); }
};

class Catalog_International : public International {
public:
    Catalog_International() : International(false) {}
    Locale::Type GetCountryCode() const override { return Locale::Type(4); }
};

class ITA_International : public International {
public:
    ITA_International() : International(false) {}
    Locale::Type GetCountryCode() const override { return Locale::Type(30); }
};

class CAT_International : public ITA_International {
public:
    CAT_International() = default;
    Locale::Type GetCountryCode() const override { return Locale::Type(16); }
};

class HRV_International : public International {
public:
    HRV_International() : International(false) {}
    Locale::Type GetCountryCode() const override { return Locale::Type(17); }
};

class CES_International : public International {
public:
    CES_International() : International(false) {}
    Locale::Type GetCountryCode() const override { return Locale::Type(18); }
};

class DAN_International : public International {
public:
    DAN_International() : International(false) {}
    Locale::Type GetCountryCode() const override { return Locale::Type(19); }
};

class NLD_International : public International {
public:
    NLD_International() : International(false) {}
    Locale::Type GetCountryCode() const override { return Locale::Type(20); }
};

class ENG_International : public International {
public:
    ENG_International() : International(false) {}
    Locale::Type GetCountryCode() const override { return Locale::Type(21); }
};

class SWE_qxi_International : public International {
public:
    SWE_qxi_International() : International(false) {}
    Locale::Type GetCountryCode() const override { return Locale::Type(42); }
};

class SWE_International : public SWE_qxi_International {
public:
    SWE_International() = default;
    Locale::Type GetCountryCode() const override { return Locale::Type(41); }
};

class FIN_International : public SWE_International {
public:
    FIN_International() = default;
    Locale::Type GetCountryCode() const override { return Locale::Type(22); }
};

class FIN_qxi_International : public SWE_qxi_International {
public:
    FIN_qxi_International() = default;
    Locale::Type GetCountryCode() const override { return Locale::Type(23); }
};

class FRA_International : public ITA_International {
public:
    FRA_International() = default;
    Locale::Type GetCountryCode() const override { return Locale::Type(24); }
};

class DEU_dictionary_International : public International {
public:
    DEU_dictionary_International() : International(false) {}
    Locale::Type GetCountryCode() const override { return Locale::Type(26); }
};

class DEU_International : public DEU_dictionary_International {
public:
    DEU_International() = default;
    Locale::Type GetCountryCode() const override { return Locale::Type(25); }
};

class ELL_International : public International {
public:
    ELL_International() : International(false) {}
    Locale::Type GetCountryCode() const override { return Locale::Type(27); }
};

class HUN_International : public International {
public:
    HUN_International() : International(false) {}
    Locale::Type GetCountryCode() const override { return Locale::Type(28); }
};

class ISL_International : public International {
public:
    ISL_International() : International(false) {}
    Locale::Type GetCountryCode() const override { return Locale::Type(29); }
};

class JPN_International : public International {
public:
    JPN_International() : International(false) {}
    Locale::Type GetCountryCode() const override { return Locale::Type(31); }
};

class NOR_International : public DAN_International {
public:
    NOR_International() = default;
    Locale::Type GetCountryCode() const override { return Locale::Type(32); }
};

class POL_International : public International {
public:
    POL_International() : International(false) {}
    Locale::Type GetCountryCode() const override { return Locale::Type(33); }
};

class POR_International : public International {
public:
    POR_International() : International(false) {}
    Locale::Type GetCountryCode() const override { return Locale::Type(34); }
};

class RON_International : public International {
public:
    RON_International() : International(false) {}
    Locale::Type GetCountryCode() const override { return Locale::Type(35); }
};

class RUS_International : public International {
public:
    RUS_International() : International(false) {}
    Locale::Type GetCountryCode() const override { return Locale::Type(36); }
};

class SLK_International : public International {
public:
    SLK_International() : International(false) {}
    Locale::Type GetCountryCode() const override { return Locale::Type(37); }
};

class SLV_International : public International {
public:
    SLV_International() : International(false) {}
    Locale::Type GetCountryCode() const override { return Locale::Type(38); }
};

class SPA_International : public International {
public:
    SPA_International() : International(false) {}
    Locale::Type GetCountryCode() const override { return Locale::Type(39); }
};

class SPA_traditional_International : public SPA_International {
public:
    SPA_traditional_International() = default;
    Locale::Type GetCountryCode() const override { return Locale::Type(40); }
};

class TUR_International : public International {
public:
    TUR_International() : International(false) {}
    Locale::Type GetCountryCode() const override { return Locale::Type(43); }
};

class UKR_International : public RUS_International {
public:
    UKR_International() = default;
    Locale::Type GetCountryCode() const override { return Locale::Type(44); }
};

class CHI_International : public UnicodeStandard_International {
public:
    CHI_International() = default;
    Locale::Type GetCountryCode() const override { return Locale::Type(45); }
};

class CHI_stroke_International : public CHI_International {
public:
    CHI_stroke_International() = default;
    Locale::Type GetCountryCode() const override { return Locale::Type(46); }
};

class HE_International : public International {
public:
    HE_International() : International(false) {}
    Locale::Type GetCountryCode() const override { return Locale::Type(47); }
};

class HI_International : public International {
public:
    HI_International() : International(false) {}
    Locale::Type GetCountryCode() const override { return Locale::Type(48); }
};

class AR_International : public International {
public:
    AR_International() : International(false) {}
    Locale::Type GetCountryCode() const override { return Locale::Type(49); }
};

class ET_International : public International {
public:
    ET_International() : International(false) {}
    Locale::Type GetCountryCode() const override { return Locale::Type(50); }
};

class LT_International : public International {
public:
    LT_International() : International(false) {}
    Locale::Type GetCountryCode() const override { return Locale::Type(51); }
};

class LV_International : public International {
public:
    LV_International() : International(false) {}
    Locale::Type GetCountryCode() const override { return Locale::Type(52); }
};

class SR_International : public RUS_International {
public:
    SR_International() = default;
    Locale::Type GetCountryCode() const override { return Locale::Type(53); }
};

class FA_International : public International {
public:
    FA_International() : International(false) {}
    Locale::Type GetCountryCode() const override { return Locale::Type(54); }
};

class BG_International : public RUS_International {
public:
    BG_International() = default;
    Locale::Type GetCountryCode() const override { return Locale::Type(55); }
};

class VI_International : public International {
public:
    VI_International() : International(false) {}
    Locale::Type GetCountryCode() const override { return Locale::Type(56); }
};

class TH_International : public International {
public:
    TH_International() : International(false) {}
    Locale::Type GetCountryCode() const override { return Locale::Type(57); }
};

class ELL_International_Mixed : public International {
public:
    ELL_International_Mixed() : International(false) {}
    Locale::Type GetCountryCode() const override { return Locale::Type(58); }
};

class BEN_International : public International {
public:
    BEN_International() : International(false) {}
    Locale::Type GetCountryCode() const override { return Locale::Type(59); }
};

class TEL_International : public International {
public:
    TEL_International() : International(false) {}
    Locale::Type GetCountryCode() const override { return Locale::Type(60); }
};

class MAR_International : public International {
public:
    MAR_International() : International(false) {}
    Locale::Type GetCountryCode() const override { return Locale::Type(61); }
};

class TAM_International : public International {
public:
    TAM_International() : International(false) {}
    Locale::Type GetCountryCode() const override { return Locale::Type(62); }
};

class GUJ_International : public International {
public:
    GUJ_International() : International(false) {}
    Locale::Type GetCountryCode() const override { return Locale::Type(63); }
};

class KAN_International : public International {
public:
    KAN_International() : International(false) {}
    Locale::Type GetCountryCode() const override { return Locale::Type(64); }
};

class MAL_International : public International {
public:
    MAL_International() : International(false) {}
    Locale::Type GetCountryCode() const override { return Locale::Type(65); }
};

class PAN_International : public International {
public:
    PAN_International() : International(false) {}
    Locale::Type GetCountryCode() const override { return Locale::Type(67); }
};

}  // namespace Quarn
