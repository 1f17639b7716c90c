#pragma once
// Record commands held back while a trigger script runs, performed again afterwards; the
// delete remembers whether it meant the portal row or the record.

#include "QXUserModel/DataEntryModel.h"
#include "QXUserModel/QXWindowModel.h"
#include "QXUserModel/ScriptRuntimeBase.h"

namespace Quarn {

class DeleteRowTrigger : public TriggerAction {
public:
    explicit DeleteRowTrigger(bool portalRow) : mPortalRow(portalRow) {}
    DBError PerformAction(QXWindowModel& window) override {
        DataEntryModel& model = window.GetDataEntryModel();
        return mPortalRow ? model.DeletePortalRow(false) : model.DeleteRow(false);
    }
    DBError PerformAction(QXFileUser*) override { return 0; }
    bool IsPortalRow() const { return mPortalRow; }

private:
    bool mPortalRow;
};

}  // namespace Quarn
