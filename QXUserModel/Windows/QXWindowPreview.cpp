// Preview pages of a window. The pages are keyed by the window's id, unique in the process,
// so that two live windows never share a subtree.
#include "QXUserModel/Windows/QXWindowPreview.h"

#include <algorithm>

#include "HBAM/Keys/HBKey.h"
#include "HBAM/Positions/HBPosition.h"
#include "QXUserModel/Windows/QXWindowModel.h"

namespace Quarn {

namespace {
HBKey<HBAbstractKey::kMaxLength> PagesPath(uint32_t window) {
    HBKey<HBAbstractKey::kMaxLength> path{std::in_place, 0};
    path.Concat(KPages, HBInt32Key(window));
    return path;
}
}  // namespace

void QXWindowModel::Preview_DeletePages() {
    HBPosition root;
    if (!mFileUser->AnchorAtCacheRoot(root)) return;
    (void)root.Delete(PagesPath(mWindowID));
    root.Disassociate();
}

void QXWindowModel::Preview_Reset() {
    if (mUserMode != kPreviewMode) return;
    mPreviewPageCount = 0;
    Preview_Reset_Pict();
    Preview_DeletePages();
    mPreviewPageNumber = 1;
    mPreviewPageIndex = 0;
    mPreviewLastPage = 0;
    mPreviewFlags = 0;
}

DBError QXWindowModel::Preview_PutPage(int32_t page, int16_t part, TPagePartRec& record) {
    record.mBytes[0] = TPagePartRec::kStoredMark;
    HBPosition root;
    if (!mFileUser->AnchorAtCacheRoot(root)) return DBError(DBError::kFileIOError);
    HBKey<HBAbstractKey::kMaxLength> path = PagesPath(mWindowID);
    path.Append(HBInt32Key(uint32_t(page)), HBInt16Key(uint16_t(part)));
    const bool stored = root.Put(path, record.mBytes, TPagePartRec::kSize);
    root.Disassociate();
    if (!stored) return DBError(DBError::kFileIOError);
    mPreviewLastPage = std::max(mPreviewLastPage, page);
    return DBError();
}

int32_t QXWindowModel::Preview_GetLastPage(bool counting) {
    if (mPreviewFlags & kPreviewRecount) {
        mPreviewPageNumber = 1;
        mPreviewLastPage = 0;
        Preview_DeletePages();
        Preview_Reset_Pict();
        return 0;
    }
    return mPreviewLastPage + ((!counting && !(mPreviewFlags & kPreviewNoExtraPage)) ? 1 : 0);
}

}  // namespace Quarn
