#pragma once
// The object in focus of a window, and a saved focus state. Until fields can be entered
// nothing is ever focused: the kind stays kNone and leaving succeeds at once.

#include <cstdint>

#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"

namespace Quarn {

class QXWindowModel;

class ActiveObjectBase {
public:
    enum Kind : int { kNone = 0, kField = 1, kPortalRow = 2, kObject = 3 };
    // Bits of mFlags.
    static constexpr uint32_t kFlagWriteAccess = 0x1;

    explicit ActiveObjectBase(QXWindowModel& window) : mWindow(window) {}
    ActiveObjectBase(const ActiveObjectBase&) = delete;
    ActiveObjectBase& operator=(const ActiveObjectBase&) = delete;
    virtual ~ActiveObjectBase() = default;

    QXWindowModel& GetWindow() const { return mWindow; }
    Kind GetKind() const { return mKind; }
    // Leaves the object and the entered row, committing the record.
    virtual DBError Exit() {
        mKind = kNone;
        return 0;
    }
    // Records related through a pair of occurrences changed.
    virtual void OnRelationChange(const HBSerialKey<5>&, const HBSerialKey<5>&) {}

    Kind mKind = kNone;
    uint32_t mFlags = 0;
    bool mRelationChanged = false;

private:
    QXWindowModel& mWindow;
};

// A saved focus state: the layout, the kind of a focused row (else 0), the object (-1
// none) and the portal row.
class ActiveObjectState {
public:
    ActiveObjectState() = default;
    HBSerialKey<5> mLayoutKey{std::in_place, 0};
    int mKind = 0;
    int16_t mObjIndex = -1;
    int32_t mPortalRow = 0;
    bool HasActiveRow() const { return mKind != 0; }
};

}  // namespace Quarn
