#pragma once
// The import translator of binary workbooks (BIFF4 to BIFF8): one worksheet or named range
// read record by record, field names from its first row, column types from its first 26
// records. The translator is its own workbook reader: the globals come from
// ExcelFileParser, the cells from the reader here, which turns the chosen sheet's cell
// records into a sparse stream of values in data-area coordinates.

#include <cstdint>
#include <vector>

#include "QXImportExport/ImportExcel/ExcelFileParser.h"
#include "QXImportExport/Translators/QXImportTranslator.h"
#include "Support/Locale/Locale.h"

namespace Quarn {

class QXExcelProfile;
class Task;

// The 8 bytes of an IEEE double as a NUMBER record stores them.
struct RealRec {
    unsigned char mBytes[8];
};

class QXImportExcel : public QXImportTranslator, public ExcelFileParser {
public:
    enum Errors : int {
        kCancelled = 1,
        kNoVersion = 106,
        kNoColumns = 2009,
        kRestartFailed = 20404,
    };

    // One piece of a shared string: where its characters lie in the stream.
    struct SharedStringTableChunk {
        uint32_t mPosition = 0;
        uint32_t mLength = 0;  // in bytes
        bool mEightBit = true;
    };
    struct SharedStringTableEntry {
        std::vector<SharedStringTableChunk> mChunks;
        uint32_t mLongest = 0;
        unsigned char mOptions = 0;
    };

    explicit QXImportExcel(QXTranslationProfile* profile);
    ~QXImportExcel() override;

    void CloseTranslator() override;
    bool EditOptions(std::vector<UniversalPath>& paths, const DBFileUser& fileUser) override;
    QuadChar GetFileType() const override { return QXTranslationData::FTExcel2003; }
    bool RestartFile(bool loadNames) override;
    void RestartData() override;
    bool GetNextRecord() override;
    bool GetNextField(DBData* value) override;
    bool GetNextRepetition(DBData*) override { return false; }
    void GetDataSourceName(unistring& name) const override;
    void GetDataSourceBaseName(unistring& name) const override;
    bool OpenTranslator(UniversalPath& path) override;
    // The hook through which a user interface lets the user choose the worksheet (the
    // 1-based position) or named range (plus 0x1000); 0 or less declines. Answers the
    // proposal.
    virtual short SpecifyWorksheet(short proposal, bool found);

    // The next cell of the sheet, its coordinates relative to the data area; false when the
    // sheet's cells have ended.
    bool ReadExcelData(DBData* value, long& row, long& column);
    // Settles the worksheet or named range and measures its data area.
    Error do_IMP_INIT_FILTER();
    void LoadSharedStringTable(unsigned long position, unsigned long length);
    // The text of an error code; empty for a code outside the seven.
    static void ReadERRORvalue(unsigned char code, unistring& text);
    // The kind of a built-in number format (xlFormatInfo::Kind).
    static uint8_t GetBIFFNumFormat(uint16_t format);

    // Data-area rows of the sheet, as measured when the source was settled.
    int64_t mRowCount = 0;
    bool mSheetChosen = false;
    std::vector<SharedStringTableEntry> mSSTEntries;
    bool mInMulRK = false;
    bool mInMulBlank = false;
    int32_t mRunRow = 0, mRunColumn = 0, mRunLastColumn = 0;
    std::vector<DBDataType> mColumnFlags;

private:
    // A place in the cell stream, inside a MULRK or MULBLANK run when runNext >= 0.
    struct Mark {
        uint32_t position;
        uint32_t runRecord;
        int32_t runNext;
    };
    // The cell the field cursor last read and stepped back before: it lies at a place in
    // a later row or column, so that the fields and records before it are answered empty
    // without reading and converting it again.
    struct Peek {
        bool mValid = false;
        Mark mAt{};
        long mRow = 0, mColumn = 0;
    };
    Mark Save() const;
    void Restore(const Mark& mark);
    void EndRuns();
    // Back to the start of the data, runs ended and end flags cleared.
    void Rewind();
    bool& DataEnd() { return QXImportTranslator::mAtEnd; }
    bool& StreamEnd() { return ExcelFileParser::mAtEnd; }
    bool MayAsk() const;
    void ReportToSession(const DBError& error) const;

    bool ReadRun(DBData* value, long& row, long& column);
    bool StartRun(uint16_t kind, long& row, long& column, DBData* value);
    uint8_t KindOfXF(uint16_t xf);
    void StoreNumber(DBData* value, double number, uint16_t xf, bool infinityTest);
    void StoreRK(DBData* value, uint32_t rk, uint16_t xf);
    void StoreText(DBData* value, unistring& text) const;
    void FormatAsDate(double serial, DBData* value, bool withTime) const;
    void FormatAsTime(double serial, DBData* value) const;
    void ReadFormula(DBData* value, const Body& body);
    void ReadBIFF8FormulaString(DBData* value, const Body& body);
    void ReadSSTLabelString(DBData* value, unsigned long index);
    void ReadBOFDIMENSIONrecs(long& index, bool found);
    void GetExternSheetRef(int nameIndex);
    void BIFF4Format_Init(unsigned long sheetIndex);
    bool TranslateHeader(Task& task);
    int do_IMP_REQUEST_OBJ();
    void LoadColumnHeaderRow(bool loadNames);
    void DecideColumnTypes();
    uint16_t SheetCount() const;
    uint32_t StreamRead(uint32_t position, void* buffer, uint32_t count);

    Body mBody;       // the body of the record being read
    Body mRunBody;    // the body of the MULRK or MULBLANK record being delivered
    uint32_t mRunRecord = 0;
    int32_t mRunNext = 0;
    std::vector<unsigned char> mStringBuffer;
    std::vector<uint8_t> mXFKinds;  // the kind of number each XF shows
    Locale mTextLocale;              // the system locale, of every text value
    Window mStringWindow;            // shared strings are read through a window of their own
    Peek mPeek;
};

}  // namespace Quarn
