/*
 * Opens the workbook part as a tree, takes the date system from it, matches the sheet elements
 * with the package's relationships to register worksheet readers, and then collects the defined
 * names that denote a rectangle. The order matters: a defined name is stored with its sheet's
 * index in the registry, so the sheets must be registered first. The tree stays in domParser until
 * destruction, and both init methods walk it. An unreadable sheet list fails the construction,
 * while trouble with the date system or the names, short of running out of memory, leaves the
 * default or a shorter list.
 */
#include "OOXML/parser/Workbook.h"

#include <cstring>
#include <map>
#include <memory>
#include <new>

#include "OOXML/OOXMLParsing/XMLParserNode.h"
#include "OOXML/parser/NodeHold.h"
#include "OOXML/parser/NodeText.h"
#include "OOXML/parser/ParserError.h"
#include "qxfs/QXFS.h"
#include "qxfs/QXFSHandles.h"

namespace ooxml::parser {

namespace {

using xmlparser::Node;

// Compared whole with a relationship's type, so sheets of other kinds, such as chart sheets, are
// not registered.
const char kWorksheetType[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";

// The relationships of a part, by id.
class Relations {
public:
    struct Element {
        std::string relationType;
        std::string target;
    };
    class NotFound : public Error {};

    // Copies the strings out of the tree, so lookups still work once the parser is released at the
    // end of the constructor. No monitor is passed on, and a part that yields no parser raises
    // OOXMLDOMParseError.
    Relations(const fs::File& file, OOXMLParserFactory& factory) {
        OOXMLDOMParser* parser = factory.AcquireDOMParser(file.getQXFSPath(), nullptr);
        if (!parser) throw OOXMLDOMParseError();
        DOMParserHold hold(factory, parser);
        void* root = parser->GetDocumentRootNode();
        for (unsigned long n = 0;; ++n) {
            void* relationship = parser->AcquireNthElementWithName(root, "Relationship", n);
            if (!relationship) break;
            NodeHold relationshipHold(*parser, relationship);
            const Node node(parser, relationship);
            try {
                // All three attributes are read before the map is touched, so a relationship
                // lacking one leaves no half-filled entry. A repeated id overwrites the earlier
                // one.
                const std::string id = getAttributeFromNode(node, "Id");
                const std::string type = getAttributeFromNode(node, "Type");
                const std::string target = getAttributeFromNode(node, "Target");
                Element& element = elements[id];
                element.relationType = type;
                element.target = target;
            } catch (const xmlparser::NotFound&) {
                // A relationship without its id, type or target is passed over.
            }
        }
    }
    // The result points into the map and is valid only while this object lives; null means an
    // unknown id.
    const Element* Find(const std::string& id) const {
        const auto found = elements.find(id);
        return found == elements.end() ? nullptr : &found->second;
    }

private:
    std::map<std::string, Element> elements;
};

// The names of a path's components, as text.
std::vector<std::string> Components(QXFS_PRIVATE_PATH* path) {
    std::vector<std::string> out;
    qxfs_imp::IPath* p = qxfs_imp::ToPath(path);
    if (!p) return out;
    for (unsigned long i = 0; i < p->CountPathComponents(); ++i)
        out.emplace_back(p->GetPathComponentAt(i), p->GetPathComponentLengthAt(i));
    return out;
}

// Whether the directory lists a file of that name.
bool Lists(const fs::Dir& dir, const std::string& name) {
    qxfs_imp::IPath* p = qxfs_imp::ToPath(dir.getQXFSPath());
    // A path that cannot be opened as a directory counts as listing nothing, so sheetFile answers
    // false for it.
    qxfs_imp::IDirIterator* it = p ? p->OpenDirectory() : nullptr;
    if (!it) return false;
    bool found = false;
    while (qxfs_imp::IDirEntry* entry = it->Read()) {
        // The name must match byte for byte, case included. The answer is kept in a variable
        // because the entry is released before the loop is left.
        found = std::strcmp(entry->GetName(), name.c_str()) == 0 && entry->GetType() != 4;
        entry->Release();
        if (found) break;
    }
    it->Release();
    return found;
}

// The node's attribute of that name, or false.
bool Attribute(OOXMLDOMParser& parser, void* node, const char* name, std::string& value) {
    // Asking first keeps an absent optional attribute from raising xmlparser::NotFound; value is
    // then left as it was.
    if (!parser.HasAttributeWithName(node, name)) return false;
    value = getAttributeFromNode(Node(&parser, node), name);
    return true;
}

}  // namespace

// Folds the target into a list of names before looking into the package. For a workbook in xl,
// "worksheets/sheet1.xml" becomes xl, worksheets, sheet1.xml; "../a.xml" drops xl and leaves
// a.xml; "/xl/a.xml" starts from an empty list. The file is set only when the result is true.
bool Workbook::sheetFile(const fs::Dir& dir, const std::string& target, std::unique_ptr<fs::File>& file) {
    std::vector<std::string> components;
    std::string::size_type start = 0;
    if (!target.empty() && target[0] == '/') {
        start = 1;  // from the package root
    } else {
        components = Components(dir.getQXFSPath());
    }
    // After a trailing slash start equals the size; the last part is then empty and adds nothing.
    while (start <= target.size()) {
        const std::string::size_type slash = target.find('/', start);
        const std::string part = target.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part == "..") {
            if (components.empty()) return false;  // above the root
            components.pop_back();
        } else if (!part.empty() && part != ".") {
            components.push_back(part);
        }
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    // A target such as "/", or ".." from xl, folds to nothing and names no file.
    if (components.empty()) return false;
    // A clone, because its components are stripped until it stands at the package root. The
    // folders are then entered one by one from there, with the last name kept for the file.
    QXFS_PRIVATE_PATH* rootPath = qxfs_path_clone(dir.getQXFSPath());
    if (!rootPath) return false;
    while (qxfs_imp::ToPath(rootPath)->CountPathComponents() > 0) qxfs_path_remove_last_component(rootPath);
    auto folder = std::make_unique<fs::Dir>(rootPath);
    for (size_t i = 0; i + 1 < components.size(); ++i) folder = std::make_unique<fs::Dir>(folder->getSubdir(components[i]));
    if (!Lists(*folder, components.back())) return false;
    file = std::make_unique<fs::File>(folder->getFile(components.back()));
    return true;
}

Workbook::Workbook(const fs::File& file, const Strings& strings, const Styles& styles, OOXMLParserFactory& factory,
                   OOXMLParseActivityMonitor* monitor)
    : factory(factory), domParser(factory.AcquireDOMParser(file.getQXFSPath(), monitor)) {
    // Thrown outside the try blocks, so the catch-all below cannot swallow it. There is no parser
    // to release at this point.
    if (monitor && !domParser && monitor->HasCanceled()) throw xmlparser::ParserCanceled();
    try {
        if (!domParser) throw OOXMLDOMParseError();
        void* root = domParser->GetDocumentRootNode();
        void* workbookPr = domParser->AcquireNthElementWithName(root, "workbookPr", 0);
        if (!workbookPr) throw xmlparser::NotFound();
        NodeHold hold(*domParser, workbookPr);
        const std::string value = getAttributeFromNode(Node(domParser, workbookPr), "date1904");
        // Other values, such as "0", keep the 1900 system. So does a missing workbookPr, whose
        // NotFound is caught below.
        date1904 = value == "1" || value == "on" || value == "true";
    } catch (const std::bad_alloc&) {
        // The destructor does not run for a constructor that throws, so the parser is released by
        // hand. The node's hold has already ended, as it lies inside the try block.
        if (domParser) factory.ReleaseDOMParser(domParser);
        throw;
    } catch (...) {
        // The 1900 system stays.
    }
    try {
        initSheetFiles(file.getParentDir(), strings, styles, factory, monitor);
        initNamedRanges();
    } catch (...) {
        if (domParser) factory.ReleaseDOMParser(domParser);
        domParser = nullptr;
        throw;
    }
}

Workbook::~Workbook() {
    if (domParser) factory.ReleaseDOMParser(domParser);
}

void Workbook::initSheetFiles(const fs::Dir& dir, const Strings& strings, const Styles& styles,
                              OOXMLParserFactory& sheetFactory, OOXMLParseActivityMonitor* monitor) {
    const Relations relations(dir.getSubdir("_rels").getFile("workbook.xml.rels"), sheetFactory);
    // The constructor's first try block swallows the lack of a parser; raising it again here is
    // what fails the workbook.
    if (!domParser) throw OOXMLDOMParseError();
    void* root = domParser->GetDocumentRootNode();
    void* sheets = domParser->AcquireNthElementWithName(root, "sheets", 0);
    if (!sheets) throw xmlparser::NotFound();
    NodeHold sheetsHold(*domParser, sheets);
    const unsigned long count = domParser->GetChildNodeCount(sheets);
    for (unsigned long i = 0; i < count; ++i) {
        void* child = domParser->AcquireChildNodeAtIndex(sheets, i);
        if (!child) throw xmlparser::NotFound();
        NodeHold childHold(*domParser, child);
        if (child == sheets) break;  // text only, no sheets
        const Node node(domParser, child);
        const std::string id = getAttributeFromNode(node, "r:id");
        const Relations::Element* element = relations.Find(id);
        // A sheet with an unknown relationship, another type or no file in the package is passed
        // over. A missing r:id, or a missing name on a sheet whose file was found, raises
        // xmlparser::NotFound and fails the whole workbook.
        if (!element || element->relationType != kWorksheetType) continue;
        std::unique_ptr<fs::File> sheetPart;
        if (!sheetFile(dir, element->target, sheetPart)) continue;
        const std::string name = getAttributeFromNode(node, "name");
        sheetRegistry.addSheet(name, new xl::reader::Sheet(*sheetPart, strings, styles, sheetFactory, monitor));
    }
}

// Hidden names and values that are no usable rectangle are skipped one by one, whereas a child
// without text, value or name ends the reading.
void Workbook::initNamedRanges() {
    try {
        if (!domParser) return;
        void* root = domParser->GetDocumentRootNode();
        void* definedNames = domParser->AcquireNthElementWithName(root, "definedNames", 0);
        if (!definedNames) return;
        NodeHold namesHold(*domParser, definedNames);
        const unsigned long count = domParser->GetChildNodeCount(definedNames);
        for (unsigned long i = 0; i < count; ++i) {
            void* child = domParser->AcquireChildNodeAtIndex(definedNames, i);
            if (!child || child == definedNames) return;
            NodeHold childHold(*domParser, child);
            std::string hidden;
            if (Attribute(*domParser, child, "hidden", hidden) && hidden == "1") continue;
            void* text = domParser->AcquireChildNodeAtIndex(child, 0);
            if (!text) return;
            NodeHold textHold(*domParser, text);
            const Node textNode(domParser, text);
            const std::string value = getString(&textNode, &Node::getNodeValue);
            if (value.empty()) return;
            // These characters occur in references to other workbooks, in errors such as #REF! and
            // in unions of areas. A value without a colon, such as Sheet1!$A$1, is no range.
            if (value.find_first_of("[#,") != std::string::npos || value.find(':') == std::string::npos) continue;
            const std::string::size_type bang = value.find('!');
            xl::CellRange range;
            range.setRangeWithString(bang == std::string::npos ? value : value.substr(bang + 1));
            if (range.start.row > range.end.row || range.start.column > range.end.column) continue;
            if (range.start.row == 0 && range.start.column == 0 && range.end.row == 0 && range.end.column == 0)
                continue;
            std::string sheetName;
            // For 'My Sheet'!$A$1:$B$2 the bang is at 10 and the closing quote at 9, so the 8
            // characters from 1 give My Sheet.
            if (bang != std::string::npos && bang >= 4 && value[0] == '\'' && value[bang - 1] == '\'')
                sheetName = value.substr(1, bang - 2);
            else
                sheetName = bang == std::string::npos ? value : value.substr(0, bang);
            const unsigned long index = sheetRegistry.indexForSheetNamed(sheetName);
            std::string name;
            if (!Attribute(*domParser, child, "name", name)) return;
            namedRanges.push_back(NamedRangeInfo{name, static_cast<uint32_t>(index), range});
        }
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        // The names read so far stay.
    }
}

}  // namespace ooxml::parser
