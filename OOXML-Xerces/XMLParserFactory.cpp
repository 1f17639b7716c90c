/*
 * Creates the DOM and event parsers with a non-throwing new, so failing to allocate the object
 * gives null; the Release methods in the header delete them.
 */
#include "OOXML-Xerces/XMLParserFactory.h"

#include <new>

#include "OOXML-Xerces/QXXMLAdapt/XMLDOMParser.h"
#include "OOXML-Xerces/QXXMLAdapt/XMLEventParser.h"

namespace ooxml_parser_imp {

OOXMLDOMParser* XMLParserFactory::AcquireDOMParser(QXFS_PRIVATE_PATH* path, OOXMLParseActivityMonitor* monitor) {
    return new (std::nothrow) QXXMLAdapt::XMLDOMParser(path, monitor);
}

OOXMLEventParser* XMLParserFactory::AcquireEventParser(QXFS_PRIVATE_PATH* path) {
    return new (std::nothrow) QXXMLAdapt::XMLEventParser(path);
}

}  // namespace ooxml_parser_imp
