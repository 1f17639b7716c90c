#pragma once
// Walkers and copies over the stored extras of one layout object.

#include "HBAM/Positions/HBPosition.h"
#include "QXLayout/Objects/LayoutObject.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXLayout/Objects/TLayoutObjectAttrs.h"

namespace Quarn {

// The numbers of the calculations stored for one object, in key order.
class LayoutObjCalcIndexIter {
public:
    LayoutObjCalcIndexIter(const LayoutObjectListIter& list, const LayoutObject& object);
    ~LayoutObjCalcIndexIter();
    LayoutObjCalcIndexIter(const LayoutObjCalcIndexIter&) = delete;
    LayoutObjCalcIndexIter& operator=(const LayoutObjCalcIndexIter&) = delete;

    // The next calculation number; false without a stored node or past the last.
    bool GetNextCalcIndex(short& n) const;

private:
    mutable HBPosition mPos;
    bool mValid = false;
};

// A self-contained copy of one object of a list.
struct LayoutObjDescriptor {
    // Copies object index with its display attributes; false (objIndex -1, obj a filler)
    // for an index outside the list.
    bool Load(const LayoutObjectListIter& list, short index);

    short objIndex = -1;
    LayoutObject obj{LayoutObject::kFiller};
    TLayoutObjectAttrs objAttrs;
};

}  // namespace Quarn
