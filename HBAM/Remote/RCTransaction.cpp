#include "HBAM/Remote/RCTransaction.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Network/RCNetworkStack.h"
#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Remote/RCLog.h"
#include "HBAM/Remote/RCSendingThread.h"
#include "Support/Runtime/CRC.h"
#include "Support/Runtime/Thread.h"
#include "Support/Text/SCSUCompress.h"
#include "Support/Text/SCSUExpand.h"
#include "Support/Text/unistring.h"

namespace Quarn {

namespace {

// Calls made so often that the call log leaves them out.
constexpr int16_t kNoLogCode1 = 290;
constexpr int16_t kNoLogCode2 = 292;

// The name the process's network stack registered for the code; empty when none.
std::string RegisteredName(int16_t opCode) {
    HBEngine* engine = HBEngine::sEngine;
    if (engine == nullptr) return std::string();
    MutexHolder hold(engine->mNetworkMutex);
    return engine->mNetworkStack ? engine->mNetworkStack->mTransactionMap.GetTransactionName(opCode) : std::string();
}

}  // namespace

RCTransaction::RCTransaction(int16_t opCode, RCConnection& connection, uint32_t capacity, void* buffer,
                             uint32_t length)
    : mConnection(connection), mOpCode(opCode) {
    mConnection.IncrementReferenceCount();
    std::timespec_get(&mStartTime, TIME_UTC);
    if (buffer == nullptr) {
        if (!IsAcceptableCapacity(capacity)) {
            mBufferError = kBadBuffer;
            return;
        }
        mBuffer = new (std::nothrow) uint8_t[capacity == 0 ? 1 : capacity]();
        if (mBuffer == nullptr) {
            mBufferError = kNoMemory;
            return;
        }
        mOwnsBuffer = true;
        mCapacity = capacity;
        if (capacity >= 2) {
            mBuffer[0] = static_cast<uint8_t>(static_cast<uint16_t>(opCode) >> 8);
            mBuffer[1] = static_cast<uint8_t>(opCode);
        }
        // A calling transaction pops nothing until its reply has come.
        mLength = length <= capacity ? length : 0;
        mFloor = mLength;
        return;
    }
    // An incoming request: the pops never reach into its header, so a request short of
    // its arguments fails instead of reading the header as arguments.
    if (length > capacity) {
        mBufferError = kBadBuffer;
        return;
    }
    mBuffer = static_cast<uint8_t*>(buffer);
    mCapacity = capacity;
    mLength = length;
    mFloor = kHeaderLength;
}

RCTransaction::~RCTransaction() {
    if (mOwnsBuffer) delete[] mBuffer;
    mConnection.DecrementReferenceCount();
}

Error RCTransaction::ResetCallPush() {
    if (mBufferError != 0) return mBufferError;
    if (mCapacity < kHeaderLength) return kBadBuffer;
    if (mSessionID == 0) mSessionID = static_cast<uint32_t>(Thread::CurrentThread()->mContext[0].load());
    mLength = 0;
    mFloor = 0;
    PushBigEndian(static_cast<uint16_t>(mOpCode), 2);
    PushBigEndian(mSessionID, 4);
    mFloor = kHeaderLength;
    return 0;
}

void RCTransaction::ResetReplyPush() {
    if (mBuffer == nullptr) return;
    mLength = 0;
    mFloor = 0;
}

Error RCTransaction::PushBigEndian(uint64_t value, unsigned width) {
    if (!HasRoom(width)) return kBadBuffer;
    for (unsigned i = 0; i < width; ++i) mBuffer[mLength + i] = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
    mLength += width;
    return 0;
}

Error RCTransaction::PopBigEndian(uint64_t& value, unsigned width) {
    if (!HasBytes(width)) return kBadBuffer;
    const uint8_t* at = mBuffer + mLength - width;
    uint64_t result = 0;
    for (unsigned i = 0; i < width; ++i) result = (result << 8) | at[i];
    mLength -= width;
    value = result;
    return 0;
}

Error RCTransaction::Push(uint8_t value) { return PushBigEndian(value, 1); }
Error RCTransaction::Push(uint16_t value) { return PushBigEndian(value, 2); }
Error RCTransaction::Push(uint32_t value) { return PushBigEndian(value, 4); }
Error RCTransaction::Push(uint64_t value) { return PushBigEndian(value, 8); }

namespace {
// Pops an unsigned value of the width and stores it in out as the target type.
template <class Target>
Error PopAs(Error (RCTransaction::*pop)(uint64_t&, unsigned), RCTransaction& t, Target& out) {
    uint64_t value;
    Error e = (t.*pop)(value, sizeof(Target));
    if (e == 0) out = static_cast<Target>(value);
    return e;
}
}  // namespace

Error RCTransaction::Pop(uint8_t& value) { return PopAs(&RCTransaction::PopBigEndian, *this, value); }
Error RCTransaction::Pop(int8_t& value) { return PopAs(&RCTransaction::PopBigEndian, *this, value); }
Error RCTransaction::Pop(uint16_t& value) { return PopAs(&RCTransaction::PopBigEndian, *this, value); }
Error RCTransaction::Pop(int16_t& value) { return PopAs(&RCTransaction::PopBigEndian, *this, value); }
Error RCTransaction::Pop(uint32_t& value) { return PopAs(&RCTransaction::PopBigEndian, *this, value); }
Error RCTransaction::Pop(int32_t& value) { return PopAs(&RCTransaction::PopBigEndian, *this, value); }
Error RCTransaction::Pop(uint64_t& value) { return PopAs(&RCTransaction::PopBigEndian, *this, value); }
Error RCTransaction::Pop(int64_t& value) { return PopAs(&RCTransaction::PopBigEndian, *this, value); }

Error RCTransaction::Pop(bool& value) {
    uint64_t byte;
    Error e = PopBigEndian(byte, 1);
    if (e == 0) value = byte != 0;
    return e;
}

Error RCTransaction::PushBytes(const void* bytes, uint32_t count) {
    if (!HasRoom(count)) return kBadBuffer;
    if (count != 0) std::memmove(mBuffer + mLength, bytes, count);
    mLength += count;
    return 0;
}

Error RCTransaction::PopBytes(void* bytes, uint32_t count) {
    if (!HasBytes(count)) return kBadBuffer;
    mLength -= count;
    if (count != 0) std::memmove(bytes, mBuffer + mLength, count);
    return 0;
}

bool RCTransaction::AppendSCSU(const unistring& string, uint32_t units, uint32_t& written) {
    written = 0;
    if (units == 0) return true;
    if (mBuffer == nullptr || mLength > mCapacity) return false;
    // Short plain texts (names, mostly) are written byte for byte, as the coder writes them
    // from its first state: each unit from 0x20 to 0x7F stands for itself.
    constexpr uint32_t kShortText = 64;
    if (units <= kShortText) {
        const unsigned short* text = string.data();
        uint32_t at = 0;
        while (at < units && text[at] >= 0x20 && text[at] < 0x80) ++at;
        if (at == units) {
            if (units > mCapacity - mLength) return false;
            for (at = 0; at < units; ++at) mBuffer[mLength + at] = uint8_t(text[at]) ^ kSCSUStorageMask;
            written = units;
            return true;
        }
    }
    SCSUCompressFromUnicharString compress(string.data(), units);
    size_t produced = 0;
    const bool filled =
        compress.NextBytes(reinterpret_cast<char*>(mBuffer + mLength), mCapacity - mLength, produced);
    char extra;
    if (compress.HasError() || (filled && compress.NextByte(extra))) return false;
    written = static_cast<uint32_t>(produced);
    return true;
}

bool RCTransaction::ExpandSCSU(const uint8_t* bytes, uint32_t count, unistring& string) {
    // Short plain texts (names, mostly) are read byte for byte: in the coder's first state
    // each byte from 0x20 to 0x7F stands for itself. Anything else goes to the coder.
    constexpr uint32_t kShortText = 64;
    if (count <= kShortText) {
        unsigned short units[kShortText];
        uint32_t at = 0;
        for (; at < count; ++at) {
            const uint8_t b = bytes[at] ^ kSCSUStorageMask;
            if (b < 0x20 || b >= 0x80) break;
            units[at] = b;
        }
        if (at == count) {
            string.assign(units, count);
            return true;
        }
    }
    unistring decoded;
    SCSUExpandToUnistring expand(decoded);
    expand.ReStart();
    expand.SetSizeExpected(count);
    if (!expand.NextBytes(reinterpret_cast<const char*>(bytes), count) || !expand.Finish()) return false;
    string.swap(decoded);
    return true;
}

Error RCTransaction::Push(const unistring& string, uint32_t units) {
    const uint32_t length = static_cast<uint32_t>(string.length());
    if (units == 0 || units > length) units = length;
    const uint32_t start = mLength;
    uint32_t written;
    if (!AppendSCSU(string, units, written)) return kBadBuffer;
    mLength += written;
    if (Error e = Push(written); e != 0) {
        mLength = start;
        return e;
    }
    return 0;
}

Error RCTransaction::Pop(unistring& string) {
    const uint32_t start = mLength;
    uint32_t count;
    if (Error e = Pop(count); e != 0) return e;
    if (!HasBytes(count) || !ExpandSCSU(mBuffer + mLength - count, count, string)) {
        mLength = start;
        return kBadBuffer;
    }
    mLength -= count;
    return 0;
}

Error RCTransaction::PushCut(const unistring& string, uint32_t most, uint32_t reserve) {
    // Whether the first units characters fit.
    auto fits = [&](uint32_t units) {
        if (units > 0 && units < string.size() && string[units - 1] >= 0xD800 && string[units - 1] <= 0xDBFF)
            return false;
        if (Push(string.substr(0, units)) != 0) return false;
        const bool room = GetCapacity() - GetLength() >= reserve;
        unistring pushed;
        Pop(pushed);
        return room;
    };
    uint32_t best = static_cast<uint32_t>(std::min<size_t>(string.size(), most));
    if (!fits(best)) {
        uint32_t low = 0, high = best;  // low fits (or nothing does), high does not
        while (high - low > 1) {
            const uint32_t middle = low + (high - low) / 2;
            (fits(middle) ? low : high) = middle;
        }
        best = low;
    }
    return Push(string.substr(0, best));
}

Error RCTransaction::PushKey(const HBAbstractKey& key) {
    const uint32_t length = key.Length();
    if (!HasRoom(uint64_t(length) + 1)) return kBadBuffer;
    PushBytes(key.Bytes() + 1, length);
    return Push(static_cast<uint8_t>(length));
}

Error RCTransaction::PopKey(HBAbstractKey& key, unsigned capacity) {
    const uint32_t start = mLength;
    uint8_t length;
    if (Error e = Pop(length); e != 0) return e;
    if (length > capacity || length > HBAbstractKey::kMaxLength || !HasBytes(length)) {
        mLength = start;
        return kBadBuffer;
    }
    unsigned char raw[HBAbstractKey::kMaxLength + 1];
    raw[0] = length;
    std::memcpy(raw + 1, mBuffer + mLength - length, length);
    if (!HBAbstractKey::IsValid(raw)) {
        mLength = start;
        return kBadBuffer;
    }
    std::memcpy(key.Bytes(), raw, size_t(length) + 1);
    mLength -= length;
    return 0;
}

bool RCTransaction::Obscure(const PasswordHash& hash, uint8_t* bytes, uint32_t count) const {
    if (count == 0) return true;
    return Encrypt_ObscureBytes(bytes, static_cast<int>(count), mConnection.mToken.mBytes,
                                static_cast<int>(sizeof mConnection.mToken.mBytes), hash);
}

Error RCTransaction::PushEncrypt(const PasswordHash& hash, const void* bytes, uint16_t count) {
    if (!HasRoom(uint64_t(count) + 2)) return kBadBuffer;
    const uint32_t start = mLength;
    PushBytes(bytes, count);
    if (!Obscure(hash, mBuffer + start, count)) {
        mLength = start;
        return kNoMemory;
    }
    return Push(count);
}

Error RCTransaction::PushEncrypt(const PasswordHash& hash, const unistring& string) {
    const uint32_t start = mLength;
    uint32_t written;
    if (!AppendSCSU(string, static_cast<uint32_t>(string.length()), written) || !HasRoom(uint64_t(written) + 4))
        return kBadBuffer;
    if (!Obscure(hash, mBuffer + start, written)) return kNoMemory;
    mLength += written;
    return Push(written);
}

Error RCTransaction::PopEncrypt(const PasswordHash& hash, void*& bytes, uint16_t& count) {
    const uint32_t start = mLength;
    uint16_t length;
    if (Error e = Pop(length); e != 0) return e;
    if (!HasBytes(length)) {
        mLength = start;
        return kBadBuffer;
    }
    uint8_t* block = mBuffer + mLength - length;
    if (!Obscure(hash, block, length)) {
        mLength = start;
        return kNoMemory;
    }
    mLength -= length;
    bytes = block;
    count = length;
    return 0;
}

Error RCTransaction::PopEncrypt(const PasswordHash& hash, unistring& string) {
    const uint32_t start = mLength;
    uint32_t count;
    if (Error e = Pop(count); e != 0) return e;
    if (!HasBytes(count)) {
        mLength = start;
        return kBadBuffer;
    }
    uint8_t* block = mBuffer + mLength - count;
    if (!Obscure(hash, block, count)) {
        mLength = start;
        return kNoMemory;
    }
    if (!ExpandSCSU(block, count, string)) {
        // Obscuring is its own inverse: the buffer goes back to what the peer sent.
        Obscure(hash, block, count);
        mLength = start;
        return kBadBuffer;
    }
    mLength -= count;
    return 0;
}

namespace {
// Compresses the first count units into out; the byte count, or limit + 1 when they need
// more than limit bytes.
uint32_t CompressInto(const unsigned short* units, uint32_t count, uint8_t* out, uint32_t limit) {
    SCSUCompressFromUnicharString compress(units, count);
    size_t written = 0;
    if (count == 0) return 0;
    const bool filled = compress.NextBytes(reinterpret_cast<char*>(out), limit, written);
    char extra;
    if (compress.HasError() || (filled && compress.NextByte(extra))) return limit + 1;
    return static_cast<uint32_t>(written);
}

bool IsHighSurrogate(unsigned short unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
}  // namespace

int RCTransaction::PushUnistring(uint8_t* sequence, uint32_t length, int offset, const unistring& string) {
    if (offset < 0 || uint32_t(offset) >= length) return -1;
    const uint32_t room = std::min<uint32_t>(kShortStringMax, length - uint32_t(offset) - 1);
    uint8_t* out = sequence + offset + 1;
    const unsigned short* units = string.data();
    uint32_t count = static_cast<uint32_t>(string.length());
    uint32_t written = CompressInto(units, count, out, room);
    if (written > room) {
        // The longest prefix of whole characters whose form fits.
        uint32_t fits = 0, tooLong = count;
        while (tooLong - fits > 1) {
            const uint32_t middle = fits + (tooLong - fits) / 2;
            if (CompressInto(units, middle, out, room) <= room)
                fits = middle;
            else
                tooLong = middle;
        }
        if (fits != 0 && IsHighSurrogate(units[fits - 1])) --fits;
        written = CompressInto(units, fits, out, room);
    }
    sequence[offset] = static_cast<uint8_t>(written);
    return offset + 1 + static_cast<int>(written);
}

int RCTransaction::PopUnistring(const uint8_t* sequence, uint32_t length, int offset, unistring& string) {
    if (offset < 0 || uint32_t(offset) >= length) return -1;
    const uint32_t count = sequence[offset];
    if (count > length - uint32_t(offset) - 1) return -1;
    unistring decoded;
    SCSUExpandToUnistring expand(decoded);
    expand.ReStart();
    // Byte by byte, so that every whole character reaches the string as it is decoded,
    // also when the bytes then stop inside a sequence and Finish refuses.
    for (uint32_t i = 0; i < count; ++i)
        if (!expand.NextByte(static_cast<char>(sequence[offset + 1 + i]))) return -1;
    expand.Finish();
    string.swap(decoded);
    return offset + 1 + static_cast<int>(count);
}

Error RCTransaction::AdoptReply(const void* bytes, uint32_t length) {
    if (mBuffer == nullptr || length > mCapacity) return kBadBuffer;
    if (length != 0) std::memmove(mBuffer, bytes, length);
    mLength = length;
    mFloor = 0;
    return 0;
}

void RCTransaction::LogSend() const {
    if (gDebugger.IsPrintable(kLogRemoteCalls) && mOpCode != kNoLogCode1 && mOpCode != kNoLogCode2)
        RemoteLog(kLogRemoteCalls, "SendRC " + RegisteredName(mOpCode) + ", op " + std::to_string(mOpCode) + ", for " +
                                       mConnection.PeerNameForLog() + ", conn " + std::to_string(mConnection.mId) +
                                       ", len " + std::to_string(mLength));
}

bool RCTransaction::SendCarried(RCSendingThread& thread, Error& result) {
    result = mBufferError;
    if (result != 0) return true;
    if (mOpCode < 0 || !mConnection.IsConnected()) {
        result = kConnectionDown;
        return true;
    }
    LogSend();
    // What the exchange needs is copied out first: the caller may give up while it runs.
    RCConnection& connection = mConnection;
    const uint32_t capacity = mCapacity;
    std::vector<uint8_t> request, reply;
    try {
        request.assign(mBuffer, mBuffer + mLength);
    } catch (...) {
        result = 2;  // no memory
        return true;
    }
    thread.Let();
    Error sent;
    try {
        sent = connection.Send(request.data(), static_cast<uint32_t>(request.size()), capacity, false, reply);
    } catch (...) {
        // A peer object that throws is a link that failed.
        sent = kConnectionDown;
    }
    if (!thread.Hold()) return false;
    result = sent != 0 ? sent : AdoptReply(reply.data(), static_cast<uint32_t>(reply.size()));
    return true;
}

Error RCTransaction::Send() {
    if (mBufferError != 0) return mBufferError;
    if (!mConnection.IsConnected()) return kConnectionDown;
    const bool oneWay = mOpCode < 0;
    LogSend();
    std::vector<uint8_t> reply;
    // On a sending thread, so that the wait can end when the connection goes down.
    Error e = RCSendingPool::Process().Exchange(mConnection, mBuffer, mLength, mCapacity, oneWay, mTask, 0, reply);
    if (e != 0 || oneWay) return e;
    return AdoptReply(reply.data(), static_cast<uint32_t>(reply.size()));
}

}  // namespace Quarn
