/*
 * Keeps the inputs of one chart drawing and works out, on each call, which layout part the chart
 * lies in.
 */
#include "Charting/Model/ChartContext.h"

#include "QXLayout/Layouts/QXLayout.h"

namespace QXChart {

using namespace Quarn;

ChartContext::ChartContext(const QXWindowModel* window, const HBSerialKey<9>& row, const DBResultSetPtr& foundSet,
                           const LayoutObjectListIter& objects, short index)
    : mWindow(window), mFoundSet(foundSet), mObjects(objects), mObjectIndex(index), mRowKey(row) {}

LayoutPart* ChartContext::GetPart() const {
    const LayoutObjectList* list = mObjects.GetList();
    const QXLayout* layout = list ? list->OwningLayout() : nullptr;
    if (!layout) return nullptr;
    const LayoutPartListIter parts = layout->GetPartList();
    // The last fallback takes the first part, so an empty list has to be turned away here.
    if (!parts.GetList() || parts.GetList()->GetPartCount() == 0) return nullptr;
    LayoutPart* part = nullptr;
    // An index outside the list only skips the search by position; the body and the first part are
    // still tried.
    if (list->IsValidIndex(mObjectIndex))
        parts.FindPart(list->GetObjPtr(mObjectIndex)->GetRect().mTopLeft, part);
    if (!part) parts.FindPart(LayoutPart::kBody, part);
    if (!part) part = &parts[0];
    return part;
}

LayoutPart::PartType ChartContext::GetPartType() const {
    const LayoutPart* part = GetPart();
    return part ? part->GetType() : LayoutPart::kNoPart;
}

}  // namespace QXChart
