#pragma once
// What a renderer is handed to draw one window's layout for one record: the window, the
// record, the layout's object and part lists, a copy of the object being drawn with its
// display attributes, sample values, the page limits of a printed page and the scroll
// arithmetic of portals. The platform drawing code derives from it and makes one per pass.

#include <cstdint>

#include "DBEngine/Values/DBError.h"
#include "QXLayout/Objects/LayoutObject.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXLayout/Objects/TLayoutObjectAttrs.h"
#include "QXUserModel/Drawing/DrawParams.h"
#include "Support/Numbers/Coordinate.h"

namespace Quarn {

class DBCalcFormula;
class DBCursor;
class DBField;
class DBFieldSpec;
enum DBDataType : int32_t;
class DBData;
class DateTime;
class QXFileUser;
class QXWindowModel;
class Text;
struct DrawStyle;

// Solves an object's calculation (number 0 unless a formula is given) for the window's
// record, translated for the window; an object without one clears result.
void EvaluateCalc(const QXWindowModel& window, const LayoutObjectListIter& list, const LayoutObject& object,
                  const DBCursor* cursor, const DBCursor* rowCursor, DBCalcFormula* formula, DBData& result,
                  DBData* value, bool deleteFormula, short repetition);
// Applies every active true condition of the object on top of the earlier ones; whether
// any applied.
bool ApplyConditionalFormatting(const QXWindowModel& window, const LayoutObjectListIter& list,
                                const LayoutObject& object, const DBCursor* cursor, const DBCursor* rowCursor,
                                CharacterStyle& style, DrawStyle& drawStyle, DBData& scratch, DBData* value,
                                short repetition, bool sampleData);

class DrawContextBase {
public:
    DrawContextBase(const long& params, const QXWindowModel& window, const DBCursor& cursor);
    virtual ~DrawContextBase();
    DrawContextBase(const DrawContextBase&) = delete;
    DrawContextBase& operator=(const DrawContextBase&) = delete;

    // The usual starting flags for a window.
    static long GetInitialDrawParams(const QXWindowModel& window);

    // Copies object index of the list, moved by the part origin, with its attributes.
    void LoadLayoutObject(short index);
    // The stored attributes of the loaded object again, undoing conditional formatting.
    void LoadCurObjAttrs();
    bool IsActiveObject() const;
    // The loaded field object's field: the list's own record's while it shows the same
    // field, whose cache outlives the copy loaded afresh for every record and portal row.
    const DBField* GetLoadedField() const;

    // ---- values ----
    // The raw value of one field and repetition of a record, or what stands in its place.
    DBError GetFieldData(const DBCursor& cursor, const DBField& field, const DBFieldSpec& spec, short partIndex,
                         DBData& data) const;
    // The loaded field object's value for the record (or portal row), formatted and
    // conditionally formatted when format is true.
    DBError GetFormattedFieldData(short repetition, DBData& data, bool format);
    // The loaded text object's text, conditionally formatted. Always 0.
    DBError GetFormattedLayoutText(DBData& data);
    // Replaces every symbol and merge field of a text (a row cursor inside portal rows).
    void ProcessMergeFields(Text& text, const TLayoutObjectAttrs& attrs, const DBCursor* rowCursor) const;
    // The summary kind's label before the text, in table view.
    void ApplySummaryLabel(Text& text);

    // A sample value of a data type for layout mode and blank records.
    static DBError GetSampleData(const QXFileUser& fileUser, long params, DBDataType type, int sampleIndex,
                                 DBData& data, bool alternate);
    // The whole text in the negative-number colour of the attributes' number style.
    static void ApplyNegativeColor(Text& text, const TLayoutObjectAttrs& attrs);

    // ---- portals ----
    // The scroll offset a portal's remembered position stands for, snapped to device pixels.
    static Coord CalcPortalScrollOffset(const LayoutObject& portal, Coord rowHeight, float scale);
    // How far a portal of rowCount rows can scroll; 0 when its rows all fit.
    static Coord CalcPortalScrollMaximum(const LayoutObject& portal, const CoordRect& rowsRect, const Coord& rowHeight,
                                         const long long& rowCount, float scale);
    // Brings the remembered position within maxOffset, stores it and answers the offset to
    // draw with; rowOffset takes the row offset and firstRow grows by the rows scrolled past.
    static Coord ConstrainPortalScrollSettings(LayoutObject& portal, const Coord& rowHeight, Coord maxOffset,
                                               Coord& rowOffset, long long& firstRow, float scale);
    // For the loaded portal: the scroll fraction (0 to 1), or -1 when it cannot scroll. Only
    // the window's current record, and never a printed one, shows its portal scrolled.
    virtual float ApplyPortalScrollOffset(const CoordRect& rowsRect, const Coord& rowHeight, const long long& rowCount,
                                          Coord& rowOffset, long long& firstRow, float scale);

    // ---- pages ----
    void SetPage(const Coord& pageTop, const Coord& breakLine, const Coord& pageHeight);
    // Records the room above the break line of an object crossing it with at most minRoom
    // above; otherwise whether the object ends below the page.
    bool CheckPageBreak(const Coord& objectTop, const Coord& objectBottom, long minRoom) const;

    // ---- print hooks ----
    virtual Coord GetPartShrinkage() const { return Coord::kZero; }
    virtual bool HasPrintJob() const { return false; }
    virtual void GetPrintTime(DateTime& time) const;
    virtual long GetDisplayPageNumber() const { return 0; }
    virtual long long GetPrintRecNumber() const { return 0; }
    virtual void ConvertErrorStringToData(DBData& data, const DBError& error) const;

    DrawParams mDrawParams = 0;
    const QXWindowModel* mWindow = nullptr;
    const DBCursor* mCursor = nullptr;
    LayoutObjectListIter mObjectList;
    LayoutPartListIter mPartList;
    const DBCursor* mPortalCursor = nullptr;
    CoordPoint mPartOrigin;
    int16_t mRepetition = 1;
    int16_t mPartIndex = 0;
    int16_t mObjectIndex = 0;
    LayoutObject mObject{LayoutObject::kFiller};
    TLayoutObjectAttrs mObjectAttrs;
    Coord mPageTop;
    Coord mPageBreakLine;
    Coord mPageBottom;
    mutable Coord mPageBreakRoom;
    bool mSavedAllowNotifications = false;
    // The session's summary operation found at construction, given back at destruction.
    uint8_t mSavedDrawKind = 1;
};

}  // namespace Quarn
