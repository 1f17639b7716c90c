#pragma once
// The cursor holder of a zipped-XML workbook import: opens the package and turns the
// readers' exceptions into engine error codes in one place, keeps the workbook's sheets
// and named ranges in the records the binary import fills, guesses a type per column from
// the first rows and turns each cell into a value, serial day numbers in either date
// system included.
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Values/DBData.h"
#include "DBEngine/Values/DBError.h"
#include "OOXML-Xerces/XMLParserFactory.h"
#include "OOXML/ExcelParser.h"
#include "OOXML/RangeParser.h"
#include "QXImportExport/ImportExcel/ExcelFileParser.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Locale/Locale.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class FixPt;
class QXTranslationProfile;

class Excel2007FileParser {
public:
    // The rows of a range the column typing looks at, a header row included.
    static constexpr unsigned long kNumberOfRowsToCheck = 25;

    explicit Excel2007FileParser(const QXTranslationProfile& profile);
    Excel2007FileParser(const Excel2007FileParser&) = delete;
    Excel2007FileParser& operator=(const Excel2007FileParser&) = delete;
    virtual ~Excel2007FileParser();

    // 0, or the engine code of the failure; never throws.
    Error OpenExcelFile(const UniversalPath& path, OOXMLParseActivityMonitor* monitor);
    unsigned long LoadNamedRangeInfo();
    // Rewinds the cursor and recomputes column types and names; false on any failure.
    bool Restart();
    void InitColumnTypes();
    void InitColumnNames();
    std::vector<unistring> GetColumnNames() const { return mColumnNames; }
    const std::vector<DBDataType>& GetColumnTypes() const { return mColumnTypes; }

    // The next cell of the current row into the value (when not null); false past the last
    // field or when the cursor fails.
    bool GetNextField(DBData* value) const;
    ooxml::RangeParser::CellInfo GetNextFieldFromExcel() const;
    bool FillDBData(DBData& value, const ooxml::RangeParser::CellInfo& cell) const;

    std::vector<unistring> GetWorksheetRecords() const;
    void GetWorksheetName(unistring& name) const;
    // Replaces the cursor.
    void SetRangeParser(std::unique_ptr<ooxml::RangeParser> cursor);

    static bool isNumber(const std::string& text);
    static void FormatAsDate(const FixPt& number, DBData& value, bool timestamp, bool epoch1904);
    static void FormatAsTime(const FixPt& number, DBData& value, bool epoch1904);

    std::vector<ExcelNameRecord> mNameRecords;
    ExcelFileInfo mFileInfo;
    std::unique_ptr<ooxml::ExcelParser> mExcelParser;
    std::unique_ptr<ooxml::RangeParser> mRangeParser;
    std::vector<DBDataType> mColumnTypes;
    std::vector<unistring> mColumnNames;
    ooxml_parser_imp::XMLParserFactory mParserFactory;
    const QXTranslationProfile& mProfile;
    unistring mFileName;

private:
    bool FirstRowHoldsNames() const;

    // Texts are set in the system's locale; numbers are read with '.' as the point.
    Locale mSystemLocale{Locale::kSystem};
    Locale mEnglishLocale{Locale::kEnglish};
};

}  // namespace Quarn
