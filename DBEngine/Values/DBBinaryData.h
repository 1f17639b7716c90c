#pragma once
// The value of a container field: an ordered list of byte streams, each tagged with a
// four-character type code ("JPEG", "SIZE", "FNAM", ...), kept in ascending order of code.
// This is the in-memory side only: a container bound to a library member knows the
// member's keys, but reading and storing through the table's container library join it
// with the library; until then a bound container holds no streams of its own.

#include <memory>
#include <vector>

#include "HBAM/Keys/HBKey.h"
#include "Support/Numbers/Types.h"
#include "Support/Runtime/ByteBuffer.h"

namespace Quarn {

class DBFileUser;

class DBBinaryData {
public:
    struct DataStream {
        QuadChar mType;
        ByteBuffer mBuffer;
    };

    // Empty and unbound.
    DBBinaryData();
    DBBinaryData(const DBBinaryData& other);
    DBBinaryData& operator=(const DBBinaryData& other);
    ~DBBinaryData();

    // A new empty stream of the type at its place in the order; its position through index.
    DataStream* AddStream(QuadChar type, unsigned long* index);
    // A stream of the type holding a copy of the bytes: 0, or 2 when memory runs out.
    int Add(QuadChar type, unsigned long size, const void* bytes);
    // The position of the first stream of the type, -1 when none.
    int GetIndex(QuadChar type) const;
    // The null code outside the list.
    QuadChar GetType(int index) const;
    // 0 outside the list.
    unsigned long GetSize(int index) const;
    unsigned long GetTotalSize() const;
    unsigned long CountStreams() const { return static_cast<unsigned long>(mStreams.size()); }

    // The stream's bytes: 10 (data missing) with a null buffer for a position outside the list.
    Error GetData(int index, ByteBuffer*& buffer) const;
    Error GetData(QuadChar type, ByteBuffer*& buffer) const { return GetData(GetIndex(type), buffer); }

    // Deletes every stream; the library key becomes KUnknown, the file user and table stay.
    void RemoveAll();
    // Deletes every stream and binds the container to the file user, table and member.
    void Reset(const DBFileUser* fileUser, const HBAbstractKey& tableKey, const HBAbstractKey& libraryKey);

    // Orders by total size only: two containers of equal size compare equal.
    static int Compare(const DBBinaryData& a, const DBBinaryData& b);

    bool IsBound() const;
    const DBFileUser* GetFileUser() const { return mFileUser; }
    const HBSerialKey<5>& GetTableKey() const { return mTableKey; }
    const HBSerialKey<5>& GetLibraryKey() const { return mLibraryKey; }

private:
    std::vector<std::unique_ptr<DataStream>> mStreams;
    const DBFileUser* mFileUser = nullptr;
    HBSerialKey<5> mTableKey;
    HBSerialKey<5> mLibraryKey;
};

}  // namespace Quarn
