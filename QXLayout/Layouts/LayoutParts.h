#pragma once
// A layout's parts: the vertical stack of bands (header, body, summaries, footer), each
// with its stored record and the layout objects it holds, and the sizes drawing, list
// views and printing read from them.
//
// Stored parts are outside input: a break key whose length byte passes 15 reads as
// empty, a negative height takes no room, tops and heights saturate at 32767, and a
// part's object indexes outside the object list are passed over.

#include <cstdint>
#include <vector>

#include "DBEngine/Catalogs/IndexList.h"
#include "HBAM/Keys/HBKey.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXLayout/Layouts/LayoutTypes.h"
#include "Support/Numbers/Coordinate.h"
#include "Support/Runtime/RefCountedObj.h"

namespace Quarn {

class DBCursor;
class HBPosition;
class QXLayout;
struct RecoverInfo;

class LayoutPart {
public:
    enum PartType : int8_t {
        kLeadingFixed = 0,
        kHeader = 1,
        kLeadingGrandSummary = 2,
        kLeadingSubSummary = 3,
        kBody = 4,
        kTrailingSubSummary = 5,
        kTrailingGrandSummary = 6,
        kFooter = 7,
        kTrailingFixed = 8,
        kNoPart = 9,
    };
    // Option bits of mPartFlags.
    static constexpr uint16_t kAlternateFill = 0x0008;
    static constexpr uint16_t kTakesNoRoom = 0x0020;
    // Set by the layout's reference list: an object slides; the part grows with the view.
    static constexpr uint16_t kHasSlidingObjects = 0x0080;
    static constexpr uint16_t kGrowsWithView = 0x0400;

    // The stored record, 38 bytes; held in host order.
    struct Definition {
        static constexpr unsigned kStoredSize = 38;
        static constexpr unsigned kBreakKeySize = 16;
        uint8_t mRecordLength = kStoredSize - 1;
        int8_t mPartType = kNoPart;
        uint16_t mPartFlags = 0;
        int16_t mStoredValue = 0;
        int16_t mTop = 0;
        int16_t mSize = 40;
        unsigned char mBreakKey[kBreakKeySize] = {0};
        FillStyle mFill{kPatternNone, 0, kColorWhite};
        FillStyle mAltFill{kPatternNone, 0, kColorBlack};

        // The stored bytes: the four 16-bit fields most significant byte first, the rest
        // as held.
        void ToStored(unsigned char* out) const;
        // From size stored bytes (missing ones read as 0); a break key longer than 15
        // bytes reads as empty.
        void FromStored(const unsigned char* in, uint32_t size);
    };

    LayoutPart(PartType type, Coord height);
    LayoutPart(const LayoutPart& other) = default;
    LayoutPart& operator=(const LayoutPart& other) = default;

    PartType GetType() const { return PartType(mDef.mPartType); }
    // Sets the height to the size rounded up to a whole point (saturated to 16 bits).
    void SetSize(Coord size);
    bool IsFixedPart() const;
    // The break field of a sub-summary as a combined key; empty for other parts.
    void GetBreakKey(HBAbstractKey& key) const;
    void SetBreakKey(const HBAbstractKey& key);
    // The height reaching down to the lowest field object of the part, and the width of
    // its objects.
    void CalculateSizes(const LayoutObjectList* objects, Coord& height, Coord& width) const;

    // How far the part moves down and how much taller it becomes in the view the layout
    // was last resized to.
    int16_t GetDisplayOffset() const { return mRuntimeValues[0]; }
    int16_t GetDisplayGrowth() const { return mRuntimeValues[1]; }

    Definition mDef;
    int16_t mRuntimeValues[4] = {0, 0, 0, 0};
    IndexList mPartObjects;
};

class LayoutPartList : public RefCountedObj {
public:
    // The layout holds the list as a member; releasing the last reference does not
    // delete it.
    explicit LayoutPartList(QXLayout* layout = nullptr);
    LayoutPartList(const LayoutPartList&) = delete;
    LayoutPartList& operator=(const LayoutPartList&) = delete;
    ~LayoutPartList() override;

    // Reads the parts stored under key below position; false only when a part could
    // not be made (the list then holds those made so far).
    bool Load(const HBPosition& position, const HBAbstractKey& key, const LayoutObjectListIter& objects);
    // Writes the parts under key below position, replacing every earlier part there;
    // nothing when the list was never loaded.
    void Save(const HBPosition& position, const HBAbstractKey& key);
    void Unload();
    bool IsLoaded() const { return mLoaded; }

    // Inserts a copy at index (below 0: by kind, written back); true when added.
    bool AddPart(const LayoutPart& part, short& index);
    bool AddPart(const LayoutPart& part);
    bool RemovePart(short index);
    void ResizePart(short index, Coord size, bool moveObjects, bool markChanged);
    void RecalcOffsets();
    // Repairs the stored node: damaged part entries are deleted, each logged; whether
    // anything was deleted or logged.
    bool Recover(const HBPosition& position, const HBAbstractKey& key, RecoverInfo& info);

    short GetPartCount() const { return short(mPartList.size()); }
    LayoutPart* GetPart(short i) const { return mPartList[size_t(i)]; }
    LayoutObjectList* GetObjects() const { return mObjectListIter.GetList(); }

    short mBodyIndex = -1;
    Coord mBodyOffset;
    Coord mBodyHeight;
    Coord mBodyWidth;
    Coord mLeadingGrandSumHeight;
    Coord mHeaderHeight;
    Coord mFooterHeight;
    Coord mLayoutWidth;
    Coord mLayoutHeight;
    int16_t mPartOptionFlags = 0;
    uint32_t mRecalcCount = 0;

private:
    void Clear();
    void MarkLayoutChanged();

    QXLayout* mLayout;
    bool mLoaded = false;  // the array exists
    std::vector<LayoutPart*> mPartList;
    LayoutObjectListIter mObjectListIter;
};

class LayoutPartListIter {
public:
    LayoutPartListIter() = default;
    explicit LayoutPartListIter(LayoutPartList& list) : mPointee(&list) {}

    bool IsValidIndex(short i) const;
    bool SetIndex(short i);
    short GetIndex() const { return mPartIdx; }
    LayoutPartList* GetList() const { return mPointee.Get(); }
    LayoutPart& operator[](short i) const { return *mPointee->GetPart(i); }

    // For the body its index; for any other kind the last part of that kind; -1 when none.
    short FindPart(LayoutPart::PartType type) const;
    short FindPart(LayoutPart::PartType type, LayoutPart*& part) const;
    // The first part, top down, that takes room and whose band holds the point's y.
    short FindPart(const CoordPoint& point) const;
    short FindPart(const CoordPoint& point, LayoutPart*& part) const;
    // A sub-summary's 1-based level of its break field in the cursor's sort order (-1
    // when not sorted on it); -1 for the body or an invalid index; 0 otherwise.
    short FindSummaryLevel(short index, const DBCursor& cursor) const;

private:
    RefCountedObjPtr<LayoutPartList> mPointee;
    short mPartIdx = -1;
};

}  // namespace Quarn
