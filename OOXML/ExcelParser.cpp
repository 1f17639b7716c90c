/*
 * Loads a workbook package under the spreadsheet lock and turns an index into a cursor over cells.
 * The constructor grabs the lock and builds Impl, which reads shared strings, styles and the
 * workbook part in that order; the accessors then answer from what the workbook part gave. Both
 * selections look a sheet up in the registry, settle the rectangle and pass the sheet pointer with
 * it to a SheetParser.
 */
#include "OOXML/ExcelParser.h"

#include "OOXML/fs/FileSystem.h"
#include "OOXML/parser/ParserError.h"
#include "OOXML/parser/Strings.h"
#include "OOXML/parser/Styles.h"
#include "OOXML/parser/Workbook.h"
#include "OOXML/xl/reader/ExcelLock.h"
#include "OOXML/xl/reader/Sheet.h"
#include "OOXML/xl/reader/SheetParser.h"

namespace ooxml {

namespace {

// The "xl" directory of the package; the file system object that mounted it goes once the
// directory holds its own path into the package.
fs::Dir OpenXlDir(const std::string& path) {
    fs::FileSystem system(path, false);
    fs::Dir root = system.getRoot();
    return root.getSubdir("xl");
}

}  // namespace

// Members are built in declaration order, which matters: xlDir supplies the part paths, and
// workbook is handed strings and styles, so it must come after both.
struct ExcelParser::Impl {
    Impl(const std::string& path, OOXMLParserFactory& factory, OOXMLParseActivityMonitor* monitor)
        : path(path),
          xlDir(OpenXlDir(path)),
          strings(xlDir.getFile("sharedStrings.xml"), factory, monitor),
          styles(xlDir.getFile("styles.xml"), factory, monitor),
          workbook(xlDir.getFile("workbook.xml"), strings, styles, factory, monitor),
          factory(factory) {}

    std::string path;
    fs::Dir xlDir;
    parser::Strings strings;
    parser::Styles styles;
    parser::Workbook workbook;
    OOXMLParserFactory& factory;
};

ExcelParser::ExcelParser(const std::string& path, std::string name, OOXMLParserFactory& factory,
                         OOXMLParseActivityMonitor* monitor)
    : workbookName(std::move(name)) {
    // The answer is kept, so that the destructor and the handlers below release the mutex exactly
    // when it was grabbed here.
    lockHeld = ExcelLockHolder::Taken();
    if (lockHeld) sStylesMutex.Grab();
    // A constructor that throws gets no destructor call, so each handler has to release the mutex
    // itself.
    try {
        impl = new Impl(path, factory, monitor);
    } catch (const parser::Error&) {
        if (lockHeld) sStylesMutex.Release();
        throw InvalidFile();
    } catch (...) {
        if (lockHeld) sStylesMutex.Release();
        throw;
    }
}

ExcelParser::~ExcelParser() {
    // The parts are torn down while the lock is still held.
    delete impl;
    if (lockHeld) sStylesMutex.Release();
}

bool ExcelParser::isEpoch1904() const { return impl->workbook.date1904; }

std::vector<std::string> ExcelParser::GetWorksheetRecords() const { return impl->workbook.sheetRegistry.sheetNames(); }

std::vector<ExcelParser::NamedRangeInfo> ExcelParser::GetNamedRanges() const { return impl->workbook.namedRanges; }

std::unique_ptr<RangeParser> ExcelParser::SelectSheet(int index) {
    // Checked before the cast, which would turn -1 into a huge position.
    if (index < 0) throw InvalidFile();
    xl::reader::Sheet* sheet = impl->workbook.sheetRegistry.sheetAtIndex(static_cast<unsigned long>(index));
    if (!sheet) throw InvalidFile();
    if (!sheet->isDimensionKnown()) sheet->initializeSheetFromDOM();
    xl::CellRange range = sheet->getRange();
    // An empty sheet gets a range from 1 to 0, so end - start + 1 gives 0 rows and 0 columns. The
    // range is a copy; the sheet keeps its own.
    if (sheet->numberOfRecords() == 0 || sheet->numberOfFields() == 0) {
        range.start.row = 1;
        range.start.column = 1;
        range.end.row = 0;
        range.end.column = 0;
    }
    return std::make_unique<xl::reader::SheetParser>(sheet, range);
}

std::unique_ptr<RangeParser> ExcelParser::SelectNamedRange(int index) {
    const std::vector<NamedRangeInfo> names = GetNamedRanges();
    if (index < 0 || static_cast<size_t>(index) >= names.size()) throw InvalidFile();
    const NamedRangeInfo& info = names[static_cast<size_t>(index)];
    xl::reader::Sheet* sheet = impl->workbook.sheetRegistry.sheetAtIndex(info.sheetIndex);
    if (!sheet) throw InvalidFile();
    xl::CellRange range = info.range;
    // Numbering starts at 1, which leaves 0 free to mean unbounded. A name for columns 2 to 3 has
    // rows 0 and 0; if the sheet uses rows 3 to 40, the cursor covers rows 3 to 40 of columns 2 to
    // 3.
    const bool allRows = range.start.row == 0 && range.end.row == 0;
    const bool allColumns = range.start.column == 0 && range.end.column == 0;
    if (allRows || allColumns) {
        if (!sheet->isDimensionKnown()) sheet->initializeSheetFromDOM();
        const xl::CellRange& used = sheet->getRange();
        if (allRows) {
            range.start.row = used.start.row;
            range.end.row = used.end.row;
        }
        if (allColumns) {
            range.start.column = used.start.column;
            range.end.column = used.end.column;
        }
    }
    return std::make_unique<xl::reader::SheetParser>(sheet, range);
}

}  // namespace ooxml
