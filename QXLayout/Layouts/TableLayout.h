#pragma once
// The generated table layout of a layout: a second object and part list, stored beside the
// layout's own, that the table view shows. A header part as high as the column headers, a
// body one row high with one column per field of the layout's body, the summary parts
// with their summary and break fields placed under the columns, and optional copies of
// the layout's header and footer. The builder edits the table layout in place, so the
// user's column widths, hidden columns, order and added fields survive a rebuild.
//
// The builder is short-lived: constructed on a layout open for editing, run once, then
// destroyed; the layout is left showing its table layout with the built lists loaded,
// and saving them is the caller's (committing the layout saves them).

#include <cstdint>
#include <map>
#include <vector>

#include "DBEngine/Fields/DBFieldSpec.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXLayout/Objects/TLayoutObjectAttrs.h"
#include "Support/Numbers/Coordinate.h"

namespace Quarn {

class HBAbstractKey;
class HBPosition;
class QXLayout;

// A summary field the user added to a grand summary of the table layout.
struct DBFieldSpecAttrsData {
    DBFieldSpec mFieldSpec;
    TLayoutObjectAttrs mAttrs;
    bool mIsLeading = false;  // recorded from the leading grand summary
};

// A break field the user added to a sub-summary of the table layout.
struct BreakFieldSpecAttrs {
    int32_t mPartType = 0;  // 3 or 5
    DBFieldSpec mFieldSpec;
    TLayoutObjectAttrs mAttrs;
};

class TableLayoutBuilder {
public:
    // Marks on table-layout objects.
    static constexpr uint32_t kColumn = 0x00000080;
    static constexpr uint32_t kHiddenColumn = 0x00001000;
    static constexpr uint32_t kUserAdded = 0x00002000;
    static constexpr uint32_t kSummaryObject = 0x00200000;
    // Bits of a table-layout part's flags.
    static constexpr uint16_t kPartMadeBody = 0x0200;
    static constexpr uint16_t kPartKeptCopy = 0x0800;
    static constexpr uint16_t kPartTableOnly = 0x1000;
    static constexpr uint16_t kPartNoBreakField = 0x2000;
    // The marks above, which only table-view editing and the builder give.
    static constexpr uint16_t kPartBuilderMarks = kPartMadeBody | kPartKeptCopy | kPartTableOnly | kPartNoBreakField;
    // Layout flags the build reads.
    static constexpr uint32_t kShowHeader = 0x00040000;
    static constexpr uint32_t kShowFooter = 0x00080000;
    static constexpr uint32_t kColumnHeaders = 0x00100000;
    static constexpr uint32_t kUseCustomRowHeight = 0x01000000;
    static constexpr uint32_t kKeepColumnOrder = 0x04000000;
    // No column reaches this x.
    static constexpr float kMaxColumnRight = 8000.0f;

    struct ObjIndexData {
        short mColumnIndex;
        short mObjectIndex;
    };

    // fieldList names fields to take as existing although the field catalog lacks them;
    // it may be null and stays the caller's.
    TableLayoutBuilder(QXLayout& layout, const std::vector<DBFieldSpec>* fieldList);
    TableLayoutBuilder(const TableLayoutBuilder&) = delete;
    TableLayoutBuilder& operator=(const TableLayoutBuilder&) = delete;
    ~TableLayoutBuilder();

    // One build; keepUserFields carries the user's summary and break fields over.
    void DoBuild(bool keepUserFields);

    // One build of the table layout of a layout open for editing, as the reference rebuild
    // runs it: the layout is left showing its table layout, the built lists loaded and not
    // saved. Whether a build ran.
    static bool BuildFor(QXLayout& layout, const std::vector<DBFieldSpec>* fieldList);
    // Builds the stored table layout of a layout: opens it when it is not open, builds and
    // commits; the layout's table-layout switch is restored. Whether a build ran.
    static bool Rebuild(const QXLayout& layout, const std::vector<DBFieldSpec>* fieldList = nullptr);
    // Makes sure the table layout of a layout open for editing has a part of the type.
    static void AddPart(QXLayout& layout, LayoutPart::PartType type, const HBAbstractKey* breakKey);
    void AddPart(LayoutPart::PartType type, const HBAbstractKey* breakKey);

    // ---- the steps of a build ----
    void BuildExistingFieldList(std::vector<DBFieldSpecAttrsData>& summaries, std::vector<BreakFieldSpecAttrs>& breaks);
    void ResetLayout();
    void CreateInitialParts();
    void AdjustPartSizes();
    bool CopyPart(LayoutPart::PartType type);
    bool CopySubSummaryPart(LayoutPart::PartType type);
    bool MainLayoutHasSummaryField(LayoutPart::PartType type, bool anySummaryKind);
    uint32_t ComputeDefaultPartFillcolor();
    Coord CalcColumnHeaderSize(LayoutObjectListIter& objects, const Coord& defaultSize);

    // ---- columns ----
    void ProcessFields();
    void ProcessFieldList(HBPosition& position, const HBSerialKey<5>& tableKey);
    bool CopyField(const DBFieldSpec& spec, const LayoutObject& source, short& insertAt);
    LayoutObject* FindField(const DBFieldSpec& spec, short& index, bool keysOnly, bool skipHidden);
    // FindField with neither flag, through the index the column step keeps.
    LayoutObject* FindColumn(const DBFieldSpec& spec, short& index);
    LayoutObject* CreateField(const DBFieldSpec& spec, const LayoutObject& source, short& index, bool advance, bool wide);
    void UpdateObject(const LayoutObject& source, const TLayoutObjectAttrs& attrs, LayoutObject* target, bool asColumn,
                      bool userAdded, bool copyExtras, bool placeInRow);
    void UpdateObject(const LayoutObject& source, LayoutObject* target, bool asColumn, bool userAdded, bool copyExtras);
    void CopyObjectExtendedData(const LayoutObject& source, LayoutObject* target);
    void UpdateUserAddedObject(const TLayoutObjectAttrs& attrs, LayoutObject* column, bool force);
    void GetDefaultObjAttrs(TLayoutObjectAttrs& attrs);
    Coord ResizeFields(LayoutObjectListIter& objects, Coord height, bool includeHidden);

    // ---- summary and break fields ----
    void ProcessSummaryParts();

    // The x at which the next new column goes.
    Coord GetHorizOffset() const { return mHorizOffset; }

private:
    using ColumnBottoms = std::map<short, Coord>;
    using Placed = std::vector<ObjIndexData>;
    // What one summary part's filling keeps.
    struct SummaryState {
        short part = -1;
        DBFieldSpec breakSpec;
        bool leading = false;
        short breakIndex = -1;
        CoordRect breakRect;
        Coord breakTop;
        bool grown = false;
        ColumnBottoms bottoms;
        Placed placed;
    };
    // A field shown by an object of a part: a field object's own, or a merge field of a
    // text object.
    struct ShownField {
        short object;
        DBFieldSpec spec;
    };

    short ProcessBreakField(SummaryState& state, short sourcePart, Coord offset);
    void ProcessBreakField(SummaryState& state, const LayoutObject& source, const DBFieldSpec& spec,
                           const TLayoutObjectAttrs* attrs);
    void ProcessSummaryFields(SummaryState& state, short sourcePart, Coord offset, bool sameKind);
    void ProcessSummaryField(SummaryState& state, const LayoutObject& source, const DBFieldSpec& spec,
                             const TLayoutObjectAttrs* attrs, bool userAdded, bool sameKind, bool useAttrs);
    void CopyUserAddedSubSummaryFields(const std::vector<DBFieldSpecAttrsData>& fields, SummaryState& state);
    Coord RepositionObjects(const Placed& placed, Coord bottom, Coord& minTop);

    // The objects of a part of a list, in list order: those whose top-left corner lies in
    // the part's band and that lie in no portal.
    static std::vector<short> PartObjects(const LayoutObjectList& objects, const LayoutPartListIter& parts, short part);
    // The fields the objects of a part show, in order.
    std::vector<ShownField> FieldsShown(const LayoutObjectListIter& objects, const std::vector<short>& indexes) const;
    // The table part of the type (and, for a sub-summary, the break key) that does not
    // take no room; -1 when none.
    static short MatchPart(const LayoutPartListIter& parts, LayoutPart::PartType type, const HBAbstractKey* breakKey);
    static bool IsSummaryType(int type) { return type == 2 || type == 3 || type == 5 || type == 6; }
    static bool IsLeadingType(int type) { return type == 2 || type == 3; }
    // What the build reads of a field, read once per field.
    struct FieldFacts {
        bool exists = false;
        int fieldType = 0;
        int dataType = 0;
        bool quickFind = false;
    };
    const FieldFacts& FactsOf(const DBFieldSpec& spec) const;
    bool IsSummaryField(const DBFieldSpec& spec) const;
    DBFieldSpec BreakSpecOf(const LayoutPart& part) const;
    // Quick find as the object list decides it, with the verdict per field kept for the
    // build: a field's test reads the field catalog.
    bool QuickFindAllowed(const DBFieldSpec& spec) const;
    bool FindsQuickly(const LayoutObjectListIter& list, const LayoutObject& object) const;
    void SetQuickFind(const LayoutObjectListIter& list, LayoutObject& object, bool on) const;
    void ReadAttrs(const LayoutObjectListIter& list, const LayoutObject& object, TLayoutObjectAttrs& attrs) const;
    LayoutObjectList& TableObjects() const { return *mTableObjectsIter.GetList(); }
    LayoutPartList& TableParts() const { return *mTablePartsIter.GetList(); }
    void ResizeTablePart(short part, Coord height);
    // The objects a build regenerates take the data keys the reset freed, in order, so
    // that an unchanged layout builds the same stored lists again.
    bool GiveRecycledKey(LayoutObject& object);
    // A copy of a source object with its extras appended to the table layout, in a portal
    // copy (or -1) and moved down by dy; -1 when it would be no sound record or the list
    // refuses it.
    short DuplicateSource(short index, bool keepLists, short portal, Coord dy);
    // Removes the object a summary step has just made, giving its key back.
    void DropLastObject(short index);
    // Brings the copies from first on into a state the list's recovery keeps as it is.
    void SettleCopies(short first);
    // Whether the tab controls among the copies from first on are whole (each mended as
    // the list's recovery would).
    bool SettleTabControls(short first);

    QXLayout& mLayout;
    LayoutObjectList mSourceObjects;
    LayoutObjectListIter mSourceObjectsIter;
    LayoutPartList mSourceParts;
    LayoutPartListIter mSourcePartsIter;
    LayoutObjectListIter mTableObjectsIter;
    LayoutPartListIter mTablePartsIter;
    Coord mTableBodyTop;
    Coord mRowHeight;
    short mFirstFieldIndex = 0;
    Coord mSourceBodyTop;
    Coord mSourceBodyBottom;
    short mFirstSummaryIndex = -1;
    short mLastSummaryIndex = -1;
    std::vector<DBFieldSpecAttrsData> mUserSummaryFields;
    std::vector<BreakFieldSpecAttrs> mUserBreakFields;
    uint32_t mDefaultPartFill = 0;
    const std::vector<DBFieldSpec>* mFieldList;
    // Set by every reset and moved by each new column; a member, so that builds of
    // different layouts and sessions never share it.
    Coord mHorizOffset;
    mutable std::map<DBFieldSpec, FieldFacts> mFieldFacts;
    std::map<DBFieldSpec, short> mColumnIndex;
    bool mColumnIndexValid = false;
    std::vector<HBSerialKey<5>> mRecycledKeys;
    size_t mNextRecycled = 0;
    bool mBuilt = false;
};

}  // namespace Quarn
