/*
 * Serves a value list from a stored copy of a field's distinct values, which is built when it is
 * absent or its stamp is out of date. The constructor runs BuildCache, which leaves mCachePos
 * before the first entry; GetNext then steps it, while GetValue jumps by number through
 * mEntryKeys. ReadEntry and GetSecondaryValue read the entry mCachePos stands on, so a second
 * value belongs to the primary value read just before it. DoCount and GetBegin return to the
 * start, ending a walk in progress.
 */
#include "DBEngine/ValueLists/DBCachedValueListIter.h"

#include <algorithm>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Find/DBProgramPosition.h"
#include "DBEngine/Find/DBQueryProgramRunner.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/ValueLists/DBValueList.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Locale/International.h"
#include "Support/Text/Text.h"

namespace Quarn {

namespace {

constexpr unsigned short kWholeField = 0xFFFF;
constexpr unsigned short kRidLimit = 10;
constexpr unsigned char kQueryValueList = 16;

// A null international or a country code of 0 means that no language is named, and values then
// stay as they were read.
bool NamesLanguage(const Locale& locale) {
    const International* international = locale.GetInternational();
    return international && international->GetCountryCode() != 0;
}

// The base table of the field's table occurrence.
HBSerialKey<5> BaseTable(const DBFileUser& fileUser, const HBSerialKey<5>& table) {
    const DBTableProxy* proxy = fileUser.GetTableProxy(table);
    return proxy ? proxy->GetTableKey() : table;
}

}  // namespace

// Members are initialised in the order the header declares them: mPrimaryField needs mPrimarySpec,
// and mFieldLocale needs mPrimaryField, so the declarations must keep that order.
DBCachedValueListIter::DBCachedValueListIter(const DBValueList& list, const DBCursor& cursor, DBDataType type,
                                             const Locale& locale)
    : DBValueListIter(list.GetFileUser(), cursor, list.GetSeparator(), type, locale, list.GetKey()),
      mPrimarySpec(list.GetPrimaryFieldSpec()),
      mPrimaryField(list.GetFileUser(), mPrimarySpec),
      mFieldLocale(mPrimaryField.GetDataType() == kDBText ? Locale(Locale::Type(mPrimaryField.GetIndexLanguage()))
                                                          : list.GetFileUser().GetLocale()),
      mSecondarySpec(list.GetSecondaryFieldSpec()),
      mSecondaryField(list.GetFileUser(), mSecondarySpec) {
    mHasSecondField = mSecondarySpec.GetFieldKey() != KUnknown;
    mSecondFieldOnly = (list.GetOptions() & DBValueList::kShowSecondOnly) != 0;
    mError = BuildCache();
}

DBCachedValueListIter::~DBCachedValueListIter() { mCachePos.Disassociate(); }

uint32_t DBCachedValueListIter::Stamp(const DBFileUser& fileUser, const HBSerialKey<5>& table) {
    const DBTableProxy* proxy = fileUser.GetTableProxy(table);
    // A step of either count moves the sum: a data count of 5 and generation 2 give 7, one more
    // change gives 8. Without a proxy the catalog generation stands alone.
    return (proxy ? proxy->GetDataModCount() : 0u) + fileUser.GetCatalogGeneration();
}

DBError DBCachedValueListIter::BuildCache() {
    const DBFile* file = mFileUser->GetDatabaseFile();
    HBFile* storage = mFileUser->GetDatabaseStorage();
    // Null for a file that is not hosted, which also skips the version check below: version 3 is
    // refused with kHostTooOld, 4 goes on.
    RCConnection* connection = file && file->IsHosted() && storage ? storage->mConnection : nullptr;
    if (connection && file->GetRemoteHostVersion() <= uint32_t(kLastHostWithout)) return kHostTooOld;

    // The base table goes into the key, so that occurrences of one table share a copy.
    const HBSerialKey<5> table = BaseTable(*mFileUser, mPrimarySpec.GetTableKey());
    HBKey<32> cacheKey{std::in_place, 0};
    if (!cacheKey.Concat(table, KValueLists, mPrimarySpec.GetFieldKey())) return DBError::kFieldMissing;
    // Taken before the query runs: if the data count moves meanwhile, the copy carries the older
    // stamp and the next iterator builds it again.
    const uint32_t stamp = Stamp(*mFileUser, table);
    const unsigned char stampBytes[4] = {uint8_t(stamp >> 24), uint8_t(stamp >> 16), uint8_t(stamp >> 8),
                                         uint8_t(stamp)};
    HBPosition root;
    if (!mFileUser->AnchorAtCacheRoot(root)) return DBError::kFileMissing;

    DBError result = 0;
    bool current = false;
    if (mCachePos.GetAnchor(root, cacheKey)) {
        // One byte more than a stamp takes, with size required to be 4, so that a longer value is
        // not mistaken for one.
        unsigned char stored[5] = {};
        uint32_t size = 0;
        current = mCachePos.Get(KModified, stored, size, sizeof stored) == HBPosition::kValue && size == 4 &&
                  std::equal(stored, stored + 4, stampBytes);
    }
    if (!current) {
        DBQueryProgramRunner runner(*mFileUser);
        runner.SetRemoteConnection(connection);
        DBProgramPosition* program = runner.GetProgramPosition();
        HBPosition instruction, answer;
        HBKey<32> number{std::in_place, 0}, dest{std::in_place, 0};
        if (!program || !program->IsValid() || !program->GetNextDownloadDataKey(dest) ||
            !program->CreateNextInstruction(kQueryValueList, instruction, number) || !instruction.Put(KTableKey, table) ||
            !DBProgramPosition::PutFileId(instruction, DBProgramPosition::FileIdOf(*mFileUser)) ||
            !instruction.Put(KProjList, mPrimarySpec.GetFieldKey()) || !instruction.Put(KDest, dest))
            return DBError::kFileMissing;
        DBProgramPosition::PutGlobalAccessKey(instruction, number, *mFileUser);
        instruction.Disassociate();
        result = runner.Execute(mFileUser->GetSession());
        if (result == 0 && !program->GetDataPosition(answer, dest)) result = DBError::kFileMissing;
        if (result == 0) {
            // The answer goes into an emptied node, so that nothing of an earlier, longer
            // one stays; its count is what was copied, whatever the host said.
            HBPosition copy;
            if (!copy.PutAnchor(root, cacheKey) || copy.CopyFromAnchor(answer, 0) == 0) {
                result = DBError::kFileMissing;
            } else {
                copy.Delete(KEnd);
                copy.GetBegin();
                HBKey<255> key{std::in_place, 0};
                unsigned char unused[1];
                uint32_t size = 0;
                uint64_t entries = 0;
                int got;
                // Only keys are wanted, hence the one-byte buffer. Sub-nodes are counted and plain
                // values passed over: 3 sub-nodes give a KEnd of 3 even if the host's said 5.
                while ((got = copy.GetNext(key, unused, size, 1)) != HBPosition::kNoEntry && key < KModified)
                    if (got == HBPosition::kNode) ++entries;
                // The stamp goes in after the count, and not at all when the count fails, as it is
                // what marks the copy as current.
                if (!copy.Put(KEnd, HBSerialKey<9>(entries)) || !copy.Put(KModified, stampBytes, 4))
                    result = DBError::kFileMissing;
            }
            copy.Disassociate();
            if (result == 0) mCachePos.GetAnchor(root, cacheKey);
        }
    }
    root.Disassociate();
    // DoCount is virtual, but during construction it is this class's version that runs. After an
    // error the count stays 0.
    if (result == 0) mCachedCount = int64_t(DoCount());
    mCachePos.GetBegin();
    return result;
}

void DBCachedValueListIter::GetBegin(const DBCursor&, bool) { mCachePos.GetBegin(); }

bool DBCachedValueListIter::ReadEntry(DBData& value) const {
    unistring units;
    // A position of its own, so that reading below the entry does not move mCachePos from its
    // place in the walk.
    HBPosition entry;
    if (!entry.SetAnchor(mCachePos)) return false;
    if (!entry.IsWholeValue(entry.Get(KPrimaryData, units))) return false;
    value.SetAsText(units, mFieldLocale, mPrimaryField.GetDataType());
    if (NamesLanguage(mLocale)) value.Translate(nullptr, mPrimaryField.GetDataType(), mLocale);
    return true;
}

bool DBCachedValueListIter::GetNextPrimary(DBData& value) {
    if (!mCachePos.IsValid()) return false;
    HBKey<255> key{std::in_place, 0};
    unsigned char unused[1];
    uint32_t size = 0;
    // The count and the stamp are values rather than sub-nodes, so reaching either ends the walk.
    if (mCachePos.GetNext(key, unused, size, 1) != HBPosition::kNode || !(key < KModified)) return false;
    return ReadEntry(value);
}

bool DBCachedValueListIter::GetNext(DBData& display, DBData& value) {
    const bool got = GetNextPrimary(value);
    display = value;
    if (mSecondFieldOnly) display.SetAsText(Text(), value.GetLocale(), value.GetDataType());
    if (got) AppendSecondaryValue(display);
    return got;
}

bool DBCachedValueListIter::GetPrimaryValue(unsigned long position, DBData& value) const {
    if (!mCachePos.IsValid()) return false;
    // The keys are gathered once, by a copy of the position, and later calls index straight into
    // them.
    if (mEntryKeys.empty()) {
        mEntryKeys.reserve(500);
        HBPosition walk(mCachePos);
        walk.GetBegin();
        HBKey<220> key{std::in_place, 0};
        unsigned char unused[1];
        uint32_t size = 0;
        while (walk.GetNext(key, unused, size, 1) != HBPosition::kNoEntry && key < KModified) mEntryKeys.push_back(key);
        walk.Disassociate();
    }
    if (position >= mEntryKeys.size()) return false;
    // Get moves mCachePos to the entry, where ReadEntry and GetSecondaryValue then read. A
    // gathered key that is not a sub-node's is refused.
    if (mCachePos.Get(mEntryKeys[position]) != HBPosition::kNode) return false;
    return ReadEntry(value);
}

bool DBCachedValueListIter::GetValue(unsigned long position, DBData& display) const {
    if (!GetPrimaryValue(position, display)) return false;
    if (mSecondFieldOnly) display.SetAsText(Text(), display.GetLocale(), display.GetDataType());
    AppendSecondaryValue(display);
    return true;
}

bool DBCachedValueListIter::GetSecondaryValue(DBData& second) const {
    if (!mHasSecondField || !mCachePos.IsValid()) return false;
    if (!mRecordCursor)
        mRecordCursor = std::make_unique<DBRecordCursor>(*mFileUser, mPrimarySpec.GetTableKey(), DBRow::MakeKey(KBegin));
    // The host's record id: refused, not cut, when it is longer than a record id can be.
    HBPosition entry;
    // Byte 0 is left for the length: an id of 3 bytes becomes 3 followed by those bytes, the form
    // a key is assigned from. Up to 11 bytes are read, and 10 or more are refused.
    unsigned char stored[kRidLimit + 2] = {};
    uint32_t size = 0;
    if (!entry.SetAnchor(mCachePos) || entry.Get(KRowKey, stored + 1, size, kRidLimit + 1) != HBPosition::kValue ||
        size == 0 || size >= kRidLimit)
        return false;
    stored[0] = uint8_t(size);
    HBKey<kRidLimit> bytes{std::in_place, 0};
    bytes = stored;
    HBSerialKey<9> rid{std::in_place, 0};
    rid = bytes;
    mRecordCursor->Set(rid);
    if (mRecordCursor->GetData(second, mSecondarySpec, mSecondaryField, 0, kWholeField) != 0) return false;
    if (NamesLanguage(mLocale)) second.Translate(nullptr, mSecondaryField.GetDataType(), mLocale);
    return true;
}

uint64_t DBCachedValueListIter::DoCount() {
    if (!mCachePos.IsValid()) return 0;
    HBSerialKey<9> end{std::in_place, 0};
    end = KBegin;
    HBKey<kRidLimit> bytes{std::in_place, 0};
    if (mCachePos.Get(KEnd, bytes, kRidLimit) == HBPosition::kValue && bytes.Length() != 0) end = bytes;
    // A count past the entries present would send searches where nothing is.
    DBData probe;
    // The old keys are dropped so that GetPrimaryValue gathers them afresh; it is called for that
    // alone, and its answer is not used.
    mEntryKeys.clear();
    GetPrimaryValue(0, probe);
    mCachePos.GetBegin();
    // A stored count of 5 with 3 keys gathered gives 3.
    return std::min<uint64_t>(end.GetSerialKeyValue(), mEntryKeys.size());
}

DBDataType DBCachedValueListIter::GetSortedType() const { return mPrimaryField.GetDataType(); }

}  // namespace Quarn
