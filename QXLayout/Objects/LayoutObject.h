#pragma once
// One object placed on a layout: its kind, rectangle, flags, the key of its stored extras
// and a 36-byte area whose meaning depends on the kind. The area is a byte array read and
// written through the named accessors below, at fixed offsets, in one byte order on every
// host (multi-byte members least significant byte first, as a held colour). The stored
// form is the big-endian record a layout's object list keeps per object; unknown trailing
// bytes a writer appended are kept up to a per-kind maximum and written back.
//
// The record owns caches (display attributes, conditional formats, script triggers, the
// remembered scroll position) that are filled on demand and never stored; copies never
// share them.

#include <cstdint>
#include <memory>
#include <vector>

#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "QXLayout/Layouts/LayoutTypes.h"
#include "Support/Numbers/Coordinate.h"
#include "Support/Numbers/Types.h"
#include "Support/Runtime/RefCountedObj.h"

namespace Quarn {

class QXLayout;

class DBCalcFormula;
class DBCatalogItemList;
class DBCalc;
class DBCursor;
class DBData;
class DBField;
class DBRelatedSetPtr;
class ExternalObjProperties;
class ScriptTrigger;
class DBSortSpec;
class IndexList;
class LayoutObjectListIter;
class Text;
class unistring;
enum DBDataType : int32_t;
class RuntimeCFCondition;
class ScriptTriggerCache;
class SwapIStream;
class SwapOStream;
class TLayoutObjectAttrs;

// The properties of an external object (a chart, a web viewer), which their owner reads
// from and writes to the object's stored extras itself.
class ExternalObjProperties {
public:
    virtual ~ExternalObjProperties() = default;
    // Whether the properties could be read whole.
    virtual bool Read(SwapIStream& stream) = 0;
    virtual bool Write(SwapOStream& stream) const = 0;
};

class LayoutObject {
public:
    // Object kinds.
    enum Kind : uint8_t {
        kField = 0,
        kText = 1,
        kGraphic = 2,
        kLine = 3,
        kHitBox = 4,
        kRectangle = 5,
        kRoundRect = 6,
        kOval = 7,
        kGroup = 8,
        kGroupEnd = 9,
        kFiller = 10,
        kPortal = 11,
        kGreyText = 12,  // initialises as a text object; never kept as such
        kView = 13,
        kTabControl = 14,
        kTabControlEnd = 15,
        kTabPanel = 16,
        kTabPanelEnd = 17,
        kExternal = 18,
        kExternalChart = 19,
    };

    // Stored flag bits.
    static constexpr uint32_t kHasConditions = 0x00000001;
    static constexpr uint32_t kFromGroupEnd = 0x00000002;
    static constexpr uint32_t kSlideUp = 0x00000010;
    static constexpr uint32_t kSlideLeft = 0x00000020;
    static constexpr uint32_t kTableColumn = 0x00000080;
    static constexpr uint32_t kLineFromLeft = 0x00001000;  // a table-view column: hidden
    static constexpr uint32_t kLineFromTop = 0x00002000;
    static constexpr uint32_t kSelected = 0x00400000;
    static constexpr uint32_t kDeleted = 0x00800000;
    static constexpr uint32_t kAnchorLeft = 0x10000000;
    static constexpr uint32_t kAnchorTop = 0x20000000;
    static constexpr uint32_t kAnchorRight = 0x40000000;
    static constexpr uint32_t kAnchorBottom = 0x80000000;
    // The default anchors are stored inverted, so that a record written without anchoring
    // reads back anchored left and top.
    static constexpr uint32_t kStoredFlagsFlip = kAnchorLeft | kAnchorTop;

    static constexpr uint16_t kVolatileDisplayRect = 0x0001;

    // Bits of a field's fieldFlags.
    static constexpr uint16_t kFieldNoBrowseEntry = 0x0004;
    static constexpr uint16_t kFieldNoFindEntry = 0x0010;
    static constexpr uint16_t kFieldNew = 0x0020;
    static constexpr uint16_t kFieldScrollBar = 0x0100;
    static constexpr uint16_t kFieldRightInset = 0x0400;
    static constexpr uint16_t kFieldNoQuickFind = 0x8000;
    // Bits of a text object's textFlags.
    static constexpr uint16_t kTextNoQuickFind = 0x0004;
    static constexpr uint16_t kTextMergeFields = 0x0008;

    enum PortalFlagValues : uint16_t {
        kPortalScrollBar = 0x0001,
        kPortalSorted = 0x0008,
        kPortalFixedRows = 0x0020,
        kPortalFiltered = 0x0080,
    };

    static constexpr size_t kAreaSize = 36;

    explicit LayoutObject(unsigned char kind);
    LayoutObject(const LayoutObject& other);
    LayoutObject& operator=(const LayoutObject& other);
    // Moving takes the caches along: a list reordering its records keeps what they read.
    LayoutObject(LayoutObject&& other) noexcept;
    LayoutObject& operator=(LayoutObject&& other) noexcept;
    ~LayoutObject();

    // Frees every cache; the record stays usable.
    void Flush();
    // Frees the caches and resets the record to the defaults of a kind.
    void Init(unsigned char kind);

    // The stored form. Read overwrites only what it reads and is true when the stream is
    // good afterwards (false at once, reading nothing, on a failed stream); with reset it
    // clears the selection and shows a tab control's default panel. Write is true when the
    // stream is good afterwards.
    bool Read(SwapIStream& stream, bool reset);
    bool Write(SwapOStream& stream) const;

    // The most excess bytes a kind keeps, and where in the area they lie.
    static unsigned MaxExcessBytes(unsigned char kind);
    static unsigned ExcessOffset(unsigned char kind);
    // Whether the display attributes of this record carry the number, date and time
    // styles: always for a field, otherwise by bit 3 of the kind's test word.
    bool CarriesFormatStyles() const;

    // ---- keys and caches ----
    const HBSerialKey<5>& GetDataKey() const { return dataKey; }
    // Replaces the data key and drops the cached display attributes.
    void SetDataKey(const HBAbstractKey& key);
    // Gives the object a fresh data key from its list when it has none; answers the key.
    const HBSerialKey<5>& MakeDataKey(const DBCatalogItemList& list);

    // The display attributes: from the cache, else read from under the data key (cached
    // then). False, with attrs as the caller left them, when none can be read.
    bool GetExtendedAttrs(const DBCatalogItemList& list, TLayoutObjectAttrs& attrs) const;
    // Stores them (making a data key first when needed) and updates an existing cache;
    // false when they could not be stored.
    bool SetExtendedAttrs(const DBCatalogItemList& list, const TLayoutObjectAttrs& attrs);
    bool HasCachedAttrs() const { return mAttrsPtr != nullptr; }
    // The conditional formats in stored order: true with all of them (cached then), or
    // false with those before the first that could not be read.
    bool GetRuntimeCFConditions(const DBCatalogItemList& list,
                                std::vector<RefCountedObjPtr<RuntimeCFCondition>>& out) const;

    // The remembered scroll position: null frees it, otherwise it is copied in.
    void SetScrollSettings(const IndexedCoord* settings);
    void ResetScrollSettings() { SetScrollSettings(nullptr); }
    const IndexedCoord* GetScrollSettings() const { return mScrollSettings.get(); }
    // Volatile flags, the scroll position and a tab control's shown panel.
    void CopyVolatileSettings(const LayoutObject& from);

    // The object's script triggers, kept by the record while it lives; null when none
    // were loaded.
    ScriptTriggerCache* GetTriggerCache() const { return mTriggersCachePtr.get(); }
    void SetTriggerCache(std::unique_ptr<ScriptTriggerCache> cache);

    // ---- kinds ----
    bool IsTabObject() const { return objType >= kTabControl && objType <= kTabPanelEnd; }
    bool IsButton() const { return objType == kGroup && GetButtonMark() != 0; }
    // Fields, buttons, tab controls, web viewers and charts: what the tab order visits.
    bool IsTabbable() const;
    bool CanHaveScriptTrigger() const { return IsTabbable() || objType == kPortal; }
    bool IsTableColumnHidden() const { return (flags & kTableColumn) && (flags & kLineFromLeft); }
    // Whether a field shows repetition rep.
    bool IsValidRepetition(long rep) const;

    // ---- geometry (layout points) ----
    // 90, 180 or 270 for those rotations, else 0.
    static int GetRotationDegrees(int16_t rotation);
    // The rectangle in effect: the display rectangle while it is in use.
    const CoordRect& GetRect() const { return (volatileFlags & kVolatileDisplayRect) ? mDisplayRect : mBoundsRect; }
    // Replaces the rectangle in effect (and the stored one with it).
    void SetRect(const CoordRect& rect);
    // The rectangle turned back about its centre for a quarter turn.
    CoordRect GetUnrotatedBounds() const;
    // The frame of repetition rep of a field (0: the first with its border) and the step
    // from one repetition to the next.
    void CalcFieldFrame(const TLayoutObjectAttrs& attrs, long rep, Coord& dx, Coord& dy, CoordRect& frame,
                        bool withFrame, bool keepOuter, bool rotate) const;
    // Resizes a field for a new repetition count.
    void ApplyRepetitions(int16_t count, const TLayoutObjectAttrs& attrs);
    // The frame of portal row row (0: the whole first row) and the row pitch.
    void CalcPortalFrame(bool withFrame, long row, Coord& pitch, CoordRect& frame, Coord scale) const;
    // The rows a portal shows (more when drawn taller, unless its rows are fixed).
    long GetRowCount() const;
    void ApplyRowCount(long rows);
    // A line's end points inside its rectangle, and the same pushed out by half its width.
    static void CalcLineGeometryPoints(const CoordRect& rect, uint32_t flags, int lineWidth, CoordPoint& p1, CoordPoint& p2);
    static void CalcLineStrokePoints(const CoordRect& rect, uint32_t flags, int lineWidth, CoordPoint& p1, CoordPoint& p2);
    static void SubLineWidths(CoordRect& rect, int lineWidth);
    // The rectangle less what the border and its effect take.
    void InsetBoundsByBorder(CoordRect& rect) const;
    static Coord GetTabEffectWidth(const DrawStyle& style);
    // Places the display rectangle for a window dx wider whose band moved its top by dTop
    // and its bottom by dBottom; answers the anchor bits it used.
    uint32_t SetDisplayBounds(Coord dx, Coord dTop, Coord dBottom, uint32_t anchors);

    // ---- hit testing ----
    // Whether the point hits the object at the iterator's index. The list is tested from
    // its top object down; depth counts the groups entered and button names the group or
    // button a hit belongs to (0 for none). A plain group missed moves the iterator to its
    // end marker, so that its members are skipped.
    bool PtInObject(CoordPoint point, bool slop, LayoutObjectListIter& iter, short& depth, short& button) const;
    bool PtInLine(CoordPoint point, const CoordRect& rect, bool slop) const;
    bool PtInTabControl(CoordPoint point, const CoordRect& rect, const LayoutObjectListIter& iter) const;
    // For a tab control, its end or a panel holding the point: the control's index and,
    // when the point lies on the tab strip, the number of the panel whose tab it is on.
    bool TabHit(LayoutObjectListIter iter, CoordPoint point, short& tabControl, short& panel) const;

    // ---- stored extras (under the data key in the list's data node) ----
    // Whether the stored record is sound in its list: its portal index inside the list, its
    // data key an item key whose node is there (groups keep none), and the keys its kind
    // holds valid serial keys.
    bool Validate(const LayoutObjectListIter& list) const;
    // Copies the extras to newKey in the destination list: all of them (the reference and
    // tab-order lists only with keepLists, never a portal's), or with partial only the
    // lists, the name and the script triggers. The copy's caches are dropped.
    void CopyExtendedData(const LayoutObjectListIter& source, const LayoutObjectListIter& destination,
                          const HBAbstractKey& newKey, bool keepLists, bool partial);
    // The tab-order positions of a tabbable object fitted to it: one per shown repetition
    // of a field, one for anything else (-1 padding); empty for other kinds.
    void LoadTabOrderList(const LayoutObjectListIter& list, IndexList& order) const;
    // A portal's reference list (the objects it contains); false, and empty, for any other
    // object or a portal without a data key.
    bool LoadReferenceList(const LayoutObjectListIter& list, IndexList& refs) const;
    // A list of object indexes under the data key (given one first).
    bool SaveIndexList(const LayoutObjectListIter& list, const IndexList& indexes);
    // The name, or an empty string.
    unistring GetObjectName(const LayoutObjectListIter& list) const;
    // Calculation number n, or null.
    RefCountedObjPtr<DBCalcFormula> GetCalculation(const LayoutObjectListIter& list, short n) const;
    // The parsed tree of calculation number n, the caller's; null when there is none.
    std::unique_ptr<DBCalc> GetCalculationTree(const LayoutObjectListIter& list, short n) const;
    DBError GetCalculationText(const LayoutObjectListIter& list, Text& text, short n) const;
    DBError SetCalculation(const LayoutObjectListIter& list, const Text& text, DBDataType resultType, short n);
    bool DeleteCalculation(const LayoutObjectListIter& list, short n);
    // The stored value of a text object, or a graphic's picture: a picture with streams is
    // saved in the file's shared library and the graphic takes its key.
    DBError SaveData(const LayoutObjectListIter& list, DBData& value);
    DBError LoadData(const LayoutObjectListIter& list, DBData& value) const;
    // Reads the object's script triggers into its cache (kept unless it lacks the
    // calculations now asked for); false for kinds without triggers (unless anyKind) and
    // for an object without a data key.
    bool LoadScriptTriggerCache(const LayoutObjectListIter& list, bool withCalcs, bool anyKind) const;
    ScriptTrigger* GetScriptTrigger(const LayoutObjectListIter& list, uint16_t eventID, bool withCalcs) const;
    // The fields an external object depends on, appended to out; true when all were read.
    bool GetExternalDependentFieldSpecList(const LayoutObjectListIter& list, std::vector<DBFieldSpec>& out) const;
    // Stores them; whether there were any.
    bool SetExternalDependentFieldSpecList(const LayoutObjectListIter& list, const std::vector<DBFieldSpec>& specs);
    // The properties of a chart or web viewer, read and written by their owner.
    bool GetExternalProperties(const LayoutObjectListIter& list, ExternalObjProperties& props) const;
    bool SetExternalProperties(const LayoutObjectListIter& list, const ExternalObjProperties& props);
    // A portal's filter while its filter flag is set (cached; the cache goes with the
    // flag), and its parsed tree (the caller's); null otherwise.
    const DBCalcFormula* GetFilterCalc(const LayoutObjectListIter& list) const;
    std::unique_ptr<DBCalc> GetFilterCalcTree(const LayoutObjectListIter& list) const;
    // For a portal, the records related to record through its occurrence, sorted and
    // filtered as the portal says; no error and set untouched for other objects.
    DBError SetupRelatedSet(DBRelatedSetPtr& set, const DBCursor& record, const LayoutObjectListIter& list) const;
    // The field a field object shows, cached while its field reference stays.
    const DBField* GetField(const LayoutObjectListIter& list) const;
    // Quick find: a field takes part unless it is a container, summary or global field, and
    // only when it is of the layout's table occurrence or of one related to it; a text
    // object takes part through the first of its merge fields that would.
    static bool IsFieldAllowedForQuickFind(const QXLayout& layout, const DBFieldSpec& spec);
    bool IsAllowedForQuickFind(const LayoutObjectListIter& list) const;
    // Clears (on) or sets the object's opt-out bit when it is allowed; nothing otherwise.
    void EnableQuickFind(const LayoutObjectListIter& list, bool on);
    bool IsEnabledForQuickFind(const LayoutObjectListIter& list) const;
    // Whether the field may be entered through this object, in find mode or browsing.
    bool DisplayAsModifiable(const DBField& field, bool findMode) const;
    // A portal's sort order while its sort flag is set (cached; the cache goes with the
    // flag); null otherwise.
    const DBSortSpec* GetSortSpec(const LayoutObjectListIter& list) const;

    // ---- the per-kind area ----
    const unsigned char* Area() const { return mArea; }
    unsigned char* Area() { return mArea; }

    // Field (kind 0).
    DBFieldSpec GetFieldSpec() const;
    // Replaces the shown field (and would drop a cached field definition).
    void SetFieldSpec(const DBFieldSpec& spec);
    int16_t GetNumOfReps() const { return S16(14); }
    void SetNumOfReps(int16_t v) { P16(14, uint16_t(v)); }
    uint16_t GetFieldFlags() const { return U16(26); }
    void SetFieldFlags(uint16_t v) { P16(26, v); }
    uint8_t GetInputMode() const { return mArea[28]; }
    void SetInputMode(uint8_t v) { mArea[28] = v; }
    uint8_t GetDisplayType() const { return mArea[29]; }
    void SetDisplayType(uint8_t v) { mArea[29] = v; }
    HBSerialKey<5> GetValueListKey() const { return KeyAt(30); }
    bool SetValueListKey(const HBAbstractKey& key) { return SetKeyAt(30, key); }

    // Text (1) and tab panel (16).
    uint16_t GetTextFlags() const { return U16(22); }
    void SetTextFlags(uint16_t v) { P16(22, v); }
    // Every kind that has a draw style holds it at the end of the area.
    bool HasDrawStyle() const;
    DrawStyle GetDrawStyle() const;
    void SetDrawStyle(const DrawStyle& style);

    // Graphic (2).
    HBSerialKey<5> GetLibraryKey() const { return KeyAt(0); }
    bool SetLibraryKey(const HBAbstractKey& key) { return SetKeyAt(0, key); }
    uint16_t GetPictFormat() const { return U16(18); }
    void SetPictFormat(uint16_t v) { P16(18, v); }
    uint32_t GetMixColor() const { return LayoutBytes::Get32(mArea + 20); }
    void SetMixColor(uint32_t v) { LayoutBytes::Put32(mArea + 20, v); }

    // Portal (11).
    HBSerialKey<5> GetPortalReserved() const { return KeyAt(0); }
    bool SetPortalReserved(const HBAbstractKey& key) { return SetKeyAt(0, key); }
    HBSerialKey<5> GetPortalTableKey() const { return KeyAt(6); }
    bool SetPortalTableKey(const HBAbstractKey& key) { return SetKeyAt(6, key); }
    uint16_t GetPortalFlags() const { return U16(12); }
    void SetPortalFlag(PortalFlagValues flag, bool on) {
        P16(12, on ? uint16_t(U16(12) | flag) : uint16_t(U16(12) & ~flag));
    }
    int16_t GetNumOfRows() const { return S16(14); }
    void SetNumOfRows(int16_t v) { P16(14, uint16_t(v)); }
    int16_t GetInitialRow() const { return S16(16); }
    void SetInitialRow(int16_t v) { P16(16, uint16_t(v)); }
    FillStyle GetAltFillStyle() const;
    void SetAltFillStyle(const FillStyle& style);

    // Group object (8) and its end marker (9).
    const unsigned char* GroupReserved() const { return mArea; }  // 14 bytes
    unsigned char* GroupReserved() { return mArea; }
    int16_t GetButtonMark() const { return S16(14); }  // non-zero: a button
    void SetButtonMark(int16_t v) { P16(14, uint16_t(v)); }
    uint16_t GetGroupReserved3() const { return U16(16); }
    void SetGroupReserved3(uint16_t v) { P16(16, v); }
    uint32_t GetGroupReserved4() const { return LayoutBytes::Get32(mArea + 18); }
    void SetGroupReserved4(uint32_t v) { LayoutBytes::Put32(mArea + 18, v); }
    const unsigned char* GroupReserved5() const { return mArea + 22; }  // 6 bytes
    unsigned char* GroupReserved5() { return mArea + 22; }
    int16_t GetNumOfObjs() const { return S16(34); }
    void SetNumOfObjs(int16_t v) { P16(34, uint16_t(v)); }
    // A button keeps its script step in place: the step's parameter key is the data key,
    // its inline block, id (the button mark), option and flags the group's area from its
    // start. Read and written here in the step's own stored form (parameter key storage,
    // inline block, then id, option and flags most significant byte first), so that the
    // step's reader takes it as it takes any stored step.
    static constexpr size_t kButtonStepSize = 28;
    void GetButtonStep(unsigned char (&record)[kButtonStepSize]) const;
    // A key length the storage cannot hold leaves the data key empty.
    void SetButtonStep(const unsigned char (&record)[kButtonStepSize]);

    // View object (13).
    HBSerialKey<5> GetViewKey() const { return KeyAt(0); }
    bool SetViewKey(const HBAbstractKey& key) { return SetKeyAt(0, key); }
    uint16_t GetViewFlags() const { return U16(6); }
    void SetViewFlags(uint16_t v) { P16(6, v); }

    // Tab control (14).
    int16_t GetTabWidthModifier() const { return S16(12); }
    void SetTabWidthModifier(int16_t v) { P16(12, uint16_t(v)); }
    int16_t GetCurVisPanelIndex() const { return S16(14); }
    void SetCurVisPanelIndex(int16_t v) { P16(14, uint16_t(v)); }
    int16_t GetTabHeight() const { return S16(16); }
    void SetTabHeight(int16_t v) { P16(16, uint16_t(v)); }
    int16_t GetTabStyle() const { return S16(18); }
    void SetTabStyle(int16_t v) { P16(18, uint16_t(v)); }
    int16_t GetDefaultVisPanelIndex() const { return S16(20); }
    void SetDefaultVisPanelIndex(int16_t v) { P16(20, uint16_t(v)); }
    uint16_t GetTabFlags() const { return U16(22); }
    void SetTabFlags(uint16_t v) { P16(22, v); }

    // Tab panel (16).
    int16_t GetTabLeftEdge() const { return S16(16); }
    void SetTabLeftEdge(int16_t v) { P16(16, uint16_t(v)); }
    int16_t GetTabWidth() const { return S16(18); }
    void SetTabWidth(int16_t v) { P16(18, uint16_t(v)); }
    uint16_t GetTabPanelFlags() const { return U16(20); }
    void SetTabPanelFlags(uint16_t v) { P16(20, v); }

    // External objects (18, 19).
    QuadChar GetTypeID() const { return QuadChar(QuadChar::Pack(char(mArea[0]), char(mArea[1]), char(mArea[2]), char(mArea[3]))); }
    void SetTypeID(QuadChar id) {
        for (int i = 0; i < 4; ++i) mArea[i] = static_cast<unsigned char>(id.At(i));
    }
    uint16_t GetTypeIndex() const { return U16(4); }
    void SetTypeIndex(uint16_t v) { P16(4, v); }
    uint16_t GetExternalFlags() const { return U16(6); }
    void SetExternalFlags(uint16_t v) { P16(6, v); }

    // ---- members, in the record's order ----
    CoordRect mBoundsRect;
    CoordRect mDisplayRect;
    uint8_t mSavedExcessBytes = 0;
    uint8_t objType = 0;
    uint32_t flags = 0;
    uint16_t volatileFlags = 0;
    int16_t portalIndex = -1;
    int16_t rotation = 0;

private:
    uint16_t U16(size_t at) const { return LayoutBytes::Get16(mArea + at); }
    int16_t S16(size_t at) const { return static_cast<int16_t>(U16(at)); }
    void P16(size_t at, uint16_t v) { LayoutBytes::Put16(mArea + at, v); }
    // A key of at most 5 bytes held as its length byte and bytes at an area offset.
    HBSerialKey<5> KeyAt(size_t at) const;
    bool SetKeyAt(size_t at, const HBAbstractKey& key);
    void FreeCaches();
    void CopyFrom(const LayoutObject& other);

    HBSerialKey<5> dataKey{std::in_place, 0};
    unsigned char mArea[kAreaSize] = {};

    mutable std::unique_ptr<TLayoutObjectAttrs> mAttrsPtr;
    mutable std::unique_ptr<DBSortSpec> mSortSpecPtr;
    mutable RefCountedObjPtr<DBCalcFormula> mFilterPtr;
    mutable std::unique_ptr<DBField> mFieldPtr;
    mutable std::unique_ptr<std::vector<RefCountedObjPtr<RuntimeCFCondition>>> mRuntimeCFVectorPtr;
    std::unique_ptr<IndexedCoord> mScrollSettings;
    mutable std::unique_ptr<ScriptTriggerCache> mTriggersCachePtr;
};

}  // namespace Quarn
