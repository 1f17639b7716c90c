// Formula text as users type it and imported files hold it, parsed over a small file (the
// occurrence Invoices with the fields Total, Unit Price and the summary Sum, a custom
// function of two parameters and three plug-in functions): the code is 0 or one of the
// scanner's and parser's codes, its range lies inside the text, a parse without error gives
// a tree and leaves the Let environment as it found it, and whatever was built, partial
// trees included, is the caller's to delete (the leak check sees the rest).
//
// Input: a flags byte (bit 0 Self allowed, bit 1 GetSummary's checks skipped, bit 2 keep
// unknown names, bit 3 a German locale, bit 4 parse twice with the same parser), then
// UTF-16 units, least significant byte first.
#include <cstdint>
#include <cstdlib>

#include "DBEngine/Calc/DBBindingEnv.h"
#include "DBEngine/Calc/DBCalc.h"
#include "DBEngine/Calc/DBCalcParse.h"
#include "DBEngine/Calc/DBCalcScan.h"
#include "DBEngine/Calc/DBScanError.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "Support/Text/Text.h"
#include "fuzz/FormulaFuzz.h"

using namespace Quarn;

namespace {

using FormulaFuzz::Ascii;
using FormulaFuzz::Check;

struct Catalog : FormulaFuzz::Invoices {
    Catalog() : Invoices("calcparse.qx7", {"Total", "Unit Price"}, "Sum") {
        FormulaFuzz::RegisterPlugin(QuadChar("FUZP"), 1, "Twice", "Twice ( x )", 1, 2);
        FormulaFuzz::RegisterPlugin(QuadChar("FUZP"), 2, "Many", "Many ( x )", 2, -1);
        FormulaFuzz::RegisterPlugin(QuadChar("FUZP"), 3, "Now", "Now", 0, 0);
    }
};

bool KnownCode(int code) {
    switch (code) {
        case 0: case 7: case 11: case 100: case 102: case 103: case 106:
            return true;
        default:
            return code >= 1201 && code <= 1225;
    }
}

void ParseOnce(DBCalcParse& parser, const Text& text, size_t length, const HBSerialKey<5>& context) {
    DBBindingEnv env;
    DBCalc* tree = nullptr;
    const Error error = parser.DoParse(tree, text, context, env);
    DBScanError scan(0);
    if (error != 0) Check(scan.Retrieve(error) && scan.GetCode() == error.Code());
    Check(KnownCode(scan.GetCode()));
    Check(scan.mStart >= 0 && scan.mStart <= scan.mEnd && scan.mEnd <= long(length));
    if (error == 0) Check(tree != nullptr && env.Count() == 0);
    delete tree;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Catalog& catalog = *new Catalog;
    if (size < 1) return 0;
    const uint8_t flags = data[0];
    unistring units;
    for (size_t i = 1; i + 1 < size && units.size() < 4096; i += 2) units.push_back(uint16_t(data[i] | data[i + 1] << 8));
    const Text text(units);
    const Locale locale((flags & 8) ? Locale::kGerman : Locale::kEnglish);
    DBCalcParse parser(locale, catalog.user.GetTableAliasCatalog());
    parser.GetScanner().AddCustomFunction(Ascii("Double"), HBSerialKey<5>(7), 2);
    parser.SetOptions(((flags & 1) ? DBCalcParse::kAllowSelf : 0) | ((flags & 2) ? DBCalcParse::kSkipSummaryChecks : 0));
    parser.GetScanner().SetKeepUnknownNames(flags & 4);
    ParseOnce(parser, text, units.size(), catalog.context);
    if (flags & 0x10) ParseOnce(parser, text, units.size(), catalog.context);
    return 0;
}
