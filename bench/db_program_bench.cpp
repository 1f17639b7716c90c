// Query programs run on a real database host over loopback, in the same program as their
// references:
// - GetKey: one program of one instruction (42) that reads a key of the hosted file,
//   beside StorageGet, the same key read by one storage call on the hosted file.
// - Upload1MB: a program carrying about 1 MB of data (4,096 values of 256 bytes) below an
//   upload key, run by the host, beside Echo_Upload1MB, one plain broker call to
//   remote_echo_server that sends and receives the bytes the program took on the
//   connection.
// - RelatedFind_Hosted: a related find as one program on the host: the criterion searched
//   in a table of 1,000 children (100 match), their links projected and joined onto a
//   table of 100,000 parents (10,000 match), the parents' list sent back; beside
//   RelatedFind_Local, the same program over a copy of both tables in a file here.
// Calls are timed one by one and compared by their medians. Files and certificates go to a
// fresh folder under QX_BENCH_DIR (default: the system's temporary folder).

#include <benchmark/benchmark.h>

#include <string>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Find/DBFinder.h"
#include "DBEngine/Find/DBProgramPosition.h"
#include "DBEngine/Find/DBQueryProgramRunner.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Schema/DBRelationJoinPred.h"
#include "DBEngine/Sets/DBMetaTree.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/TextBuffer.h"
#include "hosted_guest_bench.h"
#include "per_call.h"

using namespace Quarn;
using namespace Quarn::HostedBench;

namespace {

using PathKey = HBKey<HBAbstractKey::kMaxLength>;

constexpr uint32_t kUploadValues = 4096, kUploadValueSize = 256;
const DBKeyWord KBenchNode = MakeKeyWord(0x7A);
const DBKeyWord KBenchValue = MakeKeyWord(0x7B);
const HBSerialKey<9> kSeven(7);
// Parents: a number (i % 1000). Children: a link to a parent's number (i - 1) and a value
// (i % 10).
constexpr uint32_t kParents = 100000, kChildren = 1000, kParentsFound = 10000;
const HBSerialKey<5> kParentTable{std::in_place, 3, 2, 0x80, 0x01};
const HBSerialKey<5> kChildTable{std::in_place, 3, 2, 0x80, 0x02};
const HBSerialKey<5> kNumber{std::in_place, 2, 1, 5};
const HBSerialKey<5> kLink{std::in_place, 2, 1, 5};
const HBSerialKey<5> kValue{std::in_place, 2, 1, 6};

PathKey Join(std::initializer_list<const HBAbstractKey*> parts) {
    PathKey path{std::in_place, 0};
    for (const HBAbstractKey* part : parts) path.Append(*part);
    return path;
}

struct Bench : GuestBench {
    Sizes uploadSizes;
    PathKey node = Join({&KBenchNode});
    PathKey value = Join({&KBenchNode, &KBenchValue});
    std::unique_ptr<DBSession> localSession;
    RefCountedObjPtr<DBFileUser> tables;  // the second hosted file, holding the tables
    RefCountedObjPtr<DBFileUser> local;   // the copy of the tables in a file here

    bool SetUp() {
        return GuestBench::SetUp("db_program_bench", 2) && Fill() && (GetKey() || Fail("the program failed")) &&
               (StorageGet() || Fail("the storage read failed")) && Measure(uploadSizes, [this] { return Upload(); }) &&
               (Echo(uploadSizes) ? true : Fail("an echo call failed"));
    }
    void TearDown() {
        if (local && localSession) localSession->CloseFileUser(local);
        local = nullptr;
        if (tables && session) session->CloseFileUser(tables);
        tables = nullptr;
        localSession.reset();
        GuestBench::TearDown();
    }

    // The two tables with their records, in the second hosted file and in a file here, once,
    // after the benchmarks of the first file (whose storage reads do not see what is
    // uploaded after them), checked by one find each.
    bool tablesMade = false;
    bool MakeTablesOnce() {
        if (tablesMade) return true;
        tablesMade = true;
        return MakeTables() && (RelatedFind(*tables, connection) || Fail("the hosted related find failed")) &&
               (RelatedFind(*local, nullptr) || Fail("the local related find failed"));
    }
    bool MakeTables() {
        std::vector<UniversalPath> list;
        if (RCGetFileList::GetRemoteFileList(address, U("qxapp"), nullptr, &list, nullptr, nullptr) != 0 ||
            list.size() != 2 || session->OpenFileUser(tables, list[1], nullptr, Login("alice", "pw"), 0) != 0 ||
            !tables)
            return Fail("cannot open the second hosted file");
        for (int n = 0; n < 2; ++n) {
            if (n == 1) {
                UniversalPath path;
                path.SetCommandLineFormat(U((fs::path(folder) / "local.qx7").string()));
                SecureFile::FileSpec spec;
                SecureFile::Make(path, spec);
                localSession = std::make_unique<DBSession>(Login("alice", "pw"));
                if (localSession->OpenFileUser(local, path, nullptr, Login("alice", "pw"), 0) != 0 || !local)
                    return Fail("cannot open the local file");
            }
            DBFileUser* target = n == 0 ? tables.Get() : local.Get();
            if (!MakeTable(*target, kParentTable, {kNumber}) || !MakeTable(*target, kChildTable, {kLink, kValue}))
                return false;
            if (!AddRecords(*target, kParentTable, kParents,
                            [](uint32_t i) { return std::vector{std::pair{kNumber, i % 1000}}; }) ||
                !AddRecords(*target, kChildTable, kChildren, [](uint32_t i) {
                    return std::vector{std::pair{kLink, i - 1}, std::pair{kValue, i % 10}};
                }))
                return false;
        }
        return true;
    }
    // A base table of number fields: written into the cache and uploaded for the hosted
    // file, into the file itself here.
    bool MakeTable(DBFileUser& target, const HBSerialKey<5>& table, std::initializer_list<HBSerialKey<5>> fields) {
        const bool hosted = &target == tables.Get();
        HBPosition root, field;
        if (hosted ? !target.AnchorAtCacheRoot(root) : !root.SetAnchorToRoot(target.GetDatabaseStorage()))
            return Fail("no root to write the table at");
        DBField::FieldDefinition definition;
        definition.mFieldType = DBField::kNormal;
        definition.mDataType = uint8_t(kDBNumber);
        uint8_t bytes[DBField::FieldDefinition::kSize];
        definition.Write(bytes);
        const unsigned char count[4] = {0, 0, 0, uint8_t(fields.size())};
        bool made = root.PutNodeIfMissing(Join({&table})) && root.PutNodeIfMissing(Join({&table, &KItems})) &&
                    root.PutNodeIfMissing(Join({&table, &KCatalog})) &&
                    root.PutNodeIfMissing(Join({&table, &KCatalog, &KIndex})) &&
                    root.Put(Join({&table, &KCatalog, &KIndex, &KCount}), count, 4) &&
                    root.PutNodeIfMissing(Join({&table, &KCatalog, &KItems}));
        for (const HBSerialKey<5>& key : fields) {
            const PathKey fieldPath = Join({&table, &KCatalog, &KItems, &key});
            made = made && root.PutNodeIfMissing(fieldPath) && field.GetAnchor(root, fieldPath) &&
                   field.Put(KType, bytes, sizeof bytes);
            field.Disassociate();
        }
        root.Disassociate();
        if (!made) return Fail("cannot write the table");
        const PathKey node = Join({&table});
        return !hosted || target.Upload(node, node) == 0 || Fail("cannot make the table on the host");
    }
    // count records, the i-th (from 1) with the numbers values(i), committed a few
    // thousand at a time.
    template <class Values>
    bool AddRecords(DBFileUser& target, const HBSerialKey<5>& table, uint32_t count, Values&& values) {
        DBTransaction transaction;
        for (uint32_t i = 1; i <= count; ++i) {
            DBRecordCursor cursor(target, table, DBRow::MakeKey(KEnd));
            DBError error = cursor.Create(transaction, nullptr, true);
            for (const auto& [key, number] : values(i)) {
                if (error != 0) break;
                DBField field(target, table, key);
                DBData data;
                error = data.SetAsText(U(std::to_string(number)), target.GetLocale(), field.GetDataType());
                if (error == 0)
                    error = cursor.PutData(transaction, data, DBFieldSpec(table, key, 1), field, nullptr, false);
            }
            if (error == 0 && (i % 5000 == 0 || i == count)) error = transaction.Commit(nullptr, false, false);
            if (error != 0)
                return Fail("cannot add a record: error " + std::to_string(int(error)) +
                            (&target == tables.Get() ? " (hosted)" : " (here)"));
        }
        return true;
    }

    // Starts an instruction on a table of the file.
    static bool Start(DBProgramPosition& program, unsigned char opcode, const DBFileUser& file,
                      const HBSerialKey<5>& table, HBPosition& instruction) {
        PathKey number{std::in_place, 0};
        return program.CreateNextInstruction(opcode, instruction, number) && instruction.Put(KTableKey, table) &&
               DBProgramPosition::PutFileId(instruction, DBProgramPosition::FileIdOf(file));
    }
    // The parents of the children whose value is 3, as one program: where the file lives.
    bool RelatedFind(DBFileUser& file, RCConnection* where) {
        DBQueryProgramRunner runner(file);
        runner.SetRemoteConnection(where);
        DBProgramPosition* program = runner.GetProgramPosition();
        if (!program) return false;
        PathKey criteria{std::in_place, 0}, children{std::in_place, 0}, fields{std::in_place, 0},
            values{std::in_place, 0}, predicates{std::in_place, 0}, parents{std::in_place, 0};
        HBPosition instruction, data;
        // 10: the children's criterion.
        DBFinder finder(DBFieldSpec(kChildTable, kValue, 1), DBFinder::kKeyMatch);
        TextBuffer buffer;
        buffer.Set(U("3"));
        DBMetaTree::MakeIndexKey(finder.mBeginKey, buffer, file.GetLocale(), kDBNumber, nullptr);
        StringSwapStream out;
        finder.Write(out, kChildTable);
        const std::string stored = out.str();
        if (!Start(*program, 10, file, kChildTable, instruction) || !program->GetNextUploadDataKey(criteria) ||
            !program->GetNextUploadDataKey(children) || !instruction.Put(KSrc, criteria) ||
            !instruction.Put(KDest, children) || !program->GetDataPosition(data, criteria) ||
            !data.Put(HBSerialKey<9>(1), stored.data(), uint32_t(stored.size())))
            return false;
        // 11: their links, keyed as the parents' numbers.
        const unsigned char info[2] = {uint8_t(kDBNumber), 0};
        if (!Start(*program, 11, file, kChildTable, instruction) || !program->GetNextUploadDataKey(fields) ||
            !program->GetNextUploadDataKey(values) || !instruction.Put(KSrc, children) ||
            !instruction.Put(KProjList, fields) || !instruction.Put(KDest, values) ||
            !program->GetDataPosition(data, fields) || !data.Put(kLink, info, 2))
            return false;
        // 12: the parents whose number is a link.
        unsigned char predicate[DBJoinPred::kMaxStoredSize];
        const unsigned size = DBJoinPred(DBJoinPred::kEqual, kNumber, kLink).Write(predicate, false);
        if (!Start(*program, 12, file, kParentTable, instruction) || !program->GetNextUploadDataKey(predicates) ||
            !program->GetNextDownloadDataKey(parents) || !instruction.Put(KSrc, values) ||
            !instruction.Put(KDest, parents) || !instruction.Put(KJoinPreds, predicates) ||
            !program->GetDataPosition(data, predicates) || !data.Put(HBSerialKey<9>(1), predicate, size))
            return false;
        instruction.Disassociate();
        data.Disassociate();
        if (runner.Execute(where ? nullptr : localSession.get()) != 0) return false;
        DBRidList found;
        return found.Initialize(program->GetAreaPosition(), parents, false) && found.GetCount() == kParentsFound;
    }

    // The key the reads ask for, written into the cache and uploaded.
    bool Fill() {
        HBPosition cache;
        if (!user->AnchorAtCacheRoot(cache)) return Fail("no cache");
        const bool made = cache.PutNodeIfMissing(node) && cache.Put(value, kSeven);
        cache.Disassociate();
        if (!made) return Fail("cannot write the key");
        return user->Upload(node, node) == 0 || Fail("the host refused the upload");
    }

    bool GetKey() {
        DBQueryProgramRunner runner(*user);
        runner.SetRemoteConnection(connection);
        DBProgramPosition* program = runner.GetProgramPosition();
        HBPosition instruction;
        PathKey number{std::in_place, 0}, answer{std::in_place, 0};
        const HBFile* storage = user->GetDatabaseStorage();
        if (!program || !program->CreateNextInstruction(42, instruction, number) ||
            !program->GetNextDownloadDataKey(answer) ||
            !DBProgramPosition::PutFileId(instruction, storage->mHostFileNumber) || !instruction.Put(KSrc, value) ||
            !instruction.Put(KDest, answer))
            return false;
        instruction.Disassociate();
        if (runner.Execute(nullptr) != 0) return false;
        HBPosition at;
        PathKey read{std::in_place, 0};
        const bool done = at.GetAnchor(program->GetAreaPosition(), answer) &&
                          at.Get(KBegin, read, HBAbstractKey::kMaxLength) == HBPosition::kValue && read == kSeven;
        at.Disassociate();
        return done;
    }

    bool StorageGet() {
        HBPosition root;
        PathKey read{std::in_place, 0};
        const bool done = root.SetAnchorToRoot(user->GetDatabaseStorage()) &&
                          root.Get(value, read, HBAbstractKey::kMaxLength) == HBPosition::kValue && read == kSeven;
        root.Disassociate();
        return done;
    }

    // A program whose only instruction checks the version, carrying 1 MB of data.
    bool Upload() {
        DBQueryProgramRunner runner(*user);
        runner.SetRemoteConnection(connection);
        DBProgramPosition* program = runner.GetProgramPosition();
        HBPosition instruction, data;
        PathKey number{std::in_place, 0}, key{std::in_place, 0};
        const unsigned char seventy[2] = {0, 70};
        if (!program || !program->CreateNextInstruction(1, instruction, number) ||
            !instruction.Put(KSrc, seventy, 2) || !program->GetNextUploadDataKey(key) ||
            !program->GetDataPosition(data, key))
            return false;
        instruction.Disassociate();
        const std::string bytes(kUploadValueSize, 'u');
        for (uint32_t n = 1; n <= kUploadValues; ++n)
            if (!data.Put(HBSerialKey<5>(n), bytes.data(), uint32_t(bytes.size()))) return false;
        data.Disassociate();
        return runner.Execute(nullptr) == 0;
    }
};

Bench& B() {
    static Bench bench;
    return bench;
}

template <class Body>
void PerCall(benchmark::State& state, const char* name, Body&& body) {
    B().medians[name] = BenchCalls::MedianPerCall(state, body);
}

void BM_GetKey(benchmark::State& state) { PerCall(state, "getkey", [] { return B().GetKey(); }); }
void BM_StorageGet(benchmark::State& state) { PerCall(state, "storage get", [] { return B().StorageGet(); }); }
void BM_Upload1MB(benchmark::State& state) {
    PerCall(state, "upload", [] { return B().Upload(); });
    state.counters["request"] = B().uploadSizes.request;
    state.counters["reply"] = B().uploadSizes.reply;
}
void BM_Echo_Upload1MB(benchmark::State& state) {
    PerCall(state, "echo upload", [] { return B().Echo(B().uploadSizes); });
}

void BM_RelatedFind_Hosted(benchmark::State& state) {
    if (!B().MakeTablesOnce()) {
        state.SkipWithError(B().error.c_str());
        return;
    }
    PerCall(state, "related hosted", [] { return B().RelatedFind(*B().tables, B().connection); });
}
void BM_RelatedFind_Local(benchmark::State& state) {
    if (!B().MakeTablesOnce() || !B().local) {
        state.SkipWithError("no tables");
        return;
    }
    PerCall(state, "related local", [] { return B().RelatedFind(*B().local, nullptr); });
}

BENCHMARK(BM_GetKey)->Iterations(200)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_StorageGet)->Iterations(200)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Upload1MB)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Echo_Upload1MB)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RelatedFind_Hosted)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RelatedFind_Local)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return HostedBench::Main(argc, argv, B(), "db_program_bench", [] {
        auto& m = B().medians;
        auto ratio = [&](const char* a, const char* b) { return m[b] > 0 ? m[a] / m[b] : 0; };
        std::printf("\nmedian per call:\n");
        std::printf("  GetKey program %8.1f us  storage Get %8.1f us  ratio %6.2f\n", m["getkey"] * 1e6,
                    m["storage get"] * 1e6, ratio("getkey", "storage get"));
        std::printf("  1 MB program   %8.2f ms  echo %8.2f ms         ratio %6.2f  (%u B out, %u B back)\n",
                    m["upload"] * 1e3, m["echo upload"] * 1e3, ratio("upload", "echo upload"),
                    B().uploadSizes.request, B().uploadSizes.reply);
        std::printf("  related find   %8.2f ms  local %8.2f ms        ratio %6.2f\n", m["related hosted"] * 1e3,
                    m["related local"] * 1e3, ratio("related hosted", "related local"));
    });
}
