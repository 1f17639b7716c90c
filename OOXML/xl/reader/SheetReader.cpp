/*
 * Fills a Sheet from parser events with a small state machine. startElement moves the state
 * inward, from cell data to row, cell and text; endElement moves it back out, EndCell turning the
 * gathered text into a cell of the current row and EndRow handing that row to the sheet. Text
 * counts only in the three text states. The used area comes from the dimension element, else from
 * row spans, else from cell columns. The sheet is marked loaded only at endDocument, so a parse
 * that ends earlier leaves it unmarked.
 */
#include "OOXML/xl/reader/SheetReader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "OOXML/OOXMLParsing/OOXMLAttrList.h"
#include "OOXML/parser/EventLoad.h"
#include "OOXML/parser/LexicalCast.h"
#include "OOXML/xl/reader/Sheet.h"

namespace ooxml::xl::reader {

namespace {

// Stands for "no first row or column yet": the largest uint32_t, so std::min replaces it with the
// first real number.
constexpr uint32_t kNone = 0xFFFFFFFFu;
// In the order of the Token enum, which indexes both this table and the tokens made from it. Names
// that serve as element and attribute, such as r and t, share one token.
const char* const kNames[] = {"sheetData", "row", "dimension", "ref", "c", "r", "t", "v", "s", "spans", "is", "rPh"};

}  // namespace

// An area the sheet already knows is kept: the dimension element, the spans and the cell columns
// are then all passed over.
SheetReader::SheetReader(Sheet& target) : sheet(&target), dimensionKnown(target.dimensionKnown) {
    usedArea.start.row = usedArea.start.column = kNone;
}

bool SheetReader::LoadTable(Sheet& sheet, bool& canceled) {
    SheetReader reader(sheet);
    return parser::LoadByEvents(sheet.factory, sheet.file.getQXFSPath(), sheet.monitor, reader, canceled);
}

void SheetReader::startParsing(OOXMLTokenService* service) {
    OOXMLDefaultEventHandler::startParsing(service);
    for (int i = 0; i < kTokenCount; ++i) tokens[i] = service->CreateToken(kOOXMLTextKindUTF8, kNames[i], -1, true);
}

void SheetReader::endParsing() {
    // A parse that stopped inside a row leaves a half-built one here; it is dropped and never
    // reaches the sheet.
    row.reset();
    for (OpaqueTextToken*& token : tokens) {
        fTokenService->DisposeToken(token);
        token = nullptr;
    }
    OOXMLDefaultEventHandler::endParsing();
}

void SheetReader::startDocument() {
    state = kBefore;
    // Rows left by an earlier, unfinished load go first, so the two loads cannot mix.
    if (!sheet->rows.empty()) sheet->clearRows();
}

void SheetReader::endDocument() {
    state = kEnded;
    // Needs all the rows in place, since a declared area is cut back to the last row and column
    // with a cell.
    sheet->fitDimensionToCells();
    sheet->tableLoaded = true;
}

const char* SheetReader::Attribute(OpaqueTextTokenList* attributes, Token name) const {
    const long at = OOXMLAttrList(fTokenService, attributes).GetEffectiveIndexForAttributeNamed(tokens[name]);
    if (at < 0) return nullptr;
    // The attribute index counts from 0, the items of the list from 1.
    return fTokenService->GetUTF8CStrFromItemAtIndex(attributes, static_cast<unsigned long>(at) + 1);
}

void SheetReader::startElement(OpaqueTextToken* name, OpaqueTextTokenList* attributes) {
    switch (state) {
        case kBefore:
            if (Is(name, kSheetData)) {
                state = kInSheetData;
                rowsAdded = 0;
                usedArea = CellRange();
                usedArea.start.row = usedArea.start.column = kNone;
            } else if (!dimensionKnown && Is(name, kDimension)) {
                if (const char* ref = Attribute(attributes, kRef)) {
                    sheet->range.setRangeWithString(ref);
                    sheet->dimensionKnown = dimensionKnown = true;
                    sheet->dimensionFromElement = true;
                }
            }
            break;
        case kInSheetData: {
            // A row without attributes has no number to be filed under, so it is passed over.
            if (fTokenService->CountItemsInList(attributes) == 0 || !Is(name, kRow)) break;
            const char* r = Attribute(attributes, kR);
            const unsigned long number = r ? tools::lexical_cast<unsigned long>(r) : 0;
            // Leaving the state at kInSheetData is what skips the cells: a c element means nothing
            // there.
            if (number == 0 || number > CellAddress::kMaxRow) break;  // its cells go with it
            state = kInRow;
            rowNumber = static_cast<uint32_t>(number);
            row = std::make_unique<Row>();
            rowFirstColumn = kNone;
            rowLastColumn = 0;
            // With the area already known there is no need to work out the row's columns, so they
            // count as settled.
            spansKnown = dimensionKnown;
            if (!dimensionKnown) {
                const char* spans = Attribute(attributes, kSpans);
                // "2:6" gives columns 2 to 6. A value with no colon, such as "4", is ignored and
                // the cells decide.
                const char* colon = spans ? std::strchr(spans, ':') : nullptr;
                if (colon) {
                    const unsigned long first = tools::lexical_cast<unsigned long>(std::string(spans, colon));
                    const unsigned long last = tools::lexical_cast<unsigned long>(std::string(colon + 1));
                    if (first <= CellAddress::kMaxColumn && last <= CellAddress::kMaxColumn) {
                        rowFirstColumn = static_cast<uint32_t>(first);
                        rowLastColumn = static_cast<uint32_t>(last);
                        spansKnown = true;
                    }
                }
            }
            break;
        }
        case kInRow: {
            if (fTokenService->CountItemsInList(attributes) == 0 || !Is(name, kC)) break;
            const char* r = Attribute(attributes, kR);
            // The column comes from the reference alone; a cell without one is skipped, its
            // contents with it.
            if (!r) break;
            state = kInCell;
            cellAddress = CellAddress();
            cellAddress.setAddressWithString(r);
            const char* s = Attribute(attributes, kS);
            cellFormat = s ? sheet->styles.getFormat(static_cast<unsigned int>(tools::lexical_cast<int>(std::string(s))))
                           : Cell::defaultCell().format;
            const char* t = Attribute(attributes, kT);
            // Only "s" changes how the text is read; the other types keep it as written.
            sharedString = t && std::strcmp(t, "s") == 0;
            inlineString = false;
            cellText.clear();
            break;
        }
        case kInCell:
            // A formula's f element changes no state, so its text is never gathered: f "1+1" with
            // v "2" gives "2".
            if (Is(name, kV))
                state = kInValue;
            else if (Is(name, kIs)) {
                state = kInInline;
                inlineString = true;
            }
            break;
        case kInInline:
            if (Is(name, kT))
                state = kInInlineText;
            else if (Is(name, kR))
                state = kInInlineRun;
            else if (Is(name, kRPh)) {
                // Counts nested rPh elements, so that only the outermost closing tag leads back to
                // the inline string. A t inside is not read.
                state = kInPhonetic;
                phoneticDepth = 1;
            }
            break;
        case kInInlineRun:
            if (Is(name, kT)) state = kInInlineRunText;
            break;
        case kInPhonetic:
            if (Is(name, kRPh)) ++phoneticDepth;
            break;
        default:
            break;
    }
}

void SheetReader::characters(OpaqueTextToken* text) {
    if (state != kInValue && state != kInInlineText && state != kInInlineRunText) return;
    const char* utf8 = fTokenService->GetUTF8CStr(text);
    if (!utf8) return;
    // The text may come in several pieces. cellText never exceeds the limit, so the subtraction
    // cannot wrap, where adding the two lengths first might.
    if (std::strlen(utf8) > kMaxCellText - cellText.size()) throw std::bad_alloc();
    cellText += utf8;
}

// Each state is left only at the closing tag of the element that opened it, so unknown elements
// nested inside change nothing.
void SheetReader::endElement(OpaqueTextToken* name) {
    switch (state) {
        case kInValue:
            if (Is(name, kV)) state = kInCell;
            break;
        case kInInlineText:
            if (Is(name, kT)) state = kInInline;
            break;
        case kInInlineRunText:
            if (Is(name, kT)) state = kInInlineRun;
            break;
        case kInInlineRun:
            if (Is(name, kR)) state = kInInline;
            break;
        case kInPhonetic:
            if (Is(name, kRPh) && --phoneticDepth == 0) state = kInInline;
            break;
        case kInInline:
            if (Is(name, kIs)) state = kInCell;
            break;
        case kInCell:
            if (Is(name, kC)) {
                state = kInRow;
                EndCell();
            }
            break;
        case kInRow:
            if (Is(name, kRow)) {
                state = kInSheetData;
                EndRow();
            }
            break;
        case kInSheetData:
            if (Is(name, kSheetData)) {
                state = kBefore;
                if (!dimensionKnown) {
                    // Without rows the start corner would still hold kNone; an empty sheet reports
                    // 0,0:0,0 instead.
                    if (rowsAdded == 0) usedArea = CellRange();
                    sheet->range = usedArea;
                    sheet->dimensionKnown = dimensionKnown = true;
                }
            }
            break;
        default:
            break;
    }
}

void SheetReader::EndCell() {
    if (cellAddress.column == 0) return;  // no column, or one past the last
    if (!spansKnown) {
        rowFirstColumn = std::min(rowFirstColumn, cellAddress.column);
        rowLastColumn = std::max(rowLastColumn, cellAddress.column);
    }
    std::string value;
    // Comes before the shared string lookup, so an empty v in a shared string cell gives the
    // default value and no index is parsed.
    if (cellText.empty())
        value = Cell::defaultCell().value;
    else if (sharedString)
        value = sheet->strings[static_cast<unsigned int>(tools::lexical_cast<int>(cellText))];
    else
        value = cellText;
    // Decodes escapes such as _x000A_ in inline text. Shared strings are used as the table gives
    // them.
    if (inlineString) parser::Strings::sanitizeString(value);
    row->addCell(cellAddress.column, cellFormat, value);
}

void SheetReader::EndRow() {
    if (!row) return;
    // A row with no kept cells is neither stored nor counted in the used area.
    if (row->size() == 0) {
        row.reset();
        return;
    }
    ++rowsAdded;
    sheet->addRow(rowNumber, row.release());
    if (!dimensionKnown) {
        if (rowFirstColumn == kNone) {
            rowFirstColumn = 0;
        } else if (rowFirstColumn != 0 && rowLastColumn >= rowFirstColumn) {
            usedArea.start.column = std::min(usedArea.start.column, rowFirstColumn);
            usedArea.end.column = std::max(usedArea.end.column, rowLastColumn);
        }
        usedArea.start.row = std::min(usedArea.start.row, rowNumber);
        usedArea.end.row = std::max(usedArea.end.row, rowNumber);
    }
}

}  // namespace ooxml::xl::reader
