/*
 * Declares one International subclass per language, each giving its number through GetCountryCode
 * and overriding only what should differ from its base. Many expand QX_LANGUAGE_CONVENTIONS, whose
 * bodies come from a table per class, as in Locale_Romance.cpp; what that set leaves out, such as
 * word breaking, still comes from the C++ base. The choice of base class therefore matters: moving
 * a class to another base can change its behaviour though none of its own overrides change. The
 * language number also leads back here, since a stored record keeps it and Saved_International
 * finds through it the fixed class for rules the record does not hold.
 */
#pragma once
// The fixed language classes: one shared, data-free instance per class answers a language's
// constant conventions (Locale::FixedInternationals makes it on first use). A class answers
// what it does not override as its base class does; classes that override nothing exist for
// their language number and their sort order.

#include "Support/Locale/International.h"

namespace Quarn {

// The date, time, number and name conventions a language class answers from its table.
#define QX_LANGUAGE_CONVENTIONS                                                   \
    int GetDateOrder() const override;                                          \
    DateElement GetDateElement(int i) const override;                           \
    bool HourLeadingZero() const override;                                      \
    bool DayLeadingZero() const override;                                       \
    bool MonthLeadingZero() const override;                                     \
    bool ShowCentury() const override;                                          \
    bool AMPMFormat() const override;                                           \
    bool NumLeadingZero() const override;                                       \
    bool Metric() const override;                                               \
    unsigned short GetGeneralSeparator() const override;                        \
    unsigned short GetLeadingSmartQuote() const override;                       \
    unsigned short GetTrailingSmartQuote() const override;                      \
    unsigned short GetDateSeparator() const override;                           \
    unsigned short GetTimeSeparator() const override;                           \
    unistring GetAMString() const override;                                     \
    unistring GetPMString() const override;                                     \
    unistring Get24HrString() const override;                                   \
    unistring GetDayName(int day) const override;                               \
    unistring GetAbbreviatedDayName(int day) const override;                    \
    unistring GetMonthName(int month) const override;                           \
    unistring GetAbbreviatedMonthName(int month) const override;                \
    unistring GetQuarterName(int quarter) const override;                       \
    unistring GetAbbreviatedQuarterName(int quarter) const override;            \
    unistring GetDateElementSeparator(int i) const override;                    \
    unsigned short GetDecimalPoint() const override;                            \
    unsigned short GetThousandsSeparator() const override;                      \
    unistring GetCurrencySymbol() const override;                               \
    bool IsCurrencyLeading() const override;

// Overrides single conventions instead of expanding the macro, so it needs no table: day and month
// names, quotes and currency sign stay those of International.
class UnicodeRaw_International : public International {
public:
    // Classes directly below International pass false here, while Saved_International passes true.
    // Classes below another language class default their constructor and get the false from the
    // root of their chain.
    UnicodeRaw_International() : International(false) {}
    // Locale::Write stores this number and reading looks up a fixed class by it, so a changed
    // answer changes which rules existing records get.
    Locale::Type GetCountryCode() const override;
    int GetDateOrder() const override;
    bool HourLeadingZero() const override;
    bool DayLeadingZero() const override;
    bool MonthLeadingZero() const override;
    bool ShowCentury() const override;
    bool AMPMFormat() const override;
    // Outside QX_LANGUAGE_CONVENTIONS, as is MustUseSeconds below: the classes that expand the
    // macro take both answers from International.
    bool MustUseDateSeparator() const override;
    unsigned short GetDateSeparator() const override;
    bool MustUseSeconds() const override;
    unsigned short GetThousandsSeparator() const override;
    // Words are runs between spaces and line or paragraph separators; punctuation joins.
    bool IsWordBreak(const unsigned short* text, unsigned long length, unsigned long pos) const override;
    // Begin and end are overridden together with the break test so that the three share one idea
    // of a word; change them together.
    bool IsWordBegin(const unsigned short* text, unsigned long length, unsigned long pos) const override;
    bool IsWordEnd(const unsigned short* text, unsigned long length, unsigned long pos) const override;
};

// Adds only a number to International. It is the base of the CHI classes, so an override added
// here reaches them unless their convention set replaces it.
class UnicodeStandard_International : public International {
public:
    UnicodeStandard_International() : International(false) {}
    Locale::Type GetCountryCode() const override;
};

// Derives from International directly, so overrides added to UnicodeStandard_International do not
// reach it.
class Catalog_International : public International {
public:
    Catalog_International() : International(false) {}
    Locale::Type GetCountryCode() const override;
};

// Also the base of the Catalan and French classes, which get the full-stop rule below from it. Its
// table values do not reach them, because both declare the convention set anew.
class ITA_International : public International {
public:
    ITA_International() : International(false) {}
    Locale::Type GetCountryCode() const override;
    // The macro ends in its own semicolon and only declares; QX_DEFINE_LANGUAGE_CONVENTIONS in
    // Locale_Romance.cpp supplies the bodies from kITA. A class that expands one without the other
    // does not build.
    QX_LANGUAGE_CONVENTIONS
    // Only full stops join letters: an elided article (l'amico) is a word of its own.
    bool IsAlphabeticWordBreakException(unsigned short ch) const override;
};

// The Italian base supplies the full-stop rule, to which the override below adds one character;
// dates, numbers and names come from the Catalan table.
class CAT_International : public ITA_International {
public:
    CAT_International() = default;
    Locale::Type GetCountryCode() const override;
    QX_LANGUAGE_CONVENTIONS
    // The middle dot of the geminated l (col·legi) joins letters too.
    bool IsAlphabeticWordBreakException(unsigned short ch) const override;
};

// Typical of the classes with just a number and the macro: conventions from a table, word and
// sorting behaviour from International.
class HRV_International : public International {
public:
    HRV_International() : International(false) {}
    Locale::Type GetCountryCode() const override;
    QX_LANGUAGE_CONVENTIONS
};

class CES_International : public International {
public:
    CES_International() : International(false) {}
    Locale::Type GetCountryCode() const override;
    QX_LANGUAGE_CONVENTIONS
};

// Also the base of NOR_International, so an override added here outside the convention set changes
// Norwegian too.
class DAN_International : public International {
public:
    DAN_International() : International(false) {}
    Locale::Type GetCountryCode() const override;
    QX_LANGUAGE_CONVENTIONS
};

class NLD_International : public International {
public:
    NLD_International() : International(false) {}
    Locale::Type GetCountryCode() const override;
    QX_LANGUAGE_CONVENTIONS
};

// Has no convention set, so the defaults of International are the English answers. Changing those
// defaults changes English along with the other classes that skip the macro, such as
// HI_International.
class ENG_International : public International {
public:
    ENG_International() : International(false) {}
    Locale::Type GetCountryCode() const override;
};

// Root of the Swedish and Finnish classes. SWE_International and FIN_qxi_International derive from
// it directly, FIN_International by way of SWE_International.
class SWE_qxi_International : public International {
public:
    SWE_qxi_International() : International(false) {}
    Locale::Type GetCountryCode() const override;
    QX_LANGUAGE_CONVENTIONS
};

// Gives the conventions of its base unchanged. GetCountryCode is virtual, so base code that asks
// for the number still gets the one of this class.
class SWE_International : public SWE_qxi_International {
public:
    SWE_International() = default;
    Locale::Type GetCountryCode() const override;
};

// No Swedish table value shows through, since the macro overrides the whole set again; only
// behaviour outside the set is inherited.
class FIN_International : public SWE_International {
public:
    FIN_International() = default;
    Locale::Type GetCountryCode() const override;
    QX_LANGUAGE_CONVENTIONS
};

// Sits directly on SWE_qxi_International, so an override added to SWE_International reaches
// FIN_International but not this class.
class FIN_qxi_International : public SWE_qxi_International {
public:
    FIN_qxi_International() = default;
    Locale::Type GetCountryCode() const override;
    QX_LANGUAGE_CONVENTIONS
};

// Declares no word rule, so the Italian one applies: an apostrophe is no exception that joins
// letters, and l'ami is split as l'amico is.
class FRA_International : public ITA_International {
public:
    FRA_International() = default;
    Locale::Type GetCountryCode() const override;
    QX_LANGUAGE_CONVENTIONS
};

// Its convention set answers for both German classes, so a value changed for this one changes
// DEU_International as well.
class DEU_dictionary_International : public International {
public:
    DEU_dictionary_International() : International(false) {}
    Locale::Type GetCountryCode() const override;
    QX_LANGUAGE_CONVENTIONS
};

// Differs from its base by the language number alone, which is enough to give the two different
// stored records.
class DEU_International : public DEU_dictionary_International {
public:
    DEU_International() = default;
    Locale::Type GetCountryCode() const override;
};

class ELL_International : public International {
public:
    ELL_International() : International(false) {}
    Locale::Type GetCountryCode() const override;
    QX_LANGUAGE_CONVENTIONS
};

class HUN_International : public International {
public:
    HUN_International() : International(false) {}
    Locale::Type GetCountryCode() const override;
    QX_LANGUAGE_CONVENTIONS
};

class ISL_International : public International {
public:
    ISL_International() : International(false) {}
    Locale::Type GetCountryCode() const override;
    QX_LANGUAGE_CONVENTIONS
};

class JPN_International : public International {
public:
    JPN_International() : International(false) {}
    Locale::Type GetCountryCode() const override;
    QX_LANGUAGE_CONVENTIONS
};

// Replaces the complete Danish convention set; only rules outside the set come through
// DAN_International.
class NOR_International : public DAN_International {
public:
    NOR_International() = default;
    Locale::Type GetCountryCode() const override;
    QX_LANGUAGE_CONVENTIONS
};

class POL_International : public International {
public:
    POL_International() : International(false) {}
    Locale::Type GetCountryCode() const override;
    QX_LANGUAGE_CONVENTIONS
};

class POR_International : public International {
public:
    POR_International() : International(false) {}
    Locale::Type GetCountryCode() const override;
    QX_LANGUAGE_CONVENTIONS
};

class RON_International : public International {
public:
    RON_International() : International(false) {}
    Locale::Type GetCountryCode() const override;
    QX_LANGUAGE_CONVENTIONS
};

// Base of the Ukrainian, Serbian and Bulgarian classes. The last two have no convention set, so
// changes to this one show in them as well.
class RUS_International : public International {
public:
    RUS_International() : International(false) {}
    Locale::Type GetCountryCode() const override;
    QX_LANGUAGE_CONVENTIONS
};

class SLK_International : public International {
public:
    SLK_International() : International(false) {}
    Locale::Type GetCountryCode() const override;
    QX_LANGUAGE_CONVENTIONS
};

class SLV_International : public International {
public:
    SLV_International() : International(false) {}
    Locale::Type GetCountryCode() const override;
    QX_LANGUAGE_CONVENTIONS
};

class SPA_International : public International {
public:
    SPA_International() : International(false) {}
    Locale::Type GetCountryCode() const override;
    QX_LANGUAGE_CONVENTIONS
};

// Shares the Spanish conventions, so its number is the only function it has to define.
class SPA_traditional_International : public SPA_International {
public:
    SPA_traditional_International() = default;
    Locale::Type GetCountryCode() const override;
};

class TUR_International : public International {
public:
    TUR_International() : International(false) {}
    Locale::Type GetCountryCode() const override;
    QX_LANGUAGE_CONVENTIONS
};

// Expands the macro itself, unlike the Serbian and Bulgarian classes on the same base, so changes
// in the Russian conventions do not show here.
class UKR_International : public RUS_International {
public:
    UKR_International() = default;
    Locale::Type GetCountryCode() const override;
    QX_LANGUAGE_CONVENTIONS
};

// Its convention set serves both CHI classes, apart from the four functions that
// CHI_stroke_International replaces.
class CHI_International : public UnicodeStandard_International {
public:
    CHI_International() = default;
    Locale::Type GetCountryCode() const override;
    QX_LANGUAGE_CONVENTIONS
};

// Overrides four members of the set by hand, because expanding the macro would call for a complete
// second table. Date order, names and separators stay those of CHI_International.
class CHI_stroke_International : public CHI_International {
public:
    CHI_stroke_International() = default;
    Locale::Type GetCountryCode() const override;
    bool HourLeadingZero() const override;
    bool AMPMFormat() const override;
    bool NumLeadingZero() const override;
    unistring GetCurrencySymbol() const override;
};

class HE_International : public International {
public:
    HE_International() : International(false) {}
    Locale::Type GetCountryCode() const override;
    QX_LANGUAGE_CONVENTIONS
};

class HI_International : public International {
public:
    HI_International() : International(false) {}
    Locale::Type GetCountryCode() const override;
};

class AR_International : public International {
public:
    AR_International() : International(false) {}
    Locale::Type GetCountryCode() const override;
    // The first day of the week is not part of the set, so a language that departs from
    // International's answer overrides it beside the macro, as here.
    QX_LANGUAGE_CONVENTIONS
    int GetFirstDayOfWeek() const override;
};

// Like the Lithuanian and Latvian classes below, has no table: names and separators are those of
// International.
class ET_International : public International {
public:
    ET_International() : International(false) {}
    Locale::Type GetCountryCode() const override;
};

class LT_International : public International {
public:
    LT_International() : International(false) {}
    Locale::Type GetCountryCode() const override;
};

class LV_International : public International {
public:
    LV_International() : International(false) {}
    Locale::Type GetCountryCode() const override;
};

// Everything but the number comes from RUS_International, including what is later changed there.
class SR_International : public RUS_International {
public:
    SR_International() = default;
    Locale::Type GetCountryCode() const override;
};

// Shares no base with AR_International below International, so the Arabic conventions and first
// day of the week do not apply.
class FA_International : public International {
public:
    FA_International() : International(false) {}
    Locale::Type GetCountryCode() const override;
};

class BG_International : public RUS_International {
public:
    BG_International() = default;
    Locale::Type GetCountryCode() const override;
};

class VI_International : public International {
public:
    VI_International() : International(false) {}
    Locale::Type GetCountryCode() const override;
};

class TH_International : public International {
public:
    TH_International() : International(false) {}
    Locale::Type GetCountryCode() const override;
};

// Not related to ELL_International by inheritance: each expands the macro and needs its own
// definitions, and an override on one does not reach the other.
class ELL_International_Mixed : public International {
public:
    ELL_International_Mixed() : International(false) {}
    Locale::Type GetCountryCode() const override;
    QX_LANGUAGE_CONVENTIONS
};

// The classes from here to PAN_International are siblings that expand the macro separately, so
// none picks up a change made to another. HI_International does not expand it and gives
// International's defaults.
class BEN_International : public International {
public:
    BEN_International() : International(false) {}
    Locale::Type GetCountryCode() const override;
    QX_LANGUAGE_CONVENTIONS
};

class TEL_International : public International {
public:
    TEL_International() : International(false) {}
    Locale::Type GetCountryCode() const override;
    QX_LANGUAGE_CONVENTIONS
};

class MAR_International : public International {
public:
    MAR_International() : International(false) {}
    Locale::Type GetCountryCode() const override;
    QX_LANGUAGE_CONVENTIONS
};

class TAM_International : public International {
public:
    TAM_International() : International(false) {}
    Locale::Type GetCountryCode() const override;
    QX_LANGUAGE_CONVENTIONS
};

class GUJ_International : public International {
public:
    GUJ_International() : International(false) {}
    Locale::Type GetCountryCode() const override;
    QX_LANGUAGE_CONVENTIONS
};

class KAN_International : public International {
public:
    KAN_International() : International(false) {}
    Locale::Type GetCountryCode() const override;
    QX_LANGUAGE_CONVENTIONS
};

class MAL_International : public International {
public:
    MAL_International() : International(false) {}
    Locale::Type GetCountryCode() const override;
    QX_LANGUAGE_CONVENTIONS
};

// A further language needs its own number, a class and, where it expands the macro, a definition
// for the whole set. Locale::FixedInternationals has to know the number too, since records find
// their fixed class through it.
class PAN_International : public International {
public:
    PAN_International() : International(false) {}
    Locale::Type GetCountryCode() const override;
    QX_LANGUAGE_CONVENTIONS
};

}  // namespace Quarn
