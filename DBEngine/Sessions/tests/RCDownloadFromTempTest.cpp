// A host fetching a guest's own global field values (code 293): the host asks over the
// guest's connection, the guest answers from its file user's temporary file, and only with
// a base table's globals of its own session's file on that same connection.

#include "DBEngine/Sessions/RCDownloadFromTemp.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "DBEngine/Fields/tests/HostedCallTest.h"
#include "DBEngine/Sessions/DBRemoteCalls.h"
#include "DBEngine/Sessions/tests/TreeDump.h"

namespace Quarn::FieldTest {
namespace {

using namespace WireBytes;
using TransferTest::Dump;

const DBKeyWord kField = MakeKeyWord(0x21);

Path Globals(const HBAbstractKey& table = kTable) {
    Path path{std::in_place, 0};
    path.Concat(table, KGlobal);
    return path;
}

class RCDownloadFromTempTest : public HostedCallTest<> {
protected:
    void SetUp() override {
        HostedCallTest::SetUp();
        RegisterEngineRemoteCalls(mGuestMap);
        // The guest performs what its host sends over the host's connection to it.
        mGuestEnd.mOnPerform = [this](uint32_t, uint32_t capacity, Bytes& transaction, Bytes&) {
            mAsked = transaction;
            Bytes buffer = transaction;
            buffer.resize(std::max<size_t>(capacity, transaction.size()));
            const auto result = mGuestMap.DispatchTransaction(*mGuest, capacity, buffer.data(),
                                                              uint32_t(transaction.size()), false);
            buffer.resize(result.mReplyLength);
            transaction = buffer;
            return PeerOutcome{};
        };
        // Listed with its session, as an open file user is; the test keeps owning it.
        mGuestUser->AddReference();
        mGuestSession.AddFileUser(*mGuestUser);
        mRecord->SetRootId(mFileId);
        // The guest's globals of the table, and of an occurrence.
        ASSERT_TRUE(mTemp.SetAnchorToRoot(mGuestUser->GetTempFile()));
        for (const HBSerialKey<5>* table : {&kTable, &kOccurrence}) {
            ASSERT_TRUE(mTemp.PutNode(*table) && mTemp.PutNode(Globals(*table)));
            HBPosition globals;
            ASSERT_TRUE(globals.GetAnchor(mTemp, Globals(*table)));
            ASSERT_TRUE(globals.Put(kField, "guest's", 7));
        }
    }
    void TearDown() override {
        mTemp.Disassociate();
        mGuestSession.RemoveFileUser(*mGuestUser);
        HostedCallTest::TearDown();
    }

    static inline const HBSerialKey<5> kOccurrence{std::in_place, 3, 2, 0xD0, 0x01};
    RCTransactionMap mGuestMap;
    HBPosition mTemp;
    Bytes mAsked;
};

TEST_F(RCDownloadFromTempTest, TheHostFetchesTheGuestsGlobalsOnce) {
    HBPosition globals;
    ASSERT_EQ(0, int(mRecord->GetGlobalRowPos(globals, kTable)));
    std::string value;
    StringProxy<char> proxy(value);
    EXPECT_EQ(HBPosition::kValue, globals.Get(kField, proxy));
    EXPECT_EQ(value, "guest's");
    globals.Disassociate();
    // The request: the key, the source id 1, the host's id of the file, the session.
    const Path key = Globals();
    Bytes keyWire(key.Bytes() + 1, key.Bytes() + 1 + key.Length());
    keyWire.push_back(uint8_t(key.Length()));
    EXPECT_EQ(mAsked, Cat({{0x01, 0x25}, Be32(kGuestSession), Be16(0), Be32(0), Be32(1), Be16(0xFFFF), {0x00},
                           keyWire, Be32(1), Be32(mFileId), Be32(kGuestSession)}));
    // Held by the host from now on.
    mAsked.clear();
    ASSERT_EQ(0, int(mRecord->GetGlobalRowPos(globals, kTable)));
    EXPECT_TRUE(mAsked.empty());
}

// The guest hands out only a base table's globals of its own session's file on that link;
// anything else reads as absent.
TEST_F(RCDownloadFromTempTest, AGuestHandsOutNothingElse) {
    HBTempPosition into(mGuestUser->GetTempFile());
    struct Case {
        const char* what;
        uint32_t session;
        uint32_t file;
        Path key;
    };
    Path record{std::in_place, 0};
    record.Concat(kTable, KItems);
    const Case cases[] = {
        {"an unknown session", kGuestSession + 1, mFileId, Globals()},
        {"a file the session does not have there", kGuestSession, kNoSuchId, Globals()},
        {"an occurrence's globals", kGuestSession, mFileId, Globals(kOccurrence)},
        {"records", kGuestSession, mFileId, record},
        {"the whole file", kGuestSession, mFileId, Path{std::in_place, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(0, int(RCDownloadFromTemp::Call(*mHost, c.file, c.session, c.key, KOne, into)));
        EXPECT_EQ(HBPosition::kNoEntry, into.Get(KOne));
    }
    ASSERT_EQ(0, int(RCDownloadFromTemp::Call(*mHost, mFileId, kGuestSession, Globals(), KOne, into)));
    EXPECT_FALSE(Dump(into, KOne).empty());
}

}  // namespace
}  // namespace Quarn::FieldTest
