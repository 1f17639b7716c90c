// Building and sending mail beside Python's standard library. One run each:
//   BuildMessages / BuildMessagesPython: 10,000 messages (3 recipients, a UTF-8 subject,
//     4 KB of text, a 100 KB attachment) rendered to bytes, ours beside
//     EmailMessage.as_bytes (timed inside the interpreter).
//   SendMessages / SendMessagesPython: 500 of them sent, one connection each, with STARTTLS
//     and AUTH PLAIN, to the tests' aiosmtpd server on loopback, ours beside smtplib.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "QXMail/CMail.h"

// Handed to posix_spawn in StartServer, so the server inherits this process's environment,
// SSL_CERT_FILE included.
extern char** environ;

using namespace Quarn;

namespace {

// Both counts are also passed to the Python peer on its command line, so a change here keeps the
// two sides equal.
constexpr int kBuilt = 10000;
constexpr int kSent = 500;

std::string SourceDir() {
    // The environment variable wins over the path built in, so the program can run against another
    // source tree.
    const char* dir = getenv("QX_SOURCE_DIR");
    return dir ? dir : QX_SOURCE_DIR_DEFAULT;
}

// A file that can't be opened gives an empty string, not an error; StartServer's wait for the port
// file counts on this.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The attachment, the certificates and the server, made once for the program.
struct Fixture {
    std::string folder;
    std::string attachment;
    // Stays -1 unless a spawn succeeded; the destructor signals and reaps only a positive pid.
    pid_t server = -1;
    // 0 means the server is not known to be up.
    int port = 0;

    Fixture() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qxmailbench.XXXXXX").string();
        // mkdtemp writes the chosen name over the X's, which is why the pattern is a mutable
        // string.
        folder = mkdtemp(pattern.data());
        attachment = folder + "/data.bin";
        std::string bytes(100 * 1024, '\0');
        // Keeps bits 24 to 31 of the product, so each run gets the same bytes: i = 1 gives 0x9E, i
        // = 2 gives 0x3C.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 2654435761u) >> 24);
        // The temporary stream closes at the end of this statement, so the file is flushed before
        // a message attaches it.
        std::ofstream(attachment, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    }
    ~Fixture() {
        if (server > 0) {
            kill(server, SIGTERM);
            // Waits until the server has exited, so it no longer writes into the folder removed
            // next.
            waitpid(server, nullptr, 0);
        }
        // With an error code, remove_all reports a failed removal there and doesn't throw out of
        // the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // Returns at once when the port is known, so both send benchmarks share one server whichever
    // runs first.
    bool StartServer() {
        if (port) return true;
        std::string certs = folder + "/certs";
        if (std::system((SourceDir() + "/tools/make-test-certs localhost " + certs + " >/dev/null").c_str()) != 0)
            return false;
        // Set in this process before anything is spawned, so the Python peer started later
        // inherits the test root too; OpenSSL's default lookup reads this variable.
        setenv("SSL_CERT_FILE", (certs + "/root.pem").c_str(), 1);
        std::vector<std::string> arguments = {"/usr/bin/python3", SourceDir() + "/QXMail/tests/smtp_server.py", folder,
                                              "--starttls", certs + "/server.pem", "--mechanisms", "PLAIN LOGIN",
                                              "--discard"};
        // These pointers reach into the strings of arguments, which must stay unchanged until
        // posix_spawn returns.
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        std::string output = folder + "/server.txt";
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // File actions run in the order added: descriptor 1 must already be the output file when 2
        // is made a copy of it.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // posix_spawn returns an error number and may leave the pid unspecified on failure, so it
        // is reset to -1, which also skips the wait below.
        if (posix_spawn(&server, argv[0], &actions, nullptr, argv.data(), environ) != 0) server = -1;
        posix_spawn_file_actions_destroy(&actions);
        // Polls up to 400 times, 25 ms apart, so about 10 seconds. A missing or empty port file
        // reads as 0 and means another try.
        for (int i = 0; i < 400 && server > 0 && !port; ++i) {
            port = atoi(ReadFile(folder + "/port").c_str());
            if (!port) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return port != 0;
    }
};

Fixture& TheFixture() {
    // Built on first use and destroyed at program exit, which stops the server and removes the
    // folder.
    static Fixture fixture;
    return fixture;
}

const std::string kSubject = "Quarterly report \xe2\x80\x94 \xc3\xa9t\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\x89";

std::string Text() {
    // The literal is split after \xbc because a hex escape takes every hex digit that follows, and
    // the b and e of "ber" are hex digits.
    std::string line = "Line of the message body with some words in it, \xc3\xbc" "ber caf\xc3\xa9.\n";
    std::string text;
    while (text.size() < 4096) text += line;
    // The cut may fall inside a character, so trailing non-ASCII bytes are dropped afterwards.
    // With this 61-byte line, 68 lines make 4148 bytes and the cut lands after "Line of t", so
    // nothing is dropped.
    text.resize(4096);
    while ((text.back() & 0xC0) == 0x80 || (text.back() & 0x80)) text.pop_back();  // whole characters
    return text;
}

// Shared by the build and send benchmarks, so both handle the same content.
void Fill(CMail& mail, const std::string& text, const std::string& attachment) {
    mail.AddToRecipients("Rita R\xc3\xb6ss <rita@example.org>, Tom <tom@example.org>");
    mail.AddCcRecipients("Ann <ann@example.org>");
    mail.SetSubject(kSubject);
    mail.AddBody(text);
    mail.AddAttachment(attachment, "r\xc3\xa9sum\xc3\xa9.bin");
}

// Runs the Python side and answers the seconds it reports (negative on failure).
double RunPeer(const std::string& arguments) {
    std::string command = "/usr/bin/python3 " + SourceDir() + "/bench/mail_peer.py " + arguments;
    FILE* peer = popen(command.c_str(), "r");
    if (!peer) return -1;
    char line[64] = {};
    bool read = fgets(line, sizeof line, peer) != nullptr;
    // pclose waits for the interpreter to end and gives its exit status; a time printed before a
    // failing exit is therefore still rejected.
    int status = pclose(peer);
    return read && status == 0 ? atof(line) : -1;
}

void BM_BuildMessages(benchmark::State& state) {
    Fixture& fixture = TheFixture();
    std::string text = Text();
    size_t bytes = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBuilt; ++i) {
            // A new message each time, so construction and reading the inputs count as part of the
            // work; host and port stay empty because nothing is sent.
            CMail mail("id", "sam@example.org", "Sam Sender", "", 0, 0, 0, "", "");
            Fill(mail, text, fixture.attachment);
            std::string message;
            if (mail.GetMime(message) != 0) {
                state.SkipWithError("a message failed to render");
                return;
            }
            bytes += message.size();
        }
    }
    state.counters["messages"] = kBuilt;
    // bytes adds up over all iterations, so this average holds only with the single iteration
    // registered below.
    state.counters["bytes_per_message"] = double(bytes) / kBuilt;
}

void BM_BuildMessagesPython(benchmark::State& state) {
    for (auto _ : state) {
        double seconds = RunPeer("build " + std::to_string(kBuilt) + " " + TheFixture().attachment);
        if (seconds < 0) {
            state.SkipWithError("the Python peer failed");
            return;
        }
        // Reports the peer's own measurement as the iteration's time, which leaves out starting
        // the interpreter and, on first use, making the fixture.
        state.SetIterationTime(seconds);
    }
    state.counters["messages"] = kBuilt;
}

void BM_SendMessages(benchmark::State& state) {
    Fixture& fixture = TheFixture();
    // Done before the timed loop, so making certificates and waiting for the server are not
    // measured.
    if (!fixture.StartServer()) {
        state.SkipWithError("no test server");
        return;
    }
    std::string text = Text();
    for (auto _ : state) {
        for (int i = 0; i < kSent; ++i) {
            CMail mail("id", "sam@example.org", "Sam Sender", "localhost", fixture.port, 2, 3, "user", "secret");
            Fill(mail, text, fixture.attachment);
            // One failed send ends the benchmark with its code, so a time never stands for fewer
            // than kSent messages.
            if (int result = mail.Send(); result != 0) {
                state.SkipWithError(("a message failed: " + std::to_string(result)).c_str());
                return;
            }
        }
    }
    state.counters["messages"] = kSent;
}

void BM_SendMessagesPython(benchmark::State& state) {
    Fixture& fixture = TheFixture();
    if (!fixture.StartServer()) {
        state.SkipWithError("no test server");
        return;
    }
    for (auto _ : state) {
        double seconds =
            RunPeer("send " + std::to_string(kSent) + " " + std::to_string(fixture.port) + " " + fixture.attachment);
        if (seconds < 0) {
            state.SkipWithError("the Python peer failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["messages"] = kSent;
}

}  // namespace

BENCHMARK(BM_BuildMessages)->Unit(benchmark::kMillisecond)->Iterations(1);
// UseManualTime is what makes SetIterationTime count. Compare the Time column: the CPU column
// doesn't include the work of the Python process.
BENCHMARK(BM_BuildMessagesPython)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_SendMessages)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SendMessagesPython)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
