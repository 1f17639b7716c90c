#include "OOXML/parser/Styles.h"

#include <cerrno>

#include "OOXML/parser/NodeHold.h"
#include "OOXML/parser/NodeText.h"
#include "qxfs/QXFS.h"

namespace ooxml::parser {

namespace {

// A child element of the node by name and occurrence; NotFound when there is none.
void* Required(OOXMLDOMParser& parser, void* node, const char* name, unsigned long n = 0) {
    void* found = parser.AcquireNthElementWithName(node, name, n);
    if (!found) throw xmlparser::NotFound();
    return found;
}

// Whether the package has no such part at all (which the format allows for styles).
bool Missing(const fs::File& file) {
    QXFS_PRIVATE_STRM* stream = qxfs_fopen(file.getQXFSPath(), "r");
    if (stream) {
        qxfs_release(stream);
        return false;
    }
    return qxfs_get_last_error(file.getQXFSPath()) == ENOENT;
}

}  // namespace

std::map<std::string, std::string> Styles::defaultFormats() {
    // Each id once, its format made in place (assigning literals drew a false overlap
    // warning from the optimiser).
    std::map<std::string, std::string> table;
    table.emplace("0", "@");
    for (const char* id : {"1", "2", "3", "4", "9", "10", "11", "12", "13", "37", "38", "39", "40", "48"})
        table.emplace(id, "#");
    for (const char* id : {"14", "15", "16", "17"}) table.emplace(id, "y");
    for (const char* id : {"18", "19", "20", "21", "45", "46", "47"}) table.emplace(id, "h");
    table.emplace("22", "m/d/yy h:mm");
    table.emplace("49", "@");
    return table;
}

std::string Styles::getDefaultFormat(const std::string& id) const {
    static const std::map<std::string, std::string> table = defaultFormats();
    const auto found = table.find(id);
    return found == table.end() ? std::string("@") : found->second;
}

std::string Styles::getFormat(unsigned int index) const {
    const auto found = formats.find(index);
    return found == formats.end() ? std::string("@") : found->second;
}

std::map<std::string, std::string> Styles::initFormatsMap(const xmlparser::Node& numFmts) const {
    std::map<std::string, std::string> map;
    OOXMLDOMParser& parser = *numFmts.getParser();
    for (unsigned long k = 0;; ++k) {
        void* numFmt = parser.AcquireNthElementWithName(numFmts.getNode(), "numFmt", k);
        if (!numFmt) break;
        NodeHold release(parser, numFmt);
        const xmlparser::Node node(&parser, numFmt);
        const std::string id = getAttributeFromNode(node, "numFmtId");
        map[id] = getAttributeFromNode(node, "formatCode");
    }
    return map;
}

Styles::Styles(const fs::File& file, OOXMLParserFactory& factory, OOXMLParseActivityMonitor* monitor) {
    // A package without styles: every cell format is "@", typed by its value.
    if (Missing(file)) return;
    OOXMLDOMParser* parser = RequireDOMParser(factory, file.getQXFSPath(), monitor);
    DOMParserHold hold(factory, parser);
    if (monitor && monitor->HasCanceled()) return;
    void* root = parser->GetDocumentRootNode();
    auto readXfs = [&](const std::map<std::string, std::string>* own) {
        void* cellXfs = Required(*parser, root, "cellXfs");
        NodeHold cellXfsRelease(*parser, cellXfs);
        std::map<unsigned int, std::string> read;
        for (unsigned int i = 0;; ++i) {
            void* xf = parser->AcquireNthElementWithName(cellXfs, "xf", i);
            if (!xf) break;
            NodeHold xfRelease(*parser, xf);
            const std::string id = getAttributeFromNode(xmlparser::Node(parser, xf), "numFmtId");
            const auto found = own ? own->find(id) : std::map<std::string, std::string>::const_iterator();
            read[i] = own && found != own->end() ? found->second : getDefaultFormat(id);
        }
        formats = std::move(read);
    };
    try {
        void* numFmts = Required(*parser, root, "numFmts");
        NodeHold numFmtsRelease(*parser, numFmts);
        const std::map<std::string, std::string> own = initFormatsMap(xmlparser::Node(parser, numFmts));
        readXfs(&own);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        // The workbook's own codes are lost as a whole; the built-in ones still apply.
        readXfs(nullptr);
    }
}

}  // namespace ooxml::parser
