// The reference list's call into the table-view builder. Until the builder is part of the
// layout model nothing is built, and a layout's table view keeps what it has stored.
#include "QXLayout/LayoutReferenceList.h"

namespace Quarn {

bool TableLayoutDoBuild(QXLayout&, std::vector<DBFieldSpec>*) { return false; }

}  // namespace Quarn
