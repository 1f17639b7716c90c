// File recovery of one catalog: its node tree is copied into the working file, members
// whose keys are invalid are dropped, the count, serial counter, key list and ordered
// lists are rebuilt whole from the members that remain, and every member repairs itself.
// Each step is written to the recovery log; every repair is counted.
//
// A stop of the task ends only the member repairs: a list or count rebuilt from nothing
// and left half-way would hide members that are there.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBCatalog.h"
#include "DBEngine/Catalogs/DBCatalogIterator.h"
#include "DBEngine/Catalogs/DBCatalogOrdering.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Catalogs/DBMemberName.h"
#include "DBEngine/Catalogs/DBSchemaCatalog.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBRecoverInfo.h"
#include "DBEngine/Sessions/DBResource.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/Task.h"
#include "Support/Text/unistring.h"

namespace Quarn {

namespace {

using PathKey = HBKey<HBAbstractKey::kMaxLength>;
using EntryKey = HBKey<HBAbstractKey::kMaxLength>;

// The engine texts this pass uses besides the log lines.
constexpr unsigned long kMessageGroup = 129;
constexpr unsigned long long kHiddenNameId = 52;   // logged instead of account names
constexpr unsigned long long kDefaultNameId = 95;  // the name given to a nameless member

// Log lines (type 151) and their event numbers.
constexpr unsigned long long kLogCatalogStart = 7;
constexpr unsigned long long kLogMemberStart = 53;
constexpr unsigned long long kLogInvalidKey = 80;
constexpr int kEventInvalidKey = 8468;
constexpr unsigned long long kLogOrdering = 94;
constexpr unsigned long long kLogMemberRepaired = 96;
constexpr int kEventMemberRepaired = 8476;
constexpr unsigned long long kLogModCountReset = 99;
constexpr int kEventModCountReset = 8478;
constexpr unsigned long long kLogFolders = 147;
constexpr int kEventFolders = 8496;

constexpr long kFolderStart = 1;
constexpr long kFolderEnd = 2;

// A stored value read as a key of at most maxBytes bytes. found receives the entry's kind;
// a value that is longer, or no well-formed key, gives false.
bool ReadKeyValue(HBPosition& pos, const HBAbstractKey& key, unsigned maxBytes, HBAbstractKey& value, int& found) {
    // Asked first: a node that is no sound big value would read as nothing.
    found = pos.Get(key);
    if (found != HBPosition::kValue) return false;
    unsigned char raw[HBAbstractKey::kMaxLength + 2];
    uint32_t size = 0;
    if (pos.Get(key, raw + 1, size, maxBytes + 1) != HBPosition::kValue || size > maxBytes) return false;
    raw[0] = static_cast<unsigned char>(size);
    if (!HBAbstractKey::IsValid(raw)) return false;
    value = raw;
    return true;
}

unistring Decimal(unsigned long long value) {
    unistring text;
    for (char c : std::to_string(value)) text += static_cast<unsigned short>(c);
    return text;
}

// A member's id as the log shows it: a serial key's value, a 16- or 32-bit key's number,
// else the key's bytes.
unistring MemberIdText(const HBAbstractKey& key) {
    const unsigned char* b = key.Bytes();
    if (key.IsValidSerialKey()) return Decimal(key.GetSerialKeyValue());
    if (b[0] == 3) return Decimal(unsigned(b[2]) << 8 | b[3]);
    if (b[0] == 5) return Decimal(uint32_t(b[2]) << 24 | uint32_t(b[3]) << 16 | uint32_t(b[4]) << 8 | b[5]);
    unistring text;
    key.InternalKeyToText(text);
    return text;
}

// The name the log gives an ordering.
unistring OrderingName(const HBAbstractKey& listKey) {
    unsigned long long id = 2;
    if (listKey == KCustomList) id = 1;
    else if (listKey == KTypeList) id = 3;
    else if (listKey == KGlobal) id = 0;
    return DBResource::GetResourceString(RecoverInfo::kOrderingNameGroup, id, 1);
}

// The keys under a node, in key order.
std::vector<HBSerialKey<7>> MemberKeysBelow(HBPosition& items) {
    std::vector<HBSerialKey<7>> keys;
    EntryKey key;
    NullBlobProxy nothing;
    items.GetBegin();
    while (items.GetNext(key, nothing) != HBPosition::kNoEntry) {
        if (!DBCatalog::DBMemberIterator::IsMemberKey(key)) continue;
        HBSerialKey<7> member;
        member = key;
        keys.push_back(member);
    }
    return keys;
}

// The members of an open catalog in key order: those with a node under its KItems.
std::vector<HBSerialKey<7>> MemberKeys(const DBCatalog& catalog) {
    HBPosition items;
    if (!catalog.SetupNodePos(items, KItems)) return {};
    std::vector<HBSerialKey<7>> keys = MemberKeysBelow(items);
    items.Disassociate();
    catalog.Release();
    return keys;
}

void PutCount(HBPosition& index, uint32_t count) {
    const unsigned char bytes[4] = {static_cast<unsigned char>(count >> 24), static_cast<unsigned char>(count >> 16),
                                    static_cast<unsigned char>(count >> 8), static_cast<unsigned char>(count)};
    index.Put(KCount, bytes, 4);
}

}  // namespace

// ---- the recover pass ----

bool DBCatalog::Recover(Task& task, int nameId, RecoverInfo& info) {
    unistring name;
    if (nameId != 0) name = DBResource::GetResourceString(kMessageGroup, (unsigned long long)nameId, 1);
    return Recover(task, name, info);
}

bool DBCatalog::Recover(Task& task, const unistring& name, RecoverInfo& info) {
    if (!name.empty()) task.Reset(0, 0, 0, &name);
    HBFile* database = mFileUser->GetDatabaseStorage();
    HBFile* working = mFileUser->GetWorkingFile();
    HBPosition databaseRoot, workingRoot;
    if (!database || !working || !databaseRoot.SetAnchorToRoot(database) || !workingRoot.SetAnchorToRoot(working))
        return false;
    PathKey path;
    GetCatalogKeyPath(path);
    if (path.IsEmpty() || databaseRoot.Get(path) != HBPosition::kNode) return false;

    info.mLog.Log(RecoverInfo::kLogTextGroup, kLogCatalogStart, 0, name);
    if (database != working) workingRoot.CopyFrom(databaseRoot, path, path, 0, nullptr);
    PathKey marks;
    marks = path;
    marks.Append(KModified);
    workingRoot.Delete(marks);
    ClearCachedData();  // positions taken before the copy name what it replaced

    // Members, count, key list and serial counter, straight in the working file. A catalog
    // without a KItems node has no members: its lists are emptied all the same.
    HBPosition node, items, index;
    node.GetAnchor(workingRoot, path);
    const bool haveItems = items.GetAnchor(node, KItems);
    index.SetAnchor(node, KIndex);
    index.GetAnchor(node, KIndex);
    const bool keyList = !(mFlags & kEditInsideCatalog);
    HBPosition list;
    if (keyList) list.PutAnchor(index, KList);

    std::vector<EntryKey> invalid;
    uint32_t count = 0;
    HBSerialKey<7> last;
    last = KBegin;
    if (haveItems) {
        EntryKey key;
        NullBlobProxy nothing;
        items.GetBegin();
        while (items.GetNext(key, nothing) != HBPosition::kNoEntry) {
            if (!ValidateMemberKey(key) || !DBMemberIterator::IsMemberKey(key)) {
                invalid.push_back(key);
                continue;
            }
            if (count < 0xFFFFFFFFu) ++count;
            last = key;
            if (keyList) list.Put(key, nullptr, 0);
        }
        for (const EntryKey& key : invalid) {
            items.Delete(key);
            info.mLog.Log(RecoverInfo::kLogTextGroup, kLogInvalidKey, kEventInvalidKey, unistring());
        }
    }
    list.Disassociate();
    PutCount(index, count);

    // The serial counter never stands below a member's key, or it would issue it again.
    HBKey<33> counter;
    int found = HBPosition::kNoEntry;
    const bool readable = ReadKeyValue(index, KSerNum, 32, counter, found);
    if (!readable || !ValidateMemberKey(counter) || counter < last) {
        if (count == 0) {
            index.Delete(KSerNum);
        } else {
            index.Delete(KSerNum);
            index.Put(KSerNum, last);
        }
    }
    index.Disassociate();
    node.Disassociate();

    // The lists, the catalog and its members, inside the catalog's own edit.
    SetAccessMode(kAccessLocal);
    Open();
    for (DBMemberOrdering* ordering : mOrderings) ordering->MixInRecover(task, items, info);
    items.Disassociate();
    DoRecover(task, info);

    task.mStart = 0;
    task.mEnd = count;
    const std::vector<HBSerialKey<7>> keys = MemberKeys(*this);
    std::unique_ptr<DBCatalogMember> member(MakeMember(KUnknown));
    long long number = 0;
    for (const HBSerialKey<7>& key : keys) {
        if (!member || !task.Continue(number++)) break;
        member->SetKey(key);
        if (member->Open() != 0) continue;
        if (member->DoRecover(task, info)) {
            if (member->Commit(true, nullptr) == 0)
                info.mLog.Log(RecoverInfo::kLogTextGroup, kLogMemberRepaired, kEventMemberRepaired, unistring());
        }
        if (member->IsOpen()) member->Abort();
    }
    member.reset();
    DoPostMemberRecover(task, info);

    // A schema catalog's owner commits it and copies it back with the rest of the schema.
    if (!dynamic_cast<DBSchemaCatalog*>(this)) {
        Commit(true, nullptr);
        if (database != working) {
            HBPosition from;
            if (from.SetAnchorToRoot(working)) databaseRoot.CopyFrom(from, path, path, 0, nullptr);
            from.Disassociate();
        }
        SetAccessMode(kAccessShared);
    }
    return true;
}

bool DBCatalog::DoPostMemberRecover(Task&, RecoverInfo&) { return false; }

// ---- member repair ----

bool DBCatalogMember::DoRecover(Task&, RecoverInfo& info) {
    bool changed = false;
    HBPosition pos;
    if (SetupNodePos(pos, GetDataPosKey())) {
        PathKey catalogPath;
        mCatalog->GetCatalogKeyPath(catalogPath);
        if (!IsCatalog() && catalogPath != KRelationCatalog) {
            const bool hidden = catalogPath == KUserAccounts || catalogPath == KAuthFiles;
            const unistring name = hidden ? DBResource::GetResourceString(kMessageGroup, kHiddenNameId, 1) : GetName();
            info.mLog.Log(RecoverInfo::kLogTextGroup, kLogMemberStart, 0,
                          std::vector<unistring>{GetCatalogName(), name, MemberIdText(mKey)});
        }
        HBKey<11> count;
        int found = HBPosition::kNoEntry;
        const bool readable = ReadKeyValue(pos, KModCount, 10, count, found);
        if (found == HBPosition::kNode ||
            (found == HBPosition::kValue && (!readable || (!count.IsEmpty() && !count.IsValidSerialKey())))) {
            HBKey<11> first;
            first = KNull;
            first.IncrementSerialKey(1);
            pos.Delete(KModCount);
            pos.Put(KModCount, first);
            info.mLog.Log(RecoverInfo::kLogTextGroup, kLogModCountReset, kEventModCountReset, unistring());
            mChanged = true;
            changed = true;
        }
        pos.Disassociate();
        Release();
    }
    long state = GetFolderState();
    if ((state & (kFolderStart | kFolderEnd)) == (kFolderStart | kFolderEnd)) {
        state &= GetName() == FolderEndName ? ~kFolderStart : ~kFolderEnd;
        SetFolderState(state);
        changed = true;
    }
    if ((state & kFolderEnd) && GetName().empty()) {
        SetName(FolderEndName);
        changed = true;
    }
    if (changed) ++info.mRepairedCount;
    return changed;
}

bool DBCatalogMember::RecoverName(RecoverInfo&, M_DBNameList* names) {
    if (!GetName().empty()) return false;
    unistring name = DBResource::GetResourceString(kMessageGroup, kDefaultNameId, 1);
    if (name.empty()) name = unistring(L"Recovered");  // no resource file: a name all the same
    DBError error = SetName(name);
    if (error == DBMemberName::kDuplicateName && names) {
        DBCatalogUniqueNameOf<M_DBNameList> unique(DBMemberName::kMaxNameLength);
        unique.mExceptKey1 = &KNull;
        unique.mNameList1 = names;
        if (unique.MakeName(name, false, false) == 0) SetName(name);
    }
    return true;
}

// ---- folders ----

bool DBCatalog::RecoverBalancedFolders(Task& task, RecoverInfo& info) {
    HBPosition list;
    if (!GetDataPos(list, KCustomList, true)) return false;
    std::vector<HBSerialKey<7>> order;
    {
        EntryKey entry, data;
        list.GetBegin();
        while (list.GetNext(entry, data, HBAbstractKey::kMaxLength) != HBPosition::kNoEntry) {
            HBSerialKey<7> member;
            if (DBMemberOrdering::ReadMemberKey(data, member)) order.push_back(member);
        }
    }
    list.Disassociate();
    Release();

    M_DBCustomList* custom = nullptr;
    for (DBMemberOrdering* ordering : mOrderings)
        if (ordering->GetOrderedListKey() == KCustomList) custom = dynamic_cast<M_DBCustomList*>(ordering);

    std::unique_ptr<DBCatalogMember> member(MakeMember(KUnknown));
    if (!member) return false;
    bool changed = false, stopped = false;
    unsigned long depth = 0;
    long long number = 0;
    for (const HBSerialKey<7>& key : order) {
        if (!task.Continue(number++)) {
            stopped = true;
            break;
        }
        member->SetKey(key);
        const long state = member->GetFolderState();
        if (state & kFolderStart) {
            ++depth;
        } else if (state & kFolderEnd) {
            if (depth > 0) {
                --depth;
                continue;
            }
            // An end before any start closes nothing: it goes with its member.
            member->Delete(nullptr);
            member->Commit(false, nullptr);
            if (custom) {
                member->SetKey(key);
                while (custom->Update(*member, true)) {
                }
            }
            changed = true;
        }
    }
    // Only a whole walk knows how many folders are left open.
    for (; !stopped && depth > 0; --depth) {
        std::unique_ptr<DBCatalogMember> end(MakeMember(KNull));
        if (!end || end->Create(nullptr) != 0) break;
        end->SetFolderState(kFolderEnd);
        end->SetName(FolderEndName);
        if (end->Commit(false, nullptr) != 0) end->Abort();
        changed = true;
    }
    if (changed) {
        ++info.mRepairedCount;
        info.mLog.Log(RecoverInfo::kLogTextGroup, kLogFolders, kEventFolders, unistring());
    }
    return changed;
}

// ---- ordered lists ----

void DBMemberOrdering::MixInRecover(Task&, HBPosition&, RecoverInfo& info) {
    HBPosition node;
    if (!mCatalog->SetupNodePos(node, mCatalog->GetDataPosKey())) return;
    info.mLog.Log(RecoverInfo::kLogTextGroup, kLogOrdering, 0,
                  std::vector<unistring>{mCatalog->GetCatalogName(), OrderingName(GetOrderedListKey())});
    node.PutNode(GetOrderedListKey());
    node.Disassociate();
    mCatalog->Release();
    // Rebuilt whole whatever the task says: a list left half-way hides members.
    std::unique_ptr<DBCatalogMember> member(mCatalog->MakeMember(KUnknown));
    if (!member) return;
    for (const HBSerialKey<7>& key : MemberKeys(*mCatalog)) {
        member->SetKey(key);
        Update(*member, false);
    }
}

void M_DBCustomList::MixInRecover(Task& task, HBPosition& items, RecoverInfo& info) {
    HBPosition list;
    if (!SetupListPos(list)) return;
    info.mLog.Log(RecoverInfo::kLogTextGroup, kLogOrdering, 0,
                  std::vector<unistring>{mCatalog->GetCatalogName(), OrderingName(KCustomList)});
    MixInRecover_RemoveMissing(task, items, info, list);
    MixInRecover_Pack(task, items, info, list);
    ReleaseListPos(list);
    MixInRecover_AddMissing(task);
}

void M_DBCustomList::MixInRecover_RemoveMissing(Task&, HBPosition& items, RecoverInfo&, HBPosition& list) {
    const bool haveItems = items.GetFilePtr() != nullptr;
    std::vector<EntryKey> gone;
    EntryKey entry, data;
    uint32_t position = 0;
    list.GetBegin();
    int found;
    while ((found = list.GetNext(entry, data, HBAbstractKey::kMaxLength)) != HBPosition::kNoEntry) {
        HBSerialKey<7> member;
        const bool keep = found == HBPosition::kValue && ReadPosition(entry, position) && ReadMemberKey(data, member) &&
                          mCatalog->ValidateMemberKey(member) && haveItems && items.Get(member) == HBPosition::kNode;
        if (!keep) gone.push_back(entry);
    }
    for (const EntryKey& key : gone) list.Delete(key);
}

void M_DBCustomList::MixInRecover_Pack(Task&, HBPosition&, RecoverInfo&, HBPosition& list) {
    struct Entry {
        uint32_t position;
        EntryKey data;
    };
    std::vector<Entry> entries;
    EntryKey entry, data;
    uint32_t position = 0;
    list.GetBegin();
    while (list.GetNext(entry, data, HBAbstractKey::kMaxLength) != HBPosition::kNoEntry)
        if (ReadPosition(entry, position)) entries.push_back(Entry{position, data});
    // Each entry moves towards the start only, onto a place already passed or vacated.
    uint32_t expected = 1;
    for (const Entry& moved : entries) {
        if (moved.position != expected) {
            list.Put(HBInt32Key(expected), moved.data);
            list.Delete(HBInt32Key(moved.position));
        }
        ++expected;
    }
}

void M_DBCustomList::MixInRecover_AddMissing(Task&) {
    std::unique_ptr<DBCatalogMember> member(mCatalog->MakeMember(KUnknown));
    if (!member) return;
    for (const HBSerialKey<7>& key : MemberKeys(*mCatalog)) {
        member->SetKey(key);
        Update(*member, false);
    }
}

// ---- modification counts ----

void DBCatalog::GatherModCounts(HBPosition& out) {
    HBFile* working = mFileUser->GetWorkingFile();
    HBPosition root, node;
    PathKey path;
    GetCatalogKeyPath(path);
    if (!working || !root.SetAnchorToRoot(working) || path.IsEmpty() || !node.GetAnchor(root, path)) return;
    auto countAt = [](HBPosition& at, const HBAbstractKey& key) {
        HBKey<11> count;
        int found = HBPosition::kNoEntry;
        if (!ReadKeyValue(at, key, 10, count, found)) count = KNull;
        return count;
    };
    PathKey target, key;
    if (node.Get(KIndex) == HBPosition::kNode) {
        key = KIndex;
        key.Append(KModCount);
        target = path;
        if (target.Append(KIndex)) out.Put(target, countAt(node, key));
    }
    HBPosition items;
    if (!items.GetAnchor(node, KItems)) return;
    for (const HBSerialKey<7>& member : MemberKeysBelow(items)) {
        key = member;
        key.Append(KModCount);
        target = path;
        if (target.Append(KItems, member)) out.Put(target, countAt(items, key));
    }
}

}  // namespace Quarn
