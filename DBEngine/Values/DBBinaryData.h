#pragma once
// The value of a container field: an ordered list of byte streams, each tagged with a
// four-character type code ("JPEG", "SIZE", "FNAM", ...), kept in ascending order of code.
//
// Built in memory, a container holds all its bytes. Stored, its streams sit in a member
// of the table's container library (DBContainerLibrary.h); a container bound to a member
// knows the list of its streams and their sizes, and fetches a stream's bytes only when
// asked. Under a position a container is stored as its stream list under KType, each
// stream's bytes under a four-byte key of its type code, and its digest under KCount.

#include <memory>
#include <vector>

#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "Support/Numbers/Types.h"
#include "Support/Runtime/ByteBuffer.h"
#include "Support/Runtime/CRC.h"

namespace Quarn {

class DBFileUser;
class HBPosition;

class DBBinaryData {
public:
    struct DataStream {
        DataStream() = default;
        // A copy holding all of the source's bytes in memory (read through its reader).
        DataStream(const DataStream& other);
        DataStream& operator=(const DataStream&) = delete;

        // Holds bytes or has a reader on the stored bytes.
        bool IsLoaded() const { return mBuffer.GetLength() != 0 || mBuffer.HasStream(); }
        // The buffer's size once loaded, the size of the stored list before.
        uint32_t GetSize() const { return IsLoaded() ? mBuffer.GetLength() : mStoredSize; }

        QuadChar mType;
        uint32_t mStoredSize = 0;
        ByteBuffer mBuffer;
    };

    // How Save(fileUser, table, access, created) opens the library: a hosted file whose
    // host does the editing (version 6 or lower), a file on the device, a table of an
    // external data source.
    enum AccessType : int { kAccessHosted = 0, kAccessLocal = 1, kAccessExternal = 2 };

    // Limits of the stored form: a 16-bit count of streams, 32-bit sizes.
    static constexpr unsigned long kMaxStreams = 65535;

    // Empty and unbound.
    DBBinaryData();
    // Bound to a library member; reads its stream list at once.
    DBBinaryData(const DBFileUser* fileUser, const HBSerialKey<5>& tableKey, const HBAbstractKey& libraryKey);
    DBBinaryData(const DBBinaryData& other);
    DBBinaryData& operator=(const DBBinaryData& other);
    ~DBBinaryData();

    // A new empty stream of the type before the first stream of an equal or greater code;
    // its position through index. A second stream of a type lands before the first.
    DataStream* AddStream(QuadChar type, unsigned long* index);
    // A stream of the type holding a copy of the bytes: 0, 2 when memory runs out, 14 for
    // more bytes than a stored size can tell.
    int Add(QuadChar type, unsigned long size, const void* bytes);
    // The position of the first stream of the type, -1 when none.
    int GetIndex(QuadChar type) const;
    // The null code outside the list.
    QuadChar GetType(int index) const;
    // 0 outside the list.
    unsigned long GetSize(int index) const;
    unsigned long GetTotalSize() const;
    unsigned long CountStreams() const { return static_cast<unsigned long>(mStreams.size()); }

    // Deletes every stream; the library key becomes KUnknown, the file user and table stay.
    void RemoveAll();
    void SetSpooling(bool spooling) { mSpooling = spooling; }
    bool IsSpooling() const { return mSpooling; }
    // Unbound, or every stream loaded.
    bool IsFullyLoaded() const;
    // Bound, and no stream loaded.
    bool IsFullyUnloaded() const;

    // Makes the stream's bytes available (from the library when bound and not loaded) and
    // points buffer at its buffer, also on error. A stream whose stored bytes disagree
    // with the listed size is refused with 14 and stays unloaded.
    DBError Read(DataStream* stream, ByteBuffer*& buffer) const;
    // The stream's bytes: 10 (data missing) with a null buffer for a position outside the list.
    DBError GetData(int index, ByteBuffer*& buffer) const;
    DBError GetData(QuadChar type, ByteBuffer*& buffer) const { return GetData(GetIndex(type), buffer); }
    // length bytes from offset: 0 for a length of 0, 14 beyond the stream's size.
    int GetData(int index, unsigned long offset, unsigned long length, void* dest) const;

    // The MD5 digest of every stream's type code and bytes in list order; cached only when
    // every stream could be read (bytes missing from it must not pass for the content).
    const CRC& GetCRC() const;
    bool IsCRCValid() const { return mCRCValid; }

    // Orders by total size only: two containers of equal size compare equal.
    static int Compare(const DBBinaryData& a, const DBBinaryData& b);

    // Whether the stored form can hold the container: at most kMaxStreams streams, sizes
    // of 32 bits, no two streams of one type (they would share one stored entry); 14 else.
    DBError CheckStorable() const;
    // Writes the stored form at the position: the list, every loaded stream's bytes (an
    // unloaded stream's stored bytes stay), deletes the entries of types no longer listed,
    // and the digest. 14 for a container CheckStorable refuses, before anything is written.
    DBError Save(HBPosition& position) const;
    // Writes one loaded stream's bytes under the key; nothing for an unloaded stream.
    DBError Write(DataStream* stream, HBPosition& position, const HBAbstractKey& key) const;
    // Reads the stored form at the position. With attach the container is emptied,
    // unbound, and each stream reads its bytes from the entry at the position. Missing
    // list: 10, nothing changed. A list that disagrees with its count, an entry whose
    // bytes disagree with its size (with attach), or a type listed twice: 14, nothing added.
    DBError Load(HBPosition& position, bool attach);
    // Binds the container to a library member and reads its list from the member's list
    // position without loading bytes (the library's GetList calls it).
    DBError Load(const DBFileUser& fileUser, const HBSerialKey<5>& tableKey, const HBAbstractKey& libraryKey,
                 HBPosition& listPosition);
    // When bound, asks the library member for its stream list; a member that cannot be
    // read leaves the container without streams.
    void InitialLoad();
    // Deletes every stream and binds the container to the file user, table and member,
    // then reads the member's list.
    void Reset(const DBFileUser* fileUser, const HBAbstractKey& tableKey, const HBAbstractKey& libraryKey);
    // Loads every unloaded stream from the library; tries all, answers the first error.
    DBError LoadAll();
    // Loads everything into memory and unbinds: the container then outlives its file.
    DBError LoadAllAndDisconnect();

    // Puts the container into the table's library, sharing an identical member or making
    // a new one once every stream is loaded; binds it on success. created tells whether a
    // member was made.
    DBError Save(const DBFileUser& fileUser, const HBSerialKey<5>& tableKey, AccessType access, bool& created);
    // The same with the route chosen by the kind of file and table: a file on the device
    // saves locally, a host of version 6 or lower edits its library itself, a newer host
    // takes the container by upload; a table of an external data source is refused with 3
    // until external sources can take its containers.
    DBError Save(const DBFileUser& fileUser, const HBSerialKey<5>& tableKey);

    // What sends a container to a host that takes containers by upload: the container's
    // bytes (kUploadData), or, for a container whose bytes all still lie in a library, a
    // copy of its own member into the target library (kUploadMember). The host stores it
    // in the table's library and answers the member's key, with 4102 when it already held
    // identical data and now shares it. Registered by the remote layer; none by default,
    // and without one the upload route refuses with 3.
    enum UploadKind : int { kUploadData, kUploadMember };
    using Uploader = DBError (*)(UploadKind kind, const DBBinaryData& container, const DBFileUser& fileUser,
                                 const HBSerialKey<5>& tableKey, HBSerialKey<5>& libraryKey);
    // Registers the uploader (null: none); answers the one registered before.
    static Uploader SetUploader(Uploader uploader);
    // The upload route of Save: binds the container to the host's member on success and
    // on 4102. An unloaded container must come from a base table of a file (100 else);
    // a host that answers no member for a container with streams is refused with 14.
    DBError Upload(const DBFileUser& fileUser, const HBSerialKey<5>& tableKey);

    bool IsBound() const;
    const DBFileUser* GetFileUser() const { return mFileUser; }
    const HBSerialKey<5>& GetTableKey() const { return mTableKey; }
    const HBSerialKey<5>& GetLibraryKey() const { return mLibraryKey; }

    // The four-byte key a stream's bytes are stored under.
    static HBKey<6> StreamKey(QuadChar type);

private:
    void DropStreams();
    DataStream* StreamAt(int index) const;

    std::vector<std::unique_ptr<DataStream>> mStreams;
    const DBFileUser* mFileUser = nullptr;
    HBSerialKey<5> mTableKey;
    HBSerialKey<5> mLibraryKey;
    mutable CRC mCRC;
    mutable uint32_t mTotalSize = 0;
    mutable bool mCRCValid = false;
    bool mSpooling = false;
};

}  // namespace Quarn
