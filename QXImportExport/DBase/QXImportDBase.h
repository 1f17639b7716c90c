#pragma once
// dBASE tables (.dbf) with their memo files (.dbt): the header and field descriptors,
// records flagged as deleted passed over, character, numeric, date, logical and memo
// fields delivered as engine values, the code page from the header's language driver.

#include <cstdint>
#include <memory>
#include <vector>

#include "QXImportExport/Text/QXImportText.h"

namespace Quarn {

class QXImportDBase : public QXImportText {
public:
    // The memo text kept at most.
    static constexpr size_t kMaxMemoBytes = 64000;

    explicit QXImportDBase(QXTranslationProfile* profile);
    ~QXImportDBase() override;

    bool OpenTranslator(UniversalPath& path) override;
    bool RestartFile(bool loadNames) override;
    void RestartData() override;
    bool GetNextRecord() override;
    bool GetNextField(DBData* data) override;
    bool GetNextRepetition(DBData*) override { return false; }
    DBDataType GetColumnDataType(unsigned long column) const override;
    int32_t GetProgressType() const override { return 1; }
    int64_t GetProgressCurrent() const override { return mRecordsRead; }
    int64_t GetProgressEnd() const override { return mRecordCount; }
    bool TranslateHeader(Task& task, bool loadNames) override;
    void CountDeletedRecords();
    QuadChar GetFileType() const override { return QXTranslationData::FTDBase; }

    std::unique_ptr<File> mMemoFile;
    uint32_t mMemoBlockSize = 0;
    uint8_t mVersion = 0;
    uint16_t mHeaderLength = 0;
    int32_t mDataLength = 0;
    std::vector<int16_t> mFieldLengths;
    std::vector<int32_t> mFieldTypes;
    std::vector<int16_t> mFieldDecimals;
    unsigned short mDecimalPoint = '.';
    int32_t mDateOrder = 0;
    unsigned short mDateSeparator = '/';
    bool mCodePageSet = false;

private:
    // The table's bytes are all read: a short last block sets mEndOfFile before its bytes
    // have been taken.
    bool BytesExhausted() const { return mEndOfFile && mByteIndex >= mByteCount; }
    void ResetReading();
    // The memo at the block, its line feeds, group separators and soft returns removed.
    std::string ReadMemo(int64_t block);
};

}  // namespace Quarn
