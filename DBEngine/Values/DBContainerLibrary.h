#pragma once
// Where the streams of a container go when a value holding them is stored: the table's
// container library, a catalog of shared, reference-counted container objects that stores
// identical containers once. The library registers a maker here; a container asks it for
// the library of a table to read its stream list and bytes from a member, and to put
// itself into the library. Without a maker there is no library: a container holding
// streams cannot be stored, and storing it fails rather than writing a value that has
// lost its streams.

#include <memory>

#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "Support/Numbers/Types.h"

namespace Quarn {

class ByteBuffer;
class DBBinaryData;
class DBFileUser;

using DBContainerSaver = DBError (*)(DBBinaryData& container, const DBFileUser& fileUser,
                                     const HBSerialKey<5>& tableKey);

// The error of storing a container's streams with no library to take them.
inline constexpr int kNoContainerLibrary = 3;

// Registers the saver (null: none); answers the one registered before. Without a saver a
// stored value puts its container through DBBinaryData::Save.
DBContainerSaver SetContainerSaver(DBContainerSaver saver);

// One table's container library as a container uses it.
class DBContainerLibrary {
public:
    // How the library is opened: no access mode set and no edit of the catalog (a host of
    // version 6 or lower does the editing), straight to the database file, or into the
    // temporary file (a table of an external data source).
    enum AccessMode : int { kAccessNone = 0, kAccessDirect = 2, kAccessTemporary = 3 };

    virtual ~DBContainerLibrary() = default;

    // Opens the library catalog for editing; Commit and Abort end that edit.
    virtual DBError Open() = 0;
    virtual DBError Commit() = 0;
    virtual void Abort() = 0;
    // A member holding the same streams as the container (same types in the same order,
    // same bytes), found through its digest and confirmed by the bytes; its key.
    virtual bool Lookup(const DBBinaryData& container, HBSerialKey<5>& key) const = 0;
    // Adds delta to the member's reference count.
    virtual DBError AdjustReferenceCount(const HBAbstractKey& member, long delta) = 0;
    // Makes a new member holding the container's stored form (DBBinaryData::Save of a
    // position), with a reference count of 1, committed; its key. The container is fully
    // loaded. On failure the member's edit is aborted and nothing of it stays.
    virtual DBError CreateMember(const DBBinaryData& container, HBSerialKey<5>& key) = 0;
    // Reads the member's stream list into the container by the four-argument
    // DBBinaryData::Load with the member's list position; 10 when the member has none.
    virtual DBError GetList(const HBAbstractKey& member, DBBinaryData& container) const = 0;
    // Resets the buffer onto a reader of the member's stream of that type and, unless
    // spooling, loads it whole; 10 when the member has no such stream.
    virtual DBError GetData(const HBAbstractKey& member, QuadChar type, ByteBuffer& buffer, bool spool) const = 0;
    // Tells the file user that the library's list changed.
    virtual void NotifyListChange() = 0;
};

// Makes the library of a base table for a file user, opened with an access mode; null
// when the table has none.
using DBContainerLibraryMaker = std::unique_ptr<DBContainerLibrary> (*)(const DBFileUser& fileUser,
                                                                        const HBSerialKey<5>& tableKey,
                                                                        DBContainerLibrary::AccessMode mode);

// Registers the maker (null: none); answers the one registered before.
DBContainerLibraryMaker SetContainerLibraryMaker(DBContainerLibraryMaker maker);
// The library of the table, or null when no maker is registered or it makes none.
std::unique_ptr<DBContainerLibrary> MakeContainerLibrary(const DBFileUser& fileUser, const HBSerialKey<5>& tableKey,
                                                         DBContainerLibrary::AccessMode mode);

}  // namespace Quarn
