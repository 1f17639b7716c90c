/*
 * Fetches a tree parser and turns a null one into an exception, so callers need no check.
 */
#include "OOXML/parser/NodeHold.h"

#include "OOXML/OOXMLParsing/XMLParserNode.h"

namespace ooxml::parser {

OOXMLDOMParser* RequireDOMParser(OOXMLParserFactory& factory, QXFS_PRIVATE_PATH* path,
                                 OOXMLParseActivityMonitor* monitor) {
    OOXMLDOMParser* parser = factory.AcquireDOMParser(path, monitor);
    // Tested first, so that a cancelled import is not reported as a parse error.
    if (monitor && !parser && monitor->HasCanceled()) throw xmlparser::ParserCanceled();
    if (!parser) throw OOXMLDOMParseError();
    return parser;
}

}  // namespace ooxml::parser
