#pragma once
// A node of a tree parser as the part readers pass it around, and the exceptions of the reading
// layer. The exceptions are the readers' own channel: they stay inside the
// spreadsheet import, whose entry turns them into error codes.
#include <stdexcept>

#include "OOXML/OOXMLParsing/OOXMLParser.h"

namespace xmlparser {

class Node {
public:
    Node(OOXMLDOMParser* parser, void* node) : fParser(parser), fNode(node) {}
    unsigned long getNodeName(char* buffer, unsigned long size) const {
        return fParser ? fParser->CopyNodeName(fNode, buffer, size) : 0;
    }
    unsigned long getNodeValue(char* buffer, unsigned long size) const {
        return fParser ? fParser->CopyNodeValue(fNode, buffer, size) : 0;
    }
    OOXMLDOMParser* getParser() const { return fParser; }
    void* getNode() const { return fNode; }

private:
    OOXMLDOMParser* fParser;
    void* fNode;
};

class ParserCanceled : public std::runtime_error {
public:
    ParserCanceled() : std::runtime_error("Parsing was canceled or interrupted") {}
};

class NotFound : public std::runtime_error {
public:
    NotFound() : std::runtime_error("Node not found") {}
};

}  // namespace xmlparser

// No tree parser could be made for a part.
class OOXMLDOMParseError : public std::runtime_error {
public:
    OOXMLDOMParseError() : std::runtime_error("Error occured during parsing") {}
};
