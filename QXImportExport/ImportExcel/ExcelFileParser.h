#pragma once
// The workbook globals of a binary workbook: the records from the start of the workbook's
// record stream to the first EOF record. Version, worksheets, number and cell formats (which
// numbers are dates and times), date system, encryption, defined names and the place of the
// shared-string table. Every record body is read into a buffer of its own length, and no
// field is taken from outside it.

#include <cstdint>
#include <memory>
#include <vector>

#include "QXImportExport/ImportExcel/OLEFile.h"
#include "Support/Runtime/Errors.h"
#include "Support/Text/unistring.h"

namespace Quarn {

// Workbook bookkeeping both spreadsheet translators fill.
struct ExcelFileInfo {
    uint16_t mBIFFVersion = 0;  // high byte of the BOF type: 4, or 8 for BIFF5 to BIFF8
    uint16_t mBOFVersion = 0;   // 0x500 BIFF5/7, 0x600 BIFF8, 0 BIFF4
    uint16_t mCountry = 0;
    uint16_t mSheetCount = 0;
    uint16_t mNameCount = 0;
    uint16_t mRangeNameCount = 0;
    uint32_t mSelectedIndex = 0;  // a worksheet, or a name with bit 0x1000
    bool mNamedRange = false;
    uint16_t mFirstRow = 0;
    uint32_t mFirstColumn = 0;
    unistring mFileName;
    bool mEncrypted = false;
    bool mDate1904 = false;
    uint32_t mDataStart = 0;
};

// One defined name.
class ExcelNameRecord {
public:
    virtual ~ExcelNameRecord() = default;
    uint16_t mSheetReference = 0;  // BIFF8: the EXTERNSHEET index of the formula
    int16_t mFirstSheet = 0;       // -1: not a sheet of this workbook
    uint32_t mRecordPosition = 0;  // stream position of the NAME record's header
    bool mRangeFlag = false;       // a usable area on one sheet
    uint16_t mNameLength = 0;
    unistring mName;
};

struct BoundSheetRec {
    uint32_t mPosition = 0;  // stream position of the sheet's BOF record
    unistring mName;
};

struct xlFormatInfo {
    enum Kind : uint8_t { kNumber = 0, kDate = 1, kTime = 2, kDateTime = 3 };
    uint16_t mFormatIndex = 0;
    uint8_t mKind = kNumber;
};

class ExcelFileParser {
public:
    enum Errors : int {
        kNotAWorkbook = 700,
        kNoWorksheet = 715,
        kUnsupportedVersion = 730,
        kEncrypted = 2023,
    };

    ExcelFileParser() = default;
    ExcelFileParser(const ExcelFileParser&) = delete;
    ExcelFileParser& operator=(const ExcelFileParser&) = delete;
    virtual ~ExcelFileParser();

    // The "Workbook" stream, else the "Book" stream, else the whole file.
    Error OpenExcelFile(const UniversalPath& path);
    Error LoadFileInfo();
    Error CountWorksheets(uint32_t& position, ExcelFileInfo& info, uint16_t& count);
    Error LoadWorksheetNames();
    uint16_t GetNamedRangeInfo();
    void GetCountryIndex();

    // The kind of number a format string shows.
    static uint8_t FormatKind(const unistring& format);
    // The Windows code page's encoding among the project's; Windows-1252 for the rest.
    static int CodePageEncoding(uint16_t codePage);

    std::vector<ExcelNameRecord> mNameRecords;
    std::vector<BoundSheetRec> mSheets;
    std::vector<xlFormatInfo> mFormats;
    std::vector<xlFormatInfo> mXFs;
    ExcelFileInfo mFileInfo;
    std::unique_ptr<OLEFile> mOLEFile;
    bool mAtEnd = false;
    uint32_t mPosition = 0;
    uint32_t mSSTPosition = 0;
    uint32_t mSSTLength = 0;
    uint32_t mSSTLastIndex = 0;
    bool mSSTLoaded = false;
    uint16_t mCodePage = 0;  // of BIFF4 to BIFF7 byte strings; 0 when the globals give none

protected:
    using Body = std::vector<unsigned char>;
    // A read-ahead window on the stream: reading record after record costs one stream read
    // per window.
    struct Window {
        std::vector<unsigned char> mBytes;
        uint32_t mStart = 0;
        uint32_t mLength = 0;
    };
    // Copies up to count bytes at a stream position through the window (the records' own
    // when none is given); the bytes copied.
    uint32_t CopyFromStream(uint32_t position, void* out, uint32_t count, Window* window = nullptr);
    // The record header at the position; false (and mAtEnd) when the stream has ended.
    bool ReadHeader(uint16_t& type, uint16_t& length);
    bool ReadBody(uint16_t length, Body& body);
    void ReadFormatRec(const Body& body);
    void ReadXFRec(const Body& body, bool biff4);
    // A BIFF8 string at body offset at, its character count given, or stored in the byte
    // before it when count is 0; cut at the body's end, rich-text runs and phonetic data
    // passed over. at ends after the characters; the result is the character bytes read.
    uint32_t ReadUnicodeString(unistring& out, uint16_t count, const Body& body, size_t& at);
    // A byte string of the given length at body offset at, in the workbook's code page.
    unistring ByteString(const Body& body, size_t at, size_t length) const;
    bool IsBIFF8() const { return mFileInfo.mBOFVersion >= 0x600; }

private:
    static constexpr uint32_t kWindowSize = 128 * 1024;
    Window mWindow;
};

}  // namespace Quarn
