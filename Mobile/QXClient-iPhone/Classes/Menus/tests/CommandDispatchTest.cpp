// Commands asked for with no window open: the application's own are enabled, the rest not.
#include <gtest/gtest.h>

#include "Mobile/QXClient-iPhone/Classes/Menus/CommandDispatch.h"

namespace Quarn {
namespace {

TEST(CommandDispatch, WithNoWindowOnlyTheApplicationsOwnCommandsAreEnabled) {
    struct Case {
        int command;
        bool enabled;
    };
    const Case cases[] = {
        {0xC001, true},  {0xC046, true},  {0xC047, true},  {0xE100, true},  {0xE101, true},
        {0xE140, true},  {0xE141, true},  {0xE146, true},
        // Neighbours of those, and window commands: close window, new window, copy, find.
        {0xC000, false}, {0xC002, false}, {0xC045, false}, {0xC048, false}, {0xE102, false},
        {0xE142, false}, {0xE145, false}, {0xE147, false}, {57602, false}, {57648, false},
        {57634, false},  {50172, false},  {0, false},      {-0xE101, false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsCommandEnabled(nullptr, c.command), c.enabled) << std::hex << c.command;
}

}  // namespace
}  // namespace Quarn
