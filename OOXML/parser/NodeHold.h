#pragma once
// Gives a tree parser's node, or the parser itself, back when a scope ends, also when an
// exception passes.
#include "OOXML/OOXMLParsing/OOXMLParser.h"

namespace ooxml::parser {

struct NodeHold {
    OOXMLDOMParser& parser;
    void* node;
    NodeHold(OOXMLDOMParser& p, void* n) : parser(p), node(n) {}
    NodeHold(const NodeHold&) = delete;
    NodeHold& operator=(const NodeHold&) = delete;
    ~NodeHold() {
        if (node) parser.ReleaseNode(node);
    }
};

struct DOMParserHold {
    OOXMLParserFactory& factory;
    OOXMLDOMParser* parser;
    DOMParserHold(OOXMLParserFactory& f, OOXMLDOMParser* p) : factory(f), parser(p) {}
    DOMParserHold(const DOMParserHold&) = delete;
    DOMParserHold& operator=(const DOMParserHold&) = delete;
    ~DOMParserHold() {
        if (parser) factory.ReleaseDOMParser(parser);
    }
};

// A tree parser for a part: ParserCanceled when the import was cancelled and none came,
// OOXMLDOMParseError when none came otherwise.
OOXMLDOMParser* RequireDOMParser(OOXMLParserFactory& factory, QXFS_PRIVATE_PATH* path,
                                 OOXMLParseActivityMonitor* monitor);

}  // namespace ooxml::parser
