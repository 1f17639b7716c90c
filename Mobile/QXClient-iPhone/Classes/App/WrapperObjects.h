#pragma once
// Engine values wrapped as objects that travel to the other thread inside a posted
// closure (held by shared_ptr) or sit in a platform list: each owns a copy of its value.

#include <glib.h>

#include <cstdint>
#include <memory>
#include <string>

#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "HBAM/Keys/HBKey.h"
#include "QXScript/Scripts/ScriptStep.h"
#include "QXUserModel/Drawing/ViewTargetDescriptor.h"
#include "Support/Files/UniversalPath.h"

namespace Quarn {

class ByteBuffer;
class DBCatalogItemList;
class QXWindowModel;
class UniversalPathObject;

// Told the file the user picked, or null when the choice was cancelled.
class SelectFileDelegate {
public:
    virtual void didSelectFile(const std::shared_ptr<UniversalPathObject>& file) = 0;

protected:
    ~SelectFileDelegate() = default;
};

class UniversalPathObject {
public:
    // Copies of either (null leaves that one absent).
    UniversalPathObject(const UniversalPath* path, const DBAuthenticationInfo* authInfo);
    const UniversalPath* filePath() const { return mFilePath.get(); }
    const DBAuthenticationInfo* authInfo() const { return mAuthInfo.get(); }
    // Not owned: whoever sets it keeps it alive while the object is in use.
    SelectFileDelegate* delegate = nullptr;

private:
    std::unique_ptr<UniversalPath> mFilePath;
    std::unique_ptr<DBAuthenticationInfo> mAuthInfo;
};

class HBKeyObject {
public:
    explicit HBKeyObject(const HBAbstractKey& key) : mBytes(key.CreateCopy()) {}
    const HBAbstractKey* keyPtr() const { return reinterpret_cast<const HBAbstractKey*>(mBytes.get()); }
    const HBAbstractKey& hbKeyRef() const { return *keyPtr(); }

private:
    std::unique_ptr<unsigned char[]> mBytes;
};

class TargetDescriptorObject {
public:
    explicit TargetDescriptorObject(const ViewTargetDescriptor& target) : mTarget(target) {}
    const ViewTargetDescriptor* targetPtr() const { return &mTarget; }

private:
    ViewTargetDescriptor mTarget;
};

class ScriptStepObject {
public:
    // A copy of the step, a reference on the list; the window's id when one is given.
    ScriptStepObject(const ScriptStep& step, DBCatalogItemList* itemList, const QXWindowModel* window);
    // Adopts the step; with a window, its id, and the step reads its parameters through
    // that window's layout object list. The list is taken on the engine thread when the
    // step runs (usesWindowLayoutList): the layout owns it, and the window may close while
    // the object travels between the threads.
    ScriptStepObject(std::unique_ptr<ScriptStep> step, QXWindowModel* window);
    ~ScriptStepObject();
    ScriptStepObject(const ScriptStepObject&) = delete;
    ScriptStepObject& operator=(const ScriptStepObject&) = delete;

    int32_t targetWindowID = 0;
    ScriptStep* stepPtr() const { return mStep.get(); }
    DBCatalogItemList* itemListPtr() const { return mItemList; }
    bool usesWindowLayoutList() const { return mUsesWindowLayoutList; }
    // Holds one reference on the new list (null: none), released with the old one.
    void setItemListPtr(DBCatalogItemList* list);

private:
    std::unique_ptr<ScriptStep> mStep;
    DBCatalogItemList* mItemList = nullptr;
    bool mUsesWindowLayoutList = false;
};

// The buffer's bytes as platform data: a GBytes that owns a copy of the buffer (loaded
// whole) and frees it with the last reference. Null when the bytes cannot be read.
GBytes* ByteBufferData(const ByteBuffer& buffer);

// A key as text: each sub-key's bytes as hexadecimal digits, sub-keys separated by ".".
std::string StringWithHBKey(const HBAbstractKey& key);

}  // namespace Quarn
