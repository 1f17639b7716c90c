/*
 * Loads a worksheet part into rows of text cells and answers lookups by address.
 * initializeSheetFromDOM first lets SheetReader::LoadTable fill the sheet, and walks a DOM tree
 * only when that declines. On the tree, the dimension element is read before the rows, because
 * loadTable measures the used area itself only when no dimension is known. createRow builds each
 * row from the formats and values of its cells, and addRow stores it. A sheet counts as loaded
 * once both dimensionKnown and tableLoaded are set.
 */
#include "OOXML/xl/reader/Sheet.h"

#include <algorithm>
#include <new>

#include "OOXML/parser/LexicalCast.h"
#include "OOXML/parser/NodeHold.h"
#include "OOXML/parser/NodeText.h"
#include "OOXML/parser/ParserError.h"
#include "OOXML/xl/reader/SheetReader.h"

namespace ooxml::xl::reader {

namespace {

using parser::NodeHold;
using xmlparser::Node;

// Starting value when searching for the smallest row or column: it exceeds every valid number, so
// the first std::min replaces it.
constexpr uint32_t kNone = 0xFFFFFFFFu;

// Rows or columns between two bounds, both included: 3 to 5 gives 3. Equal bounds are ambiguous,
// since an empty area has 0 for both, so they count as one only if the sheet has cells.
unsigned long Count(uint32_t start, uint32_t end, uint32_t cells) {
    if (end < start) return 0;
    if (end == start) return cells != 0 ? 1 : 0;
    return static_cast<unsigned long>(end - start) + 1;
}

// The first and last column of a spans attribute "first:last"; false when it has no ':'
// or names a column past the last.
bool ReadSpans(const std::string& spans, uint32_t& first, uint32_t& last) {
    // first and last are written only on success. "2:5" gives 2 and 5; the order of the two is not
    // checked here.
    const std::string::size_type colon = spans.find(':');
    if (colon == std::string::npos) return false;
    const unsigned long a = tools::lexical_cast<unsigned long>(spans.substr(0, colon));
    const unsigned long b = tools::lexical_cast<unsigned long>(spans.substr(colon + 1));
    if (a > CellAddress::kMaxColumn || b > CellAddress::kMaxColumn) return false;
    first = static_cast<uint32_t>(a);
    last = static_cast<uint32_t>(b);
    return true;
}

std::string ValueOf(OOXMLDOMParser& parser, void* node) {
    const Node n(&parser, node);
    return parser::getString(&n, &Node::getNodeValue);
}

// The text of an inline string: its t, or the t of each of its runs joined.
std::string InlineText(OOXMLDOMParser& parser, void* is) {
    void* t = parser.AcquireNthElementWithName(is, "t", 0);
    if (t) {
        NodeHold hold(parser, t);
        return ValueOf(parser, t);
    }
    std::string text;
    for (unsigned long k = 0;; ++k) {
        void* run = parser.AcquireNthElementWithName(is, "r", k);
        if (!run) break;
        NodeHold runHold(parser, run);
        void* runText = parser.AcquireNthElementWithName(run, "t", 0);
        NodeHold textHold(parser, runText);
        if (runText) text += ValueOf(parser, runText);
    }
    return text;
}

}  // namespace

Sheet::Sheet(const fs::File& file, const parser::Strings& strings, const parser::Styles& styles,
             OOXMLParserFactory& factory, OOXMLParseActivityMonitor* monitor)
    : strings(strings), styles(styles), factory(factory), monitor(monitor), file(file) {}

// Leaves range and the dimension flags as they are; only the rows and their bookkeeping start
// over.
void Sheet::clearRows() {
    rows.clear();
    tableLoaded = false;
    cellCount = 0;
}

// Takes ownership before anything else, so the row is freed even if the insertion throws. A null
// row is ignored, and a number already present has its row replaced.
void Sheet::addRow(unsigned long number, const Row* row) {
    std::unique_ptr<const Row> owned(row);
    if (!row) return;
    cellCount += static_cast<uint32_t>(row->size());
    rows[static_cast<uint32_t>(number)] = std::move(owned);
}

// The reference leads into rows or to the shared default cell, so it must not be used after
// clearRows or after its row is replaced.
const Cell& Sheet::cellAt(const CellAddress& address) const {
    const auto row = rows.find(address.row);
    if (row == rows.end()) return Cell::defaultCell();
    const auto cell = row->second->cells().find(address.column);
    return cell == row->second->cells().end() ? Cell::defaultCell() : cell->second;
}

unsigned long Sheet::numberOfRecords() const { return Count(range.start.row, range.end.row, cellCount); }
unsigned long Sheet::numberOfFields() const { return Count(range.start.column, range.end.column, cellCount); }

// Shrinks a declared dimension to the last stored row and cell column and does not widen it:
// A1:XFD1048576 with a last cell D10 ends at D10. A measured range is left alone. With no rows the
// end becomes 0, below a start of 1, so the counts give 0.
void Sheet::fitDimensionToCells() {
    if (!dimensionFromElement) return;
    uint32_t lastRow = 0;
    uint32_t lastColumn = 0;
    for (const auto& [number, row] : rows) {
        lastRow = std::max(lastRow, number);
        if (!row->cells().empty()) lastColumn = std::max(lastColumn, row->cells().rbegin()->first);
    }
    range.end.row = std::min(range.end.row, lastRow);
    range.end.column = std::min(range.end.column, lastColumn);
}

// Does nothing once loaded. A true result from LoadTable ends the work here, and a false one with
// canceled set returns without an exception; only a plain false goes on to the DOM tree.
void Sheet::initializeSheetFromDOM() {
    if (dimensionKnown && tableLoaded) return;
    bool canceled = false;
    if (SheetReader::LoadTable(*this, canceled)) {
        // The parse ended short of the document's end: the part is cut or not XML. Read
        // as it is, every cell the cursor asks for would parse the part again.
        if (!tableLoaded) {
            clearRows();
            throw OOXMLDOMParseError();
        }
        return;
    }
    if (canceled) return;
    OOXMLDOMParser* tree = parser::RequireDOMParser(factory, file.getQXFSPath(), monitor);
    // Declared before sheetDataHold, so that in reverse order of destruction the node's hold ends
    // first and the parser's last, also when an exception passes.
    parser::DOMParserHold hold(factory, tree);
    if (monitor && monitor->HasCanceled()) return;
    void* root = tree->GetDocumentRootNode();
    attemptToLoadDimensions(Node(tree, root));
    void* sheetData = tree->AcquireNthElementWithName(root, "sheetData", 0);
    if (!sheetData) throw xmlparser::NotFound();
    NodeHold sheetDataHold(*tree, sheetData);
    loadTable(Node(tree, sheetData));
}

void Sheet::attemptToLoadDimensions(const Node& root) {
    OOXMLDOMParser& tree = *root.getParser();
    void* dimension = tree.AcquireNthElementWithName(root.getNode(), "dimension", 0);
    if (!dimension) return;
    NodeHold hold(tree, dimension);
    // ref is read before anything is assigned, so a dimension without it leaves range and both
    // flags untouched and loadTable measures the area from the rows.
    try {
        const std::string ref = parser::getAttributeFromNode(Node(&tree, dimension), "ref");
        CellRange read;
        read.setRangeWithString(ref);
        range = read;
        dimensionKnown = true;
        dimensionFromElement = true;
    } catch (const xmlparser::NotFound&) {
    }
}

void Sheet::loadTable(const Node& sheetData) {
    OOXMLDOMParser& tree = *sheetData.getParser();
    if (!rows.empty()) clearRows();
    CellRange used;
    used.start.row = used.start.column = kNone;
    const bool dimension = dimensionKnown;
    const unsigned long children = tree.GetChildNodeCount(sheetData.getNode());
    for (unsigned long i = 0; i < children; ++i) {
        void* child = tree.AcquireChildNodeAtIndex(sheetData.getNode(), i);
        if (!child) throw xmlparser::NotFound();
        NodeHold hold(tree, child);
        if (child == sheetData.getNode()) break;  // text only, no rows
        if (tree.GetAttributeCount(child) == 0 || tree.GetChildNodeCount(child) == 0) continue;
        const Node row(&tree, child);
        std::string r;
        try {
            r = parser::getAttributeFromNode(row, "r");
        } catch (const xmlparser::NotFound&) {
            continue;
        }
        const unsigned long number = tools::lexical_cast<unsigned long>(r);
        if (number != 0 && number <= CellAddress::kMaxRow) {
            uint32_t first = 0;
            uint32_t last = 0;
            Row* made = nullptr;
            if (dimension) {
                made = createRow(row, nullptr, nullptr);
            } else {
                // A usable spans attribute gives the row's columns without looking at the cells:
                // "2:5" counts columns 2 to 5 even if only column 3 has a cell. Otherwise
                // createRow reports the smallest and largest column it stored.
                bool spans = false;
                if (tree.HasAttributeWithName(child, "spans"))
                    spans = ReadSpans(parser::getAttributeFromNode(row, "spans"), first, last);
                made = spans ? createRow(row, nullptr, nullptr) : createRow(row, &first, &last);
            }
            if (made) {
                addRow(number, made);
                if (!dimension) {
                    // Spans such as "0:5" or "5:2" add no columns to the area, though the row
                    // number still counts.
                    if (first != 0 && last >= first) {
                        used.start.column = std::min(used.start.column, first);
                        used.end.column = std::max(used.end.column, last);
                    }
                    used.start.row = std::min(used.start.row, static_cast<uint32_t>(number));
                    used.end.row = std::max(used.end.row, static_cast<uint32_t>(number));
                }
            }
        }
        // A stop leaves tableLoaded false, so the next initializeSheetFromDOM does not take the
        // rows read so far for the whole sheet.
        if (monitor && !monitor->Continue()) return;
    }
    if (!dimension) {
        // No row with cells: no area, as the event reader gives.
        if (children == 0 || rows.empty()) used = CellRange();
        range = used;
        dimensionKnown = true;
    }
    fitDimensionToCells();
    tableLoaded = true;
}

// Returns a new row that the caller owns, which loadTable passes on to addRow, or null when no
// cell could be stored. The column bounds are written only if both pointers are given and a row is
// returned.
Row* Sheet::createRow(const Node& rowNode, uint32_t* firstColumn, uint32_t* lastColumn) const {
    OOXMLDOMParser& tree = *rowNode.getParser();
    const unsigned long children = tree.GetChildNodeCount(rowNode.getNode());
    if (children == 0) return nullptr;
    const bool tracking = firstColumn && lastColumn;
    uint32_t first = kNone;
    uint32_t last = 0;
    auto row = std::make_unique<Row>();
    for (unsigned long i = 0; i < children; ++i) {
        void* child = tree.AcquireChildNodeAtIndex(rowNode.getNode(), i);
        if (!child) throw xmlparser::NotFound();
        NodeHold hold(tree, child);
        if (child == rowNode.getNode()) break;
        // A cell is placed by its r attribute and not by its position among the children, so one
        // without attributes cannot be placed.
        if (tree.GetAttributeCount(child) == 0) continue;
        const Node cell(&tree, child);
        CellAddress address;
        try {
            address.setAddressWithString(parser::getAttributeFromNode(cell, "r"));
        } catch (const xmlparser::NotFound&) {
            continue;
        }
        if (address.column == 0) continue;  // no column, or one past the last
        const std::string format = extractFormatString(cell);
        const std::string value = extractValueString(cell);
        if (tracking) {
            first = std::min(first, address.column);
            last = std::max(last, address.column);
        }
        row->addCell(address.column, format, value);
    }
    if (row->size() == 0) return nullptr;
    if (tracking) {
        *firstColumn = first == kNone ? 0 : first;
        *lastColumn = last;
    }
    return row.release();
}

// The s attribute is a position in the list of cell formats, not a number format id.
std::string Sheet::extractFormatString(const Node& cell) const {
    if (!cell.getParser()->HasAttributeWithName(cell.getNode(), "s")) return Cell::defaultCell().format;
    return styles.getFormat(
        static_cast<unsigned int>(tools::lexical_cast<int>(parser::getAttributeFromNode(cell, "s"))));
}

// A v element wins over an inline string. With t="s" its text is an index, so "3" yields
// strings[3]; with other types the text is returned as written.
std::string Sheet::extractValueString(const Node& cell) const {
    OOXMLDOMParser& tree = *cell.getParser();
    bool shared = false;
    if (tree.HasAttributeWithName(cell.getNode(), "t")) shared = parser::getAttributeFromNode(cell, "t") == "s";
    void* v = tree.AcquireNthElementWithName(cell.getNode(), "v", 0);
    if (!v) {
        // An inline string keeps its text in the cell itself.
        void* is = tree.AcquireNthElementWithName(cell.getNode(), "is", 0);
        if (!is) return std::string();
        NodeHold hold(tree, is);
        std::string text = InlineText(tree, is);
        parser::Strings::sanitizeString(text);
        return text;
    }
    NodeHold hold(tree, v);
    try {
        void* textNode = tree.AcquireChildNodeAtIndex(v, 0);
        if (!textNode) throw xmlparser::NotFound();
        NodeHold textHold(tree, textNode);
        const std::string text = ValueOf(tree, textNode);
        if (!shared || text.empty()) return text;  // an empty shared-string value names no string
        return strings[static_cast<unsigned int>(tools::lexical_cast<int>(text))];
    } catch (const std::bad_alloc&) {
        // Running out of memory must not pass for an empty cell. Any other exception, such as the
        // NotFound for a v without a child, leaves this one cell empty and lets the rest of the
        // sheet load.
        throw;
    } catch (...) {
        return Cell::defaultCell().value;
    }
}

}  // namespace ooxml::xl::reader
