#include "Support/Text/Unicode.h"
#include "Support/Text/UnicodeTables.h"
#include "Support/Text/unistring.h"

namespace Quarn {
namespace Unicode {

namespace {
// Appends the full canonical decomposition of ch; the table is one level deep, so each
// unit of an entry is expanded again. The era's data nests at most three levels.
void AppendDecomposition(unistring& out, unsigned short ch, int depth) {
    const CompositeEntry& entry = CompositeOf(ch);
    if (entry.mUnits[0] == 0 || depth > 8) {
        out.push_back(ch);
        return;
    }
    for (unsigned short unit : entry.mUnits)
        if (unit != 0) AppendDecomposition(out, unit, depth + 1);
}
}  // namespace

unistring& Decompose(unistring& out, unsigned short ch) {
    AppendDecomposition(out, ch, 0);
    return out;
}

unistring& Decompose(unistring& out, const unistring& in) {
    if (in.empty()) {
        out.clear();
        return out;
    }
    const unistring source(in);  // out and in may be the same string
    if (ClassOf(source[0]) != 0) out.push_back(0x0020);  // a leading mark gets a base
    unistring expansion;
    for (unsigned short ch : source) {
        expansion.clear();
        AppendDecomposition(expansion, ch, 0);
        for (unsigned short d : expansion) {
            const unsigned char cls = ClassOf(d);
            out.push_back(d);
            if (cls == 0) continue;
            // Canonical ordering: move the mark back past preceding marks of a strictly
            // higher class, never past a starter.
            unsigned short* units = out.data();
            unistring::size_type i = out.size() - 1;
            while (i > 0) {
                const unsigned char before = ClassOf(units[i - 1]);
                if (before == 0 || before <= cls) break;
                units[i] = units[i - 1];
                units[i - 1] = d;
                --i;
            }
        }
    }
    return out;
}

}  // namespace Unicode
}  // namespace Quarn
