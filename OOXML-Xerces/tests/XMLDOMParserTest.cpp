// The tree adapter against xml.dom.minidom on every part of workbooks written by public
// writers, and the node rules the part readers lean on.
#include "OOXML-Xerces/QXXMLAdapt/XMLDOMParser.h"

#include <gtest/gtest.h>

#include "OOXML-Xerces/XMLParserFactory.h"
#include "OOXML-Xerces/tests/PartTestSupport.h"
#include "OOXML/parser/NodeText.h"

namespace {

using ooxml::parser::getString;
using xmlparser::Node;

// Reads through Node and getString instead of calling CopyNodeName, so names are checked along the
// path that wrapper takes.
std::string Name(OOXMLDOMParser& parser, void* node) {
    const Node n(&parser, node);
    return getString(&n, &Node::getNodeName);
}

// A node without text gives an empty string, and so does a null node; the tests below rely on
// both.
std::string Value(OOXMLDOMParser& parser, void* node) {
    const Node n(&parser, node);
    return getString(&n, &Node::getNodeValue);
}

// Empty pieces are kept: "a,,b" gives three, and a text that ends in the separator gives a last
// empty one. The field count of a reference line depends on this, because its attributes or value
// may be empty.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> out;
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type end = text.find(separator, start);
        // For the last piece end is npos, and substr cuts the huge length down to what is left.
        out.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return out;
        start = end + 1;
    }
}

// Walks our tree in document order beside the reference's lines, answering each line's
// questions through the adapter: name, child count, attribute count, each attribute the
// reference names, the value, and each child found again by name and occurrence.
void Walk(OOXMLDOMParser& parser, void* node, int depth, const std::vector<std::string>& expected, size_t& line,
          std::string& out, std::string& errors) {
    // The line index is shared by the whole recursion and moves on once per node, which gives
    // document order. If our tree has more nodes than the reference, the fields are empty and the
    // walk goes on, so the surplus shows in the final comparison.
    std::vector<std::string> fields = line < expected.size() ? Split(expected[line], '\t') : std::vector<std::string>{};
    ++line;
    const unsigned long count = parser.GetChildNodeCount(node);
    std::string attributes;
    // The six fields are depth, name, child count, attribute count, attributes and value. The
    // fifth holds name=hex pairs joined by commas.
    if (fields.size() == 6 && !fields[4].empty()) {
        for (const std::string& pair : Split(fields[4], ',')) {
            // The reference supplies just the name; the value is read from our parser and compared
            // later as part of the output line.
            const std::string name = pair.substr(0, pair.find('='));
            void* attribute = parser.AcquireAttributeWithName(node, name.c_str());
            if (!parser.HasAttributeWithName(node, name.c_str())) errors += "no " + name + "\n";
            // A missing attribute is written as a question mark, which is not a hex digit, so the
            // line can't match the reference by chance.
            attributes += (attributes.empty() ? "" : ",") + name + "=" +
                          (attribute ? PartTest::Hex(ooxml::parser::getAttributeFromNode(Node(&parser, node), name.c_str()))
                                     : "?");
            parser.ReleaseNode(attribute);
        }
    }
    // The total attribute count is written too, because the loop above asks for the reference's
    // names and would miss an extra attribute on our side.
    out += std::to_string(depth) + "\t" + Name(parser, node) + "\t" + std::to_string(count) + "\t" +
           std::to_string(parser.GetAttributeCount(node)) + "\t" + attributes + "\t" +
           PartTest::Hex(Value(parser, node)) + "\n";
    // Counts how often a name has come up among these children: for a, b, a the lookups are a 0, b
    // 0 and a 1.
    std::map<std::string, unsigned long> seen;
    for (unsigned long i = 0; i < count; ++i) {
        void* child = parser.AcquireChildNodeAtIndex(node, i);
        // A text-only element reports one child and hands itself back for it. Without this check
        // the recursion would not end.
        if (child == node) break;  // the node's text stands as its only child
        const std::string name = Name(parser, child);
        // Compares pointers, not names: the lookup must give the very node that was found by
        // index.
        if (parser.AcquireNthElementWithName(node, name.c_str(), seen[name]++) != child)
            errors += "nth " + name + " of " + Name(parser, node) + "\n";
        Walk(parser, child, depth + 1, expected, line, out, errors);
        parser.ReleaseNode(child);
    }
    // The count is tested as well because a node without children still answers index 0 with
    // itself.
    if (parser.AcquireChildNodeAtIndex(node, count) != nullptr && count > 0) errors += "child past the last\n";
}

TEST(XMLDOMParser, EveryFixturePartAnswersAsMinidomReadsIt) {
    const std::vector<std::string>& books = PartTest::Workbooks();
    ASSERT_EQ(books.size(), 4u);
    ooxml_parser_imp::XMLParserFactory factory;
    for (const std::string& book : books) {
        const std::map<std::string, std::string> reference = PartTest::Reference("tree", book);
        // When the reference script fails its output is empty and so is this map; without the
        // check the loop would pass with nothing compared.
        ASSERT_GT(reference.size(), 5u) << book;
        fs::FileSystem package(book, false);
        for (const auto& [member, expected] : reference) {
            fs::File file = package.getRoot().getFile(member);
            OOXMLDOMParser* parser = factory.AcquireDOMParser(file.getQXFSPath(), nullptr);
            ASSERT_NE(parser, nullptr);
            void* root = parser->GetDocumentRootNode();
            ASSERT_NE(root, nullptr) << book << " " << member;
            std::vector<std::string> lines = Split(expected, '\n');
            // The reference text ends in a newline, so the last piece is empty and would count as
            // one more line.
            lines.pop_back();
            size_t line = 0;
            std::string out;
            std::string errors;
            Walk(*parser, root, 0, lines, line, out, errors);
            EXPECT_EQ(out, expected) << book << " " << member;
            EXPECT_EQ(errors, "") << book << " " << member;
            factory.ReleaseDOMParser(parser);
        }
    }
}

TEST(XMLDOMParser, TextStandsAsTheOnlyChildAndNamesCountOccurrences) {
    PartTest::Folder folder;
    const std::string book = PartTest::Zip(
        folder, "t.xlsx",
        {{"t.xml", std::string("<x:r xmlns:x=\"urn:x\" xmlns:r=\"urn:r\"><v>12</v><e/><c r:id=\"7\">a</c><c>b</c>") +
                   "<" + std::string(31, 'n') + "/><" + std::string(32, 'm') + "/>" +
                   "<s>seven..</s><s>eight...</s><s>\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9</s></x:r>"}});
    fs::FileSystem package(book, false);
    ooxml_parser_imp::XMLParserFactory factory;
    fs::File file = package.getRoot().getFile("t.xml");
    OOXMLDOMParser* parser = factory.AcquireDOMParser(file.getQXFSPath(), nullptr);
    void* root = parser->GetDocumentRootNode();
    ASSERT_NE(root, nullptr);
    // Element names lose their prefix: x:r is read as r.
    EXPECT_EQ(Name(*parser, root), "r");
    // v, e, two c, the two long names and three s make nine.
    EXPECT_EQ(parser->GetChildNodeCount(root), 9u);
    EXPECT_EQ(parser->GetAttributeCount(root), 0u);  // namespace declarations are not attributes

    void* v = parser->AcquireNthElementWithName(root, "v", 0);
    EXPECT_EQ(parser->GetChildNodeCount(v), 1u);
    EXPECT_EQ(parser->AcquireChildNodeAtIndex(v, 0), v);
    // The text stands in as child 0 alone; index 1 is already past the end.
    EXPECT_EQ(parser->AcquireChildNodeAtIndex(v, 1), nullptr);
    EXPECT_EQ(Value(*parser, v), "12");
    void* e = parser->AcquireNthElementWithName(root, "e", 0);
    EXPECT_EQ(parser->GetChildNodeCount(e), 0u);
    // An empty element counts no children yet gives itself at index 0, so callers have to go by
    // the count.
    EXPECT_EQ(parser->AcquireChildNodeAtIndex(e, 0), e);
    EXPECT_EQ(Value(*parser, e), "");

    void* first = parser->AcquireNthElementWithName(root, "c", 0);
    void* second = parser->AcquireNthElementWithName(root, "c", 1);
    EXPECT_EQ(Value(*parser, first), "a");
    EXPECT_EQ(Value(*parser, second), "b");
    // Occurrences count from 0, so with two c elements index 2 finds none.
    EXPECT_EQ(parser->AcquireNthElementWithName(root, "c", 2), nullptr);
    EXPECT_EQ(parser->AcquireNthElementWithName(root, "missing", 0), nullptr);
    // Attribute names as written.
    EXPECT_TRUE(parser->HasAttributeWithName(first, "r:id"));
    // Attributes keep their prefix, unlike elements, so the local name alone doesn't match.
    EXPECT_FALSE(parser->HasAttributeWithName(first, "id"));
    EXPECT_EQ(ooxml::parser::getAttributeFromNode(Node(parser, first), "r:id"), "7");
    // An absent attribute is an exception here, not an empty string, which keeps it apart from one
    // whose value is empty.
    EXPECT_THROW(ooxml::parser::getAttributeFromNode(Node(parser, second), "r:id"), xmlparser::NotFound);

    // Sizes as the readers reserve them: names by units + 1, values four bytes a unit.
    void* n31 = parser->AcquireChildNodeAtIndex(root, 4);
    void* n32 = parser->AcquireChildNodeAtIndex(root, 5);
    // 31 units and the terminator make 32; the next name gives 33.
    EXPECT_EQ(parser->CopyNodeName(n31, nullptr, 0), 32u);
    EXPECT_EQ(parser->CopyNodeName(n32, nullptr, 0), 33u);
    EXPECT_EQ(Name(*parser, n31), std::string(31, 'n'));
    EXPECT_EQ(Name(*parser, n32), std::string(32, 'm'));
    const struct {
        unsigned long index;
        unsigned long reserve;
        const char* value;
    } values[] = {{0, 0, ""}, {0, 4 * 8, "seven.."}, {1, 4 * 9, "eight..."},
                  {2, 4 * 8, "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"}};
    // The reserve follows the units, not the bytes needed: seven accented letters take 14 bytes in
    // UTF-8 but reserve 4 * (7 + 1) = 32, just like "seven..". A reserve of 0 marks the row for
    // the null node.
    for (const auto& c : values) {
        void* s = c.reserve ? parser->AcquireNthElementWithName(root, "s", c.index) : nullptr;
        EXPECT_EQ(parser->CopyNodeValue(s, nullptr, 0), c.reserve) << c.value;
        EXPECT_EQ(Value(*parser, s), c.value);
    }
    // A buffer too small keeps a whole character and the terminator.
    char small[4];
    void* accents = parser->AcquireNthElementWithName(root, "s", 2);
    // Two letters would take 4 bytes and leave no room for the terminator, so one is kept. The
    // result is its 2 bytes without the terminator, whereas a call without a buffer returns the
    // size to reserve.
    EXPECT_EQ(parser->CopyNodeValue(accents, small, sizeof small), 2u);
    EXPECT_STREQ(small, "\xC3\xA9");

    // A null node answers none everywhere.
    EXPECT_EQ(parser->GetChildNodeCount(nullptr), 0u);
    EXPECT_EQ(parser->AcquireChildNodeAtIndex(nullptr, 0), nullptr);
    EXPECT_EQ(parser->GetAttributeCount(nullptr), 0u);
    EXPECT_EQ(parser->AcquireAttributeWithName(nullptr, "a"), nullptr);
    EXPECT_FALSE(parser->HasAttributeWithName(nullptr, "a"));
    EXPECT_EQ(parser->AcquireNthElementWithName(nullptr, "a", 0), nullptr);
    // A null name is treated like one that isn't there, even on a valid node.
    EXPECT_EQ(parser->AcquireNthElementWithName(root, nullptr, 0), nullptr);
    EXPECT_EQ(parser->CopyNodeName(nullptr, nullptr, 0), 0u);
    factory.ReleaseDOMParser(parser);
}

}  // namespace
