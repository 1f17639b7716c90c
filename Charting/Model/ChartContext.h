#pragma once
// What one drawing of a chart depends on besides its model: the window, its found set, the
// chart's layout object and the record drawn. The chart object makes one per image; the
// model fills its data and format definitions from it.

#include "DBEngine/Sets/DBResultSet.h"
#include "HBAM/Keys/HBKey.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXLayout/Objects/LayoutObjectList.h"

namespace Quarn {
class QXWindowModel;
}

namespace QXChart {

class ChartContext {
public:
    ChartContext(const Quarn::QXWindowModel* window, const Quarn::HBSerialKey<9>& row,
                 const Quarn::DBResultSetPtr& foundSet, const Quarn::LayoutObjectListIter& objects, short index);

    const Quarn::QXWindowModel* GetWindowModel() const { return mWindow; }
    const Quarn::HBSerialKey<9>& GetRowKey() const { return mRowKey; }
    Quarn::DBResultSetPtr GetResultSet() const { return mFoundSet; }
    // The part holding the object's top-left point; else the body; else the first part;
    // null for a layout without parts.
    Quarn::LayoutPart* GetPart() const;
    // The type of GetPart(), or kNoPart when there is none.
    Quarn::LayoutPart::PartType GetPartType() const;

private:
    const Quarn::QXWindowModel* mWindow;
    Quarn::DBResultSetPtr mFoundSet;
    Quarn::LayoutObjectListIter mObjects;
    short mObjectIndex;
    Quarn::HBSerialKey<9> mRowKey;
};

}  // namespace QXChart
