#include "XMLAbstractionLayer/QX_XML.h"

#include <gtest/gtest.h>

#include <string>

namespace Quarn {
namespace {

unistring U(const char* text) {
    unistring out;
    out.AppendAscii(text);
    return out;
}

// The names of a chain, in order.
std::string Chain(const QX_XML_Result* node) {
    std::string out;
    for (; node; node = node->mNextPeer) out += std::string(node->mName.begin(), node->mName.end()) + " ";
    return out;
}

TEST(QX_XML, NewTreeAnswersNothingAndBuildingKeepsOrder) {
    RefCountedObjPtr<QX_XML_Results> tree(new QX_XML_Results);
    EXPECT_EQ(tree->GetNextPeer(nullptr), nullptr);
    EXPECT_FALSE(tree->HasResults());
    // A child appended to no parent without createTopLevel is nothing.
    EXPECT_EQ(tree->AppendChild(U("R"), U(""), nullptr, nullptr, false), nullptr);

    QX_XML_Result* root = tree->AppendChild(U("R"), U(""), nullptr, nullptr, true);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(tree->GetNextPeer(nullptr), root);
    QX_XML_Result* a = tree->AppendChild(U("A"), U("1"), root, nullptr, true);
    tree->AppendChild(U("B"), U("2"), root, nullptr, true);
    tree->AppendChild(U("AB"), U("3"), root, a, true);  // right after A
    EXPECT_EQ(Chain(tree->GetFirstChild(root)), "A AB B ");
    QX_XML_Result* other = tree->AppendChild(U("O"), U(""), nullptr, nullptr, true);
    tree->AddChild(U("X"), U(""), other);
    tree->AddChild(U("Y"), U(""), other);
    EXPECT_EQ(Chain(tree->GetFirstChild(other)), "Y X ");
    EXPECT_EQ(Chain(tree->GetNextPeer(nullptr)), "R O ");
    EXPECT_EQ(tree->GetNumberOfParsedItems(), 7u);

    EXPECT_TRUE(tree->DeleteChild(root, a));
    EXPECT_FALSE(tree->DeleteChild(other, a));
    EXPECT_EQ(Chain(tree->GetFirstChild(root)), "AB B ");
    EXPECT_EQ(a->mName, U("A"));  // unlinked, still the tree's
}

TEST(QX_XML, AttributesAreNewestFirstAndMatchIgnoringCaseChildNamesExactly) {
    RefCountedObjPtr<QX_XML_Results> tree(new QX_XML_Results);
    QX_XML_Result* root = tree->AppendChild(U("R"), U(""), nullptr, nullptr, true);
    EXPECT_EQ(tree->SetAttribute(U("a"), U("1"), nullptr), nullptr);
    tree->SetAttribute(U("a"), U("1"), root);
    tree->SetAttribute(U("b"), U("2"), root);
    EXPECT_EQ(Chain(tree->GetFirstAttribute(root)), "b a ");
    tree->SetAttribute(U("A"), U("3"), root);
    EXPECT_EQ(Chain(tree->GetFirstAttribute(root)), "b a ");
    EXPECT_EQ(tree->GetAttribute(U("A"), root), U("3"));
    EXPECT_EQ(tree->FindAttribute(U("B"), root)->mValue, U("2"));
    EXPECT_EQ(tree->FindAttribute(U("c"), root), nullptr);

    QX_XML_Result* item = tree->AppendChild(U("ITEM"), U("v"), root, nullptr, true);
    QX_XML_Result* second = tree->AppendChild(U("ITEM"), U("w"), root, nullptr, true);
    EXPECT_EQ(tree->GetNextChildByName(U("item"), root, nullptr), nullptr);
    EXPECT_EQ(tree->GetNextChildByName(U("ITEM"), root, nullptr), item);
    EXPECT_EQ(tree->GetNextChildByName(U("ITEM"), root, item), second);
    EXPECT_EQ(tree->GetNextChildByName(U("ITEM"), root, second), nullptr);
    EXPECT_EQ(tree->GetNextChildByValue(U("w"), root, nullptr), second);
}

TEST(QX_XML, CDATAValuesAndTheirContent) {
    RefCountedObjPtr<QX_XML_Results> tree(new QX_XML_Results);
    QX_XML_Result* root = tree->AppendChild(U("R"), U(""), nullptr, nullptr, true);
    tree->SetValueAsCDATA(root, U("a<b"));
    EXPECT_EQ(root->mValue, U("\n<![CDATA[a<b]]>\n"));
    const struct {
        const char* value;
        const char* content;
    } cases[] = {{"<![CDATA[x]]>", "x"}, {"<![CDATA[]]>", ""}, {"plain", "plain"}, {" <![CDATA[x]]>", " <![CDATA[x]]>"},
                 {"<![CDATA[", "<![CDATA["}};
    for (const auto& c : cases) {
        root->mValue = U(c.value);
        EXPECT_EQ(tree->GetNodeValueWithoutCDATAIfPresent(root), U(c.content)) << c.value;
    }
}

}  // namespace
}  // namespace Quarn
