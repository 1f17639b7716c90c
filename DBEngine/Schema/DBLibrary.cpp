#include "DBEngine/Schema/DBLibrary.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Locks/DBLockManager.h"
#include "DBEngine/Schema/RCAdjustReferenceCount.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Values/DBBinaryData.h"
#include "DBEngine/Values/DBContainerLibrary.h"
#include "DBEngine/Values/RCUploadBinaryData.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Streams/HBCharStreams.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/ByteBuffer.h"
#include "Support/Runtime/CRC.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Runtime/Thread.h"

namespace Quarn {

namespace {

constexpr int kOutOfMemory = 2;
constexpr int kFileNotWritable = 6;
constexpr int kFileMissing = 100;
constexpr int kWriteFailed = 20410;
// Hosts above this version delete a member whose count they bring to 0.
constexpr uint32_t kHostDeletesAtZero = 6;
constexpr int kCatalogMode = DBCatalog::kRetryLockConflict;

using PathKey = HBKey<HBAbstractKey::kMaxLength>;

uint32_t ReadBig32(const unsigned char* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

void WriteBig32(unsigned char* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// The stored count below a member's node: absent or not 4 bytes is 0; a stored number
// beyond the largest count (only a damaged file has one) reads as the largest, so that a
// member in use is never taken for unreferenced.
int32_t ReadCount(HBPosition& node) {
    unsigned char bytes[5] = {};
    uint32_t size = 0;
    if (node.Get(KRefCount, bytes, size, sizeof bytes) != HBPosition::kValue || size != 4) return 0;
    const uint32_t value = ReadBig32(bytes);
    return value > uint32_t(DBLibrary::kMaxCount) ? DBLibrary::kMaxCount : int32_t(value);
}

// The count after a change: never below 0; 14 beyond the largest count.
DBError NextCount(int32_t current, int32_t delta, int32_t& next) {
    const int64_t sum = int64_t(current) + delta;
    if (sum > DBLibrary::kMaxCount) return DBLibrary::kOutOfRange;
    next = sum < 0 ? 0 : int32_t(sum);
    return 0;
}

bool WriteCount(HBPosition& node, int32_t count) {
    unsigned char bytes[4];
    WriteBig32(bytes, uint32_t(count));
    return node.Put(KRefCount, bytes, 4);
}

std::basic_string<unsigned char> KeyString(const HBAbstractKey& key) {
    return std::basic_string<unsigned char>(key.Bytes(), key.Length() + 1);
}

// A member key a container's binding holds whole (the binding keeps 5 key bytes).
bool FitsBinding(const HBAbstractKey& key, HBSerialKey<5>& bound) {
    if (key.Length() + 1u > sizeof(HBSerialKey<5>)) return false;
    bound = key;
    return true;
}

// The member keys of the entries below a list or index node, in key order. The node is
// outside bytes: only what can be a member key is taken.
std::vector<HBSerialKey<7>> MemberKeysBelow(HBPosition& node) {
    std::vector<HBSerialKey<7>> keys;
    HBKey<HBAbstractKey::kMaxLength> entry;
    NullBlobProxy nothing;
    node.GetBegin();
    while (node.GetNext(entry, nothing) != HBPosition::kNoEntry) {
        if (entry.Length() + 1u > sizeof(HBSerialKey<7>) || !entry.IsValidSerialKey()) continue;
        HBSerialKey<7> key;
        key = entry;
        keys.push_back(key);
    }
    return keys;
}

// Whether two buffers hold the same bytes, compared piece by piece.
bool SameBytes(const ByteBuffer& a, const ByteBuffer& b) {
    if (a.GetLength() != b.GetLength()) return false;
    char left[1024], right[1024];
    for (uint32_t from = 0; from < a.GetLength();) {
        const uint32_t n = std::min<uint32_t>(sizeof left, a.GetLength() - from);
        if (a.Get(left, from, n) != 0 || b.Get(right, from, n) != 0) return false;
        if (std::memcmp(left, right, n) != 0) return false;
        from += n;
    }
    return true;
}

}  // namespace

// ---- the library ----

DBLibrary::DBLibrary(const DBFileUser& fileUser, const HBSerialKey<5>& tableKey)
    : DBCatalog(fileUser, tableKey == KUnknown ? static_cast<const HBAbstractKey&>(KLibrary) : tableKey, kCatalogMode),
      M_DBCrcIndex(static_cast<DBCatalog&>(*this)) {
    mTableKey = tableKey;
}

DBLibrary::~DBLibrary() { LeaveFileUser(); }

DBCatalog::DBMemberIterator* DBLibrary::MakeIterator(OrderingID ordering) {
    if (ordering != kKeyOrder) return nullptr;
    return new DBKeyIterator<DBLibrary, DBLibraryMember>(new DBLibraryMember(*this, KUnknown),
                                                         DBMemberIterator::kBeginning);
}

DBMemberTypedIterator<DBLibraryMember>* DBLibrary::MakeMemberIterator() {
    return new DBKeyIterator<DBLibrary, DBLibraryMember>(new DBLibraryMember(*this, KUnknown),
                                                         DBMemberIterator::kBeginning);
}

DBCatalogMember* DBLibrary::MakeMember(const HBAbstractKey& key) { return new DBLibraryMember(*this, key); }

void DBLibrary::GetCatalogKeyPath(HBAbstractKey& path) const {
    PathKey made{std::in_place, 0};
    if (mTableKey != KUnknown) made.Append(mTableKey);
    made.Append(KLibrary);
    path = made;
}

bool DBLibrary::Lookup(const DBBinaryData& value, HBAbstractKey& key) {
    const CRC& digest = value.GetCRC();
    unsigned char raw[18] = {17, 16};
    std::memcpy(raw + 2, digest.mBytes, 16);
    HBKey<18> digestKey;
    digestKey = raw;

    // The candidates first, so that no position is held while members load.
    std::vector<HBSerialKey<7>> candidates;
    HBPosition index;
    if (!GetDataPos(index, KGlobal, false)) return false;
    HBPosition group;
    if (group.GetAnchor(index, digestKey)) candidates = MemberKeysBelow(group);
    group.Disassociate();
    index.Disassociate();
    Release();

    // A digest match counts only when the member holds the same types and bytes.
    for (const HBSerialKey<7>& candidate : candidates) {
        DBLibraryMember member(*this, candidate);
        DBBinaryData stored;
        if (member.Get(stored) != 0 || stored.CountStreams() != value.CountStreams()) continue;
        bool same = true;
        for (unsigned long i = 0; same && i < value.CountStreams(); ++i) {
            const QuadChar type = value.GetType(int(i));
            ByteBuffer* ours = nullptr;
            ByteBuffer theirs;
            same = stored.GetType(int(i)) == type && stored.GetSize(int(i)) == value.GetSize(int(i)) &&
                   value.GetData(int(i), ours) == 0 && ours && member.GetData(type, theirs, false) == 0 &&
                   SameBytes(*ours, theirs);
        }
        if (same) {
            key = candidate;
            return true;
        }
    }
    return false;
}

int32_t DBLibrary::AdjustReferenceCount(const DBFileUser& fileUser, const HBSerialKey<5>& tableKey,
                                        const HBAbstractKey& memberKey, int32_t delta) {
    if (memberKey == KUnknown) return 0;
    DBLibrary library(fileUser, tableKey);
    DBLibraryMember member(library, memberKey);
    return member.AdjustReferenceCount(delta);
}

void DBLibrary::NotifyListChange() const {
    PathKey path;
    GetCatalogKeyPath(path);
    GetFileUser().NotifyCatalogChange(path, true);
}

namespace {

// The library as containers use it: one table's library opened with an access mode.
class ContainerLibrary : public DBContainerLibrary {
public:
    ContainerLibrary(const DBFileUser& fileUser, const HBSerialKey<5>& tableKey, AccessMode mode)
        : mLibrary(fileUser, tableKey) {
        if (mode == kAccessDirect) mLibrary.SetAccessMode(DBCatalogMember::kAccessDirect);
        if (mode == kAccessTemporary) mLibrary.SetAccessMode(DBCatalogMember::kAccessTemporary);
    }
    ~ContainerLibrary() override { mLibrary.Abort(); }

    DBError Open() override { return mLibrary.Open(); }
    DBError Commit() override { return mLibrary.Commit(true, nullptr); }
    void Abort() override { mLibrary.Abort(); }

    bool Lookup(const DBBinaryData& container, HBSerialKey<5>& key) const override {
        HBSerialKey<7> found;
        found = KUnknown;
        return mLibrary.Lookup(container, found) && FitsBinding(found, key);
    }
    DBError AdjustReferenceCount(const HBAbstractKey& member, long delta) override {
        const int32_t change = int32_t(std::clamp<long>(delta, -DBLibrary::kMaxCount, DBLibrary::kMaxCount));
        int32_t count = 0;
        return DBLibraryMember(mLibrary, member).AdjustReferenceCount(change, count);
    }
    DBError CreateMember(const DBBinaryData& container, HBSerialKey<5>& key) override {
        DBLibraryMember member(mLibrary, KNull);
        int32_t count = 0;
        DBError error = member.Create(nullptr);
        if (error == 0 && !FitsBinding(member.GetKey(), key)) error = DBLibrary::kOutOfRange;
        if (error == 0) error = member.Set(container);
        if (error == 0) error = member.AdjustReferenceCount(1, count);
        if (error == 0) error = member.Commit(true, nullptr);
        if (error != 0) member.Abort();
        return error;
    }
    DBError GetList(const HBAbstractKey& member, DBBinaryData& container) const override {
        return DBLibraryMember(mLibrary, member).Get(container);
    }
    DBError GetData(const HBAbstractKey& member, QuadChar type, ByteBuffer& buffer, bool spool) const override {
        return DBLibraryMember(mLibrary, member).GetData(type, buffer, spool);
    }
    void NotifyListChange() override { mLibrary.NotifyListChange(); }

private:
    mutable DBLibrary mLibrary;
};

std::unique_ptr<DBContainerLibrary> MakeLibrary(const DBFileUser& fileUser, const HBSerialKey<5>& tableKey,
                                                DBContainerLibrary::AccessMode mode) {
    try {
        return std::make_unique<ContainerLibrary>(fileUser, tableKey, mode);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

void DBLibrary::InstallContainerLibrary() { SetContainerLibraryMaker(&MakeLibrary); }

// ---- members ----

DBLibraryMember::DBLibraryMember(DBLibrary& library, const HBAbstractKey& key)
    : DBCatalogMember(static_cast<DBCatalog&>(library), key) {}

DBLibraryMember::~DBLibraryMember() = default;

DBError DBLibraryMember::Open() { return DBCatalogMember::Open(); }

DBError DBLibraryMember::Delete(InteractiveErrorHandler* handler) { return DBCatalogMember::Delete(handler); }

DBError DBLibraryMember::DoDeleteProcessing(InteractiveErrorHandler* handler) {
    DBError error = DBCatalogMember::DoDeleteProcessing(handler);
    if (error == 0 && GetReferenceCount() != 0) error = DBLibrary::kOutstandingReferences;
    return error;
}

DBError DBLibraryMember::Get(DBBinaryData& value) const {
    HBPosition node;
    if (!GetBinaryListDataPos(node)) return DBLibrary::kDataMissing;
    const DBLibrary& library = GetLibrary();
    const DBError error = value.Load(library.GetFileUser(), library.GetTableKey(), GetKey(), node);
    ReleaseBinaryDataPos(node);
    return error;
}

DBError DBLibraryMember::Set(const DBBinaryData& value) {
    if (!IsOpen() || !value.IsFullyLoaded()) return DBLibrary::kDataMissing;
    HBPosition node;
    if (!SetupNodePos(node, GetDataPosKey())) return DBLibrary::kDataMissing;
    const DBError error = value.Save(node);
    node.Disassociate();
    Release();
    return error;
}

DBError DBLibraryMember::GetData(QuadChar type, ByteBuffer& buffer, bool attachOnly) const {
    buffer.Reset(nullptr, 0);
    HBPosition node;
    if (!GetBinaryStreamDataPos(type, node)) {
        // An empty stream is stored without an entry: listed with size 0, it is there.
        DBBinaryData list;
        if (Get(list) != 0) return DBLibrary::kDataMissing;
        const int index = list.GetIndex(type);
        return index >= 0 && list.GetSize(index) == 0 ? DBError() : DBError(DBLibrary::kDataMissing);
    }
    DBError error;
    try {
        // The reader keeps a position of its own on the member's node.
        error = buffer.Reset(new HBCharIStream(node, DBBinaryData::StreamKey(type)), 0);
    } catch (const std::bad_alloc&) {
        error = kOutOfMemory;
    }
    ReleaseBinaryDataPos(node);
    if (error == 0 && !attachOnly) error = buffer.LoadFromStream();
    if (error != 0) buffer.Reset(nullptr, 0);
    return error;
}

int32_t DBLibraryMember::GetReferenceCount() const {
    HBPosition node;
    if (!SetupNodePos(node, GetDataPosKey())) return 0;
    const int32_t count = ReadCount(node);
    node.Disassociate();
    Release();
    return count;
}

int32_t DBLibraryMember::AdjustReferenceCount(int32_t delta) {
    int32_t count = 0;
    return AdjustReferenceCount(delta, count) == 0 ? count : -1;
}

DBError DBLibraryMember::AdjustLocally(int32_t delta, int32_t& count) {
    count = 0;
    HBPosition node;
    if (!SetupNodePos(node, GetDataPosKey())) return DBLibrary::kDataMissing;
    DBError error = NextCount(ReadCount(node), delta, count);
    if (error == 0 && !WriteCount(node, count)) error = kWriteFailed;
    node.Disassociate();
    Release();
    if (error == 0 && count == 0) error = Delete(nullptr);
    return error;
}

DBError DBLibraryMember::AdjustReferenceCount(int32_t delta, int32_t& count) {
    count = 0;
    if (IsOpen()) return AdjustLocally(delta, count);
    DBLibrary& library = GetLibrary();
    if (library.IsOpen()) {
        if (DBError e = Open(); e != 0) return e;
        DBError error = AdjustLocally(delta, count);
        if (error != 0) {
            Abort();
            return error;
        }
        // A count that reached 0 deleted the member, which ended its edit.
        return IsOpen() ? Commit(true, nullptr) : DBError();
    }
    const DBFileUser& fileUser = library.GetFileUser();
    const DBFile* file = fileUser.GetDatabaseFile();
    if (!file) return kFileMissing;
    if (file->IsReadOnly()) return kFileNotWritable;
    const int32_t header = file->GetHeaderType();
    if (header == 4 || header == 5) {
        PathKey path;
        GetKeyPath(path);
        return HostAdjustReferenceCount(fileUser, path, delta, DBLockUser(fileUser, 0), this, count);
    }
    // Only the host changes the counts of a hosted file.
    if (!file->IsConnected()) return DBLibrary::kHostedCount;
    PathKey path;
    GetKeyPath(path);
    const int32_t answer = RCAdjustReferenceCount::Call(fileUser, path, delta);
    if (answer < 0) return DBLibrary::kHostedCount;
    count = answer;
    if (answer != 0) return DBError();
    // At 0 the member is gone: a newer host deleted it itself, an older one leaves that here.
    if (file->GetRemoteHostVersion() > kHostDeletesAtZero) {
        fileUser.NotifyCatalogChange(path, true);
        return DBError();
    }
    return Delete(nullptr);
}

int32_t DBLibraryMember::HostAdjustReferenceCount(const DBFileUser& fileUser, const HBAbstractKey& path,
                                                  int32_t delta, const DBLockUser& lockUser,
                                                  DBLibraryMember* member) {
    int32_t count = 0;
    return HostAdjustReferenceCount(fileUser, path, delta, lockUser, member, count) == 0 ? count : -1;
}

DBError DBLibraryMember::HostAdjustReferenceCount(const DBFileUser& fileUser, const HBAbstractKey& path,
                                                  int32_t delta, const DBLockUser& lockUser,
                                                  DBLibraryMember* member, int32_t& count) {
    count = 0;
    DBLockManager& locks = DBLockManager::Get();
    std::unique_ptr<DBLock> lock;
    DBError error;
    // Guests change counts one at a time: a conflict waits for the holder.
    while ((error = locks.Lock(DBLockManager::kExclusiveEdit, lockUser, path, DBLockManager::kWaitForever, 0,
                               lock)) == DBLockManager::kConflict)
        Thread::Sleep(5);
    if (error != 0 || !lock) return error != 0 ? error : DBError(DBLockManager::kStopped);

    const bool working = member && member->GetLibrary().GetAccessMode() == kAccessTemporary;
    HBFile* storage = working ? fileUser.GetWorkingFile() : fileUser.GetDatabaseStorage();
    HBPosition root, node;
    if (!storage || !root.SetAnchorToRoot(storage)) {
        error = kFileMissing;
    } else if (!node.GetAnchor(root, path)) {
        error = DBLibrary::kDataMissing;  // the member is gone
    } else {
        error = NextCount(ReadCount(node), delta, count);
        if (error == 0 && !WriteCount(node, count)) error = kWriteFailed;
        if (error == 0) {
            HBKey<11> modCount;
            if (node.Get(KModCount, modCount, sizeof modCount) == HBPosition::kNoEntry) modCount = KNull;
            const uint64_t previous = modCount.IsValidSerialKey() ? modCount.GetSerialKeyValue() : 0;
            HBKey<11> next{std::in_place, 0};
            if (!next.SetSerialKeyValue(previous + 1) || !node.Put(KModCount, next)) error = kWriteFailed;
        }
    }
    node.Disassociate();
    root.Disassociate();
    locks.Unlock(*lock, 0, false);
    if (error != 0) {
        count = 0;
        return error;
    }
    if (member && count == 0 && member->GetLibrary().GetAccessMode() != kAccessTemporary) {
        DBLibrary& library = member->GetLibrary();
        const AccessMode libraryMode = library.GetAccessMode();
        const AccessMode memberMode = member->mAccessMode;
        library.SetAccessMode(kAccessDirect);
        member->SetAccessMode(kAccessDirect);
        error = member->Delete(nullptr);
        library.SetAccessMode(libraryMode);
        member->SetAccessMode(memberMode);
    }
    return error;
}

bool DBLibraryMember::GetBinaryListDataPos(HBPosition& pos) const { return SetupNodePos(pos, GetDataPosKey()); }

bool DBLibraryMember::GetBinaryStreamDataPos(QuadChar type, HBPosition& pos) const {
    if (!SetupNodePos(pos, GetDataPosKey())) return false;
    if (pos.Get(DBBinaryData::StreamKey(type)) == HBPosition::kNoEntry) {
        ReleaseBinaryDataPos(pos);
        return false;
    }
    return true;
}

void DBLibraryMember::ReleaseBinaryDataPos(HBPosition& pos) const {
    pos.Disassociate();
    Release();
}

DBError DBLibraryMember::HostUploadToOtherLibrary(const DBFileUser& target, const HBSerialKey<5>& table,
                                                  HBSerialKey<5>& key) const {
    HBPosition node;
    if (!GetBinaryListDataPos(node)) return DBLibrary::kDataMissing;
    const DBError error = RCUploadBinaryData::UploadPosition(node, target, table, key);
    ReleaseBinaryDataPos(node);
    return error;
}

// ---- recovery's recount ----

DBLibraryRecoverer::DBLibraryRecoverer(const DBFileUser& fileUser, const HBSerialKey<5>& tableKey)
    : DBLibrary(fileUser, tableKey) {}

DBLibraryRecoverer::~DBLibraryRecoverer() = default;

void DBLibraryRecoverer::AddReference(const HBAbstractKey& memberKey, uint32_t n) {
    mTally[KeyString(memberKey)] += n;
}

DBError DBLibraryRecoverer::ApplyReferenceCountDeltas(unsigned long& corrected) {
    corrected = 0;
    mStranded.clear();
    mStrandedKeys.clear();
    std::vector<HBSerialKey<7>> members;
    HBPosition list;
    if (GetDataPos(list, KList, false)) {
        members = MemberKeysBelow(list);
        list.Disassociate();
        Release();
    }
    for (const HBSerialKey<7>& key : members) {
        DBLibraryMember member(*this, key);
        const auto tally = mTally.find(KeyString(key));
        if (tally == mTally.end() || tally->second == 0) {
            PathKey path;
            member.GetKeyPath(path);
            mStranded.push_back(KeyString(path));
            mStrandedKeys.push_back(key);
            continue;
        }
        const int32_t wanted = tally->second > uint64_t(kMaxCount) ? kMaxCount : int32_t(tally->second);
        const int32_t stored = member.GetReferenceCount();
        if (wanted == stored) continue;
        int32_t count = 0;
        if (DBError e = member.AdjustReferenceCount(wanted - stored, count); e != 0) return e;
        ++corrected;
    }
    return 0;
}

DBError DBLibraryRecoverer::MoveStrandedObjects(const StrandedSink& sink, unsigned long& moved, uint64_t& bytes) {
    moved = 0;
    bytes = 0;
    for (size_t i = 0; i < mStranded.size(); ++i) {
        PathKey path;
        path = mStranded[i].data();
        DBLibraryMember member(*this, mStrandedKeys[i]);
        DBBinaryData value;
        if (member.Get(value) != 0) continue;
        if (sink(path, value) != 0) continue;
        int32_t count = 0;
        if (DBError e = member.AdjustReferenceCount(-member.GetReferenceCount(), count); e != 0) return e;
        ++moved;
        bytes += value.GetTotalSize();
    }
    return 0;
}

}  // namespace Quarn
