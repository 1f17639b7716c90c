// The shared-string table read by events and as a tree: the strings of public writers'
// workbooks against Python's parse of the same part, and escapes, rich text, empty and
// phonetic entries, cancels and lookups past the end.
#include "OOXML/parser/Strings.h"

#include <gtest/gtest.h>

#include "OOXML-Xerces/XMLParserFactory.h"
#include "OOXML-Xerces/tests/PartTestSupport.h"
#include "OOXML/parser/ParserError.h"

namespace {

using ooxml::parser::Strings;

// The real factory less its event parsers, so the readers fall back to trees.
class TreeOnlyFactory : public ooxml_parser_imp::XMLParserFactory {
public:
    OOXMLEventParser* AcquireEventParser(QXFS_PRIVATE_PATH*) override { return nullptr; }
};

// Lets an import go on for a number of questions, then stops it.
class StoppingMonitor : public OOXMLParseActivityMonitor {
public:
    explicit StoppingMonitor(int allowed) : fAllowed(allowed) {}
    bool Continue() override { return fAllowed-- > 0; }
    bool HasCanceled() override { return false; }

private:
    int fAllowed;
};

std::vector<std::string> Table(const Strings& strings) {
    std::vector<std::string> out;
    for (unsigned i = 0;; ++i) {
        try {
            out.push_back(strings[i]);
        } catch (const ooxml::parser::OutOfBounds&) {
            return out;
        }
    }
}

std::string Joined(const std::vector<std::string>& table) {
    std::string out;
    for (const std::string& s : table) out += PartTest::Hex(s) + "\n";
    return out;
}

TEST(Strings, FixtureTablesEqualPythonsParseByEventsAndAsTrees) {
    const std::vector<std::string>& books = PartTest::Workbooks();
    ASSERT_EQ(books.size(), 4u);
    const std::string& book = books[1];  // xlsxwriter keeps its texts shared
    const std::string expected = PartTest::Run(
        "/usr/bin/python3 -c 'import sys,zipfile,xml.etree.ElementTree as E\n"
        "n=\"{http://schemas.openxmlformats.org/spreadsheetml/2006/main}\"\n"
        "r=E.fromstring(zipfile.ZipFile(sys.argv[1]).read(\"xl/sharedStrings.xml\"))\n"
        "for si in r.findall(n+\"si\"): print(\"\".join(t.text or \"\" for t in si.iter(n+\"t\"))"
        ".replace(\"\\n\",\"\\r\").encode().hex())' " +
        book);
    ASSERT_GT(expected.size(), 100u);
    fs::FileSystem package(book, false);
    fs::File file = package.getRoot().getSubdir("xl").getFile("sharedStrings.xml");
    ooxml_parser_imp::XMLParserFactory events;
    TreeOnlyFactory trees;
    const Strings byEvents(file, events, nullptr);
    const Strings byTree(file, trees, nullptr);
    EXPECT_EQ(Joined(Table(byEvents)), expected);
    EXPECT_EQ(Joined(Table(byTree)), expected);
}

TEST(Strings, EntriesKeepTheirIndexesAndOnlyTheirText) {
    PartTest::Folder folder;
    const std::string part =
        "<sst xmlns=\"urn:main\" count=\"7\">"
        "<si><t>plain</t></si>"
        "<si><r><rPr><b/></rPr><t>one </t></r><r><t>two </t></r><r><rPr><i/></rPr><t>three</t></r></si>"
        "<si/>"
        "<si><t/></si>"
        "<si><t>a_x000D_b_x000A_c\nd_x0009_e</t></si>"
        "<si><t>_x00e9_ _x00G9_ _x00E9_ _x12AB_ _x0041_ _xD800_ _x00E9</t></si>"
        "<si><t>kanji</t><rPh sb=\"0\" eb=\"1\"><t>kana</t></rPh></si>"
        "</sst>";
    const std::string book = PartTest::Zip(folder, "s.xlsx", {{"xl/sharedStrings.xml", part}});
    fs::FileSystem package(book, false);
    fs::File file = package.getRoot().getSubdir("xl").getFile("sharedStrings.xml");
    const std::vector<std::string> common = {
        "plain", "one two three", "", "", "a\rb\rc\rd\te",
        "_x00e9_ _x00G9_ \xC3\xA9 \xE1\x8A\xAB A _xD800_ _x00E9"};
    ooxml_parser_imp::XMLParserFactory events;
    TreeOnlyFactory trees;
    std::vector<std::string> expected = common;
    expected.push_back("kanjikana");  // events read a t wherever it sits in si
    EXPECT_EQ(Table(Strings(file, events, nullptr)), expected);
    expected.back() = "kanji";  // a tree reads the first t only
    EXPECT_EQ(Table(Strings(file, trees, nullptr)), expected);

    // A monitor that stops the reading keeps what was read before; later indexes are past
    // the end.
    StoppingMonitor stop(0);
    const Strings stopped(file, events, &stop);
    const std::vector<std::string> some = Table(stopped);
    EXPECT_LT(some.size(), 7u);
    for (size_t i = 0; i < some.size(); ++i) EXPECT_EQ(some[i], common[i]);

    // No part: nothing to read, every index past the end.
    fs::File missing = package.getRoot().getSubdir("xl").getFile("missing.xml");
    EXPECT_THROW(Strings(missing, events, nullptr)[0], ooxml::parser::OutOfBounds);
    EXPECT_THROW(Strings(missing, trees, nullptr)[0], ooxml::parser::OutOfBounds);
}

TEST(Strings, SanitizingDecodesOnlyWholeEscapes) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"_x000D_", "\r"},
        {"_x000A_", "\r"},
        {"\n", "\r"},
        {"_x0009_", "\t"},
        {"_x00e9_", "_x00e9_"},
        {"_x00G9_", "_x00G9_"},
        {"_x00E9_", "\xC3\xA9"},
        {"_x12AB_", "\xE1\x8A\xAB"},
        {"__x0041_", "_A"},
        {"_x0041__x0042_", "AB"},
        {"_x004", "_x004"},
        {"_X0041_", "_X0041_"},
    };
    for (const auto& c : cases) {
        std::string s = c.in;
        Strings::sanitizeString(s);
        EXPECT_EQ(s, c.out) << c.in;
    }
}

}  // namespace
