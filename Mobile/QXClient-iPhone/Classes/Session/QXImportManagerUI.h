#pragma once
// The shell's import manager, made by the Import Records step for the window: the device
// offers no import dialogs, so importing into a new table (3) and choosing another source
// (4) are refused, and the import's progress is task 301, which the shell's task handler
// shows.

#include "QXImportExport/Manager/QXImportManager.h"

namespace Quarn {

class QXImportManagerUI : public QXImportManager {
public:
    explicit QXImportManagerUI(QXWindowModel& window) : QXImportManager(window) {}

    static constexpr long kImportTask = 301;

    DBError ImportAsNewTable(HBSerialKey<5>& tableKey) override;
    DBError SpecifyImportFile(UniversalPath& path, QuadChar& fileType, bool& chosen,
                              QXImportLinkToInfo* linkInfo) override;
    Task* CreateTask() const override;
};

}  // namespace Quarn
