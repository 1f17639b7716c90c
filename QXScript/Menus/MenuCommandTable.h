#pragma once
// The built-in menu, toolbar and edit commands: for each command id the script step that
// carries it out, and how a custom menu set's command search treats it (the command group
// a group menu stands for, or the command whose availability it follows). Fixed at build
// time; never stored.

#include <cstdint>
#include <memory>
#include <span>

namespace Quarn {

class HBAbstractKey;
class ScriptStep;

struct MenuCommand {
    int32_t mCommandID;
    short mStepID;           // 0: the command makes no step
    uint16_t mOption;
    int32_t mStepFlags;
    const char* mTitleKey;   // the shell's string key of the default title, or null
    uint16_t mTitleText;     // else an engine text of group 129 (0: none)
    int16_t mGroup;          // the search's command group, -1 when not in one
    int32_t mFollows;        // the command whose availability this one has, 0 for none
};

// Every command either table knows, in id order.
std::span<const MenuCommand> GetMenuCommands();
// The row of a command id, or null.
const MenuCommand* FindMenuCommand(int32_t commandID);

// The step that stands for the command, owned by the caller; null for an id that makes
// none. A key of at most 13 key bytes (a script for 55810, a layout for 55814) goes into
// the step's inline block as its target.
std::unique_ptr<ScriptStep> CreateScriptStepForCommandID(int commandID, const HBAbstractKey* key);

}  // namespace Quarn
