#pragma once
// The checked clone of a model part: the clone when it is of the wanted interface, null
// (and nothing left over) when the part is null or clones into another kind.

#include "Charting/Model/IModel.h"

namespace QXChart {

template <class Interface>
Interface* CloneAs(const IModel* part) {
    if (!part) return nullptr;
    IModel* clone = part->Clone();
    Interface* same = dynamic_cast<Interface*>(clone);
    if (!same) delete clone;
    return same;
}

}  // namespace QXChart
