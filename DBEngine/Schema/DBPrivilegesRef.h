#pragma once
// A privilege set as its user holds it: the set, and a reference on the object that owns
// it. A host's file user answers with a guest's set, which the guest's record owns; a
// record that a re-login or a logout lets go in the meantime stays until the holder is
// done with the set. A set the file user owns itself needs no owner.

#include <utility>

#include "Support/Runtime/RefCountedObj.h"

namespace Quarn {

class DBPrivileges;

class DBPrivilegesRef {
public:
    DBPrivilegesRef() = default;
    // The set alone: its owner outlives the holder.
    DBPrivilegesRef(const DBPrivileges* set) : mSet(set) {}  // NOLINT: implicit, as raw sets are handed in
    DBPrivilegesRef(const DBPrivileges* set, RefCountedObjPtr<RefCountedObj> owner)
        : mOwner(set ? std::move(owner) : RefCountedObjPtr<RefCountedObj>()), mSet(set) {}

    const DBPrivileges* Get() const { return mSet; }
    const DBPrivileges* operator->() const { return mSet; }
    const DBPrivileges& operator*() const { return *mSet; }
    explicit operator bool() const { return mSet != nullptr; }
    bool operator==(const DBPrivilegesRef& other) const { return mSet == other.mSet; }
    bool operator==(const DBPrivileges* set) const { return mSet == set; }

private:
    RefCountedObjPtr<RefCountedObj> mOwner;
    const DBPrivileges* mSet = nullptr;
};

}  // namespace Quarn
