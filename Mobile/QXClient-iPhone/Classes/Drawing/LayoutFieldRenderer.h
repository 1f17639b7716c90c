#pragma once
// The renderers of field objects: a value once or as a row or column of repetitions, as
// text, a container picture, check boxes or radio buttons, or a pop-up menu box; with the
// field's chosen border sides, its drop-down arrow area, the dotted entry frames, the
// frame of the field in use, blank-record marks and the find badge. In the measuring
// pass of printing they report the room each repetition leaves; in the sliding pass they
// move the repetitions.

#include "Mobile/QXClient-iPhone/Classes/Drawing/LayoutObjectRenderer.h"
#include "DBEngine/Values/DBError.h"

namespace Quarn {

class DBField;
class DBValueList;
class DBValueListIter;
class TLayoutObjectAttrs;

class LayoutFieldRendererBase : public LayoutObjectRenderer {
public:
    LayoutFieldRendererBase(cairo_t* context, DrawContextBase& drawContext);

protected:
    // The room one repetition leaves (h across, v down, empty when it holds nothing);
    // at the last repetition the whole field is reported.
    void AddFieldShrinkage(Coord h, Coord v, bool empty);
    // Adds shrink (grown by the lines between repetitions when it counts) to total.
    void AddFieldBorders(Coord& shrink, Coord& total, bool add);
    // Moves the repetition in mBounds by the slide amounts.
    void SlideFieldOccurrence();
    // The room the text value leaves in mBounds, reported; for a container field only
    // along the picture's own alignment.
    void AddTextShrinkage(DBData& value, bool container);
    // The field's value list and an iterator over it for the drawn record; the error
    // tells why there are no items.
    struct ValueListHold;
    DBError MakeValueListIter(ValueListHold& hold);
    // The text that stands in place of the controls or the value of an unreadable list.
    void SetValueListMessage(DBData& value, bool listExists, const Error& error);
    // The first repetition the object shows.
    short FirstRepetition() const;
    bool BlankRecordBoxed() const;
    bool BlankRecordUnderlined() const;

    bool mMeasuring;
    bool mSliding;
    bool mAllEmpty = false;
    bool mOpaque = false;
    Coord mShrinkV;
    Coord mShrinkH;
    CoordPoint mSlideOffset;
    int16_t mRepCount;
    int16_t mCurRep = 1;
    TLayoutObjectAttrs& mAttrs;
};

class LayoutFieldRenderer : public LayoutFieldRendererBase {
public:
    // A question for the controls: which item lies under the point.
    struct HitTest {
        CoordPoint point;
        CoordRect frame;
        int32_t index = -1;
    };

    using LayoutFieldRendererBase::LayoutFieldRendererBase;

    // Draws (hit null) or hit-tests the check boxes or radio buttons of the repetition in
    // mBounds. Each item found in value is removed from it, so that what is left matches
    // no item.
    void DrawRadioCheckboxControls(DBData* value, DBValueListIter* items, HitTest* hit);
    // The index of the item of the repetition under the point (layout coordinates), -1
    // when none; frame receives the item's box.
    int RadioCheckboxHitTest(int repetition, const CoordPoint& point, CoordRect& frame);

    // The style of blank records printed with boxed fields.
    static DrawStyle BlankRecordStyle();

protected:
    void DoDrawObject() override;
    DrawStyle GetDrawStyle() override;
    uint16_t GetGraphicStyle() override;
    // Only the chosen border sides when the field has some but not all.
    void DrawPath(int flags, Coord inset) override;

    void DrawRepetitionData(DBData* value, const DBError& error);
    void DrawDividingLine();
    void DrawActiveLines(const CoordRect& whole, const CoordRect& rep, bool first);
    void DrawActiveFrame(const CoordRect& rect, bool active);
    void CalcPictShrink(DBData& value);

    const DBField* mField = nullptr;
    bool mShowFieldFrames = false;
    int8_t mFillPattern = 0;
    uint32_t mFillColor = 0;

private:
    bool IsEditedInPlace() const;
    // On screen, whether the repetition in mBounds lies outside the area being drawn.
    bool OutsideTheArea() const;
    void DrawUnderlines();
    void DrawFindBadge();
    void DrawArrowArea(bool filled);
};

// Pop-up menu boxes: a 1-point border or none, never a 3-D edge or shadow.
class LayoutPopupRenderer : public LayoutFieldRendererBase {
public:
    using LayoutFieldRendererBase::LayoutFieldRendererBase;

protected:
    void DoDrawObject() override;
    DrawStyle GetDrawStyle() override;

    DrawStyle mPopupStyle;
};

}  // namespace Quarn
