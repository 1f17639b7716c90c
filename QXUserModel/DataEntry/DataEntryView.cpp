/*
 * Holds a view's layout, style and zoom, decides whether list and table views show their header
 * and footer, and folds empty query results into one error. Each constructor makes its own layout
 * object; the style comes from the layout's default or from a source view. Both header and footer
 * checks pass through ShowsPart, which first asks ShouldDisplayAnyMultiRowViews, so user mode and
 * layout access govern them too.
 */
#include "QXUserModel/DataEntry/DataEntryView.h"

#include "QXLayout/Layouts/QXLayoutCatalog.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "Support/Runtime/Errors.h"

namespace Quarn {

DataEntryView::DataEntryView(const QXFileUser& fileUser, const HBAbstractKey& layout)
    : mLayout(std::make_unique<QXLayout>(fileUser.GetLayoutCatalog(), layout)) {
    mLayoutKey = layout;
    const QXLayout::LayoutDef& def = fileUser.GetLayoutCatalog().GetLayoutDef(layout);
    mViewStyle = ViewStyle(def.GetDefaultViewStyle());
}

// The source's part instance manager is not taken over, since it belongs to the other view.
DataEntryView::DataEntryView(const DataEntryView& source, const HBAbstractKey& layout)
    : mLayout(std::make_unique<QXLayout>(source.mLayout->GetLayoutCatalog(), layout)),
      mViewStyle(source.mViewStyle),
      mScaleFactor(source.mScaleFactor) {
    mLayoutKey = layout;
}

DataEntryView::~DataEntryView() = default;

DBError DataEntryView::SetViewStyle(ViewStyle style, bool force) {
    if (!force) {
        const uint32_t offered = mLayout->GetLayoutDef().mFlags;
        constexpr uint32_t kNoForm = 0x2, kNoList = 0x4, kNoTable = 0x8;
        // The checks run in order on the changed style: with flags 0x6, form becomes list, and
        // list then becomes table.
        if (style == kFormView && (offered & kNoForm)) style = kListView;
        if (style == kListView && (offered & kNoList)) style = (offered & kNoForm) ? kTableView : kFormView;
        if (style == kTableView && (offered & kNoTable)) style = (offered & kNoForm) ? kListView : kFormView;
    }
    mViewStyle = style;
    return 0;
}

bool DataEntryView::ShouldDisplayAnyMultiRowViews() const {
    // The cast is unchecked and relies on every view being a window.
    const auto& window = static_cast<const QXWindowModel&>(*this);
    const int mode = window.GetUserMode();
    return mViewStyle != kFormView && (mode == QXWindowModel::kBrowseMode || mode == QXWindowModel::kFindMode) &&
           mLayout->GetLayoutAccess() != QXLayout::kNoAccess;
}

namespace {

// A part of the type on a multi-row view, in table view only with the flags asking for it.
bool ShowsPart(const DataEntryView& view, const QXLayout& layout, uint32_t tableFlags, LayoutPart::PartType type) {
    if (!view.ShouldDisplayAnyMultiRowViews()) return false;
    // One matching flag is enough, so either of the header's two bits shows it in table view.
    if (view.GetViewStyle() == DataEntryView::kTableView && !(layout.GetLayoutDef().mFlags & tableFlags)) return false;
    return layout.GetPartList().FindPart(type) >= 0;
}

}  // namespace

bool DataEntryView::ShouldDisplayMultiRowViewHeader() const {
    return ShowsPart(*this, *mLayout, 0x100000 | 0x40000, LayoutPart::kHeader);
}

bool DataEntryView::ShouldDisplayMultiRowViewFooter() const {
    return ShowsPart(*this, *mLayout, 0x80000, LayoutPart::kFooter);
}

void DataEntryView::ConfirmQueryResult(DBError& error) {
    // Copied first, because the error is overwritten below: 401 ends as error 16 with 401 kept as
    // its extended error.
    const int code = error;
    if (code != kNoRequests && code != kNothingFound && code != kNoneMatch) return;
    // The code found is kept with the error; the shell asks the user what to do.
    error.Set(ExtendedError(code));
    error.mErrorCode = kQueryResult;
}

}  // namespace Quarn
