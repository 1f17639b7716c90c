/*
 * Packs four characters into one 32-bit value, so that a type code compares as an integer and can
 * still be read back as text. Pack places the characters by the byte order of the machine, and At
 * and AsString undo exactly that placement, so the three have to change together. The named codes
 * are built through Pack at compile time and are shared by the sources that include them.
 */
#pragma once
// Four-character type codes naming kinds of stored data and of files.

#include <bit>
#include <cstdint>
#include <string>

namespace Quarn {

// The number differs between machines while the bytes in memory do not: "JPEG" is 0x4745504A on a
// little-endian machine and 0x4A504547 on a big-endian one.
struct QuadChar {
    // The four characters lie in memory in reading order (first character lowest).
    uint32_t mValue = 0;

    constexpr QuadChar() = default;
    // Takes a value that is already packed for this machine; explicit, so that a plain number does
    // not turn into a code unnoticed.
    constexpr explicit QuadChar(uint32_t value) : mValue(value) {}
    // From exactly four characters, e.g. QuadChar("EPS ").
    constexpr QuadChar(const char (&code)[5]) : mValue(Pack(code[0], code[1], code[2], code[3])) {}  // NOLINT

    // i must be 0 to 3, since 4 would shift out of the 32-bit range. At(1) shifts by 8 on a
    // little-endian machine and by 16 on a big-endian one.
    constexpr char At(int i) const {
        return static_cast<char>(std::endian::native == std::endian::little ? (mValue >> (8 * i)) & 0xFF
                                                                            : (mValue >> (8 * (3 - i))) & 0xFF);
    }
    std::string AsString() const { return std::string{At(0), At(1), At(2), At(3)}; }
    // Compares the packed values, so case and blanks count: kType_moov and kType_MooV differ.
    constexpr bool operator==(const QuadChar&) const = default;

    static constexpr uint32_t Pack(char a, char b, char c, char d) {
        // Going through uint8_t keeps a character above 0x7F from being sign-extended over its
        // neighbours' bytes where char is signed.
        uint32_t b0 = uint8_t(a), b1 = uint8_t(b), b2 = uint8_t(c), b3 = uint8_t(d);
        return std::endian::native == std::endian::little ? b0 | b1 << 8 | b2 << 16 | b3 << 24
                                                          : b0 << 24 | b1 << 16 | b2 << 8 | b3;
    }

    // Only declared here, because the struct is still incomplete at this point; the constexpr
    // definitions have to follow its closing brace.
    static const QuadChar kType_JPEG, kType_GIFf, kType_SIZE, kType_FNAM, kType_FILE, kType_FORK,
        kType_FLDR, kType_EPS, kType_EPSF, kType_snd, kType_EMBO, kType_XMLO, kType_PICT, kType_META,
        kType_METO, kType_moov, kType_MooV, kType_APPL, kType_ZAVConst, kObjType_Chart, kType_PNG,
        kType_BMP, kType_TIFF, kType_PSD, kType_FPX, kType_QIF, kType_SGI, kType_TGA, kType_JP2,
        kType_MACP, kType_PCD, kType_PDF, kType_XLS, kType_XLSX, kType_XLS8, kType_EMFplus, kType_TEXT,
        kType_OMBREL, kObjType_Webviewer;
};

inline constexpr QuadChar QuadChar::kType_JPEG{"JPEG"};
inline constexpr QuadChar QuadChar::kType_GIFf{"GIFf"};
inline constexpr QuadChar QuadChar::kType_SIZE{"SIZE"};
inline constexpr QuadChar QuadChar::kType_FNAM{"FNAM"};
inline constexpr QuadChar QuadChar::kType_FILE{"FILE"};
inline constexpr QuadChar QuadChar::kType_FORK{"FORK"};
inline constexpr QuadChar QuadChar::kType_FLDR{"FLDR"};
// The trailing blank is part of the code: the constructor takes an array of exactly five chars,
// terminator included, so "EPS" alone does not compile.
inline constexpr QuadChar QuadChar::kType_EPS{"EPS "};
inline constexpr QuadChar QuadChar::kType_EPSF{"EPSF"};
inline constexpr QuadChar QuadChar::kType_snd{"snd "};
inline constexpr QuadChar QuadChar::kType_EMBO{"EMBO"};
inline constexpr QuadChar QuadChar::kType_XMLO{"XMLO"};
inline constexpr QuadChar QuadChar::kType_PICT{"PICT"};
inline constexpr QuadChar QuadChar::kType_META{"META"};
inline constexpr QuadChar QuadChar::kType_METO{"METO"};
inline constexpr QuadChar QuadChar::kType_moov{"moov"};
inline constexpr QuadChar QuadChar::kType_MooV{"MooV"};
inline constexpr QuadChar QuadChar::kType_APPL{"APPL"};
inline constexpr QuadChar QuadChar::kType_ZAVConst{"FQLx"};
inline constexpr QuadChar QuadChar::kObjType_Chart{"CHRT"};
inline constexpr QuadChar QuadChar::kType_PNG{"PNGf"};
inline constexpr QuadChar QuadChar::kType_BMP{"BMPf"};
inline constexpr QuadChar QuadChar::kType_TIFF{"TIFF"};
inline constexpr QuadChar QuadChar::kType_PSD{"8BPS"};
inline constexpr QuadChar QuadChar::kType_FPX{"FPix"};
inline constexpr QuadChar QuadChar::kType_QIF{"qtif"};
inline constexpr QuadChar QuadChar::kType_SGI{".SGI"};
inline constexpr QuadChar QuadChar::kType_TGA{"TPIC"};
inline constexpr QuadChar QuadChar::kType_JP2{"JP2 "};
inline constexpr QuadChar QuadChar::kType_MACP{"PNTG"};
inline constexpr QuadChar QuadChar::kType_PCD{"PCD "};
inline constexpr QuadChar QuadChar::kType_PDF{"PDF "};
inline constexpr QuadChar QuadChar::kType_XLS{"XLS "};
inline constexpr QuadChar QuadChar::kType_XLSX{"XLSX"};
inline constexpr QuadChar QuadChar::kType_XLS8{"XLS8"};
inline constexpr QuadChar QuadChar::kType_EMFplus{"EMF+"};
inline constexpr QuadChar QuadChar::kType_TEXT{"TEXT"};
inline constexpr QuadChar QuadChar::kType_OMBREL{"OMBR"};
inline constexpr QuadChar QuadChar::kObjType_Webviewer{"WEBV"};

}  // namespace Quarn
