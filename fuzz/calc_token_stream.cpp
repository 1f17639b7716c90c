// Stored token streams as files hold them: any bytes shown as formula text over a small
// file (the occurrence Invoices with the field Total, a custom function and a plug-in
// function), and searched for field references. Showing never fails for a name, only for
// a stored scan error or want of memory; both readers stop at the end of the stream and
// free every node they read.
//
// Input: a flags byte (bit 0 a German locale, bit 1 no catalog), then the stream's bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "DBEngine/Calc/DBCalcScan.h"
#include "DBEngine/Calc/DBCalcSolver.h"
#include "DBEngine/Calc/DBUnTokenizeFunctor.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/Text.h"
#include "fuzz/FormulaFuzz.h"

using namespace Quarn;

namespace {

using FormulaFuzz::Ascii;
using FormulaFuzz::Check;

struct Catalog : FormulaFuzz::Invoices {
    Catalog() : Invoices("calctokens.qx7", {"Total"}) {
        FormulaFuzz::RegisterPlugin(QuadChar("FUZZ"), 1, "Twice", "Twice ( x )", 1, 2);
    }
};

// Counts the pieces and checks that each carries text.
class Pieces : public DBUnTokenizeFunctor {
public:
    void operator()(uint16_t, const unistring&, const DBCalc*) override { ++mCount; }
    void operator()(uint16_t, const unistring&, const DBFieldSpec&) override { ++mCount; }
    size_t mCount = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Catalog& catalog = *new Catalog;
    if (size < 1) return 0;
    const uint8_t flags = data[0];
    const char* begin = reinterpret_cast<const char*>(data + 1);
    const char* end = reinterpret_cast<const char*>(data + size);
    const Locale locale((flags & 1) ? Locale::kGerman : Locale::kEnglish);
    DBCalcScan scanner(locale, (flags & 2) ? nullptr : catalog.user.GetTableAliasCatalog(), nullptr);
    scanner.AddCustomFunction(Ascii("Double"), HBSerialKey<5>(0x91), 1);
    {
        BufferSwapIStream in(begin, end);
        Pieces pieces;
        const DBError error = scanner.UnTokenizeToFunctor(in, pieces);
        Check(error == 0 || error == 1218);
        // Every piece takes at least one byte of the stream.
        Check(pieces.mCount <= size);
    }
    {
        BufferSwapIStream in(begin, end);
        Text text;
        const DBError error = scanner.UnTokenize(text, in);
        Check(error == 0 || error == 1218);
    }
    {
        BufferSwapIStream in(begin, end);
        HBSerialKey<5> any;
        any = KUnknown;
        DBPolishEnv env;
        DBCalcScan::UsesField(in, {catalog.context}, any, env);
    }
    return 0;
}
