/*
 * Draws layout fields, in box, check box, radio button and pop-up form, through cairo, and runs
 * the same code without drawing to find how far a field can shrink when its objects slide. The
 * drawing parameters choose the pass: measuring reports shrinkage to the slide manager, and
 * sliding later applies it before anything is painted. Both passes walk the repetitions in order,
 * with mBounds holding the frame of the current one and mCurRep its number from 1. Shrinkage
 * builds up over the repetitions and is reported for the object at the last one. Hit testing of
 * check boxes shares the drawing loop, so the same layout code places the items in both.
 */
#include "Mobile/QXClient-iPhone/Classes/Drawing/LayoutFieldRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <numbers>

#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Sessions/DBResource.h"
#include "DBEngine/ValueLists/DBValueList.h"
#include "DBEngine/ValueLists/DBValueListIter.h"
#include "DBEngine/ValueLists/DBValueListIterPtr.h"
#include "DBEngine/Values/DBBinaryData.h"
#include "DBEngine/Values/DBData.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/DrawContext.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/LayoutStyledText.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/TextShrinkCalculator.h"
#include "Platform/UI/Texts.h"
#include "QXLayout/Objects/TLayoutObjectAttrs.h"
#include "QXUserModel/ActiveObjects/ActiveObjectBase.h"
#include "QXUserModel/Drawing/DrawContextBase.h"
#include "QXUserModel/Drawing/SlideMgr.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "Support/Runtime/Task.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextIterator.h"
#include "Support/Text/TextStyle.h"

namespace Quarn {

namespace {

constexpr DrawParams kDrawEntryFrames = 0x2;
constexpr DrawParams kDrawBlankUnderlined = 0x800;
constexpr DrawParams kDrawBlankBoxed = 0x4000;
constexpr uint16_t kFieldOtherItem = 0x0001;
constexpr uint16_t kFieldArrowArea = 0x0400;
// The four sides fill the low four bits, so a mask of 0xF takes the outer sides and leaves out the
// line between repetitions, which is handled apart from the outline.
constexpr uint8_t kBorderTop = 0x1, kBorderLeft = 0x2, kBorderBottom = 0x4, kBorderRight = 0x8, kBorderBetween = 0x10;
constexpr uint8_t kDisplayPopup = 2, kDisplayCheckboxes = 3, kDisplayRadios = 4;
// The arrow area lies to the right of a repetition's frame, not inside it, so code that tests or
// draws the full extent has to add this width itself.
constexpr float kArrowAreaWidth = 16.0f;
constexpr double kDash[2] = {1.5, 1.5};

CoordRect Rect(float x, float y, float w, float h) { return CoordRect(CoordPoint{x, y}, CoordSize(w, h)); }

// A negative d grows the rectangle. The size stops at zero but the corner still moves: 10 by 4 at
// the origin, inset by 3, gives 4 by 0 at (3, 3).
CoordRect Inset(const CoordRect& r, float d) {
    return Rect(r.Left().mValue + d, r.Top().mValue + d, std::max(0.0f, r.Width().mValue - 2 * d),
                std::max(0.0f, r.Height().mValue - 2 * d));
}

// The path stroked twice, white and solid, then black and dashed: an entry frame shows
// on any background.
template <class Path>
void StrokeEntryFrame(cairo_t* cr, Path path) {
    // The path callable runs twice, because cairo_stroke clears the current path. It should
    // therefore only add segments and give the same ones each time. The save and restore keep the
    // width, dash and colour from leaking into later drawing.
    cairo_save(cr);
    cairo_set_line_width(cr, 1);
    cairo_set_dash(cr, nullptr, 0, 0);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_new_path(cr);
    path();
    cairo_stroke(cr);
    cairo_set_dash(cr, kDash, 2, 0);
    cairo_set_source_rgb(cr, 0, 0, 0);
    path();
    cairo_stroke(cr);
    cairo_restore(cr);
}

void Line(cairo_t* cr, float x1, float y1, float x2, float y2) {
    cairo_move_to(cr, x1, y1);
    cairo_line_to(cr, x2, y2);
}

// A missing cursor matches nothing, not even another missing one.
bool SameRow(const DBCursor* a, const DBCursor* b) { return a && b && a->GetRowKey() == b->GetRowKey(); }

// The point turned by degrees (as the context is turned when drawing) about the centre.
CoordPoint Turn(const CoordPoint& p, const CoordPoint& centre, double degrees) {
    // With y growing downwards a positive angle turns clockwise on screen: (1, 0) about the origin
    // by 90 degrees becomes (0, 1).
    const double a = degrees * std::numbers::pi / 180.0, c = std::cos(a), s = std::sin(a);
    const double x = p.mX.mValue - centre.mX.mValue, y = p.mY.mValue - centre.mY.mValue;
    return CoordPoint{float(centre.mX.mValue + x * c - y * s), float(centre.mY.mValue + x * s + y * c)};
}

// Gives the upright rectangle that encloses the four turned corners, so at angles other than
// quarter turns it is larger than the input: a 10 by 10 square at 45 degrees gives about 14.1 by
// 14.1.
CoordRect TurnBounds(const CoordRect& r, const CoordPoint& centre, double degrees) {
    const CoordPoint corners[4] = {Turn(CoordPoint{r.Left(), r.Top()}, centre, degrees),
                                   Turn(CoordPoint{r.Right(), r.Top()}, centre, degrees),
                                   Turn(CoordPoint{r.Left(), r.Bottom()}, centre, degrees),
                                   Turn(CoordPoint{r.Right(), r.Bottom()}, centre, degrees)};
    // Both extremes start from a real corner rather than zero, which would wrongly stretch the box
    // to the origin.
    float l = corners[0].mX.mValue, t = corners[0].mY.mValue, rr = l, b = t;
    for (const CoordPoint& c : corners) {
        l = std::min(l, c.mX.mValue), rr = std::max(rr, c.mX.mValue);
        t = std::min(t, c.mY.mValue), b = std::max(b, c.mY.mValue);
    }
    return CoordRect(l, t, rr, b);
}

}  // namespace

// ---- shared by the field renderers ----

LayoutFieldRendererBase::LayoutFieldRendererBase(cairo_t* context, DrawContextBase& drawContext)
    : LayoutObjectRenderer(context, drawContext),
      mMeasuring((drawContext.mDrawParams & kDrawRememberShrinkage) != 0),
      mSliding((drawContext.mDrawParams & kDrawApplySliding) != 0),
      mRepCount(int16_t(std::abs(int(drawContext.mObject.GetNumOfReps())))),
      mAttrs(drawContext.mObjectAttrs) {}

// The boxed flag counts only together with the flag for no record data; with a record present the
// field keeps its own style.
bool LayoutFieldRendererBase::BlankRecordBoxed() const {
    return (mDrawContext.mDrawParams & kDrawNoRecordData) && (mDrawContext.mDrawParams & kDrawBlankBoxed);
}

bool LayoutFieldRendererBase::BlankRecordUnderlined() const {
    return (mDrawContext.mDrawParams & kDrawNoRecordData) && (mDrawContext.mDrawParams & kDrawBlankUnderlined);
}

// A start of zero or less in the field spec is read as repetition 1. Callers add their zero-based
// loop index to this, so a field starting at 3 shows 3, 4, 5 and so on.
short LayoutFieldRendererBase::FirstRepetition() const {
    const short first = mObject.GetFieldSpec().GetRepetition();
    return first > 0 ? first : 1;
}

// Changes shrink as well as total, so the caller goes on with the widened amount. With lines
// between repetitions and a line width of 2, a shrinkage of 10 becomes 14; without them it becomes
// 11, or stays 10 for a pop-up. When add is false, shrink goes into the total as it is.
void LayoutFieldRendererBase::AddFieldBorders(Coord& shrink, Coord& total, bool add) {
    if (add) {
        if (mAttrs.fieldBorders & kBorderBetween)
            shrink = shrink.mValue + 2.0f * float(std::abs(int(mAttrs.drawFormat.lineWidth)));
        else if (mObject.GetDisplayType() != kDisplayPopup)
            shrink = shrink.mValue + 1.0f;
    }
    total = total.mValue + shrink.mValue;
}

// Takes the shrinkage of one repetition and, at the last, reports that of the object. The
// direction in which the field extends is summed, while across it the smallest value wins, since
// the field can narrow no further than its least shrinkable repetition. It must run once for every
// repetition measured, with zeros where nothing can shrink: a skipped last call would leave the
// object unreported.
void LayoutFieldRendererBase::AddFieldShrinkage(Coord h, Coord v, bool empty) {
    if (!mSlideMgr) return;
    // A repetition that has content, or is empty but may not shrink either way, ends the chance of
    // the whole object closing up.
    const bool counts = empty && (h.mValue != 0 || v.mValue != 0);
    mAllEmpty = mAllEmpty && counts;
    if (SlideMgr::ExtendHoriz(mObject) != 1) {
        AddFieldBorders(v, mShrinkV, counts);
        mShrinkH = std::min(mShrinkH.mValue, h.mValue);
    } else {
        AddFieldBorders(h, mShrinkH, counts);
        mShrinkV = std::min(mShrinkV.mValue, v.mValue);
    }
    const CoordRect& object = mObject.GetRect();
    const int degrees = LayoutObject::GetRotationDegrees(mObject.rotation);
    if (mRepCount > 1) {
        // The slide manager is given the bounds as they appear on the page, so a rotated field's
        // repetition is turned about the centre of the object, not about its own.
        const CoordRect turned = degrees ? mBounds.GetRotatedBounds(float(degrees), object.CenterOf()) : mBounds;
        mSlideMgr->ShrinkUpdate(turned, mCurRep, h, v, 0, mOpaque, mObject, mDrawContext.mObjectIndex,
                                mDrawContext.mPartOrigin);
    }
    // The earlier repetitions of several stop here; what follows needs the finished totals.
    if (mCurRep != mRepCount && mRepCount > 1) return;
    if (mObject.rotation == 0 && mObject.GetNumOfReps() > 1) {
        // A strip of no height just below the last repetition, numbered one past it, stands for
        // what is left of the object's height. If all repetitions are empty and the summed
        // shrinkage is 63 in an object 64 high, the strip carries the remaining 1; otherwise it
        // carries 0 vertically.
        const CoordRect strip = Rect(mBounds.Left().mValue, mBounds.Bottom().mValue + 1.0f, mBounds.Width().mValue, 0);
        const Coord stripV = mAllEmpty ? object.Height().mValue - mShrinkV.mValue : 0.0f;
        mSlideMgr->ShrinkUpdate(strip, short(mRepCount + 1), object.Width(), stripV, 0, false, mObject,
                                mDrawContext.mObjectIndex, mDrawContext.mPartOrigin);
    }
    // With all repetitions empty the object gives up its full size, whatever the sum and the
    // minimum came to.
    if (mAllEmpty) {
        mShrinkH = object.Width();
        mShrinkV = object.Height();
    }
    // The number 1 marks the sole repetition of a field, and 0 the object as a whole where the
    // repetitions were reported one by one above.
    mSlideMgr->ShrinkUpdate(object, mRepCount == 1 ? 1 : 0, mShrinkH, mShrinkV, 0, mOpaque, mObject,
                            mDrawContext.mObjectIndex, mDrawContext.mPartOrigin);
}

// Moves mBounds to where the current repetition belongs after sliding. The work is done in page
// coordinates: the bounds are turned, widened by the slide offset for the call alone, then
// narrowed and turned back, as drawing goes on in the rotated context.
void LayoutFieldRendererBase::SlideFieldOccurrence() {
    if (!mSlideMgr) return;
    const CoordPoint centre = mObject.GetRect().CenterOf();
    const int degrees = LayoutObject::GetRotationDegrees(mObject.rotation);
    if (degrees) mBounds = mBounds.GetRotatedBounds(float(degrees), centre);
    const float dx = mSlideOffset.mX.mValue, dy = mSlideOffset.mY.mValue;
    mBounds = Rect(mBounds.Left().mValue, mBounds.Top().mValue, mBounds.Width().mValue + dx, mBounds.Height().mValue + dy);
    mSlideMgr->ApplySliding(mBounds, mCurRep, mObject, mDrawContext.mObjectIndex, mDrawContext.mPartOrigin);
    mBounds = Rect(mBounds.Left().mValue, mBounds.Top().mValue, mBounds.Width().mValue - dx, mBounds.Height().mValue - dy);
    // Completes the full turn, which undoes the first one: 90 degrees before, 270 now.
    if (degrees) mBounds = mBounds.GetRotatedBounds(float(360 - degrees), centre);
}

// Measures how much room the text leaves and passes it on. For a container, a direction counts
// only if both the graphic format and the object's slide flag allow it; otherwise it is set to
// zero, and the call is still made so that the repetition is counted.
void LayoutFieldRendererBase::AddTextShrinkage(DBData& value, bool container) {
    Coord h, v;
    TextShrinkCalculator::CalcTextShrinkage(mContext, mDrawContext.mWindow->GetFileUser(), mObject, value, mBounds,
                                            mAttrs, h, v);
    if (container) {
        const uint16_t format = mAttrs.graphicFormat;
        if (!((format & 0x08) && (mObject.flags & LayoutObject::kSlideLeft))) h = Coord::kZero;
        if (!((format & 0x10) && (mObject.flags & LayoutObject::kSlideUp))) v = Coord::kZero;
    }
    AddFieldShrinkage(h, v, value.IsEmpty());
}

// Keeps the list beside its iterator, as callers still ask the list whether it exists or has a
// second field after the setup. Members are destroyed in reverse order, so items goes before list.
struct LayoutFieldRendererBase::ValueListHold {
    std::unique_ptr<DBValueList> list;
    DBValueListIterPtr items;
};

// Fills hold with the object's value list and an iterator at its start. A result of 0 guarantees
// that hold.items is set, and callers use it unchecked on that basis. On an error it may or may
// not be set, while hold.list is filled in either case.
DBError LayoutFieldRendererBase::MakeValueListIter(ValueListHold& hold) {
    const QXWindowModel& window = *mDrawContext.mWindow;
    hold.list = std::make_unique<DBValueList>(window.GetFileUser(), mObject.GetValueListKey());
    // The cursor is dereferenced on both paths below, so its absence has to be caught here along
    // with a missing list.
    if (!hold.list->Exists() || !mDrawContext.mCursor) return DBError(10);
    const DBField* field = mDrawContext.GetLoadedField();
    const HBSerialKey<5> table = mObject.GetFieldSpec().GetTableKey();
    // Without a loaded field the values are treated as text.
    const DBDataType type = field ? field->GetDataType() : kDBText;
    // The cache lives in DrawContext; with another kind of context draw is null, nothing is looked
    // up or stored, and the list is set up on each call.
    auto* draw = dynamic_cast<DrawContext*>(&mDrawContext);
    const HBSerialKey<5> key = mObject.GetValueListKey();
    for (size_t i = 0; draw && i < draw->mCustomLists.size(); ++i) {
        const DrawContext::CachedValueList& cached = draw->mCustomLists[i];
        // Table and type belong to the match as well as the list key: one list used by a number
        // field and by a text field gets two entries.
        if (cached.list == key && cached.table == table && cached.type == type) {
            hold.items = cached.items;
            // The shared iterator may have been run to its end by an earlier field or repetition,
            // so it is set back to the beginning before it is handed out.
            hold.items->GetBegin(*mDrawContext.mCursor, true);
            return DBError(0);
        }
    }
    const DBError e = hold.items.Setup(*hold.list, *mDrawContext.mCursor, table, type, window.GetLocale(), false, true);
    // Setup can leave no iterator without naming an error; an internal error then takes the place
    // of 0, which keeps the promise that success means an iterator.
    if (!hold.items.Get()) return e.mErrorCode ? e : DBError(DBValueListIterPtr::kInternalError);
    // Only lists that set up without error and report themselves as custom are kept; the others
    // are built anew for each call.
    if (draw && e.mErrorCode == 0 && hold.items->IsCustomList())
        draw->mCustomLists.push_back({key, table, type, hold.items});
    return e;
}

// Overwrites value with the text shown in place of the list. A missing list is tested first and so
// hides the error code that came with it. Code 0 with an existing list means that the list has no
// items to show.
void LayoutFieldRendererBase::SetValueListMessage(DBData& value, bool listExists, const Error& error) {
    unistring text;
    if (!listExists)
        text = DBResource::GetResourceString(129, 61, 1);
    else if (error.Code() == 9)
        text = DBResource::GetResourceString(129, 52, 1);
    else if (error.Code() != 0)
        text = DBError(error).GetErrorString();
    else
        text.ConvertFromPlatformString(Platform::UI::LocalizedString("NoValues").c_str());
    value.SetAsText(text, mDrawContext.mWindow->GetLocale(), kDBText);
}

// ---- fields ----

DrawStyle LayoutFieldRenderer::BlankRecordStyle() {
    DrawStyle s;
    s.linePat = 2, s.lineWidth = 1, s.lineColor = 0x000000;
    s.fillPat = kPatternNone, s.fillEffect = 0, s.fillColor = 0xFFFFFF;
    return s;
}

DrawStyle LayoutFieldRenderer::GetDrawStyle() { return BlankRecordBoxed() ? BlankRecordStyle() : mAttrs.drawFormat; }

uint16_t LayoutFieldRenderer::GetGraphicStyle() { return mAttrs.graphicFormat; }

// Strokes just the sides that the field has. The general path serves for fills, for a full set of
// four sides and for the box of a blank record; flag 0x1000 is what tells a stroke from a fill
// here. With no sides set the stroke has an empty path and draws nothing.
void LayoutFieldRenderer::DrawPath(int flags, Coord inset) {
    const uint8_t sides = mAttrs.fieldBorders & 0xF;
    if (BlankRecordBoxed() || sides == 0xF || !(flags & 0x1000)) {
        LayoutObjectRenderer::DrawPath(flags, inset);
        return;
    }
    const CoordRect r = GetStrokeAdjustedBounds(inset);
    // Each side runs on by half the line width at both ends so that corners come out square: at
    // width 4, two sides meeting would otherwise leave a 2 by 2 notch.
    const float h = LineWidth() / 2.0f;
    const float left = r.Left().mValue, top = r.Top().mValue, right = r.Right().mValue, bottom = r.Bottom().mValue;
    cairo_new_path(mContext);
    if (sides & kBorderLeft) Line(mContext, left, bottom + h, left, top - h);
    if (sides & kBorderTop) Line(mContext, left - h, top, right + h, top);
    if (sides & kBorderRight) Line(mContext, right, top - h, right, bottom + h);
    if (sides & kBorderBottom) Line(mContext, right + h, bottom, left - h, bottom);
    cairo_stroke(mContext);
}

// True when this object, on the same row, is the active text field. DrawRepetitionData then leaves
// its text out. Fields in portals never count, nor do other display types, and a missing cursor on
// either side gives false.
bool LayoutFieldRenderer::IsEditedInPlace() const {
    if (mObject.GetDisplayType() != 0) return false;
    const QXWindowModel& window = *mDrawContext.mWindow;
    const ActiveObjectBase* active = window.GetActiveObject();
    return active && active->GetObjIndex() == mDrawContext.mObjectIndex &&
           active->GetKind() == ActiveObjectBase::kTextField && SameRow(window.GetCursor(), mDrawContext.mCursor) &&
           active->GetPortalIndex() < 0 && mObject.portalIndex < 0;
}

// Sets up the pass, draws the box, then takes the repetitions in turn and adds entry frames last
// so that they lie on top. The frame from CalcFieldFrame is that of the first repetition; dx and
// dy are the steps from one to the next.
void LayoutFieldRenderer::DoDrawObject() {
    cairo_save(mContext);
    DoRotation();
    mOpaque = mAttrs.drawFormat.fillPat != kPatternNone || mAttrs.fieldBorders != 0;
    Coord dx, dy;
    CoordRect frame;
    mObject.CalcFieldFrame(mAttrs, 1, dx, dy, frame, false, false, false);
    if (mMeasuring && mSlideMgr) {
        // Starting values for AddFieldShrinkage: 0 for the direction that is summed, and 32767 for
        // the one where the minimum is taken, so that the first repetition's value replaces it.
        mAllEmpty = true;
        if (SlideMgr::ExtendHoriz(mObject) == 1)
            mShrinkV = 32767.0f, mShrinkH = Coord::kZero;
        else
            mShrinkV = Coord::kZero, mShrinkH = 32767.0f;
    } else if (mSliding && mSlideMgr) {
        // Applying shrinkage can change the object's rectangle, so the rotation set up for the old
        // one is dropped first and made again from the new bounds. The early return below comes
        // between the restore and the new save, which keeps the two balanced.
        cairo_restore(mContext);
        mSlideMgr->ApplyShrinkage(frame, dx, dy, mSlideOffset, mOpaque, mObject, mDrawContext.mObjectIndex,
                                  mDrawContext.mPartOrigin);
        // A single repetition is done with sliding once the object has been adjusted; several
        // still have to be moved one by one in DrawRepetitionData.
        mSliding = mRepCount > 1;
        const CoordRect& now = mObject.GetRect();
        if (now.Width().mValue < 0.1f || now.Height().mValue < 0.1f) return;  // shrunk away
        cairo_save(mContext);
        mBounds = now;
        DoRotation();
    }
    if (mRepCount != 1 && !mMeasuring) {
        // Remembers the fill used for the whole box. DrawRepetitionData compares each repetition's
        // style with it and paints only those that differ.
        mFillPattern = mStyle.fillPat, mFillColor = mStyle.fillColor;
        DrawGeometrics(1);
    }
    const uint8_t display = mObject.GetDisplayType();
    DBData* value = DBData::GrabTempBuffer();
    const short first = FirstRepetition();
    DBError error =
        mDrawContext.GetFormattedFieldData(first, *value, display != kDisplayCheckboxes && display != kDisplayRadios);
    // With one repetition the box waits until the value has been fetched; with several it was
    // drawn above, before any value.
    if (mRepCount == 1 && !mMeasuring) {
        mFillPattern = mStyle.fillPat, mFillColor = mStyle.fillColor;
        DrawGeometrics(1);
    }
    mField = mDrawContext.GetLoadedField();
    const bool findMode = mDrawContext.mCursor && mDrawContext.mCursor->IsFindRequest();
    // Entry frames need a loaded field that can be modified in the current mode, and do not appear
    // while measuring.
    mShowFieldFrames = (mDrawContext.mDrawParams & kDrawEntryFrames) && mField &&
                       mObject.DisplayAsModifiable(*mField, findMode) && !mMeasuring;
    bool active = false;
    short activeRep = 0;
    if (mDrawContext.IsActiveObject() && !mMeasuring) {
        const ActiveObjectBase* object = mDrawContext.mWindow->GetActiveObject();
        // An active text field is left out here, so the solid frame goes to other kinds of active
        // object.
        if (object && object->GetKind() != ActiveObjectBase::kTextField) {
            active = true;
            activeRep = object->GetRepetition();
        }
    }
    // Keeps the object's full bounds for the frames, since from here on mBounds stands for one
    // repetition at a time.
    const CoordRect whole = mBounds;
    mBounds = frame;
    mCurRep = 1;
    DrawRepetitionData(value, error);
    if (mRepCount <= 1) {
        if (mShowFieldFrames) {
            DrawActiveLines(whole, frame, true);
            DrawActiveFrame(whole, active);
        }
    } else {
        CoordRect rep = frame;
        for (int i = 1; i < mRepCount; ++i) {
            ++mCurRep;
            rep = Rect(rep.Left().mValue + dx.mValue, rep.Top().mValue + dy.mValue, rep.Width().mValue, rep.Height().mValue);
            mBounds = rep;
            // Attributes and style are taken afresh before each further repetition, so that one
            // repetition's look does not carry over into the next.
            mDrawContext.LoadCurObjAttrs();
            mStyle = GetDrawStyle();
            // The same buffer is filled again for each repetition, which is why DrawRepetitionData
            // is free to overwrite it with a message.
            error = mDrawContext.GetFormattedFieldData(short(first + i), *value, true);
            DrawRepetitionData(value, error);
        }
        if (mShowFieldFrames || active) {
            CoordRect activeFrame;
            rep = frame;
            for (int i = 0; i < mRepCount; ++i) {
                // The active repetition is counted in the field's own numbers, not from the first
                // one shown: with first at 3 and 5 active, the match comes at i = 2.
                if (active && first + i == activeRep)
                    activeFrame = rep;
                else if (mShowFieldFrames)
                    DrawActiveLines(whole, rep, i == 0);
                rep = Rect(rep.Left().mValue + dx.mValue, rep.Top().mValue + dy.mValue, rep.Width().mValue, rep.Height().mValue);
            }
            DrawActiveFrame(whole, false);
            // Comes after the dashed outline, so that the solid frame stays visible where the two
            // meet.
            if (active) DrawActiveFrame(activeFrame, true);
        }
    }
    cairo_restore(mContext);
    DBData::ReleaseTempBuffer(value);
}

// Compares the unrotated mBounds with the area being drawn, which is why a rotated object is never
// ruled out; printing and contexts without an area are not either. With a line width of 1 the
// margin is 2: for an area ending at 100, a left edge at 102 is outside and one at 101 is not.
bool LayoutFieldRenderer::OutsideTheArea() const {
    const auto* full = dynamic_cast<const DrawContext*>(&mDrawContext);
    if (!full || (mDrawContext.mDrawParams & kDrawPrinting) || mObject.rotation != 0) return false;
    const CoordRect& area = full->mDrawRect;
    const float extra = (mObject.GetFieldFlags() & kFieldArrowArea) ? kArrowAreaWidth : 0.0f;
    // A pen's width around the repetition still belongs to it.
    const float pen = LineWidth() + 1.0f;
    return mBounds.Left().mValue - pen >= area.Right().mValue ||
           mBounds.Right().mValue + extra + pen <= area.Left().mValue ||
           mBounds.Top().mValue - pen >= area.Bottom().mValue || mBounds.Bottom().mValue + pen <= area.Top().mValue;
}

// Draws or measures the repetition in mBounds. While measuring, every branch ends in one call to
// AddFieldShrinkage, as its totals need; a new branch has to do the same.
void LayoutFieldRenderer::DrawRepetitionData(DBData* value, const DBError& error) {
    // Has to come before the test against the area, because it moves the bounds being tested.
    if (mSliding) SlideFieldOccurrence();
    // On screen a repetition outside the area drawn is left out; printing measures them all.
    if (!mMeasuring && OutsideTheArea()) return;
    if (((mAttrs.fieldBorders & kBorderBetween) || BlankRecordBoxed()) && !mMeasuring && mCurRep > 1) DrawDividingLine();
    bool filled = false;
    // A repetition whose own style has no fill is not filled: its colour would show.
    if (!(mStyle.fillPat == mFillPattern && mStyle.fillColor == mFillColor) && !mMeasuring &&
        mStyle.fillPat != kPatternNone) {
        PrepareForFill(0);
        cairo_new_path(mContext);
        RectPath(mContext, mBounds);
        cairo_fill(mContext);
        // Passed on to DrawArrowArea, which lies outside mBounds and needs the same fill applied
        // separately.
        filled = true;
    }
    const bool container = mField && mField->GetDataType() == kDBContainer;
    const DBBinaryData* streams = value->GetBinaryData();
    const uint8_t display = mObject.GetDisplayType();
    // A container without streams falls through to the text branches below.
    if (container && streams && streams->CountStreams() > 0) {
        if (mMeasuring)
            CalcPictShrink(*value);
        else
            DrawImage(*value);
    } else if (error.mErrorCode == 0 && (display == kDisplayCheckboxes || display == kDisplayRadios)) {
        if (mMeasuring) {
            // Check boxes and radio buttons do not shrink, yet the repetition must still be
            // counted.
            AddFieldShrinkage(0.0f, 0.0f, false);
        } else {
            ValueListHold hold;
            const Error e = MakeValueListIter(hold);
            DBValueListIter* items = hold.items.Get();
            // The count is asked for just below, so it is saved first.
            if (items && e.Code() == 0) items->SaveCount();
            const bool other = (mObject.GetFieldFlags() & kFieldOtherItem) != 0;
            // The extra item can be drawn without any list values, even after an error, as long as
            // there is an iterator to work with. In other cases a message takes the place of the
            // controls.
            if ((items && e.Code() == 0 && items->GetCount() >= 1) || (other && items)) {
                DrawRadioCheckboxControls(value, items, nullptr);
            } else {
                SetValueListMessage(*value, hold.list && hold.list->Exists(), e);
                DrawText(*value, 0, nullptr);
            }
        }
    } else if (value->IsEmpty()) {
        if (mMeasuring)
            AddTextShrinkage(*value, container);
        else if (!container && BlankRecordUnderlined())
            DrawUnderlines();
        else if (mShowFieldFrames && (mDrawContext.mDrawParams & kDrawFindMode))
            DrawFindBadge();
    } else {
        if (mMeasuring)
            AddTextShrinkage(*value, container);
        else if (!IsEditedInPlace())
            DrawText(*value, mField && mField->GetDataType() == kDBNumber ? int(kTextFlagTruncate) : 0, nullptr);
    }
    if (mObject.GetFieldFlags() & kFieldArrowArea && !mMeasuring) DrawArrowArea(filled);
}

// Rules lines across an empty field at the spacing of its text, each halfway between the baseline
// and the bottom of its line. With the top at 0, an ascent of 10 and a line height of 14, y starts
// at 12 and the lines fall at 12.5 and 26.5.
void LayoutFieldRenderer::DrawUnderlines() {
    Coord ascent, lineHeight;
    FontHeight(ascent, lineHeight);
    const float a = ascent.mValue, l = lineHeight.mValue;
    // A line height of zero would keep the loop below from ever advancing.
    if (!(l > 0)) return;
    cairo_save(mContext);
    cairo_set_source_rgb(mContext, 0, 0, 0);
    cairo_set_line_width(mContext, 0.25);
    cairo_set_dash(mContext, nullptr, 0, 0);
    const float top = mBounds.Top().mValue, bottom = top + mBounds.Height().mValue;
    cairo_new_path(mContext);
    for (float y = top + a + (l - a) / 2; y < bottom; y += l) {
        // The half unit centres the thin line within a unit row instead of on the edge between
        // two.
        const float at = std::round(y) + 0.5f;
        Line(mContext, mBounds.Left().mValue, at, mBounds.Right().mValue, at);
    }
    cairo_stroke(mContext);
    cairo_restore(mContext);
}

void LayoutFieldRenderer::DrawFindBadge() {
    // At most 12 high and one unit less than the field, and never wider than high: a field 9 high
    // gets a badge of 8. A field too small for it gets none.
    const float h = std::min(12.0f, mBounds.Height().mValue - 1.0f);
    const float w = std::min(h, mBounds.Width().mValue - 1.0f);
    if (w <= 0 || h <= 0) return;
    DrawPNGImageFromResourceFolder(Rect(mBounds.Left().mValue + 1, mBounds.Top().mValue + 1, w, h), "find-badge.png");
}

// Draws the strip to the right of the repetition. The arrow itself appears if entry frames are
// shown or the field has a visible right border; otherwise the strip gets at most its fill.
void LayoutFieldRenderer::DrawArrowArea(bool filled) {
    const CoordRect area = Rect(mBounds.Right().mValue, mBounds.Top().mValue, kArrowAreaWidth, mBounds.Height().mValue);
    if (filled) {
        PrepareForFill(0);
        cairo_new_path(mContext);
        RectPath(mContext, area);
        cairo_fill(mContext);
    }
    bool arrow = mShowFieldFrames;
    if ((mAttrs.fieldBorders & kBorderRight) && mStyle.linePat != kPatternNone) {
        PushLineWidth(1.0f);
        PrepareForStroke(0);
        cairo_new_path(mContext);
        RectPath(mContext, Inset(area, -0.5f));
        cairo_stroke(mContext);
        PopLineWidth();
        arrow = true;
    }
    if (!arrow) return;
    const float height = area.Height().mValue;
    // The arrow shrinks with low fields: a height of 13 or more gives 6, while 6.5 gives 3.5. The
    // offset from the top is at most 5 and less where centring asks for it, so at height 13 it is
    // 3.5.
    const float h = std::min(5.0f, height * 5.0f / 13.0f) + 1.0f;
    const float top = area.Top().mValue + std::min(5.0f, (height - h) / 2.0f);
    PrepareForFill(2);
    // The arrow is 7 wide, which leaves 4.5 on either side of it in the strip of 16.
    DrawArrow(area.Left().mValue + kArrowAreaWidth / 2 - 3.5f, top, 7.0f, h, false);
}

// Draws the line before the current repetition, half a line width outside its leading edge, so it
// is called from the second one on. A positive repetition count means that they are stacked, with
// a horizontal line that also crosses the arrow area; otherwise they stand side by side.
void LayoutFieldRenderer::DrawDividingLine() {
    if (mStyle.linePat == kPatternNone) return;
    const float w = LineWidth();
    PrepareForStroke(0);
    cairo_new_path(mContext);
    if (mObject.GetNumOfReps() > 0) {
        const float extra = (mObject.GetFieldFlags() & kFieldArrowArea) ? kArrowAreaWidth : 0.0f;
        const float y = mBounds.Top().mValue - w / 2;
        Line(mContext, mBounds.Left().mValue, y, mBounds.Left().mValue + mBounds.Width().mValue + extra, y);
    } else {
        const float x = mBounds.Left().mValue - w / 2;
        Line(mContext, x, mBounds.Top().mValue, x, mBounds.Top().mValue + mBounds.Height().mValue);
    }
    cairo_stroke(mContext);
}

void LayoutFieldRenderer::DrawActiveFrame(const CoordRect& rect, bool active) {
    // The thicker the border, the further out the frame goes: with no line it lies 0.5 inside the
    // rectangle, with a width of 2 it lies 1.5 outside.
    const CoordRect r = Inset(rect, 0.5f - LineWidth());
    if (active) {
        cairo_save(mContext);
        cairo_set_line_width(mContext, 1);
        cairo_set_dash(mContext, nullptr, 0, 0);
        cairo_set_source_rgb(mContext, 0, 0, 0);
        cairo_new_path(mContext);
        RectPath(mContext, r);
        cairo_stroke(mContext);
        cairo_restore(mContext);
        return;
    }
    StrokeEntryFrame(mContext, [&] { RectPath(mContext, r); });
}

// Adds the inner lines of the entry frame: one before each repetition except the first, spanning
// the whole object, and one at the edge of the arrow area.
void LayoutFieldRenderer::DrawActiveLines(const CoordRect& whole, const CoordRect& rep, bool first) {
    const CoordRect i = Inset(whole, 0.5f - LineWidth());
    const bool stacked = mObject.GetNumOfReps() > 0;
    if (!first) {
        StrokeEntryFrame(mContext, [&] {
            if (stacked)
                Line(mContext, i.Left().mValue, rep.Top().mValue - 0.5f, i.Right().mValue, rep.Top().mValue - 0.5f);
            else
                Line(mContext, rep.Left().mValue - 0.5f, i.Top().mValue, rep.Left().mValue - 0.5f, i.Bottom().mValue);
        });
    }
    // Stacked repetitions share one arrow edge over the full height, so it is drawn with the first
    // alone; side by side, each has its own.
    if ((mObject.GetFieldFlags() & kFieldArrowArea) && !(stacked && !first)) {
        const float x = rep.Left().mValue + rep.Width().mValue - 0.5f;
        StrokeEntryFrame(mContext, [&] { Line(mContext, x, i.Top().mValue, x, i.Bottom().mValue); });
    }
}

// A picture's shrinkage is the room it leaves in the frame, in the directions where both format
// and slide flag allow it: a picture 150 wide in a frame of 200 gives 50, and a larger one gives
// 0.
void LayoutFieldRenderer::CalcPictShrink(DBData& value) {
    const uint16_t format = mAttrs.graphicFormat;
    const bool left = (format & 0x08) && (mObject.flags & LayoutObject::kSlideLeft);
    const bool up = (format & 0x10) && (mObject.flags & LayoutObject::kSlideUp);
    if (!left && !up) {
        AddFieldShrinkage(0.0f, 0.0f, false);
        return;
    }
    const float w = mBounds.Width().mValue, h = mBounds.Height().mValue;
    if (value.IsEmpty()) {
        AddFieldShrinkage(left ? w : 0.0f, up ? h : 0.0f, true);
        return;
    }
    const CoordSize s = ContainerActualSize(value);
    AddFieldShrinkage(left ? std::max(0.0f, w - s.mWidth.mValue) : 0.0f, up ? std::max(0.0f, h - s.mHeight.mValue) : 0.0f,
                      false);
}

// ---- check boxes and radio buttons ----

void LayoutFieldRenderer::DrawRadioCheckboxControls(DBData* value, DBValueListIter* items, HitTest* hit) {
    if (!items) return;
    DBData* display = DBData::GrabTempBuffer();
    DBData* stored = DBData::GrabTempBuffer();
    const CoordRect s = mBounds;
    // The clip keeps labels and boxes inside the repetition. A hit test draws nothing, so it
    // leaves the context alone, and the restore at the end hangs on the same condition.
    if (!hit) {
        cairo_save(mContext);
        cairo_new_path(mContext);
        RectPath(mContext, s);
        cairo_clip(mContext);
    }
    Coord ascentC, lineC;
    FontHeight(ascentC, lineC);
    const float a = ascentC.mValue, l = lineC.mValue;
    const ParagraphStyle& para = mAttrs.paraStyle;
    // By default the leading is a multiple of the line height: 1.5 with a line height of 14 gives
    // rows 21 apart.
    float unit = l;
    switch (para.mSpaceLeadingUnits) {
        case 1: unit = 1.0f; break;
        case 2: unit = 28.346457f; break;
        case 3: unit = 72.0f; break;
        default: break;
    }
    // At least one point a row, so that a list of any length ends.
    const float pitch = std::max(1.0f, std::ceil(para.mSpaceLeading.mValue * unit));
    const float v = std::ceil((l - a) / 2);
    const float hp = LineWidth() / 2;
    const bool checkboxes = mObject.GetDisplayType() == kDisplayCheckboxes;
    const bool other = (mObject.GetFieldFlags() & kFieldOtherItem) != 0;
    const float right = s.Right().mValue;
    float boxLeft = s.Left().mValue + 1, boxTop = s.Top().mValue + v;
    float textLeft = boxLeft + a + 3, textTop = s.Top().mValue;
    float column = 0, widest = 0;
    int32_t n = 0;
    for (bool more = true; more;) {
        bool last = false;
        if (!items->GetNext(*display, *stored)) {
            // Once the list is used up, the extra item follows if the field has one; its stored
            // value is empty and it ends the loop.
            if (!other) break;
            display->SetAsText(Platform::UI::LocalizedString("OtherItem"), mDrawContext.mWindow->GetLocale(), kDBText);
            stored->Clear(kDBText);
            last = true;
        }
        const Text& shown = display->GetAsText();
        // A label of a single hyphen takes up a row and an index but gets no box, no text and no
        // hit area.
        const bool separator = shown.GetLength() == 1 && shown.GetTextBuffer().GetPointer(0, 1) &&
                               *shown.GetTextBuffer().GetPointer(0, 1) == '-';
        const CoordRect box = Rect(boxLeft, boxTop, a, a);
        const CoordRect text = Rect(textLeft, textTop, std::max(0.0f, right - textLeft), l);
        float w = 0;
        if (!separator && hit) {
            w = MeasureText(*display, text.Width()).mWidth.mValue;
            // The area reaches 3 past the label, but not past the right edge of the repetition:
            // with 100 available, a label of 40 gives 43 and one of 99 gives 100.
            const float hitRight = text.Left().mValue + std::min(w + 3, text.Width().mValue);
            const CoordRect target(box.Left().mValue, text.Top().mValue, hitRight, text.Bottom().mValue);
            const float px = hit->point.mX.mValue, py = hit->point.mY.mValue;
            // Left and top edges are inside, right and bottom outside, so that a point on the
            // border between two touching rows belongs to the lower one alone.
            if (px >= target.Left().mValue && px < target.Right().mValue && py >= target.Top().mValue &&
                py < target.Bottom().mValue) {
                const CoordRect q = Inset(box, hp);
                hit->frame = Rect(q.Left().mValue + 1, q.Top().mValue - 1, q.Width().mValue, q.Height().mValue);
                hit->index = n;
                break;
            }
        } else if (!separator) {
            const CoordRect q0 = Inset(box, hp);
            const CoordRect q = Rect(q0.Left().mValue, q0.Top().mValue - 2, q0.Width().mValue, q0.Height().mValue);
            PrepareForStroke(0);
            if (mHasPen) {
                cairo_new_path(mContext);
                if (checkboxes)
                    RectPath(mContext, q);
                else
                    EllipsePath(mContext, q);
                cairo_stroke(mContext);
            }
            bool marked = false;
            if (value && !last) {
                int index = 0;
                marked = value->FindValueInList(*stored, index, true, items->MatchesAsIndex()) >= 0;
            } else if (value && last) {
                // The extra item has no value of its own to look for; it is marked if the field's
                // value is not empty once the list items have been gone through.
                marked = !value->IsEmpty();
            }
            if (marked && checkboxes) {
                // Without a pen no stroke has been prepared, so width and dash are set here for
                // the cross.
                if (!mHasPen) {
                    cairo_set_line_width(mContext, 1);
                    cairo_set_dash(mContext, nullptr, 0, 0);
                }
                cairo_new_path(mContext);
                Line(mContext, q.Left().mValue, q.Bottom().mValue, q.Right().mValue, q.Top().mValue);
                Line(mContext, q.Left().mValue, q.Top().mValue, q.Right().mValue, q.Bottom().mValue);
                cairo_stroke(mContext);
            } else if (marked) {
                PrepareForFill(2);
                cairo_new_path(mContext);
                EllipsePath(mContext, Inset(q, 2));
                cairo_fill(mContext);
            }
            // Tabs become spaces one for one, so the length taken before the loop stays right.
            Text& label = *display->operator->();
            for (unsigned long i = 0, count = label.GetLength(); i < count; ++i) {
                const unsigned short* unit = label.GetTextBuffer().GetPointer(i, 1);
                if (unit && *unit == '\t') {
                    const unsigned short space = ' ';
                    label.Replace(&space, 1, i, 1);
                }
            }
            // DrawText works in mBounds, which is lent to the label for the moment. The drawn
            // width comes back to size the column.
            mBounds = text;
            Coord drawn;
            DrawText(*display, int(kTextFlagPlain), &drawn);
            w = drawn.mValue;
        }
        widest = std::max(widest, w);
        boxTop += pitch;
        textTop += pitch;
        // A new column starts when the next row would not fit in full. It begins after the widest
        // label so far: with an ascent of 10 and a widest label of 50 the column moves by 74,
        // which leaves 11 between the label's end and the next box.
        if (textTop + l > s.Bottom().mValue) {
            column += 2 * a + 4 + widest;
            widest = 0;
            boxLeft = s.Left().mValue + column + 1;
            boxTop = s.Top().mValue + v;
            textTop = s.Top().mValue;
            textLeft = boxLeft + a + 3;
        }
        const CoordRect next = Rect(boxLeft, boxTop, a, a);
        // Goes on only while the next box would still overlap the repetition, so items beyond the
        // right edge are neither drawn nor hit.
        more = !last && next.Left().mValue < s.Right().mValue && next.Right().mValue > s.Left().mValue &&
               next.Top().mValue < s.Bottom().mValue && next.Bottom().mValue > s.Top().mValue;
        ++n;
    }
    if (!hit) cairo_restore(mContext);
    mBounds = s;
    DBData::ReleaseTempBuffer(stored);
    DBData::ReleaseTempBuffer(display);
}

// Returns the zero-based position of the item under the point, or -1 if there is none. Separators
// count, and the extra item comes after the last list value. The frame argument is written only on
// a hit.
int LayoutFieldRenderer::RadioCheckboxHitTest(int repetition, const CoordPoint& point, CoordRect& frame) {
    const uint8_t display = mObject.GetDisplayType();
    if (display != kDisplayCheckboxes && display != kDisplayRadios) return -1;
    InitMembers();
    const int degrees = LayoutObject::GetRotationDegrees(mObject.rotation);
    // The centre has to be taken while mBounds still covers the object; further down it is
    // narrowed to one repetition.
    const CoordPoint centre = mBounds.CenterOf();
    CoordPoint p = point;
    if (degrees) p = Turn(point, centre, double(degrees));
    mField = mDrawContext.GetLoadedField();
    Coord dx, dy;
    CoordRect f;
    mObject.CalcFieldFrame(mAttrs, repetition, dx, dy, f, false, false, false);
    float left = f.Left().mValue, top = f.Top().mValue, width = f.Width().mValue, height = f.Height().mValue;
    const uint8_t borders = mAttrs.fieldBorders;
    if (!(borders & kBorderLeft)) left -= 1, width += 1;
    if (!(borders & kBorderTop)) top -= 1, height += 1;
    if (!(borders & kBorderRight)) width += 1;
    mBounds = Rect(left, top, width, height);
    int result = -1;
    ValueListHold hold;
    if (MakeValueListIter(hold).Code() == 0 && hold.items.Get()) {
        hold.items->SaveCount();
        HitTest hit;
        hit.point = p;
        // No field value is needed, since marks are worked out only when drawing.
        DrawRadioCheckboxControls(nullptr, hold.items.Get(), &hit);
        if (hit.index >= 0) {
            frame = hit.frame;
            result = hit.index;
        }
    }
    PopLineWidth();
    // The item was found in unrotated coordinates, so its frame is turned by the opposite of the
    // angle applied to the point.
    if (degrees && result >= 0) frame = TurnBounds(frame, centre, -double(degrees));
    return result;
}

// ---- pop-up menus ----

DrawStyle LayoutPopupRenderer::GetDrawStyle() {
    DrawStyle s = BlankRecordBoxed() ? LayoutFieldRenderer::BlankRecordStyle() : mAttrs.drawFormat;
    if (s.linePat == kPatternNone)
        s.lineWidth = 0;
    else if (s.lineWidth != 0)
        s.lineWidth = 1;
    s.fillEffect = 0;
    mPopupStyle = s;
    return s;
}

// Replaces the general field drawing for pop-ups: each repetition gets its own box and shadow, and
// its value is turned into the text that the list displays. The value list is set up once and
// serves all repetitions.
void LayoutPopupRenderer::DoDrawObject() {
    DBData* value = DBData::GrabTempBuffer();
    DoRotation();
    Coord dx, dy;
    mObject.CalcFieldFrame(mAttrs, 1, dx, dy, mBounds, false, false, false);
    ValueListHold hold;
    const Error listError = MakeValueListIter(hold);
    mOpaque = mAttrs.drawFormat.fillPat != kPatternNone || mAttrs.fieldBorders != 0;
    if (mMeasuring && mSlideMgr) {
        mAllEmpty = true;
        if (SlideMgr::ExtendHoriz(mObject) == 1)
            mShrinkV = 32767.0f, mShrinkH = Coord::kZero;
        else
            mShrinkV = Coord::kZero, mShrinkH = 32767.0f;
    } else if (mSliding && mSlideMgr) {
        mSlideMgr->ApplyShrinkage(mBounds, dx, dy, mSlideOffset, mOpaque, mObject, mDrawContext.mObjectIndex,
                                  mDrawContext.mPartOrigin);
        mSliding = mRepCount > 1;
        const CoordRect& now = mObject.GetRect();
        if (now.Width().mValue < 0.1f || now.Height().mValue < 0.1f) {
            // The buffer was taken before the sliding step here, so this early way out has to give
            // it back.
            DBData::ReleaseTempBuffer(value);
            return;
        }
    }
    const short first = FirstRepetition();
    mCurRep = 1;
    const int reps = std::max<int>(mRepCount, 1);
    for (int i = 0; i < reps; ++i) {
        // The untouched frame is kept because mBounds is cut down twice below; the next repetition
        // is placed from this copy.
        const CoordRect r = mBounds;
        const float w = LineWidth();
        // Leaves one line width free at the right and bottom for the shadow.
        if (mHasPen)
            mBounds = Rect(mBounds.Left().mValue, mBounds.Top().mValue, mBounds.Width().mValue - w, mBounds.Height().mValue - w);
        if (i > 0) {
            mDrawContext.LoadCurObjAttrs();
            mStyle = GetDrawStyle();
        }
        mDrawContext.GetFormattedFieldData(short(first + i), *value, true);
        if (mStyle.fillPat != kPatternNone && !mMeasuring) DrawPath(0x2001, PrepareForFill(0x2000));
        if (mHasPen && !mMeasuring) {
            const Coord i0 = PrepareForStroke(0x1000);
            DrawPath(0x1000, i0);
            const float left = mBounds.Left().mValue, top = mBounds.Top().mValue;
            const float right = mBounds.Right().mValue, bottom = mBounds.Bottom().mValue;
            // The shadow is an open path along the bottom and right edges. It starts two line
            // widths in from the left and ends two below the top, which sets it off from the box.
            cairo_new_path(mContext);
            cairo_move_to(mContext, left + 2 * w, bottom + i0.mValue);
            cairo_line_to(mContext, right + i0.mValue, bottom + i0.mValue);
            cairo_line_to(mContext, right + i0.mValue, top + 2 * w);
            cairo_stroke(mContext);
        }
        mBounds = Inset(mBounds, w);
        // Runs only when the list has a second field to display. An error code of 0 ensures that
        // hold.items is set, so the test must stay first.
        if (listError.Code() == 0 && !value->IsEmpty() && hold.list && DBValueList::HasSecondaryField(*hold.list, 0)) {
            // Each line of the value by the display value the list shows for it.
            Task& task = hold.items->GetTask();
            task.Begin();
            DBData* full = DBData::GrabTempBuffer();
            Text joined;
            // A copy, so that the iterator does not depend on value, which is rewritten after the
            // loop.
            const Text source = value->GetAsText();
            TextIterator lines(source, Locale(Locale::Type(1)));
            bool firstLine = true;
            while (lines.GetNextValue()) {
                Text line;
                if (!lines.GetValue(line)) break;
                if (!firstLine) {
                    const unsigned short cr = 13;
                    joined.Append(&cr, 1);
                }
                firstLine = false;
                // A line that the list does not know stays as it is. If the list shows Apple for
                // a, the two lines a and b become Apple and b.
                if (hold.items->GetFullValue(line, *full))
                    joined.Append(full->GetAsText());
                else
                    joined.Append(line);
                // If the task is stopped, the lines joined so far are what gets shown.
                if (!task.Continue(task.mCurrent.load())) break;
            }
            task.End();
            DBData::ReleaseTempBuffer(full);
            value->SetAsText(joined, mDrawContext.mWindow->GetLocale(), kDBText);
        }
        // A stored value is still shown when the list fails; the message appears only in an empty
        // field. Measuring happens after this, so a field with a message no longer counts as
        // empty.
        if (listError.Code() != 0 && value->IsEmpty())
            SetValueListMessage(*value, hold.list && hold.list->Exists(), listError);
        if (mMeasuring)
            AddTextShrinkage(*value, false);
        else
            DrawText(*value, int(kTextFlagTruncate), nullptr);
        mBounds = Rect(r.Left().mValue + dx.mValue, r.Top().mValue + dy.mValue, r.Width().mValue, r.Height().mValue);
        ++mCurRep;
    }
    DBData::ReleaseTempBuffer(value);
}

}  // namespace Quarn
