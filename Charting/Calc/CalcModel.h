#pragma once
// One chart calculation: its text, the type its result is wanted in, and the compiled
// forms the chart evaluates (a stored formula and a wrapper of its parsed tree, shared).
// Texts are stored as the chart object's numbered calculations through a calculation
// iterator; a text set before that is compiled in the model's temporary calculations.

#include "Charting/Calc/ChartTempCalcs.h"
#include "Charting/Model/IModel.h"
#include "Support/Locale/Locale.h"
#include "Support/Text/unistring.h"

namespace Quarn {
class DBFileUser;
}

namespace QXChart {

class ICalcModel : public IModel {
public:
    virtual Quarn::unistring GetText() const = 0;
    virtual Quarn::DBDataType GetDataType() const = 0;
    virtual Quarn::RefCountedObjPtr<Quarn::DBCalcFormula> GetFormula() const = 0;
    virtual const Quarn::DBFileUser* GetFileUser() const = 0;
    virtual Quarn::Locale GetLocale() const = 0;
    virtual Quarn::RefCountedObjPtr<DBCalcWrapper> GetDBCalcWrapper() const = 0;
    virtual void SetText(const Quarn::unistring& text) = 0;
    virtual void SetDataType(Quarn::DBDataType type) = 0;
};

class CalcModel : public ICalcModel {
public:
    // Stores the values as given; the text is not compiled. A null file user means the
    // text is never compiled.
    CalcModel(const Quarn::unistring& text, Quarn::RefCountedObjPtr<Quarn::DBCalcFormula> formula,
              Quarn::RefCountedObjPtr<DBCalcWrapper> wrapper, Quarn::DBDataType type,
              const Quarn::DBFileUser* fileUser, const Quarn::Locale& locale);
    CalcModel(const CalcModel&) = delete;
    CalcModel& operator=(const CalcModel&) = delete;
    ~CalcModel() override;

    Quarn::unistring GetText() const override { return mText; }
    Quarn::DBDataType GetDataType() const override { return mDataType; }
    Quarn::RefCountedObjPtr<Quarn::DBCalcFormula> GetFormula() const override { return mFormula; }
    const Quarn::DBFileUser* GetFileUser() const override { return mFileUser; }
    Quarn::Locale GetLocale() const override { return mLocale; }
    Quarn::RefCountedObjPtr<DBCalcWrapper> GetDBCalcWrapper() const override { return mWrapper; }
    // Stores the text and, with a file user, compiles it (options 1, or 0 for a number,
    // which gets no second chance as a quoted text): formula and wrapper are null when it
    // does not compile.
    void SetText(const Quarn::unistring& text) override;
    void SetDataType(Quarn::DBDataType type) override { mDataType = type; }

    void Copy(const IModel* other) override;
    IModel* Clone() const override;
    // Takes the calculation at the iterator and moves it on. A number the object does
    // not hold (an empty text is stored as none) changes nothing but is still passed, so
    // the parts after it read their own numbers.
    void Read(ICalcIterator& it) override;
    // Stores the text at the iterator, takes the stored formula, and moves it on.
    void Write(ICalcIterator& it) const override;
    // A "Calculation" element with its chunks under the node; nothing for an empty text.
    bool SaveAsXML(Quarn::RefCountedObjPtr<Quarn::QX_XML_Results>& tree, Quarn::QX_XML_Result* node,
                   const Quarn::LayoutObjectListIter& objects) const override;
    // The text of the node the owner hands over (null: nothing changes).
    bool LoadFromXML(Quarn::RefCountedObjPtr<Quarn::QX_XML_Results>& tree, Quarn::QX_XML_Result* node,
                     const Quarn::LayoutObjectListIter& objects) override;

private:
    Quarn::unistring mText;
    Quarn::DBDataType mDataType;
    const Quarn::DBFileUser* mFileUser;
    Quarn::Locale mLocale;
    // Caches the const Write replaces with what the layout object stores.
    mutable Quarn::RefCountedObjPtr<Quarn::DBCalcFormula> mFormula;
    mutable ChartTempCalcs mTempCalcs;
    mutable Quarn::RefCountedObjPtr<DBCalcWrapper> mWrapper;
};

// Holds nothing and ignores every change.
class NullCalcModel : public ICalcModel {
public:
    Quarn::unistring GetText() const override { return {}; }
    // 8: no type a real calculation model gets.
    Quarn::DBDataType GetDataType() const override { return Quarn::DBDataType(8); }
    Quarn::RefCountedObjPtr<Quarn::DBCalcFormula> GetFormula() const override { return nullptr; }
    const Quarn::DBFileUser* GetFileUser() const override { return nullptr; }
    Quarn::Locale GetLocale() const override { return Quarn::Locale(Quarn::Locale::Type(0)); }
    Quarn::RefCountedObjPtr<DBCalcWrapper> GetDBCalcWrapper() const override { return nullptr; }
    void SetText(const Quarn::unistring&) override {}
    void SetDataType(Quarn::DBDataType) override {}
    void Copy(const IModel*) override {}
    IModel* Clone() const override { return new NullCalcModel(); }
    void Read(ICalcIterator&) override {}
    void Write(ICalcIterator&) const override {}
    bool SaveAsXML(Quarn::RefCountedObjPtr<Quarn::QX_XML_Results>&, Quarn::QX_XML_Result*,
                   const Quarn::LayoutObjectListIter&) const override {
        return false;
    }
    bool LoadFromXML(Quarn::RefCountedObjPtr<Quarn::QX_XML_Results>&, Quarn::QX_XML_Result*,
                     const Quarn::LayoutObjectListIter&) override {
        return false;
    }
};

}  // namespace QXChart
