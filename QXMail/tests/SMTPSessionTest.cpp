/*
 * Sends mail through the real sending classes to SMTP server processes on loopback, and judges the
 * outcome both by the result that comes back and by what the server logged and stored. A Message
 * holds the settings of one sending; its Send makes a new CMail from them, and the port leads that
 * CMail to a TestServer. One test goes through CSendMailBase instead, and a few check static
 * helpers with no network at all. The fixture names the trusted authority in SSL_CERT_FILE before
 * a test's servers start. A server's log grows as long as its TestServer lives, so counts after
 * several sendings are totals.
 */
#include "QXMail/SMTPSession.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <arpa/inet.h>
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

// A message from the test's sender to one recipient (and a hidden one).
struct Message {
    // A numeric address suits the unsecured tests. Those that use TLS change it to "localhost",
    // because the certificate is checked against this name.
    std::string server = "127.0.0.1";
    long port = 0;
    // 0 is unsecured, 1 is TLS from the start and 2 is STARTTLS; 3 is refused with kFailed before
    // a connection is made.
    short security = 0;
    // 0 means no authentication. 3 succeeds with a server that offers PLAIN alone, while 5 needs
    // CRAM-MD5 and 4 needs DIGEST-MD5.
    short authentication = 0;
    std::string user = "user", password = "secret";
    std::string to = "Rita <rita@example.org>", bcc = "hidden@example.org";
    // The body has a line that is a lone dot and bare line feeds, so a default message already
    // exercises dot stuffing and the change to CRLF.
    std::string from = "sam@example.org", subject = "Greetings", body = "Hello\n.\nBye";
    std::string attachment;
    CMail::ProgressCallback callback = nullptr;
    void* context = nullptr;
    // In milliseconds. The second value bounds the wait for a reply; the tests about slow or
    // silent servers change it.
    CMail::Timeouts timeouts{5000, 2000};

    // Builds a new CMail from the present field values on each call, so a test can change one
    // field and send again. The callback and its context are passed on as raw pointers and must
    // outlive the call.
    int Send() const {
        // The identifier has spaces and angle brackets on purpose: the delivery status test
        // expects it back as id__7__x.
        CMail mail("id <7> x", from, "Sam", server, port, security, authentication, user, password, callback, context);
        mail.SetTimeouts(timeouts);
        mail.AddToRecipients(to);
        mail.AddBccRecipients(bcc);
        mail.SetSubject(subject);
        mail.AddBody(body);
        // The name in the message is fixed and does not follow the path. An empty path means no
        // attachment.
        if (!attachment.empty()) mail.AddAttachment(attachment, "data.bin");
        return mail.Send();
    }
};

// Finds a port with nothing behind it: the system picks a free one, the socket is closed without
// ever listening, and the number is returned in host byte order.
int FreePort() {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The port is still zero here, which asks the system to choose one; getsockname then reads the
    // choice back into the same structure.
    bind(listener, reinterpret_cast<sockaddr*>(&address), size);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    close(listener);  // nothing listens there now
    return ntohs(address.sin_port);
}

class SMTPSession : public ::testing::Test {
protected:
    // The first call may have to make the certificates; later calls in this process get the same
    // set. The variable is overwritten, so a value from the surrounding environment does not
    // decide which servers are trusted.
    void SetUp() override { setenv("SSL_CERT_FILE", TestCertificates().trustedRoot.c_str(), 1); }
    // Also undoes the other authority that the downgrade test puts into the variable.
    void TearDown() override { unsetenv("SSL_CERT_FILE"); }
};

}  // namespace

TEST(SMTPResults, MapToTheStepErrors) {
    // Pairs of a session result and the step error it becomes. Two of these errors return in the
    // step test below: 1501 for a wrong password and 1502 for an empty server.
    const std::pair<int, int> table[] = {{0, 0},     {17, 1507}, {18, 1504}, {25, 1502},
                                         {26, 1501}, {27, 1503}, {12, 1506}, {1, 1506}};
    for (auto [result, error] : table) EXPECT_EQ(int(CSendMailBase::ErrorForResult(result)), error) << result;
    // Pairs of the step's own authentication choice and the type the session takes. Choices 1, 2
    // and 3 have their own types; the values outside them tried here, 0 and 7, give type 1.
    const std::pair<short, short> kinds[] = {{1, 0}, {2, 3}, {3, 5}, {0, 1}, {7, 1}};
    for (auto [step, type] : kinds) EXPECT_EQ(CSendMailBase::AuthenticationType(step), type) << step;
}

TEST(SMTPResults, EnvelopeIdentifierAndDataForms) {
    // A space and angle brackets become underscores, while "+", "=" and bytes beyond ASCII become
    // "+" and two hex digits. The two UTF-8 bytes of the last letter are therefore written
    // separately, as +C3+A9.
    EXPECT_EQ(CSMTPSession::EnvelopeIdentifierText("a b<c>+=\xc3\xa9"), "a_b_c_+2B+3D+C3+A9");
    // A line that begins with a dot gets one more, so "..c" becomes "...c"; dots elsewhere stay.
    EXPECT_EQ(CSMTPSession::DotStuffed(".a\r\nb\r\n..c\r\n"), "..a\r\nb\r\n...c\r\n");
    // A missing line end is added, since the dot that ends the data must stand on a line of its
    // own. Even an empty text gives one line end.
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

TEST_F(SMTPSession, DeliversPlainWithBccInTheEnvelopeOnly) {
    TestServer server({});
    Message message;
    message.port = server.Port();
    // The dot lines must come back exactly as written after stuffing and unstuffing, and the
    // "From" line must not gain a mark in front.
    message.body = "Hello\n.\n..two\nFrom here";
    ASSERT_EQ(message.Send(), CSMTPSession::kOK) << server.Log();
    EXPECT_EQ(server.Count("DELIVERED"), 1u);
    EXPECT_NE(server.Log().find("\"recipients\": [\"rita@example.org\", \"hidden@example.org\"]"), std::string::npos);
    // The quote straight after the bracket shows that MAIL carried no parameters.
    EXPECT_NE(server.Log().find("\"arg\": \"FROM:<sam@example.org>\""), std::string::npos) << server.Log();
    std::string delivered = server.Delivered(1);
    // Searches the whole stored message, headers included, so a Bcc header would be found too.
    EXPECT_EQ(delivered.find("hidden"), std::string::npos);
    EXPECT_NE(delivered.find("\r\n\r\nHello\r\n.\r\n..two\r\nFrom here\r\n"), std::string::npos) << delivered;
    EXPECT_NE(delivered.find("To: Rita <rita@example.org>\r\n"), std::string::npos);
    EXPECT_EQ(server.Count("AUTH"), 0u);
    EXPECT_EQ(server.Count("QUIT"), 1u);  // the session ends politely
}

TEST_F(SMTPSession, AuthenticatesAfterSTARTTLSWithEachMechanism) {
    TestServer server({"--starttls", TestCertificates().localhost, "--mechanisms", "PLAIN LOGIN CRAM-MD5"});
    Message message;
    message.server = "localhost";
    message.port = server.Port();
    message.security = 2;
    // All four sendings share one server, so the counts below are totals over the loop.
    for (short type : {3, 2, 5, 1}) {
        message.authentication = type;
        EXPECT_EQ(message.Send(), CSMTPSession::kOK) << type << server.Log();
    }
    EXPECT_EQ(server.Count("DELIVERED"), 4u);
    std::string log = server.Log();
    EXPECT_NE(log.find("\"mechanism\": \"PLAIN\", \"tls\": true"), std::string::npos) << log;
    EXPECT_NE(log.find("\"mechanism\": \"LOGIN\", \"tls\": true"), std::string::npos);
    EXPECT_NE(log.find("\"mechanism\": \"CRAM-MD5\", \"tls\": true"), std::string::npos);
    // This pair of fields would appear in the log if a MAIL had been sent before TLS was in place.
    EXPECT_EQ(log.find("\"tls\": false, \"authenticated\""), std::string::npos);  // every MAIL secured
    // No attempt failed on the way, so a success is not the result of falling back from a refused
    // mechanism.
    EXPECT_EQ(log.find("\"success\": false"), std::string::npos);
}

TEST_F(SMTPSession, AuthenticationFailuresKeepTheirResults) {
    TestServer server({"--mechanisms", "PLAIN LOGIN"});
    TestServer cramOnly({"--mechanisms", "CRAM-MD5"});
    TestServer refusing({"--mechanisms", "PLAIN LOGIN", "--auth-530"});
    TestServer none({});
    struct Case {
        // Held by reference because a TestServer ends its process and removes its folder when
        // destroyed; a copy would do so a second time.
        const TestServer& server;
        short type;
        const char* user;
        const char* password;
        int result;
    } cases[] = {
        {server, 3, "user", "wrong", CSMTPSession::kAuthRefused535},
        {server, 3, "", "secret", CSMTPSession::kAuthRefused535},   // no AUTH sent
        {server, 5, "user", "secret", CSMTPSession::kNoMechanism},  // CRAM-MD5 not offered
        {server, 4, "user", "secret", CSMTPSession::kNoMechanism},  // DIGEST-MD5 never offered here
        {cramOnly, 3, "user", "secret", CSMTPSession::kNoMechanism},
        {cramOnly, 5, "user", "wrong", CSMTPSession::kAuthRefused535},
        {refusing, 3, "user", "secret", CSMTPSession::kAuthRefused530},
        {none, 3, "user", "secret", CSMTPSession::kNoMechanism},    // no AUTH offered at all
    };
    for (const Case& c : cases) {
        Message message;
        message.port = c.server.Port();
        message.authentication = c.type;
        message.user = c.user;
        message.password = c.password;
        EXPECT_EQ(message.Send(), c.result) << c.type << " " << c.user << " " << c.password;
    }
    // Checked after the whole loop: whatever the reason for the failure, no sending went on to
    // MAIL without authentication.
    for (const TestServer* s : {&server, &cramOnly, &refusing, &none}) {
        EXPECT_EQ(s->Count("MAIL"), 0u) << s->Log();
        EXPECT_EQ(s->Count("DELIVERED"), 0u);
    }
    // Four cases use this server. One has no user name and two ask for a mechanism that is not
    // offered, so they end before AUTH.
    EXPECT_EQ(server.Count("AUTH"), 1u) << server.Log();  // the wrong password only
    EXPECT_EQ(none.Count("AUTH"), 0u);
}

TEST_F(SMTPSession, ServerWithoutEHLOGetsHELOAndNoAuthentication) {
    TestServer server({"--ehlo-refused", "--mechanisms", "PLAIN"});
    Message message;
    message.port = server.Port();
    // Authentication is asked for, yet the mail goes out without it, because HELO brings no list
    // of mechanisms. This differs from a server that answers EHLO without AUTH, where the result
    // is kNoMechanism.
    message.authentication = 3;
    ASSERT_EQ(message.Send(), CSMTPSession::kOK) << server.Log();
    EXPECT_EQ(server.Count("HELO"), 1u);
    EXPECT_EQ(server.Count("AUTH"), 0u);
    EXPECT_NE(server.Log().find("\"arg\": \"FROM:<sam@example.org>\""), std::string::npos) << server.Log();
}

TEST_F(SMTPSession, DeliveryStatusParametersWhenOffered) {
    TestServer server({"--dsn", "--mechanisms", "PLAIN"});
    Message message;
    message.port = server.Port();
    message.authentication = 3;
    ASSERT_EQ(message.Send(), CSMTPSession::kOK) << server.Log();
    std::string log = server.Log();
    // ENVID is the identifier "id <7> x" with both spaces and both brackets turned into
    // underscores.
    EXPECT_NE(log.find("\"arg\": \"FROM:<sam@example.org> RET=FULL ENVID=id__7__x\""), std::string::npos) << log;
    EXPECT_NE(log.find("\"arg\": \"TO:<rita@example.org> NOTIFY=FAILURE,DELAY\""), std::string::npos);
    EXPECT_NE(log.find("\"arg\": \"TO:<hidden@example.org> NOTIFY=FAILURE,DELAY\""), std::string::npos);
    // Without an authentication type there is no extended SMTP, so no parameters.
    message.authentication = 0;
    ASSERT_EQ(message.Send(), CSMTPSession::kOK);
    // The log still holds the first sending, but its MAIL goes on with RET after the bracket. The
    // closing quote in this pattern therefore matches the second one alone.
    EXPECT_NE(server.Log().find("\"arg\": \"FROM:<sam@example.org>\""), std::string::npos);
}

TEST_F(SMTPSession, SecuredWithoutAuthenticationAndFromTheStart) {
    TestServer starttls({"--starttls", TestCertificates().localhost});
    TestServer implicit({"--tls", TestCertificates().localhost});
    Message message;
    message.server = "localhost";
    message.security = 2;
    // For example, port 40000 is passed as 105536, and its low 16 bits are 40000 again.
    message.port = starttls.Port() + 65536;  // only the low 16 bits count
    EXPECT_EQ(message.Send(), CSMTPSession::kOK) << starttls.Log();
    EXPECT_NE(starttls.Log().find("\"tls\": true, \"authenticated\": false"), std::string::npos) << starttls.Log();
    message.security = 1;
    message.port = implicit.Port();
    EXPECT_EQ(message.Send(), CSMTPSession::kOK) << implicit.Log();
    EXPECT_EQ(implicit.Count("DELIVERED"), 1u);
    message.security = 3;
    EXPECT_EQ(message.Send(), CSMTPSession::kFailed);
    // Still the one connection from the sending before, so the unknown security value was refused
    // without reaching the server.
    EXPECT_EQ(implicit.Count("CONNECTED"), 1u);
}

TEST_F(SMTPSession, NoDowngradeAndNoUntrustedServer) {
    const Certificates& certificates = TestCertificates();
    TestServer plain({"--mechanisms", "PLAIN"});
    TestServer noEhlo({"--ehlo-refused", "--starttls", certificates.localhost});
    TestServer refused({"--starttls-refused", "--starttls", certificates.localhost});
    TestServer other({"--starttls", certificates.otherhost});
    TestServer otherImplicit({"--tls", certificates.otherhost});
    struct Case {
        const TestServer& server;
        short security;
        const char* trust;
        const char* what;
    } cases[] = {
        {plain, 2, nullptr, "no STARTTLS offered"},
        {noEhlo, 2, nullptr, "EHLO refused"},
        {refused, 2, nullptr, "STARTTLS refused"},
        {other, 2, nullptr, "untrusted authority"},
        {otherImplicit, 1, nullptr, "untrusted authority, implicit TLS"},
        {other, 2, certificates.otherRoot.c_str(), "another host's name"},
    };
    for (const Case& c : cases) {
        // Set for the last case, where the authority becomes trusted and only the host name is
        // left to fail. It stays set until TearDown, so a case added after it would run with this
        // authority too.
        if (c.trust) setenv("SSL_CERT_FILE", c.trust, 1);
        // Runs with and without authentication, because a login must not change the outcome when
        // TLS cannot be had.
        for (short type : {0, 3}) {
            Message message;
            message.server = "localhost";
            message.port = c.server.Port();
            message.security = c.security;
            message.authentication = type;
            EXPECT_EQ(message.Send(), CSMTPSession::kTLSFailed) << c.what << " " << type << c.server.Log();
        }
        // Neither the envelope nor a password may have gone out over the unsecured connection.
        EXPECT_EQ(c.server.Count("MAIL"), 0u) << c.what;
        EXPECT_EQ(c.server.Count("AUTH"), 0u) << c.what;
    }
}

TEST_F(SMTPSession, SilentServerFailsAfterItsWait) {
    TestServer silent({"--silent"});
    Message message;
    message.port = silent.Port();
    message.timeouts.waitMilliseconds = 500;  // the greeting is waited for this long
    // The connection itself succeeds, so the result is kFailed and not kNoConnection.
    EXPECT_EQ(message.Send(), CSMTPSession::kFailed);
    EXPECT_EQ(silent.Count("CONNECTED"), 1u);
}

TEST_F(SMTPSession, InjectionAttemptsDeliverNothingExtra) {
    TestServer server({});
    // Line breaks are allowed between addresses, but here what follows is no address. The last
    // text is given its length, 18, so that the zero byte and the "x" after the 16 characters of
    // the address are kept.
    const std::string refusedTo[] = {"rita@example.org\nRCPT TO:<evil@example.org>", "rita@example.org\nDATA",
                                     "<rita@example.org> NOTIFY=NEVER", std::string("rita@example.org\0x", 18)};
    for (const std::string& to : refusedTo) {
        Message message;
        message.port = server.Port();
        message.to = to;
        EXPECT_EQ(message.Send(), CSMTPSession::kFailed) << to;
    }
    Message badFrom;
    badFrom.port = server.Port();
    badFrom.from = "sam@example.org>\r\nRCPT TO:<evil@example.org";
    EXPECT_EQ(badFrom.Send(), CSMTPSession::kFailed);
    // The bad addresses were refused before connecting, so the server saw none of these sendings.
    EXPECT_EQ(server.Count("CONNECTED"), 0u) << server.Log();
    // Texts that carry commands stay inside the one message.
    Message carried;
    carried.port = server.Port();
    carried.subject = "x\r\n.\r\nMAIL FROM:<evil@example.org>";
    carried.body = "x\r\n.\r\nMAIL FROM:<evil@example.org>\r\nRCPT TO:<evil@example.org>\r\nDATA\r\nevil\r\n.";
    ASSERT_EQ(carried.Send(), CSMTPSession::kOK);
    // The counts are those of one ordinary message: one MAIL, and RCPT for Rita and for the hidden
    // recipient. The commands in the subject and body were not run.
    EXPECT_EQ(server.Count("MAIL"), 1u) << server.Log();
    EXPECT_EQ(server.Count("RCPT"), 2u);
    EXPECT_EQ(server.Count("DELIVERED"), 1u);
    // The server takes the stuffed dot off again.
    EXPECT_NE(server.Delivered(1).find("\r\n.\r\nMAIL FROM:<evil@example.org>\r\nRCPT"), std::string::npos);
}

namespace {
// Stops the task at its third question.
class StoppingHandler : public TaskHandler {
public:
    // Counts first and then compares, so questions one and two answer true and the third answers
    // false.
    bool Continue(Task&) override { return ++mAsked < 3; }
    int mAsked = 0;
};
}  // namespace

TEST_F(SMTPSession, CancelledDataDeliversNothing) {
    TestServer server({});
    TempFolder folder;
    std::string path = folder.File("big.bin");
    // Five megabytes, so that the callback is asked several times while data is still being sent.
    // The loop below fills it with varying bytes: index 1 gives 989, which is stored as 221.
    std::string bytes(5 * 1024 * 1024, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 7919) >> 3);
    WriteFile(path, bytes);
    StoppingHandler handler;
    Task task(0, 1, 0, 0, &handler);
    // The task is begun before the sending and ended after it, as the callback reaches the task
    // through the context pointer.
    task.Begin();
    Message message;
    message.port = server.Port();
    message.attachment = path;
    message.callback = CSendMailBase::smtpCallback;
    message.context = &task;
    EXPECT_EQ(message.Send(), CSMTPSession::kFailed);
    task.End();
    // Exactly three: after the refusal the sending must not ask again.
    EXPECT_EQ(handler.mAsked, 3);
    EXPECT_EQ(server.Count("DATA"), 1u) << server.Log();
    // The server sees the connection end inside the data, never its end: nothing delivered.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The pause gives the server time to log a delivery, if there were one, before zero is
    // accepted.
    EXPECT_EQ(server.Count("DELIVERED"), 0u) << server.Log();
}

TEST_F(SMTPSession, StepSendsThroughTheSenderWithItsTexts) {
    TestServer server({"--mechanisms", "PLAIN LOGIN"});
    CSendMailBase sender;
    // Set on the sender itself, since this test does not go through a Message.
    sender.mTimeouts = {5000, 2000};
    TempFolder folder;
    UniversalPath attachment;
    std::string path = folder.File("notes.txt");
    WriteFile(path, "some notes\n");
    unistring posix;
    posix.ConvertFromStdString(path, 1);
    ASSERT_TRUE(attachment.SetCommandLineFormat(posix));
    auto text = [](const char* utf8) {
        unistring out;
        out.ConvertFromStdString(utf8, 1);
        return out;
    };
    unistring user = text("user"), password = text("secret");
    // Authentication choice 2 becomes type 3. The subject literal is split after its second byte
    // because "b" and "e" are hex digits and would otherwise be read as part of the escape.
    Error error = sender.SendMailViaSMTP(nullptr, text("id"), text("Zo\xc3\xab <zoe@example.org>"), text(""),
                                         text("b1@example.org;b2@example.org"), text("\xc3\x9c" "ber"), text("Body"),
                                         attachment, text("Sam"), text("sam@example.org"), text(""),
                                         text("127.0.0.1"), server.Port(), 0, 2, &user, &password);
    EXPECT_EQ(int(error), 0) << server.Log();
    std::string delivered = server.Delivered(1);
    // The subject's bytes C3 9C 62 65 72 in Base64 are w5xiZXI=.
    EXPECT_NE(delivered.find("Subject: =?UTF-8?B?w5xiZXI=?=\r\n"), std::string::npos) << delivered;
    EXPECT_NE(delivered.find("filename=\"notes.txt\""), std::string::npos);
    // The main recipient comes first, then the two from the list separated by a semicolon, in
    // their order.
    EXPECT_NE(server.Log().find("\"recipients\": [\"zoe@example.org\", \"b1@example.org\", \"b2@example.org\"]"),
              std::string::npos);
    // The call takes a pointer to this variable, so changing it is enough for the next sending.
    password = text("wrong");
    error = sender.SendMailViaSMTP(nullptr, text("id"), text("zoe@example.org"), text(""), text(""), text("s"),
                                   text("b"), UniversalPath(), text(""), text("sam@example.org"), text(""),
                                   text("127.0.0.1"), server.Port(), 0, 2, &user, &password);
    EXPECT_EQ(int(error), 1501);
    // Choice 1 means no authentication, so null pointers for user and password are accepted. The
    // empty server text gives the connection error.
    error = sender.SendMailViaSMTP(nullptr, text("id"), text("zoe@example.org"), text(""), text(""), text("s"),
                                   text("b"), UniversalPath(), text(""), text("sam@example.org"), text(""), text(""),
                                   25, 0, 1, nullptr, nullptr);
    EXPECT_EQ(int(error), 1502);
}

namespace {
// Stops the task at its first question.
class StopAtOnce : public TaskHandler {
public:
    // Refuses the first question and agrees to later ones, so the test also shows that one refusal
    // is final.
    bool Continue(Task&) override { return ++mAsked > 1; }
    int mAsked = 0;
};
}  // namespace

TEST_F(SMTPSession, SlowReplyHasOneDeadline) {
    // Twenty lines a little apart: each comes within the wait, the whole reply does not.
    for (const char* command : {"EHLO", "MAIL"}) {
        TestServer server({"--mechanisms", "PLAIN LOGIN", "--drip", command, "--drip-seconds", "0.15"});
        Message message;
        message.port = server.Port();
        message.authentication = 3;
        message.timeouts = {5000, 1000};
        EXPECT_EQ(message.Send(), CSMTPSession::kFailed) << command;
        // Zero suits both rounds: a failure at EHLO ends before MAIL, and one at MAIL ends before
        // RCPT.
        EXPECT_EQ(server.Count("RCPT"), 0u) << server.Log();
        EXPECT_EQ(server.Count("DRIPPED"), 0u) << server.Log();
    }
}

TEST_F(SMTPSession, CancelIsHonouredWhileAReplyIsAwaited) {
    for (const char* command : {"EHLO", "MAIL"}) {
        TestServer server({"--mechanisms", "PLAIN LOGIN", "--drip", command, "--drip-seconds", "0.2"});
        StopAtOnce handler;
        Task task(0, 1, 0, 0, &handler);
        task.Begin();
        Message message;
        message.port = server.Port();
        message.authentication = 3;
        // The slow reply takes about 4 seconds, far less than this wait of 30, so the failure can
        // come from the cancellation and not from the deadline.
        message.timeouts = {5000, 30000};
        message.callback = CSendMailBase::smtpCallback;
        message.context = &task;
        EXPECT_EQ(message.Send(), CSMTPSession::kFailed) << command;
        task.End();
        // At least one, because the handler may be asked again after its refusal.
        EXPECT_GE(handler.mAsked, 1) << command;
        EXPECT_EQ(server.Count("RCPT"), 0u) << server.Log();
        // The sender left before the server had finished its slow reply, so it did not wait for
        // the end to notice the cancellation.
        EXPECT_EQ(server.Count("DRIPPED"), 0u) << server.Log();
    }
}

TEST_F(SMTPSession, QuotedNamesWithSeparatorsAndLineSeparatedLists) {
    TestServer server({});
    Message message;
    message.port = server.Port();
    // The comma inside the quotes belongs to the name, while the line break separates two
    // recipients.
    message.to = "\"Doe, John\" <j@example.com>\r\nann@example.org";
    message.bcc = "\"Roe; Jane\" <r@example.com>";
    ASSERT_EQ(message.Send(), CSMTPSession::kOK) << server.Log();
    EXPECT_NE(server.Log().find("\"recipients\": [\"j@example.com\", \"ann@example.org\", \"r@example.com\"]"),
              std::string::npos)
        << server.Log();
    std::string delivered = server.Delivered(1);
    // The header is written anew with a comma between the recipients, so the line break from the
    // input does not reach it.
    EXPECT_NE(delivered.find("To: \"Doe, John\" <j@example.com>, ann@example.org\r\n"), std::string::npos) << delivered;
    EXPECT_EQ(delivered.find("Roe"), std::string::npos);
}

TEST(SMTPLoopback, OnlyThisMachinesLoopbackAddresses) {
    struct Case {
        const char* text;
        bool loopback;
    } cases[] = {
        {"127.0.0.1", true},  {"127.255.3.4", true},  {"::1", true},       {"::ffff:127.0.0.1", true},
        {"128.0.0.1", false}, {"10.0.0.1", false},    {"0.0.0.0", false},  {"::", false},
        {"::2", false},       {"::ffff:10.0.0.1", false}, {"fe80::1", false}, {"::127.0.0.1", false},
    };
    for (const Case& c : cases) {
        sockaddr_storage storage{};
        size_t size = 0;
        // A text that is not an IPv4 address gives 0 here and is then read as IPv6. The family is
        // set by hand, because inet_pton fills in just the address bytes.
        if (inet_pton(AF_INET, c.text, &reinterpret_cast<sockaddr_in*>(&storage)->sin_addr) == 1) {
            storage.ss_family = AF_INET;
            size = sizeof(sockaddr_in);
        } else {
            ASSERT_EQ(inet_pton(AF_INET6, c.text, &reinterpret_cast<sockaddr_in6*>(&storage)->sin6_addr), 1) << c.text;
            storage.ss_family = AF_INET6;
            size = sizeof(sockaddr_in6);
        }
        EXPECT_EQ(CSMTPSession::IsLoopback(reinterpret_cast<sockaddr*>(&storage), size), c.loopback) << c.text;
        // One byte short of the full structure must be refused even for a loopback address.
        EXPECT_FALSE(CSMTPSession::IsLoopback(reinterpret_cast<sockaddr*>(&storage), size - 1)) << c.text;
    }
}
