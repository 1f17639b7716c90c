/*
 * Builds, checks, reads and queues engine messages whose arguments sit in one byte image. Each
 * item's length follows its data, so appending runs forward from byte 16 while reading walks back
 * from the last length field. A sender pushes items and then calls Marshall, since pushing changes
 * the fields but not the header bytes. A receiver calls Load, then UnMarshall, which checks the
 * image before any Pop relies on it. DBMesgList owns queued messages through their mNext links and
 * runs handlers without holding its mutex.
 */
#include "DBEngine/Locks/DBMesg.h"

#include <algorithm>
#include <cstring>
#include <istream>
#include <ostream>

#include "DBEngine/Locks/DBNotifyPkg.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "HBAM/Remote/RCConnection.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/unistring.h"

namespace Quarn {

namespace {

// Stores the low 16 bits and drops the rest; Put32 relies on this when it passes its whole value
// for the second half.
void Put16(unsigned char* at, uint32_t value) {
    at[0] = static_cast<unsigned char>(value >> 8);
    at[1] = static_cast<unsigned char>(value);
}

void Put32(unsigned char* at, uint32_t value) {
    Put16(at, value >> 16);
    Put16(at + 2, value);
}

uint32_t Get32(const unsigned char* at) {
    return uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | at[3];
}

void Hold(RCConnection* connection) {
    if (connection) connection->IncrementReferenceCount();
}

void Drop(RCConnection* connection) {
    if (connection) connection->DecrementReferenceCount();
}

}  // namespace

// ---- DBMesgAddr ----

const DBMesgAddr DBMesgAddr::sNoAddress;

// Each address owns one reference to its connection, taken here and given back by the destructor
// or SetConnection. The copy constructor delegates here, so a copy counts its own reference.
DBMesgAddr::DBMesgAddr(uint32_t session, RCConnection* connection) : mSessionID(session), mConnection(connection) {
    Hold(mConnection);
}

DBMesgAddr::DBMesgAddr(const DBMesgAddr& other) : DBMesgAddr(other.mSessionID, other.mConnection) {}

DBMesgAddr& DBMesgAddr::operator=(const DBMesgAddr& other) {
    Set(other.mSessionID, other.mConnection);
    return *this;
}

DBMesgAddr::~DBMesgAddr() { Drop(mConnection); }

void DBMesgAddr::Set(const DBSession& session) { Set(session.GetID(), nullptr); }

void DBMesgAddr::Set(uint32_t session, RCConnection* connection) {
    mSessionID = session;
    SetConnection(connection);
}

// The new connection is counted before the old one is released, and setting the same one again
// leaves the count alone. This also makes self-assignment of an address harmless.
void DBMesgAddr::SetConnection(RCConnection* connection) {
    if (connection == mConnection) return;
    Hold(connection);
    Drop(mConnection);
    mConnection = connection;
}

void DBMesgAddr::Write(SwapOStream& stream) const { stream.PutSwapped(mSessionID); }

// A failed read leaves the address as it was, since the id goes to a local first.
bool DBMesgAddr::Read(SwapIStream& stream) {
    uint32_t session = 0;
    if (!stream.GetSwapped(session).good()) return false;
    Set(session, nullptr);
    return true;
}

// ---- DBMesg ----

DBMesg::DBMesg(uint32_t capacity) : mCapacity(capacity < kHeaderLength + 2 ? kHeaderLength + 2 : capacity) {
    // A requested capacity of 10 becomes 18 and stays in mInline; 800 gets a zeroed heap block.
    // With at least 18 bytes, the header and the first length field can be accessed even in an
    // empty message.
    if (mCapacity > kKeyNoticeCapacity) mHeap.reset(new unsigned char[mCapacity]());
}

DBMesg::DBMesg(const DBMesg& other) : mCapacity(other.mCapacity) {
    // The block need not be zeroed, but it must exist before the assignment: capacities are
    // already equal there, so operator= allocates nothing.
    if (mCapacity > kKeyNoticeCapacity) mHeap.reset(new unsigned char[mCapacity]);
    *this = other;
}

DBMesg& DBMesg::operator=(const DBMesg& other) {
    if (this == &other) return *this;
    mDestination = other.mDestination;
    mReplyAddress = other.mReplyAddress;
    mMesgId = other.mMesgId;
    mItemCount = other.mItemCount;
    mLastLengthOffset = other.mLastLengthOffset;
    mUsedLength = other.mUsedLength;
    mItemsLeft = other.mItemsLeft;
    mReadPosition = other.mReadPosition;
    // Must run while mCapacity still holds the old value. When the source is smaller, the existing
    // store is kept and only the capacity shrinks.
    if (mCapacity < other.mCapacity && other.mCapacity > kKeyNoticeCapacity)
        mHeap.reset(new unsigned char[other.mCapacity]());
    mCapacity = other.mCapacity;
    // Bytes 16 and 17 too: an empty message reads its (absent) first length field as 0.
    std::memcpy(Data(), other.Data(), std::max<uint32_t>(mUsedLength, kHeaderLength + 2));
    return *this;
}

void DBMesg::SetEmpty() {
    mMesgId = 0;
    mItemCount = 0;
    mLastLengthOffset = kHeaderLength;
    mUsedLength = kHeaderLength;
    mItemsLeft = 0;
    mReadPosition = kHeaderLength;
    Data()[kHeaderLength] = 0;
    Data()[kHeaderLength + 1] = 0;
}

void DBMesg::Clear() { SetEmpty(); }

uint32_t DBMesg::ReadNumber16(uint32_t offset) const { return uint32_t(Data()[offset]) << 8 | Data()[offset + 1]; }

// Reserves room for the data and its length field, and returns where the caller must write the
// data. A 4-byte file id in an empty message has data at 16, its length at 20 and used length 22;
// a 6-byte key item then has data at 22, its length at 28 and used length 30. The read cursor does
// not move, so Reset has to come before the first Pop.
unsigned char* DBMesg::AppendItem(uint32_t n) {
    // The sum is made in 64 bits so that a large n cannot wrap around and pass the check.
    if (uint64_t(mUsedLength) + n + 2 > mCapacity) return nullptr;
    // The image is at most the capacity, and offsets are 16-bit: keep them representable.
    if (uint64_t(mUsedLength) + n + 2 > 0xFFFF || mItemCount == 0xFFFF) return nullptr;
    const uint32_t lengthAt = mItemCount ? mLastLengthOffset + 2 + n : kHeaderLength + n;
    mLastLengthOffset = static_cast<uint16_t>(lengthAt);
    Put16(&Data()[lengthAt], n);
    ++mItemCount;
    mUsedLength += n + 2;
    return &Data()[lengthAt - n];
}

void DBMesg::Push(uint32_t value) {
    if (unsigned char* data = AppendItem(4)) Put32(data, value);
}

void DBMesg::Push(const unistring& text) {
    const uint32_t units = text.size() > kMaxTextUnits ? kMaxTextUnits : uint32_t(text.size());
    unsigned char* data = AppendItem(2 * units);
    if (!data) return;
    for (uint32_t i = 0; i < units; ++i) Put16(data + 2 * i, text[i]);
}

// The item is the key's length byte followed by its bytes, hence the extra one; PopKey and
// GetKeyPath check that byte against the item length.
void DBMesg::Push(const HBAbstractKey& key) {
    const uint32_t n = key.Length() + 1;
    if (unsigned char* data = AppendItem(n)) std::memcpy(data, key.Bytes(), n);
}

void DBMesg::Reset() {
    // Counts the items before the one at the cursor. Without items it wraps to 65535, which has no
    // effect because TakeItem returns on a zero item count first.
    mItemsLeft = static_cast<uint16_t>(mItemCount - 1);
    mReadPosition = mLastLengthOffset;
}

const unsigned char* DBMesg::TakeItem(uint32_t& n) {
    n = 0;
    if (mItemCount == 0) return nullptr;
    // The cursor only ever stands on a length field of a well-formed image (Push builds
    // one, UnMarshall checks one); checked again so that a take never leaves the image.
    if (mReadPosition < kHeaderLength || uint32_t(mReadPosition) + 2 > mUsedLength) return nullptr;
    const uint32_t length = ReadNumber16(mReadPosition);
    // A length reaching back past byte 16 would take header bytes as data.
    if (length > uint32_t(mReadPosition) - kHeaderLength) return nullptr;
    const unsigned char* data = &Data()[mReadPosition - length];
    // Steps over this item's data and the previous item's length field. With lengths at 20 and 28,
    // taking the 6-byte item moves the cursor from 28 to 20; the 4-byte item there is the first,
    // so the cursor stays.
    if (mItemsLeft != 0 && uint32_t(mReadPosition) >= kHeaderLength + length + 2) {
        --mItemsLeft;
        mReadPosition = static_cast<uint16_t>(mReadPosition - (length + 2));
    }
    n = length;
    return data;
}

void DBMesg::Pop(uint32_t& value) {
    uint32_t n = 0;
    const unsigned char* data = TakeItem(n);
    // An item shorter than four bytes gives 0, yet the cursor has moved past it like any other.
    value = data && n >= 4 ? Get32(data) : 0;
}

void DBMesg::Pop(unistring& text) {
    uint32_t n = 0;
    const unsigned char* data = TakeItem(n);
    text.clear();
    if (!data) return;
    // Two bytes make one code unit; an odd last byte is ignored.
    text.resize(n / 2);
    for (uint32_t i = 0; i < n / 2; ++i) text[i] = static_cast<unsigned short>(data[2 * i] << 8 | data[2 * i + 1]);
}

void DBMesg::PopKey(HBAbstractKey& key, unsigned capacity) {
    uint32_t n = 0;
    const unsigned char* data = TakeItem(n);
    key.Bytes()[0] = 0;
    // The length byte must account for the whole item and fit the key's storage before anything is
    // copied; otherwise the key stays empty as set above.
    if (!data || n == 0 || data[0] + 1u != n || data[0] > capacity) return;
    std::memcpy(key.Bytes(), data, n);
}

void DBMesg::Marshall() {
    unsigned char* header = Data();
    Put32(header, mDestination.GetSessionID());
    Put32(header + 4, mReplyAddress.GetSessionID());
    Put32(header + 8, mMesgId);
    Put16(header + 12, mItemCount);
    Put16(header + 14, mLastLengthOffset);
}

// For lengths at 20 and 28 with count 2 and used length 30, the walk reads 6 at 28, steps to 20,
// reads 4 there and ends at byte 16, so the image is accepted. The fields are filled only after
// the whole walk succeeds.
bool DBMesg::UnMarshall() {
    const unsigned char* header = Data();
    const uint32_t count = ReadNumber16(12);
    const uint32_t last = ReadNumber16(14);
    // Walk the length fields back from the last: each item's data must lie after the
    // previous item's length field and the first item's data must begin at byte 16.
    bool whole = mUsedLength >= kHeaderLength && mUsedLength <= mCapacity;
    if (whole && count == 0) whole = last == kHeaderLength && mUsedLength == kHeaderLength;
    if (whole && count != 0) {
        whole = last >= kHeaderLength && last + 2 == mUsedLength;
        uint32_t at = last;
        for (uint32_t item = count; whole && item > 0; --item) {
            const uint32_t n = ReadNumber16(at);
            // Tested before any subtraction, because at - n is unsigned and would wrap to a huge
            // offset.
            if (n > at - kHeaderLength) {
                whole = false;
            } else if (item == 1) {
                whole = at - n == kHeaderLength;
            } else if (at - n < kHeaderLength + 2) {
                whole = false;
            } else {
                at -= n + 2;
            }
        }
    }
    if (!whole) {
        mDestination.Set(0, nullptr);
        mReplyAddress.Set(0, nullptr);
        SetEmpty();
        return false;
    }
    mDestination.Set(Get32(header), nullptr);
    mReplyAddress.Set(Get32(header + 4), nullptr);
    mMesgId = Get32(header + 8);
    mItemCount = static_cast<uint16_t>(count);
    mLastLengthOffset = static_cast<uint16_t>(last);
    Reset();
    return true;
}

// Sets only the bytes and the used length; id, item count and cursor still describe the previous
// content until UnMarshall runs.
bool DBMesg::Load(const unsigned char* bytes, size_t length) {
    if (length < kHeaderLength || length > mCapacity) return false;
    std::memcpy(Data(), bytes, length);
    mUsedLength = uint32_t(length);
    return true;
}

void DBMesg::SetReplyConnection(RCConnection* connection) {
    mDestination.SetConnection(nullptr);
    mReplyAddress.SetConnection(connection);
}

bool DBMesg::GetFileId(uint32_t& id) const {
    id = 0;
    // The first item's data is at 16 to 19 and its length at 20, so the image must reach byte 22
    // and that length must be exactly 4.
    if (mItemCount == 0 || mUsedLength < kHeaderLength + 6 || ReadNumber16(kHeaderLength + 4) != 4) return false;
    id = Get32(&Data()[kHeaderLength]);
    return true;
}

void DBMesg::SetFileId(uint32_t id) {
    uint32_t current = 0;
    if (GetFileId(current)) Put32(&Data()[kHeaderLength], id);
}

bool DBMesg::GetKeyPath(HBKey<255>& key) const {
    key.Bytes()[0] = 0;
    uint32_t file = 0;
    constexpr uint32_t at = kHeaderLength + 6;  // the second item's data
    // The smallest second item is an empty key: one length byte and a two-byte length field, hence
    // three bytes from offset 22.
    if (mItemCount < 2 || !GetFileId(file) || mUsedLength < at + 3) return false;
    const uint32_t n = Data()[at] + 1u;
    // The bounds test comes first so that the length field is read inside the used part. For a key
    // of 5 bytes, n is 6, the field is at 28 and the image must reach 30.
    if (at + n + 2 > mUsedLength || ReadNumber16(at + n) != n) return false;
    std::memcpy(key.Bytes(), &Data()[at], n);
    return true;
}

// ---- DBMesgList ----

DBMesgList::~DBMesgList() {
    for (;;) {
        DBMesg* head;
        {
            MutexHolder hold(mMutex);
            head = mHead;
            if (!head) break;
            mHead = head->mNext;
            if (!mHead) mTail = nullptr;
        }
        // Freed outside the mutex, as the message's destructor also releases its connection
        // references.
        delete head;
    }
}

void DBMesgList::AddMessage(DBMesg* message) {
    message->mNext = nullptr;
    MutexHolder hold(mMutex);
    if (mTail)
        mTail->mNext = message;
    else
        mHead = message;
    mTail = message;
}

bool DBMesgList::IsEmpty() const {
    MutexHolder hold(mMutex);
    return mHead == nullptr;
}

// The tail must be the last message of the chain, since its link is overwritten to join the chain
// to the list.
void DBMesgList::PutBack(DBMesg* head, DBMesg* tail) {
    if (!head) return;
    MutexHolder hold(mMutex);
    tail->mNext = mHead;
    mHead = head;
    if (!mTail) mTail = tail;
}

void DBMesgList::ProcessMessages(Handler handler, DBSession* session) {
    DBMesg* chain;
    DBMesg* chainTail;
    {
        // Detaches the whole queue, so handlers run unlocked and may add messages; those wait in
        // the list for a later call.
        MutexHolder hold(mMutex);
        chain = mHead;
        chainTail = mTail;
        mHead = mTail = nullptr;
    }
    DBMesg* keptHead = nullptr;
    DBMesg* keptTail = nullptr;
    while (chain) {
        DBMesg* m = chain;
        chain = m->mNext;
        m->mNext = nullptr;
        // A message kept by an earlier call may have had its cursor moved.
        m->Reset();
        uint32_t fileId = 0;
        DBFileUser* fileUser = session && m->GetFileId(fileId) ? session->GetFileUserFromID(fileId) : nullptr;
        if (!fileUser) {
            delete m;
            continue;
        }
        const uint32_t id = m->GetMesgId();
        // The whole id is compared, so one that still carries a flag bit goes to the handler
        // instead.
        const bool closeRequest = id == kDBAttnMessage || id == kDBAttnTableMessage || id == kDBAttnValueNotice ||
                                  id == kDBAttnCloseFile || id == kDBAttnCloseAllFiles;
        const bool disconnect = id == kDBAttnDisconnect || id == kDBAttnDisconnectWait;
        if (closeRequest || disconnect) {
            DBNotifyPkg package;
            // Items come out last first: the sender must push file id, message text, sender name
            // and value in that order.
            m->Pop(package.mValue);
            m->Pop(package.mSenderName);
            m->Pop(package.mMessage);
            // The hook may close the file: the rest of the queue goes back first.
            PutBack(chain, chain ? chainTail : nullptr);
            PutBack(keptHead, keptTail);
            const unsigned long mesgId = id;
            if (closeRequest)
                fileUser->NotifyCloseRequest(mesgId, package, m->mReplyAddress);
            else
                fileUser->NotifyDisconnect(mesgId, package);
            // The message is in no list by now and is freed only after the hook, which is passed
            // its reply address.
            delete m;
            return;
        }
        if (handler(session, m)) {
            delete m;
            continue;
        }
        if (keptTail)
            keptTail->mNext = m;
        else
            keptHead = m;
        keptTail = m;
    }
    PutBack(keptHead, keptTail);
}

}  // namespace Quarn
