#pragma once
// The styles part reduced to what typing cells needs: for every cell format (the xf
// elements of cellXfs, counted from 0) a format code whose characters tell a number, date,
// time, timestamp or text. Built-in formats map to one code per family.
#include <map>
#include <string>

#include "OOXML/OOXMLParsing/OOXMLParser.h"
#include "OOXML/OOXMLParsing/XMLParserNode.h"
#include "OOXML/fs/FileSystem.h"

namespace ooxml::parser {

class Styles {
public:
    // Reads the part now; a package without the part has no formats. OOXMLDOMParseError without a tree parser, ParserCanceled when the
    // import was cancelled before one came; xmlparser::NotFound when even the built-in
    // reading finds no cellXfs or an xf without numFmtId.
    Styles(const fs::File& file, OOXMLParserFactory& factory, OOXMLParseActivityMonitor* monitor);

    // "@" for an index without a format.
    std::string getFormat(unsigned int index) const;
    // The built-in code of a number-format id written as decimal text, or "@".
    std::string getDefaultFormat(const std::string& id) const;
    static std::map<std::string, std::string> defaultFormats();
    // The workbook's own number formats: id text to code.
    std::map<std::string, std::string> initFormatsMap(const xmlparser::Node& numFmts) const;

private:
    std::map<unsigned int, std::string> formats;
};

}  // namespace ooxml::parser
