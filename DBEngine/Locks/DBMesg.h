#pragma once
// Engine messages: one notification about a file for one session (records or catalogs
// changed, an index changed, a request to release a record, close or disconnect a file).
// A message keeps its arguments in one byte image, the same in memory and on the back
// channel. All numbers big-endian:
//   0  destination session id (4)   4  reply session id (4)   8  message id (4)
//   12 item count (2)               14 offset of the last item's length field (2)
//   16 items in the order appended: each item's n data bytes followed by n (2 bytes).
// Items are taken back last first. The first item of every message is the file id (a
// 32-bit number), which receivers read in place.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "HBAM/Keys/HBKey.h"
#include "Support/Runtime/Mutex.h"

namespace Quarn {

class DBSession;
class RCConnection;
class SwapIStream;
class SwapOStream;
class unistring;

// Message ids: the low byte is the kind, bits 8 to 11 are flags.
enum : uint32_t {
    kDBAttnRecord = 1,
    kDBAttnCatalogChange = 2,
    kDBAttnCatalogReset = 3,
    kDBAttnIndexChange = 5,
    kDBAttnMessage = 16,
    kDBAttnTableMessage = 32,
    kDBAttnValueNotice = 48,
    kDBAttnCloseFile = 64,
    kDBAttnCloseAllFiles = 80,
    kDBAttnDisconnect = 96,
    kDBAttnDisconnectWait = 112,
    kDBAttnAdd = 0x100,
    kDBAttnModify = 0x200,
    kDBAttnDelete = 0x400,
    kDBAttnHostFileId = 0x800,
};

// The session a message goes to or comes from: its id and, for a session reached through
// a remote connection, that connection (a counted reference).
class DBMesgAddr {
public:
    static const DBMesgAddr sNoAddress;

    DBMesgAddr() = default;
    DBMesgAddr(uint32_t session, RCConnection* connection);
    DBMesgAddr(const DBMesgAddr& other);
    DBMesgAddr& operator=(const DBMesgAddr& other);
    ~DBMesgAddr();

    // The session's id; any connection is dropped.
    void Set(const DBSession& session);
    void Set(uint32_t session, RCConnection* connection);
    void SetConnection(RCConnection* connection);

    uint32_t GetSessionID() const { return mSessionID; }
    RCConnection* GetConnection() const { return mConnection; }

    // The stream form is the session id alone; Read leaves the connection empty (the
    // receiver knows the connection the bytes came on).
    void Write(SwapOStream& stream) const;
    bool Read(SwapIStream& stream);

private:
    uint32_t mSessionID = 0;
    RCConnection* mConnection = nullptr;
};

class DBMesg {
public:
    static constexpr uint32_t kHeaderLength = 16;
    // Capacities of the two shapes: a file id and a key, or a file id, two texts and a value.
    static constexpr uint32_t kKeyNoticeCapacity = 96;
    static constexpr uint32_t kTextNoticeCapacity = 800;
    // Longer texts are cut to this many code units.
    static constexpr uint32_t kMaxTextUnits = 300;

    // Ids 16 to 112 carry a package (texts and a value); every other id carries a key.
    static bool IsTextNotice(uint32_t id) { return id >= kDBAttnMessage && id <= kDBAttnDisconnectWait; }
    static uint32_t CapacityFor(uint32_t id) { return IsTextNotice(id) ? kTextNoticeCapacity : kKeyNoticeCapacity; }

    explicit DBMesg(uint32_t capacity);
    // Copies addresses, id, items and read cursor; the copy is in no list.
    DBMesg(const DBMesg& other);
    DBMesg& operator=(const DBMesg& other);
    ~DBMesg() = default;

    // Back to an empty message; addresses and buffer stay.
    void Clear();

    // Appending an item that does not fit leaves the message unchanged.
    void Push(uint32_t value);
    void Push(unsigned long value) { Push(uint32_t(value)); }
    void Push(long value) { Push(uint32_t(value)); }
    void Push(const unistring& text);
    void Push(const HBAbstractKey& key);

    // Puts the read cursor on the last item.
    void Reset();
    // Each take moves the cursor by one item towards the first, whatever the item's type;
    // once the first has been taken it is taken again. A message without items yields an
    // empty item (0, an empty text, an empty key) and keeps its cursor.
    void Pop(uint32_t& value);
    void Pop(unistring& text);
    // A key item that is not a whole key, or longer than the key can hold, gives an empty key.
    template <unsigned N>
    void Pop(HBKeyStorage<N>& key) {
        PopKey(key, N);
    }

    // Writes the header from the fields.
    void Marshall();
    // Reads the header into the fields: both addresses get their session ids and no
    // connection, and the cursor goes to the last item. An image whose header and item
    // lengths do not exactly make up the used length is refused (false) and the message
    // is left empty.
    bool UnMarshall();
    // Takes a received image (then UnMarshall it): false, and nothing taken, when it is
    // shorter than a header or longer than the capacity.
    bool Load(const unsigned char* bytes, size_t length);

    // The message came over this connection: answers go back through it.
    void SetReplyConnection(RCConnection* connection);

    // The file id, read in place from the first item; false when there is no such item.
    bool GetFileId(uint32_t& id) const;
    // Replaces the file id in place (no change without a first item).
    void SetFileId(uint32_t id);
    // The key of a key notice, read in place from the second item; false when the second
    // item is not a whole key that fits.
    bool GetKeyPath(HBKey<255>& key) const;

    uint32_t GetMesgId() const { return mMesgId; }
    void SetMesgId(uint32_t id) { mMesgId = id; }
    uint16_t GetItemCount() const { return mItemCount; }
    uint32_t GetUsedLength() const { return mUsedLength; }
    uint32_t GetCapacity() const { return mCapacity; }
    const unsigned char* GetBuffer() const { return Data(); }

    DBMesgAddr mDestination;
    DBMesgAddr mReplyAddress;

private:
    friend class DBMesgList;

    // Appends n data bytes; null when they do not fit.
    unsigned char* AppendItem(uint32_t n);
    // The data of the item at the cursor, and moves the cursor; null when there is none.
    const unsigned char* TakeItem(uint32_t& n);
    void PopKey(HBAbstractKey& key, unsigned capacity);
    uint32_t ReadNumber16(uint32_t offset) const;
    void SetEmpty();

    uint32_t mMesgId = 0;
    uint16_t mItemCount = 0;
    uint16_t mLastLengthOffset = kHeaderLength;
    uint32_t mUsedLength = kHeaderLength;
    uint16_t mItemsLeft = 0;
    uint16_t mReadPosition = kHeaderLength;
    uint32_t mCapacity;
    // A key notice's image lives in the message itself: a lock release tells its watchers
    // with one such message each, made and dropped for every record of a commit. Larger
    // capacities go to the heap; a message keeps the larger store once it has one.
    std::unique_ptr<unsigned char[]> mHeap;
    unsigned char mInline[kKeyNoticeCapacity] = {};
    DBMesg* mNext = nullptr;

    unsigned char* Data() { return mHeap ? mHeap.get() : mInline; }
    const unsigned char* Data() const { return mHeap ? mHeap.get() : mInline; }
};

// A session's queue of messages, first in first out; it owns what it holds. Filled from
// any thread, emptied by the thread that processes the session's notifications.
class DBMesgList {
public:
    // Handles one message: true when done with it (it is freed), false to keep it queued.
    using Handler = bool (*)(DBSession* session, DBMesg* message);

    DBMesgList() = default;
    DBMesgList(const DBMesgList&) = delete;
    DBMesgList& operator=(const DBMesgList&) = delete;
    ~DBMesgList();

    // Appends the message, which the list then owns.
    void AddMessage(DBMesg* message);
    // Delivers what is queued now: attention messages (16 to 80) to the file user's close
    // request, 96 and 112 to its disconnect handling, others to the handler. A message
    // whose file the session does not have is dropped. A close request or disconnect ends
    // the call, with the messages not yet processed back in the list first, since the hook
    // may close the file. Kept messages go back in front, in their order.
    void ProcessMessages(Handler handler, DBSession* session);
    bool IsEmpty() const;

private:
    // Puts a chain in front of what the list holds.
    void PutBack(DBMesg* head, DBMesg* tail);

    mutable Mutex mMutex;
    DBMesg* mHead = nullptr;  // guarded by mMutex
    DBMesg* mTail = nullptr;  // guarded by mMutex
};

}  // namespace Quarn
