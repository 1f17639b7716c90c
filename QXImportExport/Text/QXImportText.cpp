/*
 * Splits delimited text into records, fields and repetitions, decoding the file block by block
 * into a buffer of UTF-16 units. OpenTranslator settles the encoding, RestartFile finds names and
 * column count, and then GetNextRecord, GetNextField and GetNextRepetition are called in nested
 * loops. mLastDelimiter steers them: it holds the separator that ended the last value, and each
 * call goes ahead only if that separator belongs to its level. mFilePosition marks the end of what
 * has been read from the file, not what has been handed out, and mAtEnd is set once no more text
 * can follow. A second set of calls reads raw bytes through the same block reader, and the classes
 * at the end differ only in separator, quoting and first-row question.
 */
#include "QXImportExport/Text/QXImportText.h"

#include <algorithm>
#include <cstring>

#include "QXImportExport/Translators/QXTranslationManager.h"
#include "Support/Locale/International.h"
#include "Support/Runtime/Task.h"
#include "Support/Text/Text.h"
#include "Support/Text/Unicode.h"
#include "Support/Text/UnicodeSupport.h"

namespace Quarn {

namespace {

constexpr unsigned short kQuote = 34;
constexpr unsigned short kCR = 13;
constexpr unsigned short kLF = 10;
constexpr unsigned short kVT = 11;
constexpr int kEndOfFileError = 20401;
// A source that cannot be decoded in the character set in force: the import manager
// then tries the other character sets.
constexpr int kUndecodable = 17;

bool IsDigit(unsigned short unit) {
    const unsigned char category = Unicode::GetCategory(unit);
    return category >= 4 && category <= 6;
}

unistring TextOf(const DBData& data) {
    unistring text;
    const Text& value = data.GetAsText();
    value.GetTextBuffer().Get(text, 0, value.GetLength());
    return text;
}

}  // namespace

QXImportText::QXImportText(QXTranslationProfile* profile)
    : QXImportTranslator(profile), mLastDelimiter(13), mLocale(Locale::kSystem) {}

QXImportText::~QXImportText() { CloseFile(); }

// mEndOfFile stays true until a positive length is known, so ReadBlock delivers nothing after a
// failed open. An empty file counts as a failure, with both counts set to 0.
DBError QXImportText::OpenFile(UniversalPath& path) {
    mEndOfFile = true;
    mByteIndex = mByteCount = 0;
    mFile = std::make_unique<File>(path, File::kDataFork);
    // If a normal open for reading is refused, a second try asks for no lock.
    if (!mFile->Open(File::kReadPermission) && !mFile->Open(File::kReadNoLockPermission)) {
        SetFailed(mFile->mLastError != 0 ? DBError(mFile->mLastError) : DBError(2));
        mFile.reset();
        return mLastError;
    }
    int64_t length = 0;
    if (mFile->PlatformGetEOF(&length) != 0 || length <= 0) {
        SetFailed(2009);
        mRecordCount = 0;
        mColumnCount = 0;
    } else {
        mFileLength = length;
        mEndOfFile = false;
    }
    return mLastError;
}

// A byte order mark decides the character set and is stepped over, so it does not become part of
// the first field. Without a mark the set already in force remains.
bool QXImportText::OpenTranslator(UniversalPath& path) {
    mAtEnd = false;
    OpenFile(path);
    if (mFailed) return false;
    long long markLength = 0;
    const int mark = QXTranslationManager::CheckForUnicodeHeader(mFile.get(), markLength);
    mFilePosition = markLength;
    if (mark == QXTranslationManager::kUTF8Mark) {
        SetCharacterSet(5);
    } else if (mark == QXTranslationManager::kUTF16LEMark) {
        SetCharacterSet(3);
    } else if (mark == QXTranslationManager::kUTF16BEMark) {
        SetCharacterSet(4);
        mSwapBytes = true;
    }
    return true;
}

// Can be called repeatedly, since the file is gone after the first time. The length of -1 marks
// that no file is open.
DBError QXImportText::CloseFile() {
    if (mFile) {
        if (mFile->IsOpen()) mFile->Close();
        mFile.reset();
    }
    mFileLength = -1;
    return DBError(0);
}

void QXImportText::CloseTranslator() { CloseFile(); }

void QXImportText::GetDataSourceName(unistring& name) const {
    if (IsOpen()) name = mFile->GetUniversalPath().mName;
    else name.clear();
}

// Takes the units still waiting in the buffer off the position of the last read. In UTF-16,
// position 1000 with 300 units waiting gives 1000 - 600 = 400. In other encodings a unit is
// counted as one byte, so the result is an estimate.
int64_t QXImportText::GetProgressCurrent() const {
    int64_t behind = int64_t(mCharCount) - mCharIndex;
    if (mEncoding == kEncodingUTF16) behind *= 2;
    return std::max<int64_t>(0, mFilePosition - behind);
}

int64_t QXImportText::GetProgressEnd() const {
    int64_t length = 0;
    if (!IsOpen() || mFile->PlatformGetEOF(&length) != 0) return 0;
    return length;
}

// Reads at most the bytes left in the file and moves mFilePosition past them. A short block sets
// mEndOfFile but not mAtEnd, because its contents have yet to be delivered: with size 1000 and 300
// bytes left, 300 come back and only a read that yields nothing sets mAtEnd.
long QXImportText::ReadBlock(char* buffer, long size) {
    if (!IsOpen() || mEndOfFile) {
        mByteCount = 0;
        return 0;
    }
    const int64_t left = std::max<int64_t>(0, mFileLength - mFilePosition);
    const uint32_t wanted = uint32_t(std::min<int64_t>(size, left));
    uint32_t count = 0;
    Error error = wanted > 0 ? mFile->Read(buffer, wanted, mFilePosition, count) : Error(0);
    mFile->mLastError = error;
    if (error != 0 || count < uint32_t(size)) {
        // Reaching the end of the file is an expected outcome and does not fail the import.
        if (error != 0 && error != kEndOfFileError) SetFailed(error);
        mEndOfFile = true;
    }
    if (count == 0) {
        mEndOfFile = true;
        mAtEnd = true;
    }
    mFilePosition += count;
    mByteCount = int32_t(count);
    return long(count);
}

// Refills mCharBuffer and starts it at index 0. Nothing of the old buffer is kept, so it may be
// called only when all its units are used up, as NextUnit does.
void QXImportText::ReadBlockText() {
    mCharCount = mCharIndex = 0;
    if (!mCharBuffer) mCharBuffer = std::make_unique<unsigned short[]>(kCharBufferSize);
    if (mEncoding == kEncodingUTF16) {
        const long count = ReadBlock(reinterpret_cast<char*>(mCharBuffer.get()), kBlockSize);
        mCharCount = int32_t(count / 2);
        for (int32_t i = 0; i < mCharCount; ++i) {
            // Each unit is put together from its two bytes, which makes the result independent of
            // the machine's byte order. Bytes 00 41 give 0x0041 when mSwapBytes is set; 41 00 give
            // the same when it is not. Both bytes are fetched before the unit is overwritten in
            // place.
            unsigned char* bytes = reinterpret_cast<unsigned char*>(mCharBuffer.get() + i);
            const unsigned short first = bytes[0], second = bytes[1];
            mCharBuffer[i] = mSwapBytes ? uint16_t(first << 8 | second) : uint16_t(second << 8 | first);
        }
        return;
    }
    if (!mByteBuffer) mByteBuffer = std::make_unique<unsigned char[]>(kBlockSize);
    // Must be worked out before ReadBlock, which moves mFilePosition.
    const bool wasAtFileEnd = mFilePosition + kBlockSize >= mFileLength;
    const long count = ReadBlock(reinterpret_cast<char*>(mByteBuffer.get()), kBlockSize);
    if (count <= 0) return;
    unsigned long room = kCharBufferSize;
    unsigned long consumed = 0;
    // room goes in as the buffer's capacity and comes back as the number of units written, which
    // becomes mCharCount below.
    const int status = Unicode::ConvertToUTF16(mCharBuffer.get(), &room, reinterpret_cast<char*>(mByteBuffer.get()),
                                               static_cast<unsigned long>(count), &consumed, mEncoding, Unicode::kComposed);
    // A character cut off by the block's end starts the next block; at the file's end it
    // can never be completed.
    if (status != 0 || (consumed < static_cast<unsigned long>(count) && wasAtFileEnd) || (consumed == 0 && count > 0)) {
        SetFailed(kUndecodable);
        return;
    }
    // Gives back the undecoded tail. If a three-byte character has only two bytes in this block,
    // the position moves back by 2 and the next read starts with that character. mEndOfFile is
    // cleared because those bytes still have to be read.
    if (consumed < static_cast<unsigned long>(count)) {
        const int64_t back = count - int64_t(consumed);
        mFilePosition -= back;
        mByteCount -= int32_t(back);
        mEndOfFile = false;
    }
    mCharCount = int32_t(room);
}

// The one place where units leave the buffer in order; it refills the buffer when it runs out. An
// empty refill, whether from the end of the file or an error, sets mAtEnd.
bool QXImportText::NextUnit(unsigned short& unit) {
    if (!IsOpen() || mAtEnd || mFailed) return false;
    if (mCharIndex >= mCharCount) {
        ReadBlockText();
        if (mCharCount == 0) {
            mAtEnd = true;
            return false;
        }
    }
    unit = mCharBuffer[mCharIndex++];
    return true;
}

// Makes every line end a single CR, so callers need to test for nothing else: LF becomes CR, and
// CR LF yields one CR with the LF swallowed. This applies inside quotes too.
bool QXImportText::GetChar(unsigned short& unit) {
    if (!NextUnit(unit)) return false;
    if (unit == kLF) {
        unit = kCR;
        mCharBuffer[mCharIndex - 1] = kCR;
    } else if (unit == kCR && PeekNextChar() == kLF) {
        unsigned short lineFeed;
        NextUnit(lineFeed);
    }
    return true;
}

// Looks ahead without consuming. At the end of the buffer it reads a few bytes at mFilePosition
// but does not move it, so the next refill reads them again; this is how a CR LF pair split
// between two blocks is still recognised. kNoDelimiter stands for the end of the file as well as
// for an error.
unsigned short QXImportText::PeekNextChar() {
    if (!IsOpen() || mAtEnd || mFile->mLastError != 0) return kNoDelimiter;
    if (mCharIndex < mCharCount) return mCharBuffer[mCharIndex];
    unsigned char bytes[16];
    const int64_t left = std::max<int64_t>(0, mFileLength - mFilePosition);
    const uint32_t wanted = uint32_t(std::min<int64_t>(sizeof bytes, left));
    if (wanted == 0) return kNoDelimiter;
    uint32_t count = 0;
    Error error = mFile->Read(bytes, wanted, mFilePosition, count);
    if (error != 0 && error != kEndOfFileError) {
        SetFailed(error);
        return kNoDelimiter;
    }
    if (count == 0) return kNoDelimiter;
    if (mEncoding == kEncodingUTF16) {
        if (count < 2) return kNoDelimiter;
        return mSwapBytes ? uint16_t(bytes[0] << 8 | bytes[1]) : uint16_t(bytes[1] << 8 | bytes[0]);
    }
    unsigned short units[32];
    unsigned long room = 32;
    unsigned long consumed = 0;
    // Sixteen bytes may end inside a character: only the first unit is wanted.
    const int status = Unicode::ConvertToUTF16(units, &room, reinterpret_cast<char*>(bytes), count, &consumed,
                                               mEncoding, Unicode::kComposed);
    if (status != 0 || room == 0) {
        SetFailed(kUndecodable);
        return kNoDelimiter;
    }
    return units[0];
}

// Returns to the first character after any mark, with mLastDelimiter set as if a record had just
// ended, which lets GetNextRecord start. It does not skip the row of names; RestartData does that.
void QXImportText::RewindFile() {
    mLastDelimiter = mRecordSeparator;
    mCharCount = mCharIndex = mByteCount = 0;
    mByteIndex = 0;
    mEndOfFile = mAtEnd = mInQuotes = false;
    if (!IsOpen()) return;
    long long markLength = 0;
    const int mark = QXTranslationManager::CheckForUnicodeHeader(mFile.get(), markLength);
    mFilePosition = markLength;
    // A UTF-16 mark in the file wins over a character set chosen in the meantime.
    if (mark == QXTranslationManager::kUTF16LEMark && mCharacterSet != 3) SetCharacterSet(3);
    if (mark == QXTranslationManager::kUTF16BEMark && mCharacterSet != 4) SetCharacterSet(4);
    // Big-endian UTF-16 chosen for a file without a mark is read in its byte order too.
    if (mCharacterSet == 4) mSwapBytes = true;
    // An old file error would make PeekNextChar report the end of the file.
    mFile->mLastError = Error(0);
    // Blank lines ahead of the names are passed over, so the first line with content supplies
    // them.
    if (!FirstRowIsData()) {
        unsigned short unit;
        for (unsigned short next = PeekNextChar(); next == kCR || next == kLF; next = PeekNextChar())
            if (!GetChar(unit)) break;
    }
}

// Reads one repetition, the smallest piece of a field. It expects mLastDelimiter to be the
// repetition separator and leaves there the separator that ended the value, or kNoDelimiter if the
// file ended. With data null the text is scanned but not kept, which is enough for counting and
// skipping.
bool QXImportText::GetNextLump(DBData* data) {
    mLump.ClearKeepingCapacity();
    if (data) {
        data->Clear(kDBText);
        data->SetLocale(mLocale);
    }
    if (mFilePosition + mByteIndex - mByteCount == mFileLength && mCharIndex >= mCharCount) {
        mAtEnd = true;
        return false;
    }
    if (mAtEnd || mLastDelimiter != mRepetitionSeparator) return false;
    mLastDelimiter = kNoDelimiter;
    unsigned short unit;
    while (true) {
        // A run of ordinary units in the buffer goes into the field at once; quotes,
        // separators and line ends take the unit-by-unit path below.
        if (mCharIndex < mCharCount && !mFailed) {
            const unsigned short* units = mCharBuffer.get();
            int32_t end = mCharIndex;
            for (; end < mCharCount; ++end) {
                const unsigned short u = units[end];
                // The run stops at separators even inside quotes; the slower path then decides by
                // mInQuotes whether they are text. For "a,b",c with a comma as separator, the
                // first comma is kept and the second ends the value a,b.
                if ((u == kQuote && mQuotesEnabled) || u == mRepetitionSeparator || u == mFieldSeparator ||
                    u == mRecordSeparator || u == kCR || u == kLF || u == kVT)
                    break;
            }
            if (end > mCharIndex) {
                if (data) {
                    if (mLump.size() + size_t(end - mCharIndex) > unistring::kMaxLength) {
                        SetFailed(2);
                        return false;
                    }
                    mLump.append(units + mCharIndex, size_t(end - mCharIndex));
                }
                mCharIndex = end;
                continue;
            }
        }
        if (!GetChar(unit)) break;
        bool dropped = false;
        // Loops because the unit after an opening quote may itself be a quote. An empty pair ""
        // opens, meets the second quote, sees no third one and closes, leaving an empty value.
        // Inside quotes, he said ""no"" gives he said "no".
        while (unit == kQuote && mQuotesEnabled) {
            if (!mInQuotes) {
                // The unit after an opening quote is examined afresh.
                mInQuotes = true;
                if (!GetChar(unit)) {
                    dropped = true;
                    break;
                }
                continue;
            }
            if (PeekNextChar() == kQuote) {
                GetChar(unit);  // two quotes inside quotes: one literal quote
                break;
            }
            mInQuotes = false;
            // The closing quote is not part of the value, so the outer loop goes on to the next
            // unit without storing this one.
            dropped = true;
            break;
        }
        if (dropped) {
            if (mAtEnd) break;
            continue;
        }
        // A repetition separator ends the value even inside quotes. mInQuotes then stays set, so
        // the next repetition continues as quoted text.
        if (unit == mRepetitionSeparator || (!mInQuotes && (unit == mFieldSeparator || unit == mRecordSeparator))) {
            mLastDelimiter = unit;
            break;
        }
        if (data) {
            if (mLump.size() >= unistring::kMaxLength) {
                SetFailed(2);
                return false;
            }
            // A vertical tab in the file stands for a line break within a value and is stored as
            // CR.
            mLump.push_back(unit == kVT ? kCR : unit);
        }
    }
    bool result = true;
    if (!mAtEnd || mRecordCount >= 0) {
        const int fileError = IsOpen() ? int(mFile->mLastError) : 0;
        result = fileError == 0 || (mEndOfFile && fileError == kEndOfFileError);
        if (!result) SetFailed(fileError);
    } else {
        // The last field of a file without a final line end.
        mRecordCount = mRecordsRead - (!FirstRowIsData() && mRecordsRead > 0 ? 1 : 0);
    }
    if (mFailed) return false;
    if (result && data) {
        if (mIsLorvaData && IsUnistringAnISOTimestamp(mLump, false)) {
            unistring stamp;
            // Entries from 0 up are positions in mLump, negative ones are literal characters.
            // YYYY-MM-DDThh:mm:ss becomes YYYY-MM-DD hh:mm:ss, with a space in place of the T.
            static constexpr int kPositions[] = {0, 1, 2, 3, -'-', 5, 6, -'-', 8, 9, -' ', 11, 12, -':', 14, 15, -':', 17, 18};
            for (int position : kPositions) stamp.push_back(position < 0 ? static_cast<unsigned short>(-position) : mLump[position]);
            data->SetAsText(stamp, Locale(Locale::Type(2)), kDBTimeStamp);
        } else if (mIsLorvaData && IsUnistringAnISODate(mLump)) {
            data->SetAsText(mLump, Locale(Locale::Type(2)), kDBDate);
        } else {
            data->SetAsText(mLump, mLocale, kDBText);
        }
    }
    return result;
}

// Starts only after a field separator. If the last value ended at a repetition separator, it
// returns false, so callers must first use up the repetitions, as LoadColumnNames and CountColumns
// do.
bool QXImportText::GetNextField(DBData* data) {
    if (mAtEnd || mLastDelimiter != mFieldSeparator) return false;
    // The first repetition of a field is read like any other, and GetNextLump insists on this
    // delimiter.
    mLastDelimiter = mRepetitionSeparator;
    if (!GetNextLump(data)) return false;
    QXImportTranslator::GetNextField(data);
    return true;
}

// True only if the value before it ended at a repetition separator; any other delimiter means the
// field has no more.
bool QXImportText::GetNextRepetition(DBData* data) {
    if (mLastDelimiter != mRepetitionSeparator) return false;
    if (!GetNextLump(data)) return false;
    QXImportTranslator::GetNextRepetition(data);
    return true;
}

// Discards the rest of the line and leaves the state as after a completed record. False means the
// file ended before a line end was found.
bool QXImportText::SkipToRecordEnd() {
    unsigned short unit;
    while (true) {
        if (!GetChar(unit)) {
            if (PeekNextChar() == kNoDelimiter) {
                mAtEnd = true;
                return false;
            }
            return !mAtEnd;
        }
        if (unit == kCR) break;
    }
    // A line end that closes the file is not followed by another, empty record.
    if (!mAtEnd && PeekNextChar() == kNoDelimiter) mAtEnd = true;
    mLastDelimiter = mRecordSeparator;
    return true;
}

// Moves to the next record but reads none of its fields. Fields the caller left unread are thrown
// away up to the line end: after taking only a from the line a,b the rest is skipped here.
bool QXImportText::GetNextRecord() {
    if (mFailed || !IsOpen() || mAtEnd) return false;
    if (mLastDelimiter != mRecordSeparator) {
        unsigned short unit;
        bool reached = false;
        while (GetChar(unit)) {
            if (unit == kCR) {
                reached = true;
                break;
            }
        }
        if (!reached) {
            if (PeekNextChar() == kNoDelimiter) {
                mAtEnd = true;
                return false;
            }
            if (mAtEnd) return false;
        } else {
            if (!mAtEnd && PeekNextChar() == kNoDelimiter) mAtEnd = true;
            if (mAtEnd) return false;
            mLastDelimiter = mRecordSeparator;
        }
    }
    // At least one more character must exist for there to be a record; a blank line in the middle
    // of the file therefore still counts as one.
    if (PeekNextChar() == kNoDelimiter) {
        mAtEnd = true;
        return false;
    }
    if (mAtEnd || mFailed) return false;
    QXImportTranslator::GetNextRecord();
    // Lets GetNextField begin, as though a separator stood before the first field.
    mLastDelimiter = mFieldSeparator;
    return true;
}

// Goes back to the first record of data, passing over the row of names if there is one.
void QXImportText::RestartData() {
    RewindFile();
    mLastDelimiter = mRecordSeparator;
    if (!FirstRowIsData() && GetNextRecord()) {
        unsigned short unit;
        // If the first unit is already the line end, the row is empty and finished; skipping
        // further would lose the first data record.
        if (GetChar(unit) && unit != kCR) SkipToRecordEnd();
        mLastDelimiter = mRecordSeparator;
    }
    QXImportTranslator::RestartData();
}

bool QXImportText::RestartFile(bool loadNames) {
    QXImportTranslator::RestartFile(loadNames);
    // Cleared before anything is read, so names and the fields tested by GuessIfFileIsLorvaData
    // arrive as plain text rather than as converted dates.
    mIsLorvaData = false;
    Task task(1, 1, 0, 0);
    task.Begin();
    RewindFile();
    const bool result = TranslateHeader(task, loadNames);
    if (result) QXImportTranslator::RestartData();
    task.End();
    return result;
}

// A column count already known is kept; otherwise CountColumns finds it by reading rows. A stopped
// task fails with 1.
bool QXImportText::TranslateHeader(Task& task, bool loadNames) {
    bool result = false;
    if (!task.Continue(0)) {
        SetFailed(1);
    } else if (!loadNames || LoadColumnNames(&task)) {
        // The names were the whole file, so they alone give the column count and there are no
        // records.
        if (loadNames && mAtEnd) {
            mColumnCount = int32_t(mColumnNames.size());
            mRecordCount = 0;
        }
        if (mColumnCount > 0) {
            result = true;
        } else {
            mColumnCount = int32_t(mColumnNames.size());
            result = CountColumns(task);
        }
    }
    mIsLorvaData = GuessIfFileIsLorvaData();
    return result && !mFailed;
}

// Reads the first row field by field as names. It does nothing if the first row holds data.
bool QXImportText::LoadColumnNames(Task* task) {
    bool result = true;
    if (!FirstRowIsData() && GetNextRecord()) {
        // The row is treated as data while it is read, so that GetNextLump does not subtract it if
        // the file ends here. The flag must be put back before leaving.
        SetFirstRowIsData(true);
        DBData name;
        while (!task || task->Continue(0)) {
            if (!GetNextField(&name)) break;
            mColumnNames.push_back(TextOf(name));
            // Further repetitions of a name are dropped, and GetNextField could not go on without
            // this.
            while (GetNextRepetition(nullptr))
                if (task && !task->Continue(0)) break;
        }
        if (task && !task->Continue(0)) {
            SetFailed(1);
            result = false;
        }
        SetFirstRowIsData(false);
    }
    if (result && IsOpen() && mFile->mLastError != 0) {
        result = mEndOfFile && mFile->mLastError == kEndOfFileError;
        if (!result) SetFailed(mFile->mLastError);
    }
    return result && !mFailed;
}

// Takes the widest row found as the column count: rows of 3, 5 and 4 fields give 5. Starting from
// 0, it stops after 501 rows, so a large file is not read through.
bool QXImportText::CountColumns(Task& task) {
    int64_t rows = std::max<int64_t>(0, mRecordCount);
    int32_t widest = 0;
    RewindFile();
    while (task.Continue(0) && GetNextRecord() && rows <= 500) {
        int32_t fields = 0;
        while (GetNextField(nullptr)) {
            ++fields;
            while (GetNextRepetition(nullptr)) {
            }
            if (!task.Continue(0)) break;
        }
        ++rows;
        widest = std::max(widest, fields);
    }
    // The record count is known only if the end was reached. The names are not a record: 11 rows
    // including them give 10.
    if (mAtEnd) mRecordCount = rows - (!FirstRowIsData() && rows > 0 ? 1 : 0);
    if (mFailed) return false;
    mColumnCount = widest;
    // The scan has used up rows, so reading is put back to the first data record.
    RestartData();
    if (!task.Continue(0)) {
        SetFailed(1);
        return false;
    }
    return true;
}

// Recognises the format by the second row of a comma file, whose first two fields must both be
// full ISO timestamps. A file with a single row gives false. GetNextLump then converts later
// values of ISO shape to dates and timestamps.
bool QXImportText::GuessIfFileIsLorvaData() {
    if (mFieldSeparator != ',' || !IsOpen() || mFailed) return false;
    RewindFile();
    DBData local;
    DBData* value = &local;
    bool lorva = GetNextRecord() && GetNextRecord() && GetNextField(value) &&
                 IsUnistringAnISOTimestamp(TextOf(*value), true);
    if (lorva) {
        while (GetNextRepetition(nullptr)) {
        }
        lorva = GetNextField(value) && IsUnistringAnISOTimestamp(TextOf(*value), true);
    }
    RestartData();
    return lorva;
}

// Without checkDigits only the length of 19 and the places of the five separators count; with it,
// the other 14 positions must be digits too.
bool QXImportText::IsUnistringAnISOTimestamp(const unistring& text, bool checkDigits) const {
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':')
        return false;
    if (!checkDigits) return true;
    for (int i = 0; i < 19; ++i)
        if (i != 4 && i != 7 && i != 10 && i != 13 && i != 16 && !IsDigit(text[i])) return false;
    return true;
}

bool QXImportText::IsUnistringAnISODate(const unistring& text) const {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    for (int i = 0; i < 10; ++i)
        if (i != 4 && i != 7 && !IsDigit(text[i])) return false;
    return true;
}

// Reads raw bytes, sharing mByteBuffer and mFilePosition with the text calls, so the two ways of
// reading must not be mixed without a rewind. At the end of the file it returns 0, which looks the
// same as a real zero byte; GetFilePosition and GetImportFileLength tell them apart.
uint8_t QXImportText::GetByte() {
    while (mByteIndex >= mByteCount) {
        if (mEndOfFile || !IsOpen()) return 0;
        // What lay beyond the old block is passed over without being read.
        mFilePosition += mByteIndex - mByteCount;
        mByteIndex = 0;
        if (!mByteBuffer) mByteBuffer = std::make_unique<unsigned char[]>(kBlockSize);
        if (ReadBlock(reinterpret_cast<char*>(mByteBuffer.get()), kBlockSize) == 0) return 0;
    }
    return mByteBuffer[mByteIndex++];
}

// Moves the index only; the next GetByte does any reading needed.
void QXImportText::SkipBytes(int64_t count) { mByteIndex += count; }

// Four bytes, lowest first: 01 02 00 00 gives 513. Separate statements fix the order in which the
// bytes are taken, and the unsigned type keeps the top shift well defined.
int32_t QXImportText::GetLongInt() {
    uint32_t value = GetByte();
    value |= uint32_t(GetByte()) << 8;
    value |= uint32_t(GetByte()) << 16;
    value |= uint32_t(GetByte()) << 24;
    return int32_t(value);
}

// Two bytes, lowest first, with the sign in the second: FF FF gives -1.
int16_t QXImportText::GetInteger() {
    uint16_t value = GetByte();
    value |= uint16_t(GetByte() << 8);
    return int16_t(value);
}

// The place of the next byte to be delivered, not of the last read: position 1000 with 400 bytes
// in the block and index 100 gives 700.
int64_t QXImportText::GetFilePosition() const { return IsOpen() ? mFilePosition + mByteIndex - mByteCount : 0; }

int64_t QXImportText::GetImportFileLength() const { return IsOpen() ? mFileLength : 0; }

QXImportCOMMA::QXImportCOMMA(QXTranslationProfile* profile) : QXImportText(profile) { mFieldSeparator = ','; }

// With quoting off, a quote character is ordinary text and cannot hide a tab or a line end.
QXImportTAB::QXImportTAB(QXTranslationProfile* profile) : QXImportCOMMA(profile) {
    mFieldSeparator = 9;
    mQuotesEnabled = false;
}

// The separator follows the system's regional settings; the comma of the base class remains if
// they are not available.
QXImportMERGE::QXImportMERGE(QXTranslationProfile* profile) : QXImportCOMMA(profile) {
    Locale system(Locale::kSystem);
    if (International* international = system.GetInternational()) mFieldSeparator = international->GetGeneralSeparator();
    mAskFirstRow = false;
}

}  // namespace Quarn
