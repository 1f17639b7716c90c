// The Send Mail step sending one message per record of a 200-record found set, each with
// its record's address and subject, over STARTTLS with AUTH PLAIN to the tests' aiosmtpd
// server on loopback, one connection a message. The peer is a Python loop reading the
// same rows from SQLite and sending each with smtplib the same way (bench/mail_peer.py),
// timed inside the interpreter. One run each.

#include "bench/db_bench_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DBEngine/Calc/DBCalcScan.h"
#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Locks/DBLockMgr.h"
#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Sessions/DBResource.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "QXMail/CSendMail.h"
#include "QXScript/Profiles/QXMailOptions.h"
#include "QXScript/Scripts/QXScript.h"
#include "QXScript/Scripts/QXScriptCatalog.h"
#include "QXScript/Scripts/ScriptStepList.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "Support/Text/Text.h"

// Both benchmarks draw on one Fixture, built when Shared() is first called: its constructor writes
// the records to an engine file and the same rows to an SQLite file, and sets up the window model
// the step runs against. StartServer() has to succeed before either timing loop, because it
// launches the SMTP process, learns its port and builds the step's options from that port. The
// first benchmark then hands options and window to the sender in this process, while the second
// passes the port and the SQLite path to a Python process and takes the time it prints.
extern char** environ;

using namespace Quarn;

namespace {

using DBBench::Path;

constexpr long kRecords = 200;
constexpr DBDataType kTypes[1] = {kDBText};

// The environment variable wins over the path compiled in, so the scripts can be found in a source
// tree that lies elsewhere.
std::string SourceDir() {
    const char* dir = getenv("QX_SOURCE_DIR");
    return dir ? dir : QX_SOURCE_DIR_DEFAULT;
}

// A file that can't be opened gives an empty string, not an error. StartServer relies on this
// while the port file doesn't exist yet.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Aborts at once, so that no figure is ever reported from a half-built fixture; the line number
// tells which check stopped it.
[[noreturn]] void Fail(int line) {
    std::fprintf(stderr, "send_mail_bench: the fixture failed at line %d\n", line);
    std::abort();
}

unistring U(const std::string& text) {
    unistring out;
    out.ConvertFromStdString(text, 1);
    return out;
}

// The user the step runs as. It claims global access and hands out no privileges object, so the
// fixture sets up no accounts.
class MailUser : public QXFileUser {
public:
    using QXFileUser::QXFileUser;
    bool HasGlobalAccess() const override { return true; }
    DBPrivilegesRef GetPrivileges() const override { return nullptr; }
};

struct Fixture {
    std::string folder;
    std::unique_ptr<HBFile> file;
    std::unique_ptr<QXSession> session;
    std::unique_ptr<DBFile> dbFile;
    RefCountedObjPtr<MailUser> user;
    RefCountedObjPtr<DBFieldCatalog> catalog;
    std::vector<std::unique_ptr<DBField>> fields;
    std::vector<DBFieldSpec> specs;
    RefCountedObjPtr<DBRowSet> rows;
    QXWindowModel* window = nullptr;
    // The catalog entry, the field, the record paths and the window's table reference all use this
    // one key and have to agree on it.
    HBSerialKey<5> table{129};
    QXMailOptions options;
    std::string sqlitePath;
    pid_t server = -1;
    // Zero means that no port is known yet; StartServer tests this both to skip a second start and
    // to end its wait.
    int port = 0;

    Fixture() {
        folder = DBBench::MakeFolder("qxsendmailbenchXXXXXX");
        DBBench::StartEngine(64 * 1024);
        DBLockMgr::Startup();
        UniversalPath strings;
        strings.SetCommandLineFormat(U(QX_STRS_FILE));
        if (!DBResource::OpenResource(strings)) Fail(__LINE__);
        DBCalcScan::UnSetup();
        DBCalcScan::Setup();
        file = DBBench::CreateStorage(folder);
        dbFile = std::make_unique<DBFile>(file.get());
        session = std::make_unique<QXSession>(DBAuthenticationInfo());
        user = new MailUser(*session, dbFile.get(), nullptr);
        session->AddFileUser(*user);

        HBPosition root;
        if (!root.SetAnchorToRoot(file.get())) Fail(__LINE__);
        DBBench::MarkFieldCatalog(root, table);
        DBBench::DefineField(root, table, HBSerialKey<5>(1), kDBText);
        catalog = user->GetFieldCatalog(table);
        if (!catalog) Fail(__LINE__);
        DBBench::OpenFields(*catalog, table, kTypes, 1, fields, specs);
        std::vector<uint64_t> ids = DBBench::WriteRecords(
            root, *user, table, specs, kTypes, kRecords, [&](DBData& value, long i, int) {
                std::string address = "r";
                address.append(std::to_string(i + 1)).append("@example.org");
                if (value.SetAsText(address, Locale(Locale::kEnglish), kDBText) != 0)
                    Fail(__LINE__);
            });
        if (long(ids.size()) != kRecords) Fail(__LINE__);
        {
            // WriteRecords stores only the field values here, so this block adds the rest for each
            // id: a KModCount of 1 under the record's key, one call to GenerateSerialKey, and an
            // entry in the list under KMasterList. The inner scope ends before the record set is
            // asked for, so the list object has been destroyed by then.
            HBPosition items;
            Path path{std::in_place, 0};
            path.Concat(table, KItems);
            if (!items.GetAnchor(root, path)) Fail(__LINE__);
            Path listPath{std::in_place, 0};
            listPath.Concat(table, KMasterList);
            DBRidList stored(file.get(), listPath, false);
            HBSerialKey<9> issued{std::in_place, 0};
            for (uint64_t id : ids) {
                HBPosition record(items, HBSerialKey<9>(id));
                if (!record.Put(KModCount, HBSerialKey<9>(1))) Fail(__LINE__);
                record.Disassociate();
                if (!issued.GenerateSerialKey(items)) Fail(__LINE__);
                stored.Add(HBSerialKey<9>(id));
            }
            items.Disassociate();
        }
        root.Disassociate();
        DBTableProxy* proxy = user->GetTableProxy(table);
        if (!proxy || proxy->GetMasterRecordSet(rows) != 0) Fail(__LINE__);
        if (!file->Flush()) Fail(__LINE__);
        // DoSendMail is given just the options and this window, so the found set has to be
        // attached here for the step to reach the records.
        window = new QXWindowModel(*user, KNull, nullptr, nullptr);
        window->SetResultSet(rows.Get());
        user->AddTableReference(*window, table);
        session->AddWindow(*window);

        // The same rows for the peer.
        sqlitePath = folder + "/rows.sqlite";
        sqlite3* db = nullptr;
        if (sqlite3_open(sqlitePath.c_str(), &db) != SQLITE_OK) Fail(__LINE__);
        DBBench::Exec(db, "CREATE TABLE r(id INTEGER PRIMARY KEY, address TEXT);", "send_mail_bench");
        // Ids run from 1 to 200, so that id, address and the record count passed to the Python
        // script agree. The inserts aren't timed.
        for (long i = 1; i <= kRecords; ++i) {
            const std::string sql = "INSERT INTO r VALUES(" + std::to_string(i) + ", 'r" + std::to_string(i) +
                                    "@example.org');";
            DBBench::Exec(db, sql.c_str(), "send_mail_bench");
        }
        sqlite3_close(db);
    }
    ~Fixture() {
        if (server > 0) {
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
        }
    }

    // The step's options, from a send-mail step stored in the file's script catalog.
    bool MakeOptions() {
        QXScript script(user->GetScriptCatalog(), KNull);
        if (script.Create(nullptr) != 0 || script.SetName(U("mail")) != 0) return false;
        ScriptStepList& list = script.GetStepListObject();
        list.SetLoaded();
        if (!list.Reserve(1)) return false;
        ScriptStep& step = *list.GetStepPtr(0);
        step.SetStepID(QXMailOptions::kStepID);
        step.SetFlag(ScriptStep::kHasProfile | ScriptStep::kNoDialog, true);
        const std::pair<int, std::string> calcs[] = {
            {QXMailOptions::kTo, "\"r\" & Get ( RecordID ) & \"@example.org\""},
            {QXMailOptions::kSubject, "\"Record \" & Get ( RecordID )"},
            {QXMailOptions::kMessage, "\"Hello,\" & Char ( 13 ) & \"your record is \" & Get ( RecordID ) & \".\""},
            {QXMailOptions::kFromAddress, "\"sam@example.org\""},
            {QXMailOptions::kSMTPServer, "\"localhost\""},
            {QXMailOptions::kSMTPPort, std::to_string(port)},
            {QXMailOptions::kAccountName, "\"user\""},
            {QXMailOptions::kAccountPassword, "\"secret\""},
        };
        HBSerialKey<5> none;
        none = KUnknown;
        for (const auto& [index, text] : calcs)
            if (step.SetCalculation(list, none, Text(U(text)), kDBText, short(index)) != 0) return false;
        // The position in this array becomes part of the storage key, so the order matters.
        // Lengths are given explicitly because a plain "\0" literal would turn into an empty
        // string, and the two-byte item would lose everything from its leading zero on.
        const std::string items[] = {std::string(1, '\0'), std::string(1, '\0'), std::string(1, '\0'),
                                     std::string(1, '\1'), std::string(1, '\1'), std::string(1, '\2'),
                                     std::string("\0\2", 2)};
        for (short i = 0; i < 7; ++i) {
            HBKey<HBAbstractKey::kMaxLength> key;
            if (!key.Concat(step.GetParamKey(), HBInt16Key(uint16_t(i)), KUnique)) return false;
            if (!list.GetDataPos().Put(key, items[i].data(), uint32_t(items[i].size()))) return false;
        }
        // The options are read back from the step just stored, so the sender gets them by way of
        // LoadSettings and not from fields set by hand.
        options.LoadSettings(step, list);
        return options.mSettingsLoaded;
    }

    // Once the port is set, later calls return at once, so both benchmarks talk to the same server
    // process.
    bool StartServer() {
        if (port) return true;
        std::string certs = folder + "/certs";
        if (std::system((SourceDir() + "/tools/make-test-certs localhost " + certs + " >/dev/null").c_str()) != 0)
            return false;
        // OpenSSL takes its default trusted roots from this variable. It is set before any
        // connection is made, and the child processes started later inherit it, so both senders
        // can verify the test certificate.
        setenv("SSL_CERT_FILE", (certs + "/root.pem").c_str(), 1);
        std::vector<std::string> arguments = {"/usr/bin/python3", SourceDir() + "/QXMail/tests/smtp_server.py", folder,
                                              "--starttls", certs + "/server.pem", "--mechanisms", "PLAIN LOGIN",
                                              "--discard"};
        // The pointers refer to the buffers inside arguments, which must stay unchanged until the
        // spawn. The closing null marks the end of the list.
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        std::string output = folder + "/server.txt";
        // Standard output is redirected first and standard error is then made a copy of it; in the
        // other order, errors would go to the old standard output.
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // posix_spawn returns an error number and may leave the pid unspecified on failure, so
        // server is put back to -1, which also keeps the loop below from waiting.
        if (posix_spawn(&server, argv[0], &actions, nullptr, argv.data(), environ) != 0) server = -1;
        posix_spawn_file_actions_destroy(&actions);
        // Polls for the port file for up to 400 × 25 ms, about 10 seconds. A missing or empty file
        // reads as 0 and means another round.
        for (int i = 0; i < 400 && server > 0 && !port; ++i) {
            port = atoi(ReadFile(folder + "/port").c_str());
            if (!port) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return port != 0 && MakeOptions();
    }
};

Fixture& Shared() {
    static Fixture* fixture = new Fixture;  // lives to the end of the process
    return *fixture;
}

void BM_SendMailStepPerRecord(benchmark::State& state) {
    // Building the fixture and starting the server come before the loop, so neither counts towards
    // the measured time.
    Fixture& f = Shared();
    if (!f.StartServer()) {
        state.SkipWithError("no test server");
        return;
    }
    CSendMailBase sender;
    for (auto _ : state) {
        // One call works through the window's whole found set, so a single iteration stands for
        // kRecords messages, the count given to Report.
        if (const Error error = sender.DoSendMail(f.options, *f.window, false); error != 0) {
            state.SkipWithError(("the step failed: " + std::to_string(int(error))).c_str());
            return;
        }
    }
    DBBench::Report(state, kRecords);
}

void BM_PythonSQLiteSmtplibPerRow(benchmark::State& state) {
    Fixture& f = Shared();
    if (!f.StartServer()) {
        state.SkipWithError("no test server");
        return;
    }
    for (auto _ : state) {
        const std::string command = "/usr/bin/python3 " + SourceDir() + "/bench/mail_peer.py rows " +
                                    std::to_string(kRecords) + " " + std::to_string(f.port) + " " + f.sqlitePath;
        FILE* peer = popen(command.c_str(), "r");
        char line[64] = {};
        const bool read = peer && fgets(line, sizeof line, peer) != nullptr;
        // pclose runs even when no line was read, since it also reaps the child. A printed time
        // counts only if the script exited with 0 as well.
        const int status = peer ? pclose(peer) : -1;
        if (!read || status != 0) {
            state.SkipWithError("the Python peer failed");
            return;
        }
        // SetIterationTime expects seconds, so the script's line has to be a number of seconds.
        state.SetIterationTime(atof(line));
    }
    DBBench::Report(state, kRecords);
}

}  // namespace

BENCHMARK(BM_SendMailStepPerRecord)->Unit(benchmark::kMillisecond)->Iterations(1);
// UseManualTime makes the library report the time set in the loop; its own clock would also count
// starting the interpreter.
BENCHMARK(BM_PythonSQLiteSmtplibPerRow)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
