/*
 * Reads a whole part into a node tree once, in the constructor, and answers the later queries by
 * walking that tree. Handles are plain pointers to its nodes, so nothing is released per node, and
 * a null handle gets a null, zero or false answer. If the parser cannot be had or the parse fails,
 * the root stays null. Child access by index keeps a small cache of recent walks, so it changes
 * the parser's state although it looks like a pure query.
 */
#include "OOXML-Xerces/QXXMLAdapt/XMLDOMParser.h"

#include <cstring>

#include "Support/Text/UnicodeSupport.h"

namespace QXXMLAdapt {

using Quarn::QX_XML_Result;
using Quarn::unistring;

namespace {

QX_XML_Result* AsNode(void* node) { return static_cast<QX_XML_Result*>(node); }

unistring FromUTF8(const char* name) {
    unistring text;
    if (name) text.ConvertFromCString(name, Quarn::Unicode::kEncoding_UTF8);
    return text;
}

// The text into the buffer as UTF-8; the length stored.
unsigned long CopyOut(const unistring& text, char* buffer, unsigned long size) {
    // A failed conversion is reported as an empty string; the callers have already ruled out a
    // null or zero-sized buffer, so buffer[0] exists.
    if (!text.ConvertToCString(buffer, size, Quarn::Unicode::kEncoding_UTF8)) {
        buffer[0] = 0;
        return 0;
    }
    return static_cast<unsigned long>(std::strlen(buffer));
}

}  // namespace

XMLDOMParser::XMLDOMParser(QXFS_PRIVATE_PATH* path, OOXMLParseActivityMonitor*)
    : fXML(nullptr), fTree(new Quarn::QX_XML_Results) {
    fXML = new Quarn::QX_XML;
    (void)fXML->Startup();
    Quarn::RefCountedObjPtr<Quarn::QX_XML_Parser> parser = fXML->GetParser(Quarn::QX_XML_Parser::kTreeParser);
    if (!parser) return;  // no root: every query answers none
    Quarn::RefCountedObjPtr<Quarn::QX_XML_InputSource> input = parser->CreateInputSource(path);
    Quarn::RefCountedObjPtr<Quarn::QX_XML_Errors> errors(new Quarn::QX_XML_Errors);
    Quarn::RefCountedObjPtr<Quarn::QX_XML_Settings> settings = parser->GetSettings();
    if (settings) settings->SetOption(Quarn::QX_XML_Settings::kTreeNamespaces | 4 | 16, true);
    (void)parser->ApplySettings(settings);
    // A failed parse leaves the tree as it was made for a refusal: the root stays null.
    if (parser->Parse(input, fTree, errors) == 0) fRoot = fTree->GetNextPeer(nullptr);
}

XMLDOMParser::~XMLDOMParser() {
    (void)fXML->Shutdown();
    delete fXML;
    fTree = nullptr;
}

unsigned long XMLDOMParser::CopyNodeName(void* node, char* buffer, unsigned long size) {
    QX_XML_Result* n = AsNode(node);
    if (!n || n->mName.empty()) return 0;
    if (!buffer || size == 0) return static_cast<unsigned long>(n->mName.size()) + 1;
    return CopyOut(n->mName, buffer, size);
}

unsigned long XMLDOMParser::CopyNodeValue(void* node, char* buffer, unsigned long size) {
    QX_XML_Result* n = AsNode(node);
    if (!n || n->mValue.empty()) return 0;
    // An upper bound that allows four bytes per unit: a value of 3 units asks for 16 bytes. The
    // later copy returns the real length without the terminator.
    if (!buffer || size == 0) return 4 * (static_cast<unsigned long>(n->mValue.size()) + 1);
    return CopyOut(n->mValue, buffer, size);
}

unsigned long XMLDOMParser::GetChildNodeCount(void* node) {
    QX_XML_Result* n = AsNode(node);
    if (!n) return 0;
    QX_XML_Result* child = fTree->GetFirstChild(n);
    // A node with a value but no child nodes reports one child, and AcquireChildNodeAtIndex hands
    // out the node itself for index 0.
    if (!child) return n->mValue.empty() ? 0 : 1;
    unsigned long count = 0;
    for (; child; child = fTree->GetNextPeer(child)) ++count;
    return count;
}

void* XMLDOMParser::AcquireChildNodeAtIndex(void* node, unsigned long index) {
    QX_XML_Result* n = AsNode(node);
    if (!n) return nullptr;
    QX_XML_Result* child = fTree->GetFirstChild(n);
    if (!child) return index == 0 ? n : nullptr;  // its value serves as its text child
    Walk* walk = nullptr;
    Walk* oldest = &fWalks[0];
    for (Walk& w : fWalks) {
        if (w.parent == n) walk = &w;
        // A walk not used yet has 0 here, so free entries are taken before a live one is replaced.
        if (w.used < oldest->used) oldest = &w;
    }
    if (!walk) {
        walk = oldest;
        *walk = Walk{n, child, 0, 0};
    }
    walk->used = ++fClock;
    unsigned long at = 0;
    // GetNextPeer leads forwards: after index 5, index 7 takes two steps, while index 2 starts
    // again at the first child.
    if (walk->child && index >= walk->index) {
        child = walk->child;
        at = walk->index;
    }
    for (; child && at < index; ++at) child = fTree->GetNextPeer(child);
    // An index past the end returns null but leaves the walk at its last good place.
    if (child) {
        walk->child = child;
        walk->index = index;
    }
    return child;
}

unsigned long XMLDOMParser::GetAttributeCount(void* node) {
    QX_XML_Result* n = AsNode(node);
    if (!n) return 0;
    unsigned long count = 0;
    for (QX_XML_Result* a = fTree->GetFirstAttribute(n); a; a = fTree->GetNextPeer(a)) ++count;
    return count;
}

void* XMLDOMParser::AcquireAttributeWithName(void* node, char const* name) {
    QX_XML_Result* n = AsNode(node);
    if (!n || !name) return nullptr;
    return fTree->FindAttribute(FromUTF8(name), n);
}

bool XMLDOMParser::HasAttributeWithName(void* node, char const* name) {
    return AcquireAttributeWithName(node, name) != nullptr;
}

void* XMLDOMParser::AcquireNthElementWithName(void* node, char const* name, unsigned long n) {
    QX_XML_Result* parent = AsNode(node);
    if (!parent || !name) return nullptr;
    const unistring wanted = FromUTF8(name);
    // The count starts at 0: n = 2 passes two matches and returns the third, or null when there
    // are fewer. Each call starts from the first match.
    QX_XML_Result* found = fTree->GetNextChildByName(wanted, parent, nullptr);
    for (; found && n > 0; --n) found = fTree->GetNextPeerByName(wanted, nullptr, found);
    return found;
}

}  // namespace QXXMLAdapt
