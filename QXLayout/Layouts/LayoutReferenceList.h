#pragma once
// The derived data of a layout, built in one pass over its object list when the layout is
// committed: which table occurrences and fields it refers to and through which object
// (KIndex), an index of object names (KLookup), each object's part and portal, drawing
// hints in the objects' flags, and the tab and geometric orders. Readers walk the table
// occurrences the layout refers to.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/IndexList.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "HBAM/Positions/HBPosition.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXLayout/Layouts/LayoutParts.h"

namespace Quarn {

class DBCalc;
class QXLayout;
class TLayoutObjectAttrs;

// The table-view builder's entry (its DoBuild): regenerates the table-view layout of the
// layout from the fields given (null: the layout's own); whether a table layout was built.
// Answers false until the builder is part of the layout model.
bool TableLayoutDoBuild(QXLayout& layout, std::vector<DBFieldSpec>* fields);

class LayoutReferenceList {
public:
    // Kinds stored with a field reference.
    enum RefKind : uint8_t {
        kFieldObject = 0,
        kMergeField = 1,
        kCalculation = 10,  // a conditional format's calculation; a value list's fields
        kPortal = 11,       // a portal's occurrence, sort and filter fields
        kWebViewer = 18,
        kChart = 19,
    };
    // Drawing hints set in the objects' flags.
    static constexpr uint32_t kNotOverlapped = 0x00000004;
    static constexpr uint32_t kSeeThrough = 0x00000100;
    static constexpr uint32_t kOpaqueOrCovered = 0x00000400;
    static constexpr uint32_t kNeedsFormat = 0x00000800;

    explicit LayoutReferenceList(QXLayout* layout);
    ~LayoutReferenceList();
    LayoutReferenceList(const LayoutReferenceList&) = delete;
    LayoutReferenceList& operator=(const LayoutReferenceList&) = delete;

    // Lets the previous layout go and takes this one (null: none); whether its node, its
    // KIndex node and its own occurrence's node below it could all be had.
    bool Reset(QXLayout* layout);

    // At the layout's KIndex node: Get of an occurrence key tells whether the layout
    // refers to that occurrence.
    HBPosition& GetIndexPos() { return mIndexPos; }
    // The occurrence after key (empty: the first), in key order; false at the end.
    bool GetNextTable(HBSerialKey<5>& key);

    // Rebuilds the layout's derived data (without force only when it has none), and its
    // table-view layout where it has one; fields go to the table-view builder.
    static void Rebuild(QXLayout& layout, bool force, std::vector<DBFieldSpec>* fields);
    // The pass over the loaded lists: references, names, parts, portals, hints, orders.
    void ProcessObjectList();

private:
    bool ResetReferenceLists();
    void ProcessObject(LayoutObject& object, TLayoutObjectAttrs* attrs);
    void AddFieldReference(uint16_t index, uint8_t kind, const DBFieldSpec& spec);
    void AddFieldReference(const DBCalc* calc, uint8_t kind);
    void AddMergeFieldReferences(LayoutObject& object);
    bool AddPartReference(LayoutObject& object, bool tryPortals);
    bool AddPortalReference(LayoutObject& object);
    bool AddObjectReferenceToPortal(short object, short portal);
    void TestObjectOverlap(LayoutObject& object, bool& overlapped, bool opaque, bool& covered);
    // The fields of the object's calculation n (its item key, number, KFormula).
    void AddCalculationFields(const HBAbstractKey& item, short n, uint8_t kind);
    bool Skipped(short i) const;

    QXLayout* mLayout = nullptr;
    bool mHeld = false;
    HBPosition mLayoutPos;
    HBPosition mIndexPos;
    HBPosition mTablePos;
    HBPosition mLookupPos;
    LayoutObjectListIter mObjects;
    LayoutPartListIter mParts;
    short mPartIndex = 0;
    short mObjectIndex = -1;
    // The contained objects of each portal, stored at the end of the pass.
    std::map<short, IndexList> mPortalContents;

    // What a pass looks up again and again, made once at its start: the objects the
    // portal search stops at or tries, in index order; the rectangles the overlap test
    // compares, by horizontal band (objects of more bands, or of no finite rectangle, in
    // mWide), and the group end markers that let it skip a group; the data types of the
    // fields shown (0: no such field).
    void IndexPass();
    std::vector<short> mPortalWalk;
    std::vector<CoordRect> mRects;
    std::vector<std::vector<short>> mBands;
    std::vector<short> mWide;
    std::vector<short> mGroupEnds;
    std::vector<uint32_t> mSeen;
    uint32_t mStamp = 0;
    float mBandTop = 0, mBandHeight = 1;
    std::map<std::string, int> mFieldTypes;
    // The first row of each portal tried.
    std::map<short, CoordRect> mPortalRows;
};

}  // namespace Quarn
