#include "DBEngine/Schema/DBPlugIn.h"

#include <gtest/gtest.h>

#include "DBEngine/Values/DBData.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Text/Text.h"
#include "Support/Text/unistring.h"

namespace Quarn {
namespace {

struct Seen {
    const Text* name = nullptr;
    const DBData* parameter = nullptr;
    DBData* result = nullptr;
};
Seen gSeen;

int32_t Handler(const Text& name, const DBData& parameter, DBData& result) {
    gSeen = {&name, &parameter, &result};
    result.SetAsNumber(FixPt(9, 16));
    return 42;
}

class DBPlugInTest : public ::testing::Test {
protected:
    void TearDown() override { DBPlugIn::sDoExternalCallback = nullptr; }
};

TEST_F(DBPlugInTest, WithoutAHandlerAnExternalCallIsUnhandledAndLeavesTheResult) {
    Text name(unistring(L"Plug_Fn"));
    DBData parameter, result;
    result.SetAsNumber(FixPt(5, 16));
    EXPECT_EQ(DBPlugIn::DoExternal(name, parameter, result), 0);
    EXPECT_TRUE(result.GetAsNumber() == FixPt(5, 16));
}

TEST_F(DBPlugInTest, AnInstalledHandlerGetsTheCallAndItsAnswerIsReturned) {
    DBPlugIn::sDoExternalCallback = &Handler;
    Text name(unistring(L"Plug_Fn"));
    DBData parameter, result;
    EXPECT_EQ(DBPlugIn::DoExternal(name, parameter, result), 42);
    EXPECT_EQ(gSeen.name, &name);
    EXPECT_EQ(gSeen.parameter, &parameter);
    EXPECT_EQ(gSeen.result, &result);
    EXPECT_TRUE(result.GetAsNumber() == FixPt(9, 16));
}

}  // namespace
}  // namespace Quarn
