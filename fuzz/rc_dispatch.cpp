// Dispatch of incoming requests: arbitrary bytes reach the registry as a two-way call or a
// one-way message, with a capacity chosen by the input. Nothing crashes; the reply lies
// within the capacity; a refused request leaves the buffer as it came; the connection's
// references and the thread's call context are back as they were; and the calls whose
// answer is known answer it.
//
// Input: byte 0 holds the direction (bit 0: one-way) and the capacity's slack over the
// request (bits 1-7); the rest is the request, header included.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Remote/RCTransaction.h"
#include "HBAM/Remote/RCTransactionMap.h"
#include "Support/Runtime/CRC.h"
#include "Support/Runtime/Thread.h"
#include "Support/Text/unistring.h"

using namespace Quarn;

namespace {

// Takes a 32-bit and a 16-bit number; answers their sum and whether both were there.
class AddCall : public RCTransaction {
public:
    using RCTransaction::RCTransaction;
    static RCTransaction* Create(RCConnection& c, uint32_t capacity, void* buffer, uint32_t length) {
        return new AddCall(40, c, capacity, buffer, length);
    }
    void Perform() override {
        uint16_t b = 0;
        uint32_t a = 0;
        bool ok = Pop(b) == 0 && Pop(a) == 0;
        ResetReplyPush();
        Push(static_cast<uint32_t>(a + b));
        Push(static_cast<uint8_t>(ok ? 1 : 0));
    }
};

// Takes a string and answers it twice, as far as the capacity allows.
class EchoCall : public RCTransaction {
public:
    using RCTransaction::RCTransaction;
    static RCTransaction* Create(RCConnection& c, uint32_t capacity, void* buffer, uint32_t length) {
        return new EchoCall(41, c, capacity, buffer, length);
    }
    void Perform() override {
        unistring text;
        if (Pop(text) != 0) throw std::runtime_error("no string");
        ResetReplyPush();
        Push(text);
        Push(text);
    }
};

// A one-way message that writes bytes all the same.
class MessageCall : public RCTransaction {
public:
    using RCTransaction::RCTransaction;
    static RCTransaction* Create(RCConnection& c, uint32_t capacity, void* buffer, uint32_t length) {
        return new MessageCall(-264, c, capacity, buffer, length);
    }
    void Perform() override {
        uint8_t byte = 0;
        Pop(byte);
        ResetReplyPush();
        for (unsigned i = 0; i < byte; ++i) Push(byte);
    }
};

RCTransaction* NullCreation(RCConnection&, uint32_t, void*, uint32_t) { return nullptr; }

const RCTransactionMap& Registry() {
    static RCTransactionMap* map = [] {
        auto* m = new RCTransactionMap;
        m->RegisterTransactionClass(40, AddCall::Create, "Add");
        m->RegisterTransactionClass(41, EchoCall::Create, "Echo");
        m->RegisterTransactionClass(-264, MessageCall::Create, "Message");
        m->RegisterTransactionClass(42, NullCreation, "Null");
        return m;
    }();
    return *map;
}

uint32_t BigEndian(const uint8_t* bytes, unsigned width) {
    uint32_t value = 0;
    for (unsigned i = 0; i < width; ++i) value = (value << 8) | bytes[i];
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    const bool oneWay = data[0] & 1;
    const uint32_t length = uint32_t(size - 1);
    const uint32_t capacity = length + (data[0] >> 1);
    // Exactly the capacity, so that a write past it is caught.
    std::vector<uint8_t> buffer(data + 1, data + size);
    buffer.resize(capacity, 0xA5);
    const std::vector<uint8_t> before = buffer;

    static CRC token;
    RCConnection connection(5, token);
    Thread* thread = Thread::CurrentThread();
    int32_t context[4];
    for (int i = 0; i < 4; ++i) context[i] = thread->mContext[i].load();
    TaskHandler* handler = thread->mTaskHandler;

    auto result = Registry().DispatchTransaction(connection, capacity, capacity ? buffer.data() : nullptr, length,
                                                 oneWay);

    if (result.mReplyLength > capacity) std::abort();
    if (connection.GetReferenceCount() != 0) std::abort();
    for (int i = 0; i < 4; ++i)
        if (thread->mContext[i].load() != context[i]) std::abort();
    if (thread->mTaskHandler != handler) std::abort();
    if (!result.mPerformed) {
        if (result.mError == 0 || result.mReplyLength != 0 || buffer != before) std::abort();
        return 0;
    }
    if (oneWay && result.mReplyLength != 0) std::abort();
    if (result.mError != 0 && result.mReplyLength != 0) std::abort();

    // A whole request to Add answers the sum.
    const int16_t opCode = length >= 2 ? int16_t(BigEndian(data + 1, 2)) : 0;
    if (opCode == 40 && !oneWay && length == 12 && capacity >= 5) {
        const uint32_t sum = BigEndian(data + 7, 4) + BigEndian(data + 11, 2);
        const uint8_t expected[5] = {uint8_t(sum >> 24), uint8_t(sum >> 16), uint8_t(sum >> 8), uint8_t(sum), 1};
        if (result.mError != 0 || result.mReplyLength != 5 || std::memcmp(buffer.data(), expected, 5) != 0)
            std::abort();
    }
    return 0;
}
