/*
 * Turns the record stream of a binary Excel workbook into database records and fields. Opening a
 * file reads its version, sheets and names, settles on one sheet or named range, and notes the
 * size of that area and where its cell records begin. ReadExcelData then yields one cell per call,
 * with row and column counted from 1 within the area, and GetNextField fits these sparse cells to
 * a full grid of fields. Both work on mPosition and the state of a multi-cell run, so looking
 * ahead goes through Save and Restore. The shared-string index has to be loaded before cell texts
 * are stored, and the header row passed before the first record is read.
 */
#include "QXImportExport/ImportExcel/QXImportExcel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "QXScript/Profiles/QXExcelProfile.h"
#include "QXUserModel/Scripts/ScriptRuntimeBase.h"
#include "QXUserModel/Windows/QXSession.h"
#include "Support/Files/TempFile.h"
#include "Support/Locale/Locale.h"
#include "Support/Numbers/DateTime.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Runtime/Task.h"
#include "Support/Text/Text.h"
#include "Support/Text/UnicodeSupport.h"

namespace Quarn {

namespace {

// Record types as they stand after the & 0x1FF mask, which drops high bits that differ between
// file versions: 0x0203 and 0x0003 both become kNumber, 0x0809 and 0x0009 both become kBOF. A raw
// type from ReadHeader has to be masked before it is compared with these.
enum Record : uint16_t {
    kDimensions = 0x00,
    kBlank = 0x01,
    kNumber = 0x03,
    kLabel = 0x04,
    kBoolErr = 0x05,
    kFormula = 0x06,
    kString = 0x07,
    kBOF = 0x09,
    kEOF = 0x0A,
    kName = 0x18,
    kFormat = 0x1E,
    kDateMode = 0x22,
    kContinue = 0x3C,
    kXF4 = 0x43,
    kRK = 0x7E,
    kShrFmla = 0xBC,
    kMulRK = 0xBD,
    kMulBlank = 0xBE,
    kRString = 0xD6,
    kSST = 0xFC,
    kLabelSST = 0xFD,
};

constexpr int kPrecision = 16;
// Day numbers count 0001-01-01 as day 1, so 1904-01-01 is 695056. The 1900 system reaches that
// date with serial 1462, which puts its base at 693594, that is 1899-12-30.
constexpr long long kDay1904 = 695056;
constexpr long long kDay1900 = kDay1904 - 1462;
// Put into mPosition when no data area could be settled. ReadBOFDIMENSIONrecs tests for it after
// GetExternSheetRef and then does not look for a DIMENSIONS record.
constexpr uint32_t kNowhere = 0xFFFFFFFE;

// Little-endian. A field that does not lie wholly inside the body reads as 0, so callers take
// fields from a short record without testing its length first.
uint16_t U16(const std::vector<unsigned char>& body, size_t at) {
    return at + 2 <= body.size() ? uint16_t(body[at] | body[at + 1] << 8) : 0;
}
// The length is tested for the four bytes together, so a field cut in the middle gives 0 and not
// its lower half.
uint32_t U32(const std::vector<unsigned char>& body, size_t at) {
    return at + 4 <= body.size() ? uint32_t(U16(body, at)) | uint32_t(U16(body, at + 2)) << 16 : 0;
}
// Unlike U16 and U32 this keeps the bytes that are present and takes those past the end as 0.
double Double(const std::vector<unsigned char>& body, size_t at) {
    uint64_t bits = 0;
    for (size_t i = 0; i < 8; ++i) bits |= uint64_t(at + i < body.size() ? body[at + i] : 0) << (8 * i);
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}
// The number as a FixPt; whole numbers (most cells) without going through their text.
FixPt Number(double v) {
    // The limit keeps the cast within the range of long long. NaN and the infinities fail the
    // comparison and take the other constructor.
    if (std::fabs(v) < 1e15 && v == std::trunc(v)) return FixPt((long long)v, kPrecision);
    return FixPt(v, kPrecision);
}

void LineFeedsToReturns(unistring& text) { std::replace(text.begin(), text.end(), (unsigned short)10, (unsigned short)13); }

// Appends 8-bit characters (Windows-1252) or UTF-16 units, each up to its first 0.
void AppendChars(unistring& out, const unsigned char* chars, size_t bytes, bool eightBit) {
    if (eightBit) {
        const auto* first = reinterpret_cast<const char*>(chars);
        const size_t length = size_t(std::find(first, first + bytes, '\0') - first);
        if (!length) return;
        // ASCII is the same in Windows-1252; only other texts go through the converter.
        if (std::all_of(chars, chars + length, [](unsigned char c) { return c < 0x80; })) {
            const size_t at = out.size();
            out.resize(at + length);
            std::copy(chars, chars + length, out.begin() + ptrdiff_t(at));
            return;
        }
        unistring part;
        part.ConvertFromNonUnichars(first, length, Unicode::kEncoding_WindowsLatin1);
        out.append(part);
        return;
    }
    // An odd last byte is left out, because a unit needs both of its bytes inside the text.
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        const unsigned short unit = uint16_t(chars[i] | chars[i + 1] << 8);
        if (unit == 0) break;
        out.push_back(unit);
    }
}

}  // namespace

QXImportExcel::QXImportExcel(QXTranslationProfile* profile) : QXImportTranslator(profile), mTextLocale(Locale::kSystem) {}

QXImportExcel::~QXImportExcel() = default;

// Kinds of the built-in format indices, for instance 14 a date and 22 a date with time. KindOfXF
// asks here when no FORMAT record spells the index out; an index not listed counts as a number.
uint8_t QXImportExcel::GetBIFFNumFormat(uint16_t format) {
    switch (format) {
        case 14: case 15: case 16: case 17: case 30: case 31: case 55: case 56: case 57: case 58:
            return xlFormatInfo::kDate;
        case 18: case 19: case 20: case 21: case 32: case 33: case 45: case 46: case 47:
            return xlFormatInfo::kTime;
        case 22: return xlFormatInfo::kDateTime;
        default: return xlFormatInfo::kNumber;
    }
}

// An unknown code leaves the text empty, which ReadFormula and ReadExcelData take as the sign to
// store nothing.
void QXImportExcel::ReadERRORvalue(unsigned char code, unistring& text) {
    const char* name = nullptr;
    switch (code) {
        case 0x00: name = "#NULL!"; break;
        case 0x07: name = "#DIV/0!"; break;
        case 0x0F: name = "#VALUE!"; break;
        case 0x17: name = "#REF!"; break;
        case 0x1D: name = "#NAME?"; break;
        case 0x24: name = "#NUM!"; break;
        case 0x2A: name = "#N/A"; break;
        default: break;
    }
    text.clear();
    if (name) text.AppendAscii(name);
}

// ---------------------------------------------------------------------------------------
// Positions and runs

QXImportExcel::Mark QXImportExcel::Save() const {
    // A runNext of -1 says that the mark lies between records, where the position alone is enough.
    // Inside a run mPosition is already past the record, so the record's start and the number of
    // the next cell are needed as well.
    return {mPosition, mRunRecord, (mInMulRK || mInMulBlank) ? mRunNext : -1};
}

void QXImportExcel::EndRuns() { mInMulRK = mInMulBlank = false; }

// Takes the reader back so that the next ReadExcelData yields the same cell again. The end flag
// has to be cleared, or ReadExcelData would refuse to read. The remembered look-ahead is dropped
// too, so a caller that wants to set mPeek must do so after this call.
void QXImportExcel::Restore(const Mark& mark) {
    mPeek.mValid = false;
    EndRuns();
    StreamEnd() = false;
    mPosition = mark.position;
    if (mark.runNext < 0) return;
    // Back inside a run: its record is read again and the run resumes at the cell.
    mPosition = mark.runRecord;
    uint16_t type, length;
    long row, column;
    if (!ReadHeader(type, length) || !ReadBody(length, mRunBody)) return;
    const uint16_t kind = type & 0x1FF;
    mRunRecord = mark.runRecord;
    // StartRun hands out the run's first cell and counts it, so mRunNext is overwritten
    // afterwards. A mark taken before the third cell has runNext 2, and the next ReadRun then
    // yields that third cell.
    if (StartRun(kind, row, column, nullptr)) {
        mInMulRK = kind == kMulRK;
        mInMulBlank = kind == kMulBlank;
        mRunNext = mark.runNext;
    }
}

// Goes back to mDataStart, which ReadBOFDIMENSIONrecs sets and do_IMP_REQUEST_OBJ may move.
// mFailed is left alone, so a failed import stays failed after a rewind.
void QXImportExcel::Rewind() {
    mPeek.mValid = false;
    EndRuns();
    DataEnd() = false;
    StreamEnd() = false;
    mPosition = mFileInfo.mDataStart;
}

// Takes the position as an argument instead of using mPosition, because shared texts are fetched
// from elsewhere in the stream in the middle of a walk over the cells.
uint32_t QXImportExcel::StreamRead(uint32_t position, void* buffer, uint32_t count) {
    return CopyFromStream(position, buffer, count, &mStringWindow);
}

// ---------------------------------------------------------------------------------------
// Values

uint8_t QXImportExcel::KindOfXF(uint16_t xf) {
    // The kinds are worked out on first use and again when the two sizes differ. Code that changes
    // mFormats later has to clear mXFKinds, as ReadExcelData and BIFF4Format_Init do, because
    // equal sizes would keep the old kinds in use.
    if (mXFKinds.size() != mXFs.size()) {
        // Some writers put FORMAT records after the XF records that use them, so the
        // kinds are looked up once every format is known.
        mXFKinds.clear();
        for (const xlFormatInfo& entry : mXFs) {
            const uint16_t format = entry.mFormatIndex;
            uint8_t kind = xlFormatInfo::kNumber;
            if (mFileInfo.mBIFFVersion == 4) {
                // In version 4 the format number of an XF is a position in the list of FORMAT
                // records, not an index to be searched for.
                if (format < mFormats.size()) kind = mFormats[format].mKind;
            } else {
                // A format the workbook spells out decides, built-in index or not (one
                // writer stores its date formats under indices 50 to 54); the built-in
                // table covers the rest.
                auto spelled = std::find_if(mFormats.rbegin(), mFormats.rend(),
                                            [&](const xlFormatInfo& f) { return f.mFormatIndex == format; });
                // The search runs from the back, so the later of two FORMAT records with the same
                // index wins. With no such record, indices up to 59 use the built-in table and
                // higher ones keep the kind already in the XF entry.
                kind = spelled != mFormats.rend() ? spelled->mKind : format <= 59 ? GetBIFFNumFormat(format) : entry.mKind;
            }
            mXFKinds.push_back(kind);
        }
    }
    // An XF number past the table, as in a damaged cell record, counts as a plain number.
    return xf < mXFKinds.size() ? mXFKinds[xf] : uint8_t(xlFormatInfo::kNumber);
}

// The line feeds are replaced in the caller's text itself, so the caller should not count on its
// content being unchanged afterwards.
void QXImportExcel::StoreText(DBData* value, unistring& text) const {
    if (!value) return;
    LineFeedsToReturns(text);
    value->SetAsText(text, mTextLocale, kDBText);
}

// Stores a date, or a timestamp when withTime is set or a time of day remains. Serial 1.5 in the
// 1900 system has base 693595, so x is 693596.5: day 693596 is 1900-01-01, and 43200 seconds make
// it noon.
void QXImportExcel::FormatAsDate(double serial, DBData* value, bool withTime) const {
    if (!value) return;
    // In the 1900 system serials below 60 come before the day the system invents
    // (1900-02-29), so they count from 1899-12-31.
    long long base = mFileInfo.mDate1904 ? kDay1904 : kDay1900 + (serial >= 0 && serial < 60 ? 1 : 0);
    const double x = serial + double(base);
    // The test is written as a negation so that NaN fails it too. It has to come before the casts
    // below, which need a value that fits the integer type.
    if (!(x >= 1 && x < 3.0e6)) {
        // No calendar day: the number as it stands.
        value->SetAsNumber(FixPt(serial, kPrecision), kDBNumber);
        return;
    }
    long long day = (long long)x;
    long long seconds = (long long)((x - double(day)) * 86400 + 0.5);
    // Rounding to whole seconds can reach 86400, which is no time of day, so it becomes midnight
    // of the next day.
    if (seconds >= 86400) ++day, seconds -= 86400;
    DateTime moment;
    if (withTime || seconds > 0) {
        // Day 1 begins at second 0, hence day - 1.
        moment.SetSecondsSinceEpoch(FixPt((day - 1) * 86400 + seconds, kPrecision));
        value->SetDateTime(moment, kDBTimeStamp, kDBTimeStamp);
    } else {
        moment.SetDaysSinceEpoch(day);
        value->SetDateTime(moment, kDBDate, kDBDate);
    }
}

// A serial below 1 is a time of day; from 1 on it carries a date and is stored as a timestamp.
// 0.75 gives 64800 seconds, or 18:00, while 1.25 in the 1900 system gives 1900-01-01 06:00.
void QXImportExcel::FormatAsTime(double serial, DBData* value) const {
    if (!value) return;
    if (!(std::fabs(serial) < 3.0e6)) {
        value->SetAsNumber(FixPt(serial, kPrecision), kDBNumber);
        return;
    }
    long long whole = (long long)serial;
    long long seconds = (long long)((serial - double(whole)) * 86400 + 0.5);
    // The carry has to come before the test of whole. 0.999999 rounds to 86400 seconds, so whole
    // becomes 1 and the value is stored as a timestamp at midnight instead of as 24:00.
    if (seconds >= 86400) ++whole, seconds -= 86400;
    if (whole > 0) {
        const long long base = mFileInfo.mDate1904 ? kDay1904 : kDay1900 + (whole < 60 ? 1 : 0);
        DateTime moment;
        moment.SetSecondsSinceEpoch(FixPt((whole + base - 1) * 86400 + seconds, kPrecision));
        value->SetDateTime(moment, kDBTimeStamp, kDBTimeStamp);
        return;
    }
    DateTime moment;
    moment.SetSecsSinceMidnight(FixPt(seconds, kPrecision));
    value->SetDateTime(moment, kDBTime, kDBTime);
}

// The kind of the cell's XF decides how the number is stored. The infinity test is asked for by
// ReadExcelData for NUMBER records, where an infinite value stands for the text NA or ERR; formula
// results and RK values come without it.
void QXImportExcel::StoreNumber(DBData* value, double number, uint16_t xf, bool infinityTest) {
    if (!value) return;
    const uint8_t kind = KindOfXF(xf);
    if (kind & xlFormatInfo::kDate) return FormatAsDate(number, value, kind == xlFormatInfo::kDateTime);
    if (kind == xlFormatInfo::kTime) return FormatAsTime(number, value);
    if (infinityTest && std::isinf(number)) {
        unistring text;
        text.AppendAscii(number < 0 ? "NA" : "ERR");
        return StoreText(value, text);
    }
    value->SetAsNumber(Number(number), kDBNumber);
}

// Unpacks a number packed into 32 bits. Bit 0 says that the value is in hundredths. Bit 1 says
// that the upper 30 bits are a signed integer; otherwise they are the top bits of a double whose
// other bits are 0. 0x134B has both flags set: shifted right by 2 it is 1234, which is stored as
// 12.34.
void QXImportExcel::StoreRK(DBData* value, uint32_t rk, uint16_t xf) {
    if (!value) return;
    const bool hundredths = rk & 1;
    double number;
    if (rk & 2) {
        // The cast to a signed type comes before the shift so that the sign survives: 0xFFFFFFFE
        // gives -1, not a large positive number.
        number = double(int32_t(rk) >> 2);
    } else {
        const uint64_t bits = uint64_t(rk & ~3u) << 32;
        std::memcpy(&number, &bits, 8);
    }
    const uint8_t kind = KindOfXF(xf);
    // Dates and times are worked out on doubles, so for them the hundredths are divided in
    // floating point. The exact decimal shift below is for plain numbers.
    if (kind != xlFormatInfo::kNumber || !hundredths) return StoreNumber(value, hundredths ? number / 100 : number, xf, false);
    // A decimal shift, so that 1234 becomes exactly 12.34.
    FixPt fixed = Number(number);
    fixed.Div10(2);
    value->SetAsNumber(fixed, kDBNumber);
}

// ---------------------------------------------------------------------------------------
// Cells

bool QXImportExcel::StartRun(uint16_t kind, long& row, long& column, DBData* value) {
    // The body holds the row, the first column, the cells and the last column. Row and columns
    // take 2 bytes each, a MULRK cell 6 (XF and RK) and a MULBLANK cell 2. A MULRK body of 24
    // bytes thus has (24 - 6) / 6 = 3 cells.
    const Body& body = mRunBody;
    // Columns count from 1 within the chosen area: stored column 4 with mFirstColumn 4 gives 1. A
    // cell left of the area gets 0 or less, so the arithmetic has to be signed.
    const long first = long(U16(body, 2)) + 1 - long(mFileInfo.mFirstColumn);
    int32_t cells = 0;
    if (kind == kMulRK) {
        cells = body.size() >= 6 ? int32_t((body.size() - 6) / 6) : 0;
    } else {
        // Only the cells the body holds, whatever the stored last column says.
        const int32_t held = body.size() >= 6 ? int32_t((body.size() - 6) / 2) : 0;
        const int32_t stored = int32_t(U16(body, body.size() >= 2 ? body.size() - 2 : 0)) - int32_t(U16(body, 2)) + 1;
        cells = std::min(held, std::max(stored, 0));
    }
    // False tells ReadExcelData to go on with the next record. The run state has not been touched
    // at this point, so an empty run leaves no flag set.
    if (cells <= 0) return false;
    mInMulRK = kind == kMulRK;
    mInMulBlank = kind == kMulBlank;
    mRunRow = int32_t(long(U16(body, 0)) + 1 - long(mFileInfo.mFirstRow));
    mRunColumn = int32_t(first);
    mRunLastColumn = int32_t(first + cells - 1);
    mRunNext = 0;
    return ReadRun(value, row, column);
}

// The run is ended together with its last cell, not on the call after it, so a Save taken then is
// a plain mark and the next ReadExcelData reads a new header. A run over columns 2 to 4 ends when
// mRunNext reaches 3. Cells of a MULBLANK run leave value as it was.
bool QXImportExcel::ReadRun(DBData* value, long& row, long& column) {
    const int32_t at = mRunNext;
    row = mRunRow;
    column = mRunColumn + at;
    if (mInMulRK) StoreRK(value, U32(mRunBody, 6 + 6 * size_t(at)), U16(mRunBody, 4 + 6 * size_t(at)));
    ++mRunNext;
    if (mRunColumn + mRunNext > mRunLastColumn) EndRuns();
    return true;
}

// Collects the number of characters the STRING record announces, going on into CONTINUE records
// while some are missing. If the records run out early, the part read so far is stored.
void QXImportExcel::ReadBIFF8FormulaString(DBData* value, const Body& body) {
    const uint16_t count = U16(body, 0);
    unsigned char options = body.size() > 2 ? body[2] : 0;
    size_t at = 3;
    // Passes over the 2-byte count of formatting runs and the 4-byte size of the phonetic data,
    // which stand before the characters. The data they announce come after the text and are not
    // needed here.
    if (options & 0x08) at += 2;
    if (options & 0x04) at += 4;
    unistring text;
    size_t remaining = count;
    const Body* part = &body;
    Body next;
    for (int pieces = 0; remaining && pieces < 0x10000; ++pieces) {
        const size_t width = (options & 1) ? 2 : 1;
        const size_t fits = at < part->size() ? (part->size() - at) / width : 0;
        const size_t take = std::min(remaining, fits);
        if (take) AppendChars(text, part->data() + at, take * width, width == 1);
        remaining -= take;
        if (!remaining) break;
        // The characters go on in a CONTINUE record, whose first byte sets their width.
        uint16_t type, length;
        const uint32_t before = mPosition;
        if (!ReadHeader(type, length) || (type & 0x1FF) != kContinue || !ReadBody(length, next) || next.empty()) {
            // The record seen here is not part of the text and may be the next cell, so the
            // position goes back to its header for ReadExcelData to meet it.
            mPosition = before;
            StreamEnd() = false;
            break;
        }
        options = next[0];
        at = 1;
        // part now points at next, which the following ReadBody overwrites. That is in order
        // because the characters are copied into text before another record is read.
        part = &next;
    }
    StoreText(value, text);
}

// Bytes 6 to 13 hold the stored result. It is a double unless the last two bytes are 0xFFFF; then
// byte 6 names the kind (0 a string, 1 a truth value, 2 an error), and byte 8 holds the truth
// value or error code. Other kinds leave value as it was.
void QXImportExcel::ReadFormula(DBData* value, const Body& body) {
    const uint16_t xf = U16(body, 4);
    const uint16_t tag = U16(body, 12);
    if (tag != 0xFFFF) {
        if (tag != 0x00FF) StoreNumber(value, Double(body, 6), xf, false);
        return;
    }
    const unsigned char result = body.size() > 6 ? body[6] : 0;
    const unsigned char datum = body.size() > 8 ? body[8] : 0;
    unistring text;
    switch (result) {
        case 0: {
            // The string is in the STRING record after it (a SHRFMLA between them).
            const uint32_t before = mPosition;
            uint16_t type, length;
            Body string;
            bool read = ReadHeader(type, length);
            if (read && (type & 0x1FF) == kShrFmla) {
                // ReadHeader leaves the position at the start of the body, so adding the length
                // leads to the next header.
                mPosition += length;
                read = ReadHeader(type, length);
            }
            if (!read || (type & 0x1FF) != kString || !ReadBody(length, string)) {
                // With no STRING record the look-ahead is undone. Otherwise the record just
                // examined, which may be the next cell, would be lost.
                mPosition = before;
                StreamEnd() = false;
                return;
            }
            if (IsBIFF8()) return ReadBIFF8FormulaString(value, string);
            text = ByteString(string, 2, U16(string, 0));
            return StoreText(value, text);
        }
        case 1:
            if (value) value->SetAsNumber(FixPt(datum ? 1 : 0, kPrecision), kDBNumber);
            return;
        case 2:
            ReadERRORvalue(datum, text);
            if (!text.empty()) StoreText(value, text);
            return;
        default: return;
    }
}

// Joins the pieces noted by LoadSharedStringTable. A string split over records can change its
// character width between pieces, so each chunk is converted by its own flag. An index beyond the
// table stores an empty text.
void QXImportExcel::ReadSSTLabelString(DBData* value, unsigned long index) {
    if (!value) return;
    unistring text;
    if (index < mSSTEntries.size()) {
        for (const SharedStringTableChunk& chunk : mSSTEntries[index].mChunks) {
            // Rounded up to a multiple of 1024, so 1025 bytes ask for 2048. The buffer is kept
            // between cells and grows only when a longer chunk comes.
            const size_t need = (size_t(chunk.mLength) + 1023) / 1024 * 1024;
            if (mStringBuffer.size() < need) mStringBuffer.resize(need);
            const uint32_t got = StreamRead(chunk.mPosition, mStringBuffer.data(), chunk.mLength);
            AppendChars(text, mStringBuffer.data(), got, chunk.mEightBit);
        }
    }
    StoreText(value, text);
}

// Goes to the next cell record and gives its place in the area. A null value walks over the cells
// without storing them. A BLANK cell also returns true, with value untouched. Cells outside the
// area are reported as well, with numbers below 1 or beyond the counts, so callers have to compare
// row and column themselves.
bool QXImportExcel::ReadExcelData(DBData* value, long& row, long& column) {
    if (StreamEnd() || mFailed) return false;
    if (mInMulRK || mInMulBlank) return ReadRun(value, row, column);
    uint16_t type, length;
    unistring text;
    while (ReadHeader(type, length)) {
        const uint16_t kind = type & 0x1FF;
        // The position is behind the 4-byte header here, so this is the record's start, which
        // Restore needs to read a run again.
        const uint32_t record = mPosition - 4;
        switch (kind) {
            case kEOF:
            case kBOF: StreamEnd() = true; return false;
            case kFormat:
            case kBlank:
            case kNumber:
            case kLabel:
            case kRString:
            case kBoolErr:
            case kFormula:
            case kRK:
            case kLabelSST:
            case kMulRK:
            case kMulBlank: break;
            default: mPosition += length; continue;
        }
        // The body of a run has to outlast this call, since later calls take their cells from it
        // through ReadRun. It therefore has a buffer of its own.
        Body& body = (kind == kMulRK || kind == kMulBlank) ? mRunBody : mBody;
        if (!ReadBody(length, body)) return false;
        if (kind == kFormat) {
            ReadFormatRec(body);
            // The new format may alter the kind of XFs already looked up, so the kinds are dropped
            // and worked out again at the next number.
            mXFKinds.clear();
            continue;
        }
        if (kind == kMulRK || kind == kMulBlank) {
            mRunRecord = record;
            if (StartRun(kind, row, column, value)) return true;
            continue;
        }
        row = long(U16(body, 0)) + 1 - long(mFileInfo.mFirstRow);
        column = long(U16(body, 2)) + 1 - long(mFileInfo.mFirstColumn);
        const uint16_t xf = U16(body, 4);
        switch (kind) {
            case kNumber: StoreNumber(value, Double(body, 6), xf, true); break;
            case kRK: StoreRK(value, U32(body, 6), xf); break;
            case kLabel:
            case kRString:
                if (!value) break;
                if (IsBIFF8()) {
                    size_t at = 8;
                    if (const uint16_t count = U16(body, 6)) ReadUnicodeString(text, count, body, at);
                    else text.clear();
                } else {
                    text = ByteString(body, 8, U16(body, 6));
                }
                StoreText(value, text);
                break;
            case kBoolErr: {
                // Byte 7 tells a truth value (0) from an error code (1). A record too short to
                // hold it reads as 0xFF, and nothing is stored.
                const unsigned char datum = body.size() > 6 ? body[6] : 0, error = body.size() > 7 ? body[7] : 0xFF;
                if (!value) break;
                if (error == 0) {
                    value->SetAsNumber(FixPt(datum ? 1 : 0, kPrecision), kDBNumber);
                } else if (error == 1) {
                    ReadERRORvalue(datum, text);
                    if (!text.empty()) StoreText(value, text);
                }
                break;
            }
            case kFormula: ReadFormula(value, body); break;
            case kLabelSST: ReadSSTLabelString(value, U32(body, 6)); break;
            default: break;  // BLANK
        }
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------
// The shared-string index

void QXImportExcel::LoadSharedStringTable(unsigned long position, unsigned long length) {
    // Notes where the characters of each shared string lie instead of reading them;
    // ReadSSTLabelString fetches a text when a cell uses it. Cells refer to strings by number, so
    // an empty string must get an entry too. p is the next byte to parse and end is the end of the
    // current record's body.
    mSSTEntries.clear();
    // The table starts with two 4-byte counts, which are passed over: the records themselves
    // decide how many strings there are.
    uint64_t p = uint64_t(position) + 8;
    uint64_t end = uint64_t(position) + length;
    // Moves to the body of the CONTINUE (or SST) record at the current record's end; false
    // when there is none. The position only moves forward.
    const auto nextRecord = [&](bool optionByte, unsigned char& options) {
        unsigned char header[4];
        // Positions are kept in 64 bits so that the sums cannot wrap; this test has to come before
        // the cast to the 32 bits StreamRead takes.
        if (end > UINT32_MAX - 4 || StreamRead(uint32_t(end), header, 4) < 4) return false;
        const uint16_t kind = uint16_t(header[0] | header[1] << 8) & 0x1FF;
        if (kind != kContinue && kind != kSST) return false;
        p = end + 4;
        end = p + uint16_t(header[2] | header[3] << 8);
        // A record that continues in the middle of the characters begins with a new option byte,
        // while one that continues other data does not. Asking wrongly would shift the parsing by
        // one byte.
        if (optionByte) {
            if (p >= end || StreamRead(uint32_t(p), &options, 1) < 1) return false;
            ++p;
        }
        return true;
    };
    // Reads a field of n bytes; a field that does not fit the record starts the next one.
    const auto field = [&](unsigned char* out, uint32_t n) {
        unsigned char unused;
        while (p + n > end)
            if (!nextRecord(false, unused)) return false;
        if (StreamRead(uint32_t(p), out, n) < n) return false;
        p += n;
        return true;
    };
    unsigned char options = 0;
    while (true) {
        unsigned char head[3];
        if (p >= end && !nextRecord(false, options)) break;
        if (!field(head, 3)) break;
        const uint32_t count = uint32_t(head[0] | head[1] << 8);
        options = head[2];
        SharedStringTableEntry entry;
        entry.mOptions = options;
        uint64_t extra = 0;
        unsigned char word[4];
        if (options & 0x08) {
            if (!field(word, 2)) break;
            // A formatting run takes 4 bytes, so 3 runs add 12 bytes to be passed over behind the
            // characters.
            extra += 4 * uint64_t(uint16_t(word[0] | word[1] << 8) & 0x3FFF);
        }
        if (options & 0x04) {
            if (!field(word, 4)) break;
            extra += uint16_t(word[0] | word[1] << 8);
        }
        uint32_t remaining = count;
        bool whole = true;
        while (remaining) {
            const uint32_t width = (options & 1) ? 2 : 1;
            // With 100 two-byte characters and 121 bytes left, fits is 60 and a chunk of 120 bytes
            // is noted. The other 40 characters come from the next record; if its option byte says
            // one byte per character, they form a second chunk of 40 bytes.
            const uint64_t fits = (end - std::min(p, end)) / width;
            const uint32_t take = uint32_t(std::min<uint64_t>(remaining, fits));
            if (take) {
                entry.mChunks.push_back({uint32_t(p), take * width, width == 1});
                entry.mLongest = std::max(entry.mLongest, take * width);
            }
            p += uint64_t(take) * width;
            remaining -= take;
            if (remaining && !nextRecord(true, options)) {
                whole = false;
                break;
            }
        }
        // A string cut short is still added with the chunks found so far, so that the cells using
        // its number show that part.
        mSSTEntries.push_back(std::move(entry));
        if (!whole) break;
        // Formatting runs and phonetic data, passed over even across records; data that
        // leave the stream end the index.
        bool skipped = true;
        // Here p is not beyond end, so the subtraction cannot wrap. Extra data that exactly fill
        // the record do not enter the loop; the next string then starts by moving to the following
        // record.
        while (extra > end - p) {
            extra -= end - p;
            unsigned char unused;
            if (!nextRecord(false, unused)) {
                skipped = false;
                break;
            }
        }
        if (!skipped) break;
        p += extra;
    }
    mSSTLastIndex = mSSTEntries.empty() ? 0 : uint32_t(mSSTEntries.size() - 1);
    // Set even when the table broke off early, so that do_IMP_REQUEST_OBJ does not parse the same
    // table again.
    mSSTLoaded = true;
}

// ---------------------------------------------------------------------------------------
// The choice of data source and its area

uint16_t QXImportExcel::SheetCount() const { return uint16_t(std::min<size_t>(mFileInfo.mSheetCount, mSheets.size())); }

// Says whether the choice of a sheet may be put to SpecifyWorksheet. Without a session or a script
// runtime, mSetup alone decides.
bool QXImportExcel::MayAsk() const {
    if (mSetup) return false;
    QXSession* session = GetSession();
    ScriptRuntimeBase* runtime = session ? session->PeekScriptRuntime() : nullptr;
    return !runtime || !(runtime->GetCurrentStepFlags() & 0x80);
}

void QXImportExcel::ReportToSession(const DBError& error) const {
    if (QXSession* session = GetSession()) session->HandleError(error);
}

// Accepts the proposal as it stands. The number is the position counted from 1 with the
// kNamedRange flag added; the caller takes 0 or less as a cancelled choice.
short QXImportExcel::SpecifyWorksheet(short proposal, bool) { return proposal; }

// Reads the workbook's general data, settles the sheet or named range and writes that choice back
// to the profile. An empty Error does not prove success: failures while choosing are left in
// mFailed, so OpenTranslator tests that as well.
Error QXImportExcel::do_IMP_INIT_FILTER() {
    mColumnCount = 0;
    mRecordCount = 0;
    mRowCount = 0;
    if (Error error = LoadFileInfo(); error != 0) return error;
    GetCountryIndex();
    if (Error error = LoadWorksheetNames(); error != 0) return error;
    if (mFileInfo.mBIFFVersion < 4 || mFileInfo.mBIFFVersion > 8) return Error(kNoVersion);
    GetNamedRangeInfo();
    auto* profile = dynamic_cast<QXExcelProfile*>(mProfile);
    const unistring storedName = profile ? profile->GetWorksheetName() : unistring();
    // The low 16 bits hold a position in a list and the kNamedRange flag, which tells whether the
    // list is that of the names or of the sheets.
    const uint32_t stored = profile ? profile->GetStoredWorksheetIndex() & 0xFFFF : 0;
    const bool named = stored & QXExcelProfile::kNamedRange;
    const uint32_t at = stored & ~uint32_t(QXExcelProfile::kNamedRange);
    const size_t listSize = named ? mNameRecords.size() : SheetCount();
    const auto nameAt = [&](size_t i) -> const unistring& { return named ? mNameRecords[i].mName : mSheets[i].mName; };
    long index = 0;
    bool found = false;
    if (listSize) {
        // The stored position counts if its entry still bears the stored name or no name was
        // stored. Otherwise the name is searched for, so a sheet stored at position 1 that now
        // stands at 3 is found at 3.
        if (at < listSize && (storedName.empty() || nameAt(at) == storedName)) {
            index = long(at);
            found = true;
        } else if (!storedName.empty()) {
            for (size_t i = 0; i < listSize && !found; ++i)
                if (nameAt(i) == storedName) index = long(i), found = true;
        }
        if (named) index |= QXExcelProfile::kNamedRange;
    }
    // Without this the import would go on with position 0, although nothing matched the profile
    // and the choice cannot be put to anyone.
    if (!found && !MayAsk() && !mOptionsRequested) {
        mColumnCount = 0;
        mRecordCount = mRowCount = 0;
        mPosition = kNowhere;
        return Error(kNoWorksheet);
    }
    ReadBOFDIMENSIONrecs(index, found);
    if (mFailed) return Error();
    if (mColumnCount == 0) {
        SetFailed(kNoColumns);
        return Error();
    }
    if (mFileInfo.mBIFFVersion == 4) BIFF4Format_Init(mFileInfo.mSelectedIndex);
    if (profile) {
        const uint32_t selected = mFileInfo.mSelectedIndex;
        profile->SetWorksheetIndex(selected | (mFileInfo.mNamedRange ? QXExcelProfile::kNamedRange : 0));
        unistring name;
        if (mFileInfo.mNamedRange) {
            if (selected < mNameRecords.size()) name = mNameRecords[selected].mName;
        } else if (mFileInfo.mBIFFVersion == 4 && mFileInfo.mSheetCount == 1) {
            name = mFileInfo.mFileName;
        } else if (selected < SheetCount()) {
            name = mSheets[selected].mName;
        }
        profile->SetWorksheetName(name);
        profile->SetFileName(mFileInfo.mFileName);
    }
    return Error();
}

// Settles the choice, then takes the size and the first row and column of the area from the
// sheet's DIMENSIONS record. index comes in counted from 0 with the kNamedRange flag added.
// mSheetChosen makes sure that SpecifyWorksheet is not asked again on a later call.
void QXImportExcel::ReadBOFDIMENSIONrecs(long& index, bool found) {
    mPosition = 0;
    StreamEnd() = false;
    const uint16_t sheets = SheetCount();
    if (!mSheetChosen && (MayAsk() || mOptionsRequested)) {
        // With at most one sheet and no named ranges there is nothing to choose.
        if (sheets == 0 || (mFileInfo.mRangeNameCount == 0 && sheets <= 1)) {
            index = 0;
        } else {
            // The position goes out counted from 1 so that 0 is free to mean cancelled: position 2
            // is proposed as 3, and the answer 3 becomes 2 again.
            const short proposal = short((index & ~long(QXExcelProfile::kNamedRange)) + 1) |
                                   short(index & QXExcelProfile::kNamedRange);
            const short answer = SpecifyWorksheet(proposal, found);
            if (answer <= 0) {
                SetFailed(kCancelled);
                index = -1;
                mPosition = kNowhere;
                mSheetChosen = true;
                return;
            }
            index = long(answer & QXExcelProfile::kNamedRange) | long((answer & ~QXExcelProfile::kNamedRange) - 1);
        }
        mSheetChosen = true;
    }
    const bool named = index & QXExcelProfile::kNamedRange;
    const long position = index & ~long(QXExcelProfile::kNamedRange);
    mFileInfo.mNamedRange = named;
    mFileInfo.mSelectedIndex = uint32_t(position);
    if (named) {
        index = position;
        GetExternSheetRef(int(position));
        // When the name gave no area, the column count is still 0, which do_IMP_INIT_FILTER turns
        // into kNoColumns.
        if (mFailed || mPosition == kNowhere) return;
    } else if (position >= 0 && position < sheets) {
        mPosition = mSheets[size_t(position)].mPosition;
    } else {
        SetFailed(kNoWorksheet);
        return;
    }
    // The sheet's DIMENSIONS record.
    const uint32_t maxRows = IsBIFF8() ? 65536 : 16384;
    uint16_t type, length;
    Body body;
    while (ReadHeader(type, length)) {
        if ((type & 0x1FF) != kDimensions) {
            mPosition += length;
            continue;
        }
        if (!ReadBody(length, body)) return;
        uint32_t r0, r1;
        if (IsBIFF8()) {
            r0 = U32(body, 0), r1 = U32(body, 4);
        } else {
            r0 = U16(body, 0), r1 = U16(body, 2);
        }
        const size_t c = IsBIFF8() ? 8 : 4;
        // Clamped to what the format can hold, so that no crafted area makes billions of
        // empty records.
        r0 = std::min(r0, maxRows), r1 = std::min(r1, maxRows);
        const uint32_t c0 = std::min<uint32_t>(U16(body, c), 256), c1 = std::min<uint32_t>(U16(body, c + 2), 256);
        // The sheet has no rows. For a plain BIFF8 sheet the column count stays 0 and
        // do_IMP_INIT_FILTER reports the failure.
        if (r0 == r1) {
            if (!IsBIFF8()) {
                SetFailed(kNoWorksheet);
                mRecordCount = 0;
            }
            return;
        }
        if (!named) {
            // The upper limits are one past the last row and column. Rows 2 to 10 and columns 1 to
            // 4 give 8 records of 3 columns, and the cell stored at row 2, column 1 is later
            // reported as row 1, column 1.
            mRecordCount = mRowCount = std::max(r0, r1) - std::min(r0, r1);
            mColumnCount = int32_t(std::max(c0, c1) - std::min(c0, c1));
            mFileInfo.mFirstColumn = std::min(c0, c1);
            mFileInfo.mFirstRow = uint16_t(std::min<uint32_t>(std::min(r0, r1), 65535));
        } else {
            // A BIFF8 range over whole columns stores rows 0 and 65535. Read as signed 16-bit, the
            // latter is -1, and -1 + 1 - 0 gives 0 records, so the sheet's own last row decides. A
            // range over whole rows has 256 columns and is cut to the columns in use.
            if (mRecordCount == 0)
                mRecordCount = mRowCount = r1 > mFileInfo.mFirstRow ? r1 - mFileInfo.mFirstRow : 0;
            if (mColumnCount == 256) mColumnCount = int32_t(c1);
        }
        // This lies behind DIMENSIONS and so past a BOF in front of it, which ReadExcelData would
        // take for the end of the data.
        mFileInfo.mDataStart = mPosition;
        return;
    }
}

// Finds the sheet, rows and columns of a named range in its NAME record. On success mPosition is
// the start of that sheet, so that the caller looks for DIMENSIONS there. An index out of range
// sets mFailed, while a name without a usable range is reported to the session and sets mPosition
// to kNowhere.
void QXImportExcel::GetExternSheetRef(int nameIndex) {
    if (mFileInfo.mRangeNameCount == 0 || nameIndex < 0 || size_t(nameIndex) >= mNameRecords.size()) {
        SetFailed(kNoWorksheet);
        return;
    }
    if (!mNameRecords[size_t(nameIndex)].mRangeFlag) {
        ReportToSession(DBError(kNoWorksheet));
        mPosition = kNowhere;
        return;
    }
    // The i-th NAME record of the globals.
    mPosition = 0;
    StreamEnd() = false;
    uint16_t type, length;
    Body body;
    int seen = -1;
    while (ReadHeader(type, length) && (type & 0x1FF) != kEOF) {
        // The || stops at the first test for other records, so seen counts NAME records alone.
        // Entry i of mNameRecords therefore has to belong to the i-th NAME record, counted from 0.
        if ((type & 0x1FF) != kName || ++seen < nameIndex) {
            mPosition += length;
            continue;
        }
        if (!ReadBody(length, body)) break;
        const uint8_t stored = body.size() > 3 ? body[3] : 0;
        // The range token follows 14 fixed bytes and the name. In BIFF8 an option byte comes
        // before the name, and its bit 0 means two bytes per character: a name of five characters
        // puts the token at 20, or at 25 when they are wide.
        size_t at = 14 + stored;
        if (IsBIFF8()) at = 15 + size_t(stored) * (body.size() > 14 && (body[14] & 1) ? 2 : 1);
        long sheet;
        int16_t first, last;
        uint8_t a, b;
        if (IsBIFF8()) {
            sheet = mNameRecords[size_t(nameIndex)].mFirstSheet;
            first = int16_t(U16(body, at + 3)), last = int16_t(U16(body, at + 5));
            a = uint8_t(U16(body, at + 7)), b = uint8_t(U16(body, at + 9));
        } else {
            // The area lies on the sheet the token's first-sheet field names.
            sheet = int16_t(U16(body, at + 11));
            first = int16_t(U16(body, at + 15)), last = int16_t(U16(body, at + 17));
            a = at + 19 < body.size() ? body[at + 19] : 0, b = at + 20 < body.size() ? body[at + 20] : 0;
        }
        if (sheet < 0 || sheet >= SheetCount()) break;
        const uint32_t maxRows = IsBIFF8() ? 65536 : 16384;
        // Both rows belong to the range, so rows 4 to 9 give 9 + 1 - 4 = 6 records. Columns are
        // counted the same way.
        mRecordCount = mRowCount = std::min<int64_t>(std::abs(int64_t(last) + 1 - first), maxRows);
        mColumnCount = int32_t(std::abs(int(b) + 1 - int(a)));
        mFileInfo.mFirstColumn = std::min(a, b);
        mFileInfo.mFirstRow = uint16_t(std::max<int16_t>(first, 0));
        mPosition = mFileInfo.mDataStart = mSheets[size_t(sheet)].mPosition;
        StreamEnd() = false;
        return;
    }
    ReportToSession(DBError(kNoWorksheet));
    mPosition = kNowhere;
}

// Fills the formats, XFs and date system from the version 4 sheet's own records, which means that
// the sheet has to be chosen first. The walk runs up to EOF and then puts the position back where
// the caller had it.
void QXImportExcel::BIFF4Format_Init(unsigned long sheetIndex) {
    if (sheetIndex >= mSheets.size()) return;
    const uint32_t start = mPosition;
    mFormats.clear();
    mXFs.clear();
    mPosition = mSheets[sheetIndex].mPosition;
    StreamEnd() = false;
    uint16_t type, length;
    Body body;
    while (ReadHeader(type, length) && (type & 0x1FF) != kEOF) {
        const uint16_t kind = type & 0x1FF;
        if (kind != kFormat && kind != kXF4 && kind != kDateMode) {
            mPosition += length;
            continue;
        }
        if (!ReadBody(length, body)) break;
        if (kind == kFormat) ReadFormatRec(body);
        else if (kind == kXF4) ReadXFRec(body, true);
        else mFileInfo.mDate1904 = U16(body, 0) != 0;
    }
    mXFKinds.clear();
    mPosition = start;
    StreamEnd() = false;
}

// ---------------------------------------------------------------------------------------
// The translator

bool QXImportExcel::OpenTranslator(UniversalPath& path) {
    // A translator opened again (another file chosen in the options) starts from nothing.
    mFormats.clear();
    mXFs.clear();
    mXFKinds.clear();
    mNameRecords.clear();
    mSSTEntries.clear();
    mSSTPosition = mSSTLength = 0;
    mSSTLoaded = false;
    // The window holds bytes of the stream read before, which must not be served for the new file.
    mStringWindow.mLength = 0;
    mColumnFlags.clear();
    mFileInfo = ExcelFileInfo();
    EndRuns();
    Error error = OpenExcelFile(path);
    if (error == 0) error = do_IMP_INIT_FILTER();
    if (error != 0) {
        SetFailed(error);
        return false;
    }
    // An error the choice left (a declined choice, no columns) fails the opening too.
    return !mFailed;
}

// The object itself stays, so GetNextRecord and RestartFile have to ask IsOpen and not merely test
// the pointer.
void QXImportExcel::CloseTranslator() {
    if (mOLEFile) mOLEFile->Close();
}

// Opens the first candidate that can be found, so that the options work on its sheets, and only
// then calls the base class. A file that is found but cannot be opened ends the editing with
// false.
bool QXImportExcel::EditOptions(std::vector<UniversalPath>& paths, const DBFileUser& fileUser) {
    // Relative candidates are taken against the database file, whose path the manager gives.
    const UniversalPath base = mBasePath ? *mBasePath : UniversalPath();
    UniversalPath found;
    if (FindFile(paths, base, found, false, nullptr, nullptr, nullptr, nullptr)) {
        if (!OpenTranslator(found)) return false;
    } else if (auto* profile = dynamic_cast<QXExcelProfile*>(mProfile)) {
        // With no file found, the stored sheet has nothing to refer to, so the choice goes back to
        // position 0 without a name.
        profile->SetWorksheetIndex(0);
        profile->SetWorksheetName(unistring());
        mFileInfo.mFileName = paths.empty() ? unistring() : paths.front().GetUserEntryFormat();
        profile->SetFileName(mFileInfo.mFileName);
    }
    return QXImportTranslator::EditOptions(paths, fileUser);
}

// Prepares the walk over the cells once the area is known. It has to run before cell texts are
// stored, because ReadSSTLabelString gives an empty text for a string that is not in the index.
int QXImportExcel::do_IMP_REQUEST_OBJ() {
    Rewind();
    if (mSSTLength && !mSSTLoaded) LoadSharedStringTable(mSSTPosition, mSSTLength);
    if (mFileInfo.mNamedRange) {
        // The data start moves to the range's first cell, so that restarts begin there.
        long row = 0, column = 0;
        while (true) {
            // Moved between records alone. When the range's first cell lies inside a run, the
            // start stays at the run's record, since a rewind can enter a run only from its
            // beginning.
            if (!mInMulRK && !mInMulBlank) mFileInfo.mDataStart = mPosition;
            if (!ReadExcelData(nullptr, row, column)) break;
            if ((row >= 1 && column >= 1) || row > mRecordCount || (row == mRecordCount && column > mColumnCount)) break;
        }
        EndRuns();
    }
    // One element more than there are columns, so the vector is not empty even for 0 columns.
    // TranslateHeader takes an empty one as the sign that this method has still to run.
    mColumnFlags.assign(size_t(std::max(mColumnCount, 0)) + 1, kDBNone);
    Rewind();
    return 0;
}

bool QXImportExcel::TranslateHeader(Task& task) {
    Rewind();
    if (!task.Continue(0)) SetFailed(kCancelled);
    int result = 0;
    if (!mFailed && mColumnFlags.empty()) result = do_IMP_REQUEST_OBJ();
    if (result == 0) {
        Rewind();
        // Starts from mRowCount each time so that repeated calls do not take off the header row
        // twice: 8 rows with a header give 7 records on the first call and on the next.
        mRecordCount = mRowCount;
        if (!FirstRowIsData() && mRecordCount > 0) --mRecordCount;
    }
    if (!task.Continue(0)) SetFailed(kCancelled);
    if (result != 0) SetFailed(result);
    return !mFailed && result == 0;
}

// Reads past the header cells and, with loadNames, collects their texts. Without it the same walk
// runs with a null value, so the reader ends at the same place either way.
void QXImportExcel::LoadColumnHeaderRow(bool loadNames) {
    if (FirstRowIsData()) return;
    DBData scratch;
    scratch.Clear(kDBText);
    scratch.SetLocale(Locale(Locale::kSystem));
    DBData* value = loadNames ? &scratch : nullptr;
    if (loadNames) mColumnNames.clear();
    Mark mark = Save();
    long row = 0, column = 0;
    bool got = ReadExcelData(value, row, column);
    while (got && row < 1) got = ReadExcelData(value, row, column);
    while (got && row == 1 && column < 1) got = ReadExcelData(value, row, column);
    // The header row has no cells, so the cell just read belongs to a data row and must be given
    // back.
    if (got && row > 1) {
        Restore(mark);
    } else if (got && column <= mColumnCount) {
        // Cells may be missing in the header. With cells in columns 1 and 3, an empty name is
        // added before the third, so that a name's index stays its column less 1.
        while (got && row == 1 && column <= mColumnCount) {
            if (loadNames) {
                while (long(mColumnNames.size()) < column - 1) mColumnNames.emplace_back();
                unistring name;
                const Text& text = scratch.GetAsText();
                text.GetTextBuffer().Get(name, 0, text.GetLength());
                mColumnNames.push_back(std::move(name));
            }
            // Taken before each further read, so that the cell which ends the loop, normally the
            // first of the next row, can be given back.
            mark = Save();
            scratch.Clear(kDBText);
            got = ReadExcelData(value, row, column);
        }
        if (got && row != 1) Restore(mark);
    }
    if (loadNames)
        while (long(mColumnNames.size()) < mColumnCount) mColumnNames.emplace_back();
}

// Samples the first records through the normal reading path and counts the data types found in
// each column. The stream position and DataEnd are put back here; the record counters are left to
// the RestartData call that follows in RestartFile.
void QXImportExcel::DecideColumnTypes() {
    const Mark saved = Save();
    const bool savedEnd = DataEnd();
    using Score = std::pair<DBDataType, uint32_t>;
    std::vector<std::vector<Score>> scores(size_t(std::max(mColumnCount, 0)));
    DBData scratch;
    while (GetNextRecord()) {
        for (size_t field = 0; GetNextField(&scratch); ++field) {
            while (GetNextRepetition(&scratch)) {
            }
            // Empty fields do not count, so gaps in a column of numbers do not turn it into text.
            if (field >= scores.size() || scratch.IsEmpty()) continue;
            auto& list = scores[field];
            const DBDataType type = scratch.GetDataType();
            auto score = std::find_if(list.begin(), list.end(), [&](const Score& s) { return s.first == type; });
            if (score != list.end()) ++score->second;
            else list.push_back({type, 1});
        }
        if (mRecordsRead > 25) break;
    }
    mColumnTypes.clear();
    // A column gets a type of its own only if its values agreed on one. Numbers mixed with dates
    // make it text, and so does a column with no values in the sample.
    for (const auto& list : scores) mColumnTypes.push_back(list.size() == 1 ? list.front().first : kDBText);
    Restore(saved);
    DataEnd() = savedEnd;
}

// Starts the import from the beginning. The order matters: TranslateHeader sets the record count,
// the header row is then passed, and only after that can the types be sampled from data rows. A
// false return from Continue is treated as cancelled.
bool QXImportExcel::RestartFile(bool loadNames) {
    QXImportTranslator::RestartData();
    StreamEnd() = false;
    if (!mOLEFile || !mOLEFile->IsOpen()) return false;
    Task task(1, 1, 0, 0);
    task.Begin();
    const auto stop = [&] {
        SetFailed(kCancelled);
        task.End();
        return false;
    };
    mPosition = 0;
    EndRuns();
    DataEnd() = false;
    const bool ok = TranslateHeader(task);
    if (!task.Continue(0)) return stop();
    if (ok) {
        LoadColumnHeaderRow(loadNames);
        // LoadColumnHeaderRow returns at once when the first row is data, so names from an earlier
        // pass have to be cleared here.
        if (loadNames && FirstRowIsData()) mColumnNames.clear();
    }
    if (!task.Continue(0)) return stop();
    if (ok) DecideColumnTypes();
    task.End();
    if (!ok) return false;
    // The sampling has moved the record counters on, so they are reset once more before the real
    // reading begins.
    QXImportTranslator::RestartData();
    return true;
}

// The rewind leads to the start of the area, header row included, so the header has to be passed
// again before the base class starts counting.
void QXImportExcel::RestartData() {
    Rewind();
    LoadColumnHeaderRow(false);
    QXImportTranslator::RestartData();
}

// Counts a record without moving in the stream; GetNextField looks for the cells of the counted
// row. A row without cells is thus still a record.
bool QXImportExcel::GetNextRecord() {
    if (!mOLEFile || !mOLEFile->IsOpen() || mFailed || mRecordsRead + 1 > mRecordCount) return false;
    QXImportTranslator::GetNextRecord();
    return true;
}

// Gives the next field of the current record. A missing cell in front of a later one in the same
// row becomes an empty field with a true result, while a cell of a later row ends the record with
// false. With cells in columns 1 and 3, the second call reads the third column's cell, steps back
// and returns an empty field; the third call reads that cell again and delivers it.
bool QXImportExcel::GetNextField(DBData* value) {
    if (value) {
        value->Clear(kDBText);
        value->SetLocale(mTextLocale);
    }
    const long header = FirstRowIsData() ? 0 : 1;
    const long wantedRow = long(mRecordsRead) + header;
    const long lastRow = long(mRecordCount) + header;
    // mFieldIndex is the index, from 0, of the field delivered last, and -1 before the first, so
    // adding 2 gives the column counted from 1.
    const long wantedColumn = long(mFieldIndex) + 2;
    if (DataEnd() || mFailed || wantedColumn > mColumnCount) return false;
    const auto clear = [&] {
        if (value) value->Clear(value->GetDataType());
    };
    Mark mark = Save();
    // The remembered cell is valid only for the place it was seen from. It saves reading the same
    // record again for each field of a wide gap: with the next cell in column 9, the fields up to
    // column 8 are answered without touching the stream.
    if (mPeek.mValid && mPeek.mAt.position == mark.position && mPeek.mAt.runNext == mark.runNext &&
        (mark.runNext < 0 || mPeek.mAt.runRecord == mark.runRecord)) {
        if (mPeek.mRow > wantedRow) {
            clear();
            return false;
        }
        if (mPeek.mRow == wantedRow && mPeek.mColumn > wantedColumn) {
            clear();
            QXImportTranslator::GetNextField(value);
            return true;
        }
    }
    const auto stepBack = [&](long row, long column) {
        Restore(mark);
        // Must follow Restore, which drops the remembered cell. The value is cleared as well,
        // since ReadExcelData has already stored the later cell in it.
        mPeek = {true, mark, row, column};
        clear();
    };
    long row = 0, column = 0;
    if (!ReadExcelData(value, row, column)) return false;
    // Passes over cells of earlier rows, such as those to the right of the area or fields the
    // caller did not ask for.
    while (row < wantedRow) {
        mark = Save();
        if (!ReadExcelData(value, row, column)) return false;
    }
    if (row > wantedRow) {
        stepBack(row, column);
        return false;
    }
    bool got = true;
    while (got && row == wantedRow && column < wantedColumn) {
        mark = Save();
        got = ReadExcelData(value, row, column);
    }
    if (got && row == wantedRow && column == wantedColumn) {
        // The last column of the last row has been delivered, so later calls can return false
        // without reading on.
        if (wantedColumn >= mColumnCount && row >= lastRow) DataEnd() = true;
    } else if (got) {
        stepBack(row, column);
    } else {
        // The cells ran out inside the wanted row. This field is delivered empty, and from the
        // restored mark the next call finds no cell and returns false.
        Restore(mark);
        clear();
    }
    QXImportTranslator::GetNextField(value);
    return true;
}

// With several sheets the name takes the form "[Book.xls] Sheet2", with the range name in place of
// the sheet name when a named range is chosen. With fewer than two sheets the file name is enough.
void QXImportExcel::GetDataSourceName(unistring& name) const {
    name.clear();
    if (!mOLEFile) return;
    if (mFileInfo.mSheetCount < 2) {
        name = mOLEFile->GetFileName();
        return;
    }
    name.AppendAscii("[");
    name.append(mOLEFile->GetFileName());
    name.AppendAscii("] ");
    const uint32_t index = mFileInfo.mSelectedIndex;
    if (mFileInfo.mNamedRange) {
        if (index < mNameRecords.size()) name.append(mNameRecords[index].mName);
    } else if (index < mSheets.size() && index < mFileInfo.mSheetCount) {
        name.append(mSheets[index].mName);
    }
}

void QXImportExcel::GetDataSourceBaseName(unistring& name) const {
    if (mFileInfo.mSheetCount > 1) return GetDataSourceName(name);
    QXImportTranslator::GetDataSourceBaseName(name);
}

}  // namespace Quarn
