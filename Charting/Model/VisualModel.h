/*
 * Keeps the settings that decide a chart's look behind one interface with two implementations. The
 * full one stores plain values, hands them out unchanged and can copy itself, stream itself or go
 * to and from XML. The null one answers constant zeros and drops what it is told. Both receive
 * their background and colour list through the constructor and give out those same objects, so a
 * caller edits the background in place instead of setting a new one. The values are independent of
 * each other: no setter adjusts another setting.
 */
#pragma once
// What kind of chart is drawn and how: type, style, flat or 3D, the colour scheme of the
// series and the chart's background, with a colour list that neither stored form holds.

#include <cstdint>

#include "Charting/Model/GradientColorModel.h"
#include "Charting/Utils/ChartColourSchemes.h"

namespace QXChart {

// The fixed underlying type lets any 32-bit value be converted to the enum, so a ChartType read
// from storage may hold a number without a name here. Code that switches over it needs a default
// branch.
enum ChartType : int32_t {
    kChartType_Bar = 0,
    kChartType_HorizontalBar = 1,
    kChartType_Line = 2,
    kChartType_Area = 3,
    kChartType_Pie = 4
};
// 0 or 1; what it means depends on the type (solid or shaded, poly-line or curve, opaque
// or semi-transparent).
enum ChartStyle : int32_t { kChartStyle_0 = 0, kChartStyle_1 = 1 };
enum ChartAppearance : int32_t { kChartAppearance_Flat = 0, kChartAppearance_3D = 1 };

class IVisualModel : public IModel {
public:
    virtual IGradientColorModel* GetBackgroundColor() = 0;
    virtual const IGradientColorModel* GetBackgroundColor() const = 0;
    // Unlike the background, which a const model gives out as const, the colour list stays
    // changeable even when reached through a const model.
    virtual IColorListModel* GetColorList() const = 0;
    virtual ChartType GetChartType() const = 0;
    virtual ChartStyle GetChartStyle() const = 0;
    virtual ChartAppearance GetChartAppearance() const = 0;
    virtual ColorScheme GetColorScheme() const = 0;
    virtual void SetChartType(ChartType type) = 0;
    virtual void SetChartStyle(ChartStyle style) = 0;
    virtual void SetChartAppearance(ChartAppearance appearance) = 0;
    virtual void SetColorScheme(ColorScheme scheme) = 0;
};

class VisualModel : public IVisualModel {
public:
    // Owns the background and the colour list.
    VisualModel(IGradientColorModel* background, IColorListModel* colors, ChartType type, ChartStyle style,
                ChartAppearance appearance, ColorScheme scheme, uint32_t flags);
    // A member-wise copy would leave two models owning the same background and colour list. Use
    // Clone for a new model, or Copy to fill an existing one.
    VisualModel(const VisualModel&) = delete;
    VisualModel& operator=(const VisualModel&) = delete;
    ~VisualModel() override;

    // Gives the held object itself, so a change made through the pointer changes this model at
    // once. The pointer must not be deleted by the caller or kept beyond the model's life.
    IGradientColorModel* GetBackgroundColor() override { return mBackground; }
    const IGradientColorModel* GetBackgroundColor() const override { return mBackground; }
    IColorListModel* GetColorList() const override { return mColorList; }
    ChartType GetChartType() const override { return mType; }
    ChartStyle GetChartStyle() const override { return mStyle; }
    ChartAppearance GetChartAppearance() const override { return mAppearance; }
    ColorScheme GetColorScheme() const override { return mScheme; }
    void SetChartType(ChartType type) override { mType = type; }
    void SetChartStyle(ChartStyle style) override { mStyle = style; }
    void SetChartAppearance(ChartAppearance appearance) override { mAppearance = appearance; }
    void SetColorScheme(ColorScheme scheme) override { mScheme = scheme; }

    // Background, colour list and the four values; not the flags.
    void Copy(const IModel* other) override;
    // Returns the base type, so a caller that needs the visual interface has to cast the result.
    IModel* Clone() const override;
    // Flags, type, style, appearance, scheme (through one working word), background.
    void Read(Quarn::SwapIStream& stream) override;
    void Write(Quarn::SwapOStream& stream) const override;
    // "Type", "Style", "Appearance", "Scheme", "Background".
    bool LoadFromXML(Quarn::RefCountedObjPtr<Quarn::QX_XML_Results>& tree, Quarn::QX_XML_Result* node,
                     const Quarn::LayoutObjectListIter& objects) override;
    bool SaveAsXML(Quarn::RefCountedObjPtr<Quarn::QX_XML_Results>& tree, Quarn::QX_XML_Result* node,
                   const Quarn::LayoutObjectListIter& objects) const override;

private:
    IGradientColorModel* mBackground;
    IColorListModel* mColorList;
    ChartType mType;
    ChartStyle mStyle;
    ChartAppearance mAppearance;
    ColorScheme mScheme;
    // No getter or setter reaches the flags: they start with the constructor's value, and after a
    // Copy the target still has its own.
    uint32_t mFlags;
};

// Holds its background and colour list; every value 0; changes nothing.
class NullVisualModel : public IVisualModel {
public:
    NullVisualModel(IGradientColorModel* background, IColorListModel* colors)
        : mBackground(background), mColorList(colors) {}
    NullVisualModel(const NullVisualModel&) = delete;
    NullVisualModel& operator=(const NullVisualModel&) = delete;
    ~NullVisualModel() override;

    // The held object is real even here: what a caller changes through this pointer does stay
    // changed, while the setters below have no effect.
    IGradientColorModel* GetBackgroundColor() override { return mBackground; }
    const IGradientColorModel* GetBackgroundColor() const override { return mBackground; }
    IColorListModel* GetColorList() const override { return mColorList; }
    ChartType GetChartType() const override { return ChartType(0); }
    ChartStyle GetChartStyle() const override { return ChartStyle(0); }
    ChartAppearance GetChartAppearance() const override { return ChartAppearance(0); }
    ColorScheme GetColorScheme() const override { return ColorScheme(0); }
    // Setting and reading back do not match in this class: after SetChartType(kChartType_Pie),
    // GetChartType() still gives 0, which is kChartType_Bar.
    void SetChartType(ChartType) override {}
    void SetChartStyle(ChartStyle) override {}
    void SetChartAppearance(ChartAppearance) override {}
    void SetColorScheme(ColorScheme) override {}
    void Copy(const IModel*) override {}
    IModel* Clone() const override;
    // Takes nothing from the stream, as Write puts nothing into it, so the two stay in step and
    // the stream's position does not move.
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
    IGradientColorModel* mBackground;
    IColorListModel* mColorList;
};

}  // namespace QXChart
