// A zipped-XML workbook imported end to end through the import manager into a table of a
// real file: every field as the writer wrote it and as openpyxl reads the workbook back.
#include <gtest/gtest.h>

#include "QXImportExport/Manager/tests/ImportManagerFixture.h"

namespace Quarn::ImportManagerTest {
namespace {

using Table = std::vector<std::vector<std::string>>;

class XlsxManagerImport : public ImportFiles {};

TEST_F(XlsxManagerImport, EveryFieldLandsAsWrittenAndAsOpenpyxlReadsIt) {
    MakeTarget(0);
    // Two writers' shared strings, one sheet each; the emptied target's next id is 2.
    const char* const writers[][2] = {
        {"openpyxl.xlsx",
         "import openpyxl\nb = openpyxl.Workbook(); s = b.active; s.title = 'Data'\n"
         "for r in ROWS: s.append(r)\nb.save('openpyxl.xlsx')\n"},
        {"xlsxwriter.xlsx",
         "import xlsxwriter\nb = xlsxwriter.Workbook('xlsxwriter.xlsx'); s = b.add_worksheet('Data')\n"
         "for i, r in enumerate(ROWS): s.write_row(i, 0, r)\nb.close()\n"},
    };
    const std::string rows = "ROWS = [['Ann', 'Oslo', 7], ['Bo, Jr.', '\"Rome\"', 7.5], ['Cé', 'Zürich', -12.25]]\n";
    Table expected;
    for (const auto& writer : writers) {
        SCOPED_TRACE(writer[0]);
        mFiles.Python(rows + writer[1]);
        // openpyxl's reading, in the target's text form of each field.
        const std::string read = mFiles.Python(
            "import openpyxl\nfor r in openpyxl.load_workbook('" + std::string(writer[0]) +
            "').active.iter_rows(values_only=True):\n"
            "    print('\\x01'.join(v if isinstance(v, str) else ('%.17g' % v) for v in r))\n");
        Table reference;
        std::istringstream lines(read);
        std::string line;
        while (std::getline(lines, line)) {
            std::vector<std::string> row{std::to_string(expected.size() + reference.size() + 2)};
            size_t from = 0;
            for (size_t at; (at = line.find('\x01', from)) != std::string::npos; from = at + 1)
                row.push_back(line.substr(from, at - from));
            row.push_back(line.substr(from));
            reference.push_back(row);
        }
        ASSERT_EQ(reference.size(), 3u);
        auto manager = Manager(mFiles.Universal(writer[0]), D::FTExcel2007);
        manager->mMapping = [](QXImportOptions& options) {
            SetMap(options, {{kName, Kind::kImport}, {kCity, Kind::kImport}, {kAmount, Kind::kImport}});
        };
        EXPECT_EQ(int(manager->PerformImport(D::FTNone)), 0);
        EXPECT_EQ(manager->GetRecordsImported(), 3);
        expected.insert(expected.end(), reference.begin(), reference.end());
        EXPECT_EQ(Rows(*mTarget, {kName, kCity, kAmount}), expected);
    }
    // The writer's own table, as the first import stored it.
    EXPECT_EQ(expected[1], (std::vector<std::string>{"3", "Bo, Jr.", "\"Rome\"", "7.5"}));
    EXPECT_EQ(expected[2], (std::vector<std::string>{"4", "Cé", "Zürich", "-12.25"}));
}

}  // namespace
}  // namespace Quarn::ImportManagerTest
