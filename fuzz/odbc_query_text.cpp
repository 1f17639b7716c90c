// The input as UTF-16 statement text: the refusal of statements that change data and the
// rewrite into a COUNT statement never fault, and the rewrite keeps the text before the
// column list and from its FROM on.
#include <cstdint>
#include <cstdlib>

#include "QXImportExport/ODBC/QXImportODBC.h"
#include "Support/Text/unistring.h"

using namespace Quarn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    unistring text;
    for (size_t i = 0; i + 1 < size; i += 2) text.push_back(static_cast<unsigned short>(data[i] | data[i + 1] << 8));
    (void)ProhibitedSQL(text);
    unistring count;
    if (MakeCountStatement(text, count)) {
        // " COUNT (*) " sits between the SELECT and a tail that is the query's own end.
        const unistring star(L" COUNT (*) ");
        const size_t at = count.find(star);
        if (at == unistring::npos || at > text.size()) std::abort();
        if (unistring(count, 0, at) != unistring(text, 0, at)) std::abort();
        const unistring tail(count, at + star.size());
        if (tail.size() > text.size() || unistring(text, text.size() - tail.size()) != tail) std::abort();
    }
    return 0;
}
