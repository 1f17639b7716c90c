#pragma once
// The bases every chart model part derives from: the model, the list model, and the cursor
// over a chart layout object's numbered calculations through which parts store their
// calculations. Parts own the parts they were made with; formulas and evaluation wrappers
// are shared by count.

#include "DBEngine/Values/DBData.h"
#include "Support/Runtime/RefCountedObj.h"

namespace Quarn {
class DBCalcFormula;
class LayoutObjectListIter;
class QX_XML_Results;
struct QX_XML_Result;
class SwapIStream;
class SwapOStream;
class Text;
}  // namespace Quarn

namespace QXChart {

class DBCalcWrapper;

class ICalcIterator {
public:
    virtual ~ICalcIterator() = default;
    // Before the first number.
    virtual void Begin() = 0;
    // On to the next number; false when there is none.
    virtual bool Next() = 0;
    // The text of the current calculation; false when there is none.
    virtual bool GetCalculation(Quarn::Text& text) const = 0;
    virtual Quarn::RefCountedObjPtr<Quarn::DBCalcFormula> GetFormula() const = 0;
    virtual Quarn::RefCountedObjPtr<DBCalcWrapper> GetDBCalcWrapper() const = 0;
    virtual short GetCalcIndex() const = 0;
    // Stores the text as the current calculation; false when nothing was stored.
    virtual bool SetCalculation(const Quarn::Text& text, Quarn::DBDataType type) = 0;
};

class IModel {
public:
    virtual ~IModel() = default;
    // Takes over the values of another model of the same kind; nothing for any other.
    virtual void Copy(const IModel* other) = 0;
    // A new model of the same kind with the same values, the caller's.
    virtual IModel* Clone() const = 0;
    // The binary form and the calculations: nothing unless a part has them.
    virtual void Read(Quarn::SwapIStream&) {}
    virtual void Read(ICalcIterator&) {}
    virtual void Write(Quarn::SwapOStream&) const {}
    virtual void Write(ICalcIterator&) const {}
    // The XML form under a node; true on success.
    virtual bool LoadFromXML(Quarn::RefCountedObjPtr<Quarn::QX_XML_Results>& tree, Quarn::QX_XML_Result* node,
                             const Quarn::LayoutObjectListIter& objects) = 0;
    virtual bool SaveAsXML(Quarn::RefCountedObjPtr<Quarn::QX_XML_Results>& tree, Quarn::QX_XML_Result* node,
                           const Quarn::LayoutObjectListIter& objects) const = 0;
};

class IListModel : public IModel {
public:
    virtual int Size() const = 0;
    virtual void Clear() = 0;
};

}  // namespace QXChart
