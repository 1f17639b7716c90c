/*
 * Holds the state of one drawing pass over a window's layout and does the arithmetic of scrolled
 * portals and page breaks. LoadLayoutObject copies an object out of the shared list into mObject,
 * shifted to its part, and the attribute, active object and portal methods then work on that
 * loaded object. Portal scrolling goes from ApplyPortalScrollOffset through the maximum to
 * ConstrainPortalScrollSettings, which writes a corrected position back into the list. The
 * constructor turns the list's notifications off for the pass, and the destructor restores them.
 */
#include "QXUserModel/DrawContextBase.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Sessions/DBResource.h"
#include "DBEngine/Values/DBData.h"
#include "QXLayout/QXLayout.h"
#include "QXUserModel/ActiveObjectBase.h"
#include "QXUserModel/QXFileUser.h"
#include "QXUserModel/QXSession.h"
#include "QXUserModel/QXWindowModel.h"
#include "Support/Numbers/DateTime.h"
#include "Support/Text/Text.h"

namespace Quarn {

namespace {

constexpr unsigned long kSampleGroup = 129;
constexpr uint32_t kStateNoScrollFlag = 0x1000000;

// The remembered position: the row offset as a float in word 0, the first visible row
// (from 1) as a 64-bit value in words 1 and 2.
void ReadPosition(const IndexedCoord& position, Coord& offset, long long& row) {
    std::memcpy(&offset.mValue, &position.mWords[0], sizeof(float));
    row = (long long)(uint64_t(position.mWords[1]) | (uint64_t(position.mWords[2]) << 32));
}

IndexedCoord MakePosition(Coord offset, long long row) {
    IndexedCoord position;
    std::memcpy(&position.mWords[0], &offset.mValue, sizeof(float));
    position.mWords[1] = uint32_t(uint64_t(row));
    position.mWords[2] = uint32_t(uint64_t(row) >> 32);
    return position;
}

// Down to a whole number of device pixels; NaN, or a scale that is no number of pixels,
// leaves nothing to snap to.
Coord Snap(double value, float scale) {
    if (std::isnan(value)) return Coord::kZero;
    if (!(scale > 0.0f) || !std::isfinite(scale)) return Coord(float(value));
    // Works in pixels and back: 10.7 at a scale of 2 is 21.4 pixels, cut to 21, which gives 10.5.
    // The cut is toward zero, so a negative value moves up.
    return Coord(float(std::trunc(value * scale) / scale));
}

double Border(const LayoutObject& portal, float scale) {
    const int width = portal.HasDrawStyle() ? portal.GetDrawStyle().lineWidth : 0;
    if (width < 0) return (scale > 0.0f && std::isfinite(scale)) ? 1.0 / scale : 1.0;  // a hairline: one pixel
    return width;
}

double ScrollOffset(long long row, Coord rowHeight, Coord rowOffset) {
    // Rows count from 1 and the offset is negative for a row partly scrolled away: row 3 of height
    // 20 with offset -5 gives 2 * 20 + 5 = 45.
    return (double(row) - 1.0) * rowHeight.mValue - rowOffset.mValue;
}

long RoundToLong(float value) {
    if (std::isnan(value)) return 0;
    const double r = std::round(double(value));
    // The limits are tested before the cast, since converting a double outside the range of long
    // is undefined.
    if (r <= double(std::numeric_limits<long>::min())) return std::numeric_limits<long>::min();
    if (r >= double(std::numeric_limits<long>::max())) return std::numeric_limits<long>::max();
    return long(r);
}

}  // namespace

DrawContextBase::DrawContextBase(const long& params, const QXWindowModel& window, const DBCursor& cursor)
    : mDrawParams(DrawParams(params)), mWindow(&window), mCursor(&cursor) {
    const QXLayout& layout = window.GetLayout();
    mObjectList = layout.GetObjectList(true);
    mPartList = layout.GetPartList();
    mObjectAttrs.textFormat.mSize = 12;
    mObjectAttrs.textFormat.mColor.mPixel = CharacterStyle::kColor_Black;
    mObjectAttrs.paraStyle.mSpaceLeading = Coord::kOne;
    mObjectAttrs.paraStyle.mJustification = 1;
    // What a pass changes in the cached objects (remembered scroll positions) sends no notices.
    if (LayoutObjectList* list = mObjectList.GetList()) {
        mSavedAllowNotifications = list->AllowsNotifications();
        list->SetAllowNotifications(false);
    }
    if (layout.GetLayoutDataAccess() == 1) mDrawParams |= kDrawNoDataAccess;
}

DrawContextBase::~DrawContextBase() {
    // Contexts that overlap on one list must end in the reverse order of their making, or the list
    // is left with the false that the later one saved.
    if (LayoutObjectList* list = mObjectList.GetList()) list->SetAllowNotifications(mSavedAllowNotifications);
}

// The flag for no pending edits needs two empty transactions, this window's and that of the
// session's first window; without a first window it stays off.
long DrawContextBase::GetInitialDrawParams(const QXWindowModel& window) {
    long params = 0;
    if (window.GetStateFlags() & kStateNoScrollFlag) params |= long(kDrawWindowStateFlag);
    if (window.GetUserMode() == QXWindowModel::kFindMode) params |= long(kDrawFindMode);
    QXWindowModel& own = const_cast<QXWindowModel&>(window);  // the transaction is made on first use
    if (own.GetTransaction().IsEmpty()) {
        if (QXWindowModel* first = window.GetSession().GetWindowByIndex(0)) {
            if (first->GetTransaction().IsEmpty()) params |= long(kDrawNoPendingEdits);
        }
    }
    return params;
}

// On an index outside the list the object becomes a filler, while mObjectAttrs keeps what it held
// before.
void DrawContextBase::LoadLayoutObject(short index) {
    mObjectIndex = index;
    LayoutObjectList* list = mObjectList.GetList();
    if (!list || !list->IsValidIndex(index)) {
        mObject.Init(LayoutObject::kFiller);
        return;
    }
    mObject = *list->GetObjPtr(index);
    CoordRect& rect =
        (mObject.volatileFlags & LayoutObject::kVolatileDisplayRect) ? mObject.mDisplayRect : mObject.mBoundsRect;
    // Only the copy in mObject moves; the list's object keeps its place relative to the part, so
    // loading it again does not add the origin twice.
    rect.mTopLeft.mX += mPartOrigin.mX;
    rect.mTopLeft.mY += mPartOrigin.mY;
    if (!mObject.GetDataKey().IsEmpty()) {
        list->GetObjPtr(index)->GetExtendedAttrs(*list, mObjectAttrs);
    } else {
        mObjectAttrs.Init(mWindow->GetFileUser().GetLocale(), 0, 10);
    }
}

void DrawContextBase::LoadCurObjAttrs() {
    LayoutObjectList* list = mObjectList.GetList();
    if (list && list->IsValidIndex(mObjectIndex)) list->GetObjPtr(mObjectIndex)->GetExtendedAttrs(*list, mObjectAttrs);
}

bool DrawContextBase::IsActiveObject() const {
    if (!(mDrawParams & kDrawFocus)) return false;
    const ActiveObjectBase* active = mWindow->GetActiveObject();
    if (!active || active->GetObjIndex() < 0 || active->GetObjIndex() != mObjectIndex) return false;
    if (active->GetPortalIndex() != mObject.portalIndex) return false;
    // Compares the cursor objects, not the rows they stand on, so equal rows under two cursors do
    // not match.
    return active->GetPortalCursor() == mPortalCursor;
}

// Picks one of four samples from the low two bits of the index's magnitude: -6 gives 6, then 2, so
// text comes from 820 + 2. A fixed sample takes entry 0 instead. A type that is not text, number,
// date, time or timestamp leaves data as it was and returns no error.
DBError DrawContextBase::GetSampleData(const QXFileUser&, long params, DBDataType type, int sampleIndex,
                                       DBData& data, bool alternate) {
    unsigned long base;
    unsigned index;
    if (params & long(kDrawFixedSample)) {
        base = 817;
        index = 0;
    } else {
        if (type == kDBNumber)
            base = (params & long(kDrawSampleNumbers)) ? 832 : 828;
        else
            base = alternate ? 824 : 820;
        // Unsigned, so that the most negative index has an absolute value too.
        const unsigned magnitude = sampleIndex < 0 ? 0u - unsigned(sampleIndex) : unsigned(sampleIndex);
        index = magnitude & 3u;
    }
    static const short kDates[4][3] = {{12, 25, 2003}, {1, 28, 2003}, {4, 17, 2003}, {9, 28, 2003}};
    static const short kTimes[4][3] = {{23, 9, 3}, {18, 4, 9}, {13, 2, 9}, {14, 8, 5}};
    switch (type) {
    case kDBText:
    case kDBNumber: {
        const unistring text = DBResource::GetResourceString(kSampleGroup, base + index, 1);
        return data.SetAsText(text, Locale(Locale::kEnglish), type);
    }
    case kDBDate:
    case kDBTime:
    case kDBTimeStamp: {
        DateTime when;
        if (type != kDBTime) when.SetDate(kDates[index][0], kDates[index][1], kDates[index][2], true);
        if (type != kDBDate) when.SetTime(kTimes[index][0], kTimes[index][1], kTimes[index][2], 0, type == kDBTime);
        data.SetDateTime(when, type, type);
        return DBError();
    }
    default:
        return DBError();
    }
}

void DrawContextBase::ApplyNegativeColor(Text& text, const TLayoutObjectAttrs& attrs) {
    CharacterStyle style = attrs.textFormat;
    style.mRefCount = 0;
    style.mMask.mBits |= 0x4;
    const uint32_t c = attrs.numFormat.negativeColor;
    // Reverses the order of the three low bytes and moves them up one: 0x332211 becomes
    // 0x11223300, with kColorChannel_ON set in the result.
    style.mColor.mPixel =
        (c << 24) | ((c << 8) & 0xFF0000u) | ((c >> 8) & 0xFF00u) | CharacterStyle::kColorChannel_ON;
    text.SetStyle(style, 1, 0, 0xFFFFFFFFul);
}

// ---- portals ----

Coord DrawContextBase::CalcPortalScrollOffset(const LayoutObject& portal, Coord rowHeight, float scale) {
    const IndexedCoord* settings = portal.GetScrollSettings();
    if (!settings) return Coord::kZero;
    Coord offset;
    long long row = 0;
    ReadPosition(*settings, offset, row);
    return Snap(ScrollOffset(row, rowHeight, offset), scale);
}

Coord DrawContextBase::CalcPortalScrollMaximum(const LayoutObject& portal, const CoordRect& rowsRect,
                                               const Coord& rowHeight, const long long& rowCount, float scale) {
    // The height of all rows less the visible height and the border: 10 rows of 20 in a height of
    // 95 with a border of 1 leave 104 to scroll.
    const double maximum = double(rowCount) * rowHeight.mValue - rowsRect.Height().mValue - Border(portal, scale);
    if (!(maximum > 0)) return Coord::kZero;
    return Snap(maximum, scale);
}

// Brings the remembered position into range, stores a correction in the portal and reports the
// position through rowOffset and firstRow. Without a remembered position, or with nothing to
// scroll, both outputs stay as the caller set them.
Coord DrawContextBase::ConstrainPortalScrollSettings(LayoutObject& portal, const Coord& rowHeight, Coord maxOffset,
                                                     Coord& rowOffset, long long& firstRow, float scale) {
    const IndexedCoord* settings = portal.GetScrollSettings();
    if (!settings) return Coord::kZero;
    if (maxOffset == Coord::kZero) {
        portal.ResetScrollSettings();
        return Coord::kZero;
    }
    Coord offset;
    long long row = 0;
    ReadPosition(*settings, offset, row);
    if (offset < -rowHeight) {  // more than a whole row into the first row
        offset = Coord::kZero;
        if (row < std::numeric_limits<long long>::max()) ++row;
        const IndexedCoord moved = MakePosition(offset, row);
        portal.SetScrollSettings(&moved);
    }
    // Reads the position back from the portal, so a move made above has to be stored first.
    Coord result = CalcPortalScrollOffset(portal, rowHeight, scale);
    if (maxOffset < result) {
        // A row height of 0 has no rows to count.
        double n = rowHeight.mValue > 0 ? std::floor(double(maxOffset.mValue) / rowHeight.mValue) : 0.0;
        if (!(n >= 0)) n = 0;
        if (n > 9.0e18) n = 9.0e18;
        result = maxOffset;
        row = (long long)n + 1;
        // With a maximum of 104 and rows of 20, n is 5, the first row 6 and the offset 100 - 104 =
        // -4, which adds up to 104 again.
        offset = Coord(float(double(rowHeight.mValue) * n - maxOffset.mValue));
        const IndexedCoord pulled = MakePosition(offset, row);
        portal.SetScrollSettings(&pulled);
    }
    rowOffset = offset;
    // The caller's firstRow moves on by the rows skipped; where the sum would pass the largest
    // value it stays as it is.
    if (row - 1 > 0 && firstRow <= std::numeric_limits<long long>::max() - (row - 1)) firstRow += row - 1;
    return result;
}

// Returns the scrolled share of the maximum, as 52 of 104 gives 0.5, or -1 when there is nothing
// to scroll. The remembered position counts only for the window's current record and not while
// printing; otherwise rowOffset and firstRow stay untouched.
float DrawContextBase::ApplyPortalScrollOffset(const CoordRect& rowsRect, const Coord& rowHeight,
                                               const long long& rowCount, Coord& rowOffset, long long& firstRow,
                                               float scale) {
    const Coord maximum = CalcPortalScrollMaximum(mObject, rowsRect, rowHeight, rowCount, scale);
    Coord offset;
    const DBCursor* current = mWindow->GetCursor();
    LayoutObjectList* list = mObjectList.GetList();
    if (current && mCursor && current->GetRowKey() == mCursor->GetRowKey() && !(mDrawParams & kDrawPrinting) && list &&
        list->IsValidIndex(mObjectIndex)) {
        // The layout's own record of the portal, so that the position stays for the next pass.
        offset = ConstrainPortalScrollSettings(*list->GetObjPtr(mObjectIndex), rowHeight, maximum, rowOffset,
                                               firstRow, scale);
    }
    if (maximum == Coord::kZero) return -1.0f;
    return offset.mValue / maximum.mValue;
}

// ---- pages ----

void DrawContextBase::SetPage(const Coord& pageTop, const Coord& breakLine, const Coord& pageHeight) {
    mPageTop = pageTop;
    mPageBreakLine = breakLine;
    mPageBottom = pageTop + pageHeight;
    mPageBreakRoom = Coord::kZero;
}

bool DrawContextBase::CheckPageBreak(const Coord& objectTop, const Coord& objectBottom, long minRoom) const {
    if (mPageBreakLine == Coord::kZero) return true;
    const long line = RoundToLong(mPageBreakLine.mValue);
    const long top = RoundToLong(objectTop.mValue);
    const long long room = (long long)line + 1 - top;
    // With the line at 700, a top of 690 leaves a room of 11. If minRoom is 20 and the object
    // reaches past the line, the test fails and the room is noted, the largest since SetPage being
    // kept.
    if (room > minRoom || mPageBreakLine >= objectBottom) return objectBottom > mPageBottom;
    if (RoundToLong(mPageBreakRoom.mValue) < room) mPageBreakRoom = Coord(float(room));
    return false;
}

// ---- print hooks ----

void DrawContextBase::GetPrintTime(DateTime& time) const { time.Now(); }

void DrawContextBase::ConvertErrorStringToData(DBData& data, const DBError& error) const {
    data.SetAsText(error.GetErrorString(), Locale(DBResource::GetLocaleTypeOfResources()), kDBText);
}

}  // namespace Quarn
