/*
 * Copies node text out of the parser: the getter is called once for the size and once for the
 * bytes, and an attribute is held just long enough to copy its value.
 */
#include "OOXML/parser/NodeText.h"

#include <memory>
#include <new>

namespace ooxml::parser {

std::string getString(const xmlparser::Node* node, NodeGetter getter) {
    const unsigned long size = (node->*getter)(nullptr, 0);
    if (size == 0) return std::string();
    // The size counts the closing zero, so a text of 31 bytes still fits the stack buffer.
    if (size <= 32) {
        char buffer[32] = {};
        (node->*getter)(buffer, size);
        buffer[31] = 0;
        return std::string(buffer);
    }
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[size]);
    if (!buffer) return std::string();
    buffer[0] = 0;
    (node->*getter)(buffer.get(), size);
    buffer[size - 1] = 0;
    return std::string(buffer.get());
}

std::string getAttributeFromNode(const xmlparser::Node& node, const char* name) {
    OOXMLDOMParser* parser = node.getParser();
    void* attribute = parser ? parser->AcquireAttributeWithName(node.getNode(), name) : nullptr;
    if (!attribute) throw xmlparser::NotFound();
    // The returned string is built before this destructor runs, so the attribute is still held
    // while it is read.
    struct Release {
        OOXMLDOMParser* parser;
        void* node;
        ~Release() { parser->ReleaseNode(node); }
    } release{parser, attribute};
    const xmlparser::Node value(parser, attribute);
    return getString(&value, &xmlparser::Node::getNodeValue);
}

}  // namespace ooxml::parser
