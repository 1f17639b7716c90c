// Pops of a remote transaction's buffer on bytes from a peer, in an order chosen by the
// input: a failed pop changes neither the used length, nor the target, nor the bytes; a
// successful one takes exactly the bytes of its encoding, and the value pushed again pops
// back the same. Then pushes of values made from the input, popped back in reverse order,
// must give every value back and use the buffer up exactly.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "HBAM/Keys/HBKey.h"
#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Remote/RCTransaction.h"
#include "Support/Runtime/CRC.h"
#include "Support/Text/unistring.h"

using namespace Quarn;

namespace {

class Call : public RCTransaction {
public:
    Call(RCConnection& connection, uint32_t capacity, void* buffer = nullptr, uint32_t length = 0)
        : RCTransaction(7, connection, capacity, buffer, length) {}
    void Perform() override {}
};

void Check(bool condition) {
    if (!condition) std::abort();
}

// One value of any kind the buffer carries.
struct Value {
    int kind = 0;
    uint64_t number = 0;
    std::vector<uint8_t> bytes;  // byte runs and obscured blocks
    unistring text;
    HBKey<255> key;
};

constexpr int kKinds = 10;

// Obscuring derives a key each time, which is slow: a few obscured values per input, the
// others become their plain kinds.
int Budget(int kind, int& obscured) {
    if (kind < 8) return kind;
    return ++obscured <= 2 ? kind : kind - 3;
}

PasswordHash Hash() {
    PasswordHash hash;
    for (int i = 0; i < 20; ++i) hash.mBytes[i] = static_cast<unsigned char>(i * 7 + 3);
    return hash;
}

Error PushValue(RCTransaction& t, const Value& v) {
    switch (v.kind) {
        case 0: return t.Push(static_cast<uint8_t>(v.number));
        case 1: return t.Push(static_cast<uint16_t>(v.number));
        case 2: return t.Push(static_cast<uint32_t>(v.number));
        case 3: return t.Push(v.number);
        case 4: return t.Push(v.number != 0);
        case 5: return t.PushBytes(v.bytes.data(), static_cast<uint32_t>(v.bytes.size()));
        case 6: return t.Push(v.text);
        case 7: return t.PushKey(v.key);
        case 8: return t.PushEncrypt(Hash(), v.bytes.data(), static_cast<uint16_t>(v.bytes.size()));
        default: return t.PushEncrypt(Hash(), v.text);
    }
}

// Pops a value of the kind; a byte run pops the length that `like` has.
Error PopValue(RCTransaction& t, int kind, const Value& like, Value& out) {
    out.kind = kind;
    Error e;
    switch (kind) {
        case 0: { uint8_t x = 0x5C; e = t.Pop(x); Check(e == 0 || x == 0x5C); out.number = x; break; }
        case 1: { uint16_t x = 0x5C5C; e = t.Pop(x); Check(e == 0 || x == 0x5C5C); out.number = x; break; }
        case 2: { uint32_t x = 0x5C5C5C5C; e = t.Pop(x); Check(e == 0 || x == 0x5C5C5C5C); out.number = x; break; }
        case 3: { uint64_t x = 0x5C; e = t.Pop(x); Check(e == 0 || x == 0x5C); out.number = x; break; }
        case 4: { bool x = true; e = t.Pop(x); Check(e == 0 || x); out.number = x; break; }
        case 5: {
            std::vector<uint8_t> x(like.bytes.size(), 0x5C);
            e = t.PopBytes(x.data(), static_cast<uint32_t>(x.size()));
            for (uint8_t b : x) Check(e == 0 || b == 0x5C);
            out.bytes = x;
            break;
        }
        case 6:
        case 9: {
            unistring x(static_cast<unsigned short>(0x5C));
            e = kind == 6 ? t.Pop(x) : t.PopEncrypt(Hash(), x);
            Check(e == 0 || x == unistring(static_cast<unsigned short>(0x5C)));
            out.text = x;
            break;
        }
        case 7: {
            HBKey<255> x(static_cast<unsigned char>(0x5C));
            e = t.PopKey(x);
            Check(e == 0 || x == HBKey<255>(static_cast<unsigned char>(0x5C)));
            if (e == 0) Check(x.IsValid());
            out.key = x;
            break;
        }
        default: {
            void* p = nullptr;
            uint16_t n = 0x5C5C;
            e = t.PopEncrypt(Hash(), p, n);
            Check(e == 0 || (p == nullptr && n == 0x5C5C));
            if (e == 0) out.bytes.assign(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + n);
            break;
        }
    }
    return e;
}

bool Same(const Value& a, const Value& b) {
    switch (a.kind) {
        case 5:
        case 8: return a.bytes == b.bytes;
        case 6:
        case 9: return a.text == b.text;
        case 7: return a.key == b.key;
        case 4: return (a.number != 0) == (b.number != 0);
        case 3: return a.number == b.number;
        default: {
            const uint64_t mask = (uint64_t(1) << (8 << a.kind)) - 1;  // the width pushed
            return (a.number & mask) == (b.number & mask);
        }
    }
}

// Reads values off the input for the round trip.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    int obscured = 0;
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    Value Next() {
        Value v;
        v.kind = Budget(Byte() % kKinds, obscured);
        for (int i = 0; i < 8; ++i) v.number = (v.number << 8) | Byte();
        const size_t n = Byte() % 40;
        for (size_t i = 0; i < n; ++i) {
            const uint8_t b = Byte();
            v.bytes.push_back(b);
            // Any unit, lone surrogates included, must travel.
            v.text += static_cast<unsigned short>(b < 0x80 ? b : (b << 8) | Byte());
        }
        unsigned char sub[8];
        const size_t subLength = n % 8;
        for (size_t i = 0; i < subLength; ++i) sub[i] = static_cast<unsigned char>(Byte());
        v.key.mKeyString[0] = 0;
        if (subLength != 0) {
            v.key.mKeyString[0] = static_cast<unsigned char>(subLength + 1);
            v.key.mKeyString[1] = static_cast<unsigned char>(subLength);
            std::memcpy(v.key.mKeyString + 2, sub, subLength);
        }
        return v;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 4096) return 0;
    CRC token;
    for (int i = 0; i < 16; ++i) token.mBytes[i] = static_cast<unsigned char>(i);
    RCConnection connection(3, token);

    // Pops on the peer's bytes: a reply (from offset 0) or a request (above its header).
    const size_t selectors = data[0] % 32;
    if (1 + selectors <= size) {
        std::vector<uint8_t> bytes(data + 1 + selectors, data + size);
        const bool request = (data[0] & 0x20) != 0;
        int obscured = 0;
        std::vector<uint8_t> storage(bytes);
        storage.resize(bytes.size() + 1);
        Call reply(connection, static_cast<uint32_t>(bytes.size()) + 1);
        Call incoming(connection, static_cast<uint32_t>(storage.size()), storage.data(),
                      static_cast<uint32_t>(bytes.size()));
        Check(reply.AdoptReply(bytes.data(), static_cast<uint32_t>(bytes.size())) == 0);
        RCTransaction& t = request ? static_cast<RCTransaction&>(incoming) : reply;
        for (size_t s = 0; s < selectors; ++s) {
            const int kind = Budget(data[1 + s] % kKinds, obscured);
            Value like;
            like.bytes.resize(data[1 + s] / kKinds % 8);
            const uint32_t before = t.GetLength();
            const std::vector<uint8_t> was(t.GetBuffer(), t.GetBuffer() + before);
            Value got;
            const Error e = PopValue(t, kind, like, got);
            if (e != 0) {
                Check(t.GetLength() == before);
                Check(before == 0 || std::memcmp(was.data(), t.GetBuffer(), before) == 0);
                continue;
            }
            const uint32_t taken = before - t.GetLength();
            Check(taken <= before);
            // The value pushed again pops back the same; fixed forms re-encode byte for byte.
            Call again(connection, 8 * taken + 64);
            again.ResetReplyPush();
            Check(PushValue(again, got) == 0);
            if (kind <= 5 || kind == 7) {
                Check(again.GetLength() == taken);
                if (kind != 4 && taken != 0)
                    Check(std::memcmp(again.GetBuffer(), was.data() + t.GetLength(), taken) == 0);
            }
            Call back(connection, again.GetLength());
            Check(back.AdoptReply(again.GetBuffer(), again.GetLength()) == 0);
            Value round;
            Check(PopValue(back, kind, got, round) == 0);
            Check(back.GetLength() == 0 && Same(got, round));
        }
    }

    // A short string read at a fixed offset, written again and read back: the same text,
    // or a prefix of it cut after a whole character when its form needs over 250 bytes.
    {
        const int offset = data[0] % 8;
        unistring text(static_cast<unsigned short>(0x5C));
        const int end = RCTransaction::PopUnistring(data, static_cast<uint32_t>(size), offset, text);
        if (end < 0) {
            Check(text == unistring(static_cast<unsigned short>(0x5C)));
        } else {
            Check(end == offset + 1 + data[offset] && size_t(end) <= size);
            std::vector<uint8_t> sequence(1004);
            const int written =
                RCTransaction::PushUnistring(sequence.data(), static_cast<uint32_t>(sequence.size()), 3, text);
            Check(written >= 4 && sequence[3] <= RCTransaction::kShortStringMax);
            unistring again;
            Check(RCTransaction::PopUnistring(sequence.data(), static_cast<uint32_t>(sequence.size()), 3, again) ==
                  written);
            Check(again.length() <= text.length() && again == unistring(text, 0, again.length()));
            if (sequence[3] < RCTransaction::kShortStringMax - 8) Check(again == text);
        }
    }

    // Pushes of values made from the input, popped back in reverse order.
    Reader reader{data, size};
    std::vector<Value> values;
    Call call(connection, 8192);
    call.ResetReplyPush();
    while (reader.at < size && values.size() < 64) {
        Value v = reader.Next();
        if (PushValue(call, v) != 0) break;
        values.push_back(std::move(v));
    }
    Call back(connection, 8192);
    Check(back.AdoptReply(call.GetBuffer(), call.GetLength()) == 0);
    for (auto v = values.rbegin(); v != values.rend(); ++v) {
        Value got;
        Check(PopValue(back, v->kind, *v, got) == 0);
        Check(Same(*v, got));
    }
    Check(back.GetLength() == 0);
    return 0;
}
