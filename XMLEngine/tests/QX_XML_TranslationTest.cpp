/*
 * Checks that four-character codes and named nodes reach the XML result tree as the right text.
 * Codes go from text to a packed value and back again, with padding and cutting to four bytes on
 * the way. A small tree is then built by name, and its names, attributes and values are read back.
 */
#include "XMLEngine/QX_XML_Translation.h"

#include <gtest/gtest.h>

#include <string>

namespace Quarn {
namespace {

TEST(XMLScriptUtils, QuadCharsFromTextAndBack) {
    const struct {
        std::u16string text;
        // Each row is four bytes long, padding included. Rows with zeros pass the length 4,
        // because a string made from the literal alone would end at the first zero.
        std::string bytes;
    } cases[] = {{u"TEXT", "TEXT"},
                 {u"", "????"},
                 {u"AB", std::string("AB\0\0", 4)},
                 {u"LONGER", "LONG"},
                 // A character above 0xFF runs into the next byte.
                 {u"\u0141B", std::string("\x41\x43\0\0", 4)}};
    for (const auto& c : cases) {
        const unistring text(c.text.begin(), c.text.end());
        const QuadChar code = XMLScriptUtils::GetAsQuadChar(text);
        EXPECT_EQ(code.AsString(), c.bytes);
    }
    // A zero byte is skipped wherever it stands and does not end the text, so A, 0, B, C reads as
    // ABC.
    EXPECT_EQ(XMLScriptUtils::GetAttribAsUnistring(QuadChar(QuadChar::Pack('A', 0, 'B', 'C'))), unistring(L"ABC"));
    EXPECT_EQ(XMLScriptUtils::GetAttribAsUnistring(XMLScriptUtils::GetAsQuadChar(unistring(L"AB"))), unistring(L"AB"));
}

TEST(QX_XML_Translation, NamesGoInAsTextAndAQuadAsItsCharacters) {
    RefCountedObjPtr<QX_XML_Results> tree(new QX_XML_Results);
    QX_XML_Result* root = QX_XML_Translation::AppendChild(tree, nullptr, "Profile", unistring());
    ASSERT_NE(root, nullptr);
    QX_XML_Translation::AppendChild(tree, root, "First", unistring(L"1"));
    QX_XML_Translation::AppendChild(tree, root, "Second", unistring(L"2"));
    EXPECT_EQ(tree->GetFirstChild(root)->mName, unistring(L"First"));
    QX_XML_Translation::SetAttribute(tree, root, "dsn", unistring(L"x"), true);
    // With no node given, the call must leave the root's own "dsn" at x.
    QX_XML_Translation::SetAttribute(tree, nullptr, "dsn", unistring(L"y"), true);
    EXPECT_EQ(tree->GetAttribute(unistring(L"dsn"), root), unistring(L"x"));
    QX_XML_Result* type = XMLScriptUtils::SetAttribAsQuad(tree, root, "DataType", QuadChar("DIF "));
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->mValue, unistring(L"DIF "));
}

}  // namespace
}  // namespace Quarn
