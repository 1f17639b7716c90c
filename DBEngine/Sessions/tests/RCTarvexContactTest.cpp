#include "DBEngine/Sessions/RCTarvexContact.h"

#include <gtest/gtest.h>

#include <vector>

#include "DBEngine/Sessions/DBRemoteCalls.h"
#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Remote/RCTransactionMap.h"
#include "HBAM/Remote/tests/RCWireBytes.h"
#include "Support/Runtime/CRC.h"
#include "Support/Text/unistring.h"

namespace Quarn {
namespace {

using namespace WireBytes;

// Whatever the contact says, or fails to say, the answer is the same: 0, 100 and 1103.
TEST(RCTarvexContact, EveryContactGetsTheNotPublishingAnswer) {
    unistring::SetupEncodingTable();
    RCTransactionMap map;
    RegisterEngineRemoteCalls(map);
    RCConnection connection(5, CRC{});
    const Bytes header = Cat({Be16(276), Be32(9)});
    for (const Bytes& request : {Cat({header, Str("http://example"), Be32(7)}), header, Cat({header, Be16(1)})}) {
        Bytes buffer = request;
        buffer.resize(64);
        const auto result = map.DispatchTransaction(connection, 64, buffer.data(), uint32_t(request.size()), false);
        buffer.resize(result.mReplyLength);
        EXPECT_EQ(buffer, Cat({Be32(0), Be16(100), Be16(1103)}));
    }
}

}  // namespace
}  // namespace Quarn
