#pragma once
// Subsets of one layout object list by index: the fields of a layout in list or position
// order, the contents of a portal, the objects a renderer lays out. An iterator walks the
// indexes and can yield the fields the listed objects show, merge fields of text objects
// included.
//
// Indexes read from storage are not trusted: one outside the list is passed over.

#include <memory>

#include "DBEngine/Catalogs/IndexList.h"
#include "QXLayout/Objects/LayoutObjectList.h"

namespace Quarn {

class DBFieldSpec;
class QXTextSymbolScanner;

class ObjectIndexList : public IndexList {
public:
    ObjectIndexList() = default;
    ObjectIndexList(const ObjectIndexList& other) = default;
    ObjectIndexList& operator=(const ObjectIndexList& other) = default;
    ~ObjectIndexList() override;

    // Appends the matching objects after from's index (kind 10: any kind; mergeText also
    // takes text objects with merge fields), sorted by position (top, then left) when
    // asked, hidden tab panels skipped when asked, the filter consulted when the list has
    // a layout. The index list then refers to from's list.
    void Populate(const LayoutObjectListIter& from, unsigned char kind, bool mergeText, bool sortByPosition,
                  bool filterFlag, bool skipHiddenPanels, LayoutObjectFilter filter = nullptr,
                  void* context = nullptr);
    // Makes the list refer to the object list (the indexes stay).
    void SetObjectList(LayoutObjectList* list) { mObjListPtr = list; }
    LayoutObjectList* GetObjectList() const { return mObjListPtr.Get(); }
    // The object whose index stands at position n; null for a position or an index
    // outside the lists.
    LayoutObject* GetLayoutObj(short n) const;

    // The position key by which Populate sorts: top * 65536 + left, each rounded half
    // away from zero and cut to 16 bits, compared unsigned.
    static uint32_t PositionKey(const LayoutObject& object);

private:
    RefCountedObjPtr<LayoutObjectList> mObjListPtr;
};

class ObjIndexListIterator {
public:
    explicit ObjIndexListIterator(ObjectIndexList& list);
    ~ObjIndexListIterator();
    ObjIndexListIterator(const ObjIndexListIterator&) = delete;
    ObjIndexListIterator& operator=(const ObjIndexListIterator&) = delete;

    ObjectIndexList& GetIndexList() const { return *mIndexList; }
    short GetPosition() const { return mPosition; }
    void SetPosition(short position) { mPosition = position; }
    // The object index at the position, or -1 outside the list.
    short GetObjectIndex() const;

    // The next field the listed objects show; false at the end.
    bool GetNextField(DBFieldSpec& spec, bool fieldsOnly, bool skipHiddenPanels);
    // Tab-aware steps over an index list of ascending object indexes; whether the
    // position lies within the index list afterwards.
    bool SkipTabUp(bool repeat, short* depth);
    bool SkipTabDown();

private:
    ObjectIndexList* mIndexList;
    std::unique_ptr<QXTextSymbolScanner> mScanner;
    short mPosition = -1;
};

}  // namespace Quarn
