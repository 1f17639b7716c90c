#pragma once
// Reads a worksheet part by events into a Sheet: the dimension when it comes before the
// cell data, a Row per row element and a Cell per cell element, and the used area from the
// rows when the part declares none. Inline strings give their text (the t of is, or of its
// runs joined; phonetic runs left out).
#include <cstdint>
#include <memory>
#include <string>

#include "OOXML/OOXMLParsing/OOXMLEventHandler.h"
#include "OOXML/xl/CellAddress.h"
#include "OOXML/xl/reader/Cell.h"

namespace ooxml::xl::reader {

class Sheet;

class SheetReader : public OOXMLDefaultEventHandler {
public:
    explicit SheetReader(Sheet& sheet);
    ~SheetReader() override = default;

    // True when the parse ran to its end or could not start; false when no event parser
    // came or the monitor stopped it (canceled then set).
    static bool LoadTable(Sheet& sheet, bool& canceled);

    void startParsing(OOXMLTokenService* service) override;
    void endParsing() override;
    void startDocument() override;
    void endDocument() override;
    void startElement(OpaqueTextToken* name, OpaqueTextTokenList* attributes) override;
    void endElement(OpaqueTextToken* name) override;
    void characters(OpaqueTextToken* text) override;

private:
    enum Token { kSheetData, kRow, kDimension, kRef, kC, kR, kT, kV, kS, kSpans, kIs, kRPh, kTokenCount };
    // States: the five of the cell data, the document's end, and the parts of an inline
    // string inside a cell.
    enum State : uint32_t {
        kBefore = 0,
        kInSheetData = 1,
        kInRow = 2,
        kInCell = 3,
        kInValue = 4,
        kEnded = 5,
        kInInline = 6,
        kInInlineText = 7,
        kInInlineRun = 8,
        kInInlineRunText = 9,
        kInPhonetic = 10,
    };
    bool Is(OpaqueTextToken* name, Token token) const { return fTokenService->EqualToken(name, tokens[token]); }
    // The value of the attribute, or null when the element has none of that name.
    const char* Attribute(OpaqueTextTokenList* attributes, Token name) const;
    void EndCell();
    void EndRow();

    Sheet* sheet;
    OpaqueTextToken* tokens[kTokenCount] = {};
    uint32_t state = kBefore;
    bool dimensionKnown;
    bool spansKnown = false;
    uint32_t rowNumber = 0;
    uint32_t rowFirstColumn = 0;
    uint32_t rowLastColumn = 0;
    CellRange usedArea;
    uint32_t rowsAdded = 0;
    std::unique_ptr<Row> row;
    std::string cellFormat;
    std::string cellText;
    CellAddress cellAddress;
    bool sharedString = false;
    bool inlineString = false;
    uint32_t phoneticDepth = 0;
    uint32_t phoneticReturn = kInInline;
};

}  // namespace ooxml::xl::reader
