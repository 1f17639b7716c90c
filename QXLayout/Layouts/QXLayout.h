#pragma once
// One layout of a file as a catalog member: its definition record (cached, written back
// by the setters), its object and part lists (loaded on first use), its script triggers,
// the access levels the user's privilege set gives it, and a deferred bin that keeps the
// counts of shared library pictures straight across an edit: a commit gives back the
// references the edit released, an abort those it took.

#include <cstdint>
#include <memory>
#include <vector>

#include "DBEngine/Catalogs/DBCatalogMember.h"
#include "HBAM/Keys/HBKey.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXLayout/Layouts/LayoutTypes.h"
#include "Support/Numbers/Coordinate.h"

namespace Quarn {

class QXLayoutCatalog;
class ScriptTrigger;
class ScriptTriggerCache;

class QXLayout : public DBCatalogMember {
public:
    // Errors of layouts besides the framework's.
    enum : int { kAccessDenied = 9, kLayoutMissing = 105, kLayoutLocked = 304 };
    enum ViewStyle : int { kFormView = 0, kListView = 1, kTableView = 2 };
    // Access levels.
    enum : int { kNoAccess = 1, kViewOnly = 2, kModify = 3 };
    // The file option that allows making and duplicating layouts.
    static constexpr unsigned short kManageLayouts = 4096;

    enum LayoutFlags : uint32_t {
        kListIsDefault = 0x00000200,
        kHidden = 0x00002000,
        kTableIsDefault = 0x00004000,
        kTableColumnHeaders = 0x00100000,
        kFolderBegin = 0x08000000,
        kFolderEnd = 0x10000000,
    };

    // The settings record, stored in full under the layout's node and in its first 18
    // bytes in the catalog's index list.
    struct LayoutDef {
        static constexpr unsigned kFullSize = 54;
        static constexpr unsigned kShortSize = 18;

        uint32_t mFlags;
        HBSerialKey<5> mTableAliasKey;
        HBSerialKey<7> mMenuSetKey;
        Coord mColumnWidth;
        uint16_t mColumnCount;
        CoordRect mFixedMargins;
        LineStyle mGridStyle;
        Coord mCustomRowHeight;
        Coord mTableHeaderSize;

        LayoutDef() { Reset(); }
        void Reset();
        // Replaces the value of key below position; full false writes the short form.
        bool Write(HBPosition& position, const HBAbstractKey& key, bool full) const;
        // Whether a value exists there; the fields it covers are read, the others kept
        // (the margins read as 0 beyond its end), the grid width is 1.
        bool Read(HBPosition& position, const HBAbstractKey& key);
        // The stored bytes, and the reading of size of them.
        void ToBytes(unsigned char* out, bool full) const;
        void FromBytes(const unsigned char* in, uint32_t size);

        ViewStyle GetDefaultViewStyle() const;
        long GetFolderState() const;
        void SetFolderState(long state);
    };

    // A library key's reference changes during the current edit.
    struct DeferredObject {
        HBSerialKey<7> mKey;
        int32_t mAddedCount = 0;
        int32_t mReleasedCount = 0;
    };

    QXLayout(QXLayoutCatalog& catalog, const HBAbstractKey& key);
    QXLayout(const QXLayout& other);
    ~QXLayout() override;

    QXLayoutCatalog& GetLayoutCatalog() const;

    // ---- the definition record ----
    const LayoutDef& GetLayoutDef() const;
    void PutLayoutDef(bool force);
    HBSerialKey<5> GetTableAliasKey() const;
    HBSerialKey<7> GetMenuSetKey() const;
    long GetFolderState() const override;
    void SetFolderState(long state) override;
    void SetFlags(long flags, bool force);
    void SetCustomRowHeight(Coord height);
    void SetTableHeaderSize(Coord size);
    ViewStyle GetDefaultViewStyle() const;
    unistring GetName() const override;

    // ---- access ----
    int GetLayoutAccess() const;
    int GetLayoutDataAccess() const;

    // ---- the lists ----
    DBError LoadLayout(LayoutObjectList& objects, LayoutPartList& parts, bool reset) const;
    DBError LoadLayout(bool reset) const;
    void UnloadLayout() const;
    void SaveLayout() const;
    bool IsLoaded() const { return mLayoutObjects.IsLoaded(); }
    void SetLoadTableLayout(bool table);
    bool GetLoadTableLayout() const { return mLoadTableLayout; }
    bool HasTableLayout() const;
    LayoutObjectListIter GetObjectList(bool reset) const;
    LayoutPartListIter GetPartList() const;

    // ---- sizes, resizing to the view, the field list ----
    // Each loads the layout first and answers from its part list.
    Coord GetLayoutHeight() const;
    Coord GetLayoutWidth() const;
    Coord GetHeaderHeight() const;
    Coord GetFooterHeight() const;
    Coord GetLeadingGrandSumHeight() const;
    Coord GetBodyWidth() const;
    Coord GetBodyHeight() const;
    short GetBodyIndex() const;
    bool HasBodyPart() const;
    // The window or page the layout is shown in (width 0: no resizing; a height below 0:
    // printing, the width the page's). A change recomputes the display bounds.
    void SetAutoresizeViewSize(const CoordSize& size);
    const CoordSize& GetAutoresizeViewSize() const { return mAutoresizeViewSize; }
    // Moves and stretches the parts and their objects for the view size: the extra width
    // goes to every part, the extra height to the growing parts by their sizes.
    void RecalcDisplayBounds() const;
    // Appends the fields the layout shows, in object order, that exist and that the user
    // may see (merge fields of texts too with selector); repetitions set to 1 unless kept.
    void AppendToFieldList(std::vector<DBFieldSpec>& fields, bool selector, bool keepRepetitions) const;
    // Forgets the remembered scroll positions (not of a portal that keeps its own unless
    // all); whether any was reset.
    bool ResetScrollSettings(bool all) const;

    // ---- triggers ----
    bool LoadScriptTriggerCache(bool withText) const;
    ScriptTrigger* GetScriptTrigger(unsigned short event, bool withText) const;

    // ---- shared pictures ----
    void PutInDeferredBin(const HBAbstractKey& key, bool added);
    void ProcessDeferredBin(bool commit);
    const std::vector<DeferredObject>& GetDeferredBin() const { return mDeferredBin; }

    // ---- member operations ----
    DBError Open() override;
    DBError Open(bool force);
    DBError Commit(bool abortOnError, InteractiveErrorHandler* handler) override;
    void Abort() override;
    DBError Create(const HBAbstractKey* key) override;
    DBError Delete(InteractiveErrorHandler* handler) override;
    DBError Duplicate(const DBCatalogMember& source) override;
    DBError DoCommitProcessing(InteractiveErrorHandler* handler) override;
    DBError DoDeleteProcessing(InteractiveErrorHandler* handler) override;
    void ClearCachedData() const override;
    DBCatalogMember* GetFolderEnd() const override;
    bool DoRecover(Task& task, RecoverInfo& info) override;

    // Used by the part list.
    void MarkChanged() { if (IsOpen()) mChanged = true; }
    // In a table-view layout with column headers not yet made room for: sets their size
    // to 20 and answers true once.
    bool TakeTableHeaderGrowth();

private:
    // The derived data of the layout reads and writes below its node; the table-view
    // builder reads the layout's own node and edits its lists.
    friend class LayoutObjectListIter;
    friend class LayoutReferenceList;
    friend class TabOrderMgr;
    friend class TableLayoutBuilder;

    // On the layout's own node, or its table-view node; true has called Hold. A table-view
    // node not yet stored is built first (opening and committing the layout when it is not
    // open).
    bool GrabLayoutPos(HBPosition& pos, bool tableLayout) const;
    bool GrabDataPos(HBPosition& pos) const;
    void ReleasePos(HBPosition& pos) const;
    void ForgetDefinition() const;

    mutable bool mLayoutDefLoaded = false;
    mutable bool mLayoutDefCopied = false;
    mutable LayoutDef mLayoutDef;
    mutable int mLayoutAccess = 0;
    mutable int mLayoutDataAccess = 0;
    mutable LayoutObjectList mLayoutObjects;
    mutable LayoutPartList mLayoutParts;
    std::vector<DeferredObject> mDeferredBin;
    bool mLoadTableLayout = false;
    CoordSize mAutoresizeViewSize;
    // While the reference list's rebuild commits the layout itself.
    bool mRebuildingReferences = false;
    mutable std::unique_ptr<ScriptTriggerCache> mTriggerCache;
    mutable bool mBuildingTableLayout = false;
};

}  // namespace Quarn
