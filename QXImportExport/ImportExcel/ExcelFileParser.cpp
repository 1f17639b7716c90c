/*
 * Scans the records at the front of a BIFF workbook stream and collects its version, sheets,
 * formats, names and shared-string position. OpenExcelFile has to succeed first, and LoadFileInfo
 * has to run before the sheet and name scans, because they branch on the version and sheet count
 * it stores. Each scan rewinds mPosition to 0 and clears mAtEnd, then loops over ReadHeader, which
 * leaves mPosition at the record's body. The loop must then either take the body with ReadBody or
 * add the length to mPosition, or the next header would be read from the wrong place. Stream bytes
 * come through CopyFromStream and its window.
 */
#include "QXImportExport/ImportExcel/ExcelFileParser.h"

#include <algorithm>
#include <cstring>

#include "Support/Text/UnicodeSupport.h"

namespace Quarn {

namespace {

// Record numbers as they look after masking the type with 0x1FF. The mask drops most of the high
// byte, where BOF carries the version: type 0x0809 becomes 0x09, and its version 8 is taken from
// type >> 8.
enum Record : uint16_t {
    kBOF = 0x09,
    kEOF = 0x0A,
    kExternSheet = 0x17,
    kName = 0x18,
    kFormat = 0x1E,
    kDateMode = 0x22,
    kFilePass = 0x2F,
    kCodePage = 0x42,
    kBoundSheet = 0x85,
    kCountry = 0x8C,
    kBeforeBOF = 0xD0,
    kXF = 0xE0,
    kSST = 0xFC,
};

// Little-endian field at a body offset. A field that isn't wholly inside the body reads as 0, so
// callers for whom 0 is a meaningful value check the body size themselves.
uint16_t U16(const std::vector<unsigned char>& body, size_t at) {
    return at + 2 <= body.size() ? uint16_t(body[at] | body[at + 1] << 8) : 0;
}
// The whole four bytes must fit; a field cut in half gives 0, not its lower half.
uint32_t U32(const std::vector<unsigned char>& body, size_t at) {
    return at + 4 <= body.size() ? uint32_t(U16(body, at)) | uint32_t(U16(body, at + 2)) << 16 : 0;
}
bool Has(const unistring& text, char c) { return std::find(text.begin(), text.end(), (unsigned short)c) != text.end(); }

}  // namespace

ExcelFileParser::~ExcelFileParser() {
    if (mOLEFile) mOLEFile->Close();
}

// Falls through from the compound-file streams to the raw file. The last attempt accepts whatever
// file can be opened, so content that isn't a workbook is only noticed in LoadFileInfo.
Error ExcelFileParser::OpenExcelFile(const UniversalPath& path) {
    mOLEFile = std::make_unique<OLEFile>();
    // An empty window makes the next read miss, so bytes buffered from a previously opened file
    // are not served for this one.
    mWindow.mLength = 0;
    unistring name;
    name.AppendAscii("Workbook");
    if (mOLEFile->Open(path, name)) return Error();
    name.clear();
    name.AppendAscii("Book");
    if (mOLEFile->Open(path, name) || mOLEFile->Open(path)) return Error();
    // The plain Open keeps its InputFile when it fails, so the file's own error can still be read
    // here. A code of 0 is replaced, as the caller would take it for success.
    Error error = mOLEFile->GetError();
    return error.Code() == 0 ? Error(kNotAWorkbook) : error;
}

// The result is smaller than count when the stream ends early or can't be positioned, so callers
// compare the two.
uint32_t ExcelFileParser::CopyFromStream(uint32_t position, void* out, uint32_t count, Window* window) {
    if (!mOLEFile || !mOLEFile->IsOpen()) return 0;
    // A request larger than the window could never fit in it and goes straight to the stream,
    // leaving the window as it was.
    if (count > kWindowSize) return mOLEFile->SetPosition(position) ? mOLEFile->Read(out, count) : 0;
    Window& w = window ? *window : mWindow;
    // The request must lie wholly inside the window, else the window is refilled from the
    // requested position. With 131072 bytes held from 0, a 4-byte header at 131070 ends at 131074
    // and forces a refill. The sums are 64-bit so that a position near the 32-bit limit can't wrap
    // and look like a hit.
    if (position < w.mStart || uint64_t(position) + count > uint64_t(w.mStart) + w.mLength) {
        w.mBytes.resize(kWindowSize);
        w.mStart = position;
        w.mLength = mOLEFile->SetPosition(position) ? mOLEFile->Read(w.mBytes.data(), kWindowSize) : 0;
    }
    const uint32_t offset = position - w.mStart;
    const uint32_t copied = offset < w.mLength ? std::min(count, w.mLength - offset) : 0;
    if (copied) std::memcpy(out, w.mBytes.data() + offset, copied);
    return copied;
}

// mAtEnd is sticky: after one failure each further call fails too, until a scan clears it.
bool ExcelFileParser::ReadHeader(uint16_t& type, uint16_t& length) {
    unsigned char header[4];
    // The last test leaves room for this header and the longest possible body, 0xFFFF bytes, so
    // callers can add length to mPosition without overflow.
    if (mAtEnd || !mOLEFile || CopyFromStream(mPosition, header, 4) < 4 || mPosition > UINT32_MAX - 4 - 0xFFFF) {
        mAtEnd = true;
        return false;
    }
    type = uint16_t(header[0] | header[1] << 8);
    length = uint16_t(header[2] | header[3] << 8);
    mPosition += 4;
    return true;
}

// On a short read mPosition stays at the body's start and mAtEnd stops the scan. A zero-length
// body succeeds without touching the stream.
bool ExcelFileParser::ReadBody(uint16_t length, Body& body) {
    body.assign(length, 0);
    if (length && CopyFromStream(mPosition, body.data(), length) < length) {
        mAtEnd = true;
        return false;
    }
    mPosition += length;
    return true;
}

int ExcelFileParser::CodePageEncoding(uint16_t codePage) {
    switch (codePage) {
        case 1250: return Unicode::kEncoding_WindowsLatin2;
        case 1251: return Unicode::kEncoding_WindowsCyrillic;
        case 1253: return Unicode::kEncoding_WindowsGreek;
        case 1254: return Unicode::kEncoding_WindowsTurkish;
        case 1255: return Unicode::kEncoding_WindowsHebrew;
        case 1256: return Unicode::kEncoding_WindowsArabic;
        case 1257: return Unicode::kEncoding_WindowsBaltic;
        case 932: return Unicode::kEncoding_ShiftJIS;
        case 936: return Unicode::kEncoding_GB18030;
        case 949: return Unicode::kEncoding_Korean;
        case 950: return Unicode::kEncoding_Big5;
        case 10000: return Unicode::kEncoding_MacRoman;
        // This also covers 1252 itself and the 0 that mCodePage holds when no code page record was
        // read.
        default: return Unicode::kEncoding_WindowsLatin1;
    }
}

// The text is cut at the body's end and at the first zero byte. For offset 3 and length 20 in a
// 10-byte body, at most 7 bytes are converted.
unistring ExcelFileParser::ByteString(const Body& body, size_t at, size_t length) const {
    unistring out;
    if (at >= body.size()) return out;
    length = std::min(length, body.size() - at);
    const auto* first = reinterpret_cast<const char*>(body.data() + at);
    length = size_t(std::find(first, first + length, '\0') - first);
    if (length) out.ConvertFromNonUnichars(first, length, CodePageEncoding(mCodePage));
    return out;
}

// Example: with count 0, a stored count of 5 and options 0x01, the characters are 10 bytes wide,
// at moves on by 12 and the result is 10.
uint32_t ExcelFileParser::ReadUnicodeString(unistring& out, uint16_t count, const Body& body, size_t& at) {
    out.clear();
    if (count == 0) {
        if (at >= body.size()) return 0;
        count = body[at++];
    }
    if (at >= body.size()) return 0;
    const unsigned char options = body[at++];
    if (options & 0x08) at += 2;  // rich-text run count
    if (options & 0x04) at += 4;  // phonetic data size
    const bool wide = options & 0x01;
    // Skipping the optional fields may already have carried at past the body, so the remainder is
    // taken as 0 in that case instead of underflowing.
    const size_t bytes = std::min<size_t>(size_t(count) * (wide ? 2 : 1), at < body.size() ? body.size() - at : 0);
    const unsigned char* chars = body.data() + std::min(at, body.size());
    if (wide) {
        for (size_t i = 0; i + 1 < bytes; i += 2) {
            const unsigned short unit = uint16_t(chars[i] | chars[i + 1] << 8);
            // A zero unit ends the text but not the field: at still moves over all its bytes, so
            // whatever follows the string is found at the right offset.
            if (unit == 0) break;
            out.push_back(unit);
        }
    } else if (bytes && chars[0] != 0) {
        out.ConvertFromNonUnichars(reinterpret_cast<const char*>(chars), bytes, Unicode::kEncoding_WindowsLatin1);
    }
    // Line feeds inside the text become carriage returns.
    std::replace(out.begin(), out.end(), (unsigned short)10, (unsigned short)13);
    at += bytes;
    return uint32_t(bytes);
}

// The tests run from clear to ambiguous. "yyyy-mm-dd hh:mm" has both date and time letters and
// gives kDateTime, while "h:mm" gives kTime. The letter m can mean month or minute, so it decides
// only when no other letter has: "mmm" is a date.
uint8_t ExcelFileParser::FormatKind(const unistring& format) {
    // This must precede the date test: the d of "[Red]" in "0.00;[Red]0.00" would otherwise turn a
    // number format into a date.
    if (Has(format, '#') || (Has(format, 'R') && Has(format, 'e'))) return xlFormatInfo::kNumber;
    const bool time = Has(format, 'h') || Has(format, 's');
    if (Has(format, 'y') || Has(format, 'd') || Has(format, 'g')) return time ? xlFormatInfo::kDateTime : xlFormatInfo::kDate;
    if (time) return xlFormatInfo::kTime;
    return Has(format, 'm') ? xlFormatInfo::kDate : xlFormatInfo::kNumber;
}

void ExcelFileParser::ReadFormatRec(const Body& body) {
    unistring format;
    if (IsBIFF8()) {
        size_t at = 4;
        const uint16_t count = U16(body, 2);
        // A zero count is not passed on, because ReadUnicodeString would take it as a request to
        // read the count from the body.
        if (count) ReadUnicodeString(format, count, body, at);
    } else if (body.size() > 2) {
        format = ByteString(body, 3, body[2]);
    }
    mFormats.push_back({U16(body, 0), FormatKind(format)});
}

// Resolves the cell format's kind at once against mFormats, so the FORMAT records have to come
// before the XF records that use them. Index 164, for instance, takes the kind of the first entry
// numbered 164. Indexes up to 59 are not looked up and, like unmatched ones, keep kNumber.
void ExcelFileParser::ReadXFRec(const Body& body, bool biff4) {
    xlFormatInfo xf;
    xf.mFormatIndex = biff4 ? (body.size() > 1 ? body[1] : 0) : U16(body, 2);
    if (xf.mFormatIndex > 59) {
        auto format = std::find_if(mFormats.begin(), mFormats.end(),
                                   [&](const xlFormatInfo& f) { return f.mFormatIndex == xf.mFormatIndex; });
        if (format != mFormats.end()) xf.mKind = format->mKind;
    }
    mXFs.push_back(xf);
}

// Looks for a BOF record among the first 100 records, has CountWorksheets collect the globals,
// then for BIFF8 makes another pass for the string table.
Error ExcelFileParser::LoadFileInfo() {
    if (!mOLEFile) return Error(kNotAWorkbook);
    mFileInfo.mFileName = mOLEFile->GetFileName();
    mPosition = 0;
    mAtEnd = false;
    uint16_t type, length;
    Body body;
    bool found = false;
    for (int i = 0; i < 100 && !found; ++i) {
        if (!ReadHeader(type, length)) return Error(kNotAWorkbook);
        const uint16_t kind = type & 0x1FF;
        if (kind == kBeforeBOF) continue;  // its body is read as records
        if (kind == kEOF) return Error();
        if (kind != kBOF) {
            mPosition += length;
            continue;
        }
        const uint16_t version = type >> 8;
        if (version < 4 || version > 8) return Error(kUnsupportedVersion);
        if (!ReadBody(length, body)) return Error(kNotAWorkbook);
        mFileInfo.mBIFFVersion = version;
        // Must be set before CountWorksheets runs, since ReadFormatRec chooses its string layout
        // through IsBIFF8.
        mFileInfo.mBOFVersion = version == 4 ? 0 : U16(body, 0);
        // CountWorksheets rewinds the stream, so the place after the BOF body is kept and
        // restored.
        const uint32_t after = mPosition;
        uint32_t position = 0;
        Error error = CountWorksheets(position, mFileInfo, mFileInfo.mSheetCount);
        if (error != 0) return error;
        mFileInfo.mNameCount = mFileInfo.mRangeNameCount = 0;
        mPosition = after;
        found = true;
    }
    if (!found) return Error(kNotAWorkbook);
    if (IsBIFF8()) {
        const uint32_t after = mPosition;
        mPosition = 0;
        mAtEnd = false;
        while (ReadHeader(type, length) && (type & 0x1FF) != kEOF) {
            if ((type & 0x1FF) == kSST) {
                // Only the place and length of the table are noted here; mSSTLoaded tells that its
                // strings are still to be read.
                mSSTPosition = mPosition;
                mSSTLength = length;
                mSSTLoaded = false;
                break;
            }
            mPosition += length;
        }
        mPosition = after;
        // A stream that ran out before EOF has set mAtEnd, which would block the next ReadHeader.
        mAtEnd = false;
    }
    return Error();
}

// Besides counting, this pass fills mFormats, mXFs, the date system and the code page. The caller
// must have set info.mBIFFVersion.
Error ExcelFileParser::CountWorksheets(uint32_t& position, ExcelFileInfo& info, uint16_t& count) {
    count = 0;
    info.mEncrypted = false;
    mPosition = position = 0;
    mAtEnd = false;
    uint16_t counted = 0, type, length;
    Body body;
    while (ReadHeader(type, length)) {
        const uint16_t kind = type & 0x1FF;
        const bool biff4 = info.mBIFFVersion == 4;
        if (kind == kEOF) {
            // At least one sheet is reported once EOF is reached, even without sheet records;
            // LoadWorksheetNames relies on a count of 1 for such BIFF4 files. If the stream ends
            // before EOF, count stays 0.
            count = std::max<uint16_t>(counted, 1);
            break;
        }
        if (kind == kFilePass) {
            info.mEncrypted = true;
            return Error(kEncrypted);
        }
        // BIFF4 keeps its formats with the sheets, and its sheet records are all worksheets.
        const bool read = kind == kXF || kind == kDateMode || kind == kCodePage ||
                          (!biff4 && (kind == kBoundSheet || kind == kFormat));
        if (!read) {
            if (kind == kBoundSheet) ++counted;
            mPosition += length;
            continue;
        }
        if (!ReadBody(length, body)) break;
        // The low four bits of the sixth byte give the sheet type; 0 is a worksheet, and other
        // types are not counted.
        if (kind == kBoundSheet && body.size() > 5 && (body[5] & 0x0F) == 0) ++counted;
        if (kind == kFormat) ReadFormatRec(body);
        if (kind == kXF) ReadXFRec(body, false);
        if (kind == kDateMode) info.mDate1904 = !body.empty() && body[0] == 1;
        if (kind == kCodePage) mCodePage = U16(body, 0);
    }
    position = mPosition;
    return Error();
}

// Builds mSheets from the sheet records, relying on the version and mSheetCount from LoadFileInfo.
Error ExcelFileParser::LoadWorksheetNames() {
    mSheets.clear();
    mPosition = 0;
    mAtEnd = false;
    const bool biff4 = mFileInfo.mBIFFVersion == 4;
    uint16_t worksheets = 0, type, length;
    Body body;
    while (ReadHeader(type, length)) {
        const uint16_t kind = type & 0x1FF;
        if (kind == kEOF) break;
        if (kind == kBOF && biff4 && mFileInfo.mSheetCount == 1) {
            mSheets.push_back({mPosition + length, unistring()});
            return Error();
        }
        if (kind != kBoundSheet) {
            mPosition += length;
            continue;
        }
        if (!ReadBody(length, body)) break;
        BoundSheetRec sheet;
        bool worksheet = true;
        if (biff4) {
            sheet.mName = body.size() > 2 ? ByteString(body, 3, body[2]) : unistring();
        } else {
            sheet.mPosition = U32(body, 0);
            worksheet = body.size() > 5 && (body[5] & 0x0F) == 0;
            if (IsBIFF8()) {
                size_t at = 6;
                // Count 0 makes the reader take the character count from the byte at offset 6.
                ReadUnicodeString(sheet.mName, 0, body, at);
            } else if (body.size() > 6) {
                sheet.mName = ByteString(body, 7, body[6]);
            }
        }
        // A sheet of another type is stored without moving worksheets on, so the next sheet
        // overwrites it. With Data, a chart and Totals, the chart sits in slot 1 until Totals
        // replaces it.
        if (mSheets.size() <= worksheets) mSheets.resize(worksheets + 1);
        mSheets[worksheets] = std::move(sheet);
        if (worksheet) ++worksheets;
        if (biff4 && worksheets == mFileInfo.mSheetCount) {
            // The sheets' places are those of the BOF records that follow, in order.
            for (uint16_t i = 0; i < worksheets && ReadHeader(type, length);) {
                // ReadHeader has already stepped over the header, so 4 is taken off to point at
                // the BOF record's start.
                if ((type & 0x1FF) == kBOF) mSheets[i++].mPosition = mPosition - 4;
                mPosition += length;
            }
            return Error();
        }
    }
    return worksheets == 0 ? Error(kNoWorksheet) : Error();
}

// Collects the defined names in one pass. A BIFF8 name is matched at once with the sheet table
// read so far, so EXTERNSHEET must precede the NAME records that refer to it.
uint16_t ExcelFileParser::GetNamedRangeInfo() {
    mNameRecords.clear();
    mFileInfo.mRangeNameCount = 0;
    if (mFileInfo.mBIFFVersion == 4) return 0;
    struct ExternSheet {
        uint16_t mBook;
        int16_t mFirstSheet;
    };
    std::vector<ExternSheet> externSheets;
    mPosition = 0;
    mAtEnd = false;
    uint16_t type, length;
    Body body;
    while (ReadHeader(type, length) && (type & 0x1FF) != kEOF) {
        const uint16_t kind = type & 0x1FF;
        const uint32_t header = mPosition - 4;
        if ((kind != kExternSheet || !IsBIFF8()) && kind != kName) {
            mPosition += length;
            continue;
        }
        if (!ReadBody(length, body)) break;
        if (kind == kExternSheet) {
            externSheets.clear();
            // The declared number of six-byte entries is also bounded by the body: 100 declared in
            // a 20-byte body yield 3.
            for (size_t i = 0, n = U16(body, 0); i < n && 2 + 6 * i + 6 <= body.size(); ++i)
                externSheets.push_back({U16(body, 2 + 6 * i), int16_t(U16(body, 4 + 6 * i))});
            continue;
        }
        ExcelNameRecord name;
        const uint16_t flags = U16(body, 0), formulaLength = U16(body, 4);
        const uint8_t stored = body.size() > 3 ? body[3] : 0;
        size_t at = 14;
        uint32_t bytes = 0;
        if (IsBIFF8()) {
            if (stored) bytes = ReadUnicodeString(name.mName, stored, body, at);
            else ++at;
        } else {
            name.mName = ByteString(body, 14, stored);
            bytes = uint32_t(std::min<size_t>(stored, body.size() > 14 ? body.size() - 14 : 0));
            at += stored;
        }
        // Characters or bytes, whichever is more: a five-character name stored as 16-bit units
        // gives 10.
        name.mNameLength = uint16_t(std::max<uint32_t>(stored, bytes));
        const uint8_t token = formulaLength && at < body.size() ? body[at] : 0;
        if (IsBIFF8()) {
            const bool known = at + 3 <= body.size();
            // The sheet reference is the two bytes after the formula's first byte; 0xFFFF stands
            // for a formula too short to hold one.
            name.mSheetReference = known ? U16(body, at + 1) : 0xFFFF;
            name.mFirstSheet = -1;
            if (known && name.mSheetReference < externSheets.size() && externSheets[name.mSheetReference].mBook == 0) {
                // The index is signed, so a stored 0xFFFF arrives as -1 and fails the tests for a
                // real sheet below.
                name.mFirstSheet = externSheets[name.mSheetReference].mFirstSheet;
                if (name.mFirstSheet >= 0) name.mRecordPosition = header;
                name.mRangeFlag = token == 0x3B && flags == 0 && name.mFirstSheet >= 0;
            }
        } else {
            name.mRangeFlag = token == 0x3B && flags == 0;
        }
        if (name.mRangeFlag) ++mFileInfo.mRangeNameCount;
        mNameRecords.push_back(std::move(name));
    }
    mAtEnd = false;
    mFileInfo.mNameCount = uint16_t(mNameRecords.size());
    return mFileInfo.mNameCount;
}

// Takes the first COUNTRY record before EOF; mCountry is left alone when there is none.
void ExcelFileParser::GetCountryIndex() {
    mPosition = 0;
    mAtEnd = false;
    uint16_t type, length;
    Body body;
    while (ReadHeader(type, length) && (type & 0x1FF) != kEOF) {
        if ((type & 0x1FF) != kCountry) {
            mPosition += length;
            continue;
        }
        if (ReadBody(length, body)) mFileInfo.mCountry = U16(body, 0);
        break;
    }
    mAtEnd = false;
}

}  // namespace Quarn
