/*
 * Puts 8-bit names and four-character codes into XML trees by widening them to unistring and
 * passing them to the tree's own calls. SetAttribute and AppendChild tolerate a null tree, so
 * callers can chain them without checking each result.
 */
#include "XMLEngine/QX_XML_Translation.h"

namespace Quarn {

unistring XMLName(const char* name) {
    unistring text;
    if (name) text.AppendAscii(name);
    return text;
}

void QX_XML_Translation::SetAttribute(RefCountedObjPtr<QX_XML_Results>& tree, QX_XML_Result* element,
                                      const char* name, const unistring& value, bool) {
    if (!tree || !element) return;
    tree->SetAttribute(XMLName(name), value, element);
}

QX_XML_Result* QX_XML_Translation::AppendChild(RefCountedObjPtr<QX_XML_Results>& tree, QX_XML_Result* parent,
                                               const char* name, const unistring& value) {
    if (!tree) return nullptr;
    return tree->AppendChild(XMLName(name), value, parent, nullptr, true);
}

QuadChar XMLScriptUtils::GetAsQuadChar(const unistring& text) {
    if (text.empty()) return QuadChar("????");
    uint32_t value = 0;
    // Character i is shifted to byte i: "AB" gives 0x4241, unpacked below as 'A', 'B', 0, 0. With
    // 0x0141 before 'B', the 0x01 is ORed into 0x42 and the second byte becomes 0x43.
    for (size_t i = 0; i < 4 && i < text.size(); ++i) value |= uint32_t(text[i]) << (8 * i);
    return QuadChar(QuadChar::Pack(char(value & 0xFF), char((value >> 8) & 0xFF), char((value >> 16) & 0xFF),
                                   char(value >> 24)));
}

unistring XMLScriptUtils::GetAttribAsUnistring(const QuadChar& code) {
    unistring text;
    // Skipping zeros drops the padding of short codes, but also closes inner gaps: 'A', 0, 'B', 0
    // gives "AB".
    for (int i = 0; i < 4; ++i)
        if (const unsigned char byte = static_cast<unsigned char>(code.At(i)); byte != 0) text.push_back(byte);
    return text;
}

QX_XML_Result* XMLScriptUtils::SetAttribAsQuad(RefCountedObjPtr<QX_XML_Results>& tree, QX_XML_Result* element,
                                               const char* name, const QuadChar& code) {
    if (!tree) return nullptr;
    return tree->SetAttribute(XMLName(name), GetAttribAsUnistring(code), element);
}

}  // namespace Quarn
