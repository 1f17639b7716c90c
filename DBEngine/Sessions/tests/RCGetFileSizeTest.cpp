// A hosted file's size and user count as its host answers them (codes 283 and 284): the
// wire forms typed from the call's tables, a host in this process, and the 0 answered to
// an id the host does not know or a caller it does not serve.

#include "DBEngine/Sessions/RCGetFileSize.h"

#include <gtest/gtest.h>

#include "DBEngine/Fields/tests/HostedCallTest.h"
#include "DBEngine/Sessions/DBRemoteCalls.h"

namespace Quarn::FieldTest {
namespace {

using namespace WireBytes;

class RCGetFileSizeTest : public HostedCallTest<> {
protected:
    void SetUp() override {
        HostedCallTest::SetUp();
        RegisterEngineRemoteCalls(mHostMap);
    }
    int64_t HostSize() {
        int64_t size = 0;
        EXPECT_EQ(0, int(mStorage->PlatformGetEOF(&size)));
        return size;
    }
};

TEST_F(RCGetFileSizeTest, TheHostAnswersItsFileSizeAndUsers) {
    int64_t size = -1;
    mStorage->mLastError = Error(20404);
    ASSERT_EQ(0, int(RCGetFileSize::Call(*mGuestUser, size)));
    EXPECT_GT(size, 0);
    EXPECT_EQ(size, HostSize());
    EXPECT_EQ(0, int(mStorage->mLastError)) << "the size's reading is the file's last error";
    EXPECT_EQ(mRequest, Cat({{0x01, 0x1B}, Be32(kGuestSession), Be32(mFileId)}));
    EXPECT_EQ(mRequestCapacity, 10u);

    uint32_t count = 0;
    ASSERT_EQ(0, int(RCGetCalcGuestCount::Call(*mGuestUser, count)));
    EXPECT_EQ(count, 2u) << "the guest and the host";
    EXPECT_EQ(mRequest, Cat({{0x01, 0x1C}, Be32(kGuestSession), Be32(mFileId)}));
    // The replies, typed.
    const Bytes known = Cat({{0x01, 0x1C}, Be32(kGuestSession), Be32(mFileId)});
    EXPECT_EQ(Dispatch(known, 10), Be32(2));
}

TEST_F(RCGetFileSizeTest, UnknownIdsAndStrangersGetZero) {
    EXPECT_EQ(Dispatch(Cat({{0x01, 0x1B}, Be32(kGuestSession), Be32(kNoSuchId)}), 10), Cat({Be32(0), Be32(0)}));
    EXPECT_EQ(Dispatch(Cat({{0x01, 0x1C}, Be32(kGuestSession), Be32(kNoSuchId)}), 10), Be32(0));
    for (Stranger who : kStrangers) {
        SCOPED_TRACE(Describe(who));
        ActAs(who);
        int64_t size = -1;
        uint32_t count = 9;
        EXPECT_EQ(0, int(RCGetFileSize::Call(*mGuestUser, size)));
        EXPECT_EQ(0, int(RCGetCalcGuestCount::Call(*mGuestUser, count)));
        EXPECT_EQ(size, 0);
        EXPECT_EQ(count, 0u);
    }
    // A reply of another size is no answer.
    Restore();
    const Bytes shortReply = Be32(5);
    mCanned = &shortReply;
    int64_t size = -1;
    EXPECT_EQ(RCTransaction::kBadBuffer, int(RCGetFileSize::Call(*mGuestUser, size)));
    EXPECT_EQ(size, 0);
}

}  // namespace
}  // namespace Quarn::FieldTest
