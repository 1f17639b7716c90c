#include "DBEngine/Calc/DBCalcSolver.h"
#include "DBEngine/Calc/DBCalcDecoded.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <memory>
#include <unordered_map>

#include "DBEngine/Calc/CalcLocale.h"
#include "DBEngine/Calc/DBBindingEnv.h"
#include "DBEngine/Calc/DBCalcParse.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Schema/DBFunctionCatalog.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/Text.h"
#include "Support/Text/Unicode.h"

namespace Quarn {

// ---- The opcode table --------------------------------------------------------------------

namespace {

// How the default dispatcher passes an opcode's operands: fresh (a new constant node, no
// operand), x with y, z, w after it, env (the evaluation environment), (f) an operand that
// must hold a field value, flag (the non-empty flag), acc (the access value). kNone: the
// opcode is not the dispatcher's (constants, special forms, lists).
enum class Pattern : uint8_t {
    kNone,
    kFresh,
    kFreshEnv,
    kX,
    kXEnv,
    kXY,
    kXYZ,
    kXYZW,
    kXfEnvFlag,
    kXfEnvYfFlag,
    kXfEnvYFlag,
    kXfEnvYFlagAcc,
};

struct OpcodeRow {
    uint16_t opcode;
    uint8_t nargs;  // DBCalcNArgs
    uint8_t minArgs;
    uint8_t maxArgs;  // 0 with minArgs above 0: no upper limit
    Pattern pattern;
};

constexpr OpcodeRow kOpcodeTable[] = {
    {0, 8, 0, 0, Pattern::kNone},
    {16, 0, 0, 0, Pattern::kNone},
    {17, 0, 0, 0, Pattern::kNone},
    {18, 0, 0, 0, Pattern::kNone},
    {19, 0, 0, 0, Pattern::kNone},
    {20, 0, 0, 0, Pattern::kNone},
    {21, 0, 0, 0, Pattern::kNone},
    {22, 8, 0, 0, Pattern::kNone},
    {23, 8, 0, 0, Pattern::kNone},
    {24, 8, 0, 0, Pattern::kNone},
    {25, 8, 0, 0, Pattern::kNone},
    {26, 8, 0, 0, Pattern::kNone},
    {27, 8, 0, 0, Pattern::kNone},
    {28, 8, 0, 0, Pattern::kNone},
    {29, 7, 0, 0, Pattern::kNone},
    {30, 1, 1, 1, Pattern::kX},
    {31, 3, 2, 2, Pattern::kNone},
    {32, 3, 2, 2, Pattern::kNone},
    {33, 3, 2, 2, Pattern::kNone},
    {34, 0, 0, 0, Pattern::kFresh},
    {35, 0, 0, 0, Pattern::kFresh},
    {36, 0, 0, 0, Pattern::kFresh},
    {37, 3, 2, 2, Pattern::kXY},
    {38, 3, 2, 2, Pattern::kXY},
    {39, 3, 2, 2, Pattern::kXY},
    {40, 3, 2, 2, Pattern::kXY},
    {41, 3, 2, 2, Pattern::kXY},
    {42, 3, 2, 2, Pattern::kXY},
    {43, 3, 2, 2, Pattern::kXY},
    {44, 1, 1, 1, Pattern::kX},
    {45, 1, 1, 1, Pattern::kX},
    {46, 1, 1, 1, Pattern::kX},
    {47, 1, 1, 1, Pattern::kX},
    {48, 1, 1, 1, Pattern::kX},
    {49, 0, 0, 0, Pattern::kFresh},
    {50, 3, 2, 2, Pattern::kXY},
    {51, 1, 1, 1, Pattern::kX},
    {52, 1, 1, 1, Pattern::kX},
    {53, 3, 2, 2, Pattern::kXY},
    {54, 1, 1, 1, Pattern::kX},
    {55, 1, 1, 1, Pattern::kX},
    {56, 1, 1, 1, Pattern::kX},
    {57, 1, 1, 1, Pattern::kX},
    {58, 1, 1, 1, Pattern::kX},
    {59, 7, 1, 2, Pattern::kNone},
    {60, 3, 2, 2, Pattern::kXY},
    {61, 8, 0, 0, Pattern::kNone},
    {62, 1, 1, 1, Pattern::kX},
    {63, 3, 2, 2, Pattern::kXY},
    {65, 3, 2, 2, Pattern::kXY},
    {66, 3, 2, 2, Pattern::kXY},
    {67, 3, 2, 2, Pattern::kXY},
    {68, 3, 2, 2, Pattern::kXY},
    {69, 3, 2, 2, Pattern::kXY},
    {70, 3, 2, 2, Pattern::kXY},
    {71, 3, 2, 2, Pattern::kXY},
    {72, 3, 2, 2, Pattern::kXY},
    {73, 3, 2, 2, Pattern::kXY},
    {74, 8, 0, 0, Pattern::kX},
    {75, 8, 0, 0, Pattern::kNone},
    {76, 8, 0, 0, Pattern::kNone},
    {77, 8, 0, 0, Pattern::kNone},
    {78, 1, 1, 1, Pattern::kX},
    {79, 8, 0, 0, Pattern::kX},
    {80, 3, 2, 2, Pattern::kXY},
    {81, 3, 2, 2, Pattern::kXY},
    {82, 1, 1, 1, Pattern::kX},
    {83, 1, 1, 1, Pattern::kX},
    {84, 1, 1, 1, Pattern::kX},
    {85, 1, 1, 1, Pattern::kX},
    {86, 1, 1, 1, Pattern::kX},
    {87, 3, 2, 2, Pattern::kXY},
    {88, 5, 3, 3, Pattern::kXYZ},
    {89, 3, 2, 2, Pattern::kXY},
    {90, 3, 2, 2, Pattern::kXY},
    {91, 5, 3, 3, Pattern::kXYZ},
    {92, 3, 2, 2, Pattern::kXY},
    {93, 3, 2, 2, Pattern::kXY},
    {94, 5, 3, 3, Pattern::kXYZ},
    {95, 3, 2, 2, Pattern::kXY},
    {96, 3, 2, 2, Pattern::kXY},
    {97, 6, 4, 4, Pattern::kXYZW},
    {98, 6, 4, 4, Pattern::kXYZW},
    {99, 7, 2, 0, Pattern::kNone},
    {100, 1, 1, 1, Pattern::kX},
    {101, 3, 2, 2, Pattern::kXY},
    {102, 3, 2, 2, Pattern::kXY},
    {104, 1, 1, 1, Pattern::kX},
    {105, 1, 1, 1, Pattern::kX},
    {106, 1, 1, 1, Pattern::kX},
    {107, 1, 1, 1, Pattern::kX},
    {108, 1, 1, 1, Pattern::kX},
    {109, 1, 1, 1, Pattern::kX},
    {110, 1, 1, 1, Pattern::kX},
    {111, 3, 2, 2, Pattern::kXY},
    {112, 5, 3, 3, Pattern::kXYZ},
    {113, 1, 1, 1, Pattern::kX},
    {114, 1, 1, 1, Pattern::kX},
    {115, 1, 1, 1, Pattern::kX},
    {116, 1, 1, 1, Pattern::kX},
    {117, 1, 1, 1, Pattern::kX},
    {118, 1, 1, 1, Pattern::kX},
    {119, 1, 1, 1, Pattern::kX},
    {120, 3, 2, 2, Pattern::kXY},
    {121, 1, 1, 1, Pattern::kX},
    {122, 1, 1, 1, Pattern::kX},
    {123, 1, 1, 1, Pattern::kX},
    {124, 1, 1, 1, Pattern::kX},
    {125, 5, 3, 3, Pattern::kXYZ},
    {126, 3, 2, 2, Pattern::kXY},
    {127, 7, 1, 0, Pattern::kNone},
    {128, 7, 1, 0, Pattern::kNone},
    {129, 7, 1, 0, Pattern::kNone},
    {130, 7, 1, 0, Pattern::kNone},
    {131, 7, 1, 0, Pattern::kNone},
    {132, 7, 1, 0, Pattern::kNone},
    {133, 7, 1, 0, Pattern::kNone},
    {134, 4, 2, 2, Pattern::kXfEnvYfFlag},
    {135, 7, 1, 0, Pattern::kNone},
    {136, 2, 1, 1, Pattern::kXfEnvFlag},
    {137, 4, 2, 2, Pattern::kXfEnvYFlagAcc},
    {138, 2, 1, 1, Pattern::kXfEnvFlag},
    {139, 4, 2, 2, Pattern::kXfEnvYFlag},
    {140, 5, 3, 3, Pattern::kXYZ},
    {141, 4, 2, 2, Pattern::kXfEnvYFlag},
    {142, 5, 3, 3, Pattern::kXYZ},
    {143, 5, 3, 3, Pattern::kXYZ},
    {148, 1, 1, 1, Pattern::kX},
    {149, 1, 1, 1, Pattern::kX},
    {150, 1, 1, 1, Pattern::kX},
    {151, 0, 0, 0, Pattern::kFresh},
    {152, 1, 1, 1, Pattern::kX},
    {153, 1, 1, 1, Pattern::kX},
    {154, 1, 1, 1, Pattern::kX},
    {155, 8, 0, 0, Pattern::kNone},
    {157, 1, 1, 1, Pattern::kX},
    {158, 1, 1, 1, Pattern::kX},
    {160, 7, 1, 0, Pattern::kNone},
    {161, 7, 1, 0, Pattern::kNone},
    {162, 7, 2, 3, Pattern::kNone},
    {163, 3, 2, 2, Pattern::kXY},
    {164, 3, 2, 2, Pattern::kXY},
    {165, 3, 2, 2, Pattern::kXY},
    {166, 3, 2, 2, Pattern::kXY},
    {167, 5, 3, 3, Pattern::kXYZ},
    {168, 7, 1, 2, Pattern::kNone},
    {169, 7, 1, 3, Pattern::kNone},
    {170, 0, 0, 0, Pattern::kFresh},
    {171, 0, 0, 0, Pattern::kFresh},
    {172, 0, 0, 0, Pattern::kFresh},
    {173, 0, 0, 0, Pattern::kFresh},
    {174, 0, 0, 0, Pattern::kFresh},
    {175, 0, 0, 0, Pattern::kFresh},
    {176, 0, 0, 0, Pattern::kFresh},
    {177, 0, 0, 0, Pattern::kFresh},
    {178, 0, 0, 0, Pattern::kFresh},
    {179, 0, 0, 0, Pattern::kFresh},
    {180, 0, 0, 0, Pattern::kFresh},
    {181, 0, 0, 0, Pattern::kFresh},
    {182, 0, 0, 0, Pattern::kFresh},
    {183, 0, 0, 0, Pattern::kFresh},
    {184, 0, 0, 0, Pattern::kFresh},
    {185, 0, 0, 0, Pattern::kFresh},
    {186, 7, 1, 2, Pattern::kNone},
    {187, 1, 1, 1, Pattern::kX},
    {188, 0, 0, 0, Pattern::kFresh},
    {189, 0, 0, 0, Pattern::kFresh},
    {190, 0, 0, 0, Pattern::kFresh},
    {191, 0, 0, 0, Pattern::kFresh},
    {192, 0, 0, 0, Pattern::kFresh},
    {193, 0, 0, 0, Pattern::kFresh},
    {194, 0, 0, 0, Pattern::kFresh},
    {195, 0, 0, 0, Pattern::kFresh},
    {196, 0, 0, 0, Pattern::kFresh},
    {197, 0, 0, 0, Pattern::kFresh},
    {198, 0, 0, 0, Pattern::kFresh},
    {199, 0, 0, 0, Pattern::kFresh},
    {200, 0, 0, 0, Pattern::kFresh},
    {220, 8, 0, 0, Pattern::kNone},
    {221, 8, 0, 0, Pattern::kNone},
    {222, 8, 0, 0, Pattern::kNone},
    {223, 8, 0, 0, Pattern::kNone},
    {224, 7, 1, 2, Pattern::kNone},
    {225, 7, 2, 2, Pattern::kNone},
    {226, 1, 1, 1, Pattern::kX},
    {227, 8, 0, 0, Pattern::kNone},
    {228, 8, 0, 0, Pattern::kNone},
    {230, 1, 1, 1, Pattern::kX},
    {231, 1, 1, 1, Pattern::kX},
    {232, 3, 2, 2, Pattern::kXY},
    {233, 1, 1, 1, Pattern::kX},
    {234, 3, 2, 2, Pattern::kXY},
    {235, 1, 1, 1, Pattern::kX},
    {236, 5, 3, 3, Pattern::kXYZ},
    {237, 1, 1, 1, Pattern::kX},
    {238, 1, 1, 1, Pattern::kX},
    {239, 1, 1, 1, Pattern::kX},
    {240, 1, 1, 1, Pattern::kX},
    {241, 1, 1, 1, Pattern::kX},
    {242, 1, 1, 1, Pattern::kX},
    {243, 5, 3, 3, Pattern::kXYZ},
    {244, 3, 2, 2, Pattern::kXY},
    {300, 0, 0, 0, Pattern::kNone},
    {301, 0, 0, 0, Pattern::kNone},
    {302, 8, 0, 0, Pattern::kNone},
    {303, 8, 0, 0, Pattern::kNone},
    {304, 8, 0, 0, Pattern::kNone},
    {305, 8, 0, 0, Pattern::kNone},
    {306, 8, 0, 0, Pattern::kNone},
    {307, 8, 0, 0, Pattern::kNone},
    {308, 0, 0, 0, Pattern::kNone},
    {2300, 7, 1, 2, Pattern::kNone},
    {2301, 7, 2, 4, Pattern::kNone},
    {2900, 0, 0, 0, Pattern::kFreshEnv},
    {3200, 1, 1, 1, Pattern::kXEnv},
    {3201, 1, 1, 1, Pattern::kXEnv},
    {3202, 1, 1, 1, Pattern::kXEnv},
    {3203, 1, 1, 1, Pattern::kXEnv},
};

constexpr uint16_t kOpcodeLimit = 3204;

// Row index by opcode (-1 for none), built once.
const std::array<int16_t, kOpcodeLimit>& RowIndex() {
    static const std::array<int16_t, kOpcodeLimit> index = [] {
        std::array<int16_t, kOpcodeLimit> built;
        built.fill(-1);
        for (size_t i = 0; i < std::size(kOpcodeTable); ++i)
            built[kOpcodeTable[i].opcode] = static_cast<int16_t>(i);
        return built;
    }();
    return index;
}

const OpcodeRow* FindRow(uint16_t opcode) {
    if (opcode >= kOpcodeLimit) return nullptr;
    const int16_t row = RowIndex()[opcode];
    return row < 0 ? nullptr : &kOpcodeTable[row];
}

// The operand counts OperandsReadAfterFirst gives, by opcode, made as the program starts: the
// patterns of methods called on the first operand with the others as constant references.
// The number operators, Mod and Round are left out: the loop's number paths take them first.
constexpr size_t kReadAfterFirstSize = 256;
const std::array<uint8_t, kReadAfterFirstSize> kReadAfterFirst = [] {
    std::array<uint8_t, kReadAfterFirstSize> t{};
    for (const OpcodeRow& row : kOpcodeTable) {
        if (row.opcode >= kReadAfterFirstSize) continue;
        if ((row.opcode >= 37 && row.opcode <= 40) || (row.opcode >= 65 && row.opcode <= 73) || row.opcode == 43 ||
            row.opcode == 50)
            continue;
        if (row.pattern == Pattern::kXY) t[row.opcode] = 2;
        if (row.pattern == Pattern::kXYZ) t[row.opcode] = 3;
        if (row.pattern == Pattern::kXYZW) t[row.opcode] = 4;
    }
    return t;
}();

int OperandCount(Pattern pattern) {
    switch (pattern) {
    case Pattern::kNone:
    case Pattern::kFresh:
    case Pattern::kFreshEnv: return 0;
    case Pattern::kX:
    case Pattern::kXEnv:
    case Pattern::kXfEnvFlag: return 1;
    case Pattern::kXY:
    case Pattern::kXfEnvYfFlag:
    case Pattern::kXfEnvYFlag:
    case Pattern::kXfEnvYFlagAcc: return 2;
    case Pattern::kXYZ: return 3;
    case Pattern::kXYZW: return 4;
    }
    return 0;
}

bool FieldFirst(Pattern pattern) {
    return pattern == Pattern::kXfEnvFlag || pattern == Pattern::kXfEnvYfFlag || pattern == Pattern::kXfEnvYFlag ||
           pattern == Pattern::kXfEnvYFlagAcc;
}

// The patterns whose functions read the evaluation environment.
bool UsesEnvironment(Pattern pattern) {
    return pattern == Pattern::kXEnv || pattern == Pattern::kFreshEnv || FieldFirst(pattern);
}

// The record functions whose node keeps what the method left on failure: 134, 137, 139, 141.
bool KeepsNodeOnError(uint16_t opcode) { return opcode == 134 || opcode == 137 || opcode == 139 || opcode == 141; }

// Raises (or with force sets) the precision of the value's number.
void SetNumberPrecision(DBDataArg& node, int32_t precision, bool force) {
    const FixPt& number = node.Value().GetAsNumber();
    if (force ? number.GetPrecision() != precision : number.GetPrecision() < precision)
        const_cast<FixPt&>(number).SetPrecision(precision);  // the value's own cached number
}

// The value node's method for an opcode; 1224 for one not implemented here.
DBError CallMethod(uint16_t opcode, DBDataArg& x, DBDataArg* y, DBDataArg* z, DBDataArg* w) {
    switch (opcode) {
    case 34: return x.True();
    case 35: return x.False();
    case 37: return x.Add(*y);
    case 38: return x.Subtract(*y);
    case 39: return x.Multiply(*y);
    case 40: return x.Divide(*y);
    case 41: return x.Power(*y);
    case 42: return x.Div(*y);
    case 43: return x.Mod(*y);
    case 44: return x.Negate();
    case 45: return x.Abs();
    case 46: return x.Exp();
    case 47: return x.Int();
    case 49: return x.Random();
    case 50: return x.Round(*y);
    case 51: return x.Sign();
    case 52: return x.Sqrt();
    case 53: return x.Truncate(*y);
    case 54: return x.Floor();
    case 55: return x.Ceiling();
    case 56: return x.Lg();
    case 57: return x.Ln();
    case 58: return x.Log();
    case 60: return x.Combination(*y);
    case 48: return x.GetAsText();
    case 62: return x.GetAsBoolean();
    case 63: return x.GetValue(*y);
    case 65: return x.IsLessThan(*y);
    case 66:
    case 67: return x.IsLessThanOrEql(*y);
    case 68: return x.IsEqual(*y);
    case 69:
    case 70: return x.IsNotEqual(*y);
    case 71:
    case 72: return x.IsGrtrThanOrEql(*y);
    case 73: return x.IsGrtrThan(*y);
    case 78: return x.IsEmpty();
    case 104: return x.GetAsNumber();
    case 105: return x.GetAsTimestamp();
    case 106: return x.GetAsTime();
    case 107: return x.GetAsDate();
    // Number, financial, date and time functions.
    case 112: return x.Date(*y, *z);
    case 113: return x.Day();
    case 114: return x.DayName();
    case 115: return x.DayOfWeek();
    case 116: return x.DayOfYear();
    case 117: return x.Month();
    case 118: return x.MonthName();
    case 119: return x.WeekOfYear();
    case 120: return x.WeekOfYearFiscal(*y);
    case 121: return x.Year();
    case 122: return x.Hour();
    case 123: return x.Minute();
    case 124: return x.Seconds();
    case 125: return x.Time(*y, *z);
    case 126: return x.Timestamp(*y);
    case 140: return x.Fv(*y, *z);
    case 142: return x.Pmt(*y, *z);
    case 143: return x.Pv(*y, *z);
    case 148: return x.ATan();
    case 149: return x.Cos();
    case 150: return x.Degrees();
    case 151: return x.Pi();
    case 152: return x.Radians();
    case 153: return x.Sin();
    case 154: return x.Tan();
    case 157: return x.ACos();
    case 158: return x.ASin();
    case 188: return x.NextLower();
    case 189: return x.Higher();
    // Text, text formatting and Japanese functions.
    case 36: return x.ParagraphSign();
    case 80: return x.Concat(*y);
    case 81: return x.Exact(*y);
    case 82: return x.Length();
    case 83: return x.WordCount();
    case 84: return x.Lower();
    case 85: return x.Upper();
    case 86: return x.Proper();
    case 87: return x.Left(*y);
    case 88: return x.Middle(*y, *z);
    case 89: return x.Right(*y);
    case 90: return x.LeftWords(*y);
    case 91: return x.MiddleWords(*y, *z);
    case 92: return x.RightWords(*y);
    case 93: return x.LeftValues(*y);
    case 94: return x.MiddleValues(*y, *z);
    case 95: return x.RightValues(*y);
    case 96: return x.PatternCount(*y);
    case 97: return x.Position(*y, *z, *w);
    case 98: return x.Replace(*y, *z, *w);
    case 100: return x.Trim();
    case 101: return x.Filter(*y);
    case 102: return x.FilterValues(*y);
    case 108: return x.GetAsSVG();
    case 109: return x.GetAsCSS();
    case 110: return x.ValueCount();
    case 111: return x.SerialIncrement(*y);
    case 163: return x.TextSize(*y);
    case 164: return x.TextColor(*y);
    case 165: return x.TextStyleAdd(*y);
    case 166: return x.TextStyleRemove(*y);
    case 167: return x.Rgb(*y, *z);
    case 170: return x.Plain();
    case 171: return x.Bold();
    case 172: return x.Italic();
    case 173: return x.Underline();
    case 174: return x.Condense();
    case 175: return x.Extend();
    case 176: return x.Strikethrough();
    case 177: return x.SmallCaps();
    case 178: return x.Superscript();
    case 179: return x.Subscript();
    case 180: return x.Uppercase();
    case 181: return x.Lowercase();
    case 182: return x.Titlecase();
    case 183: return x.WordUnderline();
    case 184: return x.DoubleUnderline();
    case 185: return x.AllStyles();
    case 187: return x.TextFormatRemove();
    case 190: return x.Roman();
    case 191: return x.Greek();
    case 192: return x.Cyrillic();
    case 193: return x.CentralEurope();
    case 194: return x.Shift_JIS();
    case 195: return x.TraditionalChinese();
    case 196: return x.SimplifiedChinese();
    case 197: return x.OEM();
    case 198: return x.Symbol();
    case 199: return x.Other();
    case 200: return x.HighlightYellow();
    case 226: return x.Quote();
    case 230: return x.DayNameJ();
    case 231: return x.MonthNameJ();
    case 232: return x.YearName(*y);
    case 233: return x.LunarDate();
    case 234: return x.SolarDate(*y);
    case 235: return x.KanjiNumeral();
    case 236: return x.NumToJText(*y, *z);
    case 237: return x.Katakana();
    case 238: return x.Hiragana();
    case 239: return x.KanaHankaku();
    case 240: return x.KanaZenkaku();
    case 241: return x.RomanHankaku();
    case 242: return x.RomanZenkaku();
    case 243: return x.TrimAll(*y, *z);
    case 244: return x.External(*y);
    default: return DBError::kCalculationUndefined;
    }
}

}  // namespace

int DBCalcSolver::OperandsReadAfterFirst(uint16_t opcode) {
    return opcode < kReadAfterFirstSize ? kReadAfterFirst[opcode] : 0;
}

DBCalcNArgs DBCalcSolver::GetNumberOfArgs(uint16_t opcode) {
    const OpcodeRow* row = FindRow(opcode);
    return row ? static_cast<DBCalcNArgs>(row->nargs) : kDBNotAnOpcode;
}

int DBCalcSolver::Arity(DBCalcNArgs nargs) {
    static constexpr int kArity[] = {0, 1, 1, 2, 2, 3, 4};
    return nargs >= 0 && nargs <= 6 ? kArity[nargs] : -1;
}

void DBCalcParse::GetMinMaxArgs(uint16_t opcode, uint16_t& minArgs, uint16_t& maxArgs) {
    const OpcodeRow* row = FindRow(opcode);
    minArgs = row ? row->minArgs : 0;
    maxArgs = row ? row->maxArgs : 0;
}

DBError DBCalcSolver::DefaultSolvePolish(uint16_t opcode, const DBError&, bool& nonEmpty, uint16_t access) {
    mEnvDirty = true;
    const OpcodeRow* row = FindRow(opcode);
    if (!row || row->pattern == Pattern::kNone) return DBError::kCalculationUndefined;
    const Pattern pattern = row->pattern;
    const int count = OperandCount(pattern);
    const bool keepsNode = KeepsNodeOnError(opcode);
    const bool blanksNode = opcode == 136 || opcode == 138;

    // Operands off the stack, the last first; operands[0] is x.
    DBDataArg* operands[4] = {};
    DBCalc* failed = nullptr;
    int missing = -1;
    for (int i = count - 1; i >= 0; --i) {
        DBCalc* node = mEnv.PopOperand();
        DBDataArg* value = (node ? node->AsDataArg() : nullptr);
        if (!value) {
            failed = node;
            missing = i;
            break;
        }
        operands[i] = value;
    }
    if (missing >= 0) {
        if (keepsNode || blanksNode) {
            // The record functions report a missing field as missing: 102, and a result.
            DBDataArg* x = operands[0];
            if (missing == 0) {
                FreeArg(failed);
                x = nullptr;
            } else {
                FreeArg(failed);  // y was not a value
                // x is still on the stack: take it as the result.
                DBCalc* node = mEnv.PopOperand();
                x = (node ? node->AsDataArg() : nullptr);
                if (!x) FreeArg(node);
            }
            for (int i = 1; i < count; ++i) GiveBack(operands[i]);
            if (blanksNode) {
                if (!x) x = GetConstantArg();
                x->SetToQuestion();
            }
            if (x) mEnv.PushOperand(x);
            return DBError::kFieldMissing;
        }
        FreeArg(failed);
        for (int i = missing + 1; i < count; ++i) GiveBack(operands[i]);
        return -1;
    }

    // The method writes its result into the first operand's node: a bound read becomes a copy.
    DBDataArg* x = mLiveBound && count > 0 ? OwnOperand(operands[0]) : operands[0];
    if (pattern == Pattern::kFresh || pattern == Pattern::kFreshEnv) x = GetConstantArg();

    const int32_t precision = mEnv.CurrentPrecision();
    if (!blanksNode) {
        // Precision 16 is every number's least, so there is nothing to raise to it.
        if (keepsNode)
            SetNumberPrecision(*x, precision, true);
        else if (precision > FixPt::kMinPrecision)
            SetNumberPrecision(*x, precision, false);
    }

    DBError error = 0;
    bool called = false;
    if (FieldFirst(pattern) &&
        (!x->HoldsFieldValue() || (pattern == Pattern::kXfEnvYfFlag && !operands[1]->HoldsFieldValue()))) {
        error = DBError::kFieldMissing;
        if (blanksNode) x->SetToQuestion();
    } else {
        if (opcode == 62 || opcode == 78 || opcode == 3201) nonEmpty = true;
        bool localFlag = nonEmpty;
        error = UsesEnvironment(pattern) ? CallEnvMethod(opcode, *x, operands[1], localFlag, access)
                                         : CallMethod(opcode, *x, operands[1], operands[2], operands[3]);
        if (localFlag) nonEmpty = true;
        called = true;
    }
    for (int i = 1; i < count; ++i) GiveBack(operands[i]);
    if (called && error != 0 && !keepsNode) x->SetToQuestion();
    mEnv.PushOperand(x);
    return error;
}

// ---- The evaluation state ----------------------------------------------------------------

HBSerialKey<5> DBExpressionEnv::KUnknownSerial() {
    HBSerialKey<5> key;
    key = KUnknown;
    return key;
}

const DBCursor* DBExpressionEnv::GetCursor(const HBSerialKey<5>& occurrence) const {
    return mCursor ? &DBCursor::Choose(*mCursor, mCursor2, occurrence) : nullptr;
}

DBPolishEnv::DBPolishEnv() { Restart(); }

DBPolishEnv::~DBPolishEnv() { Clear(false, nullptr); }

void DBPolishEnv::Restart() {
    mMarks.assign(1, 1);
    mOperands.assign(1, nullptr);
    mPrecisions.assign(1, kDefaultPrecision);
}

DBCalc* DBPolishEnv::PopOperand() {
    if (mOperands.size() <= 1) return nullptr;  // the bottom entry stays
    DBCalc* node = mOperands.back();
    mOperands.pop_back();
    return node;
}

bool DBPolishEnv::InStartState() const {
    return mOperands.size() == 1 && !mOperands[0] && mMarks.size() == 1 && mMarks[0] == 1 &&
           mPrecisions.size() == 1 && mPrecisions[0] == kDefaultPrecision && mFrames.empty() && mCounts.empty() &&
           mOpcodes.empty() && mSavedErrors.empty() && mFramesEntered == 0 && mReadsPastEnd == 0 &&
           mPendingReads == 0 && mStreamEnd == -2 && !mMalformed;
}

void DBPolishEnv::Clear(bool restart, DBCalcSolver* solver) {
    // The end of an evaluation: the formula's own frame still open, the operands (the result
    // among them) to go back. Each stack is left as the start state has it. (The start state
    // has no frame open, so it is asked after.)
    if (restart && solver && mFrames.size() == 1 && !mFrames[0].mBody && mOpcodes.empty() && mCounts.empty() &&
        mMarks.size() == 1 && mPrecisions.size() == 1 && mSavedErrors.empty() && !mOperands.empty()) {
        // Only what an evaluation leaves: the operands it pushed, its one frame, the bottom
        // mark and precision, the read bounds.
        for (DBCalc* node : mOperands)
            if (node) solver->FreeArg(node);
        mOperands.resize(1);
        mOperands[0] = nullptr;
        mFrames.clear();
        mMarks[0] = 1;
        mPrecisions[0] = kDefaultPrecision;
        mFramesEntered = 0;
        mReadsPastEnd = 0;
        mPendingReads = 0;
        mStreamEnd = -2;
        mMalformed = false;
        return;
    }
    // Cleared once more before and after each evaluation: nothing to do in the start state.
    if (restart && InStartState()) return;
    for (DBCalc* node : mOperands) {
        if (!node) continue;
        if (solver)
            solver->FreeArg(node);
        else
            delete node;
    }
    mOperands.clear();
    while (!mFrames.empty()) {
        const Frame frame = mFrames.back();
        mFrames.pop_back();
        // A function's frame owns its argument bindings: kept for the next evaluation while
        // the environment goes on, deleted with it.
        if (frame.mBody && frame.mBindings) {
            if (restart) {
                KeepBindings(frame.mBindings, solver);
            } else {
                frame.mBindings->Clear(solver);
                delete frame.mBindings;
            }
        }
    }
    if (!restart) TrimSpareBindings(0);
    mMarks.clear();
    mCounts.clear();
    mOpcodes.clear();
    mPrecisions.clear();
    mSavedErrors.clear();
    mFramesEntered = 0;
    ResetReadBounds();
    if (restart) Restart();
}

DBBindingEnv* DBPolishEnv::TakeBindings() {
    if (mSpareBindings.empty()) return new DBBindingEnv;
    DBBindingEnv* bindings = mSpareBindings.back();
    mSpareBindings.pop_back();
    return bindings;
}

void DBPolishEnv::KeepBindings(DBBindingEnv* bindings, DBCalcSolver* solver) {
    if (!bindings) return;
    bindings->Clear(solver);
    mSpareBindings.push_back(bindings);
}

void DBPolishEnv::TrimSpareBindings(size_t count) {
    while (mSpareBindings.size() > count) {
        delete mSpareBindings.back();
        mSpareBindings.pop_back();
    }
}

int DBPolishEnv::CountsOwned(uint16_t opcode) {
    switch (opcode) {
    case 220: return 2;
    case 505:
    case 506: return 3;  // the argument count, then the function's entry in two words
    case 76:
    case 77:
    case 221:
    case 500:
    case 502:
    case 504:
    case 509:
    case 510:
    case 512:
    case 513:
    case 514:
    case 515:
    case 516:
    case 529:
    case 530:
    case 531:
    case 2600:
    case 2601: return 1;
    default: return 0;
    }
}

void DBPolishEnv::ExitFunction(DBCalcSolver* solver) {
    if (mFrames.empty()) return;
    const Frame frame = mFrames.back();
    mFrames.pop_back();
    if (frame.mBody) KeepBindings(frame.mBindings, solver);
    while (mOpcodes.size() > frame.mMark) {
        const int owned = CountsOwned(mOpcodes.back());
        mOpcodes.pop_back();
        if (!mMarks.empty()) mMarks.pop_back();
        for (int i = 0; i < owned && !mCounts.empty(); ++i) mCounts.pop_back();
    }
}

// ---- The solver --------------------------------------------------------------------------

DBCalcSolver::DBCalcSolver(const DBFileUser* fileUser) : DBExpressionEnv(fileUser) {}

DBCalcSolver::~DBCalcSolver() {
    mEnv.Clear(false, nullptr);
    mReadEnv.Clear(false, nullptr);
    for (DBConstantArg* node : mPool) delete node;
    for (DBDataArg* node : mBoundPool) delete node;
}

void DBCalcSolver::Clear() {
    // Most evaluations leave nothing but the caller's settings to drop: the rest, when there
    // is any, is let go below in its order.
    if (!mSelf.IsSet() && !mBindings && !mEnvDirty && !mReadEnvDirty && mPeakBodyFrames == 0 && mPeakValues == 0 &&
        mFrameValues == 0 && mPoolRoom == kMaxPooledArgs && mPool.size() <= kMaxPooledArgs &&
        mEnv.CountSpareBindings() == 0) {
        assert(mEnv.InStartState());
        mCursor = nullptr;
        mCursor2 = nullptr;
        mRepetition = 1;
        mKeepRepetition = false;
        mStream = nullptr;
        mLiveBound = 0;
        return;
    }
    ClearAll();
}

[[gnu::noinline]] void DBCalcSolver::ClearAll() {
    mCursor = nullptr;
    mCursor2 = nullptr;
    mRepetition = 1;
    mKeepRepetition = false;
    if (mSelf.IsSet()) mSelf.Set(nullptr, nullptr, nullptr);
    mStream = nullptr;
    if (mBindings) mBindings->Clear(this);
    mBindings = nullptr;
    ClearEnv();
    mLiveBound = 0;
    if (mReadEnvDirty) {
        mReadEnv.Clear(true, this);
        mReadEnvDirty = false;
    }
    // The frames and values of the last evaluation stay for the next, and no more: a deep
    // recursion run again finds them, an evaluation after it that needs fewer lets the rest go.
    mEnv.TrimSpareBindings(mPeakBodyFrames);
    const size_t keep = std::max(kMaxPooledArgs, mPeakValues);
    while (mPool.size() > keep) {
        delete mPool.back();
        mPool.pop_back();
    }
    mPoolRoom = keep;
    mPeakBodyFrames = 0;
    mPeakValues = 0;
    mFrameValues = 0;
}

DBConstantArg* DBCalcSolver::GetConstantArg() const {
    if (mPool.empty()) return new DBConstantArg(mFileUser, static_cast<uint16_t>(DBDataArg::kTextOp));
    DBConstantArg* node = mPool.back();
    mPool.pop_back();
    // An empty text of the file user's locale and fonts, as FreeArg left it; a node pooled
    // otherwise (no file user then) is translated from the system locale.
    DBData& data = node->Value();
    if (mFileUser && data.mFileUser != mFileUser) {
        data.SetLocale(SystemLocaleValue());
        data.Translate(mFileUser, kDBText, Locale::kSystem);
    }
    node->SetOpcode(DBDataArg::kTextOp);
    return node;
}

bool DBCalcSolver::FileLocaleIsSystem() const {
    // Equivalence is a property of the two locales' records, so it is worked out again only
    // when the file's locale is another record or in another state.
    const Locale& locale = mFileUser->GetLocale();
    const International* international = locale.operator->();
    const int32_t variation = locale.GetVariation();
    if (!mLocaleChecked || international != mCheckedInternational || variation != mCheckedVariation) {
        mSystemEquivalent = SystemLocaleValue().Equivalent(locale);
        mCheckedInternational = international;
        mCheckedVariation = variation;
        mLocaleChecked = true;
    }
    return mSystemEquivalent;
}

void DBCalcSolver::FreeArg(DBCalc* node) const {
    if (!node) return;
    const uint16_t opcode = node->GetOpcode();
    DBDataArg* value = opcode >= 16 && opcode <= 19 ? node->AsDataArg() : nullptr;
    DBConstantArg* constant = value ? value->AsPoolable() : nullptr;
    if (!constant || mPool.size() >= mPoolRoom) {
        delete node;
        return;
    }
    DBData& data = constant->Value();
    data.Clear(kDBText);
    // The number goes back to the precision a new node's has: functions that make their
    // value in the node (Pi, Random) take its precision.
    if (data.mNumber.GetPrecision() != FixPt::kMinPrecision) data.mNumber = FixPt();
    data.mNumber.SetExtraPrecision(FixPt::kDefaultExtraPrecision);
    constant->SetFormatOptions(0);
    constant->FieldSpec().SetTableKey(KUnknown);
    if (mFileUser && !data.mIsFindRequest) {
        // Pooled straight in the state a translation of an empty text from the system locale
        // to the file user's leaves, so that taking it back costs nothing: the file's locale
        // (kept in place when it is already the value's), its fonts, and the text made
        // current when the two locales differ.
        data.SetLocale(mFileUser->GetLocale());
        data.mFileUser = mFileUser;
        data.mFontFileUser = mFileUser;
        if (data.mTextValid && !FileLocaleIsSystem()) data.mCurrentType = kDBText;
    } else {
        data.SetLocale(SystemLocaleValue());
    }
    mPool.push_back(constant);
}

void DBCalcSolver::Reset(const HBSerialKey<5>& table, SwapIStream* stream) {
    mTable = table;
    mHasContextTable = table != KUnknown;
    mEvaluateWhenEmpty = true;
    mMoreRepetitions = false;
    mStream = stream;
    mBindings = nullptr;
}

BufferSwapIStream& DBCalcSolver::OwnStream(const char* begin, const char* end) {
    // Most evaluations give a formula at a place it was given at before: found at one of the
    // place's two slots, its bytes compared, it is taken here; every other case, and the
    // first call, go the long way.
    if (mOwnStream && !mKeptPlaces.empty() && begin && end > begin) {
        const size_t size = static_cast<size_t>(end - begin);
        const uint64_t mixed = reinterpret_cast<uintptr_t>(begin) * 0x9E3779B97F4A7C15ull;
        const KeptPlace* place = &mKeptPlaces[size_t(mixed >> (64 - kKeptPlaceBits))];
        if (place->mBegin != begin || place->mSize != size || !place->mForm)
            place = &mKeptPlaces[size_t(mixed >> (64 - 2 * kKeptPlaceBits)) & ((size_t(1) << kKeptPlaceBits) - 1)];
        if (place->mBegin == begin && place->mSize == size && place->mForm &&
            std::memcmp(place->mBytes, begin, size) == 0) {
            mOwnStream->Reset(begin, end);
            DecodedFormula* const form = place->mForm;
            form->mLastUse = ++mDecodedTurn;
            mLastForm = form;
            mOwnDecoded = form;
            return *mOwnStream;
        }
    }
    return FindOwnStream(begin, end);
}

[[gnu::noinline]] BufferSwapIStream& DBCalcSolver::FindOwnStream(const char* begin, const char* end) {
    if (!mOwnStream)
        mOwnStream = std::make_unique<BufferSwapIStream>(begin, end);
    else
        mOwnStream->Reset(begin, end);
    mOwnDecoded = nullptr;
    const size_t size = begin && end > begin ? static_cast<size_t>(end - begin) : 0;
    if (size == 0 || size > kMaxDecodedBytes) return *mOwnStream;
    // The formula's decoded form, found by its bytes: asked of the two slots the place they
    // were given at may be kept in (two choices, so that places crowding one slot still find
    // room), of the last formula taken, then of the table.
    const std::string_view bytes(begin, size);
    if (mKeptPlaces.empty()) mKeptPlaces.resize(size_t(1) << kKeptPlaceBits);
    const uint64_t mixed = reinterpret_cast<uintptr_t>(begin) * 0x9E3779B97F4A7C15ull;
    const size_t mask = (size_t(1) << kKeptPlaceBits) - 1;
    KeptPlace* const places[2] = {&mKeptPlaces[size_t(mixed >> (64 - kKeptPlaceBits))],
                                  &mKeptPlaces[size_t(mixed >> (64 - 2 * kKeptPlaceBits)) & mask]};
    const auto at = [&](const KeptPlace& place) {
        return place.mForm && place.mBegin == begin && place.mSize == size && place.mForm->mBytes == bytes;
    };
    DecodedFormula* form = nullptr;
    if (at(*places[0]))
        form = places[0]->mForm;
    else if (at(*places[1]))
        form = places[1]->mForm;
    const bool placed = form != nullptr;
    if (!form && mLastForm && mLastForm->mBytes == bytes) form = mLastForm;
    if (!form) {
        const auto found = mDecoded.find(bytes);
        if (found != mDecoded.end()) form = found->second.mForm.get();
    }
    if (!form) {
        while (!mDecoded.empty() &&
               (mDecoded.size() >= kMaxKeptFormulas || mDecodedKeptBytes + size > kMaxKeptFormulaBytes)) {
            auto oldest = mDecoded.begin();
            for (auto it = mDecoded.begin(); it != mDecoded.end(); ++it)
                if (it->second.mForm->mLastUse < oldest->second.mForm->mLastUse) oldest = it;
            DecodedFormula* const gone = oldest->second.mForm.get();
            if (gone == mLastForm) mLastForm = nullptr;
            for (KeptPlace& slot : mKeptPlaces)
                if (slot.mForm == gone) slot = KeptPlace();
            mDecodedKeptBytes -= oldest->first.size();
            mDecoded.erase(oldest);
        }
        std::unique_ptr<DecodedFormula, DecodedFormulaDeleter> made(new DecodedFormula(std::string(bytes)));
        const std::string_view key(made->mBytes);
        form = made.get();
        mDecoded.emplace(key, KeptFormula{std::move(made)});
        mDecodedKeptBytes += size;
    }
    if (!placed) {
        // Into the free slot of the two, else the one whose formula was taken longest ago.
        const auto turn = [](const KeptPlace* place) { return place->mForm ? place->mForm->mLastUse : 0; };
        *(turn(places[1]) < turn(places[0]) ? places[1] : places[0]) =
            KeptPlace{begin, form->mBytes.data(), form, static_cast<uint32_t>(size)};
    }
    form->mLastUse = ++mDecodedTurn;
    mLastForm = form;
    mOwnDecoded = form;
    return *mOwnStream;
}

std::shared_ptr<DBCalcSolver::DecodedFormula> DBCalcSolver::DecodedBody(const std::string& bytes) {
    if (bytes.empty() || bytes.size() > kMaxDecodedBytes) return nullptr;
    for (auto it = mDecodedBodies.begin(); it != mDecodedBodies.end(); ++it) {
        if ((*it)->mBytes != bytes) continue;
        if (it != mDecodedBodies.begin()) std::rotate(mDecodedBodies.begin(), it, it + 1);
        return mDecodedBodies.front();
    }
    if (mDecodedBodies.size() >= kMaxDecodedFormulas) mDecodedBodies.pop_back();
    auto formula = std::make_shared<DecodedFormula>(bytes);
    mDecodedBodies.insert(mDecodedBodies.begin(), formula);
    return formula;
}

void DBCalcSolver::DecodedFormulaDeleter::operator()(DecodedFormula* formula) const { delete formula; }

size_t DBCalcSolver::CountDecodedOperands() const {
    size_t count = 0;
    for (const auto& [bytes, kept] : mDecoded) count += kept.mForm->mOperands.size();
    return count;
}

size_t DBCalcSolver::CountDecodedInstructions() const {
    size_t count = 0;
    for (const auto& [bytes, kept] : mDecoded) count += kept.mForm->mCode.size();
    return count;
}

size_t DBCalcSolver::CountNumberPrograms() const {
    size_t count = 0;
    for (const auto& [bytes, kept] : mDecoded) count += kept.mForm->mProgram ? 1 : 0;
    return count;
}

bool DBCalcSolver::IsOneFieldRead() const {
    // Only the own stream at its start, with the first frame just entered; the field opcode
    // is one byte, so its read cannot fail. The formula's first byte is asked first: most
    // formulas begin otherwise.
    if (!mOwnDecoded || mOwnDecoded->mBytes.empty() || (mOwnDecoded->mBytes[0] != 22 && mOwnDecoded->mBytes[0] != 23))
        return false;
    return mOwnStream && mStream == static_cast<SwapIStream*>(mOwnStream.get()) && mOwnStream->good() &&
           mOwnStream->Offset() == 0 && mEnv.mOpcodes.size() == 1 && mEnv.mOpcodes.back() == 501 &&
           mEnv.mPendingReads == 0 && mEnv.mFrames.size() == 1;
}

const FixPt* DBCalcSolver::TakeDecodedNumber() {
    const DecodedOperand* operand = TakeDecoded(DecodedOperand::kNumber);
    return operand ? &operand->mNumber : nullptr;
}

const Text* DBCalcSolver::TakeDecodedText() {
    const DecodedOperand* operand = TakeDecoded(DecodedOperand::kText);
    return operand ? operand->mText.get() : nullptr;
}

const DBCalcSolver::DecodedOperand* DBCalcSolver::TakeDecodedField() { return TakeDecoded(DecodedOperand::kField); }

const DBCalcSolver::DecodedOperand* DBCalcSolver::TakeDecodedCall() {
    return TakeDecoded(DecodedOperand::kFunctionKey);
}

const DBFieldSpec& DBCalcSolver::DecodedSpec(const DecodedOperand& operand) { return operand.mSpec; }

void DBCalcSolver::KeepDecodedNumber(size_t start, const FixPt& number) {
    if (DecodedOperand* operand = KeepDecoded(start)) {
        operand->mKind = DecodedOperand::kNumber;
        operand->mNumber = number;
    }
}

void DBCalcSolver::KeepDecodedText(size_t start, const Text& text) {
    if (DecodedOperand* operand = KeepDecoded(start)) {
        operand->mKind = DecodedOperand::kText;
        operand->mText = std::make_unique<Text>(text);
    }
}

void DBCalcSolver::KeepDecodedField(size_t start, uint8_t flags, const DBFieldSpec& spec) {
    if (DecodedOperand* operand = KeepDecoded(start)) {
        operand->mKind = DecodedOperand::kField;
        operand->mFlags = flags;
        operand->mSpec = spec;
    }
}

void DBCalcSolver::KeepDecodedFunctionKey(size_t start, const HBSerialKey<5>& key) {
    if (DecodedOperand* operand = KeepDecoded(start)) {
        operand->mKind = DecodedOperand::kFunctionKey;
        operand->mFunctionKey = key;
    }
}

bool DBCalcSolver::TakeKnownSkip(size_t start, int count) {
    DecodedFormula* formula = nullptr;
    BufferSwapIStream* stream = DecodedStream(formula);
    if (!stream || stream->Offset() != start) return false;
    const auto it = formula->mSkipEnds.find(DecodedFormula::SkipKey(start, count));
    return it != formula->mSkipEnds.end() && stream->MoveTo(it->second);
}

void DBCalcSolver::KeepSkip(size_t start, int count) {
    DecodedFormula* formula = nullptr;
    const BufferSwapIStream* stream = DecodedStream(formula);
    if (!stream) return;
    const size_t end = stream->Offset();
    if (end <= start || end > formula->mBytes.size()) return;
    formula->mSkipEnds.emplace(DecodedFormula::SkipKey(start, count), static_cast<uint32_t>(end));
}

DBCalcSolver::DecodedOperand* DBCalcSolver::KeepDecoded(size_t start) {
    DecodedFormula* formula = nullptr;
    const BufferSwapIStream* stream = DecodedStream(formula);
    if (!stream) return nullptr;
    const size_t end = stream->Offset();
    std::vector<uint32_t>& at = formula->mAt;
    if (start >= at.size() || end <= start || at[start] != 0) return nullptr;
    std::deque<DecodedOperand>& operands = formula->mOperands;
    DecodedOperand& operand = operands.emplace_back();
    operand.mEnd = static_cast<uint32_t>(end);
    at[start] = static_cast<uint32_t>(operands.size());
    return &operand;
}

// ---- the field objects ---------------------------------------------------------------------

DBCalcSolver::CachedField::CachedField() = default;
DBCalcSolver::CachedField::CachedField(CachedField&&) noexcept = default;
DBCalcSolver::CachedField& DBCalcSolver::CachedField::operator=(CachedField&&) noexcept = default;
DBCalcSolver::CachedField::~CachedField() = default;

const DBField* DBCalcSolver::FindField(const DBFieldSpec& spec, RefCountedObjPtr<DBFieldCatalog>& hold,
                                       std::unique_ptr<DBField>& uncached) {
    const HBSerialKey<5>& table = spec.GetTableKey();
    const HBSerialKey<5>& key = spec.GetFieldKey();
    // Any change of the file user's catalogs may lead an occurrence to another table.
    const uint32_t generation = mFileUser->GetCatalogGeneration();
    const uint32_t changes = mFileUser->GetCatalogChangeCount();
    if (mFieldsUser != mFileUser || mFieldsGeneration != generation || mFieldsChangeCount != changes) {
        mFields.clear();
        ++mFieldsTurn;
        mFieldsUser = mFileUser;
        mFieldsGeneration = generation;
        mFieldsChangeCount = changes;
    }
    // The scan starts after the field found last: a formula reads its fields in the same
    // order at each evaluation, so the next one read is mostly the first one tried. Each
    // field is kept once, so where the scan starts changes nothing it finds.
    const size_t kept = mFields.size();
    size_t at = mNextField < kept ? mNextField : 0;
    for (size_t tried = 0; tried < kept; ++tried, at = at + 1 == kept ? 0 : at + 1) {
        CachedField& cached = mFields[at];
        if (cached.mField != key || cached.mTable != table) continue;
        mNextField = at + 1;
        // The field's definition or formulas changed: a fresh object reads them again.
        const uint32_t count = cached.mCatalog->GetChangeCount();
        if (cached.mChangeCount != count) {
            cached.mObject.reset();
            cached.mChangeCount = count;
            cached.mObject = std::make_unique<DBField>(*cached.mCatalog, key);
        }
        return cached.mObject.get();
    }
    DBTableAliasCatalog* occurrences = mFileUser->GetTableAliasCatalog();
    hold = occurrences ? occurrences->GetFieldCatalog(table) : RefCountedObjPtr<DBFieldCatalog>();
    if (!hold) return nullptr;
    // A temporary table's catalog goes with the table, without a change of the catalogs.
    if (DBTableAlias::IsTemporaryTable(table)) {
        uncached = std::make_unique<DBField>(*hold, key);
        return uncached.get();
    }
    if (mFields.size() >= kMaxCachedFields) {
        mFields.clear();
        ++mFieldsTurn;
    }
    CachedField& cached = mFields.emplace_back();
    cached.mTable = table;
    cached.mField = key;
    cached.mCatalog = hold;
    cached.mChangeCount = hold->GetChangeCount();
    cached.mObject = std::make_unique<DBField>(*hold, key);
    mNextField = mFields.size();
    return cached.mObject.get();
}

const DBField* DBCalcSolver::FindProgramField(NumberProgram& program, uint16_t index, const DBFieldSpec& operand,
                                              RefCountedObjPtr<DBFieldCatalog>& hold,
                                              std::unique_ptr<DBField>& uncached) {
    NumberProgram::FoundField& found = program.mFound[index];
    found.mField = nullptr;
    const DBField* field = FindField(operand, hold, uncached);
    // FindField leaves the next look-up after the kept field it answered with.
    if (field && !uncached && mNextField >= 1 && mNextField <= mFields.size()) {
        const CachedField& cached = mFields[mNextField - 1];
        if (cached.mObject.get() == field) {
            found.mField = field;
            found.mUser = mFieldsUser;
            found.mCached = &cached;
            found.mKeptAt = mFields.data();
            found.mTurn = mFieldsTurn;
            found.mGeneration = mFieldsGeneration;
            found.mChangeCount = mFieldsChangeCount;
        }
    }
    return field;
}

}  // namespace Quarn
