// Formula text as users type it and imported files hold it: the scanner reads every token
// of any text over a small file (the occurrence Invoices with the fields Total and Unit
// Price, and two plug-in functions), each token moves the scan on, each range lies inside
// the text and starts no earlier than the token's scan began, and every node handed out is
// the caller's to delete.
//
// Input: a flags byte (bit 0 keep white space and comments, bit 1 keep unknown names, bit 2
// read names without resolving them, bit 3 Get-parameter names, bit 4 follow Lets, bit 5 a
// German locale, bit 6 take unrelated tables), then UTF-16 units, least significant byte
// first.
#include <cstdint>
#include <cstdlib>

#include "DBEngine/Calc/DBCalc.h"
#include "DBEngine/Calc/DBCalcScan.h"
#include "DBEngine/Calc/DBLetVarHelper.h"
#include "DBEngine/Calc/DBScanError.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "Support/Text/Text.h"
#include "fuzz/FormulaFuzz.h"

using namespace Quarn;

namespace {

using FormulaFuzz::Check;

struct Catalog : FormulaFuzz::Invoices {
    Catalog() : Invoices("calcscan.qx7", {"Total", "Unit Price"}) {
        FormulaFuzz::RegisterPlugin(QuadChar("FUZZ"), 1, "Twice", "Twice ( x )", 1, 2);
        FormulaFuzz::RegisterPlugin(QuadChar("FUZZ"), 2, "Now", "Now", 0, 0);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Catalog& catalog = *new Catalog;
    if (size < 1) return 0;
    const uint8_t flags = data[0];
    unistring units;
    for (size_t i = 1; i + 1 < size && units.size() < 4096; i += 2) units.push_back(uint16_t(data[i] | data[i + 1] << 8));
    const Text text(units);
    const Locale locale((flags & 0x20) ? Locale::kGerman : Locale::kEnglish);
    DBCalcScan scanner(locale, catalog.user.GetTableAliasCatalog(), &text, (flags & 0x40) ? 8 : 0);
    scanner.SetKeepTrivia(flags & 1);
    scanner.SetKeepUnknownNames(flags & 2);
    scanner.SetResolveNames(!(flags & 4));
    scanner.SetGetParameterNames(flags & 8);
    DBLetVarHelper let;
    for (size_t count = 0;; ++count) {
        Check(count <= units.size() + 1);
        const unsigned long before = scanner.GetPosition();
        DBCalc* node = nullptr;
        DBScanError error;
        const uint16_t token = scanner.GetToken(node, error, catalog.context, nullptr, (flags & 0x10) ? &let : nullptr);
        Check(error.mStart >= 0 && error.mStart <= error.mEnd && error.mEnd <= long(units.size()));
        if (token == DBCalcScan::kEndToken) {
            Check(node == nullptr);
            break;
        }
        Check(scanner.GetPosition() > before && scanner.GetPosition() <= units.size());
        Check(error.mStart >= long(before));
        Check((token == DBCalcScan::kErrorToken) == (error.GetCode() != 0));
        if (token == DBCalcScan::kErrorToken) Check(node == nullptr);
        if (flags & 0x10) let.ProcessToken(token);
        delete node;
    }
    return 0;
}
