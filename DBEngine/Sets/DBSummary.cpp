#include "DBEngine/Sets/DBSummary.h"

#include <map>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/Sets/DBSortSpec.h"
#include "DBEngine/Sets/DBSortTree.h"
#include "DBEngine/Sets/DBSummaryCompute.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/Thread.h"

namespace Quarn {

namespace {

using Def = DBField::SummaryDef;

DBSession* SessionOf(const DBCursor& cursor) {
    const DBFileUser* user = cursor.GetTableAliasFile();
    if (!user && cursor.GetRowSet()) user = cursor.GetRowSet()->GetFileUser();
    return user ? user->GetSession() : nullptr;
}

// The set's KSummary node; false when the set stores nothing or has no summaries stored.
bool AnchorSummaries(const DBRowSet& set, HBPosition& summaries) {
    if (set.GetError() != 0 || !set.GetPosition().IsValid()) return false;
    return summaries.GetAnchor(set.GetPosition(), KSummary);
}

// The keys of the children of the position's anchor, in key order.
std::vector<HBKey<255>> Children(HBPosition& position) {
    std::vector<HBKey<255>> keys;
    HBKey<255> key;
    NullBlobProxy none;
    position.GetBegin();
    while (position.GetNext(key, none) != HBPosition::kNoEntry) keys.push_back(key);
    return keys;
}

// A group node below KSummary: neither the whole set's, nor the running values', nor the
// automatic sums'.
bool IsGroupKey(const HBAbstractKey& key) { return key > KBegin && key < KEnd; }

// The table summarizes a summary field: its values hang together across fields, and the
// flushes drop the whole cache instead of parts.
bool HasSummaryChain(const DBRowSet& set) {
    const DBTableProxy* proxy = set.GetTableProxy();
    const DBFieldCatalog* catalog = proxy ? proxy->GetFieldCatalog() : nullptr;
    return catalog && catalog->Test(DBFieldCatalog::kHasSummaryChain);
}

// Fills the requested operation from the session's default.
DBSummary::SumOp ResolveOperation(DBSummary::SumOp op, const DBSession* session) {
    if (op != DBSummary::kSumOpDefault) return op;
    const uint8_t fallback = session ? session->GetSummaryOperation() : uint8_t(DBSummary::kSumOpCompute);
    if (fallback < DBSummary::kSumOpCompute || fallback > DBSummary::kSumOpCachedOnly) return DBSummary::kSumOpCompute;
    return DBSummary::SumOp(fallback);
}

// The first steps of both requests: the set's error, a cursor off the records or a
// repetition out of range give an empty number; a field the user may not see its access
// error; a stale cache goes. True when the request goes on.
bool Prepare(DBData& data, const DBRecordCursor& cursor, const DBFieldSpec& spec, const DBField& field,
             DBError& error) {
    const DBRowSetPtr& set = cursor.GetRowSet();
    error = set ? set->GetError() : DBError(0);
    const short repetition = spec.GetRepetition();
    if (!set || error != 0 || !cursor.IsValidRowKey() || repetition < 1 || repetition > field.GetMaxRepetitions()) {
        data.Clear(kDBNumber);
        return false;
    }
    if (field.GetAccessLevel() == 1) {
        error = field.GetAccessError(DBError::kNoFieldAccess);
        return false;
    }
    if (set->AreSummariesStale()) DBSummary::FlushAll(*set);
    return true;
}

// Counts the summary requests running inside one another on the thread.
struct Nesting {
    Nesting() : mDepth(++sDepth) {}
    ~Nesting() { --sDepth; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;
    static thread_local int sDepth;
    const int mDepth;
};
thread_local int Nesting::sDepth = 0;

// What sorting asks of summaries: the values that reorder groups and the flushes that a
// changed order calls for.
class SortSummaries : public DBSortSummaries {
public:
    DBError GetGroupValue(DBRecordCursor& cursor, const DBFieldSpec& summaryField, unsigned short level,
                          FixPt& value) override {
        const DBFileUser* user = cursor.GetTableAliasFile();
        if (!user && cursor.GetRowSet()) user = cursor.GetRowSet()->GetFileUser();
        if (!user) return DBError::kFileMissing;
        DBField field(*user, summaryField);
        DBData data;
        const DBError error = DBSummary::GetData(data, cursor, summaryField, field, level, DBSummary::kSumOpCompute);
        if (error != 0) return error;
        if (data.GetAsNumber().IsNaN()) return DBSummary::kNotFinished;
        value = data.GetAsNumber();
        return 0;
    }
    void FlushRestarting(DBRowSet& set, const DBFieldSpec& summaryField) override {
        if (!set.GetFileUser()) return;
        DBField field(*set.GetFileUser(), summaryField);
        Def def;
        if (field.GetSummaryDef(def) && (def.mOptions & Def::kSumOptRestart))
            DBSummary::Flush(set, summaryField.GetFieldKey());
    }
    void FlushSubSummaries(DBRowSet& set, const HBPosition& tree, const HBAbstractKey* path) override {
        if (!path) {
            DBSummary::FlushSubSummaries(set);
            return;
        }
        HBPosition position(tree);
        DBSummary::FlushSubSummaries(set, position, *path);
    }
    void FlushRunning(DBRowSet& set) override { DBSummary::FlushRunning(set); }
};

SortSummaries sSortSummaries;
// Installed with the engine's code: sorting finds the summaries from the start.
[[maybe_unused]] const bool sSortSummariesInstalled = (DBSortSummaries::Install(&sSortSummaries), true);

}  // namespace

// ---- requests ----

DBError DBSummary::GetData(DBData& data, const DBRecordCursor& cursor, const DBFieldSpec& spec, const DBField& field,
                           unsigned short level, SumOp op) {
    // A summary of a summary computes the other while it walks: a chain that comes back to
    // itself must end.
    const Nesting nesting;
    const Thread* thread = Thread::CurrentThread();
    if (nesting.mDepth > kMostNesting || (thread && thread->OutOfStack())) {
        data.Clear(kDBNumber);
        return kTooDeep;
    }
    DBError error = 0;
    if (!Prepare(data, cursor, spec, field, error)) return error;
    DBSession* session = SessionOf(cursor);
    op = ResolveOperation(op, session);
    Def def;
    field.GetSummaryDef(def);

    // A running value that restarts at each group of its break field, when that field is
    // sorted on; the restart option means nothing without the running one.
    bool running = (def.mOptions & Def::kSumOptRunning) != 0;
    unsigned short breakLevel = 0;
    if (running && (def.mOptions & Def::kSumOptRestart) && level != 0)
        breakLevel = SummaryCompute::FindBreakLevel(cursor, spec, field, def);
    if (breakLevel == 0) def.mOptions = uint8_t(def.mOptions & ~Def::kSumOptRestart);
    const bool restart = breakLevel != 0;

    HBKey<255> key;
    if (running && !restart) {
        if (level != 0) {
            key = KEnd;
        } else {
            // At level 0 a running value is the whole set's.
            key = KBegin;
            running = false;
            def.mOptions = uint8_t(def.mOptions & ~Def::kSumOptRunning);
        }
    } else if (level != 0 && (level != kRecordLevel || restart)) {
        cursor.GetBinPath(level, key);
    } else {
        key = KBegin;
    }
    if (def.mOptions & Def::kSumOptByRepetition) {
        HBKey<HBAbstractKey::kMaxLength> repetitionKey;
        HBSerialKey<5> id;
        id = field.GetKey();
        DBFieldSpec(spec.GetTableKey(), id, spec.GetRepetition()).GetFieldRepetitionKey(repetitionKey);
        if (!key.Append(repetitionKey)) key = KNull;
    } else if (!key.Append(field.GetKey())) {
        key = KNull;
    }

    SummaryCompute compute(cursor, spec, field, def, key, op, level);
    if (compute.GetSetupError() != 0) {
        data.Clear(kDBNumber);
        return compute.GetSetupError();
    }
    if (running) {
        // The record is not among the set's rows: it has no running value.
        if (compute.GetEndOffset() <= 0) {
            data.Clear(kDBNumber);
            return 0;
        }
        if (!key.IsEmpty() && !key.Append(HBSerialKey<9>(uint64_t(compute.GetEndOffset())))) key = KNull;
        compute.mBreakLevel = breakLevel;
    }

    HBPosition& cache = compute.GetCachePos();
    const bool fraction = def.mKind == Def::kSummaryFraction;
    const bool cached = compute.HasCache() && !key.IsEmpty() && cache.Get(key) != HBPosition::kNoEntry;
    if (cached && !fraction) {
        FixPt stored;
        if (ReadNumber(cache, key, stored)) {
            data.SetAsNumber(stored, field.GetDataType());
            if (!(stored.IsNaN() && op == kSumOpCompute)) return 0;
        }
    }
    bool computes = true;
    if (op == kSumOpWhenAllowed)
        computes = !session || session->GetSummaryPermission();
    else if (op == kSumOpCachedOnly)
        computes = fraction && cached;
    if (!computes) return 0;

    error = compute.GetSumValue(data, spec.GetRepetition(), level);
    if (compute.mCancelled) {
        if (session) session->SetSummaryPermission(false);
        data.SetAsNumber(FixPt::kNaN, field.GetDataType());
        return 0;
    }
    return error;
}

DBError DBSummary::GetAutoSummedData(DBData& data, const DBRecordCursor& cursor, const DBFieldSpec& spec,
                                     const DBField& field, DBField::SummaryDef::SummaryType type, bool& found) {
    DBError error = 0;
    if (!Prepare(data, cursor, spec, field, error)) return error;
    Def def;
    def.mKind = type;
    def.mOptions = 0;
    def.mSummarized = spec;
    def.mAuxiliary = DBFieldSpec();

    const HBAbstractKey* sum = nullptr;
    switch (type) {
        case Def::kSummaryTotal: sum = &KSum; break;
        case Def::kSummaryCount:
        case Def::kSummaryNumberCount: sum = &KCount; break;
        case Def::kSummaryMinimum: sum = &KMin; break;
        case Def::kSummaryMaximum: sum = &KMax; break;
        default: return kNoSuchSum;
    }
    HBKey<255> key{std::in_place, 0};
    if (!key.Concat(KAutoSummary, field.GetKey(), *sum)) key = KNull;

    SummaryCompute compute(cursor, spec, field, def, key, kSumOpCompute, kRecordLevel);
    if (compute.GetSetupError() != 0) {
        data.Clear(kDBNumber);
        return compute.GetSetupError();
    }
    const DBSession* session = SessionOf(cursor);
    if (session && session->GetSummaryOperation() == kSumOpCachedOnly) {
        // Drawing that may not compute still needs its sums: computed every time, never cached.
        compute.mCaching = false;
    } else if (compute.HasCache() && !key.IsEmpty()) {
        FixPt stored;
        if (ReadNumber(compute.GetCachePos(), key, stored)) {
            data.SetAsNumber(stored, field.GetDataType());
            if (!stored.IsEmpty() && !stored.IsNaN()) {
                found = true;
                return 0;
            }
        }
        found = false;
    }
    error = compute.GetSumValue(data, spec.GetRepetition(), kRecordLevel);
    if (compute.mCancelled) {
        data.SetAsNumber(FixPt::kNaN, field.GetDataType());
        return 0;
    }
    found = compute.mFound;
    return error;
}

// ---- flushing ----

void DBSummary::FlushAll(const DBRowSet& set) {
    if (set.GetError() == 0 && set.GetPosition().IsValid()) {
        HBPosition position(set.GetPosition());
        position.Delete(KSummary);
    }
    // The stale flag belongs to the cache: dropping the cache answers it.
    const_cast<DBRowSet&>(set).SetSummariesStale(false);
}

void DBSummary::FlushSubSummaries(const DBRowSet& set) {
    if (set.AreSummariesStale() || HasSummaryChain(set)) {
        FlushAll(set);
        return;
    }
    HBPosition summaries;
    if (!AnchorSummaries(set, summaries)) return;
    // The whole set's values and the automatic sums do not depend on the order.
    for (const HBKey<255>& key : Children(summaries))
        if (key != KBegin && key != KAutoSummary) summaries.Delete(key);
}

void DBSummary::FlushSubSummaries(const DBRowSet& set, HBPosition& treePos, const HBAbstractKey& binPath) {
    if (set.AreSummariesStale()) return;
    if (HasSummaryChain(set)) {
        const_cast<DBRowSet&>(set).SetSummariesStale(true);
        return;
    }
    HBPosition summaries;
    if (binPath.IsEmpty() || !AnchorSummaries(set, summaries)) return;
    const size_t entries = set.GetSortSpec().mVector.size();
    // From the record's deepest group up through the tree's parent links, at most one step
    // per sort entry: a damaged tree cannot keep the climb going.
    HBKey<255> path;
    path = binPath;
    for (size_t step = 0; step < entries && !path.IsEmpty(); ++step) {
        summaries.Delete(path);
        HBKey<255> bin;
        path.Extract(bin, 1);
        HBKey<255> link{std::in_place, 0};
        HBKey<255> parent;
        if (bin.IsEmpty() || !link.Concat(bin, KEnd) ||
            treePos.Get(link, parent, HBAbstractKey::kMaxLength) != HBPosition::kValue || parent.IsEmpty() ||
            !parent.IsValid() || parent == path)
            break;
        path = parent;
    }
    summaries.Delete(KEnd);
}

void DBSummary::Flush(const DBRowSet& set, const HBSerialKey<5>& field) {
    HBPosition summaries;
    if (!AnchorSummaries(set, summaries)) return;
    for (const HBAbstractKey* node : {static_cast<const HBAbstractKey*>(&KBegin), static_cast<const HBAbstractKey*>(&KEnd),
                                      static_cast<const HBAbstractKey*>(&KAutoSummary)}) {
        HBPosition below;
        if (below.GetAnchor(summaries, *node)) DeleteField(below, field);
    }
    for (const HBKey<255>& bin : Children(summaries)) {
        if (!IsGroupKey(bin)) continue;
        HBPosition binPos;
        if (!binPos.GetAnchor(summaries, bin)) continue;
        for (const HBKey<255>& entry : Children(binPos)) {
            HBPosition group;
            if (group.GetAnchor(binPos, entry)) DeleteField(group, field);
        }
    }
}

void DBSummary::FlushRunning(const DBRowSet& set) {
    if (set.AreSummariesStale()) return;
    HBPosition summaries;
    if (!AnchorSummaries(set, summaries)) return;
    summaries.Delete(KEnd);
    // Running values that restart at break groups live below the group paths.
    const DBFileUser* user = set.GetFileUser();
    if (!user) return;
    const HBSerialKey<5> table = set.GetBaseTableKey();
    std::map<HBKey<8>, bool> restarts;
    auto isRestart = [&](const HBAbstractKey& fieldKey) {
        HBKey<8> id;
        id = fieldKey;
        auto known = restarts.find(id);
        if (known != restarts.end()) return known->second;
        DBField field(*user, table, fieldKey);
        Def def;
        const bool restart = field.GetFieldType() == DBField::kSummary && field.GetSummaryDef(def) &&
                             (def.mOptions & Def::kSumOptRunning) && (def.mOptions & Def::kSumOptRestart);
        restarts.emplace(id, restart);
        return restart;
    };
    for (const HBKey<255>& bin : Children(summaries)) {
        if (!IsGroupKey(bin)) continue;
        HBPosition binPos;
        if (!binPos.GetAnchor(summaries, bin)) continue;
        for (const HBKey<255>& entry : Children(binPos)) {
            HBPosition group;
            if (!group.GetAnchor(binPos, entry)) continue;
            for (const HBKey<255>& child : Children(group)) {
                if (child.SubKeyCount() != 1 || child.Length() > 9) continue;
                DBFieldSpec spec;
                spec.Set(child);
                HBSerialKey<5> fieldKey = spec.GetFieldKey();
                if (fieldKey.IsEmpty() || fieldKey == KUnknown) continue;
                if (isRestart(fieldKey)) DeleteField(group, fieldKey);
            }
        }
    }
}

void DBSummary::DeleteField(HBPosition& position, const HBSerialKey<5>& field) {
    // The field's own key, then its repetitions' keys, which follow it.
    for (const HBKey<255>& child : Children(position)) {
        if (child == field) {
            position.Delete(child);
            continue;
        }
        if (child.SubKeyCount() != 1 || child.Length() > 9) continue;
        DBFieldSpec spec;
        spec.Set(child);
        if (spec.GetFieldKey() == field) position.Delete(child);
    }
}

// ---- stored numbers ----

bool DBSummary::ReadNumber(const uint8_t* bytes, uint32_t size, FixPt& number) {
    FixPt read;
    size_t offset = 0;
    if (!bytes || size == 0 || !read.ReadAsPolish(bytes, size, offset) || offset != size) return false;
    number = read;
    return true;
}

bool DBSummary::ReadNumber(HBPosition& position, const HBAbstractKey& key, FixPt& number) {
    std::string bytes;
    StringProxy<char> proxy(bytes);
    if (!position.IsWholeValue(position.Get(key, proxy))) return false;
    return ReadNumber(reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()), number);
}

bool DBSummary::WriteNumber(HBPosition& position, const HBAbstractKey& key, const FixPt& number) {
    std::vector<uint8_t> bytes;
    number.WriteAsPolish(bytes);
    std::string stored(bytes.begin(), bytes.end());
    StringProxy<char> proxy(stored);
    return position.Put(key, proxy);
}

// ---- SummaryCompute's lookups ----

unsigned short SummaryCompute::FindBreakLevel(const DBCursor& cursor, const DBFieldSpec& spec, const DBField& field,
                                              const DBField::SummaryDef& def) {
    const DBRowSetPtr& set = cursor.GetRowSet();
    if (!set) return 0;
    DBFieldSpec aux = def.mAuxiliary;
    if (aux.GetTableKey() == KUnknown) aux.SetTableKey(spec.GetTableKey());
    const DBFileUser* cursorUser = cursor.GetTableAliasFile() ? cursor.GetTableAliasFile() : set->GetFileUser();
    const DBFileUser& fieldUser = field.GetFieldCatalog().GetFileUser();
    if (cursorUser && cursorUser != &fieldUser)
        return set->GetSortSpec().FindEntryLevelByBaseTable(*cursorUser, fieldUser, aux);
    return set->GetSortSpec().FindEntryLevel(aux);
}

bool SummaryCompute::FindRunningBefore(HBPosition& runs, long long offset, long long& at, FixPt& number) {
    if (offset <= 1) return false;
    const HBSerialKey<9> target(uint64_t(offset - 1));
    HBKey<255> key;
    std::string bytes;
    StringProxy<char> proxy(bytes);
    // The entry at the offset before, else the nearest one before it.
    int found = runs.Get(target, proxy);
    if (found == HBPosition::kValue) {
        key = target;
    } else {
        bytes.clear();
        proxy.SetSize(0);
        proxy.SetPosition(0);
        found = runs.GetPrev(key, proxy);
        if (found != HBPosition::kValue || !(key < target)) {
            // The walk did not stand where the missing key would be: search from the end.
            runs.GetEnd();
            while (true) {
                bytes.clear();
                proxy.SetSize(0);
                proxy.SetPosition(0);
                found = runs.GetPrev(key, proxy);
                if (found == HBPosition::kNoEntry) return false;
                if (found == HBPosition::kValue && key < target) break;
            }
        }
    }
    HBSerialKey<9> serial;
    if (key.Length() > 9) return false;
    serial = key;
    if (!serial.IsValidSerialKey()) return false;
    const uint64_t value = serial.GetSerialKeyValue();
    if (value == 0 || value >= uint64_t(offset)) return false;
    if (!DBSummary::ReadNumber(reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()), number) ||
        number.IsNaN())
        return false;
    at = static_cast<long long>(value);
    return true;
}

}  // namespace Quarn
