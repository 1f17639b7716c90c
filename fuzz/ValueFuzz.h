#pragma once
// What the value fuzz targets pick from their input: a locale and a data type.
#include <cstdint>

#include "DBEngine/Values/DBData.h"
#include "Support/Locale/Locale.h"

namespace Quarn::ValueFuzz {

inline const Locale& LocaleOf(uint8_t pick) {
    static const Locale locales[] = {Locale(Locale::kEnglish), Locale(Locale::kGerman), Locale(Locale::kJapanese),
                                     Locale(Locale::kUnicodeRaw), Locale(Locale::kFrench)};
    return locales[pick % 5];
}

inline DBDataType TypeOf(uint8_t pick) {
    static const DBDataType types[] = {kDBText,      kDBNumber,  kDBDate,      kDBTime,
                                       kDBTimeStamp, kDBNumber7, kDBContainer, kDBNone};
    return types[pick & 7];
}

}  // namespace Quarn::ValueFuzz
