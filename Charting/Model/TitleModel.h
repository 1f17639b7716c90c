#pragma once
// A chart title: the calculation whose result is the title text and the character style
// it is drawn in. The chart, each axis and each series own one. The text is stored as one
// of the chart object's numbered calculations; the record holds the flags and the style.

#include <cstdint>

#include "Charting/Calc/CalcModel.h"
#include "Support/Text/TextStyle.h"

namespace QXChart {

class ITitleModel : public IModel {
public:
    virtual ICalcModel* GetCalc() = 0;
    virtual const ICalcModel* GetCalc() const = 0;
    virtual Quarn::CharacterStyle GetCharStyle() const = 0;
    virtual void SetCharStyle(const Quarn::CharacterStyle& style) = 0;
};

// The style of a new title: 12 point, black, everything else 0.
Quarn::CharacterStyle DefaultTitleStyle();

class TitleModel : public ITitleModel {
public:
    // Owns the calculation and copies the style.
    TitleModel(ICalcModel* calc, const Quarn::CharacterStyle& style, uint32_t flags);
    TitleModel(const TitleModel&) = delete;
    TitleModel& operator=(const TitleModel&) = delete;
    ~TitleModel() override;

    ICalcModel* GetCalc() override { return mCalc; }
    const ICalcModel* GetCalc() const override { return mCalc; }
    Quarn::CharacterStyle GetCharStyle() const override { return mCharStyle; }
    void SetCharStyle(const Quarn::CharacterStyle& style) override { mCharStyle = style; }

    // The calculation and the style; the flags stay.
    void Copy(const IModel* other) override;
    // Always over a CalcModel sharing the formula and wrapper, whatever the calculation's
    // kind; the flags go along.
    IModel* Clone() const override;
    // Flags (four bytes, the bytes not read 0), then the style record.
    void Read(Quarn::SwapIStream& stream) override;
    void Read(ICalcIterator& it) override;
    void Write(Quarn::SwapOStream& stream) const override;
    void Write(ICalcIterator& it) const override;
    // "CharacterStyle" then "Text"; read in either order, each as often as it comes.
    bool LoadFromXML(Quarn::RefCountedObjPtr<Quarn::QX_XML_Results>& tree, Quarn::QX_XML_Result* node,
                     const Quarn::LayoutObjectListIter& objects) override;
    bool SaveAsXML(Quarn::RefCountedObjPtr<Quarn::QX_XML_Results>& tree, Quarn::QX_XML_Result* node,
                   const Quarn::LayoutObjectListIter& objects) const override;

private:
    ICalcModel* mCalc;
    Quarn::CharacterStyle mCharStyle;
    uint32_t mFlags;
};

// Holds its calculation and answers the default style; changes nothing.
class NullTitleModel : public ITitleModel {
public:
    explicit NullTitleModel(ICalcModel* calc) : mCalc(calc) {}
    NullTitleModel(const NullTitleModel&) = delete;
    NullTitleModel& operator=(const NullTitleModel&) = delete;
    ~NullTitleModel() override { delete mCalc; }

    ICalcModel* GetCalc() override { return mCalc; }
    const ICalcModel* GetCalc() const override { return mCalc; }
    Quarn::CharacterStyle GetCharStyle() const override { return DefaultTitleStyle(); }
    void SetCharStyle(const Quarn::CharacterStyle&) override {}
    void Copy(const IModel*) override {}
    // Over a new null calculation, not a clone of its own.
    IModel* Clone() const override { return new NullTitleModel(new NullCalcModel()); }
    void Read(Quarn::SwapIStream&) override {}
    void Read(ICalcIterator&) override {}
    void Write(Quarn::SwapOStream&) const override {}
    void Write(ICalcIterator&) const override {}
    bool LoadFromXML(Quarn::RefCountedObjPtr<Quarn::QX_XML_Results>&, Quarn::QX_XML_Result*,
                     const Quarn::LayoutObjectListIter&) override {
        return false;
    }
    bool SaveAsXML(Quarn::RefCountedObjPtr<Quarn::QX_XML_Results>&, Quarn::QX_XML_Result*,
                   const Quarn::LayoutObjectListIter&) const override {
        return false;
    }

private:
    ICalcModel* mCalc;
};

}  // namespace QXChart
