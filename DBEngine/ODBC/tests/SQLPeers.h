#pragma once
// The SQL servers of a test run (tools/sqlpeers): ctest's set-up fixture starts one
// PostgreSQL cluster and one MariaDB server per run and names their folder in QX_SQL_PEERS;
// a test program run on its own starts a pair of its own, stopped when it exits. Each test
// takes a database of its own inside a server, dropped when the test ends, so tests stay
// independent and may run in parallel.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

namespace Quarn::SQLPeers {

// Runs a shell command; its standard output.
inline std::string Output(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t got;
        while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
        pclose(pipe);
    }
    return out;
}

// The KEY=VALUE lines of the run's peers.env; empty when no servers could be had.
class Peers {
public:
    static const Peers& Get() {
        static Peers peers;
        return peers;
    }
    std::string Value(const std::string& key) const {
        const auto found = mValues.find(key);
        return found == mValues.end() ? std::string() : found->second;
    }
    bool Ready() const { return mValues.size() > 1; }

private:
    Peers() {
        std::string dir;
        if (const char* given = getenv("QX_SQL_PEERS"); given && *given) {
            dir = given;
        } else if (const char* source = getenv("QX_SOURCE_DIR"); source && *source) {
            char pattern[] = "/tmp/qxsqlpeers.XXXXXX";
            if (!mkdtemp(pattern)) return;
            dir = pattern;
            sOwnTool = std::string(source) + "/tools/sqlpeers";
            sOwnDir = dir;
            atexit([] { (void)!system(("'" + sOwnTool + "' stop '" + sOwnDir + "'; rm -rf '" + sOwnDir + "'").c_str()); });
            if (system(("'" + sOwnTool + "' start '" + dir + "' >&2").c_str()) != 0) return;
        } else {
            return;
        }
        mValues["dir"] = dir;
        std::ifstream in(dir + "/peers.env");
        for (std::string line; std::getline(in, line);) {
            const size_t equals = line.find('=');
            if (equals != std::string::npos) mValues[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    std::map<std::string, std::string> mValues;
    static inline std::string sOwnTool, sOwnDir;
};

// A name for the running test's database: letters, digits and underscores only, unique
// among the processes of the run.
inline std::string DatabaseName() {
    static std::atomic<int> serial{0};
    std::string name = "qx";
    if (const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info()) {
        for (const char* part : {test->test_suite_name(), test->name()}) {
            name += '_';
            for (const char* c = part; *c && name.size() < 40; ++c)
                name += (isalnum(static_cast<unsigned char>(*c)) ? char(tolower(static_cast<unsigned char>(*c))) : '_');
        }
    }
    return name + "_" + std::to_string(getpid()) + "_" + std::to_string(serial++);
}

// A database of its own in the run's PostgreSQL cluster.
class PostgresDatabase {
public:
    PostgresDatabase() : mName(DatabaseName()) {
        const Peers& peers = Peers::Get();
        mBin = peers.Value("QX_PG_BIN");
        mPort = peers.Value("QX_PG_PORT");
        mUser = peers.Value("QX_PG_USER");
        if (mBin.empty() || mPort.empty()) return;
        mReady = Run("postgres", "CREATE DATABASE " + mName) && Client("SELECT 1") == "1\x02";
    }
    ~PostgresDatabase() {
        if (!mPort.empty()) Run("postgres", "DROP DATABASE IF EXISTS " + mName + " WITH (FORCE)");
    }
    bool Ready() const { return mReady; }
    const std::string& Name() const { return mName; }
    const std::string& Port() const { return mPort; }
    const std::string& User() const { return mUser; }
    // What the server's own client prints: fields joined by 01, rows ended by 02, NULL empty.
    std::string Client(const std::string& sql) const {
        std::string out = Output(Psql(mName) + " -At -F \"$(printf '\\001')\" -R \"$(printf '\\002')\" -c \"" + sql + "\"");
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out.empty() ? out : out + "\x02";
    }

private:
    std::string Psql(const std::string& database) const {
        return mBin + "/psql -X -q -h 127.0.0.1 -p " + mPort + " -U " + mUser + " -d " + database;
    }
    bool Run(const std::string& database, const std::string& sql) const {
        return system((Psql(database) + " -v ON_ERROR_STOP=1 -c \"" + sql + "\" >/dev/null").c_str()) == 0;
    }
    std::string mName, mBin, mPort, mUser;
    bool mReady = false;
};

// A database of its own in the run's MariaDB server.
class MariaDBDatabase {
public:
    MariaDBDatabase() : mName(DatabaseName()) {
        const Peers& peers = Peers::Get();
        mPort = peers.Value("QX_MARIADB_PORT");
        mUser = peers.Value("QX_MARIADB_USER");
        if (mPort.empty()) return;
        mReady = system((Mariadb("") + " -e \"CREATE DATABASE " + mName + "\"").c_str()) == 0;
    }
    ~MariaDBDatabase() {
        if (!mPort.empty()) (void)!system((Mariadb("") + " -e \"DROP DATABASE IF EXISTS " + mName + "\"").c_str());
    }
    bool Ready() const { return mReady; }
    const std::string& Name() const { return mName; }
    const std::string& Port() const { return mPort; }
    const std::string& User() const { return mUser; }
    // What the server's own client prints in batch mode, tabs and lines turned into 01 and
    // 02, its NULL as empty.
    std::string Client(const std::string& sql) const {
        const std::string out = Output(Mariadb(mName) + " -N -B -e \"" + sql + "\"");
        std::string rows, field;
        for (char ch : out) {
            if (ch == '\t' || ch == '\n') {
                rows += (field == "NULL" ? "" : field) + (ch == '\t' ? '\x01' : '\x02');
                field.clear();
            } else {
                field += ch;
            }
        }
        return rows;
    }

private:
    std::string Mariadb(const std::string& database) const {
        return "/usr/bin/mariadb --no-defaults --default-character-set=utf8mb4 -h 127.0.0.1 -P " + mPort + " -u " +
               mUser + (database.empty() ? std::string() : " -D " + database);
    }
    std::string mName, mPort, mUser;
    bool mReady = false;
};

}  // namespace Quarn::SQLPeers
