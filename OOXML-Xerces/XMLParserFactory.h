#pragma once
// The parsers of package parts, over the engine's XML service.
#include "OOXML/OOXMLParsing/OOXMLParser.h"

namespace ooxml_parser_imp {

class XMLParserFactory : public OOXMLParserFactory {
public:
    OOXMLDOMParser* AcquireDOMParser(QXFS_PRIVATE_PATH* path, OOXMLParseActivityMonitor* monitor) override;
    void ReleaseDOMParser(OOXMLDOMParser* parser) override { delete parser; }
    OOXMLEventParser* AcquireEventParser(QXFS_PRIVATE_PATH* path) override;
    void ReleaseEventParser(OOXMLEventParser* parser) override { delete parser; }
};

}  // namespace ooxml_parser_imp
