#pragma once
// Cursors over a chart layout object's numbered calculations: a read-only one for loading a
// chart and a writing one for saving it. The index is -1 before the first number.

#include "Charting/Model/IModel.h"

namespace Quarn {
class LayoutObject;
class LayoutObjectListIter;
}  // namespace Quarn

namespace QXChart {

class LayObjCalcIterator : public ICalcIterator {
public:
    LayObjCalcIterator(const Quarn::LayoutObjectListIter& list, const Quarn::LayoutObject& object)
        : mList(list), mObject(object) {}

    void Begin() override { mIndex = -1; }
    // On from -1 or more (wrapping past 32767 to a number below 0, which answers false);
    // below -1 nothing moves.
    bool Next() override;
    bool GetCalculation(Quarn::Text& text) const override;
    Quarn::RefCountedObjPtr<Quarn::DBCalcFormula> GetFormula() const override;
    // Never null: before the first number it wraps no tree.
    Quarn::RefCountedObjPtr<DBCalcWrapper> GetDBCalcWrapper() const override;
    short GetCalcIndex() const override { return mIndex; }
    // Reads only: stores nothing.
    bool SetCalculation(const Quarn::Text&, Quarn::DBDataType) override { return false; }

protected:
    const Quarn::LayoutObjectListIter& mList;
    const Quarn::LayoutObject& mObject;
    short mIndex = -1;
};

class MutableLayObjCalcIterator : public LayObjCalcIterator {
public:
    MutableLayObjCalcIterator(const Quarn::LayoutObjectListIter& list, Quarn::LayoutObject& object)
        : LayObjCalcIterator(list, object), mMutableObject(object) {}

    // Stores the text as the object's calculation at the index; false before the first
    // number or when the object refuses it.
    bool SetCalculation(const Quarn::Text& text, Quarn::DBDataType type) override;

private:
    Quarn::LayoutObject& mMutableObject;
};

}  // namespace QXChart
