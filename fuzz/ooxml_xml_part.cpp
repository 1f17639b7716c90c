// Bytes taken as a part of a package, read through the tree adapter and through the event
// adapter whole and step by step. Whatever the bytes, nothing faults, the two event
// readings report the same events, and every parse ends with endParsing.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "OOXML-Xerces/XMLParserFactory.h"
#include "OOXML/OOXMLParsing/OOXMLAttrList.h"
#include "qxfs/QXFS.h"

namespace {

// Recorder flattens a parse into one string, so two readings can be compared with a single test.
// The entry point exposes the input as a memory path, walks the tree built from it, then has one
// event parser read it twice: by Parse, and by ParseFirst, ParseNext and ParseEnd. Both recorders
// must have seen endParsing and hold equal strings. Path and file system are released only after
// both parsers.
class Recorder : public OOXMLDefaultEventHandler {
public:
    std::string events;
    bool ended = false;
    void startParsing(OOXMLTokenService* service) override {
        OOXMLDefaultEventHandler::startParsing(service);
        fId = service->CreateToken(kOOXMLTextKindUTF8, "r:id", -1, false);
    }
    void endParsing() override {
        // The token made in startParsing is handed back before the base class ends the parse, and
        // the service must still know it.
        if (!fTokenService->DisposeToken(fId)) abort();
        ended = true;
        OOXMLDefaultEventHandler::endParsing();
    }
    void startElement(OpaqueTextToken* name, OpaqueTextTokenList* attributes) override {
        Add('S', fTokenService->GetUTF8CStr(name));
        const unsigned long count = fTokenService->CountItemsInList(attributes);
        // Names and values alternate in the list, so two attributes give four items and a name can
        // sit only at 0 or 2. A negative index means the attribute is absent.
        if (count % 2 != 0) abort();
        for (unsigned long i = 0; i < count; ++i) Add('A', fTokenService->GetUTF8CStrFromItemAtIndex(attributes, i));
        const long at = OOXMLAttrList(fTokenService, attributes).GetEffectiveIndexForAttributeNamed(fId);
        if (at >= 0 && (at % 2 != 0 || static_cast<unsigned long>(at) >= count)) abort();
    }
    void endElement(OpaqueTextToken* name) override { Add('E', fTokenService->GetUTF8CStr(name)); }
    void characters(OpaqueTextToken* text) override {
        // The buffer is small so that longer text gets cut: the count includes the terminator, so
        // ten characters may give at most seven bytes and a zero.
        char small[8];
        const unsigned long copied = fTokenService->CopyText(text, kOOXMLTextKindUTF8, small, sizeof small);
        if (copied == 0 || copied > sizeof small || small[copied - 1] != 0) abort();
        Add('C', fTokenService->GetUTF8CStr(text));
    }

private:
    void Add(char kind, const char* text) {
        if (!text) abort();
        events += kind;
        events += text;
        // The zero keeps events apart: without it, text "aSb" and text "a" followed by element "b"
        // would both read "CaSb".
        events += '\0';
    }
    OpaqueTextToken* fId = nullptr;
};

// Walks the whole tree through the adapter's queries.
void Walk(OOXMLDOMParser& parser, void* node, int depth) {
    if (depth > 300) abort();  // deeper than the parser lets a document nest
    char name[64];
    parser.CopyNodeName(node, name, sizeof name);
    // A null buffer of size 0 must be accepted; the results of these queries are ignored, as only
    // faults matter.
    parser.CopyNodeValue(node, nullptr, 0);
    parser.HasAttributeWithName(node, "r:id");
    parser.GetAttributeCount(node);
    parser.AcquireNthElementWithName(node, name, 1);
    const unsigned long count = parser.GetChildNodeCount(node);
    for (unsigned long i = 0; i < count; ++i) {
        void* child = parser.AcquireChildNodeAtIndex(node, i);
        if (!child) abort();
        // A node returned as its own child is not entered, since that descent would only stop at
        // the depth check, but it is still released.
        if (child != node) Walk(parser, child, depth + 1);
        parser.ReleaseNode(child);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    qxfs_startup(nullptr);
    QXFS_PRIVATE_FS* memory = qxfs_create_fs(kQXFSCode_Memory, nullptr);
    QXFSMemorySpec spec{const_cast<uint8_t*>(data), static_cast<uint32_t>(size)};
    QXFS_PRIVATE_PATH* path = qxfs_create_path_internal(memory, kQXFSPathKind_Memo, &spec);
    if (!path) abort();
    ooxml_parser_imp::XMLParserFactory factory;

    OOXMLDOMParser* tree = factory.AcquireDOMParser(path, nullptr);
    if (!tree) abort();
    // A null root is accepted, as input that does not parse need not yield a tree.
    if (void* root = tree->GetDocumentRootNode()) Walk(*tree, root, 0);
    factory.ReleaseDOMParser(tree);

    OOXMLEventParser* parser = factory.AcquireEventParser(path);
    if (!parser) abort();
    Recorder whole;
    parser->Parse(&whole);
    Recorder stepped;
    // ParseEnd is owed only after ParseFirst succeeds, yet the final check wants endParsing
    // reported even when it fails.
    if (parser->ParseFirst(&stepped)) {
        for (size_t steps = 0; parser->ParseNext(); ++steps)
            if (steps > size + 1) abort();  // each step takes at least one tag
        parser->ParseEnd();
    }
    factory.ReleaseEventParser(parser);
    if (!whole.ended || !stepped.ended || whole.events != stepped.events) abort();

    qxfs_release(path);
    qxfs_release(memory);
    return 0;
}
