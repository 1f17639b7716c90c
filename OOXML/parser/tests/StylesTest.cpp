// Cell formats of the styles part: built-in ids by family, the workbook's own codes, and
// the parts that lose them; the formats of public writers' workbooks against Python's
// reading of the same part.
#include "OOXML/parser/Styles.h"

#include <gtest/gtest.h>

#include "OOXML-Xerces/XMLParserFactory.h"
#include "OOXML-Xerces/tests/PartTestSupport.h"

namespace {

using ooxml::parser::Styles;

// The count is the literal 9 whatever xfs holds, so noid.xml carries a single xf under the same
// count.
std::string Part(const std::string& numFmts, const std::string& xfs) {
    return "<styleSheet xmlns=\"urn:main\">" + numFmts + "<cellXfs count=\"9\">" + xfs + "</cellXfs></styleSheet>";
}

// Reads one set of xf entries through several styles parts, so that differences in the results
// come from numFmts alone. getFormat takes the position of an xf in cellXfs, not its numFmtId.
TEST(Styles, CellFormatsTakeOwnCodesOrTheBuiltInFamily) {
    PartTest::Folder folder;
    const std::string xfs =
        "<xf numFmtId=\"14\"/><xf numFmtId=\"22\"/><xf numFmtId=\"20\"/><xf numFmtId=\"0\"/><xf numFmtId=\"49\"/>"
        "<xf numFmtId=\"164\"/><xf numFmtId=\"7\"/><xf numFmtId=\"01\"/><xf numFmtId=\"4\"/>";
    const std::string book = PartTest::Zip(
        folder, "s.xlsx",
        {{"own.xml", Part("<numFmts count=\"2\"><numFmt numFmtId=\"164\" formatCode=\"yyyy-mm-dd\"/>"
                          "<numFmt numFmtId=\"4\" formatCode=\"0.000\"/></numFmts>",
                          xfs)},
         {"none.xml", Part("", xfs)},
         {"broken.xml", Part("<numFmts><numFmt numFmtId=\"164\"/></numFmts>", xfs)},
         {"noxfs.xml", "<styleSheet/>"},
         {"noid.xml", Part("", "<xf/>")}});
    fs::FileSystem package(book, false);
    ooxml_parser_imp::XMLParserFactory factory;
    // Ten expectations face nine xf entries: index 9 lies past the list and reads "@". Position 0
    // holds id 14 and gives "y".
    const std::vector<std::string> builtIn = {"y", "m/d/yy h:mm", "h", "@", "@", "@", "@", "@", "#", "@"};
    std::vector<std::string> own = builtIn;
    // Position 5 holds id 164, which gives "@" until the workbook defines it. Position 8 holds id
    // 4, where the workbook's own code replaces the built-in "#".
    own[5] = "yyyy-mm-dd";
    own[8] = "0.000";
    // broken.xml defines id 164 without a formatCode; that entry is passed over and the rest of
    // the part still reads.
    for (const auto& [member, expected] :
         {std::pair{"own.xml", own}, std::pair{"none.xml", builtIn}, std::pair{"broken.xml", builtIn}}) {
        const Styles styles(package.getRoot().getFile(member), factory, nullptr);
        for (unsigned i = 0; i < expected.size(); ++i) EXPECT_EQ(styles.getFormat(i), expected[i]) << member << " " << i;
    }
    // A part that exists but lacks cellXfs, or has an xf without numFmtId, throws from the
    // constructor; a part that is absent altogether does not.
    EXPECT_THROW(Styles(package.getRoot().getFile("noxfs.xml"), factory, nullptr), xmlparser::NotFound);
    EXPECT_THROW(Styles(package.getRoot().getFile("noid.xml"), factory, nullptr), xmlparser::NotFound);
    // A package without styles types every cell by its value.
    const Styles none(package.getRoot().getFile("styles.xml"), factory, nullptr);
    EXPECT_EQ(none.getFormat(0), "@");
    // Ids are matched as text: "14" is found, " 14" with its leading space is not.
    EXPECT_EQ(none.getDefaultFormat("14"), "y");
    EXPECT_EQ(none.getDefaultFormat(" 14"), "@");
    EXPECT_EQ(Styles::defaultFormats().size(), 28u);
}

TEST(Styles, FixtureFormatsEqualPythonsReadingOfThePart) {
    const std::vector<std::string>& books = PartTest::Workbooks();
    ASSERT_EQ(books.size(), 4u);
    ooxml_parser_imp::XMLParserFactory factory;
    for (const std::string& book : books) {
        // Each xf's own code, or its id for the built-in table.
        const std::string expected = PartTest::Run(
            "/usr/bin/python3 -c 'import sys,zipfile,xml.etree.ElementTree as E\n"
            "n=\"{http://schemas.openxmlformats.org/spreadsheetml/2006/main}\"\n"
            "r=E.fromstring(zipfile.ZipFile(sys.argv[1]).read(\"xl/styles.xml\"))\n"
            "own={f.get(\"numFmtId\"):f.get(\"formatCode\") for f in r.iter(n+\"numFmt\")}\n"
            "for x in r.find(n+\"cellXfs\").findall(n+\"xf\"): i=x.get(\"numFmtId\"); "
            "print(own[i] if i in own else \"id \"+i)' " +
            book);
        // Without this, an empty script output would match an empty result and the comparison
        // would pass with nothing read.
        ASSERT_FALSE(expected.empty()) << book;
        fs::FileSystem package(book, false);
        const Styles styles(package.getRoot().getSubdir("xl").getFile("styles.xml"), factory, nullptr);
        std::string got;
        std::istringstream lines(expected);
        std::string line;
        for (unsigned i = 0; std::getline(lines, line); ++i) {
            const std::string format = styles.getFormat(i);
            // The script prints "id 14" where the workbook has no code for id 14. If the format
            // equals getDefaultFormat("14"), the line itself is added so that both texts agree;
            // otherwise the actual format is added and shows in the failed comparison.
            got += (line.rfind("id ", 0) == 0 && format == styles.getDefaultFormat(line.substr(3)) ? line : format) + "\n";
        }
        EXPECT_EQ(got, expected) << book;
    }
}

}  // namespace
