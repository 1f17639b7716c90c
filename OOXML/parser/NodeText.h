#pragma once
// A tree node's text and an attribute's value as strings.
#include <string>

#include "OOXML/OOXMLParsing/XMLParserNode.h"

namespace ooxml::parser {

using NodeGetter = unsigned long (xmlparser::Node::*)(char*, unsigned long) const;

// What the getter (getNodeName or getNodeValue) gives for the node; empty when the space
// cannot be had. Texts of up to 32 bytes take no heap.
std::string getString(const xmlparser::Node* node, NodeGetter getter);

// The value of the node's attribute of that name; xmlparser::NotFound when it has none.
std::string getAttributeFromNode(const xmlparser::Node& node, const char* name);

}  // namespace ooxml::parser
