/*
 * Finds the import type of a file by going from the cheapest evidence to the dearest: the kind of
 * path, the type code, the extension and last the content. The content step looks for a byte-order
 * mark, then for a binary signature in the first block; failing that it decodes the text block by
 * block and lets the counts of commas, tabs and quotes choose among the text types. FTAllAvailable
 * stands for "undecided" throughout, so a guess that ends with it found no known type.
 */
#include "QXImportExport/Translators/QXTranslationManager.h"

#include <algorithm>
#include <memory>

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "QXScript/Profiles/QXTranslationProfile.h"
#include "Support/Files/File.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Text/Unicode.h"
#include "Support/Text/UnicodeSupport.h"

namespace Quarn {

namespace {

using D = QXTranslationData;
// Bytes read at a time. The unit buffer has twice as many places, and that number is given to the
// converter as its room.
constexpr int kBlock = 4096;

struct CodeRow {
    QuadChar code;
    QuadChar type;
};

// File type codes; a file on this platform carries none, so no row matches here.
const CodeRow kTypeCodes[] = {
    {"KWH7", D::FTQXDsr}, {"KWH3", D::FTQXDsr}, {"KWRG", D::FTQXDsr},        {"KWTQ", D::FTQXDsr},
    {"KWSV", D::FTQXDsr}, {"KWBR", D::FTQXDsr}, {"APPL", D::FTApplication},  {"XLM4", D::FTCommaSep},
    {"LWKS", D::FTWKS},   {"XLC4", D::FTWKS},   {"clpt", D::FTTextClip},     {"clpp", D::FTPictClip},
    {"clps", D::FTSndClip}, {"DSN ", D::FTODBC}, {"XLS8", D::FTExcel2003},   {"XLSX", D::FTExcel2007},
};

struct ExtensionRow {
    const char* extension;
    QuadChar type;
};

// Extensions stand here without their dot and match in either case. TXT is the one row that
// settles nothing: it keeps FTAllAvailable, so the content is still examined.
const ExtensionRow kExtensions[] = {
    {"QX", D::FTQXDsr},      {"QX3", D::FTQXDsr},       {"QX5", D::FTQXDsr},       {"EXE", D::FTApplication},
    {"TAB", D::FTTabSep},    {"CSV", D::FTCommaSep},    {"TXT", D::FTAllAvailable}, {"SLK", D::FTSYLK},
    {"DIF", D::FTDIF},       {"WK1", D::FTWKS},         {"WKS", D::FTWKS},         {"BAS", D::FTBasic},
    {"MER", D::FTMerge},     {"HTM", D::FTHTML},        {"HTML", D::FTHTML},       {"XML", D::FTXML},
    {"XLS", D::FTExcel2003}, {"XLW", D::FTExcel2003},   {"XLSX", D::FTExcel2007},  {"DSN", D::FTODBC},
    {"DBF", D::FTDBase},
};

// Categories 8 and 9, which the counting loop takes for line breaks, fall in the first range and
// so count as text.
bool IsTextCategory(unsigned char category) {
    return (category >= 4 && category <= 9) || (category >= 15 && category <= 24);
}

// The file-start signatures; true when the examination ends there.
bool TestSignatures(const unsigned char* b, long count, QuadChar& type, uint32_t& nonText) {
    // Answers 0 past the bytes read, so a file shorter than a signature can be tested without
    // touching unread parts of the buffer.
    auto at = [&](long i) -> unsigned char { return i < count ? b[i] : 0; };
    // Two leading zero bytes count as one non-text unit and bypass the signatures; the decoded
    // units then decide.
    if (at(0) == 0 && at(1) == 0) {
        ++nonText;
        return false;
    }
    // The comparison is signed: bytes from 0x80 up are negative and pass along with 0 to 4.
    if (int8_t(at(0)) <= 4) {
        if (at(4) == 'B' && at(5) == 'O') return type = D::FTCWorks, true;
        if (at(4) == 'C' && at(5) == 'W') return type = D::FTPelmixJ, true;
    }
    if (at(0) == 'I' && at(1) == 'D') return type = D::FTSYLK, true;
    // Only the whole word TABLE is a signature; a text that merely starts with TAB goes on to be
    // counted.
    if (at(0) == 'T' && at(1) == 'A' && at(2) == 'B') {
        if (at(3) == 'L' && at(4) == 'E') return type = D::FTDIF, true;
        return false;
    }
    // dBASE: the year byte of the last update runs from 1980 (0x50) on, 2028 included.
    const unsigned char high = at(0) >> 4;
    // For the bytes 83 7C 01 the high half is 8, the low three bits give 3, 7C is at least 50 and
    // the month 1 is at most 12, so the file is dBASE.
    if ((high == 0 || high == 8) && (at(0) & 7) == 3 && (at(1) == 0 || at(1) >= 0x50) && int8_t(at(2)) <= 12)
        return type = D::FTDBase, true;
    if (at(0) == 0xD0 && at(1) == 0xCF) return type = D::FTExcel2003, true;
    // A zip archive ends the examination without a type. With 64 bytes read, nonText becomes 64
    // while nothing is decoded, so the caller's test 64 <= 0 fails and no text type is chosen.
    if (at(0) == 'P' && at(1) == 'K' &&
        ((at(2) == 1 && at(3) == 2) || (at(2) == 3 && at(3) == 4) || (at(2) == 5 && at(3) == 6) ||
         (at(2) == 7 && at(3) == 8))) {
        nonText = uint32_t(count);
        return true;
    }
    return false;
}

// Reads the file's first blocks and counts what they hold; the type from a signature or
// from the counts.
QuadChar ExamineContent(File& file, int mark, long long markLength, int64_t length, bool textExtension) {
    // An empty file never enters the loop: all counts stay 0 and it comes out as tab separated.
    QuadChar type = D::FTAllAvailable;
    uint32_t nonText = 0;
    int16_t commas = 0, tabs = 0, quotes = 0, breaks = 0, firstCommas = 0, firstQuotes = 0;
    bool inBreak = false;
    auto bytes = std::make_unique<unsigned char[]>(kBlock);
    auto units = std::make_unique<unsigned short[]>(kBlock * 2);
    int64_t position = 0;
    long size = long(std::min<int64_t>(kBlock, length));
    unsigned long decoded = 0;
    bool first = true;
    bool ended = false;
    while (!ended && size > 0) {
        uint32_t count = 0;
        file.Read(bytes.get(), uint32_t(size), position, count);
        if (count == 0) break;
        position += count;
        if (first && TestSignatures(bytes.get(), long(count), type, nonText)) break;
        // The mark is left out of the first block's text, where it would be decoded and counted as
        // a unit.
        long start = first && (mark == 1 || mark == 2 || mark == 3) ? long(markLength) : 0;
        if (start > long(count)) start = long(count);
        decoded = 0;
        // UTF-16 units are put together here byte by byte; an odd last byte of the block is
        // dropped.
        if (mark == 2 || mark == 3) {
            for (long i = start; i + 1 < long(count); i += 2)
                units[decoded++] = mark == 3 ? uint16_t(bytes[i] << 8 | bytes[i + 1]) : uint16_t(bytes[i + 1] << 8 | bytes[i]);
        } else {
            unsigned long room = kBlock * 2;
            unsigned long consumed = 0;
            const int encoding = mark == 1 ? Unicode::kEncoding_UTF8 : Unicode::kEncoding_System;
            const char* from = reinterpret_cast<const char*>(bytes.get()) + start;
            int status = Unicode::ConvertToUTF16(units.get(), &room, from, count - start, &consumed, encoding, 1);
            // Text that is not UTF-8 is most likely in an 8-bit encoding, in which any byte
            // decodes: it is examined as Mac Roman.
            if (status != 0 && mark == 0) {
                // The converter takes its room in this variable and returns the units written in
                // it, so it is set anew for the second try.
                room = kBlock * 2;
                status = Unicode::ConvertToUTF16(units.get(), &room, from, count - start, &consumed,
                                                 Unicode::kEncoding_MacRoman, 1);
            }
            // Nothing decodable: with decoded at 0, a text type is still chosen below only if no
            // non-text unit was counted before.
            if (status != 0) {
                ended = true;
                decoded = 0;
                break;
            }
            decoded = room;
            // A character cut off by the block's end is read again with the next block.
            position -= long(count - start) - long(consumed);
        }
        first = false;
        for (unsigned long i = 0; i < decoded && !ended; ++i) {
            const unsigned short unit = units[i];
            const unsigned char category = Unicode::GetCategory(unit);
            if (!IsTextCategory(category)) ++nonText;
            if (unit == ',') ++commas;
            else if (unit == 9) ++tabs;
            else if (unit == '"') ++quotes;
            if (category == 8 || category == 9) {
                // Adjacent break units count as one break, so blank lines add nothing to the
                // count.
                if (!inBreak) {
                    if (breaks == 0) {
                        // The counts up to the first break describe the first line alone, which
                        // later tells a merge file's unquoted heading from quoted data.
                        firstCommas = commas;
                        firstQuotes = quotes;
                    }
                    ++breaks;
                    if (breaks > 25) ended = true;
                }
                inBreak = true;
            } else {
                inBreak = false;
            }
        }
        // A further block is read only while lines have been seen, fewer than 26 breaks were
        // counted and the last read filled the whole block.
        if (breaks == 0 || ended || count < uint32_t(kBlock)) break;
        // Bounded by what remains of the file, so the size reaches 0 at its end and stops the
        // loop.
        size = long(std::min<int64_t>({int64_t(kBlock), int64_t(decoded), length - position}));
    }
    if (type == D::FTAllAvailable && nonText <= decoded / 2) {
        // Ties between commas and tabs go to commas. One line "a","b" with its quotes has 1 comma
        // and 4 quotes, 4 of them in the first line: neither comma separated nor merge, hence
        // FTBasic, unless the extension was TXT, which gives FTCommaSep.
        if (commas == 0 || tabs > commas) type = D::FTTabSep;
        else if (quotes <= commas) type = D::FTCommaSep;
        else if (textExtension) type = D::FTCommaSep;
        else if (breaks == 0 ? quotes < commas || quotes == 0 : firstQuotes == 0 || firstQuotes < firstCommas)
            type = D::FTMerge;
        else type = D::FTBasic;
    }
    return type;
}

}  // namespace

// A null or closed file answers kNoMark with length 0. The file's own position is not relied on:
// the read names offset 0.
int QXTranslationManager::CheckForUnicodeHeader(File* file, long long& markLength) {
    markLength = 0;
    if (!file || !file->IsOpen()) return kNoMark;
    unsigned char b[4] = {1, 1, 1, 1};
    uint32_t count = 0;
    file->Read(b, 4, 0, count);
    for (uint32_t i = count; i < 4; ++i) b[i] = 1;  // bytes past the end match no mark
    if (count >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return markLength = 3, kUTF8Mark;
    // Must come before the UTF-16 test, because FF FE 00 00 also starts with the two-byte mark FF
    // FE.
    if (count >= 4 && b[0] == 0xFF && b[1] == 0xFE && b[2] == 0 && b[3] == 0) return markLength = 4, kUTF32LEMark;
    if (count >= 2 && b[0] == 0xFF && b[1] == 0xFE) return markLength = 2, kUTF16LEMark;
    if (count >= 2 && b[0] == 0xFE && b[1] == 0xFF) return markLength = 2, kUTF16BEMark;
    if (count >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 0xFE && b[3] == 0xFF) return markLength = 4, kUTF32BEMark;
    return kNoMark;
}

// Each step returns as soon as it has a type, so the order of the steps is their precedence.
void QXTranslationManager::GuessFileType(const UniversalPath& path, QuadChar& fileType, bool unreadableIsDatabase) {
    fileType = D::FTAllAvailable;
    if (path.mType.size() >= 5 && path.mType.substr(0, 5).CaseInsensitiveEqual(unistring(L"qxnet"))) {
        fileType = D::FTQXDsr;
        return;
    }
    File file(path, File::kDataFork);
    const QuadChar code = file.GetType();
    for (const CodeRow& row : kTypeCodes)
        if (row.code == code) {
            fileType = row.type;
            return;
        }
    bool textExtension = false;
    unistring extension = path.GetExtension();
    if (!extension.empty() && extension[0] == '.') extension.erase(0, 1);
    if (!extension.empty()) {
        // The engine's own extension goes before the table; without an engine or a setting it is
        // .qx7. Both sides lose their dot before they are compared.
        unistring database = HBEngine::sEngine && !HBEngine::sEngine->mFileExtension.empty()
                                 ? HBEngine::sEngine->mFileExtension
                                 : unistring(L".qx7");
        if (!database.empty() && database[0] == '.') database.erase(0, 1);
        if (extension.CaseInsensitiveEqual(database)) {
            fileType = D::FTQXDsr;
            return;
        }
        for (const ExtensionRow& row : kExtensions) {
            unistring name;
            name.AppendAscii(row.extension);
            if (extension.CaseInsensitiveEqual(name)) {
                fileType = row.type;
                textExtension = row.type == D::FTAllAvailable;
                break;
            }
        }
    }
    // A type found by extension is returned without opening the file, even if the file is empty or
    // missing.
    if (fileType != D::FTAllAvailable) return;
    // Recognises a database that has lost its extension, before its bytes could be counted as
    // text.
    if (HBFile::IsHBAMFile(path)) {
        fileType = D::FTQXDsr;
        return;
    }
    if (!file.Open(File::kReadPermission)) {
        fileType = unreadableIsDatabase ? D::FTQXDsr : D::FTAllAvailable;
        return;
    }
    long long markLength = 0;
    const int mark = CheckForUnicodeHeader(&file, markLength);
    file.mLastError = Error(0);
    int64_t length = 0;
    file.PlatformGetEOF(&length);
    fileType = ExamineContent(file, mark, markLength, length, textExtension);
    file.Close();
}

}  // namespace Quarn
