#pragma once
// A value's stored form as the bytes of its one entry, for readers and writers that move
// the bytes themselves (a pass over many records under one hold of the file) rather than
// through a position: the same text Load reads and the same bytes Save stores.

#include <array>
#include <cstdint>
#include <string>

#include "DBEngine/Values/DBData.h"

namespace Quarn {

class DBFileUser;

// What Load makes of a value its entry holds whole (the entry's bytes, not a node), for any
// type but a container.
DBError LoadStoredBytes(DBData& value, const DBFileUser& fileUser, const unsigned char* bytes, uint32_t size,
                        DBDataType type);
// What LoadStoredBytes and then GetAsNumber make of a number field's entry, for a reader
// that takes the number alone: a short text without a tag (the usual stored number) is
// parsed from its bytes as they lie into the value's number, with the state Load leaves
// but the text not made (as a number set). Null, nothing changed, for an empty entry or any
// other bytes, which the caller loads whole.
const FixPt* LoadStoredNumber(DBData& value, const DBFileUser& fileUser, const unsigned char* bytes, uint32_t size);
// What LoadStoredNumber leaves of a value from bytes it reads, for a reader that has the
// number it reads from them already (read from the same bytes into a number of the value's
// shape): the number is copied, not parsed again.
void LoadReadNumber(DBData& value, const DBFileUser& fileUser, const FixPt& number);
// A load flag, past the mask of runs a load reads, of a reader that takes a number field's
// value as its number alone: a cursor's read of a value its entry holds whole may leave it
// as LoadStoredNumber does, with no text made. Passed on by any read that reads for it.
constexpr unsigned long kLoadNumberAlone = 1ul << 16;
// The bytes Save stores in the value's one entry; false, with the value translated for the
// file, wherever Save does more than put bytes shorter than limit: an empty value (deleted),
// a container, style runs, a text that cannot be read, one of limit bytes or more (a big
// value) or with a count of units of its own (stored with a header).
bool EncodeStoredBytes(DBData& value, const DBFileUser& fileUser, DBDataType type, uint32_t limit,
                       std::string& bytes);

// Whether a text of ASCII units alone takes the short ways to its tidied and stored forms,
// read off its units where they lie (on; a test turns it off to compare with the general
// ways, which any other text takes).
void QuickAsciiTexts(bool quick);
bool IsQuickAsciiTexts();

// For each byte of a stored text, whether it stands for a unit a plain text holds (no tag,
// no line break): a text whose bytes are all such is one value made of exactly those units.
const std::array<bool, 256>& PlainStoredTextBytes();

}  // namespace Quarn
