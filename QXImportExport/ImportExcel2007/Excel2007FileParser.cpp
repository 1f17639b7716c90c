/*
 * Turns the cells of a workbook range into typed database values, with column types and names
 * worked out by reading the range ahead of the import. The calls come in order: OpenExcelFile
 * builds the reader, SetRangeParser hands in a cursor, Restart samples the range and rewinds it,
 * and GetNextField then delivers cells. Sampling, header reading and delivery share
 * GetNextFieldFromExcel and FillDBData, so a cell is judged by the same rules in all three. The
 * cursor is shared moving state: InitColumnTypes and InitColumnNames consume rows and need a
 * rewound cursor. GetNextField stays within the current row, so its caller moves the cursor on to
 * the next one.
 */
#include "QXImportExport/ImportExcel2007/Excel2007FileParser.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <locale>
#include <new>
#include <sstream>
#include <system_error>

#include "OOXML/OOXMLParsing/XMLParserNode.h"
#include "OOXML/fs/FileSystem.h"
#include "QXScript/Profiles/QXTranslationProfile.h"
#include "Support/Locale/Locale.h"
#include "Support/Numbers/DateTime.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextBuffer.h"

namespace Quarn {

namespace {

// Day 1 is 0001-01-01; 1904-01-01 is this day.
constexpr double kDay1904 = 695056;
// Days from 1899-12-31 (serial 0 of the 1900 system) to 1904-01-01.
constexpr double kDays1900To1904 = 1462;

// The text up to its first NUL, as UTF-8. Every field comes here: ASCII, as numbers and
// most texts of a sheet are, is copied unit by unit without the converter.
unistring toUnistring(const std::string& text) {
    unistring out;
    const char* bytes = text.c_str();
    size_t n = 0;
    while (bytes[n] != 0 && static_cast<unsigned char>(bytes[n]) < 0x80) ++n;
    // Stopping on the NUL proves the units before it were ASCII. Stopping anywhere else means a
    // wider character was met, and the converter then gets the whole text, not just the rest.
    if (bytes[n] == 0)
        out.AppendAscii(bytes);
    else
        out.ConvertFromStdString(text, 1);
    return out;
}

std::vector<unistring> toUnistringList(const std::vector<std::string>& texts) {
    std::vector<unistring> out;
    out.reserve(texts.size());
    for (const std::string& text : texts) out.push_back(toUnistring(text));
    return out;
}

// The day count of a serial day number. Serial 60, the 29th of February 1900 the 1900
// system counts, falls on the 28th.
double SerialToDays(double serial, bool epoch1904) {
    if (epoch1904) return serial + kDay1904;
    if (serial <= 59) return serial + 1 + kDay1904 - kDays1900To1904;
    // For whole serials of the 1900 system, 59 takes the extra 1 above and gives day 693654, 60
    // gives 693654 here as well, and 61 gives 693655, the first of March.
    return serial + kDay1904 - kDays1900To1904;
}

unistring TextOf(const DBData& value) {
    unistring out;
    const TextBuffer& buffer = value.GetAsText().GetTextBuffer();
    buffer.Get(out, 0, buffer.GetLength());
    return out;
}

}  // namespace

// The profile is kept by reference, so it must outlive this object.
Excel2007FileParser::Excel2007FileParser(const QXTranslationProfile& profile) : mProfile(profile) {}

Excel2007FileParser::~Excel2007FileParser() {
    // The reader gives the spreadsheet lock back; the cursor points into its sheets.
    mRangeParser.reset();
    // The reset must be explicit: mParserFactory is declared after mExcelParser, so it would
    // otherwise be destroyed before the reader that was built with it.
    mExcelParser.reset();
}

bool Excel2007FileParser::FirstRowHoldsNames() const { return !mProfile.GetFirstRowIsData(); }

Error Excel2007FileParser::OpenExcelFile(const UniversalPath& path, OOXMLParseActivityMonitor* monitor) {
    Error result = 2048;
    try {
        mFileName = path.mName;
        // The old cursor reads the old reader's sheets; the old reader holds the lock.
        mRangeParser.reset();
        // Assigning the new reader directly would construct it while the old one still lived. With
        // the reset first, a constructor that throws leaves mExcelParser null.
        mExcelParser.reset();
        std::string name;
        mFileName.ConvertToStdString(name, 1);
        mExcelParser =
            std::make_unique<ooxml::ExcelParser>(path.GetOSCommandLineFormat(), name, mParserFactory, monitor);
        mFileInfo.mDate1904 = mExcelParser->isEpoch1904();
        LoadNamedRangeInfo();
        // Success is set last, so an exception from loading the named ranges is reported as a
        // failed open too.
        result = 0;
    } catch (const fs::FileSystemException& e) {
        // Code 12 gives the same result as a failed allocation below; codes without a case of
        // their own fall back to 2048.
        result = e.code() == 12 ? 2 : e.code() == 13 ? 20402 : 2048;
    } catch (const fs::UnsupportedFileException& e) {
        result = e.code() == 1 ? 2023 : (e.code() == 0 || e.code() == 2) ? 700 : 2048;
    } catch (const std::bad_alloc&) {
        result = 2;
    } catch (...) {
        result = 2048;
    }
    return result;
}

// Needs an open reader, which it uses without a test. The file info holds 16-bit counts, while the
// return value is the full number of records.
unsigned long Excel2007FileParser::LoadNamedRangeInfo() {
    // The records describe the open workbook only: record k is its named range k.
    mNameRecords.clear();
    mFileInfo.mFileName = toUnistring(mExcelParser->GetWorkbookName());
    mFileInfo.mSheetCount = static_cast<uint16_t>(mExcelParser->GetWorksheetRecords().size());
    for (const ooxml::NamedRangeInfo& info : mExcelParser->GetNamedRanges()) {
        ExcelNameRecord record;
        record.mSheetReference = static_cast<uint16_t>(info.sheetIndex);
        record.mFirstSheet = static_cast<int16_t>(info.sheetIndex);
        record.mRangeFlag = true;
        record.mName = toUnistring(info.name);
        // The length counts units of the converted name, not bytes of the UTF-8 source.
        record.mNameLength = static_cast<uint16_t>(record.mName.size());
        mNameRecords.push_back(std::move(record));
    }
    mFileInfo.mNameCount = static_cast<uint16_t>(mNameRecords.size());
    mFileInfo.mRangeNameCount = static_cast<uint16_t>(mNameRecords.size());
    return mNameRecords.size();
}

// Column types and names still describe the previous cursor until Restart runs. Set the cursor
// after OpenExcelFile, which drops the one it finds.
void Excel2007FileParser::SetRangeParser(std::unique_ptr<ooxml::RangeParser> cursor) {
    mRangeParser = std::move(cursor);
}

bool Excel2007FileParser::Restart() {
    try {
        if (!mRangeParser || !mRangeParser->Restart()) return false;
        if (mRangeParser->HasMoreRows()) {
            InitColumnTypes();
            // Typing has consumed up to kNumberOfRowsToCheck rows; the names must be read from the
            // top again. The rewind after the names puts the cursor back at the start, so a header
            // row is delivered as the first row.
            mRangeParser->Restart();
            InitColumnNames();
            mRangeParser->Restart();
        }
        return true;
    } catch (...) {
        return false;
    }
}

void Excel2007FileParser::InitColumnTypes() {
    ooxml::RangeParser& cursor = *mRangeParser;
    const unsigned long n = cursor.GetNumberOfFields();
    if (!cursor.HasMoreRows()) return;
    cursor.GetNextRow();
    mColumnTypes.clear();
    mColumnTypes.reserve(n);
    // Steps past the header so that its texts do not vote on the type of the data below.
    if (FirstRowHoldsNames()) cursor.GetNextRow();
    // Eight tallies per column, one for each type number: column k owns entries k * 8 to k * 8 +
    // 7. A byte is enough only while kNumberOfRowsToCheck stays below 256.
    std::vector<uint8_t> counts(static_cast<size_t>(n) * 8, 0);
    DBData value;
    while (cursor.GetCurrentField() < n) {
        const unsigned long k = cursor.GetCurrentField();
        const ooxml::RangeParser::CellInfo cell = GetNextFieldFromExcel();
        FillDBData(value, cell);
        const int32_t type = value.GetDataType();
        mColumnTypes.push_back(static_cast<DBDataType>(type));
        if (!cell.value.empty() && type >= 0 && type < 8) counts[k * 8 + static_cast<size_t>(type)] = 1;
        if (cursor.GetCurrentField() == k) break;  // a cursor that does not move
    }
    // The loop above can stop early, and the last loop writes by index, so the list must have n
    // entries.
    mColumnTypes.resize(n, kDBText);
    const unsigned long limit = std::min<unsigned long>(cursor.GetNumberOfRows(), kNumberOfRowsToCheck);
    while (cursor.GetCurrentRow() < limit) {
        cursor.GetNextRow();
        while (cursor.GetCurrentField() < n) {
            const unsigned long k = cursor.GetCurrentField();
            const ooxml::RangeParser::CellInfo cell = GetNextFieldFromExcel();
            // A read that leaves the cursor in place would repeat forever; the rest of the row is
            // given up instead.
            if (cursor.GetCurrentField() == k) break;
            if (cell.type == 7 || cell.value.empty()) continue;
            FillDBData(value, cell);
            const int32_t type = value.GetDataType();
            if (type >= 0 && type < 8) ++counts[k * 8 + static_cast<size_t>(type)];
        }
    }
    for (unsigned long k = 0; k < n; ++k) {
        const uint8_t* c = &counts[k * 8];
        // Only a strictly larger tally replaces the leader, so a tie goes to the lower type
        // number: three votes each for 1 and 2 give 1. A column without votes also ends as type 1.
        int32_t winner = c[0] == 0 ? 1 : 0;
        unsigned best = c[0];
        for (int32_t t = 1; t < 8; ++t)
            if (c[t] > best) {
                best = c[t];
                winner = t;
            }
        mColumnTypes[k] = static_cast<DBDataType>(winner);
    }
}

void Excel2007FileParser::InitColumnNames() {
    ooxml::RangeParser& cursor = *mRangeParser;
    if (FirstRowHoldsNames()) {
        if (!cursor.HasMoreRows()) return;
        cursor.GetNextRow();
        mColumnNames.clear();
        DBData value;
        while (cursor.HasMoreFields()) {
            const unsigned long k = cursor.GetCurrentField();
            // Header cells pass through the same conversion as data and are read back as text. A
            // missing cell yields an empty name.
            FillDBData(value, GetNextFieldFromExcel());
            if (cursor.GetCurrentField() == k) break;
            mColumnNames.push_back(TextOf(value));
        }
    } else {
        mColumnNames = toUnistringList(cursor.GetColumnNames());
    }
}

bool Excel2007FileParser::GetNextField(DBData* value) const {
    try {
        if (!mRangeParser || mRangeParser->GetCurrentField() >= mRangeParser->GetNumberOfFields()) return false;
        const ooxml::RangeParser::CellInfo cell = GetNextFieldFromExcel();
        // A null value still consumes the field, which lets a caller skip a column.
        if (value) FillDBData(*value, cell);
        return true;
    } catch (...) {
        return false;
    }
}

ooxml::RangeParser::CellInfo Excel2007FileParser::GetNextFieldFromExcel() const {
    try {
        return mRangeParser->GetNextField();
    } catch (const xmlparser::NotFound&) {
        // A cell absent from the sheet is not an error: it becomes an empty cell of type 7, which
        // FillDBData turns into empty text. Other exceptions pass through to the caller.
        return {std::string(), 7};
    }
}

bool Excel2007FileParser::isNumber(const std::string& text) {
    if (text.empty()) return false;
    if (text[0] == '0') {
        if (text.size() == 1) return true;
        // Digits after a leading zero mark a code, not a quantity: "007" stays text and keeps its
        // zeros, while "0" and "0.5" count as numbers.
        if (text[1] >= '0' && text[1] <= '9') return false;
    }
    // The common texts are decided without a stream. A stream takes digits, '.', 'e', 'E'
    // and signs alone after leading white space, so any other character leaves it short of
    // the end; a text read whole and in range by from_chars is read whole by a stream too.
    // White space or '+' in front, or a value out of range, go to the stream.
    if (text[0] != '+' && !std::isspace(static_cast<unsigned char>(text[0]))) {
        for (const char c : text)
            if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+')) return false;
        double value = 0;
        const char* const end = text.data() + text.size();
        const auto read = std::from_chars(text.data(), end, value, std::chars_format::general);
        if (read.ec == std::errc() && read.ptr == end) return true;
    }
    // One stream per thread, in the classic locale: made once, not per cell.
    thread_local std::istringstream stream = [] {
        std::istringstream made;
        made.imbue(std::locale::classic());
        return made;
    }();
    // Reading a number up to the end of the text leaves the end-of-file flag set, and str() does
    // not reset it. Without clear() the next extraction would fail at once.
    stream.clear();
    stream.str(text);
    double number = 0;
    stream >> number;
    if (stream.fail()) return false;
    // Anything left over makes it text: " 12" is a number, " 12 " is not.
    return stream.peek() == std::char_traits<char>::eof();
}

bool Excel2007FileParser::FillDBData(DBData& value, const ooxml::RangeParser::CellInfo& cell) const {
    const unistring s = toUnistring(cell.value);
    const Locale& system = mSystemLocale;
    if (cell.value.empty()) {
        value.SetAsText(s, system, kDBText);
        return true;
    }
    // The cell type alone does not decide. A date cell holding "n/a" is kept as text, and types 1
    // and 7 become numbers when their text reads as one.
    const bool number = isNumber(cell.value);
    DBDataType target = kDBText;
    switch (cell.type) {
        case 2:
        case 6: target = kDBNumber; break;
        case 3: target = kDBTime; break;
        case 4: target = kDBDate; break;
        case 5: target = kDBTimeStamp; break;
        case 1:
        case 7: target = number ? kDBNumber : kDBText; break;
        default: target = kDBText; break;
    }
    if (target == kDBText || !number) {
        value.SetAsText(s, system, kDBText);
        return true;
    }
    FixPt x;
    x.Set(s, mEnglishLocale);
    // Without an open reader the serials are taken as the 1900 system.
    const bool epoch1904 = mExcelParser && mExcelParser->isEpoch1904();
    switch (target) {
        case kDBNumber: value.SetAsNumber(x, kDBNumber); break;
        case kDBDate: FormatAsDate(x, value, false, epoch1904); break;
        case kDBTimeStamp: FormatAsDate(x, value, true, epoch1904); break;
        default: FormatAsTime(x, value, epoch1904); break;
    }
    return true;
}

// A date with a time part becomes a timestamp even when none was asked for. In the 1900 system
// 43831 gives day 737425, 2020-01-01, as a date; 43831.75 gives the same day with 64800 seconds as
// a timestamp.
void Excel2007FileParser::FormatAsDate(const FixPt& number, DBData& value, bool timestamp, bool epoch1904) {
    const double v = number.AsFloat();
    const double d = SerialToDays(v, epoch1904);
    const long long day = static_cast<long long>(d);
    DateTime when;
    when.SetDaysSinceEpoch(day);
    // Adding a half rounds to the nearest second, because the subtraction can leave a fraction
    // slightly under the true one and plain truncation would lose a second.
    const int32_t seconds = static_cast<int32_t>((d - static_cast<double>(day)) * 86400 + 0.5);
    if (timestamp || seconds > 0) {
        when.SetSecsSinceMidnight(FixPt(static_cast<long long>(seconds), 16));
        value.SetDateTime(when, kDBTimeStamp, kDBTimeStamp);
    } else {
        value.SetDateTime(when, kDBDate, kDBDate);
    }
}

// A serial below 1 is a pure time: 0.5 gives 43200 seconds. From 1 on, the whole days matter too
// and the value becomes a timestamp: 1.5 in the 1900 system is day 693596 at 43200 seconds.
void Excel2007FileParser::FormatAsTime(const FixPt& number, DBData& value, bool epoch1904) {
    const double v = number.AsFloat();
    const long long days = static_cast<long long>(v);
    DateTime when;
    if (days > 0) when.SetDaysSinceEpoch(static_cast<long long>(SerialToDays(static_cast<double>(days), epoch1904)));
    const int32_t seconds = static_cast<int32_t>((v - static_cast<double>(days)) * 86400 + 0.5);
    when.SetSecsSinceMidnight(FixPt(static_cast<long long>(seconds), 16));
    if (days > 0)
        value.SetDateTime(when, kDBTimeStamp, kDBTimeStamp);
    else
        value.SetDateTime(when, kDBTime, kDBTime);
}

std::vector<unistring> Excel2007FileParser::GetWorksheetRecords() const {
    if (!mExcelParser) return {};
    return toUnistringList(mExcelParser->GetWorksheetRecords());
}

// A workbook with a single sheet is named after the workbook, not the sheet. With several, the
// selected index picks the name; an index out of range, or no open reader, gives an empty name.
void Excel2007FileParser::GetWorksheetName(unistring& name) const {
    const std::vector<unistring> sheets = GetWorksheetRecords();
    if (sheets.size() == 1)
        name = mFileInfo.mFileName;
    else if (mFileInfo.mSelectedIndex < sheets.size())
        name = sheets[mFileInfo.mSelectedIndex];
    else
        name.clear();
}

}  // namespace Quarn
