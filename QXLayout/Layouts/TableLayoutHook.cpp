// The reference list's call into the table-view builder: the rebuild of a layout's derived
// data builds its table view from the lists being committed.
#include "QXLayout/Layouts/LayoutReferenceList.h"
#include "QXLayout/Layouts/TableLayout.h"

namespace Quarn {

bool TableLayoutDoBuild(QXLayout& layout, std::vector<DBFieldSpec>* fields) {
    return TableLayoutBuilder::BuildFor(layout, fields);
}

}  // namespace Quarn
