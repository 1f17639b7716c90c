#pragma once
// A remote transaction: one call that crosses the network in one byte buffer. The caller
// writes a six-byte header (operation code, session id) and pushes the arguments, sends,
// and pops the results from the reply that comes back in the same buffer; the receiving
// side builds a transaction of the same class around the incoming bytes, pops the
// arguments, performs the call and pushes the reply in their place.
//
// Values are appended at the used length and taken back from just below it, so each side
// pops in the reverse order of the other's pushes. Every push checks the capacity and
// every pop checks the bytes in use: a failed one answers kBadBuffer and changes neither
// the buffer's used length nor the caller's variable.

#include <cstdint>
#include <ctime>

#include "Support/Runtime/Errors.h"

namespace Quarn {

class HBAbstractKey;
template <unsigned N>
class HBKeyStorage;
class RCConnection;
class RCSendingThread;
class Task;
class unistring;
struct PasswordHash;

class RCTransaction {
public:
    // The connection is down, or went down during the exchange.
    static constexpr int kConnectionDown = 20603;
    // A push past the capacity, a pop past the bytes in use, bytes that do not decode
    // (a string, a key), a capacity beyond kMaxCapacity, or a reply larger than the buffer.
    static constexpr int kBadBuffer = 14;
    static constexpr int kNoMemory = 2;

    static constexpr uint32_t kHeaderLength = 6;
    // The largest buffer a transaction allocates or accepts. A capacity travels with each
    // request and sizes the reply buffer on the receiving side, so a peer's number is held
    // to this bound before anything is allocated for it.
    static constexpr uint32_t kMaxCapacity = 16u << 20;
    static bool IsAcceptableCapacity(uint32_t capacity) { return capacity <= kMaxCapacity; }

    // The calling side passes a null buffer and length 0: capacity bytes are allocated and
    // owned, and the operation code is written at their start. The receiving side passes
    // the incoming buffer (of capacity bytes, not owned) and the request's length; the
    // header then stays out of reach of the pops. A capacity above kMaxCapacity, an
    // allocation that fails or a length above the capacity leaves the transaction unusable:
    // GetBufferError says why, every push and pop fails, and Send refuses.
    RCTransaction(int16_t opCode, RCConnection& connection, uint32_t capacity, void* buffer, uint32_t length);
    RCTransaction(const RCTransaction&) = delete;
    RCTransaction& operator=(const RCTransaction&) = delete;
    // Frees an owned buffer and releases the connection.
    virtual ~RCTransaction();

    // Carried out on the receiving side: pops the arguments, does the work and pushes the
    // reply (after ResetReplyPush).
    virtual void Perform() = 0;
    // Called when a request is given up; nothing to do by default.
    virtual void AbortRequest() {}

    // Begins a request: writes the header and puts the used length after it. A session
    // id still 0 is taken from the calling thread's current session first.
    Error ResetCallPush();
    // Begins the reply on the receiving side, once the arguments are taken: the reply has
    // no header and starts at offset 0.
    void ResetReplyPush();

    Error Push(uint8_t value);
    Error Push(int8_t value) { return Push(static_cast<uint8_t>(value)); }
    Error Push(bool value) { return Push(static_cast<uint8_t>(value ? 1 : 0)); }
    Error Push(uint16_t value);
    Error Push(int16_t value) { return Push(static_cast<uint16_t>(value)); }
    Error Push(uint32_t value);
    Error Push(int32_t value) { return Push(static_cast<uint32_t>(value)); }
    Error Push(uint64_t value);
    Error Push(int64_t value) { return Push(static_cast<uint64_t>(value)); }
    Error PushLocalId(uint32_t id) { return Push(id); }
    // The bytes as they are; the count is the caller's to push.
    Error PushBytes(const void* bytes, uint32_t count);
    // The string's masked SCSU bytes and their count (32 bits): the first units of the
    // string, or the whole of it when units is 0 or passes its length.
    Error Push(const unistring& string, uint32_t units = 0);
    // As much of the string as fits: at most most characters, and no more than leave
    // reserve bytes of the buffer for the rest of the message. For texts that only tell the
    // user something (a lock holder's name) while the rest of the message must arrive
    // whole. A surrogate pair is never split.
    Error PushCut(const unistring& string, uint32_t most, uint32_t reserve);
    // A key: its bytes after the count byte, then the count byte.
    Error PushKey(const HBAbstractKey& key);
    // Obscured with the hash and the connection's token: the bytes, then their count
    // (16 or 32 bits, plain).
    Error PushEncrypt(const PasswordHash& hash, const void* bytes, uint16_t count);
    Error PushEncrypt(const PasswordHash& hash, const unistring& string);

    Error Pop(uint8_t& value);
    Error Pop(int8_t& value);
    Error Pop(bool& value);
    Error Pop(uint16_t& value);
    Error Pop(int16_t& value);
    Error Pop(uint32_t& value);
    Error Pop(int32_t& value);
    Error Pop(uint64_t& value);
    Error Pop(int64_t& value);
    Error PopLocalId(uint32_t& id) { return Pop(id); }
    // The count bytes just below the used length, copied out.
    Error PopBytes(void* bytes, uint32_t count);
    Error Pop(unistring& string);
    // A key of at most capacity bytes whose sub-keys fill it exactly.
    Error PopKey(HBAbstractKey& key, unsigned capacity);
    template <unsigned N>
    Error PopKey(HBKeyStorage<N>& key) {
        return PopKey(key, N);
    }
    // Restores the block in place: bytes points into the buffer (valid while the buffer
    // is), at the block's position also when it is empty.
    Error PopEncrypt(const PasswordHash& hash, void*& bytes, uint16_t& count);
    Error PopEncrypt(const PasswordHash& hash, unistring& string);

    // Sends the request and, for a two-way call, takes the reply in its place: on success
    // the buffer and used length describe the reply. 20603 with nothing sent when the
    // connection is down; after an error the buffer still holds the request.
    Error Send();
    // Send for a job the sending pool carries (RCSendingPool::Carry), called with the
    // thread's hold: the exchange runs with the hold let go, and its reply is taken only
    // once the hold is had again. False, with nothing held, when the caller gave up
    // meanwhile (the transaction is then not touched again); otherwise held, with Send's
    // result in result.
    bool SendCarried(RCSendingThread& thread, Error& result);
    // Takes a reply into the buffer in place of the request; kBadBuffer, and no change,
    // when it is larger than the capacity.
    Error AdoptReply(const void* bytes, uint32_t length);

    // Short strings at a fixed offset of a byte sequence of the given length (the Connect
    // data): a count byte, then at most kShortStringMax masked SCSU bytes. A longer text is
    // cut after its last whole character that fits, so that the cut bytes still decode.
    // Each answers the offset after the string, or -1 when the count byte or the bytes it
    // counts do not lie within the length (the string is then left as it was). Bytes that
    // stop inside a sequence (a writer that cut there) give the characters before it.
    static constexpr uint32_t kShortStringMax = 250;
    static int PushUnistring(uint8_t* sequence, uint32_t length, int offset, const unistring& string);
    static int PopUnistring(const uint8_t* sequence, uint32_t length, int offset, unistring& string);

    int16_t GetOpCode() const { return mOpCode; }
    RCConnection& GetConnection() const { return mConnection; }
    const uint8_t* GetBuffer() const { return mBuffer; }
    uint32_t GetCapacity() const { return mCapacity; }
    uint32_t GetLength() const { return mLength; }
    Error GetBufferError() const { return mBufferError; }
    // When the transaction was made (wall clock).
    const timespec& GetStartTime() const { return mStartTime; }
    bool OwnsBuffer() const { return mOwnsBuffer; }

    // Progress record of a caller that reports the call's progress itself; may be null.
    Task* mTask = nullptr;
    // The engine session the call is made for; 0 until set.
    uint32_t mSessionID = 0;

protected:
    RCConnection& mConnection;
    uint8_t* mBuffer = nullptr;
    uint32_t mCapacity = 0;
    int16_t mOpCode;
    bool mOwnsBuffer = false;
    timespec mStartTime{};
    uint32_t mLength = 0;
    // The pops stop here: after the header of a request, at 0 in a reply.
    uint32_t mFloor = 0;
    Error mBufferError;

private:
    // The log line of a request about to be sent.
    void LogSend() const;
    // Room for count more bytes below the capacity.
    bool HasRoom(uint64_t count) const { return mBuffer != nullptr && mLength + count <= mCapacity; }
    // count bytes in use above the floor.
    bool HasBytes(uint64_t count) const { return mLength >= mFloor && mLength - mFloor >= count; }
    Error PushBigEndian(uint64_t value, unsigned width);
    Error PopBigEndian(uint64_t& value, unsigned width);
    // Appends the masked SCSU form of the units; false when it does not fit.
    bool AppendSCSU(const unistring& string, uint32_t units, uint32_t& written);
    // Expands count masked SCSU bytes at the position into string (left as it was on
    // failure).
    static bool ExpandSCSU(const uint8_t* bytes, uint32_t count, unistring& string);
    bool Obscure(const PasswordHash& hash, uint8_t* bytes, uint32_t count) const;
};

}  // namespace Quarn
