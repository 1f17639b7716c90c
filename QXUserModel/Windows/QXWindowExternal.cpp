// A window's external objects (web viewers and charts): instances made by the shell for a
// record and object, given the object's calculated source, and told of the window's mode,
// layout, selection and idle time; and the refresh of what the window shows.
#include <memory>
#include <utility>
#include <vector>

#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/Tables/DBForeignDataSource.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "QXLayout/Layouts/LayoutReferenceList.h"
#include "Support/Runtime/Task.h"
#include "DBEngine/Sets/DBRelatedSet.h"
#include "DBEngine/Values/DBData.h"
#include "QXLayout/Objects/LayoutObject.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXUserModel/External/ELOInstance.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/Windows/QXWindowModel.h"

namespace Quarn {

DBError QXWindowModel::CreateELOInstance(const DBCursor&, short, const CoordRect&, const CoordRect&,
                                         ELO_Instance*& instance) {
    instance = nullptr;
    return -1;
}

DBError QXWindowModel::CreateELOAndAddToManager(const DBCursor& cursor, short index, const CoordRect& frame,
                                                const CoordRect& clip, ELO_Instance*& instance) {
    instance = nullptr;
    ELO_Instance* made = nullptr;
    const DBError error = CreateELOInstance(cursor, index, frame, clip, made);
    if (error != 0) {
        delete made;
        return error;
    }
    if (!made) return -1;
    GetELOManager().SetInstance(cursor.GetRowKey().GetSerialKeyValue(), index, made);

    DBData* value = DBData::GrabTempBuffer();
    value->Clear();
    RefCountedObjPtr<DBCalcFormula> formula;
    LayoutObjectListIter objects = GetLayout().GetObjectList(false);
    if (objects.SetIndex(index))
        if (const LayoutObject* object = objects.GetObject()) formula = object->GetCalculation(objects, 0);
    if (formula) {
        // Solved in the context of the layout's occurrence, on a copy of its own.
        DBCalcFormula source(formula->GetFileUser(), GetLayout().GetTableAliasKey(), formula->GetCompiled());
        source.mEvaluateWhenEmpty = true;
        // A failed calculation leaves whatever the solver produced.
        (void)SolveCalculation(*value, &source, 1, true, &cursor);
    }
    made->SetVisible(true);
    // The instance takes what it needs during the call: the value goes back right after.
    made->SetSource(std::make_unique<ELO_DBDataSource>(value), false);
    DBData::ReleaseTempBuffer(value);
    instance = made;
    return 0;
}

ELO_Instance* QXWindowModel::GetELOInstance(const DBCursor& cursor, short index, DBError& error) {
    error = 0;
    if (ELO_Instance* found = GetELOManager().GetInstance(cursor.GetRowKey().GetSerialKeyValue(), index))
        return found;
    ELO_Instance* made = nullptr;
    error = CreateELOAndAddToManager(cursor, index, CoordRect(), CoordRect(), made);
    return made;
}

bool QXWindowModel::HasAnyELOInstances() const { return mELOManager && mELOManager->GetRowCount() != 0; }

void QXWindowModel::OnModeChange(UserMode) {
    ClearTopCursor();
    // Instances go in layout mode and are hidden in the others: the mode now in force.
    if (mELOManager) mELOManager->OnModeChange(mUserMode);
}

void QXWindowModel::OnLayoutChange(bool changed) {
    DataEntryView::OnLayoutChange(changed);
    if (mELOManager) mELOManager->OnLayoutChange();
}

void QXWindowModel::OnRowSelectionChange(bool entered, bool last) {
    DataEntryView::OnRowSelectionChange(entered, last);
    if (!mELOManager) return;
    const HBSerialKey<9> current = mUserMode == kFindMode ? GetCurrentRequest() : GetCurrentRow();
    mELOManager->OnRowSelectionChange(current.GetSerialKeyValue());
}

void QXWindowModel::RefreshWindow(bool flush, bool resetExternal, bool) {
    if (flush) DBRelatedSet::Flush(*mFileUser);
    if (!resetExternal || !mLayout) return;
    // Each external table the layout shows starts again from its source: only the
    // window's own table reloads its records, and only when the window shows all of them
    // does its status reach the user.
    const DBTableProxy* own = nullptr;
    if (mResultSet && mResultSet->IsMasterSet()) own = mResultSet->GetTableProxy();
    Task task(0, 1, 0, 0, nullptr);
    std::vector<std::pair<const DBFileUser*, HBSerialKey<5>>> done;
    LayoutReferenceList references(mLayout.get());
    HBSerialKey<5> occurrence{std::in_place, 0};
    while (references.GetNextTable(occurrence)) {
        const DBTableProxy* proxy = DBTableAlias(*mFileUser, occurrence).GetTableProxy();
        if (!proxy) continue;
        DBForeignDataSource* source = proxy->GetForeignDataSource();
        if (!source) continue;
        std::pair<const DBFileUser*, HBSerialKey<5>> pair{&proxy->GetFileUser(), proxy->GetTableKey()};
        bool seen = false;
        for (const auto& handled : done) seen = seen || (handled.first == pair.first && handled.second == pair.second);
        if (seen) continue;
        done.push_back(pair);
        const bool isOwn = own && &own->GetFileUser() == pair.first && own->GetTableKey() == pair.second;
        proxy->ResetForeignDataSource(task, source, isOwn);
        if (isOwn) GetSession().HandleError(proxy->GetStatus());
    }
}

}  // namespace Quarn
