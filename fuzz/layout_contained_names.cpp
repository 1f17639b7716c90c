// The input as a stored object list, whose names calculations list: from every index and
// from the whole layout the listing stays inside the list, ends, and writes no more than
// each object's share (a separator and a bracket line or two apiece).
#include <algorithm>
#include <cstdint>
#include <string>

#include "DBEngine/Catalogs/DBCatalogMember.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Values/DBData.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/Text.h"
#include "fuzz/CatalogFuzz.h"

using namespace Quarn;
using CatalogFuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CatalogFuzz::Setting setting("layout_contained_names.qx7");
    DBFileUser user(Locale(Locale::kEnglish), &setting.session, &setting.database);
    CatalogFuzz::PlainCatalog catalog(user);
    DBCatalogMember owner(catalog, KNull);

    const char* bytes = reinterpret_cast<const char*>(data);
    LayoutObjectList list(owner);
    BufferSwapIStream in(bytes, bytes + size);
    list.LoadFrom(in, size, false);
    LayoutObjectListIter iter(list);
    const long n = list.GetCount();
    // Unnamed objects write at most a separator and a bracket line for each bracket they
    // open or close, and a portal's listed contents once more each.
    const unsigned long most = 8 * static_cast<unsigned long>(n) * (n + 1) + 8;
    const long step = n <= 256 ? 1 : n / 128;
    for (long i = -1; i < n; i += (i < 0 ? 1 : step)) {
        DBData value;
        QXFileUser::GetContainedObjectNames(short(i), iter, value, (i & 1) != 0);
        Check(value.GetAsText().GetLength() <= most);
    }
    return 0;
}
