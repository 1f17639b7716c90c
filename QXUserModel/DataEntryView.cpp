#include "QXUserModel/DataEntryView.h"

#include "QXLayout/QXLayoutCatalog.h"
#include "QXUserModel/QXFileUser.h"

namespace Quarn {

DataEntryView::DataEntryView(const QXFileUser& fileUser, const HBAbstractKey& layout) {
    mLayoutKey = layout;
    const QXLayout::LayoutDef& def = fileUser.GetLayoutCatalog().GetLayoutDef(layout);
    mViewStyle = ViewStyle(def.GetDefaultViewStyle());
}

DataEntryView::DataEntryView(const DataEntryView& source, const HBAbstractKey& layout)
    : mViewStyle(source.mViewStyle), mScaleFactor(source.mScaleFactor) {
    mLayoutKey = layout;
}

}  // namespace Quarn
