/*
 * Reads dBASE tables byte by byte and turns their fields into text, numbers or dates for the
 * import. OpenTranslator checks the version byte and opens the memo file; RestartFile reads the
 * header through TranslateHeader, which fills the column arrays and lengths; RestartData then
 * moves to the first record, so it needs a header read before it. GetNextRecord and GetNextField
 * share the read position, mFieldIndex and mAtEnd, and must consume a record's bytes in full to
 * stay aligned. A memo field holds only a block number, which ReadMemo follows into the second
 * file.
 */
#include "QXImportExport/DBase/QXImportDBase.h"

#include <algorithm>
#include <string>

#include "QXUserModel/Windows/QXSession.h"
#include "Support/Locale/International.h"
#include "Support/Runtime/Task.h"
#include "Support/Text/Unicode.h"
#include "Support/Text/UnicodeSupport.h"

namespace Quarn {

namespace {

constexpr int kNotDBase = 700;
constexpr int kMemoMissing = 2024;
constexpr int kNoColumns = 2009;

// Keeps bytes of memo text, dropping line feeds, group separators and soft returns
// (8D 0A), until the kept text reaches its limit.
struct MemoFilter {
    std::string text;
    // Kept between calls of Add, so an 8D at the end of one chunk still pairs with an 0A that
    // opens the next.
    bool softReturn = false;  // an 8D waits for its successor

    bool Full() const { return text.size() >= QXImportDBase::kMaxMemoBytes; }
    void Add(const unsigned char* bytes, size_t count) {
        for (size_t i = 0; i < count && !Full(); ++i) {
            const unsigned char b = bytes[i];
            if (softReturn) {
                softReturn = false;
                if (b == 0x0A) continue;
                // The 8D was an ordinary character after all. It is kept first, then b is handled
                // as usual: 8D 41 keeps both bytes, while 8D 8D 0A keeps one 8D.
                Keep(0x8D);
                if (Full()) break;
            }
            if (b == 0x8D) softReturn = true;
            else if (b != 0x0A && b != 0x1D) Keep(b);
        }
    }
    // Call once after the last Add: an 8D that ends the text has no successor and would otherwise
    // be lost.
    void Finish() {
        if (softReturn && !Full()) Keep(0x8D);
        softReturn = false;
    }
    void Keep(unsigned char b) { text.push_back(char(b)); }
};

}  // namespace

QXImportDBase::QXImportDBase(QXTranslationProfile* profile) : QXImportText(profile) {
    // A negative encoding means none chosen yet: TranslateHeader may set one from the header, and
    // text is read in the system encoding until then.
    mEncoding = -1;
    mAskFirstRow = false;
    if (International* international = mLocale.GetInternational()) {
        mDecimalPoint = international->GetDecimalPoint();
        mDateOrder = international->GetDateOrder();
        mDateSeparator = international->GetDateSeparator();
    }
}

QXImportDBase::~QXImportDBase() {
    if (mMemoFile) {
        if (mMemoFile->IsOpen()) mMemoFile->Close();
        mMemoFile.reset();
    }
}

// A path to the memo file is changed in place to that of its table, so the caller sees the new
// path. The version byte must have 3 or 5 in its low three bits: 83 and 8B (hex) pass with 3, 04
// is refused. Its top bit says that a memo file belongs to the table.
bool QXImportDBase::OpenTranslator(UniversalPath& path) {
    mAtEnd = false;
    if (path.GetExtension() == unistring(L".DBT")) path.SetExtension(unistring(L".DBF"));
    if (OpenFile(path) != 0 || mFailed) {
        if (!mFailed) SetFailed(mLastError);
        return false;
    }
    mVersion = GetByte();
    if ((mVersion & 7) != 3 && (mVersion & 7) != 5) {
        SetFailed(kNotDBase);
        CloseFile();
        return false;
    }
    if (mVersion & 0x80) {
        UniversalPath memoPath(path);
        unistring extension = memoPath.GetExtension();
        // Only the last letter changes, so the rest of the extension keeps its spelling and UP.DBF
        // finds UP.DBT where file names are case-sensitive.
        if (extension.size() >= 2) {
            const unsigned short last = extension.back();
            extension.back() = Unicode::GetCategory(last) == 15 ? 'T' : 't';
        } else {
            extension = unistring(L".dbt");
        }
        memoPath.SetExtension(extension);
        mMemoFile = std::make_unique<File>(memoPath, File::kDataFork);
        if (mMemoFile->Open(File::kReadPermission)) {
            mMemoBlockSize = 512;
            // This version bit marks the memo format that stores its own block size, low byte
            // first, at offset 20. A short read or a zero keeps 512, so the size is never zero
            // while a memo file is open.
            if (mVersion & 0x08) {
                unsigned char size[4];
                uint32_t count = 0;
                if (mMemoFile->Read(size, 4, 20, count) == 0 && count == 4) {
                    const uint32_t value = uint32_t(size[0]) | uint32_t(size[1]) << 8 | uint32_t(size[2]) << 16 |
                                           uint32_t(size[3]) << 24;
                    if (value != 0) mMemoBlockSize = value;
                }
            }
        } else {
            // A missing memo file does not fail the import: it is reported here, and with
            // mMemoFile null ReadMemo gives empty text.
            if (QXSession* session = GetSession()) session->HandleError(DBError(kMemoMissing));
            mMemoFile.reset();
        }
    }
    return true;
}

// Empties the read buffer as well as the position; otherwise GetByte would go on with bytes from
// the old place.
void QXImportDBase::ResetReading() {
    mAtEnd = mEndOfFile = mInQuotes = false;
    mCharCount = mCharIndex = mByteCount = 0;
    mByteIndex = 0;
    mFilePosition = 0;
    if (mFile) mFile->mLastError = Error(0);
}

bool QXImportDBase::RestartFile(bool loadNames) {
    Task task(1, 1, 0, 0);
    task.Begin();
    ResetReading();
    // Passes over the version byte, because TranslateHeader starts at offset 1.
    GetByte();
    bool result = TranslateHeader(task, loadNames);
    // The base version is called on purpose: this class's own would also move the read position.
    QXImportTranslator::RestartData();
    if (!task.Continue(0)) {
        SetFailed(1);
        result = false;
    }
    task.End();
    return result;
}

// Expects the reader at offset 1 and leaves it after the header. The column count comes from the
// header length: 32 fixed bytes, 32 for each column and one end byte, so 65 gives (65 - 33) / 32 =
// 1 and 225 gives 6. The stored record length is passed over; mDataLength is added up from the
// fields instead.
bool QXImportDBase::TranslateHeader(Task&, bool loadNames) {
    if (!IsOpen()) return false;
    GetByte();
    GetByte();
    GetByte();
    mRecordCount = int64_t(uint32_t(GetLongInt()));
    mHeaderLength = uint16_t(GetInteger());
    GetInteger();
    if (BytesExhausted()) return false;
    // A header too short for one descriptor describes no columns.
    mColumnCount = mHeaderLength >= 33 ? (int32_t(mHeaderLength) - 33) / 32 : 0;
    mFieldTypes.assign(size_t(mColumnCount), 0);
    mFieldLengths.assign(size_t(mColumnCount), 0);
    mFieldDecimals.assign(size_t(mColumnCount), 0);
    if (mColumnCount == 0) {
        SetFailed(kNoColumns);
        mRecordCount = 0;
        return false;
    }
    unsigned char driver = 0;
    // Reads the fixed part to its end even though only byte 29 is used, so that the first
    // descriptor starts at offset 32.
    for (int offset = 12; offset < 32; ++offset) {
        const unsigned char b = GetByte();
        if (offset == 29) driver = b;
    }
    // The header's driver byte decides on the first read, and later only while mEncoding is still
    // -1. An encoding set in between therefore outlives another RestartFile.
    if (!mCodePageSet || mEncoding == -1) {
        switch (driver) {
            case 0x01:
            case 0x02: SetCharacterSet(1); break;
            case 0x03: SetCharacterSet(0); break;  // Windows ANSI, code page 1252
            // mEncoding is assigned after SetCharacterSet so that this value stands whatever the
            // call does.
            case 0x13: SetCharacterSet(6); mEncoding = Unicode::kEncoding_ShiftJIS; break;
            case 0xC8: SetCharacterSet(1); mEncoding = Unicode::kEncoding_WindowsLatin2; break;
            default: break;
        }
        mCodePageSet = true;
    }
    const int encoding = mEncoding < 0 ? int(Unicode::kEncoding_System) : mEncoding;
    mColumnNames.clear();
    mDataLength = 0;
    for (int32_t column = 0; column < mColumnCount && !BytesExhausted(); ++column) {
        if (loadNames) {
            // One byte longer than the stored name and zeroed, so a name that fills all 11 bytes
            // still ends in a null.
            char name[12] = {};
            for (int i = 0; i < 11; ++i) name[i] = char(GetByte());
            unistring text;
            if (!text.ConvertFromCString(name, encoding)) text.clear();
            // A name cut off by the end of the file is not added, so mColumnNames can be shorter
            // than mColumnCount.
            if (!BytesExhausted()) mColumnNames.push_back(text);
        } else {
            // Both branches take 11 bytes. With type 1, skipped 4, length 1, decimals 1 and
            // skipped 14, a descriptor comes to 32; change one step and all later columns shift.
            SkipBytes(11);
        }
        mFieldTypes[size_t(column)] = GetByte();
        SkipBytes(4);
        mFieldLengths[size_t(column)] = GetByte();
        // The sum leaves out the deletion flag, which is why record offsets use 1 + mDataLength.
        mDataLength += mFieldLengths[size_t(column)];
        mFieldDecimals[size_t(column)] = GetByte();
        SkipBytes(14);
    }
    // Takes at least the end byte after the descriptors, then whatever else the header length
    // covers.
    do {
        GetByte();
    } while (GetFilePosition() < mHeaderLength && !mAtEnd && !BytesExhausted());
    CountDeletedRecords();
    return !BytesExhausted();
}

// Lowers mRecordCount to the records that will be delivered. It reads only the flag bytes,
// straight from the file at computed offsets: with a header of 65 and 10 data bytes, the second
// flag is at 65 + 11 = 76. A flag that cannot be read ends the count. Run it once per header,
// since it subtracts from mRecordCount.
void QXImportDBase::CountDeletedRecords() {
    if (!IsOpen()) return;
    int64_t deleted = 0;
    for (int64_t j = 0; j < mRecordCount; ++j) {
        unsigned char flag = 0;
        uint32_t count = 0;
        const int64_t offset = int64_t(mHeaderLength) + j * (1 + int64_t(mDataLength));
        if (offset >= mFileLength || mFile->Read(&flag, 1, offset, count) != 0 || count != 1) break;
        if (flag == '*') ++deleted;
    }
    // A read that failed at the end of a short file ended the count and must not pass for an
    // import error.
    mFile->mLastError = Error(0);
    mRecordCount -= deleted;
}

void QXImportDBase::RestartData() {
    ResetReading();
    mFilePosition = mHeaderLength;
    QXImportTranslator::RestartData();
}

bool QXImportDBase::GetNextRecord() {
    // A record needs its flag and mDataLength bytes. In a file of 77 bytes with 10 data bytes,
    // position 65 leaves 77 - 65 - 1 = 11 and is read; position 76 leaves 0, so a single closing
    // byte is not taken for a record.
    mAtEnd = GetImportFileLength() - GetFilePosition() - 1 < int64_t(mDataLength);
    if (mAtEnd || mFailed) return false;
    if (mRecordsRead + 1 > mRecordCount) return false;
    if (mRecordsRead > 0) {
        // Fields the caller did not ask for are read away, so that the next byte is the following
        // record's deletion flag.
        while (mFieldIndex + 1 < mColumnCount && GetNextField(nullptr)) {
        }
        if (mAtEnd) return false;
    }
    QXImportTranslator::GetNextRecord();
    return true;
}

// Logical fields count as numbers here, although GetNextField sets their letter as text. Memo and
// unknown types, and columns out of range, are text.
DBDataType QXImportDBase::GetColumnDataType(unsigned long column) const {
    if (column >= static_cast<unsigned long>(mColumnCount) || column >= mFieldTypes.size()) return kDBText;
    switch (mFieldTypes[column]) {
        case 'D': return kDBDate;
        case 'F':
        case 'L':
        case 'N': return kDBNumber;
        default: return kDBText;
    }
}

// Gives empty text for a missing memo file, a block number of zero or less, or one past the end.
// Block 0 is the memo file's own header.
std::string QXImportDBase::ReadMemo(int64_t block) {
    MemoFilter filter;
    if (!mMemoFile || block <= 0 || mMemoBlockSize == 0) return {};
    int64_t length = 0;
    if (mMemoFile->PlatformGetEOF(&length) != 0) return {};
    // The block's offset must lie within the memo file.
    if (block > length / int64_t(mMemoBlockSize)) return {};
    const int64_t start = block * int64_t(mMemoBlockSize);
    // The division above is tested first so that the product cannot overflow. It still lets
    // through the block that begins exactly at the end: in a file of 512 bytes, block 1 starts at
    // 512 and is refused here.
    if (start >= length) return {};
    if (!(mVersion & 0x08)) {
        // Each read of one block is scanned for the end marker 1A 1A, which may span two reads.
        std::string chunk(mMemoBlockSize, '\0');
        bool pendingMarker = false;
        for (int64_t at = start; !filter.Full();) {
            uint32_t count = 0;
            mMemoFile->Read(chunk.data(), mMemoBlockSize, at, count);
            if (count == 0) break;
            const unsigned char* bytes = reinterpret_cast<const unsigned char*>(chunk.data());
            // The previous read ended in a 1A that was held back. A 1A here completes the marker;
            // otherwise the held byte was text and goes in before this block.
            if (pendingMarker) {
                if (bytes[0] == 0x1A) break;
                const unsigned char marker = 0x1A;
                filter.Add(&marker, 1);
            }
            size_t end = count;
            bool found = false;
            for (size_t i = 0; i + 1 < count; ++i)
                if (bytes[i] == 0x1A && bytes[i + 1] == 0x1A) {
                    end = i;
                    found = true;
                    break;
                }
            pendingMarker = !found && bytes[count - 1] == 0x1A;
            // Leaves out the held-back 1A, whose meaning depends on the next read.
            filter.Add(bytes, pendingMarker ? end - 1 : end);
            if (found || count < mMemoBlockSize) break;
            at += count;
        }
    } else {
        unsigned char head[8];
        uint32_t count = 0;
        mMemoFile->Read(head, 8, start, count);
        // Low byte first, counted from the start of the block. A zero or unreadable offset means
        // that the text follows the 8 bytes of the block header.
        uint32_t offset = count >= 6 ? uint32_t(head[2] | head[3] << 8) : 0;
        if (offset == 0) offset = 8;
        const uint32_t textLength =
            count >= 8 ? uint32_t(head[4]) | uint32_t(head[5]) << 8 | uint32_t(head[6]) << 16 | uint32_t(head[7]) << 24
                       : 0;
        if (textLength != 0) {
            std::string chunk(4096, '\0');
            // The length comes from the file and may be far too large, so reading also ends when
            // the filter is full or no more bytes arrive.
            for (int64_t at = start + offset, left = textLength; left > 0 && !filter.Full();) {
                uint32_t got = 0;
                mMemoFile->Read(chunk.data(), uint32_t(std::min<int64_t>(left, 4096)), at, got);
                if (got == 0) break;
                filter.Add(reinterpret_cast<const unsigned char*>(chunk.data()), got);
                at += got;
                left -= got;
            }
        }
    }
    mMemoFile->mLastError = Error(0);
    filter.Finish();
    return filter.text;
}

// With null data the field's bytes are consumed and nothing is stored; GetNextRecord uses this to
// skip. False means that the record has no more fields or the file has ended.
bool QXImportDBase::GetNextField(DBData* data) {
    if (mAtEnd || mFieldIndex + 1 >= mColumnCount) return false;
    const size_t column = size_t(mFieldIndex + 1);
    const DBDataType type = GetColumnDataType(column);
    if (data) {
        data->Clear(type);
        data->SetLocale(mLocale);
    }
    // Before a record's first field the index is negative, and only then does the reader stand at
    // a deletion flag.
    if (mFieldIndex < 0) {
        unsigned char flag = 0;
        auto readFlag = [&] {
            do {
                flag = GetByte();
                if (mEndOfFile && mByteIndex > mByteCount) mAtEnd = true;
            } while (flag != '*' && flag != ' ' && !mAtEnd && !(BytesExhausted() && flag == 0));
        };
        readFlag();
        // Neighbouring deleted records are passed in one go. The space left is tested before the
        // next flag is read, so a cut-off last record ends the import.
        while (flag == '*' && !mAtEnd) {
            SkipBytes(mDataLength);
            if (GetImportFileLength() - GetFilePosition() - 1 < int64_t(mDataLength)) {
                mAtEnd = true;
                break;
            }
            flag = GetByte();
        }
        if (mAtEnd) return false;
    }
    const int32_t letter = mFieldTypes[column];
    const bool numeric = letter == 'N' || letter == 'F';
    std::string bytes;
    for (int16_t i = 0; i < mFieldLengths[column]; ++i) {
        if (BytesExhausted()) {
            mAtEnd = true;
            break;
        }
        unsigned char b = GetByte();
        // Comes after GetByte, so that skipping moves as far as reading does.
        if (!data) continue;
        if (numeric) {
            if (b == ' ') continue;
            // The file always stores a point, but the conversion below reads the number by
            // mLocale: with a decimal comma, 12.5 becomes 12,5.
            if (b == '.') b = static_cast<unsigned char>(mDecimalPoint & 0xFF);
        } else {
            if (b == 10) b = 13;
            if (letter == 'D' && b == ' ') continue;
        }
        bytes.push_back(char(b));
    }
    if (data) {
        // A number field with nothing but the decimal point is empty, not zero.
        if (numeric && bytes.size() == 1 && static_cast<unsigned char>(bytes[0]) == (mDecimalPoint & 0xFF))
            bytes.clear();
        const int encoding = mEncoding < 0 ? int(Unicode::kEncoding_System) : mEncoding;
        unistring text;
        if (!text.ConvertFromCString(bytes.c_str(), encoding)) text.clear();
        if (letter == 'M') {
            const std::string memo = ReadMemo(text.StringToNum());
            unistring memoText;
            if (!memo.empty() && !memoText.ConvertFromCString(memo.c_str(), encoding)) memoText.clear();
            data->SetAsText(memoText, mLocale, type);
        } else {
            while (!text.empty() && text.back() == ' ') text.pop_back();
            if (letter == 'D' && !text.empty()) {
                // Dates are stored as year, month, day and must be put in the locale's order
                // before ConvertData reads them. With the separator /, 20240229 becomes 02/29/2024
                // by default, 29/02/2024 for order 1 and 2024/02/29 for order 2. Shorter text is
                // passed on as it is.
                if (text.size() >= 8) {
                    const unistring y = text.substr(0, 4), m = text.substr(4, 2), d = text.substr(6, 2);
                    const unistring s(mDateSeparator);
                    switch (mDateOrder) {
                        case 1: text = d + s + m + s + y; break;
                        case 2: text = y + s + m + s + d; break;
                        case 3: text = m + s + y + s + d; break;
                        case 4: text = d + s + y + s + m; break;
                        case 5: text = y + s + d + s + m; break;
                        default: text = m + s + d + s + y; break;
                    }
                }
                data->SetAsText(text, mLocale, kDBText);
                data->ConvertData(kDBDate);
            } else {
                data->SetAsText(text, mLocale, numeric ? kDBText : type);
                if (numeric) data->ConvertData(kDBNumber);
            }
        }
    }
    // This method does not change mFieldIndex itself, so the skipping loop in GetNextRecord relies
    // on this call to count the field.
    QXImportTranslator::GetNextField(data);
    return true;
}

}  // namespace Quarn
