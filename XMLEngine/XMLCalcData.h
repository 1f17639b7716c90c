#pragma once
// Formula texts read from XML: CDATA markers and line ends cleaned up, names renamed
// through a remap, and the text checked by parsing it in a table occurrence's context.

#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class DBTableAliasCatalog;
class DBTableFieldNameRemap;

// Cleans up the text, renames its names through the remap (if any), and parses it in the
// occurrence's context; a text that does not parse becomes a comment when commentOut is
// set. lenient lets the parser skip its summary-field checks. The parser's error.
DBError XMLGetCalcData(unistring& text, const DBTableAliasCatalog* catalog, const HBSerialKey<5>& table,
                       bool commentOut, bool lenient, const DBTableFieldNameRemap* remap);
// A text that is a CDATA section (at most one character before it) becomes its content.
void XMLStripCDATASectionTags(unistring& text);
// Line feeds, and CR LF or LF CR pairs, become single carriage returns; up to a NUL.
void XMLInternalizeLineEndings(unistring& text);

}  // namespace Quarn
