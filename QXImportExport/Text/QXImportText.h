#pragma once
// Tab-separated, comma-separated and merge files: a block reader over the import file
// that decodes each block into UTF-16, a tokenizer of quoted fields, records and
// repetitions, field names from the first row, a column count from the first rows, and
// the recognition of Lorva's comma exports, whose timestamps and dates come typed. The
// little-endian byte readers over the same block serve the dBASE translator.

#include <cstdint>
#include <memory>

#include "QXImportExport/Translators/QXImportTranslator.h"
#include "Support/Files/File.h"
#include "Support/Locale/Locale.h"

namespace Quarn {

class QXImportText : public QXImportTranslator {
public:
    static constexpr int32_t kBlockSize = 4096;
    static constexpr int32_t kCharBufferSize = 8192;
    static constexpr unsigned short kNoDelimiter = 0xFFFF;

    explicit QXImportText(QXTranslationProfile* profile);
    ~QXImportText() override;

    bool OpenTranslator(UniversalPath& path) override;
    DBError OpenFile(UniversalPath& path) override;
    bool RestartFile(bool loadNames) override;
    void RestartData() override;
    bool GetNextRecord() override;
    bool GetNextField(DBData* data) override;
    bool GetNextRepetition(DBData* data) override;
    void CloseTranslator() override;
    void GetDataSourceName(unistring& name) const override;
    int32_t GetProgressType() const override { return 0; }
    int64_t GetProgressCurrent() const override;
    int64_t GetProgressEnd() const override;

    virtual bool CountColumns(Task& task);
    virtual bool TranslateHeader(Task& task, bool loadNames);
    virtual bool GuessIfFileIsLorvaData();
    virtual bool isLorvaData() const { return mIsLorvaData; }
    virtual bool IsUnistringAnISOTimestamp(const unistring& text, bool checkDigits) const;
    virtual bool IsUnistringAnISODate(const unistring& text) const;

    DBError CloseFile();
    uint8_t GetByte();
    int32_t GetLongInt();
    int16_t GetInteger();
    int64_t GetFilePosition() const;
    int64_t GetImportFileLength() const;
    // Passes over count bytes of the byte readers' stream, across blocks.
    void SkipBytes(int64_t count);

protected:
    long ReadBlock(char* buffer, long size);
    void ReadBlockText();
    bool GetChar(unsigned short& unit);
    unsigned short PeekNextChar();
    void RewindFile();
    bool GetNextLump(DBData* data);
    bool LoadColumnNames(Task* task);
    // The next unit as it stands (no line-end folding); false at the end of the data.
    bool NextUnit(unsigned short& unit);
    bool IsOpen() const { return mFile && mFile->IsOpen(); }
    // Skips units up to and including the next carriage return, quotes uninterpreted.
    bool SkipToRecordEnd();

public:
    unsigned short mLastDelimiter;
    std::unique_ptr<File> mFile;
    int64_t mFilePosition = 0;
    int64_t mFileLength = -1;
    std::unique_ptr<unsigned char[]> mByteBuffer;
    std::unique_ptr<unsigned short[]> mCharBuffer;
    bool mSwapBytes = false;
    int32_t mCharCount = 0;
    int32_t mCharIndex = 0;
    int32_t mByteCount = 0;
    int64_t mByteIndex = 0;
    bool mEndOfFile = false;
    unsigned short mRecordSeparator = 13;
    bool mInQuotes = false;
    bool mQuotesEnabled = true;
    unsigned short mFieldSeparator = 0;
    unsigned short mRepetitionSeparator = 29;
    Locale mLocale;
    unistring mLump;
    bool mIsLorvaData = false;
};

class QXImportCOMMA : public QXImportText {
public:
    explicit QXImportCOMMA(QXTranslationProfile* profile);
    QuadChar GetFileType() const override { return QXTranslationData::FTCommaSep; }
};

class QXImportTAB : public QXImportCOMMA {
public:
    explicit QXImportTAB(QXTranslationProfile* profile);
    QuadChar GetFileType() const override { return QXTranslationData::FTTabSep; }
};

class QXImportMERGE : public QXImportCOMMA {
public:
    explicit QXImportMERGE(QXTranslationProfile* profile);
    QuadChar GetFileType() const override { return QXTranslationData::FTMerge; }
};

}  // namespace Quarn
