// The input parsed into a node tree; a tree that parses is written, parsed again and must
// come back the same, but for what the writer replaces (characters XML cannot carry, CDATA
// markers a value held). Nothing faults or hangs, whatever the bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "XMLAbstractionLayer/QX_XML.h"
#include "XMLAbstractionLayer/tests/XMLTestSupport.h"

using namespace Quarn;

namespace {

void Dump(const QX_XML_Result* node, bool readBack, std::string& out) {
    for (; node; node = node->mNextPeer) {
        out += XMLTest::Utf8(node->mName) + "(";
        for (const QX_XML_Result* a = node->mFirstAttribute; a; a = a->mNextPeer)
            out += XMLTest::Hex(XMLTest::Utf8(readBack ? XMLTest::ReadBack(a->mValue, true) : a->mValue)) + ",";
        out += ")" + XMLTest::Hex(XMLTest::Utf8(readBack ? XMLTest::ReadBack(node->mValue, false) : node->mValue));
        out += "[";
        Dump(node->mFirstChild, readBack, out);
        out += "]";
    }
}

RefCountedObjPtr<QX_XML_Results> Parse(QX_XML& xml, std::string bytes, bool& ok) {
    RefCountedObjPtr<QX_XML_Parser> parser = xml.GetParser(QX_XML_Parser::kTreeParser);
    RefCountedObjPtr<QX_XML_Results> tree(new QX_XML_Results);
    ok = parser && parser->Parse(new QX_XML_InputSource(QX_XML_InputSource::kMemory, std::move(bytes)), tree) == 0;
    return tree;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QX_XML xml;
    bool ok = false;
    RefCountedObjPtr<QX_XML_Results> tree = Parse(xml, std::string(reinterpret_cast<const char*>(data), size), ok);
    if (!ok) return 0;
    if (!tree->HasResults()) abort();
    tree->SetXMLOutputFlags(size % 3 == 0 ? 0 : size % 3 == 1 ? 2 : 6);
    unistring text;
    xml.WriteBuffer(*tree, text);
    // Written as UTF-16 with its mark, so every unit the writer kept reaches the parser.
    std::string bytes("\xff\xfe", 2);
    for (unsigned short c : text) {
        bytes += char(c & 0xFF);
        bytes += char(c >> 8);
    }
    bool again = false;
    RefCountedObjPtr<QX_XML_Results> back = Parse(xml, bytes, again);
    if (!again) abort();
    std::string expected, got;
    Dump(tree->GetNextPeer(nullptr), true, expected);
    Dump(back->GetNextPeer(nullptr), false, got);
    // Layout white space: with separators, the text of an element that has children gains
    // them; compare only trees written without.
    if (tree->GetXMLOutputFlags() == 0 && expected != got) abort();
    return 0;
}
