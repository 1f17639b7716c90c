#include "QXMail/SMTPSession.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "QXMail/CSendMail.h"
#include "QXMail/tests/MailTestSupport.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Runtime/Task.h"
#include "Support/Text/unistring.h"

extern char** environ;

using namespace Quarn;
using namespace Quarn::MailTest;

namespace {

// Certificates of two test authorities, made once per machine and day by the project's
// maker: "localhost" signed by the first, "otherhost" by the second. A cached set is
// shared by the test processes; a new one is made beside it and renamed into place.
struct Certificates {
    std::string trustedRoot, localhost;     // the first authority
    std::string otherRoot, otherhost;       // the second
};

bool MakeCertificates(const std::string& host, const std::string& folder) {
    std::string command = SourceDir() + "/tools/make-test-certs " + host + " " + folder + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

const Certificates& TestCertificates() {
    static Certificates certificates = [] {
        std::string base = (std::filesystem::temp_directory_path() / ("qxmail-test-certs-" + std::to_string(getuid()))).string();
        struct stat info {};
        bool fresh = stat((base + "/other/server.pem").c_str(), &info) == 0 && time(nullptr) - info.st_mtime < 86400;
        if (!fresh) {
            std::string work = base + ".XXXXXX";
            if (mkdtemp(work.data()) && MakeCertificates("localhost", work + "/local") &&
                MakeCertificates("otherhost", work + "/other")) {
                std::error_code ignored;
                std::filesystem::remove_all(base + ".old", ignored);
                std::filesystem::rename(base, base + ".old", ignored);
                if (rename(work.c_str(), base.c_str()) != 0) std::filesystem::remove_all(work, ignored);
                std::filesystem::remove_all(base + ".old", ignored);
            }
        }
        return Certificates{base + "/local/root.pem", base + "/local/server.pem", base + "/other/root.pem",
                            base + "/other/server.pem"};
    }();
    return certificates;
}

// The test SMTP server (aiosmtpd) on a free loopback port, stopped by its process id.
class TestServer {
public:
    explicit TestServer(std::vector<std::string> options) {
        std::vector<std::string> arguments = {"/usr/bin/python3", SourceDir() + "/QXMail/tests/smtp_server.py",
                                              mFolder.Path()};
        arguments.insert(arguments.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (posix_spawn(&mPid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) mPid = -1;
        for (int i = 0; i < 200 && mPid > 0 && mPort == 0; ++i) {
            std::string port = ReadFile(mFolder.File("port"));
            if (!port.empty()) mPort = atoi(port.c_str());
            else std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
    ~TestServer() {
        if (mPid > 0) {
            kill(mPid, SIGTERM);
            waitpid(mPid, nullptr, 0);
        }
    }
    int Port() const { return mPort; }
    std::string Log() const { return ReadFile(mFolder.File("log.jsonl")); }
    size_t Count(const std::string& event) const {
        std::string log = Log(), key = "\"event\": \"" + event + "\"";
        size_t count = 0;
        for (size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + 1)) ++count;
        return count;
    }
    std::string Delivered(int n) const { return ReadFile(mFolder.File("message-" + std::to_string(n) + ".eml")); }

private:
    TempFolder mFolder;
    pid_t mPid = -1;
    int mPort = 0;
};

// A message from the test's sender to one recipient (and a hidden one).
struct Message {
    std::string server = "127.0.0.1";
    long port = 0;
    short security = 0;
    short authentication = 0;
    std::string user = "user", password = "secret";
    std::string to = "Rita <rita@example.org>", bcc = "hidden@example.org";
    std::string from = "sam@example.org", subject = "Greetings", body = "Hello\n.\nBye";
    std::string attachment;
    CMail::ProgressCallback callback = nullptr;
    void* context = nullptr;
    CMail::Timeouts timeouts{5000, 2000};

    int Send() const {
        CMail mail("id <7> x", from, "Sam", server, port, security, authentication, user, password, callback, context);
        mail.SetTimeouts(timeouts);
        mail.AddToRecipients(to);
        mail.AddBccRecipients(bcc);
        mail.SetSubject(subject);
        mail.AddBody(body);
        if (!attachment.empty()) mail.AddAttachment(attachment, "data.bin");
        return mail.Send();
    }
};

int FreePort() {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    bind(listener, reinterpret_cast<sockaddr*>(&address), size);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    close(listener);  // nothing listens there now
    return ntohs(address.sin_port);
}

class SMTPSession : public ::testing::Test {
protected:
    void SetUp() override { setenv("SSL_CERT_FILE", TestCertificates().trustedRoot.c_str(), 1); }
    void TearDown() override { unsetenv("SSL_CERT_FILE"); }
};

}  // namespace

TEST(SMTPResults, MapToTheStepErrors) {
    const std::pair<int, int> table[] = {{0, 0},     {17, 1507}, {18, 1504}, {25, 1502},
                                         {26, 1501}, {27, 1503}, {12, 1506}, {1, 1506}};
    for (auto [result, error] : table) EXPECT_EQ(int(CSendMailBase::ErrorForResult(result)), error) << result;
    const std::pair<short, short> kinds[] = {{1, 0}, {2, 3}, {3, 5}, {0, 1}, {7, 1}};
    for (auto [step, type] : kinds) EXPECT_EQ(CSendMailBase::AuthenticationType(step), type) << step;
}

TEST(SMTPResults, EnvelopeIdentifierAndDataForms) {
    EXPECT_EQ(CSMTPSession::EnvelopeIdentifierText("a b<c>+=\xc3\xa9"), "a_b_c_+2B+3D+C3+A9");
    EXPECT_EQ(CSMTPSession::DotStuffed(".a\r\nb\r\n..c\r\n"), "..a\r\nb\r\n...c\r\n");
    EXPECT_EQ(CSMTPSession::DotStuffed("x"), "x\r\n");
    EXPECT_EQ(CSMTPSession::DotStuffed(""), "\r\n");
}

TEST_F(SMTPSession, NoServerOrAClosedPortIsNoConnection) {
    Message message;
    message.server = "";
    EXPECT_EQ(message.Send(), CSMTPSession::kNoConnection);
    message.server = "127.0.0.1";
    message.port = FreePort();
    EXPECT_EQ(message.Send(), CSMTPSession::kNoConnection);
    // A server text that is no host name cannot reach anywhere else.
    message.server = "user@127.0.0.1/x";
    EXPECT_EQ(message.Send(), CSMTPSession::kNoConnection);
}
