// Layout text scanned for merge fields and symbols: the input, read as UTF-16 units, is
// scanned to its end; every placeholder found lies in the text, the scan moves on with each
// call, keys and variable names are read, and substituting every merge field and symbol
// (by values that hold brackets themselves, or by nothing) ends with the scan past each
// value inserted.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "DBEngine/Fields/DBFieldSpec.h"
#include "QXLayout/Formatting/TextSymbolSupport.h"
#include "Support/Text/Text.h"
#include "Support/Text/unistring.h"

using namespace Quarn;

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<unsigned short> units(size / 2);
    for (size_t i = 0; i < units.size(); ++i) units[i] = static_cast<unsigned short>(data[2 * i] | data[2 * i + 1] << 8);
    const unistring source(units.data(), units.size());

    Text text(source);
    QXTextSymbolScanner scanner(text);
    uint32_t last = 0;
    size_t calls = 0;
    while (scanner.GetNextSymbol()) {
        Check(++calls <= units.size());
        Check(scanner.GetSymbolStart() >= last && scanner.GetSymbolStart() <= scanner.GetSymbolEnd());
        Check(scanner.GetSymbolEnd() < text.GetLength() && scanner.GetScanPos() > last);
        last = scanner.GetScanPos();
        DBFieldSpec spec;
        unistring name;
        (void)scanner.GetTokenizedMergeFieldSpec(spec);
        if (scanner.GetMergeVariable(name)) Check(name.size() + 4 == scanner.GetSymbolEnd() - scanner.GetSymbolStart() + 1);
    }

    static const unsigned short kValue[] = {'<', '<', 'v', '>', '>'};
    const unistring value(kValue, 5);
    const unistring nothing;
    scanner.Reset();
    size_t steps = 0;
    while (scanner.GetNextSymbol()) {
        Check(++steps <= 2 * units.size() + 2);
        const uint32_t start = scanner.GetSymbolStart();
        const bool empty = (steps + size) % 3 == 0;
        const unistring& with = empty ? nothing : value;
        if (scanner.GetSymbolType() >= QXTextSymbolScanner::kMergeField) {
            if (scanner.ReplaceMergeField(with)) Check(scanner.GetScanPos() >= start + with.size());
        } else if (scanner.ReplaceSymbolText(with)) {
            Check(scanner.GetScanPos() == start + with.size());
        }
        Check(scanner.GetScanPos() <= text.GetLength());
    }
    return 0;
}
