#pragma once
// Conversion between the engine's UTF-16 text and the 8-bit encodings it meets at its
// edges (files, old stored forms, file names, the debug output).

namespace Quarn::Unicode {

// The 8-bit encodings by number; callers store and pass them as plain numbers.
enum Encoding : int {
    kEncoding_System = 0,  // the platform's default 8-bit encoding (UTF-8 here)
    kEncoding_UTF8 = 1,
    kEncoding_DOSLatin1 = 2,
    kEncoding_WindowsLatin1 = 3,
    kEncoding_MacRoman = 4,
    kEncoding_ISOLatin1 = 5,
    kEncoding_MacJapanese = 6,
    kEncoding_ShiftJIS = 7,
    kEncoding_MacKorean = 8,
    kEncoding_Korean = 9,
    kEncoding_KoreanJohab = 10,
    kEncoding_MacChineseTrad = 11,
    kEncoding_Big5 = 12,
    kEncoding_GB18030 = 13,
    kEncoding_GB18030Alt = 14,
    kEncoding_MacCyrillic = 15,
    kEncoding_WindowsCyrillic = 16,
    kEncoding_ISOCyrillic = 17,
    kEncoding_MacCentralEurope = 18,
    kEncoding_WindowsLatin2 = 19,
    kEncoding_ISOLatin2 = 20,
    kEncoding_MacTurkish = 21,
    kEncoding_WindowsTurkish = 22,
    kEncoding_ISOLatin3 = 23,
    kEncoding_ISOLatin5 = 24,
    kEncoding_WindowsBaltic = 25,
    kEncoding_ISOLatin4 = 26,
    kEncoding_MacArabic = 27,
    kEncoding_WindowsArabic = 28,
    kEncoding_ISOArabic = 29,
    kEncoding_MacGreek = 30,
    kEncoding_WindowsGreek = 31,
    kEncoding_ISOGreek = 32,
    kEncoding_MacHebrew = 33,
    kEncoding_WindowsHebrew = 34,
    kEncoding_ISOHebrew = 35,
    kEncoding_ISOLatin9 = 36,
    kEncoding_MacSymbol = 37,
    kEncoding_MacDingbats = 38,
    kEncoding_MacRomanAlt = 39,
    kEncodingCount = 40
};

// Whether composed output is wanted from a conversion to UTF-16; callers pass 1. The
// result is the platform's reading of the bytes either way.
enum Composition : int { kDecomposed = 0, kComposed = 1 };

// Fills the encoding table: the platform's character set for each encoding, with the
// system encoding standing in for any the platform cannot convert. Called at start-up
// before any conversion; repeating it stores the same values.
void SetupEncodings();

// The character-set name that an encoding number converts with (after SetupEncodings).
const char* EncodingCharset(int encoding);

// UTF-16 to 8-bit. room: bytes available on entry, bytes produced on return. A null
// buffer asks for the size. Answers 0, 20201 (buffer too small; room unchanged) or -1.
int ConvertFromUTF16(char* buffer, unsigned long* room, const unsigned short* units, unsigned long count,
                     int encoding);

// 8-bit to UTF-16. room: units available on entry, units produced on return. A null
// buffer asks for the size. Answers 0, 20201 or -1 (bytes invalid in the encoding).
// With consumed (the form for reading a stream in blocks), a character cut off by the end
// of the bytes is left for the next block and consumed receives the bytes taken; without,
// such a character is invalid.
int ConvertToUTF16(unsigned short* buffer, unsigned long* room, const char* bytes, unsigned long count,
                   unsigned long* consumed, int encoding, int composition);
int ConvertToUTF16(unsigned short* buffer, unsigned long* room, const char* bytes, unsigned long count,
                   int encoding, int composition);

// A new 0-terminated 8-bit text of the units (release with delete[]), or null on failure.
// A count of 0 means the units run to their terminating 0.
char* GetCString(const unsigned short* units, unsigned long count, int encoding);

}  // namespace Quarn::Unicode
