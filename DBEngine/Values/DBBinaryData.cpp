/*
 * Keeps a sorted list of typed byte streams and moves it between memory, a position and a table's
 * container library. Streams enter through AddStream, which keeps the order that CheckStorable and
 * the stored list rely on. A container bound to a library member starts with types and sizes only,
 * and Read is the one place that fetches bytes from the library. The total size and the digest are
 * cached together under mCRCValid, so a change to the list clears that flag. The Save and Upload
 * routes set the new binding last, after the store has succeeded.
 */
#include "DBEngine/Values/DBBinaryData.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <new>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/Values/DBContainerLibrary.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Streams/HBCharStreams.h"
#include "Support/Runtime/BlobProxy.h"

namespace Quarn {

namespace {
constexpr int kOutOfMemory = 2;
constexpr int kDataMissing = 10;
constexpr int kOutOfRange = 14;
constexpr int kFileMissing = 100;
constexpr int kReadFailed = 20000;
constexpr int kWriteFailed = 20410;
// A host that keeps an identical container already shares it: a success.
constexpr int kAlreadyStored = 4102;

constexpr uint32_t kDigestPiece = 1024;
// Four bytes of type code followed by four bytes of size.
constexpr size_t kListEntry = 8;
// The largest list Load accepts: 2 + 8 * 65535 = 524282 bytes.
constexpr size_t kMaxListBytes = 2 + kListEntry * DBBinaryData::kMaxStreams;

std::atomic<DBContainerLibraryMaker> sLibraryMaker{nullptr};
std::atomic<DBBinaryData::Uploader> sUploader{nullptr};

// The records of a table of an external data source, and with them its container
// library, live in the working file.
bool IsExternalTable(const DBFileUser& fileUser, const HBSerialKey<5>& tableKey) {
    // A table without a proxy counts as not external, so ReadMode opens its library with
    // kAccessNone.
    const DBTableProxy* proxy = fileUser.GetTableProxy(tableKey);
    return proxy && proxy->GetForeignDataSource() != nullptr;
}

DBContainerLibrary::AccessMode ReadMode(const DBFileUser& fileUser, const HBSerialKey<5>& tableKey) {
    return IsExternalTable(fileUser, tableKey) ? DBContainerLibrary::kAccessTemporary : DBContainerLibrary::kAccessNone;
}

// Type codes order as unsigned 32-bit numbers of their characters in reading order.
uint32_t OrderOf(QuadChar type) {
    // The uint8_t casts keep a character above 127 from being sign-extended over the other bytes,
    // and widening to 32 bits comes before the shift. "JPEG" gives 0x4A504547 and "SIZE" gives
    // 0x53495A45, so JPEG sorts first.
    return uint32_t(uint8_t(type.At(0))) << 24 | uint32_t(uint8_t(type.At(1))) << 16 |
           uint32_t(uint8_t(type.At(2))) << 8 | uint8_t(type.At(3));
}

// Writes the most significant byte first whatever the machine's own order, so 258 becomes 0, 0, 1,
// 2. GetBig32 must stay its exact inverse, since Save writes the list sizes with one and Load
// reads them with the other.
void PutBig32(unsigned char* at, uint32_t value) {
    at[0] = static_cast<unsigned char>(value >> 24);
    at[1] = static_cast<unsigned char>(value >> 16);
    at[2] = static_cast<unsigned char>(value >> 8);
    at[3] = static_cast<unsigned char>(value);
}

uint32_t GetBig32(const unsigned char* at) {
    return uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | at[3];
}

QuadChar TypeOf(const unsigned char* at) {
    return QuadChar(QuadChar::Pack(char(at[0]), char(at[1]), char(at[2]), char(at[3])));
}

// Streams every byte of the buffer into out, in pieces; false when a piece cannot be had.
bool CopyBytes(ByteBuffer& buffer, std::ostream& out) {
    const uint32_t length = buffer.GetLength();
    for (uint32_t from = 0; from < length;) {
        uint32_t count = length - from;
        // count goes in as the bytes still wanted and comes back as the bytes at hand. If the
        // first piece of a 3000-byte buffer offers 2048, the next round asks for the remaining
        // 952. A count of 0 has to end the loop, or from would never advance.
        const unsigned char* piece = buffer.GetUnitPointerInternal(from, &count);
        if (!piece || count == 0) return false;
        out.write(reinterpret_cast<const char*>(piece), std::streamsize(count));
        if (!out) return false;
        from += count;
    }
    return true;
}
}  // namespace

// Answers the previous maker, so a caller can put it back later.
DBContainerLibraryMaker SetContainerLibraryMaker(DBContainerLibraryMaker maker) { return sLibraryMaker.exchange(maker); }

std::unique_ptr<DBContainerLibrary> MakeContainerLibrary(const DBFileUser& fileUser, const HBSerialKey<5>& tableKey,
                                                         DBContainerLibrary::AccessMode mode) {
    // The pointer is loaded once into a local, so the maker tested is the maker called even if
    // another is registered in between.
    const DBContainerLibraryMaker maker = sLibraryMaker.load();
    return maker ? maker(fileUser, tableKey, mode) : nullptr;
}

DBBinaryData::DataStream::DataStream(const DataStream& other) : mType(other.mType), mStoredSize(other.mStoredSize) {
    // A source that is a window over a reader is read through it; what cannot be read
    // leaves the copy unloaded with the listed size, never holding part of the bytes.
    if (other.mBuffer.GetLength() != 0 && mBuffer.Set(other.mBuffer, 0, other.mBuffer.GetLength()) != 0)
        mBuffer.Reset(nullptr, 0);
    // With no bytes copied, GetSize has only mStoredSize to answer from, so the copy takes over
    // whatever size the source reports.
    if (mBuffer.GetLength() == 0) mStoredSize = other.GetSize();
}

// The type JPEG is stored under the six bytes 5, 4, 'J', 'P', 'E', 'G'. Save recognizes stream
// entries by the same first two bytes, so both places must change together.
HBKey<6> DBBinaryData::StreamKey(QuadChar type) {
    return HBKey<6>(std::in_place, 5, 4, type.At(0), type.At(1), type.At(2), type.At(3));
}

// KUnknown in mLibraryKey is what IsBound reads as unbound, so both keys are set before anything
// else looks at them.
DBBinaryData::DBBinaryData() {
    mTableKey = KUnknown;
    mLibraryKey = KUnknown;
}

DBBinaryData::DBBinaryData(const DBFileUser* fileUser, const HBSerialKey<5>& tableKey, const HBAbstractKey& libraryKey)
    : DBBinaryData() {
    Reset(fileUser, tableKey, libraryKey);
}

DBBinaryData::DBBinaryData(const DBBinaryData& other) : DBBinaryData() { *this = other; }

// Copies the streams deeply but shares the file user, which is a plain pointer this class does not
// own. A stream not yet loaded stays unloaded in the copy and is fetched later through the copied
// binding.
DBBinaryData& DBBinaryData::operator=(const DBBinaryData& other) {
    if (this == &other) return *this;
    RemoveAll();
    mStreams.reserve(other.mStreams.size());
    for (const auto& stream : other.mStreams) mStreams.push_back(std::make_unique<DataStream>(*stream));
    mFileUser = other.mFileUser;
    mTableKey = other.mTableKey;
    mLibraryKey = other.mLibraryKey;
    // The digest, the size and their flag are copied after RemoveAll, which would otherwise clear
    // them again.
    mCRC = other.mCRC;
    mTotalSize = other.mTotalSize;
    mCRCValid = other.mCRCValid;
    mSpooling = other.mSpooling;
    return *this;
}

DBBinaryData::~DBBinaryData() = default;

// Leaves the binding alone, unlike RemoveAll, so callers can refill the list for the same member.
// The cached size and digest go with the streams they described.
void DBBinaryData::DropStreams() {
    mStreams.clear();
    mTotalSize = 0;
    mCRCValid = false;
}

DBBinaryData::DataStream* DBBinaryData::StreamAt(int index) const {
    // The test for a negative index comes before the cast, which would turn -1 into a huge number.
    // GetIndex answers -1 for a missing type, and GetData passes that straight in.
    if (index < 0 || static_cast<size_t>(index) >= mStreams.size()) return nullptr;
    return mStreams[static_cast<size_t>(index)].get();
}

// With FNAM and SIZE present, adding JPEG gives index 1, and adding a second JPEG gives index 1
// again, ahead of the first. The returned pointer stays good when the vector grows, because the
// vector holds pointers to the streams; it ends when the stream is removed.
DBBinaryData::DataStream* DBBinaryData::AddStream(QuadChar type, unsigned long* index) {
    const uint32_t order = OrderOf(type);
    const auto place = std::lower_bound(mStreams.begin(), mStreams.end(), order,
                                        [](const auto& s, uint32_t o) { return OrderOf(s->mType) < o; });
    const size_t at = static_cast<size_t>(place - mStreams.begin());
    auto stream = std::make_unique<DataStream>();
    stream->mType = type;
    DataStream* added = stream.get();
    mStreams.insert(mStreams.begin() + static_cast<std::ptrdiff_t>(at), std::move(stream));
    if (index) *index = static_cast<unsigned long>(at);
    mCRCValid = false;
    return added;
}

int DBBinaryData::Add(QuadChar type, unsigned long size, const void* bytes) {
    // Where unsigned long has 64 bits, the cast below would turn 4294967297 into 1 and store a
    // single byte, so larger sizes are refused before a stream is added.
    if (size > std::numeric_limits<uint32_t>::max()) return kOutOfRange;
    unsigned long index = 0;
    DataStream* stream = AddStream(type, &index);
    int code = stream->mBuffer.Set(static_cast<const char*>(bytes), static_cast<uint32_t>(size));
    // A stream whose bytes could not be copied is not left behind half made.
    if (code != 0) mStreams.erase(mStreams.begin() + static_cast<std::ptrdiff_t>(index));
    return code;
}

int DBBinaryData::GetIndex(QuadChar type) const {
    for (size_t i = 0; i < mStreams.size(); ++i)
        if (mStreams[i]->mType == type) return static_cast<int>(i);
    return -1;
}

QuadChar DBBinaryData::GetType(int index) const {
    const DataStream* stream = StreamAt(index);
    return stream ? stream->mType : QuadChar();
}

unsigned long DBBinaryData::GetSize(int index) const {
    const DataStream* stream = StreamAt(index);
    return stream ? stream->GetSize() : 0;
}

unsigned long DBBinaryData::GetTotalSize() const {
    // The stored sum is used only while the digest is valid. Otherwise it is added up afresh, with
    // listed sizes standing in for streams not yet loaded.
    if (mCRCValid) return mTotalSize;
    unsigned long total = 0;
    for (const auto& stream : mStreams) total += stream->GetSize();
    mTotalSize = total;
    return total;
}

void DBBinaryData::RemoveAll() {
    DropStreams();
    mLibraryKey = KUnknown;
}

bool DBBinaryData::IsBound() const { return mLibraryKey != KUnknown; }

bool DBBinaryData::IsFullyLoaded() const {
    // Without a binding there is no library to fetch from, so what is in memory counts as
    // everything. In a bound container, an empty stream without a reader counts as not loaded, and
    // LoadAll asks for it again each time.
    if (!IsBound()) return true;
    return std::all_of(mStreams.begin(), mStreams.end(), [](const auto& s) { return s->IsLoaded(); });
}

bool DBBinaryData::IsFullyUnloaded() const {
    if (!IsBound()) return false;
    // A bound container with no streams passes this test as well as IsFullyLoaded.
    return std::none_of(mStreams.begin(), mStreams.end(), [](const auto& s) { return s->IsLoaded(); });
}

// The method is const, yet it fills the stream's buffer, which is how the other const methods can
// load on demand. Each fetch makes a library object of its own, which is gone when the method
// returns.
DBError DBBinaryData::Read(DataStream* stream, ByteBuffer*& buffer) const {
    buffer = &stream->mBuffer;
    // An unloaded stream of an unbound container is answered as a success with an empty buffer.
    if (stream->IsLoaded() || !IsBound()) return DBError();
    if (!mFileUser) return kFileMissing;
    std::unique_ptr<DBContainerLibrary> library = MakeContainerLibrary(*mFileUser, mTableKey, ReadMode(*mFileUser, mTableKey));
    if (!library) return kNoContainerLibrary;
    DBError result = library->GetData(mLibraryKey, stream->mType, stream->mBuffer, mSpooling);
    // An empty stream is stored without an entry: its absence is its content.
    if (result == kDataMissing && stream->mStoredSize == 0) result = DBError();
    // The bytes must be those the list announced: anything else is a damaged member.
    if (result == 0 && stream->mBuffer.GetLength() != stream->mStoredSize) result = kOutOfRange;
    // Emptying the buffer makes IsLoaded false again, so GetSize returns to the listed size and a
    // later Read tries once more.
    if (result != 0) stream->mBuffer.Reset(nullptr, 0);
    return result;
}

DBError DBBinaryData::GetData(int index, ByteBuffer*& buffer) const {
    DataStream* stream = StreamAt(index);
    if (!stream) {
        buffer = nullptr;
        return kDataMissing;
    }
    return Read(stream, buffer);
}

int DBBinaryData::GetData(int index, unsigned long offset, unsigned long length, void* dest) const {
    ByteBuffer* buffer = nullptr;
    // Returning here also protects the lines below from the null buffer that comes with an index
    // outside the list.
    if (DBError e = GetData(index, buffer); e != 0) return e;
    if (length == 0) return 0;
    // The offset is tested first so that the subtraction cannot wrap. For a 10-byte stream, offset
    // 8 and length 4 fail because 4 is more than the 2 bytes left.
    if (offset > buffer->GetLength() || length > buffer->GetLength() - offset) return kOutOfRange;
    return buffer->Get(static_cast<char*>(dest), static_cast<uint32_t>(offset), static_cast<uint32_t>(length));
}

// Loads each stream it needs, so a call on a bound container can read from the library. A failure
// does not show in the result; callers who care must ask IsCRCValid afterwards.
const CRC& DBBinaryData::GetCRC() const {
    if (mCRCValid) return mCRC;
    CRCContext context;
    context.Initialize();
    unsigned long total = 0;
    bool whole = true;
    for (const auto& stream : mStreams) {
        const char type[4] = {stream->mType.At(0), stream->mType.At(1), stream->mType.At(2), stream->mType.At(3)};
        context.Update(type, sizeof type);
        ByteBuffer* buffer = nullptr;
        if (Read(stream.get(), buffer) != 0) {
            whole = false;
            continue;
        }
        const uint32_t length = buffer->GetLength();
        for (uint32_t from = 0; from < length;) {
            // The piece size affects only how the bytes are fed in, not the digest, since the
            // context carries its state from one Update to the next.
            uint32_t count = std::min(kDigestPiece, length - from);
            const unsigned char* piece = buffer->GetUnitPointerInternal(from, &count);
            if (!piece || count == 0) {
                whole = false;
                break;
            }
            context.Update(piece, count);
            from += count;
            total += count;
        }
    }
    // Finalize stands first in the condition so that it runs even when a stream could not be read.
    whole = context.Finalize(mCRC) && whole;
    mTotalSize = total;
    mCRCValid = whole;
    return mCRC;
}

int DBBinaryData::Compare(const DBBinaryData& a, const DBBinaryData& b) {
    if (&a == &b) return 0;
    const unsigned long x = a.GetTotalSize(), y = b.GetTotalSize();
    return x < y ? -1 : x > y ? 1 : 0;
}

DBError DBBinaryData::CheckStorable() const {
    if (mStreams.size() > kMaxStreams) return kOutOfRange;
    for (size_t i = 1; i < mStreams.size(); ++i)
        if (mStreams[i]->mType == mStreams[i - 1]->mType) return kOutOfRange;  // sorted: equal codes adjoin
    return DBError();
}

DBError DBBinaryData::Write(DataStream* stream, HBPosition& position, const HBAbstractKey& key) const {
    // Success without writing: the stream's bytes may already lie under this key, and an empty
    // write would destroy them.
    if (!stream->IsLoaded()) return DBError();
    bool whole = false;
    {
        // The inner block ends the output stream's life before the entry may be deleted below.
        HBCharOStream out(position, key);
        whole = CopyBytes(stream->mBuffer, out);
        if (whole && !out.Flush()) return kWriteFailed;
    }
    // Bytes that could not all be read are not left stored as if they were the stream's.
    if (!whole) {
        position.Delete(key);
        return kReadFailed;
    }
    return DBError();
}

// Writes in a fixed order: stream bytes, then the list, then removal of stale entries, then the
// digest. An error returns at once and does not undo what was already written.
DBError DBBinaryData::Save(HBPosition& position) const {
    if (DBError e = CheckStorable(); e != 0) return e;
    try {
        // Two streams make a list of 2 + 8 * 2 = 18 bytes.
        std::string list(2 + kListEntry * mStreams.size(), '\0');
        auto* at = reinterpret_cast<unsigned char*>(list.data());
        // The count is written high byte first, so 258 streams give 1 and 2. CheckStorable has
        // already limited it to 65535, which two bytes can hold.
        at[0] = static_cast<unsigned char>(mStreams.size() >> 8);
        at[1] = static_cast<unsigned char>(mStreams.size());
        at += 2;
        for (const auto& stream : mStreams) {
            for (int c = 0; c < 4; ++c) at[c] = static_cast<unsigned char>(stream->mType.At(c));
            PutBig32(at + 4, stream->GetSize());
            at += kListEntry;
        }
        // The bytes first: a list is never stored naming bytes that did not get there.
        for (const auto& stream : mStreams) {
            const HBKey<6> key = StreamKey(stream->mType);
            // An empty stream has no entry: one left from earlier bytes would disagree.
            if (stream->GetSize() == 0) {
                if (position.Get(key) != HBPosition::kNoEntry && !position.Delete(key)) return kWriteFailed;
                continue;
            }
            if (DBError e = Write(stream.get(), position, key); e != 0) return e;
        }
        {
            HBCharOStream out(position, KType);
            out.write(list.data(), std::streamsize(list.size()));
            if (!out || !out.Flush()) return kWriteFailed;
        }
        // Entries of types the container no longer holds go; everything else stays.
        std::vector<HBKey<6>> stale;
        HBPosition walk(position);
        walk.GetBegin();
        HBKeyStorage<255> key;
        NullBlobProxy sink;
        while (walk.GetNext(key, sink) != HBPosition::kNoEntry) {
            const unsigned char* k = key.Bytes();
            // Other entries at the position, such as the list itself, do not start with 5, 4 and
            // must survive.
            if (k[0] != 5 || k[1] != 4) continue;
            const QuadChar type = TypeOf(k + 2);
            if (GetIndex(type) < 0) stale.push_back(StreamKey(type));
        }
        for (const auto& k : stale)
            if (!position.Delete(k)) return kWriteFailed;
        const CRC& digest = GetCRC();
        if (!position.Put(KCount, digest.mBytes, sizeof digest.mBytes)) return kWriteFailed;
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
    return DBError();
}

// Works in two phases: the whole list is checked into local entries first, and streams are added
// only once nothing in it is refused. Without attach, the streams are added to those already
// present, so the four-argument Load empties the container beforehand.
DBError DBBinaryData::Load(HBPosition& position, bool attach) {
    // The old content goes before the list is read, so a failed load with attach leaves the
    // container empty and unbound.
    if (attach) {
        DropStreams();
        mFileUser = nullptr;
        mTableKey = KUnknown;
        mLibraryKey = KUnknown;
    }
    struct Entry {
        QuadChar type;
        uint32_t size;
        std::unique_ptr<HBCharIStream> reader;
    };
    std::vector<Entry> entries;
    try {
        HBCharIStream in(position, KType);
        if (in.Kind() == HBCharIStreamBuffer::kAbsent) return kDataMissing;
        const uint64_t length = in.SizeOf();
        // The bounds are tested before the string is allocated, so a damaged length cannot ask for
        // an arbitrary amount of memory. At least 2 bytes are needed to read the count.
        if (length < 2 || length > kMaxListBytes) return kOutOfRange;
        std::string list(static_cast<size_t>(length), '\0');
        in.read(list.data(), std::streamsize(list.size()));
        if (static_cast<uint64_t>(in.gcount()) != length || in.GetError() != 0) return kOutOfRange;
        const auto* at = reinterpret_cast<const unsigned char*>(list.data());
        const size_t count = size_t(at[0]) << 8 | at[1];
        // Exactly the entries the count announces: a short or long list is damaged.
        if (length != 2 + kListEntry * count) return kOutOfRange;
        at += 2;
        entries.reserve(count);
        for (size_t i = 0; i < count; ++i, at += kListEntry) {
            const QuadChar type = TypeOf(at);
            const uint32_t size = GetBig32(at + 4);
            for (const Entry& e : entries)
                if (e.type == type) return kOutOfRange;  // two streams cannot share one entry
            Entry entry{type, size, nullptr};
            if (attach) {
                entry.reader = std::make_unique<HBCharIStream>(position, StreamKey(type));
                const bool absent = entry.reader->Kind() == HBCharIStreamBuffer::kAbsent;
                // A missing entry is accepted only for a listed size of 0, matching Save, which
                // writes no entry for an empty stream.
                if (entry.reader->GetError() != 0 || entry.reader->SizeOf() != size || (absent && size != 0))
                    return kOutOfRange;
                if (absent) entry.reader.reset();
            }
            entries.push_back(std::move(entry));
        }
        // The vector grows here, inside the try, where running out of memory still answers 2 with
        // no stream added.
        mStreams.reserve(mStreams.size() + entries.size());
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
    for (Entry& e : entries) {
        DataStream* stream = AddStream(e.type, nullptr);
        stream->mStoredSize = e.size;
        // release gives up this function's ownership of the reader as it is handed to the buffer,
        // which then reads the stored bytes through it.
        if (e.reader && stream->mBuffer.Reset(e.reader.release(), 0) != 0) {
            stream->mBuffer.Reset(nullptr, 0);
        }
        // The sum is kept along the way because GetTotalSize trusts it once a stored digest is
        // accepted below.
        mTotalSize += e.size;
    }
    // A digest counts only at its exact size: a longer value cut to 16 bytes is no digest.
    unsigned char digest[sizeof mCRC.mBytes + 1] = {};
    uint32_t size = 0;
    if (position.Get(KCount, digest, size, sizeof digest) == HBPosition::kValue && size == sizeof mCRC.mBytes) {
        std::copy(digest, digest + sizeof mCRC.mBytes, mCRC.mBytes);
        // This has to follow the AddStream calls, each of which clears the flag.
        mCRCValid = true;
    }
    return DBError();
}

DBError DBBinaryData::Load(const DBFileUser& fileUser, const HBSerialKey<5>& tableKey, const HBAbstractKey& libraryKey,
                           HBPosition& listPosition) {
    // The key is copied before the container changes, so a caller may pass a reference to a key
    // held by this container.
    const HBSerialKey<5> member = [&] {
        HBSerialKey<5> k;
        k = libraryKey;
        return k;
    }();
    DropStreams();
    mFileUser = &fileUser;
    mTableKey = tableKey;
    mLibraryKey = member;
    DBError result = Load(listPosition, false);
    // On failure the binding stays and only the streams go.
    if (result != 0) DropStreams();
    return result;
}

void DBBinaryData::InitialLoad() {
    if (!IsBound() || !mFileUser) return;
    std::unique_ptr<DBContainerLibrary> library = MakeContainerLibrary(*mFileUser, mTableKey, ReadMode(*mFileUser, mTableKey));
    if (!library) return;
    const HBSerialKey<5> member = mLibraryKey;
    if (library->GetList(member, *this) != 0) {
        DropStreams();
        // GetList works on this container and may have changed its key, so the binding is put
        // back: a member that cannot be read leaves a container that is bound but has no streams.
        mLibraryKey = member;
    }
}

void DBBinaryData::Reset(const DBFileUser* fileUser, const HBAbstractKey& tableKey, const HBAbstractKey& libraryKey) {
    // The old streams are dropped here because InitialLoad returns early without a file user, a
    // member or a library, and they would otherwise appear under the new binding.
    DropStreams();
    mFileUser = fileUser;
    mTableKey = tableKey;
    mLibraryKey = libraryKey;
    InitialLoad();
}

DBError DBBinaryData::LoadAll() {
    if (IsFullyLoaded()) return DBError();
    if (!mFileUser) return kFileMissing;
    DBError first;
    for (const auto& stream : mStreams) {
        if (stream->IsLoaded()) continue;
        ByteBuffer* buffer = nullptr;
        DBError e = Read(stream.get(), buffer);
        // Later failures do not replace the first one, and the loop goes on so that as many
        // streams as possible end up loaded.
        if (e != 0 && first == 0) first = e;
    }
    return first;
}

DBError DBBinaryData::LoadAllAndDisconnect() {
    // For an unbound container this succeeds at once, but its streams may still have readers from
    // a Load with attach, so the loop below runs for it too.
    if (DBError e = LoadAll(); e != 0) return e;
    for (const auto& stream : mStreams) {
        if (!stream->mBuffer.HasStream()) continue;
        if (stream->mBuffer.LoadFromStream() != 0 || stream->mBuffer.GetLength() != stream->mStoredSize) {
            stream->mBuffer.Reset(nullptr, 0);
            return kReadFailed;
        }
    }
    // The binding is given up only after every reader has been turned into bytes in memory; an
    // earlier return leaves it in place so the streams can be fetched again.
    mFileUser = nullptr;
    mTableKey = KUnknown;
    mLibraryKey = KUnknown;
    mSpooling = false;
    return DBError();
}

// Looks for an identical member first and raises its reference count by 1; otherwise it makes a
// new member. An empty container that matches nothing stores nothing and ends with the key
// KUnknown, which is unbound.
DBError DBBinaryData::Save(const DBFileUser& fileUser, const HBSerialKey<5>& tableKey, AccessType access,
                           bool& created) {
    created = false;
    if (DBError e = CheckStorable(); e != 0) return e;
    const DBContainerLibrary::AccessMode mode = access == kAccessHosted  ? DBContainerLibrary::kAccessNone
                                                : access == kAccessLocal ? DBContainerLibrary::kAccessDirect
                                                                         : DBContainerLibrary::kAccessTemporary;
    std::unique_ptr<DBContainerLibrary> library = MakeContainerLibrary(fileUser, tableKey, mode);
    if (!library) return kNoContainerLibrary;
    // With hosted access the library is not opened for editing, so Commit and Abort are skipped as
    // well.
    const bool editing = access != kAccessHosted;
    if (editing)
        if (DBError e = library->Open(); e != 0) return e;
    HBSerialKey<5> key;
    key = KUnknown;
    DBError result;
    if (library->Lookup(*this, key)) {
        result = library->AdjustReferenceCount(key, 1);
    } else if (!mStreams.empty()) {
        // A new member holds every byte: streams still in another library are fetched
        // first, so that none is written as missing.
        result = LoadAll();
        if (result == 0) result = library->CreateMember(*this, key);
        if (result == 0) created = true;
    }
    if (result == 0 && editing) result = library->Commit();
    if (result != 0) {
        if (editing) library->Abort();
        // A failed Commit can come after a member was made, so the flag is taken back along with
        // the edit.
        created = false;
        return result;
    }
    mFileUser = &fileUser;
    mTableKey = tableKey;
    mLibraryKey = key;
    return DBError();
}

DBError DBBinaryData::Save(const DBFileUser& fileUser, const HBSerialKey<5>& tableKey) {
    if (!sLibraryMaker.load()) return kNoContainerLibrary;
    // An external source writes no container to its SQL table: nothing is stored that it
    // would not send.
    if (IsExternalTable(fileUser, tableKey)) return DBTableProxy::kUnavailable;
    const DBFile* file = fileUser.GetDatabaseFile();
    if (!file) return kFileMissing;
    bool created = false;
    const int32_t header = file->GetHeaderType();
    if (header == 4 || header == 5) return Save(fileUser, tableKey, kAccessLocal, created);
    // Version 6 goes by the hosted route and version 7 by upload.
    if (file->GetRemoteHostVersion() <= 6) return Save(fileUser, tableKey, kAccessHosted, created);
    return Upload(fileUser, tableKey);
}

DBBinaryData::Uploader DBBinaryData::SetUploader(Uploader uploader) { return sUploader.exchange(uploader); }

DBError DBBinaryData::Upload(const DBFileUser& fileUser, const HBSerialKey<5>& tableKey) {
    // Refused rather than stored somewhere the host does not look.
    const Uploader uploader = sUploader.load();
    if (!uploader) return kNoContainerLibrary;
    if (DBError e = CheckStorable(); e != 0) return e;
    HBSerialKey<5> key;
    key = KUnknown;
    DBError result;
    // Only a bound container can be fully unloaded, so one built in memory takes the data route. A
    // single loaded stream is enough to choose that route too.
    if (IsFullyUnloaded()) {
        // The bytes are copied from the member the container is bound to, which must be
        // one of a table's library.
        if (!mFileUser || !DBTableAlias::IsBaseTable(mTableKey)) return kFileMissing;
        result = uploader(kUploadMember, *this, fileUser, tableKey, key);
    } else {
        result = uploader(kUploadData, *this, fileUser, tableKey, key);
    }
    if (result != 0 && result != kAlreadyStored) return result;
    // A value bound to no member would store a reference to nothing: its streams lost.
    if (key == KUnknown && !mStreams.empty()) return kOutOfRange;
    // The host has already stored the container at this point, so having no library to notify is
    // not an error.
    if (std::unique_ptr<DBContainerLibrary> library =
            MakeContainerLibrary(fileUser, tableKey, DBContainerLibrary::kAccessNone))
        library->NotifyListChange();
    mFileUser = &fileUser;
    mTableKey = tableKey;
    mLibraryKey = key;
    return DBError();
}

}  // namespace Quarn
