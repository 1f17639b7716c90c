#pragma once
// A workbook's shared-string table: the part is read on the first lookup, by events when an
// event parser can be had and else as a tree, keeping only the text (rich-text runs joined,
// escapes of the form _xHHHH_ decoded, line feeds as carriage returns).
#include <memory>
#include <string>
#include <vector>

#include "OOXML/OOXMLParsing/OOXMLParser.h"
#include "OOXML/fs/FileSystem.h"

namespace ooxml::parser {

class StringsReader;

class Strings {
public:
    Strings(const fs::File& file, OOXMLParserFactory& factory, OOXMLParseActivityMonitor* monitor)
        : file(file), factory(&factory), monitor(monitor) {}
    Strings(const Strings&) = delete;
    Strings& operator=(const Strings&) = delete;
    ~Strings() = default;

    // The string at the index; OutOfBounds at or past the table's end. The first lookup
    // reads the part (and a failed reading is tried again by the next).
    std::string operator[](unsigned int index) const;

    // Reads the part into a new vector (the caller's).
    std::vector<std::string>* initVector() const;

    // Decodes _xHHHH_ escapes (upper-case hexadecimal digits) as the UTF-8 of the code, and
    // turns every line feed into a carriage return, in place.
    static void sanitizeString(std::string& text);

private:
    friend class StringsReader;
    void ReadTree(std::vector<std::string>& table) const;

    fs::File file;
    OOXMLParserFactory* factory;
    OOXMLParseActivityMonitor* monitor;
    mutable std::unique_ptr<std::vector<std::string>> table;
    std::vector<std::string>* (Strings::*loader)() const = &Strings::initVector;
};

// Reads the shared-strings part by events: the text of every si, the t of its runs joined
// (phonetic runs' t too: a t inside si is read wherever it sits).
class StringsReader : public OOXMLDefaultEventHandler {
public:
    explicit StringsReader(std::vector<std::string>& strings) : strings(&strings) {}

    // False when no event parser came, or the monitor stopped the parse (canceled then set).
    static bool LoadTable(std::vector<std::string>& table, const Strings& owner, bool& canceled);

    void startParsing(OOXMLTokenService* service) override;
    void endParsing() override;
    void startDocument() override { state = 0; }
    void endDocument() override { state = 6; }
    void startElement(OpaqueTextToken* name, OpaqueTextTokenList* attributes) override;
    void endElement(OpaqueTextToken* name) override;
    void characters(OpaqueTextToken* text) override;

private:
    bool Is(OpaqueTextToken* name, OpaqueTextToken* wanted) const { return fTokenService->EqualToken(name, wanted); }

    std::vector<std::string>* strings;
    OpaqueTextToken* sst = nullptr;
    OpaqueTextToken* si = nullptr;
    OpaqueTextToken* r = nullptr;
    OpaqueTextToken* t = nullptr;
    uint32_t state = 0;
    std::string text;
};

}  // namespace ooxml::parser
