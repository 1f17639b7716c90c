/*
 * Turns down the two choices that would need a dialog, setting the caller's table key to unknown
 * on the way, and builds the progress task from the translator's start and end, so a translator
 * must exist before CreateTask.
 */
#include "Mobile/QXClient-iPhone/Classes/Session/QXImportManagerUI.h"

#include "QXImportExport/Translators/QXImportTranslator.h"
#include "Support/Runtime/Task.h"

namespace Quarn {

namespace {

constexpr int kNoNewTable = 3;
constexpr int kNoOtherSource = 4;

}  // namespace

DBError QXImportManagerUI::ImportAsNewTable(HBSerialKey<5>& tableKey) {
    tableKey = KUnknown;
    return kNoNewTable;
}

DBError QXImportManagerUI::SpecifyImportFile(UniversalPath&, QuadChar&, bool&, QXImportLinkToInfo*) {
    return kNoOtherSource;
}

Task* QXImportManagerUI::CreateTask() const {
    return new Task(kImportTask, 1, GetTranslator()->GetProgressStart(), GetTranslator()->GetProgressEnd(),
                    kThreadTaskHandler);
}

}  // namespace Quarn
