#include "QXScript/Menus/MenuCommandTable.h"

#include <algorithm>

#include "HBAM/Keys/HBKey.h"
#include "QXScript/Scripts/ScriptStep.h"

namespace Quarn {

namespace {

// id, step, option, flags, title key, engine title, group, followed command
constexpr MenuCommand kCommands[] = {
    {49152, 0, 0, 0, nullptr, 0, 0, 0},
    {49153, 105, 0, 0, "MenuSettings", 0, 0, 0},
    {49154, 114, 0, 0, nullptr, 0, 0, 0},
    {49155, 55, 0, 0, "MenuExitFindMode", 0, 0, 0},
    {49156, 0, 0, 0, nullptr, 0, 0, 0},
    {49157, 41, 0, 0, nullptr, 0, 0, 0},
    {49158, 22, 0, 0, "MenuEnterFindMode", 0, 0, 0},
    {49159, 90, 0, 0, "MenuCancelScript", 0, -1, 0},
    {49160, 43, 0, 0, nullptr, 0, -1, 57607},
    {49162, 106, 0, 0, nullptr, 0, 19, 0},
    {49163, 18, 0, 0, nullptr, 0, 19, 0},
    {49164, 19, 0, 0, nullptr, 0, 19, 0},
    {49165, 20, 0, 0, nullptr, 0, 19, 0},
    {49166, 109, 0, 0, nullptr, 0, 19, 0},
    {49167, 108, 0, 0, nullptr, 0, 19, 0},
    {49170, 43, 0, 0, nullptr, 0, -1, 57607},
    {49172, 0, 0, 0, nullptr, 0, -1, 57602},
    {49173, 29, 0, 0, "MenuToggleCommandBar", 0, 0, 0},
    {49222, 118, 0, 0, nullptr, 0, 0, 0},
    {49223, 95, 0, 0, nullptr, 0, 0, 0},
    {49224, 37, 0, 0, "MenuEmailCopyAs", 0, 0, 0},
    {49242, 12, 0, 0, nullptr, 0, 0, 0},
    {49243, 13, 0, 0, nullptr, 0, 0, 0},
    {49244, 14, 0, 0, nullptr, 0, 0, 0},
    {49246, 11, 0, 0, nullptr, 0, 0, 0},
    {49248, 60, 0, 0, nullptr, 0, 0, 0},
    {49249, 16, 4, 0, nullptr, 0, 159, 0},
    {49250, 16, 3, 0, nullptr, 0, 159, 0},
    {49252, 0, 0, 0, nullptr, 0, 0, 0},
    {49254, 0, 0, 0, nullptr, 0, 0, 0},
    {49255, 0, 0, 0, nullptr, 0, 0, 0},
    {49273, 129, 0, 0, nullptr, 0, 149, 0},
    {49288, 0, 0, 0, nullptr, 0, 0, 0},
    {49289, 0, 0, 0, nullptr, 0, 0, 0},
    {49290, 0, 0, 0, nullptr, 0, 0, 0},
    {49291, 113, 0, 0, nullptr, 0, -1, 0},
    {49296, 16, 5, 0, nullptr, 0, 159, 0},
    {49299, 63, 0, 0, nullptr, 0, 200, 0},
    {49309, 0, 0, 0, nullptr, 0, 200, 0},
    {49312, 0, 0, 0, nullptr, 0, 0, 0},
    {49317, 0, 0, 0, nullptr, 0, 0, 0},
    {49320, 45, 1, 0, nullptr, 0, 0, 0},
    {49321, 45, 2, 0, nullptr, 0, 0, 0},
    {49322, 0, 0, 0, nullptr, 0, 0, 0},
    {49330, 150, 0, 0, nullptr, 0, 0, 0},
    {49365, 0, 0, 0, nullptr, 0, 0, 0},
    {49366, 0, 0, 0, nullptr, 0, 0, 0},
    {49367, 0, 0, 0, nullptr, 0, 0, 0},
    {49369, 0, 0, 0, nullptr, 0, 0, 0},
    {50152, 83, 0, 0, nullptr, 0, 0, 0},
    {50155, 80, 0, 0x300, "MenuRefreshWindow", 0, 0, 0},
    {50157, 7, 0, 0, "MenuNewRecord", 0, 0, 0},
    {50158, 9, 0, 0, "MenuDeleteRecord", 0, 0, 0},
    {50159, 10, 0, 0, "MenuDeleteRecordSet", 0, 0, 0},
    {50160, 51, 0, 0, "MenuRevertRecord", 0, 0, 0},
    {50161, 8, 0, 0, "MenuDuplicateRecord", 0, 0, 0},
    {50162, 26, 0, 0, "MenuOmitRecord", 0, 0, 0},
    {50163, 25, 0, 0, nullptr, 0, 0, 0},
    {50164, 23, 0, 0, "MenuShowAll", 0, 0, 0},
    {50165, 27, 0, 0, "MenuShowOmitted", 0, 0, 0},
    {50166, 25, 0, 0, "MenuOmitRequest", 0, -1, 0},
    {50167, 36, 0, 0, nullptr, 0, 0, 0},
    {50168, 59, 0, 0, nullptr, 0, 0, 0},
    {50170, 35, 0, 0, nullptr, 0, 155, 0},
    {50171, 24, 0, 0, nullptr, 0, 0, 0},
    {50172, 28, 0, 0, "MenuPerformFind", 0, 0, 0},
    {50190, 91, 0, 0, nullptr, 0, 0, 0},
    {50191, 9, 0, 0x80, nullptr, 0, -1, 0},
    {50192, 7, 0, 0, nullptr, 0, -1, 0},
    {50195, 40, 0, 0, nullptr, 0, 0, 0},
    {50196, 39, 0, 0, "MenuSortRecords", 0, 0, 0},
    {50197, 30, 1, 0, nullptr, 0, 0, 0},
    {50198, 30, 2, 0, nullptr, 0, 0, 0},
    {50199, 30, 3, 0, nullptr, 0, 0, 0},
    {50200, 92, 0, 0, nullptr, 0, 0, 0},
    {50201, 94, 0, 0, nullptr, 100, 6, 0},
    {50204, 0, 0, 0, nullptr, 0, 0, 0},
    {50209, 7, 0, 0, "MenuNewRequest", 0, 0, 0},
    {50210, 8, 0, 0, "MenuDuplicateRequest", 0, 0, 0},
    {50211, 9, 0, 0, "MenuDeleteRequest", 0, 0, 0},
    {50213, 21, 0, 0, nullptr, 0, 0, 0},
    {50214, 126, 0, 0, "MenuConstrainFind", 0, 0, 0},
    {50215, 127, 0, 0, "MenuExtendFind", 0, 0, 0},
    {50216, 131, 0, 0, nullptr, 0, 0, 0},
    {50217, 132, 0, 0, "MenuExportFile", 0, 0, 0},
    {50218, 0, 0, 0, nullptr, 0, 155, 0},
    {50219, 0, 0, 0, nullptr, 0, 155, 0},
    {50220, 0, 0, 0, nullptr, 0, 155, 0},
    {50221, 0, 0, 0, nullptr, 0, 155, 0},
    {50222, 0, 0, 0, nullptr, 0, -1, 50196},
    {50223, 0, 0, 0, nullptr, 0, -1, 50196},
    {50224, 51, 0, 0, "MenuRevertRequest", 0, 0, 0},
    {50225, 16, 4, 0, nullptr, 0, 172, 0},
    {50226, 16, 3, 0, nullptr, 0, 172, 0},
    {50227, 16, 0, 0, nullptr, 0, 172, 0},
    {50228, 0, 0, 0, nullptr, 0, -1, 49158},
    {50229, 0, 0, 0, nullptr, 0, -1, 49158},
    {50230, 0, 0, 0, nullptr, 0, -1, 49158},
    {50234, 0, 0, 0, nullptr, 0, -1, 50158},
    {50235, 0, 0, 0, nullptr, 0, -1, 50158},
    {50257, 56, 0, 0, nullptr, 0, 0, 0},
    {50268, 0, 0, 0, nullptr, 0, 0, 0},
    {50269, 31, 5, 0, nullptr, 0, 9, 0},
    {50280, 0, 0, 0, nullptr, 0, 9, 0},
    {50281, 143, 0, 0, nullptr, 0, 168, 0},
    {50282, 144, 0, 0, "MenuSaveAsPDF", 0, 168, 0},
    {50284, 0, 0, 0, nullptr, 0, 155, 0},
    {50285, 152, 0, 0, nullptr, 0, 168, 0},
    {55808, 4, 0, 0, nullptr, 0, -1, 0},
    {55809, 5, 0, 0, nullptr, 0, -1, 0},
    {55810, 1, 0, 0, "MenuPerformScript", 0, 8, 0},
    {55811, 62, 0, 0, "MenuContinueScript", 0, -1, 0},
    {55812, 16, 6, 0, nullptr, 0, 159, 0},
    {55813, 16, 6, 0, nullptr, 0, 172, 0},
    {55814, 6, 5, 0, "MenuLayout", 0, -1, 0},
    {55815, 53, 0, 0, nullptr, 0, -1, 0},
    {55816, 52, 0, 0, "MenuEnterFindMode", 0, -1, 49158},
    {55817, 54, 0, 0, "MenuQuickFind", 0, -1, 0},
    {55818, 75, 0, 0, "MenuCommitRecord", 0, -1, 0},
    {55819, 75, 0, 0, "MenuExitRecord", 0, -1, 0},
    {55820, 25, 0, 0, "MenuMatchRequest", 0, -1, 0},
    {57600, 82, 0, 0, nullptr, 0, 0, 0},
    {57601, 33, 0, 0, nullptr, 0, 0, 0},
    {57602, 121, 0, 0, nullptr, 0, 0, 0},
    {57606, 42, 0, 0, "PrintSetup", 0, 0, 0},
    {57607, 43, 0, 0, "Print", 0, 0, 0},
    {57632, 49, 0, 0, nullptr, 0, 0, 0},
    {57634, 47, 0, 0, nullptr, 0, 0, 0},
    {57635, 46, 0, 0, nullptr, 0, 0, 0},
    {57637, 48, 0, 0, nullptr, 0, 0, 0},
    {57642, 50, 0, 0, nullptr, 0, 0, 0},
    {57643, 45, 0, 0, nullptr, 0, 0, 0},
    {57648, 122, 0, 0, nullptr, 0, 9, 0},
    {57649, 0, 0, 0, nullptr, 0, 9, 0},
    {57650, 120, 3, 0, nullptr, 0, 9, 0},
    {57651, 120, 1, 0, nullptr, 0, 9, 0},
    {57652, 120, 2, 0, nullptr, 0, 9, 0},
    {57664, 153, 0, 0, nullptr, 0, 0, 0},
    {57665, 44, 0, 0, nullptr, 0, -1, 0},
    {57670, 32, 0, 0, "MenuHelp", 0, 0, 0},
    {57856, 78, 0, 0, nullptr, 0, 0, 0},
};

constexpr bool IsSorted() {
    for (size_t i = 1; i < std::size(kCommands); ++i)
        if (kCommands[i - 1].mCommandID >= kCommands[i].mCommandID) return false;
    return true;
}
static_assert(IsSorted(), "the command table is looked up by binary search");

}  // namespace

std::span<const MenuCommand> GetMenuCommands() { return kCommands; }

const MenuCommand* FindMenuCommand(int32_t commandID) {
    const auto* end = std::end(kCommands);
    const auto* it = std::lower_bound(std::begin(kCommands), end, commandID,
                                      [](const MenuCommand& row, int32_t id) { return row.mCommandID < id; });
    return it != end && it->mCommandID == commandID ? it : nullptr;
}

std::unique_ptr<ScriptStep> CreateScriptStepForCommandID(int commandID, const HBAbstractKey* key) {
    const MenuCommand* row = FindMenuCommand(commandID);
    if (!row || row->mStepID == 0) return nullptr;
    auto step = std::make_unique<ScriptStep>();
    step->SetStepID(row->mStepID);  // sets state bit 0x1
    if (key) {
        step->SetInlineKeyBytes(*key);
        // Go to layout reads its inline layout only when the step says it has one.
        constexpr short kGoToLayoutStep = 6;
        if (row->mStepID == kGoToLayoutStep && step->GetInlineBlock()[0] != 0)
            step->SetFlag(ScriptStep::kTargetObject, true);
    }
    step->SetOption(row->mOption);
    if (row->mStepFlags != 0) step->SetFlag(row->mStepFlags, true);
    return step;
}

}  // namespace Quarn
