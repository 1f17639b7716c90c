#pragma once
// A fill: solid, gradient (linear with a direction or radial with a centre) or transparent,
// with its colours in a colour list of its own (the first for a solid fill, the first two
// for a gradient). Backgrounds of the chart and of its legend are such fills.

#include <cstdint>

#include "Charting/Model/ColorListModel.h"

namespace QXChart {

// Stored values; any 32-bit value is kept as it stands.
enum ColorStyle : int32_t { kColorStyle_SolidFill = 0, kColorStyle_Gradient = 1, kColorStyle_Transparent = 2 };
enum GradientType : int32_t { kGradientType_Linear = 0, kGradientType_Radial = 1 };
enum LinearGradientProperty : int32_t {
    kLinear_TopLeftBottomRight = 0,
    kLinear_BottomLeftTopRight = 1,
    kLinear_UpDown = 2,
    kLinear_LeftRight = 3
};
enum RadialGradientProperty : int32_t {
    kRadial_BottomLeft = 0,
    kRadial_BottomRight = 1,
    kRadial_UpperLeft = 2,
    kRadial_UpperRight = 3
};

class IGradientColorModel : public IModel {
public:
    virtual IColorListModel* GetColorList() = 0;
    virtual const IColorListModel* GetColorList() const = 0;
    virtual ColorStyle GetColorStyle() const = 0;
    virtual GradientType GetGradientType() const = 0;
    virtual LinearGradientProperty GetLinearGradientProperty() const = 0;
    virtual RadialGradientProperty GetRadialGradientProperty() const = 0;
    virtual void SetColorStyle(ColorStyle style) = 0;
    virtual void SetGradientType(GradientType type) = 0;
    virtual void SetLinearGradientProperty(LinearGradientProperty property) = 0;
    virtual void SetRadialGradientProperty(RadialGradientProperty property) = 0;
};

class GradientColorModel : public IGradientColorModel {
public:
    // Owns the list. Both directions are held whatever the type.
    GradientColorModel(IColorListModel* colors, ColorStyle style, GradientType type, LinearGradientProperty linear,
                       RadialGradientProperty radial);
    GradientColorModel(const GradientColorModel&) = delete;
    GradientColorModel& operator=(const GradientColorModel&) = delete;
    ~GradientColorModel() override;

    IColorListModel* GetColorList() override { return mColorList; }
    const IColorListModel* GetColorList() const override { return mColorList; }
    ColorStyle GetColorStyle() const override { return mColorStyle; }
    GradientType GetGradientType() const override { return mGradientType; }
    LinearGradientProperty GetLinearGradientProperty() const override { return mLinear; }
    RadialGradientProperty GetRadialGradientProperty() const override { return mRadial; }
    void SetColorStyle(ColorStyle style) override { mColorStyle = style; }
    void SetGradientType(GradientType type) override { mGradientType = type; }
    void SetLinearGradientProperty(LinearGradientProperty property) override { mLinear = property; }
    void SetRadialGradientProperty(RadialGradientProperty property) override { mRadial = property; }

    void Copy(const IModel* other) override;
    IModel* Clone() const override;
    // The four values through one 32-bit word, so a value cut short keeps the bytes of the
    // one before it; then the colour list.
    void Read(Quarn::SwapIStream& stream) override;
    void Write(Quarn::SwapOStream& stream) const override;
    // "Style", with a gradient "GradientType" and "GradientProperty", then "ColorList".
    bool LoadFromXML(Quarn::RefCountedObjPtr<Quarn::QX_XML_Results>& tree, Quarn::QX_XML_Result* node,
                     const Quarn::LayoutObjectListIter& objects) override;
    bool SaveAsXML(Quarn::RefCountedObjPtr<Quarn::QX_XML_Results>& tree, Quarn::QX_XML_Result* node,
                   const Quarn::LayoutObjectListIter& objects) const override;

private:
    IColorListModel* mColorList;
    ColorStyle mColorStyle;
    GradientType mGradientType;
    LinearGradientProperty mLinear;
    RadialGradientProperty mRadial;
};

// Holds only its colour list; every value 0, every change ignored.
class NullGradientColorModel : public IGradientColorModel {
public:
    explicit NullGradientColorModel(IColorListModel* colors) : mColorList(colors) {}
    NullGradientColorModel(const NullGradientColorModel&) = delete;
    NullGradientColorModel& operator=(const NullGradientColorModel&) = delete;
    ~NullGradientColorModel() override { delete mColorList; }

    IColorListModel* GetColorList() override { return mColorList; }
    const IColorListModel* GetColorList() const override { return mColorList; }
    ColorStyle GetColorStyle() const override { return ColorStyle(0); }
    GradientType GetGradientType() const override { return GradientType(0); }
    LinearGradientProperty GetLinearGradientProperty() const override { return LinearGradientProperty(0); }
    RadialGradientProperty GetRadialGradientProperty() const override { return RadialGradientProperty(0); }
    void SetColorStyle(ColorStyle) override {}
    void SetGradientType(GradientType) override {}
    void SetLinearGradientProperty(LinearGradientProperty) override {}
    void SetRadialGradientProperty(RadialGradientProperty) override {}
    void Copy(const IModel*) override {}
    IModel* Clone() const override;
    void Read(Quarn::SwapIStream&) override {}
    void Write(Quarn::SwapOStream&) const override {}
    bool LoadFromXML(Quarn::RefCountedObjPtr<Quarn::QX_XML_Results>&, Quarn::QX_XML_Result*,
                     const Quarn::LayoutObjectListIter&) override {
        return false;
    }
    bool SaveAsXML(Quarn::RefCountedObjPtr<Quarn::QX_XML_Results>&, Quarn::QX_XML_Result*,
                   const Quarn::LayoutObjectListIter&) const override {
        return false;
    }

private:
    IColorListModel* mColorList;
};

// A solid fill with no colours: what a part without a background of its own stores.
inline GradientColorModel PlainFill() {
    return GradientColorModel(new ColorListModel(), kColorStyle_SolidFill, kGradientType_Linear,
                              kLinear_TopLeftBottomRight, kRadial_BottomLeft);
}

}  // namespace QXChart
