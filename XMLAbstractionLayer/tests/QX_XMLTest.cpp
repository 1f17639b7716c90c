/*
 * Builds element trees by hand, without a parser, and checks them through the returned node
 * pointers, the peer chains and the written markup. Chain turns one peer chain into a string and
 * Write renders a whole tree through the XML service; the fixed tests compare these strings with
 * literals. The random test applies the same steps to a tree and to a plain Model, then compares
 * both through two Dump functions that share one text form. Node pointers are plain ones beside
 * the RefCountedObjPtr of their tree, so the tree has to stay alive while they are used.
 */
#include "XMLAbstractionLayer/QX_XML.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "Support/Runtime/tests/TestSeed.h"
#include "Support/Text/Text.h"
#include "XMLAbstractionLayer/tests/XMLTestSupport.h"

namespace Quarn {
namespace {

using XMLTest::U;
using XMLTest::Utf8;

// The names of a chain, in order.
std::string Chain(const QX_XML_Result* node) {
    // Attributes hang on mNextPeer just as elements do, so the same walk reads both kinds of
    // chain. A space follows each name, the last one too, which is why expected strings end in a
    // blank; a null node gives an empty string.
    std::string out;
    for (; node; node = node->mNextPeer) out += Utf8(node->mName) + " ";
    return out;
}

// Runs both WriteBuffer overloads: the one taking Text is checked for its result 0, and the
// returned string comes from the one filling a unistring.
std::string Write(const RefCountedObjPtr<QX_XML_Results>& tree) {
    QX_XML xml;
    Text text;
    EXPECT_EQ(xml.WriteBuffer(tree, text), 0);
    unistring out;
    xml.WriteBuffer(*tree, out);
    return Utf8(out);
}

// A null node stands for the top level in the peer calls, so these questions are legal on a tree
// with no nodes and are answered with null.
TEST(QX_XML, NewTreeAnswersNothingAndBuildingKeepsOrder) {
    RefCountedObjPtr<QX_XML_Results> tree(new QX_XML_Results);
    EXPECT_EQ(tree->GetNextPeer(nullptr), nullptr);
    EXPECT_FALSE(tree->HasResults());
    EXPECT_EQ(tree->GetNextByName(U("R"), nullptr), nullptr);
    EXPECT_EQ(tree->GetNextPeerByName(U("R"), nullptr, nullptr), nullptr);
    EXPECT_EQ(tree->FindPreviousItem(nullptr, nullptr), nullptr);
    EXPECT_EQ(Write(tree), "");
    // A child appended to no parent without createTopLevel is nothing.
    EXPECT_EQ(tree->AppendChild(U("R"), U(""), nullptr, nullptr, false), nullptr);

    // With a null parent the last argument decides: true makes a top-level element, false, as just
    // above, makes nothing.
    QX_XML_Result* root = tree->AppendChild(U("R"), U(""), nullptr, nullptr, true);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(tree->GetNextPeer(nullptr), root);
    QX_XML_Result* a = tree->AppendChild(U("A"), U("1"), root, nullptr, true);
    tree->AppendChild(U("B"), U("2"), root, nullptr, true);
    // The fourth argument is the sibling to follow. B is already in place, so AB has to be linked
    // between A and B and not at the end.
    tree->AppendChild(U("AB"), U("3"), root, a, true);  // right after A
    EXPECT_EQ(Chain(tree->GetFirstChild(root)), "A AB B ");
    QX_XML_Result* other = tree->AppendChild(U("O"), U(""), nullptr, nullptr, true);
    // AddChild puts the new node first, in contrast to AppendChild: X and then Y leaves the chain
    // Y, X.
    tree->AddChild(U("X"), U(""), other);
    tree->AddChild(U("Y"), U(""), other);
    EXPECT_EQ(Chain(tree->GetFirstChild(other)), "Y X ");
    EXPECT_EQ(Chain(tree->GetNextPeer(nullptr)), "R O ");
    // R, A, B, AB, O, X and Y make seven.
    EXPECT_EQ(tree->GetNumberOfParsedItems(), 7u);
    EXPECT_EQ(Write(tree), "<R><A>1</A><AB>3</AB><B>2</B></R><O><Y></Y><X></X></O>");

    EXPECT_TRUE(tree->DeleteChild(root, a));
    // A never was a child of O, and by now it is linked under no parent; a child that is not found
    // gives false and changes nothing.
    EXPECT_FALSE(tree->DeleteChild(other, a));
    EXPECT_EQ(Chain(tree->GetFirstChild(root)), "AB B ");
    EXPECT_EQ(a->mName, U("A"));  // unlinked, still the tree's
    // A null parent means the top-level chain is searched: R stands before O, and R itself has
    // nothing before it.
    EXPECT_EQ(tree->FindPreviousItem(other, nullptr), root);
    EXPECT_EQ(tree->FindPreviousItem(root, nullptr), nullptr);
}

TEST(QX_XML, AttributesAreNewestFirstAndMatchIgnoringCaseChildNamesExactly) {
    RefCountedObjPtr<QX_XML_Results> tree(new QX_XML_Results);
    QX_XML_Result* root = tree->AppendChild(U("R"), U(""), nullptr, nullptr, true);
    // Setting an attribute on no element yields null instead of a node.
    EXPECT_EQ(tree->SetAttribute(U("a"), U("1"), nullptr), nullptr);
    tree->SetAttribute(U("a"), U("1"), root);
    tree->SetAttribute(U("b"), U("2"), root);
    EXPECT_EQ(Chain(tree->GetFirstAttribute(root)), "b a ");
    // "A" matches the existing "a", so only the value changes to 3. The node keeps its place and
    // its first spelling, which is why the markup below still says a="3".
    tree->SetAttribute(U("A"), U("3"), root);
    EXPECT_EQ(Chain(tree->GetFirstAttribute(root)), "b a ");
    EXPECT_EQ(tree->GetAttribute(U("A"), root), U("3"));
    EXPECT_EQ(tree->FindAttribute(U("B"), root)->mValue, U("2"));
    EXPECT_EQ(tree->FindAttribute(U("c"), root), nullptr);
    EXPECT_EQ(Write(tree), "<R b=\"2\" a=\"3\"></R>");

    QX_XML_Result* item = tree->AppendChild(U("ITEM"), U("v"), root, nullptr, true);
    QX_XML_Result* second = tree->AppendChild(U("ITEM"), U("w"), root, nullptr, true);
    EXPECT_EQ(tree->GetNextChildByName(U("item"), root, nullptr), nullptr);
    EXPECT_EQ(tree->GetNextChildByName(U("ITEM"), root, nullptr), item);
    // The last argument is the previous match; the search resumes behind it. Feeding each result
    // back in walks all matches until null, as these three calls do.
    EXPECT_EQ(tree->GetNextChildByName(U("ITEM"), root, item), second);
    EXPECT_EQ(tree->GetNextChildByName(U("ITEM"), root, second), nullptr);
    EXPECT_EQ(tree->GetNextChildByValue(U("w"), root, nullptr), second);
    EXPECT_EQ(tree->GetNextChildByValue(U("W"), root, nullptr), nullptr);
    // Peer searches ignore case, by name, by name and value, by an attribute's value.
    EXPECT_EQ(tree->GetNextPeerByName(U("item"), root, nullptr), item);
    // Without a parent, the start node alone fixes the chain to search, and the start node itself
    // is not a candidate.
    EXPECT_EQ(tree->GetNextPeerByName(U("item"), nullptr, item), second);
    // The value is compared without regard to case here: "W" finds "w". The child search by value
    // above tells the two apart.
    EXPECT_EQ(tree->GetNextPeerByNameAndValue(U("item"), U("W"), root, nullptr), second);
    tree->SetAttribute(U("k"), U("Key"), second);
    EXPECT_EQ(tree->GetNextPeerByAttributeValue(U("K"), U("key"), root, nullptr), second);
    // A node without the attribute has it empty, so an empty value finds it.
    EXPECT_EQ(tree->GetNextPeerByAttributeValue(U("K"), U(""), root, nullptr), item);
    // With neither parent nor start node the search runs along the top-level elements.
    EXPECT_EQ(tree->GetNextPeerByName(U("r"), nullptr, nullptr), root);
    EXPECT_EQ(tree->FindPreviousItem(item, root), nullptr);
    EXPECT_EQ(tree->FindPreviousItem(second, root), item);
}

// The shape of the tree decides what the search reaches. B lies under A, the first child of R, and
// is not found; F lies under E, the second child, and is. Names are compared ignoring case, so "f"
// finds F.
TEST(QX_XML, DepthFirstSearchLooksBelowFirstChildrenOnly) {
    RefCountedObjPtr<QX_XML_Results> tree(new QX_XML_Results);
    QX_XML_Result* r = tree->AppendChild(U("R"), U(""), nullptr, nullptr, true);
    QX_XML_Result* a = tree->AppendChild(U("A"), U(""), r, nullptr, false);
    QX_XML_Result* e = tree->AppendChild(U("E"), U(""), r, nullptr, false);
    tree->AppendChild(U("B"), U(""), a, nullptr, false);
    QX_XML_Result* f = tree->AppendChild(U("F"), U(""), e, nullptr, false);
    EXPECT_EQ(tree->GetNextByName(U("f"), nullptr), f);
    EXPECT_EQ(tree->GetNextByName(U("B"), nullptr), nullptr);
    EXPECT_EQ(tree->GetNextByName(U("E"), nullptr), e);

    // Each level's second child holds the next level, so level k is searched at depth k:
    // found down to depth 99, not below.
    RefCountedObjPtr<QX_XML_Results> deep(new QX_XML_Results);
    QX_XML_Result* node = deep->AppendChild(U("L0"), U(""), nullptr, nullptr, true);
    for (int i = 1; i <= 110; ++i) {
        // X takes the first place so that the next level is a second child. With the levels as
        // first children, the names below them would be out of reach, as B is above, and the depth
        // limit would not be what ends the search.
        deep->AppendChild(U("X"), U(""), node, nullptr, false);
        node = deep->AppendChild(U("L" + std::to_string(i)), U(""), node, nullptr, false);
    }
    EXPECT_NE(deep->GetNextByName(U("L99"), nullptr), nullptr);
    EXPECT_EQ(deep->GetNextByName(U("L100"), nullptr), nullptr);
}

TEST(QX_XML, WritingWithLayoutFlags) {
    RefCountedObjPtr<QX_XML_Results> tree(new QX_XML_Results);
    QX_XML_Result* r = tree->AppendChild(U("R"), U(""), nullptr, nullptr, true);
    QX_XML_Result* a = tree->AppendChild(U("A"), U(""), r, nullptr, false);
    tree->AppendChild(U("B"), U(""), a, nullptr, false);
    // Flag 2 ends the lines with a carriage return, and flag 4 indents by one tab per level but
    // shows only together with 2. With 6, A at depth 1 gets one tab and B at depth 2 gets two. An
    // element without children keeps both its tags on one line, so no white space gets into its
    // value.
    const struct {
        unsigned long flags;
        const char* text;
    } cases[] = {{0, "<R><A><B></B></A></R>"},
                 {2, "<R>\r<A>\r<B></B>\r</A>\r</R>\r"},
                 {4, "<R><A><B></B></A></R>"},
                 {6, "<R>\r\t<A>\r\t\t<B></B>\r\t</A>\r</R>\r"}};
    for (const auto& c : cases) {
        // The flags live in the tree and not in the writer, so Write needs no argument for them
        // and the same tree can be written four ways.
        tree->SetXMLOutputFlags(c.flags);
        EXPECT_EQ(tree->GetXMLOutputFlags(), c.flags);
        EXPECT_EQ(Write(tree), c.text) << c.flags;
    }
}

TEST(QX_XML, ValuesAreEscapedAndClosedSectionsKept) {
    const struct {
        // A std::string and not a char pointer, because one case holds a NUL in the middle; built
        // with its length of 3, "x\0y" keeps all its characters.
        std::string value;
        std::string written;
    } cases[] = {
        {"a<b&c\"d'e>", "a&lt;b&amp;c&quot;d&apos;e&gt;"},
        {"\t\n\r", "&#09;&#10;&#13;"},
        {std::string("x\0y", 3), "x y"},
        {"\x01\x1f", "??"},
        {"k<![CDATA[<raw>&]]>&", "k<![CDATA[<raw>&]]>&amp;"},
        {"<![CDATA[a]]><![CDATA[b]]>", "<![CDATA[a]]><![CDATA[b]]>"},
        // A section that never closes is escaped: copied raw it would carry markup.
        {"<![CDATA[<i>", "&lt;![CDATA[&lt;i&gt;"},
        {"\xef\xbf\xbc\xef\xbf\xbf", "??"},                        // U+FFFC, U+FFFF
        {"\xee\x80\x80\xef\xa3\xbf", "??"},                        // private use
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},                  // a pair stays a pair
        {"\xe2\x82\xac", "\xe2\x82\xac"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utf8(QX_XML_Results::ConvertToXMLEntities(U(c.value))), c.written) << c.value;
    // Lone surrogates, high and low.
    unistring lone;
    // Built unit by unit, since UTF-8 text given to U has no valid form for half a pair. 0xD800 is
    // followed by no low half and 0xDC00 by no high one, so each becomes a question mark.
    lone.push_back(0xD800);
    lone.push_back('x');
    lone.push_back(0xDC00);
    EXPECT_EQ(Utf8(QX_XML_Results::ConvertToXMLEntities(lone)), "?x?");
    EXPECT_EQ(QX_XML_Results::ConvertToXMLEntities(unistring()), unistring());

    // A value set as CDATA comes out as its section between line feed references; a "]]>"
    // in it ends one section and starts the next instead of ending the markup.
    RefCountedObjPtr<QX_XML_Results> tree(new QX_XML_Results);
    QX_XML_Result* r = tree->AppendChild(U("R"), U(""), nullptr, nullptr, true);
    // The stored value has a line feed on both sides of the section. Those lie outside it and are
    // written as references, while the "<" inside is copied as it is.
    tree->SetValueAsCDATA(r, U("a<b"));
    EXPECT_EQ(Write(tree), "<R>&#10;<![CDATA[a<b]]>&#10;</R>");
    // The first section holds "x]]" and the second ">y", so a reader that joins them gets "x]]>y"
    // back. The call also replaces the earlier value completely.
    tree->SetValueAsCDATA(r, U("x]]>y"));
    EXPECT_EQ(Write(tree), "<R>&#10;<![CDATA[x]]]]><![CDATA[>y]]>&#10;</R>");
    // Attributes never keep a section: an attribute value is escaped whole.
    tree->SetAttribute(U("a"), U("<![CDATA[q]]>"), r);
    // Emptying the value leaves the attribute as the only text in the expected markup.
    r->mValue = unistring();
    EXPECT_EQ(Write(tree), "<R a=\"&lt;![CDATA[q]]&gt;\"></R>");
}

TEST(QX_XML, ValuesAsNumbersAndColours) {
    RefCountedObjPtr<QX_XML_Results> tree(new QX_XML_Results);
    QX_XML_Result* n = tree->AppendChild(U("N"), U(""), nullptr, nullptr, true);
    // The signed reading is decimal and ends at a point: "12.7" gives 12. It passes over the x of
    // "0x1A" to reach the 1, and it wraps to 32 bits: 4294967297 is 2^32 + 1 and gives 1. The
    // hexadecimal reading skips the point, giving 0x127, and keeps the first eight digits:
    // "4294967297" gives 0x42949672. The lowest value is written as -2147483647 - 1 because the
    // literal 2147483648 does not fit a 32-bit int.
    const struct {
        const char* value;
        long signedValue;
        unsigned long hex;
    } numbers[] = {{"12.7", 12, 0x127},     {"4294967297", 1, 0x42949672}, {"-3", -3, 3},
                   {"#ff", 0, 0},           {"0x1A", 1, 0x1A},             {"123456789", 123456789, 0x12345678},
                   {"", 0, 0},           {"2147483648", -2147483647 - 1, 0x21474836}};
    for (const auto& c : numbers) {
        n->mValue = U(c.value);
        EXPECT_EQ(tree->GetNodeValueAsSignedNumber(n), c.signedValue) << c.value;
        // The unsigned reading has the same 32 bits as the signed one: -3 comes back as
        // 4294967293.
        EXPECT_EQ(tree->GetNodeValueAsUnsignedNumber(n), static_cast<uint32_t>(c.signedValue)) << c.value;
        EXPECT_EQ(tree->GetNodeHexValueAsUnsignedNumber(n), c.hex) << c.value;
    }
    n->mValue = U("12.5");
    EXPECT_DOUBLE_EQ(tree->GetNodeValueAsRealNumber(n), 12.5);

    // A colour counts only with its leading "#". "#00FF7F" gives 0, 255 and 127, while the same
    // digits without the sign give black, as does an empty value.
    const struct {
        const char* value;
        unsigned char r, g, b;
    } colours[] = {{"#00FF7F", 0, 255, 127}, {"00FF7F", 0, 0, 0}, {"#FF8000", 255, 128, 0}, {"", 0, 0, 0}};
    for (const auto& c : colours) {
        n->mValue = U(c.value);
        // Starting from 9, which no case expects, shows that all three outputs are written even
        // when the value is no colour.
        unsigned char r = 9, g = 9, b = 9;
        tree->GetNodeHexValueAsRGB(n, r, g, b);
        EXPECT_EQ(r, c.r) << c.value;
        EXPECT_EQ(g, c.g) << c.value;
        EXPECT_EQ(b, c.b) << c.value;
    }
}

TEST(QX_XML, CDATAValuesAndTheirContent) {
    RefCountedObjPtr<QX_XML_Results> tree(new QX_XML_Results);
    QX_XML_Result* root = tree->AppendChild(U("R"), U(""), nullptr, nullptr, true);
    tree->SetValueAsCDATA(root, U("a<b"));
    // The section's markup is part of the stored value, line feeds included; it is not added when
    // the tree is written.
    EXPECT_EQ(root->mValue, U("\n<![CDATA[a<b]]>\n"));
    EXPECT_EQ(tree->GetNodeValueWithoutCDATAIfPresent(root), root->mValue);  // starts with a line feed
    // The value is unwrapped only if the opening mark is its very first text and the closing mark
    // is there too. One leading blank, or an opening mark alone, returns the value unchanged.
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

TEST(QX_XML, FontCodeSetWords) {
    // The third column is not always the first one again. Code set 8 is written "Symbol" but read
    // as 10, and 10, 13 and 200 all share the word "Other", which reads as 10.
    const struct {
        unsigned char codeSet;
        const char* word;
        unsigned char readBack;
    } cases[] = {{0, "Roman", 0},           {1, "Greek", 1},  {2, "Cyrillic", 2},           {3, "CentralEurope", 3},
                 {4, "ShiftJIS", 4},        {5, "TraditionalChinese", 5}, {6, "SimplifiedChinese", 6},
                 {7, "OEM", 7},             {8, "Symbol", 10}, {9, "Native", 9},            {10, "Other", 10},
                 {11, "Korean", 11},        {12, "Dingbats", 12}, {13, "Other", 10},         {200, "Other", 10}};
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8(MapCodeSetToChar(DBFontEntry::CodeSet(c.codeSet))), c.word) << int(c.codeSet);
        EXPECT_EQ(MapCharToCodeSet(U(c.word)), c.readBack) << c.word;
    }
    // The word "Turkish" is understood although 13 itself is written as "Other", so the two
    // mappings are not inverses.
    EXPECT_EQ(MapCharToCodeSet(U("Turkish")), 13);
    EXPECT_EQ(MapCharToCodeSet(U("roman")), 10);  // the whole word, case counts
}

TEST(QX_XML, AddPeerAfterAndDuplicateNode) {
    RefCountedObjPtr<QX_XML_Results> tree(new QX_XML_Results);
    // With no node to follow, the new element becomes the top-level one of an empty tree.
    QX_XML_Result* r = tree->AddPeerAfter(U("R"), U(""), nullptr);
    EXPECT_TRUE(tree->HasResults());
    EXPECT_EQ(tree->GetNextPeer(nullptr), r);
    QX_XML_Result* a = tree->AppendChild(U("A"), U("1"), r, nullptr, false);
    tree->AppendChild(U("C"), U("3"), r, nullptr, false);
    // The parent is taken from A, so the new node lands between A and C without R being named.
    tree->AddPeerAfter(U("B"), U("2"), a);
    EXPECT_EQ(Chain(tree->GetFirstChild(r)), "A B C ");
    tree->SetAttribute(U("x"), U("1"), a);
    tree->SetAttribute(U("y"), U("2"), a);
    QX_XML_Result* a1 = tree->AppendChild(U("A1"), U(""), a, nullptr, false);
    tree->AppendChild(U("A2"), U(""), a, nullptr, false);
    tree->AppendChild(U("A11"), U("v"), a1, nullptr, false);

    // Into another tree, as the first child of its document element, attributes and
    // children in their order.
    RefCountedObjPtr<QX_XML_Results> copy(new QX_XML_Results);
    QX_XML_Result* top = copy->AppendChild(U("T"), U(""), nullptr, nullptr, true);
    // The source node belongs to another tree; the copy gets nodes of its own. Attributes were set
    // x, then y, so the chain is y, x, and the copy has to keep that order instead of reversing
    // it.
    QX_XML_Result* dup = copy->DuplicateNode(a, top, nullptr, false);
    ASSERT_NE(dup, nullptr);
    EXPECT_EQ(Write(copy), "<T><A y=\"2\" x=\"1\">1<A1><A11>v</A11></A1><A2></A2></A></T>");
    // After a node of another parent: refused.
    EXPECT_EQ(copy->DuplicateNode(a, nullptr, dup, false), nullptr);
    EXPECT_EQ(copy->DuplicateNode(nullptr, top, nullptr, false), nullptr);
    // After a node of the same parent.
    copy->DuplicateNode(a1, top, dup, false);
    // The copy of A1 follows the copy of A as its sibling; the A1 inside the copied subtree stays
    // where it is.
    EXPECT_EQ(Chain(copy->GetFirstChild(top)), "A A1 ");

    // Deeper than any recursion could go.
    RefCountedObjPtr<QX_XML_Results> deep(new QX_XML_Results);
    QX_XML_Result* node = deep->AppendChild(U("D"), U(""), nullptr, nullptr, true);
    QX_XML_Result* first = node;
    // Every new node becomes the parent of the next, which makes a single path of 200,001
    // elements.
    for (int i = 0; i < 200000; ++i) node = deep->AppendChild(U("D"), U(""), node, nullptr, false);
    RefCountedObjPtr<QX_XML_Results> deepCopy(new QX_XML_Results);
    QX_XML_Result* copied = deepCopy->DuplicateNode(first, nullptr, nullptr, false);
    ASSERT_NE(copied, nullptr);
    // Comparing the node counts avoids walking the copy with Dump, which calls itself once per
    // level.
    EXPECT_EQ(deepCopy->GetNumberOfParsedItems(), deep->GetNumberOfParsedItems());
    EXPECT_EQ(deepCopy->GetNextPeer(nullptr), copied);
}

// A plain model of an element tree: children and attributes in chain order.
struct Model {
    // Links are indexes into the nodes vector and not pointers, so they survive when the vector
    // grows and moves its elements. A parent of -1 marks the root.
    struct Node {
        std::string name, value;
        std::vector<int> children;
        std::vector<std::pair<std::string, std::string>> attributes;
        int parent = -1;
    };
    // Grows only. A deleted child leaves its parent's list but keeps its entry and its recorded
    // parent, so indexes never shift.
    std::vector<Node> nodes;
    // Starts from an index and recurses through the children. A root R holding one child a with
    // value 5 gives "<R><a>5</></>".
    std::string Dump(int at) const {
        const Node& n = nodes[size_t(at)];
        std::string out = "<" + n.name;
        for (const auto& [k, v] : n.attributes) out += " " + k + "=" + v;
        out += ">" + n.value;
        for (int c : n.children) out += Dump(c);
        return out + "</>";
    }
};

// Has to produce exactly the text form of Model::Dump, including attributes before the value and
// the bare "</>", because the two strings are compared directly.
std::string Dump(const QX_XML_Results& tree, const QX_XML_Result* n) {
    std::string out = "<" + Utf8(n->mName);
    for (const QX_XML_Result* a = n->mFirstAttribute; a; a = a->mNextPeer)
        out += " " + Utf8(a->mName) + "=" + Utf8(a->mValue);
    out += ">" + Utf8(n->mValue);
    for (const QX_XML_Result* c = n->mFirstChild; c; c = c->mNextPeer) out += Dump(tree, c);
    return out + "</>";
}

TEST(QX_XML, RandomBuildingAgreesWithAModel) {
    const unsigned seed = TestSeed();
    std::mt19937 random(seed);
    for (int round = 0; round < 20; ++round) {
        RefCountedObjPtr<QX_XML_Results> tree(new QX_XML_Results);
        Model model;
        // Entry i here and entry i of model.nodes are the same element, so a step that adds a node
        // must push to both vectors.
        std::vector<QX_XML_Result*> nodes;  // live elements, by model index
        nodes.push_back(tree->AppendChild(U("R"), U(""), nullptr, nullptr, true));
        model.nodes.push_back({"R", "", {}, {}, -1});
        auto pick = [&] { return int(random() % nodes.size()); };
        for (int step = 0; step < 300; ++step) {
            const int at = pick();
            // This reference dies when model.nodes grows. The cases that push a node therefore
            // index the model again afterwards instead of using m.
            Model::Node& m = model.nodes[size_t(at)];
            const std::string name = std::string(1, char('a' + random() % 4));
            // The step number makes the value unique within a round, so two nodes of the same name
            // cannot be mistaken for each other in the dump.
            const std::string value = std::to_string(step);
            switch (random() % 6) {
                case 0: {  // AppendChild at the end
                    nodes.push_back(tree->AppendChild(U(name), U(value), nodes[size_t(at)], nullptr, false));
                    model.nodes.push_back({name, value, {}, {}, at});
                    model.nodes[size_t(at)].children.push_back(int(nodes.size() - 1));
                    break;
                }
                case 1: {  // AddChild first
                    nodes.push_back(tree->AddChild(U(name), U(value), nodes[size_t(at)]));
                    model.nodes.push_back({name, value, {}, {}, at});
                    auto& ch = model.nodes[size_t(at)].children;
                    ch.insert(ch.begin(), int(nodes.size() - 1));
                    break;
                }
                case 2: {  // AddPeerAfter a non-root node
                    if (m.parent < 0) break;
                    // Copied out before the push below, which may move the entry m refers to.
                    const int parent = m.parent;
                    const auto& siblings = model.nodes[size_t(parent)].children;
                    // A deleted node still records its parent but is missing from that parent's
                    // list. The model has no place for a sibling after it, so the step is skipped.
                    if (std::find(siblings.begin(), siblings.end(), at) == siblings.end()) break;  // unlinked
                    nodes.push_back(tree->AddPeerAfter(U(name), U(value), nodes[size_t(at)]));
                    model.nodes.push_back({name, value, {}, {}, parent});
                    auto& ch = model.nodes[size_t(parent)].children;
                    ch.insert(std::find(ch.begin(), ch.end(), at) + 1, int(nodes.size() - 1));
                    break;
                }
                case 3: {  // SetAttribute (names differ in case only sometimes)
                    // Gives one of k, l, K and L. The pairs that differ in case must meet in one
                    // attribute, which is what the lookup with tolower models: an existing one
                    // keeps its spelling and place, a new one goes to the front.
                    const std::string key = std::string(1, char((random() % 2 ? 'k' : 'K') + random() % 2));
                    tree->SetAttribute(U(key), U(value), nodes[size_t(at)]);
                    auto& attrs = m.attributes;
                    auto same = std::find_if(attrs.begin(), attrs.end(), [&](const auto& kv) {
                        return kv.first.size() == 1 && std::tolower(kv.first[0]) == std::tolower(key[0]);
                    });
                    if (same != attrs.end())
                        same->second = value;
                    else
                        attrs.insert(attrs.begin(), {key, value});
                    break;
                }
                case 4: {  // DeleteChild of a child of the node
                    if (m.children.empty()) break;
                    const size_t which = random() % m.children.size();
                    // The node stays in both vectors, so later steps may still pick it and build
                    // below it. That part hangs under no live parent and does not show in the dump
                    // from the root.
                    EXPECT_TRUE(tree->DeleteChild(nodes[size_t(at)], nodes[size_t(m.children[which])]));
                    m.children.erase(m.children.begin() + long(which));
                    break;
                }
                case 5: {  // FindPreviousItem agrees
                    if (m.parent < 0) break;
                    const auto& ch = model.nodes[size_t(m.parent)].children;
                    auto it = std::find(ch.begin(), ch.end(), at);
                    if (it == ch.end()) break;  // unlinked earlier
                    // The first child has no predecessor and expects null; any other expects the
                    // sibling just before it in the model's list.
                    QX_XML_Result* expected = it == ch.begin() ? nullptr : nodes[size_t(*(it - 1))];
                    EXPECT_EQ(tree->FindPreviousItem(nodes[size_t(at)], nodes[size_t(m.parent)]), expected)
                        << "seed " << seed;
                    break;
                }
            }
        }
        // Compared once after all 300 steps; the seed in the message allows the same sequence to
        // be produced again.
        ASSERT_EQ(Dump(*tree, nodes[0]), model.Dump(0)) << "seed " << seed << " round " << round;
        // A duplicate is the same tree again.
        RefCountedObjPtr<QX_XML_Results> copy(new QX_XML_Results);
        EXPECT_EQ(Dump(*copy, copy->DuplicateNode(nodes[0], nullptr, nullptr, false)), model.Dump(0));
    }
}

}  // namespace
}  // namespace Quarn
