/*
 * Sets up what a window shows: the layout, its view style and its zoom, taken either from the
 * layout's definition or from another view.
 */
#include "QXUserModel/DataEntryView.h"

#include "QXLayout/QXLayoutCatalog.h"
#include "QXUserModel/QXFileUser.h"

namespace Quarn {

DataEntryView::DataEntryView(const QXFileUser& fileUser, const HBAbstractKey& layout)
    : mLayout(std::make_unique<QXLayout>(fileUser.GetLayoutCatalog(), layout)) {
    mLayoutKey = layout;
    const QXLayout::LayoutDef& def = fileUser.GetLayoutCatalog().GetLayoutDef(layout);
    mViewStyle = ViewStyle(def.GetDefaultViewStyle());
}

DataEntryView::DataEntryView(const DataEntryView& source, const HBAbstractKey& layout)
    : mLayout(std::make_unique<QXLayout>(source.mLayout->GetLayoutCatalog(), layout)),
      mViewStyle(source.mViewStyle),
      mScaleFactor(source.mScaleFactor) {
    mLayoutKey = layout;
}

// Defined here because the header only forward declares QXLayout, whose full type the unique_ptr
// needs to delete it.
DataEntryView::~DataEntryView() = default;

}  // namespace Quarn
