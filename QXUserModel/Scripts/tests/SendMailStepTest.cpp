// The Send Mail step over a real file's found set: options read from a stored step, the
// calculations solved by the engine record by record, and the messages handed to a sender
// that records what it is given, or sent for real to the test SMTP server.

#include <filesystem>
#include <functional>
#include <map>
#include <fstream>
#include <string>
#include <vector>

#include "DBEngine/Calc/DBCalcScan.h"
#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Sessions/DBResource.h"
#include "QXMail/CSendMail.h"
#include "QXMail/tests/MailTestSupport.h"
#include "QXScript/Profiles/QXMailOptions.h"
#include "QXUserModel/Scripts/EngineScriptRuntime.h"
#include "QXUserModel/tests/UserModelFixture.h"
#include "Support/Files/Directory.h"
#include "Support/Runtime/Task.h"

namespace Quarn::UserModelTest {
namespace {

// Options stores this id in the step it builds, and MailRuntime compares each offered step with it
// to choose between the engine's mail handler and the probe.
constexpr short kSendMailStep = 63;

// One message as SendMailViaSMTP received it. The strings are filled by position from a brace
// list, so their order here must match the order in RecordingSender; a swap of two would still
// compile, and the tests would then compare the wrong values.
struct Sent {
    std::string to, cc, bcc, subject, message, attachment, fromName, fromAddress, replyTo, server, user, password;
    long port = 0;
    short security = 0, authentication = 0;
};

// Records each message; answers the outcomes given in turn (0 once they run out).
class RecordingSender : public CSendMailBase {
public:
    // Takes the place of the real SMTP sending: DoSendMail still reads the options, solves the
    // calculations and walks the records, and only the last step is replaced by a copy into mSent.
    Error SendMailViaSMTP(Task*, const unistring&, const unistring& to, const unistring& cc, const unistring& bcc,
                          const unistring& subject, const unistring& message, const UniversalPath& attachment,
                          const unistring& fromName, const unistring& fromAddress, const unistring& replyTo,
                          const unistring& server, long port, short security, short authentication,
                          const unistring* userName, const unistring* password) const override {
        // An attachment path without a name is kept as an empty string, and absent account values
        // as empty strings too, so tests can compare plain text and need not deal with null
        // pointers.
        Sent sent{Std(to),       Std(cc),       Std(bcc),     Std(subject),       Std(message),
                  attachment.mName.empty() ? std::string() : attachment.GetOSCommandLineFormat(),
                  Std(fromName), Std(fromAddress), Std(replyTo), Std(server),
                  userName ? Std(*userName) : "", password ? Std(*password) : ""};
        sent.port = port;
        sent.security = security;
        sent.authentication = authentication;
        mSent.push_back(sent);
        // The index of the message just stored picks its outcome. With outcomes {0, 1506} the
        // first message answers 0, the second 1506, and a third would answer 0 again.
        const size_t n = mSent.size() - 1;
        return n < mOutcomes.size() ? mOutcomes[n] : Error(0);
    }
    // Mutable because the overridden send method is const but has to record.
    mutable std::vector<Sent> mSent;
    std::vector<Error> mOutcomes;
};

// Lets a task go on for a given number of asks, then stops it. With 2 the answers are true, true,
// false; with 0 the very first ask already stops.
class StopAfter : public TaskHandler {
public:
    explicit StopAfter(int asks) : mLeft(asks) {}
    bool Continue(Task&) override { return mLeft-- > 0; }
    int mLeft;
};

// Runs the engine's send-mail handler for its step, and a probe for any other id the
// runtime offers the shell.
class MailRuntime : public EngineScriptRuntime {
public:
    explicit MailRuntime(QXSession& session) : EngineScriptRuntime(session) {
        // The clock stands still at 0, so the time of day has no part in how these scripts run.
        SetClock([] { return 0u; });
    }
    // The result becomes the step's error, which RunScript reads back as the script's last error.
    // Any step other than send-mail answers 0, whatever the probe did, so a probe has to hand its
    // own result out through captured variables.
    DBError DispatchStep(bool& handled) override {
        handled = false;
        const short id = GetCurrentStepCopy().GetStepID();
        if (id == kSendMailStep) return DoSendMail();
        if (mProbe) mProbe();
        return 0;
    }
    std::function<void()> mProbe;
};

class MailSession : public TestSession {
public:
    using TestSession::TestSession;
    // The method is const while the runtime wants a session it can change, hence the cast. Because
    // of this override, R() may cast the session's runtime to MailRuntime.
    ScriptRuntimeBase* CreateScriptRuntime() const override { return new MailRuntime(const_cast<MailSession&>(*this)); }
};

// Holds a file of three records, an empty file and a window on the first. A test either passes the
// result of Options straight to a sender, or runs a stored script by its key so that the step is
// dispatched by the runtime.
class SendMailStep : public UserModelFiles {
protected:
    void SetUp() override {
        UserModelFiles::SetUp();
        // The names of the calculations' functions and the envelope identifier.
        UniversalPath strings;
        strings.SetCommandLineFormat(U(QX_STRS_FILE));
        ASSERT_TRUE(DBResource::OpenResource(strings));
        // The order matters: the strings are open by now, and any earlier set-up is dropped so
        // that Setup builds from them. Without this the formulas in the tests would lack their
        // function names.
        DBCalcScan::UnSetup();
        DBCalcScan::Setup();
        mSession = std::make_unique<MailSession>(Login());
        // The fixture gives paths only for named files, so the folder is cut from the path of a
        // made-up one: everything before the last slash.
        const std::string probe = PathOf("probe").GetOSCommandLineFormat();
        mFolder = probe.substr(0, probe.rfind('/'));
        // The root is set to root/x while Documents is made beside x, directly under root. The
        // attachment test puts its files in that Documents folder.
        Directory::SetDataRoot(PathOf("root/x"));
        std::filesystem::create_directories(mFolder + "/root/Documents");
        mSession->SetKind(0);
        FileSpec spec;
        spec.records = {1, 2, 3};
        Make("mail.qx7", spec);
        Make("empty.qx7");
        mFile = Open("mail.qx7");
        ASSERT_NE(mFile, nullptr);
        mWindow = OpenWindow(*mFile);
        ASSERT_NE(mWindow, nullptr);
        // A window opens before its first record: the first is the current one here.
        ASSERT_TRUE(mWindow->GetRecordCursor() && mWindow->GetRecordCursor()->Get(1));
    }
    // Undoes SetUp in reverse: options and session go while the calculation set-up and the strings
    // still exist, and the strings close last. The data root is shared by the whole process, so it
    // is cleared to keep later tests from seeing this folder.
    void TearDown() override {
        mOptions.reset();
        mSession.reset();
        Directory::SetDataRoot(UniversalPath());
        DBCalcScan::UnSetup();
        DBResource::CloseResource();
        UserModelFiles::TearDown();
    }

    // Options read from a send-mail step stored in the file: the flags (to, cc, bcc
    // collected; one per record; SMTP), the calculations by index and the attachments.
    QXMailOptions& Options(std::array<bool, 5> flags, const std::map<int, std::string>& calcs,
                           const std::vector<std::string>& attachments = {}, int16_t auth = 1,
                           uint8_t security = QXMailOptions::kPlain) {
        // Each call adds a new script under a numbered name and replaces mOptions. The reference
        // returned by an earlier call is dead after that, so a test must finish with one set of
        // options before it asks for the next.
        QXScript script(mFile->GetScriptCatalog(), KNull);
        EXPECT_EQ(int(script.Create(nullptr)), 0);
        EXPECT_EQ(int(script.SetName(U("mail " + std::to_string(++mScripts)))), 0);
        ScriptStepList& list = script.GetStepListObject();
        list.SetLoaded();
        EXPECT_TRUE(list.Reserve(1));
        ScriptStep& step = *list.GetStepPtr(0);
        step.SetStepID(kSendMailStep);
        step.SetFlag(ScriptStep::kHasProfile | ScriptStep::kNoDialog, true);
        // Calculations are stored before the items below, which are keyed under the step's param
        // key. Every caller in this file gives at least one calculation.
        for (const auto& [index, text] : calcs)
            EXPECT_EQ(int(step.SetCalculation(list, mWindow->GetTableOccurrence(), Text(U(text)), kDBText,
                                              short(index))),
                      0)
                << text;
        // Items 0 to 4 hold one flag each as a single byte, 1 or 0, in the order to, cc, bcc, one
        // per record, SMTP.
        for (short i = 0; i < 5; ++i) PutItem(list, step, i, std::string(1, char(flags[size_t(i)])));
        PutItem(list, step, 5, std::string(1, char(security)));
        // Two bytes, high byte first: an auth of 2 is stored as 0, 2.
        PutItem(list, step, 6, std::string{char(auth >> 8), char(auth & 0xFF)});
        if (!attachments.empty()) {
            std::vector<UniversalPath> paths;
            for (const std::string& text : attachments) {
                UniversalPath path;
                EXPECT_TRUE(path.SetUserEntryFormat(U(text))) << text;
                paths.push_back(path);
            }
            // The paths go in one list below the step's item 0, in the order given; that order
            // decides which candidate is tried first.
            HBKey<HBAbstractKey::kMaxLength> key;
            key.Concat(step.GetParamKey(), HBInt16Key(0));
            HBPosition at;
            at.SetAnchor(list.GetDataPos(), key);
            EXPECT_TRUE(DBFileReference::WriteUniversalPathList(paths, at, KPathString));
        }
        mOptions = std::make_unique<QXMailOptions>();
        // Settings are read from the list still being edited, so the options are usable without
        // running anything. The commit after it is what lets RunScript find the same step by key.
        mOptions->LoadSettings(step, list);
        EXPECT_EQ(int(script.Commit(true, nullptr)), 0);
        mLastScript = script.GetKey();
        return *mOptions;
    }
    MailRuntime& R() { return static_cast<MailRuntime&>(mSession->GetScriptRuntime()); }
    // Runs a one-step script: the step of the last options' script, or the probe.
    DBError RunScript(const HBSerialKey<5>& key) {
        EXPECT_EQ(int(R().CallScript(*mWindow, key, nullptr, 0, false, nullptr, nullptr)), 0);
        // A called script may still be waiting to start, so both states are polled. The limit of
        // 50 rounds keeps a script that never ends from looping here forever.
        for (int tick = 0; tick < 50 && (R().IsRunning() || R().IsStartPending()); ++tick) R().OnIdle();
        return R().GetLastErrorValue();
    }
    // Stores a script whose one step is not send-mail, so that DispatchStep calls mProbe while a
    // script of the file is running.
    HBSerialKey<5> ProbeScript() {
        QXScript script(mFile->GetScriptCatalog(), KNull);
        EXPECT_EQ(int(script.Create(nullptr)), 0);
        EXPECT_EQ(int(script.SetName(U("probe " + std::to_string(++mScripts)))), 0);
        ScriptStepList& list = script.GetStepListObject();
        list.SetLoaded();
        EXPECT_TRUE(list.Reserve(1));
        list.GetStepPtr(0)->SetStepID(5);
        EXPECT_EQ(int(script.Commit(true, nullptr)), 0);
        HBSerialKey<5> key{std::in_place, 0};
        key = script.GetKey();
        return key;
    }
    // Writes one setting under param key, index and KUnique. It returns void because the ASSERT
    // macros need that; a failed one leaves only this helper, and the caller carries on in a test
    // already marked as failed.
    static void PutItem(const ScriptStepList& list, const ScriptStep& step, short index, const std::string& bytes) {
        HBKey<HBAbstractKey::kMaxLength> key;
        ASSERT_TRUE(key.Concat(step.GetParamKey(), HBInt16Key(uint16_t(index)), KUnique));
        ASSERT_TRUE(list.GetDataPos().Put(key, bytes.data(), uint32_t(bytes.size())));
    }

    std::string mFolder;
    QXFileUser* mFile = nullptr;
    TestWindow* mWindow = nullptr;
    std::unique_ptr<QXMailOptions> mOptions;
    int mScripts = 0;
    HBSerialKey<5> mLastScript{std::in_place, 0};
};

// An evaluation that fails: the text it evaluates does not parse.
const char* const kFailing = "Evaluate ( \"1 +\" )";
const char* const kAddress = "Case ( Get ( RecordID ) = 2 ; \"\" ; \"r\" & Get ( RecordID ) & \"@example.org\" )";

// The flags collect To and Bcc but not Cc, and ask for one message over SMTP. The same formula in
// all three fields shows the difference collecting makes.
TEST_F(SendMailStep, CollectedAddressesJoinEveryRecordsValueEmptyOnesKept) {
    RecordingSender sender;
    const QXMailOptions& options =
        Options({true, false, true, false, true},
                {{QXMailOptions::kTo, kAddress}, {QXMailOptions::kCC, kAddress}, {QXMailOptions::kBCC, kAddress},
                 {QXMailOptions::kSubject, "\"Report \" & Get ( RecordID )"},
                 {QXMailOptions::kSMTPServer, "\"127.0.0.1\""}, {QXMailOptions::kSMTPPort, "2525"}});
    EXPECT_EQ(int(sender.DoSendMail(options, *mWindow, false)), 0);
    ASSERT_EQ(sender.mSent.size(), 1u);
    // The doubled semicolon is record 2's empty address, which keeps its place between the other
    // two.
    EXPECT_EQ(sender.mSent[0].to, "r1@example.org;;r3@example.org");
    EXPECT_EQ(sender.mSent[0].bcc, "r1@example.org;;r3@example.org");
    // Not collected: the current record's alone.
    EXPECT_EQ(sender.mSent[0].cc, "r1@example.org");
    // Record 1 is current because SetUp moved the window's cursor there; a value that is not
    // collected is solved for that record alone.
    EXPECT_EQ(sender.mSent[0].subject, "Report 1");
    EXPECT_EQ(sender.mSent[0].server, "127.0.0.1");
    EXPECT_EQ(sender.mSent[0].port, 2525);
    // Without authentication neither account value is read.
    EXPECT_EQ(sender.mSent[0].user, "");
    EXPECT_EQ(sender.mSent[0].authentication, 1);
}

// The fourth flag asks for a message per record, and an auth of 2 makes the account name and
// password be read, unlike in the test before.
TEST_F(SendMailStep, OneMessagePerRecordEachWithItsValues) {
    RecordingSender sender;
    const QXMailOptions& options = Options(
        {false, false, false, true, true},
        {{QXMailOptions::kTo, kAddress},
         {QXMailOptions::kMessage, "\"line one\" & Char ( 13 ) & \"line \" & Get ( RecordID )"},
         {QXMailOptions::kAccountName, "\"user\""}, {QXMailOptions::kAccountPassword, "\"secret\""}},
        {}, 2);
    EXPECT_EQ(int(sender.DoSendMail(options, *mWindow, false)), 0);
    ASSERT_EQ(sender.mSent.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        // Record 2 has no address, yet its message is still handed to the sender.
        EXPECT_EQ(sender.mSent[i].to, i == 1 ? "" : "r" + std::to_string(i + 1) + "@example.org");
        // The calculation's Char ( 13 ) is expected as a line feed in the message text.
        EXPECT_EQ(sender.mSent[i].message, "line one\nline " + std::to_string(i + 1));
        EXPECT_EQ(sender.mSent[i].user, "user");
        EXPECT_EQ(sender.mSent[i].password, "secret");
    }
    // An error ends the set: what went before stays sent.
    RecordingSender failing;
    // Record 1 succeeds, record 2 answers 1506, and that error comes back from DoSendMail. Two
    // recorded messages show that record 3 was never tried.
    failing.mOutcomes = {Error(0), Error(1506)};
    EXPECT_EQ(int(failing.DoSendMail(options, *mWindow, false)), 1506);
    EXPECT_EQ(failing.mSent.size(), 2u);
    // Stopped between records: cancelled, after the message in hand.
    RecordingSender stopped;
    // Zero asks allowed: the first one already stops the task. One message is still recorded, so
    // the question comes after a record's message and not before it.
    StopAfter handler(0);
    Task task(0, 1, 0, 0, &handler);
    EXPECT_EQ(int(stopped._DoSendMail(&task, options, *mWindow, false)), 1);
    EXPECT_EQ(stopped.mSent.size(), 1u);

    // Over an empty found set nothing goes, and that is no error.
    QXFileUser* empty = Open("empty.qx7");
    ASSERT_NE(empty, nullptr);
    TestWindow* none = OpenWindow(*empty);
    ASSERT_NE(none, nullptr);
    RecordingSender idle;
    EXPECT_EQ(int(idle.DoSendMail(options, *none, false)), 0);
    EXPECT_TRUE(idle.mSent.empty());
}

TEST_F(SendMailStep, PortAndServerValuesAsTheCalculationsGiveThem) {
    struct Case {
        const char* what;
        std::map<int, std::string> calcs;
        long port;
        std::string fromAddress, server;
    };
    // A calculation that fails ends the reading of the sender values: a failing From name leaves
    // address and server empty and the port at 25, while a failing port keeps the server already
    // read. Numbers lose their fraction and are not cut to 16 bits: 65561.9 gives 65561, where a
    // cut would give 25. Below zero becomes 0.
    const std::vector<Case> cases = {
        {"a failing port", {{QXMailOptions::kSMTPPort, kFailing}, {QXMailOptions::kSMTPServer, "\"h\""}}, 25, "", "h"},
        {"a negative port", {{QXMailOptions::kSMTPPort, "-7"}}, 0, "", ""},
        {"a port past 16 bits", {{QXMailOptions::kSMTPPort, "65561.9"}}, 65561, "", ""},
        {"a failing from name",
         {{QXMailOptions::kFromName, kFailing}, {QXMailOptions::kFromAddress, "\"f@example.org\""},
          {QXMailOptions::kSMTPServer, "\"h\""}, {QXMailOptions::kSMTPPort, "2525"}},
         25, "", ""},
        // No port calculation: an empty value, 0, the sender's default.
        {"from and server", {{QXMailOptions::kFromAddress, "\"f@example.org\""}, {QXMailOptions::kSMTPServer, "\"h\""}},
         0, "f@example.org", "h"},
    };
    for (const Case& c : cases) {
        RecordingSender sender;
        std::map<int, std::string> calcs = c.calcs;
        // Every case gets the same recipient, so the cases differ only in the sender and server
        // values under test.
        calcs[QXMailOptions::kTo] = "\"a@example.org\"";
        const QXMailOptions& options = Options({false, false, false, false, true}, calcs);
        // A calculation that fails is not an error of the step: the message is still sent, with
        // the fallback values.
        EXPECT_EQ(int(sender.DoSendMail(options, *mWindow, false)), 0) << c.what;
        ASSERT_EQ(sender.mSent.size(), 1u) << c.what;
        EXPECT_EQ(sender.mSent[0].port, c.port) << c.what;
        EXPECT_EQ(sender.mSent[0].fromAddress, c.fromAddress) << c.what;
        EXPECT_EQ(sender.mSent[0].server, c.server) << c.what;
    }
    // The base sender with no server: 1502, nothing on the wire.
    CSendMailBase real;
    const QXMailOptions& noServer =
        Options({false, false, false, false, true},
                {{QXMailOptions::kTo, "\"a@example.org\""}, {QXMailOptions::kFromName, kFailing},
                 {QXMailOptions::kSMTPServer, "\"127.0.0.1\""}});
    // The server calculation itself is good, but the From name before it fails, so the server
    // stays empty as in the table above.
    EXPECT_EQ(int(real.DoSendMail(noServer, *mWindow, false)), 1502);
    // The device's mail client needs the shell.
    const QXMailOptions& client = Options({false, false, false, false, false}, {{QXMailOptions::kTo, "\"a@b.c\""}});
    // The fifth flag is off here, which picks the mail client instead of SMTP; the base sender
    // answers 3 for it.
    EXPECT_EQ(int(real.DoSendMail(client, *mWindow, true)), 3);
}

// Checks which of the stored paths reaches the sender. A path that is passed over is no error: the
// message goes out once, without an attachment.
TEST_F(SendMailStep, TheFirstReadableCandidateIsAttached) {
    const std::string documents = mFolder + "/root/Documents";
    // The unnamed stream closes at the end of the statement, so the file is complete on disk
    // before any message is made.
    std::ofstream(documents + "/second.txt") << "attached";
    std::ofstream(mFolder + "/outside.txt") << "private";
    std::filesystem::create_symlink(mFolder + "/outside.txt", documents + "/link.txt");
    struct Case {
        const char* what;
        std::vector<std::string> paths;
        std::string attached;
    };
    const std::vector<Case> cases = {
        {"first missing, second there", {"file:" + documents + "/first.txt", "file:" + documents + "/second.txt"},
         documents + "/second.txt"},
        {"outside the allowed folders", {"file:" + mFolder + "/outside.txt"}, ""},
        {"a link leading outside", {"file:" + documents + "/link.txt"}, ""},
    };
    // The documents folder counts for the file whose script runs: asked from a step.
    const HBSerialKey<5> probe = ProbeScript();
    for (const Case& c : cases) {
        RecordingSender sender;
        const QXMailOptions& options = Options({false, false, false, false, true},
                                               {{QXMailOptions::kTo, "\"a@example.org\""}}, c.paths);
        // Starts at -1 so that a probe that never ran fails the check for 0 below.
        Error sent(-1);
        // The lambda refers to this round's sender, options and result, so it is set anew before
        // each run and must not be called after the round ends.
        R().mProbe = [&] { sent = sender.DoSendMail(options, *mWindow, false); };
        // This is the probe script's own error, 0 even if the send failed; the outcome of the send
        // is checked separately through sent.
        EXPECT_EQ(int(RunScript(probe)), 0) << c.what;
        EXPECT_EQ(int(sent), 0) << c.what;
        ASSERT_EQ(sender.mSent.size(), 1u) << c.what;
        EXPECT_EQ(sender.mSent[0].attachment, c.attached) << c.what;
    }
}

// The only test here that goes the whole way: stored script, runtime dispatch, the engine's
// DoSendMail and a real SMTP exchange with STARTTLS.
TEST_F(SendMailStep, TheStepSendsEachRecordsMessageOverStartTLSWithAuthentication) {
    // OpenSSL takes its default trusted roots from this variable, so it has to be set before the
    // first TLS connection for the test server's certificate to be accepted.
    setenv("SSL_CERT_FILE", MailTest::TestCertificates().trustedRoot.c_str(), 1);
    MailTest::TestServer server({"--starttls", MailTest::TestCertificates().localhost, "--mechanisms", "PLAIN LOGIN"});
    ASSERT_GT(server.Port(), 0);
    // The returned options are not used; the call is made for the script it stores, whose key is
    // left in mLastScript. The To formula gives record 2 an address as well, so all three messages
    // have a recipient.
    Options({false, false, false, true, true},
            {{QXMailOptions::kTo, "\"r\" & Get ( RecordID ) & \"@example.org\""},
             {QXMailOptions::kSubject, "\"Record \" & Get ( RecordID )"},
             {QXMailOptions::kFromAddress, "\"sam@example.org\""},
             {QXMailOptions::kSMTPServer, "\"localhost\""},
             {QXMailOptions::kSMTPPort, std::to_string(server.Port())},
             {QXMailOptions::kAccountName, "\"user\""}, {QXMailOptions::kAccountPassword, "\"secret\""}},
            {}, QXMailOptions::kAuthPlain, QXMailOptions::kSTARTTLS);
    EXPECT_EQ(int(RunScript(mLastScript)), 0) << server.Log();
    EXPECT_EQ(server.Count("DELIVERED"), 3u) << server.Log();
    // Deliveries are counted from 1 and expected in record order, so message n carries the subject
    // of record n.
    for (int n = 1; n <= 3; ++n)
        EXPECT_NE(server.Delivered(n).find("Subject: Record " + std::to_string(n)), std::string::npos) << n;
    EXPECT_NE(server.Log().find("\"tls\": true, \"authenticated\": true"), std::string::npos) << server.Log();
}

}  // namespace
}  // namespace Quarn::UserModelTest
