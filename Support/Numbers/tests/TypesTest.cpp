#include "Support/Numbers/Types.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Quarn;

TEST(QuadChar, ConstantsHoldTheirCharactersInMemoryOrder) {
    struct Case { QuadChar code; const char* chars; };
    const Case cases[] = {
        {QuadChar::kType_JPEG, "JPEG"}, {QuadChar::kType_GIFf, "GIFf"}, {QuadChar::kType_SIZE, "SIZE"},
        {QuadChar::kType_FNAM, "FNAM"}, {QuadChar::kType_FILE, "FILE"}, {QuadChar::kType_FORK, "FORK"},
        {QuadChar::kType_FLDR, "FLDR"}, {QuadChar::kType_EPS, "EPS "}, {QuadChar::kType_EPSF, "EPSF"},
        {QuadChar::kType_snd, "snd "}, {QuadChar::kType_EMBO, "EMBO"}, {QuadChar::kType_XMLO, "XMLO"},
        {QuadChar::kType_PICT, "PICT"}, {QuadChar::kType_META, "META"}, {QuadChar::kType_METO, "METO"},
        {QuadChar::kType_moov, "moov"}, {QuadChar::kType_MooV, "MooV"}, {QuadChar::kType_APPL, "APPL"},
        {QuadChar::kType_ZAVConst, "FQLx"}, {QuadChar::kObjType_Chart, "CHRT"}, {QuadChar::kType_PNG, "PNGf"},
        {QuadChar::kType_BMP, "BMPf"}, {QuadChar::kType_TIFF, "TIFF"}, {QuadChar::kType_PSD, "8BPS"},
        {QuadChar::kType_FPX, "FPix"}, {QuadChar::kType_QIF, "qtif"}, {QuadChar::kType_SGI, ".SGI"},
        {QuadChar::kType_TGA, "TPIC"}, {QuadChar::kType_JP2, "JP2 "}, {QuadChar::kType_MACP, "PNTG"},
        {QuadChar::kType_PCD, "PCD "}, {QuadChar::kType_PDF, "PDF "}, {QuadChar::kType_XLS, "XLS "},
        {QuadChar::kType_XLSX, "XLSX"}, {QuadChar::kType_XLS8, "XLS8"}, {QuadChar::kType_EMFplus, "EMF+"},
        {QuadChar::kType_TEXT, "TEXT"}, {QuadChar::kType_OMBREL, "OMBR"}, {QuadChar::kObjType_Webviewer, "WEBV"},
    };
    for (const Case& c : cases) {
        char bytes[4];
        std::memcpy(bytes, &c.code.mValue, 4);
        EXPECT_EQ(std::string(bytes, 4), c.chars);
        EXPECT_EQ(c.code.AsString(), c.chars);
    }
    char unknown[4];
    QuadChar q("????");
    std::memcpy(unknown, &q.mValue, 4);
    EXPECT_EQ(std::string(unknown, 4), "????");
}
