#pragma once
// Text values for the variable tests: made from plain strings and read back as them.

#include <gtest/gtest.h>

#include <string>

#include "DBEngine/Values/DBData.h"
#include "Support/Locale/Locale.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextBuffer.h"
#include "Support/Text/unistring.h"

namespace Quarn::VarValues {

// ASCII text as it is; other units as '?'.
inline std::string Std(const unistring& text) {
    std::string out;
    for (unsigned short unit : text) out.push_back(unit < 0x80 ? char(unit) : '?');
    return out;
}

inline DBData* Value(const std::string& text, DBDataType type = kDBText) {
    auto* value = new DBData;
    EXPECT_EQ(value->SetAsText(text, Locale(Locale::kEnglish), type), 0);
    return value;
}

inline std::string TextOf(const DBData* value) {
    if (!value) return "<none>";
    unistring units;
    const TextBuffer& buffer = value->GetAsText().GetTextBuffer();
    (void)buffer.Get(units, 0, buffer.GetLength());
    return Std(units);
}

}  // namespace Quarn::VarValues
