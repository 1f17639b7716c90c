#pragma once
// The shell's window over the engine's window model. It lives on the engine thread: the
// model's hooks only record what the screen must do as dirty bits, and the main half of
// each idle tick applies them through the window view controller. It also puts the
// engine's data-entry questions as alerts, keeps the scroll, zoom and content-size state
// the view controller shows, moves a list view's stretch of part instances as the user
// scrolls, and adds its scroll position to the window's record in the saved session.

#include <cairo.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "QXUserModel/Windows/QXWindowModel.h"
#include "Support/Numbers/Coordinate.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class DBData;
class DBRow;
class LVPartInstanceManager;
class ClientViewController;
class PageFormatCommon;

// While set, no window counts as the current one: a script keeps the shown window still.
extern std::atomic<bool> gWindowRefreshFrozen;
// Height of the view controller's title bar, set each time its view is about to be shown.
extern std::atomic<int> kTitleBarHeight;

class ClientWindow : public QXWindowModel {
public:
    static constexpr float kMinScaleFactor = 0.25f;
    static constexpr float kMaxScaleFactor = 4.0f;
    // The dirty bits: what the next tick applies.
    enum : uint32_t {
        kDirtyToolbar = 0x1,
        kDirtyWindowStatus = 0x2,
        kDirtyDataViews = 0x4,
        kDirtyCustomMenus = 0x8,
        kDirtyUndo = 0x10,
        kDirtyScrollHome = 0x20,
        kDirtyRestoreScroll = 0x40,
        kDirtyScrollToRow = 0x80,
        kDirtyScrollActive = 0x100,
        kDirtyResetViews = 0x200,
        kDirtyContentSize = 0x400,
        kDirtyBoundaryCrossing = 0x800,
    };
    // Part types the geometry names.
    enum : int { kHeaderPart = 1, kBodyPart = 4, kFooterPart = 7 };

    ClientWindow(const QXFileUser& fileUser, const HBAbstractKey& layout, const unistring* name, const XRect* rect);
    ClientWindow(const ClientWindow& source, const HBAbstractKey& layout, const unistring* name, const XRect* rect);
    ~ClientWindow() override;

    // ---- dirty bits: every change is one atomic read-modify-write ----
    uint32_t GetDirtyFlags() const { return mDirtyFlags.load(); }
    bool IsDirty(uint32_t bits) const { return (mDirtyFlags.load() & bits) != 0; }
    void SetDirty(uint32_t bits) { mDirtyFlags.fetch_or(bits); }
    void ClearDirty(uint32_t bits) { mDirtyFlags.fetch_and(~bits); }

    // ---- current window and freezing ----
    bool IsCurrentWindow() const;
    // Freezes the shown window while a script runs; true when it did.
    bool AllowFreezeWindow();
    void RememberQuickFindText(const unistring& text);
    unistring GetQuickFindText() const;
    // The window's page format as its print options make it (PageFormatCommon cannot be
    // copied, so the caller's is filled).
    void GetPageFormat(PageFormatCommon& format) const;
    void SetUseSystemFormats();
    DBError ClientCreateELOInstance(const DBCursor& cursor, short index, const CoordRect& frame,
                                    const CoordRect& clip, const DBData& source, ELO_Instance*& instance);

    // ---- overridden hooks ----
    CoordRect GetScrollableViewBounds() const override;
    void SetScaleFactor(float factor) override;
    void RefreshWindow(bool flush, bool resetExternal, bool third) override;
    void OnRowStateChange() override;
    void OnWindowNameChange() override;
    void OnWindowActivate() override;
    void OnWindowDeactivate() override;
    void OnViewChange() override;
    void OnRowSelectionChange(bool entered, bool last) override;
    void OnRowCountChange(DBRowSet* set) override;
    void OnRowSetChange(DBRowSet* set, bool flag, bool reselect) override;
    void OnDataChange(unsigned long kind, const HBSerialKey<5>& occurrence, const HBSerialKey<9>* rid,
                      const DBFieldSpec* spec) override;
    void OnDataChange(unsigned long kind, const HBSerialKey<5>& occurrence, const DBRidList& rids,
                      DBRidListIter& iter, const DBFieldSpec* spec) override;
    void OnLayoutChange(bool changed) override;
    void OnModeChange(UserMode previous) override;
    DBError SetUserMode(UserMode mode, bool halt, bool enterTriggers) override;
    void ShowWindow() override;
    void* FindViewControllerForObjIndex(short index) const override;
    ActiveObjectBase* CreateActiveObject() override;
    LVPartInstanceManager* CreatePartInstanceManager() const override;
    DBError CreateELOInstance(const DBCursor& cursor, short index, const CoordRect& frame, const CoordRect& clip,
                              ELO_Instance*& instance) override;
    void OnIdle(bool busy) override;
    bool ShouldDisplayMultiRowViewHeader() const override;
    bool ShouldDisplayMultiRowViewFooter() const override;
    void TEMP_DetermineViewPartByPoint(const CoordPoint& point, ViewTargetDescriptor& target) const override;
    Coord TEMP_GetOffsetToFooterView() const override;

    // ---- the engine's questions ----
    void ConfirmQueryResult(DBError& error) override;
    bool SpecifySortSpec(DBSortSpec& order, SortAction& action) override;
    bool SpecifyOmitCount(long long& count) override;
    DBError SpecifyReplace(ReplaceSettings& settings, DBData& value, const DBField& field) override;
    bool ConfirmRelookup(DBField& field) override;
    void SetBulkError(DBError& error, const unistring& first, const unistring& second) override;
    // The most records an omit from the current one may take.
    long long MaxOmitCount() const;

    // ---- the saved session ----
    void SaveForHibernation(SwapOStream& stream) override;
    DBError RestoreFromHibernation(SwapIStream& stream) override;
    // Reads the window's own fields; false (nothing changed) when they are not whole and
    // sound: a key over 9 bytes, a short read, a float that is not finite or is negative.
    static bool RestoreScrollState(SwapIStream& stream, HBSerialKey<9>& topRow, CoordRect& viewRect);

    // ---- geometry ----
    int GetTitleBarPosition() const;
    CoordSize GetScrollableContentSize() const;
    CoordRect GetMinimumVisibleBounds(bool forView) const;
    Coord GetFooterViewOffset() const;
    void ConstrainZoomRange(const CoordSize& viewSize);
    void ResetContentSize(bool rebuild, bool force);
    void ResetContentSizeAsNeeded();
    void AutoResizeLayoutObjects(const CoordSize& size);
    void ConstrainScrollOffset();
    void SetScrollOffset(const CoordPoint& point);
    void AdjustScrollOffset(const CoordPoint& delta);
    void RetainScrollOffset(const CoordPoint& point);
    void ScrollHome();
    void ScrollEnd();
    void ScrollToRect(const CoordRect& rect, int partType, bool animate);
    void ScrollToCurrentRow(bool fromLeft);
    void RebuildPartInstanceList(const DBRow& row, bool forward);
    void AdjustViewAcrossContentBoundaries();
    void FinishContentBoundaryCrossing();
    bool GetZoomTarget(const CoordPoint& point, int partType, CoordRect& target) const;
    // The window's thumbnail for the window selector, drawn at the size when there is none.
    void BuildCachedImage(const CoordSize& size);
    void ReleaseCachedImage();
    cairo_surface_t* GetCachedImage() const;

    // The kept state, for the view controller and tests.
    CoordRect GetViewRect() const;
    void SetViewSize(const CoordSize& size);
    CoordSize GetContentSize() const;
    float GetMinScaleFactor() const;
    float GetMaxScaleFactor() const;

private:
    void RowDataChange(unsigned long kind, const HBSerialKey<5>& occurrence, const HBSerialKey<9>* rid);
    bool IsListOrTable() const { return GetViewStyle() != kFormView; }
    CoordPoint GetKeptOffset() const;
    void SetKeptOffset(const CoordPoint& point);
    void ExpandZoomTarget(const ViewTargetDescriptor& hit, const CoordRect& seed, CoordRect& target) const;

    // The snapshot both threads read: guarded by mStateLock.
    mutable std::mutex mStateLock;
    CoordRect mViewRect;
    CoordSize mContentSize;
    float mMinScaleFactor = kMinScaleFactor;
    float mMaxScaleFactor = kMaxScaleFactor;
    cairo_surface_t* mCachedImage = nullptr;
    unistring mQuickFindText;

    std::atomic<uint32_t> mDirtyFlags{kDirtyContentSize};
};

}  // namespace Quarn
