// The custom menu set a window shows: chosen for the window, for its layout or for the
// whole file, loaded from the file user's menu-set catalog and kept while it stays in
// force, its answers for commands emptied whenever they may have changed.
#include "HBAM/Keys/HBKeyWords.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXScript/Menus/QXCustomMenuSet.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "QXUserModel/Windows/QXWindowModel.h"

namespace Quarn {

namespace {
constexpr int kNoSuchMenuSet = 115;
}

HBSerialKey<5> QXWindowModel::GetMenuSetKey() const {
    HBSerialKey<5> key = mMenuSetKey;
    if (key == KNull) {
        // A layout's key that no set can have (none, or longer than a set's) follows the file.
        key = KUnknown;
        if (mLayout) {
            const HBSerialKey<7> layoutKey = mLayout->GetMenuSetKey();
            if (layoutKey.Length() <= 5 && layoutKey != KNull) key = layoutKey;
        }
    }
    if (key == KUnknown) key = mFileUser->GetDefaultMenuSetKey();
    return key;
}

DBError QXWindowModel::SetCustomMenuSet(const HBSerialKey<5>& key, bool forFile) {
    const HBSerialKey<5> tested = key == KUnknown ? mFileUser->GetDefaultMenuSetKey() : key;
    if (tested != KUnknown && !mFileUser->GetMenuSetCatalog().MemberExists(tested)) return kNoSuchMenuSet;
    if (forFile) {
        mMenuSetKey = KUnknown;
        mFileUser->SetCurrentMenuSetKey(key);
    } else {
        mMenuSetKey = key;
    }
    return 0;
}

void QXWindowModel::RefreshCustomMenuSet() {
    const HBSerialKey<5> key = GetMenuSetKey();
    if (key == KStandardMenuSet) {
        mCustomMenuSet.reset();
        return;
    }
    if (mCustomMenuSet) {
        if (mCustomMenuSet->GetKey() == key)
            mCustomMenuSet->ClearCommandCache();
        else
            mCustomMenuSet.reset();
    }
    if (!mCustomMenuSet) mCustomMenuSet = std::make_unique<QXCustomMenuSet>(mFileUser->GetMenuSetCatalog(), key);
}

bool QXWindowModel::ClearCachedCommands() {
    if (!mCustomMenuSet) return false;
    mCustomMenuSet->ClearCommandCache();
    return true;
}

void QXWindowModel::OnWindowActivate() { ClearCachedCommands(); }

}  // namespace Quarn
