#pragma once
// The view of a window: its layout, view style and zoom factor, and the notification
// hooks through which the records it shows tell it what changed. Every view is a window.

#include <cstdint>
#include <memory>

#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"

namespace Quarn {

class DBFieldSpec;
class DBRidList;
class DBRidListIter;
class DBRowSet;
class QXFileUser;
class QXLayout;

class DataEntryView {
public:
    enum ViewStyle : int { kFormView = 0, kListView = 1, kTableView = 2 };

    DataEntryView(const QXFileUser& fileUser, const HBAbstractKey& layout);
    // A copy of the source's view on another layout.
    DataEntryView(const DataEntryView& source, const HBAbstractKey& layout);
    DataEntryView& operator=(const DataEntryView&) = delete;
    virtual ~DataEntryView();

    const HBSerialKey<7>& GetLayoutKey() const { return mLayoutKey; }
    // The layout shown; one object, given each new key.
    QXLayout& GetLayout() const { return *mLayout; }
    ViewStyle GetViewStyle() const { return mViewStyle; }
    void SetViewStyle(ViewStyle style, bool) { mViewStyle = style; }
    float GetScaleFactor() const { return mScaleFactor; }

    virtual void RetainScaleFactor(float factor) { mScaleFactor = factor; }
    virtual void OnDataChange(unsigned long kind, const HBSerialKey<5>& occurrence, const HBSerialKey<9>* rid,
                              const DBFieldSpec* spec) = 0;
    virtual void OnDataChange(unsigned long kind, const HBSerialKey<5>& occurrence, const DBRidList& rids,
                              DBRidListIter& iter, const DBFieldSpec* spec) = 0;
    virtual void OnLayoutChange(bool) {}
    virtual void OnRowCountChange(DBRowSet*) {}
    virtual void OnRowSetChange(DBRowSet*, bool, bool) {}
    virtual void OnRowSelectionChange(bool, bool) {}
    virtual void OnRowStateChange() {}
    virtual void OnViewChange() {}

protected:
    std::unique_ptr<QXLayout> mLayout;
    HBSerialKey<7> mLayoutKey{std::in_place, 0};
    ViewStyle mViewStyle = kFormView;
    float mScaleFactor = 1.0f;
};

}  // namespace Quarn
