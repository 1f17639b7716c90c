/*
 * Defines the interface through which an axis is read and changed, with two implementations: one
 * that stores its values, and one that answers with defaults and ignores changes. Code holding an
 * IAxisModel can call either without telling them apart. Both own the title they are given and
 * delete it. The fixed range is made of two separate things, the limits and a flag bit, and
 * setting one leaves the other alone.
 */
#pragma once
// A chart axis: its title, the style and angle of its labels, and the range it keeps when
// the user fixes it (bit 0 of the flags; the other bits are carried unchanged).

#include <cstdint>

#include "Charting/Model/TitleModel.h"
#include "Support/Numbers/FixPt.h"

namespace QXChart {

// Styles and numbers are returned by value, so changing them takes a setter call; the title alone
// is handed out as a pointer and can be edited in place.
class IAxisModel : public IModel {
public:
    // The axis keeps ownership: callers must not delete the pointer or hold it beyond the life of
    // the axis.
    virtual ITitleModel* GetTitle() = 0;
    virtual const ITitleModel* GetTitle() const = 0;
    virtual Quarn::CharacterStyle GetLabelStyle() const = 0;
    virtual Quarn::FixPt GetLabelAngle() const = 0;
    virtual Quarn::FixPt GetMin() const = 0;
    virtual Quarn::FixPt GetMax() const = 0;
    virtual bool GetIncludeMinMax() const = 0;
    virtual void SetLabelStyle(const Quarn::CharacterStyle& style) = 0;
    virtual void SetLabelAngle(const Quarn::FixPt& angle) = 0;
    virtual void SetMin(const Quarn::FixPt& min) = 0;
    virtual void SetMax(const Quarn::FixPt& max) = 0;
    virtual void SetIncludeMinMax(bool include) = 0;
};

class AxisModel : public IAxisModel {
public:
    static constexpr uint32_t kIncludeMinMax = 0x1;

    // Owns the title.
    AxisModel(ITitleModel* title, const Quarn::CharacterStyle& labelStyle, const Quarn::FixPt& angle,
              const Quarn::FixPt& min, const Quarn::FixPt& max, uint32_t flags);
    // A member-wise copy would hold the same title pointer and delete it a second time; Clone is
    // the way to duplicate an axis.
    AxisModel(const AxisModel&) = delete;
    AxisModel& operator=(const AxisModel&) = delete;
    ~AxisModel() override;

    ITitleModel* GetTitle() override { return mTitle; }
    const ITitleModel* GetTitle() const override { return mTitle; }
    Quarn::CharacterStyle GetLabelStyle() const override { return mLabelStyle; }
    Quarn::FixPt GetLabelAngle() const override { return mLabelAngle; }
    Quarn::FixPt GetMin() const override { return mMin; }
    Quarn::FixPt GetMax() const override { return mMax; }
    bool GetIncludeMinMax() const override { return (mFlags & kIncludeMinMax) != 0; }
    void SetLabelStyle(const Quarn::CharacterStyle& style) override { mLabelStyle = style; }
    void SetLabelAngle(const Quarn::FixPt& angle) override { mLabelAngle = angle; }
    // Limits are stored as given: nothing here compares them with each other or turns the range
    // on.
    void SetMin(const Quarn::FixPt& min) override { mMin = min; }
    void SetMax(const Quarn::FixPt& max) override { mMax = max; }
    void SetIncludeMinMax(bool include) override {
        // With flags of 6, true gives 6 | 1 = 7 and false then gives 6 again, so the higher bits
        // survive.
        mFlags = include ? (mFlags | kIncludeMinMax) : (mFlags & ~kIncludeMinMax);
    }

    // The title and the values; of the flags only bit 0.
    void Copy(const IModel* other) override;
    // The caller owns the new axis.
    IModel* Clone() const override;
    // Flags, angle, minimum, maximum, label style, title.
    void Read(Quarn::SwapIStream& stream) override;
    void Read(ICalcIterator& it) override;
    void Write(Quarn::SwapOStream& stream) const override;
    void Write(ICalcIterator& it) const override;
    // "Title", "Label" ("CharacterStyle", "Angle" as a whole number) and "ConstrainAxis"
    // ("enable", "Min" and "Max" in the file's locale).
    bool LoadFromXML(Quarn::RefCountedObjPtr<Quarn::QX_XML_Results>& tree, Quarn::QX_XML_Result* node,
                     const Quarn::LayoutObjectListIter& objects) override;
    bool SaveAsXML(Quarn::RefCountedObjPtr<Quarn::QX_XML_Results>& tree, Quarn::QX_XML_Result* node,
                   const Quarn::LayoutObjectListIter& objects) const override;

private:
    // Owned; may be null, so the methods that read, write or copy into it check first.
    ITitleModel* mTitle;
    Quarn::CharacterStyle mLabelStyle;
    Quarn::FixPt mLabelAngle;
    Quarn::FixPt mMin;
    Quarn::FixPt mMax;
    // Holds the whole word read from the stream, so that writing it back loses no bits.
    uint32_t mFlags;
};

// Holds its title; empty numbers, the default style, no range; changes nothing.
class NullAxisModel : public IAxisModel {
public:
    explicit NullAxisModel(ITitleModel* title) : mTitle(title) {}
    NullAxisModel(const NullAxisModel&) = delete;
    NullAxisModel& operator=(const NullAxisModel&) = delete;
    ~NullAxisModel() override { delete mTitle; }

    ITitleModel* GetTitle() override { return mTitle; }
    const ITitleModel* GetTitle() const override { return mTitle; }
    Quarn::CharacterStyle GetLabelStyle() const override { return DefaultTitleStyle(); }
    Quarn::FixPt GetLabelAngle() const override { return Quarn::FixPt(); }
    Quarn::FixPt GetMin() const override { return Quarn::FixPt(); }
    Quarn::FixPt GetMax() const override { return Quarn::FixPt(); }
    bool GetIncludeMinMax() const override { return false; }
    void SetLabelStyle(const Quarn::CharacterStyle&) override {}
    void SetLabelAngle(const Quarn::FixPt&) override {}
    void SetMin(const Quarn::FixPt&) override {}
    void SetMax(const Quarn::FixPt&) override {}
    void SetIncludeMinMax(bool) override {}
    void Copy(const IModel*) override {}
    IModel* Clone() const override;
    // Consumes no bytes, just as Write puts none. A record written by an AxisModel must not be
    // read through this class, since the stream would stay in front of it.
    void Read(Quarn::SwapIStream&) override {}
    void Read(ICalcIterator&) override {}
    void Write(Quarn::SwapOStream&) const override {}
    void Write(ICalcIterator&) const override {}
    bool LoadFromXML(Quarn::RefCountedObjPtr<Quarn::QX_XML_Results>&, Quarn::QX_XML_Result*,
                     const Quarn::LayoutObjectListIter&) override {
        // AxisModel returns true here even with nothing to load; false tells the caller that this
        // axis took nothing, its title included.
        return false;
    }
    bool SaveAsXML(Quarn::RefCountedObjPtr<Quarn::QX_XML_Results>&, Quarn::QX_XML_Result*,
                   const Quarn::LayoutObjectListIter&) const override {
        return false;
    }

private:
    ITitleModel* mTitle;
};

}  // namespace QXChart
