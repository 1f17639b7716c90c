/*
 * Wraps engine objects so that they can outlive the code that supplied them, and turns byte
 * buffers and keys into platform values. The wrappers own copies of paths, login data and script
 * steps, while a step's item list is shared through its reference count. All changes of that list
 * go through setItemListPtr, which the destructor also uses to let go of it.
 */
#include "Mobile/QXClient-iPhone/Classes/App/WrapperObjects.h"

#include "DBEngine/Catalogs/DBCatalogItemList.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "Support/Runtime/ByteBuffer.h"
#include "Support/Runtime/SwapStreams.h"

namespace Quarn {

UniversalPathObject::UniversalPathObject(const UniversalPath* path, const DBAuthenticationInfo* authInfo)
    : mFilePath(path ? std::make_unique<UniversalPath>(*path) : nullptr),
      mAuthInfo(authInfo ? std::make_unique<DBAuthenticationInfo>(*authInfo) : nullptr) {}

ScriptStepObject::ScriptStepObject(const ScriptStep& step, DBCatalogItemList* itemList, const QXWindowModel* window)
    : mStep(std::make_unique<ScriptStep>(step)) {
    setItemListPtr(itemList);
    if (window) targetWindowID = int32_t(window->GetWindowID());
}

// Takes the step over instead of copying it, and sets no item list; with a window, the flag marks
// that the window's layout list is used.
ScriptStepObject::ScriptStepObject(std::unique_ptr<ScriptStep> step, QXWindowModel* window) : mStep(std::move(step)) {
    if (!window) return;
    targetWindowID = int32_t(window->GetWindowID());
    mUsesWindowLayoutList = true;
}

ScriptStepObject::~ScriptStepObject() { setItemListPtr(nullptr); }

void ScriptStepObject::setItemListPtr(DBCatalogItemList* list) {
    // Setting the same list again must stop here: releasing first could drop its last reference
    // before it is taken again.
    if (list == mItemList) return;
    if (mItemList) mItemList->RemoveReference();
    mItemList = list;
    if (mItemList) mItemList->AddReference();
}

GBytes* ByteBufferData(const ByteBuffer& buffer) {
    auto* copy = new ByteBuffer(buffer);
    // Stream content has to be loaded before the bytes can be pointed to; a failed load answers
    // null, which differs from the valid, empty GBytes of an empty buffer.
    if (copy->HasStream() && copy->LoadFromStream() != Error(0)) {
        delete copy;
        return nullptr;
    }
    uint32_t length = copy->GetLength(), available = length;  // asked for all, told what is there
    const unsigned char* data = length ? copy->GetUnitPointerInternal(0, &available) : nullptr;
    // Fewer contiguous bytes than the length count as failure, so data is never returned cut
    // short.
    if (length && (!data || available < length)) {
        delete copy;
        return nullptr;
    }
    // The GBytes points into the copy's own memory, so the copy is deleted only when the last
    // reference to the bytes goes.
    return g_bytes_new_with_free_func(data, length, [](gpointer b) { delete static_cast<ByteBuffer*>(b); }, copy);
}

std::string StringWithHBKey(const HBAbstractKey& key) {
    unistring text;
    key.InternalKeyToText(text);
    return StringWithUnistring(text);
}

}  // namespace Quarn
