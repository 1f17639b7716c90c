#pragma once
// The source table of the engine's resource file: UTF-8 text, one text a line as four
// fields separated by tabs: group, id, sub-item (decimal) and the text. Blank lines and
// lines starting with "#" are skipped. In the text, "{n}" is placeholder n (n decimal,
// 0 to 32767, without leading zeros) and "\\", "\t", "\n" and "\{" stand for a backslash,
// a tab, a line break and a plain "{". Texts are kept in composed form (NFC). Every
// (group, id, sub-item) appears once.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Support/Text/unistring.h"

namespace Quarn::QXStrs {

struct Row {
    unsigned long group = 0;
    unsigned long long id = 0;
    unsigned long sub = 0;
    unistring text;  // placeholders as the resource file holds them
    size_t line = 0;
};

// Reads the whole table; on the first fault returns false with error naming the line.
bool ParseTable(std::string_view source, std::vector<Row>& rows, std::string& error);

}  // namespace Quarn::QXStrs
