// Calls 301 and 302 as a host receives them from a guest that logged in to nothing: any
// request bytes behind either header. Whatever they hold, no connection is made or kept,
// a 301's reply names no connection id, and a 302's answers that it holds no such id.
//
// Input: a byte choosing the call (bit 0: 302), then the request's argument bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "DBEngine/ODBC/RCODBCConnect.h"
#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Remote/RCTransactionMap.h"
#include "Support/Runtime/CRC.h"

using namespace Quarn;

namespace {

uint32_t Word(const std::vector<uint8_t>& bytes, size_t at) {
    return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static RCTransactionMap* const calls = [] {
        auto* map = new RCTransactionMap;
        map->RegisterTransactionClass(RCODBCConnect::kOpCode, RCODBCConnect::CreationFunction, RCODBCConnect::kName);
        map->RegisterTransactionClass(RCODBCCommand::kOpCode, RCODBCCommand::CreationFunction, RCODBCCommand::kName);
        return map;
    }();
    static RCConnection connection(7, CRC{});
    if (size == 0) return 0;
    const bool command = data[0] & 1;
    const int16_t code = command ? RCODBCCommand::kOpCode : RCODBCConnect::kOpCode;
    const uint32_t capacity = command ? RCODBCCommand::kCapacity : RCODBCConnect::kCapacity;
    if (size - 1 > capacity - RCTransaction::kHeaderLength) return 0;
    std::vector<uint8_t> buffer(capacity);
    buffer[0] = uint8_t(code >> 8);
    buffer[1] = uint8_t(code);
    buffer[5] = 9;  // a session id
    std::copy(data + 1, data + size, buffer.begin() + RCTransaction::kHeaderLength);
    const auto result = calls->DispatchTransaction(connection, capacity, buffer.data(),
                                                   uint32_t(RCTransaction::kHeaderLength + size - 1), false);
    if (QXODBC::CountHostedConnections() != 0) std::abort();
    if (result.mError != 0) return 0;
    // Both replies end with the code (2 bytes); 301's has the id (4 bytes) before its
    // error text, whose count (4 bytes) precedes the code.
    const uint32_t length = result.mReplyLength;
    if (length < 6) std::abort();
    const int16_t answered = int16_t(buffer[length - 2] << 8 | buffer[length - 1]);
    if (command) {
        if (answered != 5) std::abort();
        return 0;
    }
    if (answered == 0) std::abort();
    const uint32_t textBytes = Word(buffer, length - 6);
    if (textBytes != 0 || length < 10) std::abort();  // no driver ran: no driver's text
    if (Word(buffer, length - 10) != 0) std::abort();
    return 0;
}
