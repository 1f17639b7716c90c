// A guest with restricted rights on a real host on loopback, where the host holds each of
// its calls to its account: the account views and edits every record of a table of 1,000
// records but may not view one of their two fields.
// - Read1000: the 1,000 records downloaded by a list (292), each scrubbed of the hidden
//   field on the host.
// - Commit100: 100 records edited in one transaction (not timed), committed: the edited
//   copies uploaded and the host's commit of them, each merged with the hidden field's
//   stored value.
// - Echo_Read1000, Echo_Commit100: one plain broker call to remote_echo_server that sends
//   and receives the bytes each took on the connection.
// The summary sets each beside its echo. Calls are timed one by one and compared by their
// medians. Files and certificates go to a fresh folder under QX_BENCH_DIR (default: the
// system's temporary folder).

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Schema/DBAccess.h"
#include "DBEngine/Schema/DBPrivilegeExtensions.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Positions/HBPosition.h"
#include "hosted_guest_bench.h"
#include "per_call.h"

using namespace Quarn;
using namespace Quarn::HostedBench;

namespace {

using PathKey = HBKey<HBAbstractKey::kMaxLength>;

// Edit rewrites the records numbered 1 to kEdits, so kEdits must not exceed kRecords. The summary
// in main spells out 1,000 and 100 in its text, so a change here needs the same change there.
constexpr uint32_t kRecords = 1000, kEdits = 100;
const HBSerialKey<5> kTable{std::in_place, 3, 2, 0x80, 0x01};  // a base table's key
const HBSerialKey<5> kField{std::in_place, 2, 1, 5};           // viewable and modifiable
const HBSerialKey<5> kHidden{std::in_place, 2, 1, 6};          // hidden from the clerk

// The parts are passed by address because they are keys of different lengths and types. They are
// appended in order to an empty path, so Join({&kTable, &KItems, &one}) leads from the table
// through its records to record 1.
PathKey Join(std::initializer_list<const HBAbstractKey*> parts) {
    PathKey path{std::in_place, 0};
    for (const HBAbstractKey* part : parts) path.Append(*part);
    return path;
}

// The benchmarks share this one object. SetUp must have succeeded before any of them runs, since
// they reuse its open clerk, its positions, its transaction and the sizes it measured.
struct Bench : GuestBench {
    Sizes readSizes, commitSizes;
    std::unique_ptr<DBSession> clerkSession;
    RefCountedObjPtr<DBFileUser> clerk;
    std::unique_ptr<HBTempPosition> list, into;
    DBTransaction transaction;
    // Counts the batches of edits, so that each batch writes texts that differ from those already
    // stored.
    int round = 0;

    // The steps depend on each other: the file is filled, the clerk opens it, the list is made,
    // one read and one commit are measured, and only then can the echo calls repeat their sizes.
    bool SetUp() {
        if (!GuestBench::SetUp("db_hostedaccess_bench", 1, [this](const UniversalPath& file) { return Prepare(file); }))
            return false;
        std::vector<UniversalPath> files;
        if (RCGetFileList::GetRemoteFileList(address, U("qxapp"), nullptr, &files, nullptr, nullptr) != 0 ||
            files.empty())
            return Fail("the host lists no file");
        clerkSession = std::make_unique<DBSession>(Login("clerk", "pw"));
        if (clerkSession->OpenFileUser(clerk, files[0], nullptr, Login("clerk", "pw"), 0) != 0 || !clerk)
            return Fail("the clerk cannot open the hosted file");
        list = std::make_unique<HBTempPosition>(clerk->GetTempFile());
        into = std::make_unique<HBTempPosition>(clerk->GetTempFile());
        if (!list->IsValid() || !into->IsValid()) return Fail("no scratch positions");
        // The list holds bare record numbers as keys, with no values. It relies on the records
        // made by Prepare having the keys 1 to kRecords.
        for (uint32_t n = 1; n <= kRecords; ++n)
            if (!list->Put(HBSerialKey<9>(n), nullptr, 0)) return Fail("cannot list the records");
        if (!Measure(readSizes, [this] { return Read(); })) return false;
        // Puts 100 edits into the transaction first, as the commit measured next would otherwise
        // have nothing to upload.
        if (!Edit()) return false;
        if (!Measure(commitSizes, [this] { return transaction.Commit(nullptr, false, false) == 0; })) return false;
        if (!Echo(readSizes) || !Echo(commitSizes)) return Fail("an echo call failed");
        return true;
    }
    // Undoes SetUp in reverse: pending edits are dropped, then the positions in the clerk's
    // temporary file are released before the clerk is closed, and its session goes before the
    // base's own teardown. The test on clerk and clerkSession covers a SetUp that stopped before
    // the file was open.
    void TearDown() {
        transaction.Abort();
        list.reset();
        into.reset();
        if (clerk && clerkSession) clerkSession->CloseFileUser(clerk);
        clerk = nullptr;
        clerkSession.reset();
        GuestBench::TearDown();
    }

    // The table of records, each with a text in both fields, and the clerk's account.
    bool Prepare(const UniversalPath& file) {
        {
            // This block writes the schema straight into the file. It ends with the file closed,
            // before alice's session opens the same file below.
            HBFile storage(file);
            if (!storage.Open(File::kReadWritePermission)) return Fail("cannot open the file");
            HBPosition root, node;
            if (!root.SetAnchorToRoot(&storage)) return Fail("no root");
            // Accepts a node that is already there and otherwise makes it. The calls below name
            // each parent before its children, and the && chain stops at the first failure.
            auto nodeAt = [&](const PathKey& key) { return root.Get(key) == HBPosition::kNode || root.PutNode(key); };
            // The count ends in 2 for the two fields that the loop below defines, so another field
            // means changing both. Its length is given as 4 because the bytes include zeros.
            bool made = nodeAt(Join({&kTable})) && nodeAt(Join({&kTable, &KItems})) &&
                        nodeAt(Join({&kTable, &KCatalog})) && nodeAt(Join({&kTable, &KCatalog, &KIndex})) &&
                        root.Put(Join({&kTable, &KCatalog, &KIndex, &KCount}), "\0\0\0\2", 4) &&
                        nodeAt(Join({&kTable, &KCatalog, &KItems}));
            // Both fields get the same definition. What hides one of them is the clerk's privilege
            // set, not the schema.
            for (const HBSerialKey<5>* key : {&kField, &kHidden}) {
                const PathKey field = Join({&kTable, &KCatalog, &KItems, key});
                DBField::FieldDefinition definition;
                definition.mFieldType = DBField::kNormal;
                definition.mDataType = uint8_t(kDBText);
                definition.mIndexLanguage = 21;  // English
                uint8_t bytes[DBField::FieldDefinition::kSize];
                definition.Write(bytes);
                made = made && nodeAt(field) && node.GetAnchor(root, field) && node.Put(KType, bytes, sizeof bytes);
                // Frees the position so that the next pass can anchor it at the other field.
                node.Disassociate();
            }
            root.Disassociate();
            if (!made || !storage.Close()) return Fail("cannot write the table");
        }
        DBSession maker(Login("alice", "pw"));
        RefCountedObjPtr<DBFileUser> owner;
        if (maker.OpenFileUser(owner, file, nullptr, Login("alice", "pw"), 0) != 0 || !owner)
            return Fail("cannot open the file to fill it");
        // Carries a failure past the later steps instead of returning at once, so that the owner's
        // file user is still closed at the end.
        bool filled = true;
        {
            DBTransaction fill;
            const DBField field(*owner, kTable, kField), hidden(*owner, kTable, kHidden);
            for (uint32_t n = 1; filled && n <= kRecords; ++n) {
                // KEnd asks for a new record rather than naming an existing one. Record 7, for
                // example, gets "record 7" in the visible field and "salary 7" in the hidden one,
                // all in the one transaction committed after the loop.
                DBRecordCursor cursor(*owner, kTable, DBRow::MakeKey(KEnd));
                DBData value;
                filled = cursor.Create(fill, nullptr, true) == 0 &&
                         value.SetAsText("record " + std::to_string(n), owner->GetLocale(), kDBText) == 0 &&
                         cursor.PutData(fill, value, DBFieldSpec(kTable, kField, 1), field, nullptr, false) == 0 &&
                         value.SetAsText("salary " + std::to_string(n), owner->GetLocale(), kDBText) == 0 &&
                         cursor.PutData(fill, value, DBFieldSpec(kTable, kHidden, 1), hidden, nullptr, false) == 0;
            }
            filled = filled && fill.Commit(nullptr, false, false) == 0;
        }
        {
            // The set is built with KUnknown as its key. The key that the clerk's account needs is
            // read from the set after its commit.
            DBPrivilegeSet set(*owner->GetPrivilegesCatalogObject(), KUnknown);
            DBAccess access;
            for (int s : {DBAccess::kCreate, DBAccess::kView, DBAccess::kEdit}) access.SetLevel(s, 1);
            access.SetFieldAccess(3);
            filled = filled && set.Create(nullptr) == 0 && set.SetName(U("clerks")) == 0;
            if (filled) set.SetDefaultTableAccess(access);
            // The hidden field, in the set's own entry for the table, written while the set
            // is open so that its checksum counts it.
            HBPosition node;
            const unsigned char type[2] = {uint8_t(1 << 6 | 1 << 4 | 1 << 2), 3};
            const unsigned char none = 1;
            if (filled && set.SetupNodePos(node, KNull)) {
                // Paths here are relative to the set's own node, not to the file's root as in the
                // schema block above. Again each parent node is put before what lies below it.
                const PathKey entry = Join({&KItems, &kTable});
                filled = (node.Get(KItems) == HBPosition::kNode || node.PutNode(KItems)) && node.PutNode(entry) &&
                         node.Put(Join({&entry, &KType}), type, 2) && node.PutNode(Join({&entry, &KItems})) &&
                         node.Put(Join({&entry, &KItems, &kHidden}), &none, 1);
                node.Disassociate();
                set.Release();
            }
            filled = filled && set.Commit(true, nullptr) == 0;
            HBSerialKey<7> key{std::in_place, 0};
            key = set.GetKey();
            // Ties the clerk's account to the new set, whose limits then apply when SetUp logs in
            // as clerk.
            SecureFile::AddAccount(*owner, "clerk", key, false);
            DBPrivilegeExtensions app(*owner->GetPrivilegeExtensionsCatalog(), DBPrivilegeExtensions::kApplication);
            filled = filled && app.Open() == 0;
            // Comes after the set's commit, so that the set just made is among those added.
            if (filled) app.AddAllPrivilegeSets();
            filled = filled && app.Commit(true, nullptr) == 0;
        }
        // Reached on success and on failure alike; the transaction, cursors and catalog objects
        // that use the owner have gone out of scope by now.
        maker.CloseFileUser(owner);
        return filled || Fail("cannot fill the file");
    }

    // The records by a list, into a scratch position emptied first.
    bool Read() {
        const PathKey items = Join({&kTable, &KItems});
        // Without the emptying, records left by the previous call could satisfy the check below
        // even if nothing was downloaded. The table and items nodes are then put back as the place
        // the download writes to.
        if (!into->DeleteBelow() || !into->PutNode(Join({&kTable})) || !into->PutNode(items)) return false;
        if (clerk->DownloadList(items, *list, items, *into) != 0) return false;
        const HBSerialKey<9> one(1);
        HBPosition first(*into, Join({&kTable, &KItems, &one}));
        // Record 1 stands for the rest: its visible field must have arrived and its hidden field
        // must be absent. A read that returned the hidden field therefore counts as failed, not as
        // a fast result.
        return first.IsValid() && first.Get(kField) == HBPosition::kValue && first.Get(kHidden) == HBPosition::kNoEntry;
    }
    // The first 100 records edited in the transaction.
    bool Edit() {
        // SetUp uses round 1, so the first timed commit writes "round 2 record 1" and so on. The
        // same 100 records are rewritten each time, which keeps the table at 1,000 records.
        ++round;
        const DBField field(*clerk, kTable, kField);
        // Only kField is written. The clerk's copies lack the hidden field, which is why the host
        // has to merge in its stored value.
        for (uint32_t n = 1; n <= kEdits; ++n) {
            DBRecordCursor cursor(*clerk, kTable, HBSerialKey<9>(n));
            DBData value;
            if (value.SetAsText("round " + std::to_string(round) + " record " + std::to_string(n), clerk->GetLocale(),
                                kDBText) != 0)
                return Fail("cannot make a value");
            if (const DBError error = cursor.PutData(transaction, value, DBFieldSpec(kTable, kField, 1), field, nullptr,
                                                     false);
                error != 0)
                return Fail("cannot edit a record: error " + std::to_string(int(error)));
        }
        // The edits stay pending in the shared transaction until the caller commits them or
        // TearDown aborts them.
        return true;
    }
};

// A function-local static is built on the first call, and the capture-free lambdas below can reach
// it without being handed a reference.
Bench& B() {
    static Bench bench;
    return bench;
}

void BM_Read1000(benchmark::State& state) {
    // Medians are kept in seconds under names that main looks up again, so the strings must match.
    // The byte counters come from the single call measured in SetUp, not from these iterations.
    B().medians["read"] = BenchCalls::MedianPerCall(state, [] { return B().Read(); });
    state.counters["request"] = B().readSizes.request;
    state.counters["reply"] = B().readSizes.reply;
}
// The commit alone is timed: the edits are made before each call.
void BM_Commit100(benchmark::State& state) {
    // The calls are timed by hand here because each commit needs a fresh batch of edits that must
    // stay out of its time.
    std::vector<double> times;
    for (auto _ : state) {
        state.PauseTiming();
        const bool edited = B().Edit();
        state.ResumeTiming();
        if (!edited) {
            state.SkipWithError("cannot edit the records");
            return;
        }
        // The clock starts after ResumeTiming, so the cost of pausing and resuming stays out of
        // the median.
        const auto start = std::chrono::steady_clock::now();
        if (B().transaction.Commit(nullptr, false, false) != 0) {
            state.SkipWithError("the commit failed");
            return;
        }
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    // A failed run returns before this line and leaves no new median behind.
    B().medians["commit"] = BenchCalls::Median(times);
    state.counters["median_us"] = B().medians["commit"] * 1e6;
    state.counters["request"] = B().commitSizes.request;
    state.counters["reply"] = B().commitSizes.reply;
}
void BM_Echo_Read1000(benchmark::State& state) {
    // Uses the sizes from SetUp, so it does not depend on BM_Read1000 having run.
    B().medians["echo read"] = BenchCalls::MedianPerCall(state, [] { return B().Echo(B().readSizes); });
}
void BM_Echo_Commit100(benchmark::State& state) {
    B().medians["echo commit"] = BenchCalls::MedianPerCall(state, [] { return B().Echo(B().commitSizes); });
}

// Real time is used because much of each call is spent waiting for the host, which this thread's
// CPU time would not show.
BENCHMARK(BM_Read1000)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Commit100)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Echo_Read1000)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Echo_Commit100)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return HostedBench::Main(argc, argv, B(), "db_hostedaccess_bench", [] {
        auto& m = B().medians;
        // Gives 0 when the divisor has no median, for instance when a filter left the echo out. A
        // read of 12 ms against an echo of 4 ms gives 3.00.
        auto ratio = [&](const char* a, const char* b) { return m[b] > 0 ? m[a] / m[b] : 0; };
        std::printf("restricted read of 1,000 records: %.2f ms (%.2fx the echo of its %u+%u bytes)\n",
                    m["read"] * 1e3, ratio("read", "echo read"), B().readSizes.request, B().readSizes.reply);
        std::printf("restricted commit of 100 edits: %.2f ms (%.2fx the echo of its %u+%u bytes)\n",
                    m["commit"] * 1e3, ratio("commit", "echo commit"), B().commitSizes.request,
                    B().commitSizes.reply);
    });
}
