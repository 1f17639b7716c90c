/*
 * Keeps one window's external object instances in rows that are held two ways: a map finds a row
 * by its stored id, and a doubly linked list orders rows from the most to the least recently used.
 * The map owns its rows and a row owns its instances, so destroying a row deletes them too.
 * Lookups, stores and in-use marks move a row to the front; EndUpdate then spends its budget from
 * that end and destroys the rows the budget does not reach.
 */
#include "QXUserModel/External/ELOInstance.h"

#include <vector>

#include "QXLayout/Objects/LayoutObject.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXLayout/Layouts/QXLayout.h"

namespace Quarn {

void ELORow::DeleteInstance(short index) {
    auto it = mInstances.find(index);
    if (it == mInstances.end()) return;
    delete it->second;
    mInstances.erase(it);
}

void ELORow::DeleteAllInstances() {
    for (auto& [index, instance] : mInstances) delete instance;
    mInstances.clear();
}

// The budget is shared by the rows of one EndUpdate pass and can fall below zero: a budget of 1
// and two visible instances that are already finished give -1. Hidden instances cost nothing, nor
// does one that is still unfinished after the call.
void ELORow::InitInstances(int& budget) const {
    for (const auto& [index, instance] : mInstances) {
        if (!instance->IsVisible()) continue;
        if (budget > 0) instance->FinishInitIfNeeded();
        if (instance->IsInitFinished()) --budget;
    }
}

ELOManager::~ELOManager() { DeleteInstances(nullptr); }

// Find requests and records share no rows: in find mode every id is negated.
uint64_t ELOManager::StoredID(unsigned long long id) const {
    // Unsigned negation wraps, so request 5 is stored as 2^64 - 5, which reads as -5 in an
    // int64_t; RemoveFindRequestRows relies on that sign. The mode at the time of the call
    // decides, so a row is found only in the mode it was stored in.
    return mWindow.GetUserMode() == QXWindowModel::kFindMode ? uint64_t(0) - id : uint64_t(id);
}

ELORow* ELOManager::FindRow(unsigned long long id) const {
    auto it = mRows.find(StoredID(id));
    return it == mRows.end() ? nullptr : it->second;
}

void ELOManager::Unlink(ELORow* row) const {
    // A new row is on no list yet, while a sole row has no neighbours but is mFirstRow. Without
    // this test, unlinking a new row would empty both ends of the list and lower mRowCount.
    const bool linked = row->mPrev || row->mNext || mFirstRow == row;
    if (!linked) return;
    (row->mPrev ? row->mPrev->mNext : mFirstRow) = row->mNext;
    (row->mNext ? row->mNext->mPrev : mLastRow) = row->mPrev;
    row->mPrev = row->mNext = nullptr;
    --mRowCount;
}

// Links new rows as well: Unlink passes over them and the count grows by one, while for a linked
// row its decrement cancels the increment here.
void ELOManager::MoveToFront(ELORow* row) const {
    Unlink(row);
    row->mNext = mFirstRow;
    (mFirstRow ? mFirstRow->mPrev : mLastRow) = row;
    mFirstRow = row;
    ++mRowCount;
}

void ELOManager::DestroyRow(std::map<uint64_t, ELORow*>::iterator it) {
    // The pointer is read before the erase ends the iterator's life, and Unlink must run before
    // the delete because it uses the row's neighbours.
    ELORow* row = it->second;
    mRows.erase(it);
    Unlink(row);
    delete row;
}

// The row counts as used even if it holds nothing at the index, so null means either no row or no
// instance.
ELO_Instance* ELOManager::GetInstance(unsigned long long id, short index) const {
    ELORow* row = FindRow(id);
    if (!row) return nullptr;
    MoveToFront(row);
    row->mInUse = true;
    auto it = row->mInstances.find(index);
    return it == row->mInstances.end() ? nullptr : it->second;
}

// A null instance just removes the one at the index; this may leave an empty row, which EndUpdate
// drops.
void ELOManager::SetInstance(unsigned long long id, short index, ELO_Instance* instance) {
    std::unique_ptr<ELO_Instance> owned(instance);
    const uint64_t stored = StoredID(id);
    auto it = mRows.find(stored);
    if (it == mRows.end()) it = mRows.emplace(stored, new ELORow(stored)).first;
    ELORow* row = it->second;
    MoveToFront(row);
    // The old entry has to go first, since emplace does not replace a value under an existing key.
    row->DeleteInstance(index);
    if (owned) row->mInstances.emplace(index, owned.release());
    row->mInUse = true;
}

void ELOManager::BeginUpdate() {
    for (auto& [id, row] : mRows) row->mInUse = false;
}

void ELOManager::MarkRowInUse(unsigned long long id) const {
    ELORow* row = FindRow(id);
    if (!row) return;
    MoveToFront(row);
    row->mInUse = true;
}

// A row stays only if initialise is set, budget is left and it has instances. With a budget of 3
// and rows of two visible instances that finish when asked, the first row leaves 1, the second
// uses that up and is still kept whole, and the third is destroyed.
void ELOManager::EndUpdate(bool initialise, int budget) {
    if (mRows.empty()) return;
    std::vector<ELORow*> drop;
    for (ELORow* row = mFirstRow; row; row = row->mNext) {
        if (initialise && budget > 0 && !row->mInstances.empty()) {
            row->InitInstances(budget);
            continue;
        }
        drop.push_back(row);
    }
    // Destruction waits for the end of the walk, which reads mNext from the rows. mRowID is
    // already in stored form, so StoredID would negate it a second time in find mode.
    for (ELORow* row : drop) DestroyRow(mRows.find(row->mRowID));
}

void ELOManager::DeleteInstances(const unsigned long long* id) {
    if (id) {
        auto it = mRows.find(StoredID(*id));
        if (it != mRows.end()) DestroyRow(it);
        return;
    }
    while (!mRows.empty()) DestroyRow(mRows.begin());
}

void ELOManager::HideRow(const ELORow& row) const {
    for (const auto& [index, instance] : row.mInstances) instance->SetVisible(false);
}

void ELOManager::HideInstances(const unsigned long long* id) const {
    if (id) {
        if (const ELORow* row = FindRow(*id)) HideRow(*row);
        return;
    }
    for (const auto& [stored, row] : mRows) HideRow(*row);
}

void ELOManager::RemoveFindRequestRows() {
    for (auto it = mRows.begin(); it != mRows.end();) {
        // The successor is taken first because DestroyRow invalidates the current iterator;
        // std::map keeps the others valid.
        auto next = std::next(it);
        if (int64_t(it->first) < 0) DestroyRow(it);
        it = next;
    }
}

void ELOManager::OnModeChange(QXWindowModel::UserMode mode) {
    if (mode == QXWindowModel::kLayoutMode) {
        DeleteInstances(nullptr);
        return;
    }
    ResetSuperViews();
    HideInstances(nullptr);
}

void ELOManager::ResetSuperViews() {
    for (const auto& [stored, row] : mRows)
        for (const auto& [index, instance] : row->mInstances) {
            instance->ResetSuperView(mWindow.FindViewControllerForObjIndex(index));
            instance->Invalidate();
        }
}

void ELOManager::OnRowSelectionChange(unsigned long long) {
    if (mWindow.GetViewStyle() == DataEntryView::kFormView) {
        HideInstances(nullptr);
        return;
    }
    if (mRows.empty()) return;
    LayoutObjectListIter objects = mWindow.GetLayout().GetObjectList(false);
    LayoutObjectList* list = objects.GetList();
    if (!list) return;
    for (short index = 0; index < list->GetCount(); ++index) {
        if (!objects.SetIndex(index)) break;
        const LayoutObject* object = objects.GetObject();
        if (!object || (object->objType != LayoutObject::kExternal && object->objType != LayoutObject::kExternalChart) ||
            !(object->flags & kFixedPartObject))
            continue;
        // Outside form view just the external objects in fixed parts are hidden, and in every row;
        // instances in other parts keep their visibility.
        for (const auto& [stored, row] : mRows) {
            auto it = row->mInstances.find(index);
            if (it != row->mInstances.end()) it->second->SetVisible(false);
        }
    }
}

void ELOManager::DoOnIdle() {
    std::vector<const ELORow*> rows;
    for (const auto& [stored, row] : mRows)
        if (row->mInUse) rows.push_back(row);
    const HBSerialKey<9> current =
        mWindow.GetUserMode() == QXWindowModel::kFindMode ? mWindow.GetCurrentRequest() : mWindow.GetCurrentRow();
    // The current record or request gets idle time even when the last pass did not mark it; the
    // mInUse test keeps it from being listed twice.
    if (const ELORow* row = FindRow(current.GetSerialKeyValue()); row && !row->mInUse) rows.push_back(row);
    int charts = 0;
    for (const ELORow* row : rows)
        for (const auto& [index, instance] : row->mInstances)
            if (instance->IsWantsOnIdle() && instance->GetObjID() == QuadChar::kObjType_Chart) ++charts;
    // Charts share one slice, so two waiting charts get 0.025 s each; other instances are called
    // with 0.
    const float slice = charts ? kIdleSlice / float(charts) : kIdleSlice;
    for (const ELORow* row : rows)
        for (const auto& [index, instance] : row->mInstances)
            if (instance->IsWantsOnIdle()) instance->DoOnIdle(instance->GetObjID() == QuadChar::kObjType_Chart ? slice : 0);
}

void ELOManager::SetNeedSourceLevel(const HBSerialKey<9>* key, ELO_NeedSourceLevel level, bool force,
                                    const QuadChar* type) const {
    auto apply = [&](const ELORow& row) {
        for (const auto& [index, instance] : row.mInstances)
            if (!type || instance->GetObjID() == *type) instance->SetNeedSourceLevel(level, force);
    };
    // A null key reaches every row and a null type every kind of instance; a key without a row
    // does nothing.
    if (key) {
        if (const ELORow* row = FindRow(key->GetSerialKeyValue())) apply(*row);
        return;
    }
    for (const auto& [stored, row] : mRows) apply(*row);
}

}  // namespace Quarn
