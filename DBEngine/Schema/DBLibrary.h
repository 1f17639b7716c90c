#pragma once
// The container library: where the streams of container values are kept, one library per
// base table and one for the file (container objects that belong to no table). A record
// stores only the key of a library member; each member holds one container value and the
// number of references to it, so identical values are stored once. A value is found again
// by its 16-byte digest through the library's digest index, and a digest match counts only
// when the stored streams have the same types and bytes.
//
// Under a member's node: KType (the stream list: a 16-bit count, then per stream its four
// type bytes and its 32-bit size, most significant byte first), one entry per stream keyed
// by its four type bytes, KCount (the digest), KRefCount (the count, 4 bytes, most
// significant first; absent means 0) and KModCount (raised by each count change made under
// the count lock).
//
// Counts change under an exclusive lock on the member's path taken through the lock
// manager; a refused lock leaves the count as it was. A count never passes 2^31-1, and a
// member is deleted when its count reaches 0.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBCatalog.h"
#include "DBEngine/Catalogs/DBCatalogIterator.h"
#include "DBEngine/Catalogs/DBCatalogOrdering.h"
#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "Support/Numbers/Types.h"

namespace Quarn {

class ByteBuffer;
class DBBinaryData;
class DBLibraryMember;
class DBLockUser;
class HBPosition;

class DBLibrary : public DBCatalog, public M_DBCrcIndex {
public:
    // Errors of the library besides those of the catalog and the lock manager.
    enum : int {
        kDataMissing = 10,
        kOutstandingReferences = 13,
        kOutOfRange = 14,  // a count beyond 2^31-1, a member key a container cannot name
        kHostedCount = -1,  // a count change on a hosted file, which only the host can make
    };
    static constexpr int32_t kMaxCount = 0x7FFFFFFF;

    // tableKey KUnknown: the file's own library.
    DBLibrary(const DBFileUser& fileUser, const HBSerialKey<5>& tableKey);
    ~DBLibrary() override;

    // Key order only; any other ordering gives null.
    DBMemberIterator* MakeIterator(OrderingID ordering) override;
    DBCatalogMember* MakeMember(const HBAbstractKey& key) override;
    // KLibrary for the file's library; the table key, then KLibrary, for a table's.
    void GetCatalogKeyPath(HBAbstractKey& path) const override;

    // The same walk in key order, typed (caller owns it).
    DBMemberTypedIterator<DBLibraryMember>* MakeMemberIterator();

    const HBSerialKey<5>& GetTableKey() const { return mTableKey; }

    // The first member, in key order among those of the value's digest, whose stored
    // streams have the value's types and bytes; false when none has.
    bool Lookup(const DBBinaryData& value, HBAbstractKey& key);

    // Changes the count of a member of the table's library (nothing for KUnknown) and
    // returns the new count, -1 when it could not be changed.
    static int32_t AdjustReferenceCount(const DBFileUser& fileUser, const HBSerialKey<5>& tableKey,
                                        const HBAbstractKey& memberKey, int32_t delta);

    // Tells the file user that the library's list changed.
    void NotifyListChange() const;

    // Registers the maker through which containers reach their table's library.
    static void InstallContainerLibrary();

private:
    HBSerialKey<5> mTableKey;
};

class DBLibraryMember : public DBCatalogMember {
public:
    DBLibraryMember(DBLibrary& library, const HBAbstractKey& key);
    DBLibraryMember(const DBLibraryMember& other) = default;
    ~DBLibraryMember() override;

    DBError Open() override;
    DBError Delete(InteractiveErrorHandler* handler) override;
    // 13 while the count is not 0.
    DBError DoDeleteProcessing(InteractiveErrorHandler* handler) override;

    DBLibrary& GetLibrary() const { return static_cast<DBLibrary&>(GetCatalog()); }

    // The stored container's stream list, the value bound to this member (its bytes stay
    // in the member until read): 10 when the member has no list, 14 for a damaged one.
    DBError Get(DBBinaryData& value) const;
    // Stores the container in the member open for editing (10 otherwise, nothing written).
    // Every stream must be loaded: a member is never written with a stream missing (10).
    DBError Set(const DBBinaryData& value);
    // The buffer on a reader of the stream of the type, loaded whole unless attachOnly:
    // 10 when there is none (buffer left empty).
    DBError GetData(QuadChar type, ByteBuffer& buffer, bool attachOnly) const;

    // The stored count; 0 when absent, malformed or when the member has no node.
    int32_t GetReferenceCount() const;
    // Changes the count and returns the new one; -1 when it could not be changed.
    int32_t AdjustReferenceCount(int32_t delta);
    // The same with the reason of a failure: the lock manager's error, 14 when the count
    // would pass 2^31-1, 100 without a database file, 6 for a read-only one, -1 for a
    // hosted one.
    DBError AdjustReferenceCount(int32_t delta, int32_t& count);

    // The count change on the side that owns the file, under an exclusive lock on the
    // member's path (waiting while the lock conflicts); the member, when given, is deleted
    // at 0. -1 when the lock or the node could not be had.
    static int32_t HostAdjustReferenceCount(const DBFileUser& fileUser, const HBAbstractKey& path, int32_t delta,
                                            const DBLockUser& lockUser, DBLibraryMember* member);
    static DBError HostAdjustReferenceCount(const DBFileUser& fileUser, const HBAbstractKey& path, int32_t delta,
                                            const DBLockUser& lockUser, DBLibraryMember* member, int32_t& count);

    // On the member's node; the stream form also requires the stream's entry. True has
    // held the member: ReleaseBinaryDataPos lets it go.
    bool GetBinaryStreamDataPos(QuadChar type, HBPosition& pos) const;
    bool GetBinaryListDataPos(HBPosition& pos) const;
    void ReleaseBinaryDataPos(HBPosition& pos) const;

    // Copies the member into the table's library of another, hosted file by uploading its
    // node, and gives the key of the member there (4102: identical data was there and is
    // now shared). 10 when the member has no node.
    DBError HostUploadToOtherLibrary(const DBFileUser& target, const HBSerialKey<5>& table,
                                     HBSerialKey<5>& key) const;

private:
    DBError AdjustLocally(int32_t delta, int32_t& count);
};

// Recounts a library during file recovery: the references found in records and layouts
// are tallied, stored counts that differ are corrected, and members nothing refers to
// (stranded) are handed to the recovery and deleted.
class DBLibraryRecoverer : public DBLibrary {
public:
    // What recovery does with a stranded member's container: a nonzero error leaves the
    // member where it is.
    using StrandedSink = std::function<DBError(const HBAbstractKey& path, const DBBinaryData& value)>;

    DBLibraryRecoverer(const DBFileUser& fileUser, const HBSerialKey<5>& tableKey);
    ~DBLibraryRecoverer() override;

    // The catalog's own reference count stays reachable beside the tally.
    using DBLibrary::AddReference;
    // n references more to the member.
    void AddReference(const HBAbstractKey& memberKey, uint32_t n);
    // Corrects the stored counts to the tally (never past 2^31-1) and lists the members
    // with no reference; the number of counts corrected, or the first error.
    DBError ApplyReferenceCountDeltas(unsigned long& corrected);
    // The stranded members' key paths, in key order.
    const std::vector<std::basic_string<unsigned char>>& GetStranded() const { return mStranded; }
    // Hands each stranded member's container to the sink and deletes the member;
    // moved and bytes tell how many and how large. The first error of a deletion ends it.
    DBError MoveStrandedObjects(const StrandedSink& sink, unsigned long& moved, uint64_t& bytes);

private:
    std::map<std::basic_string<unsigned char>, uint64_t> mTally;
    std::vector<std::basic_string<unsigned char>> mStranded;
    std::vector<HBSerialKey<7>> mStrandedKeys;
};

}  // namespace Quarn
