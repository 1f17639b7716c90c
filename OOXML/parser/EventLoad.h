#pragma once
// Drives an event parse of one part for a reader, asking the import's monitor every ten
// steps: true when the parse ran to its end or could not start; false when no event
// parser came, when the import was cancelled before, or when the monitor stopped it
// (canceled then set). The parser goes back to the factory on every way out.
#include "OOXML/OOXMLParsing/OOXMLParser.h"

namespace ooxml::parser {

bool LoadByEvents(OOXMLParserFactory& factory, QXFS_PRIVATE_PATH* path, OOXMLParseActivityMonitor* monitor,
                  OOXMLEventHandler& handler, bool& canceled);

}  // namespace ooxml::parser
