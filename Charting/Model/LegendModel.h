/*
 * Defines the legend as an interface with two implementations. LegendModel stores the settings and
 * carries them to and from the stream and XML, while NullLegendModel answers with fixed values and
 * ignores changes, so callers can use either through ILegendModel without testing which they have.
 * Both own their background fill and delete it with themselves.
 */
#pragma once
// A chart's legend: whether it is shown, the style of its texts, its border and its
// background fill.

#include <cstdint>

#include "Charting/Model/GradientColorModel.h"

namespace QXChart {

// The numbers are part of the binary record, so renumbering would change the meaning of stored
// legends. The fixed underlying type lets a cast from any 32-bit value keep that value.
enum LegendStyle : int32_t { kLegendStyle_None = 0, kLegendStyle_Normal = 1 };
// LegendModel::LoadFromXML loops over 0 to 2, so the values have to stay contiguous.
enum BorderStyle : int32_t { kBorderStyle_None = 0, kBorderStyle_Rectangular = 1, kBorderStyle_Rounded = 2 };

// Copy reads its source through these getters, so a setting without one here, such as the flags,
// cannot be copied between legends.
class ILegendModel : public IModel {
public:
    // The legend keeps ownership: the pointer is only borrowed, must not be deleted, and is valid
    // no longer than the legend. Edits made through it change the legend directly.
    virtual IGradientColorModel* GetBackgroundColor() = 0;
    virtual const IGradientColorModel* GetBackgroundColor() const = 0;
    virtual LegendStyle GetLegendStyle() const = 0;
    // Returned by value, which lets the null legend build its answer on the spot. Changing the
    // returned style has no effect until it is handed to SetLegendCharStyle.
    virtual Quarn::CharacterStyle GetLegendCharStyle() const = 0;
    virtual BorderStyle GetBorderStyle() const = 0;
    virtual Quarn::CharacterStyle::Color GetBorderColor() const = 0;
    virtual void SetLegendStyle(LegendStyle style) = 0;
    virtual void SetLegendCharStyle(const Quarn::CharacterStyle& style) = 0;
    virtual void SetBorderStyle(BorderStyle style) = 0;
    virtual void SetBorderColor(const Quarn::CharacterStyle::Color& color) = 0;
};

class LegendModel : public ILegendModel {
public:
    // Owns the background.
    LegendModel(IGradientColorModel* background, LegendStyle style, const Quarn::CharacterStyle& charStyle,
                BorderStyle border, const Quarn::CharacterStyle::Color& borderColor, uint32_t flags);
    // A memberwise copy would leave two legends deleting the same background; Clone is the way to
    // get a second one.
    LegendModel(const LegendModel&) = delete;
    LegendModel& operator=(const LegendModel&) = delete;
    ~LegendModel() override;

    IGradientColorModel* GetBackgroundColor() override { return mBackground; }
    const IGradientColorModel* GetBackgroundColor() const override { return mBackground; }
    LegendStyle GetLegendStyle() const override { return mLegendStyle; }
    Quarn::CharacterStyle GetLegendCharStyle() const override { return mCharStyle; }
    BorderStyle GetBorderStyle() const override { return mBorderStyle; }
    Quarn::CharacterStyle::Color GetBorderColor() const override { return mBorderColor; }
    // Stores any number without a range check, so Read can pass on what the stream held; SaveAsXML
    // copes with numbers that have no text.
    void SetLegendStyle(LegendStyle style) override { mLegendStyle = style; }
    void SetLegendCharStyle(const Quarn::CharacterStyle& style) override { mCharStyle = style; }
    void SetBorderStyle(BorderStyle style) override { mBorderStyle = style; }
    void SetBorderColor(const Quarn::CharacterStyle::Color& color) override { mBorderColor = color; }

    // Everything but the flags.
    void Copy(const IModel* other) override;
    // The result belongs to the caller and includes the flags.
    IModel* Clone() const override;
    // Flags, style, text style, border style and colour (the 32-bit values through one
    // working word), then the background.
    void Read(Quarn::SwapIStream& stream) override;
    void Write(Quarn::SwapOStream& stream) const override;
    // The "style" attribute, "CharacterStyle", "Border" ("Style", "Color"), "Background".
    bool LoadFromXML(Quarn::RefCountedObjPtr<Quarn::QX_XML_Results>& tree, Quarn::QX_XML_Result* node,
                     const Quarn::LayoutObjectListIter& objects) override;
    // The flags are not part of the XML, so loading from it leaves them as they were.
    bool SaveAsXML(Quarn::RefCountedObjPtr<Quarn::QX_XML_Results>& tree, Quarn::QX_XML_Result* node,
                   const Quarn::LayoutObjectListIter& objects) const override;

private:
    // May be null: the methods that read, write or copy it test first.
    IGradientColorModel* mBackground;
    LegendStyle mLegendStyle;
    Quarn::CharacterStyle mCharStyle;
    BorderStyle mBorderStyle;
    Quarn::CharacterStyle::Color mBorderColor;
    // Kept as read and written back unchanged; nothing in this class interprets the bits.
    uint32_t mFlags;
};

// Holds its background; no legend, no border, black, the default style; changes nothing.
class NullLegendModel : public ILegendModel {
public:
    // Takes ownership of the background, as LegendModel does.
    explicit NullLegendModel(IGradientColorModel* background) : mBackground(background) {}
    NullLegendModel(const NullLegendModel&) = delete;
    NullLegendModel& operator=(const NullLegendModel&) = delete;
    ~NullLegendModel() override { delete mBackground; }

    // The background is the one part that can still be edited here, through the returned pointer.
    IGradientColorModel* GetBackgroundColor() override { return mBackground; }
    const IGradientColorModel* GetBackgroundColor() const override { return mBackground; }
    LegendStyle GetLegendStyle() const override { return LegendStyle(0); }
    Quarn::CharacterStyle GetLegendCharStyle() const override;
    BorderStyle GetBorderStyle() const override { return BorderStyle(0); }
    Quarn::CharacterStyle::Color GetBorderColor() const override { return kNoColor; }
    void SetLegendStyle(LegendStyle) override {}
    void SetLegendCharStyle(const Quarn::CharacterStyle&) override {}
    void SetBorderStyle(BorderStyle) override {}
    void SetBorderColor(const Quarn::CharacterStyle::Color&) override {}
    void Copy(const IModel*) override {}
    // Gives another null legend with its own clone of the background.
    IModel* Clone() const override;
    void Read(Quarn::SwapIStream&) override {}
    // Writes no bytes at all, so there is no legend record for LegendModel::Read to take up
    // afterwards.
    void Write(Quarn::SwapOStream&) const override {}
    bool LoadFromXML(Quarn::RefCountedObjPtr<Quarn::QX_XML_Results>&, Quarn::QX_XML_Result*,
                     const Quarn::LayoutObjectListIter&) override {
        // False, where LegendModel returns true, tells the caller that nothing was loaded.
        return false;
    }
    bool SaveAsXML(Quarn::RefCountedObjPtr<Quarn::QX_XML_Results>&, Quarn::QX_XML_Result*,
                   const Quarn::LayoutObjectListIter&) const override {
        return false;
    }

private:
    IGradientColorModel* mBackground;
};

}  // namespace QXChart
