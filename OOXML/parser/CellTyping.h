#pragma once
// The value type of a cell guessed from its format code and its value text, and the number
// test it rests on.
#include <string>

namespace ooxml::parser {

// Type codes of a cell: text, number, time, date, timestamp, boolean.
inline constexpr int kCellText = 1;
inline constexpr int kCellNumber = 2;
inline constexpr int kCellTime = 3;
inline constexpr int kCellDate = 4;
inline constexpr int kCellTimestamp = 5;
inline constexpr int kCellBoolean = 6;

int FigureOutType(const std::string& format, const std::string& value);

// Whether the text, less surrounding spaces, tabs and line feeds, reads as a float that
// writes back as exactly that text.
bool isValidNumber(const std::string& text);

}  // namespace ooxml::parser
