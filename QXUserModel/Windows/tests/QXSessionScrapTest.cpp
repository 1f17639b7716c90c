// The session's text clipboard: plain pastes take the characters only, styled pastes the
// styles too, and a text whose file has closed is pasted in the system locale.
#include <gtest/gtest.h>

#include "QXUserModel/tests/UserModelFixture.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextStyle.h"

namespace Quarn::UserModelTest {
namespace {

class QXSessionScrapTest : public UserModelFiles {};

TEST_F(QXSessionScrapTest, PastesKeepWhatTheirFormAsks) {
    Make("Source.qx7");
    QXFileUser* source = Open("Source.qx7");
    ASSERT_NE(source, nullptr);
    Text copied(U("Bold text"));
    CharacterStyle bold;
    bold.mFace = CharacterStyle::kFaceBold;
    bold.mMask.mBits = CharacterStyle::kMaskBold;
    copied.SetStyle(bold, 0, 0, 4);
    const unsigned long runs = copied.CountNonDefaultCharacterStyleRuns();
    ASSERT_GT(runs, 0u);
    ASSERT_TRUE(mSession->PutTextToScrap(copied, source, 0));

    struct Case {
        bool styled;
        unsigned long runs;
    };
    for (const Case c : {Case{false, 0}, Case{true, runs}}) {
        SCOPED_TRACE(c.styled);
        Text pasted;
        ASSERT_TRUE(mSession->GetTextFromScrap(pasted, c.styled, source, 0));
        EXPECT_EQ(Std(unistring(pasted.GetTextBuffer().GetPointer(0, pasted.GetLength()), pasted.GetLength())), "Bold text");
        EXPECT_EQ(pasted.CountNonDefaultCharacterStyleRuns(), c.runs);
    }
    EXPECT_EQ(mSession->GetScrap()->GetFileUser(), source) << "the source is open";

    // The source closes: the text is pasted in the system locale.
    RefCountedObjPtr<DBFileUser> handle(source);
    ASSERT_EQ(int(mSession->CloseFileUser(handle)), 0);
    Text pasted;
    ASSERT_TRUE(mSession->GetTextFromScrap(pasted, true, nullptr, 0));
    EXPECT_EQ(pasted.GetLength(), 9u);
    EXPECT_EQ(mSession->GetScrap()->GetLocale().GetType(), Locale(Locale::kSystem).GetType());
    EXPECT_EQ(mSession->GetScrap()->GetFileUser(), nullptr);
}

}  // namespace
}  // namespace Quarn::UserModelTest
