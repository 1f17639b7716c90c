/*
 * Checks how broker options are gathered and turned into arguments, where log text and exception
 * reports end up, and how ports and IP families are probed. The option tests share a fixture that
 * writes "orb.txt" into a test folder, lets MergeORBConfig read it over the defaults, and then
 * compares mOptions or the argument vector. The log tests first choose with Printable which
 * facilities are written and then read DebugLog. The network tests derive the expected answer from
 * the kernel's own files or the ip command, and one of them builds its interfaces in a child
 * process with a separate network namespace.
 */
#include "HBAM/Network/ORBConfig.h"

#include <gtest/gtest.h>

#include <net/if.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <omniORB4/CORBA.h>

#include "HBAM/Network/ORBConfigCorba.h"
#include "HBAM/Network/tests/ORBConfigTestSupport.h"

using namespace Quarn;

namespace {

// Facility numbers for Printable: the broker's log text appears under the first, exception reports
// under the second.
constexpr unsigned kAlwaysPrint = 2;
constexpr unsigned kCORBA = 41;

using Kind = ORBConfig::LineKind;

class ORBConfigFile : public NetworkTest::DebugLogFolder {
protected:
    // An ORBConfig with the defaults, reading "orb.txt" of the test folder.
    std::unique_ptr<ORBConfig> MakeConfig(const char* name = "orb.txt") {
        unistring file;
        file.ConvertFromPlatformString(name);
        auto config = std::make_unique<ORBConfig>(file);
        config->mConfigFolder = PathOf("x");
        // PathOf names a file, so clearing the name leaves just the test folder, where the
        // configuration file is then looked up.
        config->mConfigFolder.mName.clear();
        // The defaults have to be in place before MergeORBConfig runs, because the file's lines
        // replace them.
        config->SetDefaultConfig();
        return config;
    }
    static std::map<std::string, std::string> Pairs(const std::vector<std::string>& arguments) {
        std::map<std::string, std::string> pairs;
        for (size_t i = 0; i + 1 < arguments.size(); i += 2) pairs[arguments[i]] = arguments[i + 1];
        return pairs;
    }
};

// What SetDefaultConfig is expected to insert. The tests below start their expected maps from this
// one, so a changed default has to be changed here too.
const std::map<std::string, std::string> kDefaults = {
    {"offerBiDirectionalGIOP", "1"},
    {"acceptBiDirectionalGIOP", "1"},
    {"clientTransportRule", "* unix,ssl,tcp,bidir"},
    {"oneCallPerConnection", "0"},
    {"endPointPublish", "all(ipv6),all(ipv4)"},
};

// What the broker's log function received, for the tests that install their own.
std::string gOwnLog;
// omniORB takes a plain function pointer with no user argument, so the text has to be gathered in
// a global.
void OwnLogFunction(const char* text) { gOwnLog += text; }

}  // namespace

// The rows fix the order of the steps. A '#' cuts the line before quotes are looked at, so "k =
// '#not a value'" is left with a lone quote and counts as empty. One quote is then taken off
// either end without matching them: "a" 'b' becomes a" 'b. Of a key with blanks the first word
// counts. Values may hold tabs and bytes from 0x80 up but no other control characters; keys may
// hold neither control characters nor such bytes.
TEST(ORBConfig, ParsesLinesAsKeyEqualsValue) {
    struct Case {
        // A std::string rather than a char pointer, so that a row can contain a NUL byte.
        std::string line;
        Kind kind;
        const char* key;
        const char* value;
    } cases[] = {
        {" clientTransportRule =  '* ssl' ", Kind::kOption, "clientTransportRule", "* ssl"},
        {"traceLevel 10", Kind::kNoEquals, "", ""},
        {"traceLevel =", Kind::kEmptyValue, "", ""},
        {"traceLevel = \t ", Kind::kEmptyValue, "", ""},
        {"k = a #b", Kind::kOption, "k", "a"},
        {"k = \"a\" 'b'", Kind::kOption, "k", "a\" 'b"},
        {"k = '#not a value'", Kind::kEmptyValue, "", ""},  // the comment starts inside the quotes
        {"k='unclosed", Kind::kOption, "k", "unclosed"},
        {"k=\"\"", Kind::kEmptyValue, "", ""},
        {"k=v\r", Kind::kOption, "k", "v"},
        {"k=v\rw=x", Kind::kOption, "k", "v"},
        {"key with blanks = v", Kind::kOption, "key", "v"},
        {"\tk\t=\tv", Kind::kOption, "k", "v"},
        {"k=a b", Kind::kOption, "k", "a b"},
        {"k=a=b", Kind::kOption, "k", "a=b"},
        {"serverTransportRule = *\tunix,tcp", Kind::kOption, "serverTransportRule", "*\tunix,tcp"},
        {"traceFile=/tmp/\xC3\xA9t\xC3\xA9.log", Kind::kOption, "traceFile", "/tmp/\xC3\xA9t\xC3\xA9.log"},
        {"", Kind::kNothing, "", ""},
        {" \t ", Kind::kNothing, "", ""},
        {"# k = v", Kind::kNothing, "", ""},
        {"   # k = v", Kind::kNothing, "", ""},
        {"\r", Kind::kNothing, "", ""},
        {"=v", Kind::kEmptyKey, "", ""},
        {"  = v", Kind::kEmptyKey, "", ""},
        {"k\x01y=v", Kind::kBadKey, "", ""},
        {"k\xC3\xA9=v", Kind::kBadKey, "", ""},
        {std::string("k=a\0b", 5), Kind::kBadValue, "", ""},
        {"k=a\x1b[2Jb", Kind::kBadValue, "", ""},
        {"k=a\x7f", Kind::kBadValue, "", ""},
    };
    for (const Case& c : cases) {
        // The stale texts show that both outputs are cleared whenever the line gives no option.
        std::string key = "stale", value = "stale";
        EXPECT_EQ(ORBConfig::ParseLine(c.line, key, value), c.kind) << c.line;
        EXPECT_EQ(key, c.key) << c.line;
        EXPECT_EQ(value, c.value) << c.line;
    }
}

// A line that gives no option never removes an earlier value: after "a=2", the line "a=" leaves 2.
// The two long rows mark the limit: "x=" with kMaxLineLength - 2 letters is exactly at the maximum
// and is taken, while a longer line is skipped whole and reading goes on with the next one.
TEST_F(ORBConfigFile, FileOverridesDefaultsLineByLine) {
    struct Case {
        std::string file;
        std::map<std::string, std::string> changes;  // over the defaults
    } cases[] = {
        {" clientTransportRule =  '* ssl' \n", {{"clientTransportRule", "* ssl"}}},
        {"traceLevel 10\n", {}},
        {"oneCallPerConnection =\nofferBiDirectionalGIOP =   \n", {}},
        {"giopMaxMsgSize = a #b\n", {{"giopMaxMsgSize", "a"}}},
        {"x = \"a\" 'b'\n", {{"x", "a\" 'b"}}},
        {"a=1\r\nb=2\r\n", {{"a", "1"}, {"b", "2"}}},
        {"a=1\na=2\na=\n", {{"a", "2"}}},  // the last non-empty line wins
        {"# only a comment\n\n   \n", {}},
        {"noLineFeedAtEnd=yes", {{"noLineFeedAtEnd", "yes"}}},
        {std::string("bad=a\0b\ngood=c\n", 15), {{"good", "c"}}},
        {std::string(ORBConfig::kMaxLineLength + 10, 'x') + "=1\nafter=2\n", {{"after", "2"}}},
        {"x=" + std::string(ORBConfig::kMaxLineLength - 2, 'v') + "\n",
         {{"x", std::string(ORBConfig::kMaxLineLength - 2, 'v')}}},
        {"", {}},
    };
    for (const Case& c : cases) {
        WriteFile("orb.txt", c.file);
        // A new object for each case, so that options of the previous file cannot linger in
        // mOptions.
        auto config = MakeConfig();
        std::vector<std::string> arguments;
        config->MergeORBConfig(arguments);
        std::map<std::string, std::string> expected = kDefaults;
        for (const auto& [k, v] : c.changes) expected[k] = v;
        // The cut keeps the message short for the cases with very long lines.
        EXPECT_EQ(config->mOptions, expected) << c.file.substr(0, 80);
    }
}

// A fixed option wins over the file, whatever letter case the file wrote its key in;
// the file's other options still apply.
TEST_F(ORBConfigFile, FixedOptionsReplaceTheFilesInAnyLetterCase) {
    WriteFile("orb.txt",
              "serverTransportRule = * tcp,ssl\nSERVERtransportrule = * tcp\nclienttransportrule = * tcp\n"
              "traceLevel = 5\n");
    auto config = MakeConfig();
    // Fixed options go in before the merge, since the file is read during it and must not win.
    config->InsertFixedKeyValuePair("serverTransportRule", "*\tssl,bidir");
    config->InsertFixedKeyValuePair("clientTransportRule", "* ssl,bidir");
    std::vector<std::string> arguments;
    config->MergeORBConfig(arguments);
    std::map<std::string, std::string> expected = kDefaults;
    expected["serverTransportRule"] = "*\tssl,bidir";
    expected["clientTransportRule"] = "* ssl,bidir";
    expected["traceLevel"] = "5";
    // mOptions tells letter cases apart, so a leftover "SERVERtransportrule" would be an entry of
    // its own. Comparing the whole map shows that no other spelling survived.
    EXPECT_EQ(config->mOptions, expected);
}

// The file does not exist, so the defaults and the inserted pairs are all there is. Option name
// and value become two separate elements, appended behind "program". The five defaults and three
// new keys give eight pairs, as oneCallPerConnection replaces a default instead of adding to them.
TEST_F(ORBConfigFile, ArgumentsFollowInByteOrderOfKeysAfterWhatTheVectorHeld) {
    auto config = MakeConfig("absent.txt");
    config->InsertKeyValuePair("maxServerThreadPoolSize", "10");
    config->InsertKeyValuePair("inConScanPeriod", 30);
    config->InsertKeyValuePair("outConScanPeriod", -20);
    config->InsertKeyValuePair("oneCallPerConnection", "1");  // replaces the default
    std::vector<std::string> arguments = {"program"};
    config->MergeORBConfig(arguments);
    std::vector<std::string> expected = {
        "program",
        "-ORBacceptBiDirectionalGIOP", "1",
        "-ORBclientTransportRule", "* unix,ssl,tcp,bidir",
        "-ORBendPointPublish", "all(ipv6),all(ipv4)",
        "-ORBinConScanPeriod", "30",
        "-ORBmaxServerThreadPoolSize", "10",
        "-ORBofferBiDirectionalGIOP", "1",
        "-ORBoneCallPerConnection", "1",
        "-ORBoutConScanPeriod", "-20",
    };
    EXPECT_EQ(arguments, expected);
}

TEST_F(ORBConfigFile, SkippedLinesAreLoggedByNumberAndReason) {
    Printable({kAlwaysPrint});
    WriteFile("orb.txt", "# fine\nk 1\n=2\nk=\nk=3\n");
    auto config = MakeConfig();
    std::vector<std::string> arguments;
    config->MergeORBConfig(arguments);
    EXPECT_EQ(config->mOptions.at("k"), "3");
    std::string log = DebugLog();
    EXPECT_NE(log.find("skips line 2 of orb.txt: it has no \"=\""), std::string::npos) << log;
    EXPECT_NE(log.find("skips line 3 of orb.txt: its key is empty"), std::string::npos) << log;
    EXPECT_NE(log.find("skips line 4 of orb.txt: its value is empty"), std::string::npos) << log;
    EXPECT_EQ(log.find("line 1 "), std::string::npos) << log;
    EXPECT_EQ(log.find("line 5 "), std::string::npos) << log;
}

TEST_F(ORBConfigFile, ReadingStopsAtTheSizeBoundKeepingWhatWasRead) {
    std::string text = "first=1\n";
    while (text.size() <= ORBConfig::kMaxFileSize) text += "# padding padding padding\n";
    // The padding has passed kMaxFileSize by now, so this line lies beyond the bound. The padding
    // lines are comments and add no options of their own.
    text += "late=2\n";
    WriteFile("orb.txt", text);
    auto config = MakeConfig();
    std::vector<std::string> arguments;
    config->MergeORBConfig(arguments);
    EXPECT_EQ(config->mOptions.count("first"), 1u);
    EXPECT_EQ(config->mOptions.count("late"), 0u);
}

TEST_F(ORBConfigFile, AFileThatIsNoPlainFileIsNotRead) {
    // A FIFO would block the reader until someone writes to it.
    ASSERT_EQ(::mkfifo(FullName("orb.txt").c_str(), 0600), 0);
    auto config = MakeConfig();
    std::vector<std::string> arguments;
    config->MergeORBConfig(arguments);
    EXPECT_EQ(config->mOptions, kDefaults);
    ::mkdir(FullName("dir.txt").c_str(), 0700);
    auto folder = MakeConfig("dir.txt");
    // The vector still holds the pairs of the first merge, which does no harm because just
    // mOptions is compared.
    folder->MergeORBConfig(arguments);
    EXPECT_EQ(folder->mOptions, kDefaults);
}

// The broker's own log output reaches the debug facility when a configuration file was
// read without "traceFile"; with "traceFile", or without a file, the broker's log
// destination is left as it was.
TEST_F(ORBConfigFile, BrokerLogReachesTheDebugLogOnlyAfterAFileWithoutTraceFile) {
    Printable({kAlwaysPrint});
    struct Case {
        const char* name;
        const char* file;  // null: no file
        bool toDebugLog;
    } cases[] = {
        {"no file", nullptr, false},
        {"traceFile", "traceFile = /dev/null\n", false},
        {"other options", "traceLevel = 1\n", true},
    };
    for (const Case& c : cases) {
        gOwnLog.clear();
        // Installed anew for each case, since a merge may have put the debug hook in its place.
        omniORB::setLogFunction(&OwnLogFunction);
        ::remove(FullName("orb.txt").c_str());
        if (c.file) WriteFile("orb.txt", c.file);
        auto config = MakeConfig();
        std::vector<std::string> arguments;
        config->MergeORBConfig(arguments);
        // The case name makes the line unique, so text left in the debug log by an earlier case
        // cannot satisfy the search.
        std::string line = std::string("broker line for ") + c.name + "\n";
        // Level 0 is written at any trace level from zero up, so the file's "traceLevel" does not
        // decide the outcome.
        omniORB::logs(0, line.c_str());
        bool inDebugLog = DebugLog().find(line) != std::string::npos;
        bool inOwnLog = gOwnLog.find(line) != std::string::npos;
        EXPECT_EQ(inDebugLog, c.toDebugLog) << c.name;
        EXPECT_EQ(inOwnLog, !c.toDebugLog) << c.name;
    }
    // Null restores omniORB's default output, so later tests do not write into gOwnLog or the
    // debug log. The loop uses EXPECT alone, so this is reached after a failed case as well.
    omniORB::setLogFunction(nullptr);
}

// The hook passes text on without adding a prefix or line feed, and a null text writes nothing,
// whether the facility is on or off.
TEST_F(ORBConfigFile, LogHookDropsTextWhenAlwaysPrintIsOff) {
    Printable({kCORBA});
    ORBConfig::OmniORBLogFunction("dropped\n");
    ORBConfig::OmniORBLogFunction(nullptr);
    Printable({kAlwaysPrint});
    ORBConfig::OmniORBLogFunction("kept as it is");
    ORBConfig::OmniORBLogFunction(nullptr);
    EXPECT_EQ(DebugLog(), "kept as it is");
}

TEST_F(ORBConfigFile, CorbaExceptionsAreReportedUnderCORBA) {
    Printable({kCORBA});
    // The minor code is one that omniORB can name. The 0x12345 used below has no name and is
    // reported as <0>, the same text that stands for a null argument.
    CORBA::TRANSIENT transient(omni::TRANSIENT_ConnectFailed, CORBA::COMPLETED_NO);
    // A user exception has no minor code, so its report ends after the exception name.
    CORBA::ORB::InvalidName invalidName;
    DumpCorbaSystemException("RCConnection::Send", transient, "Perform");
    DumpCorbaException("RCNetworkStack::Initialize", invalidName, "resolve_initial_references");
    DumpCorbaSystemException(nullptr, transient, nullptr);
    CORBA::BAD_PARAM unknownMinor(0x12345, CORBA::COMPLETED_NO);
    DumpCorbaSystemException("Where", unknownMinor, "What");
    EXPECT_EQ(DebugLog(),
              "RCConnection::Send() caught a CORBA::SystemException from Perform, exception name = TRANSIENT, "
              "minor = TRANSIENT_ConnectFailed\n"
              "RCNetworkStack::Initialize() caught a CORBA::Exception from resolve_initial_references, "
              "exception name = InvalidName\n"
              "<0>() caught a CORBA::SystemException from <0>, exception name = TRANSIENT, "
              "minor = TRANSIENT_ConnectFailed\n"
              "Where() caught a CORBA::SystemException from What, exception name = BAD_PARAM, minor = <0>\n");
    Printable({kAlwaysPrint});
    DumpCorbaSystemException("Silent", transient, "Perform");
    // The earlier reports may still be in the log, so this searches for the one text that must be
    // missing.
    EXPECT_EQ(DebugLog().find("Silent"), std::string::npos);
}

TEST(ORBConfig, PortInUseWhileAnotherSocketListens) {
    for (bool listenerIPv6 : {false, true}) {
        NetworkTest::LoopbackListener listener(listenerIPv6);
        if (!listener.Listening()) {
            ADD_FAILURE() << "no loopback listener, IPv6 " << listenerIPv6;
            // Goes on with the other family, so that one missing listener does not hide the result
            // of the second.
            continue;
        }
        uint16_t port = listener.Port();
        EXPECT_TRUE(ORBConfig::IsPortAlreadyInUse(port, true)) << listenerIPv6;
        if (!listenerIPv6) {
            EXPECT_TRUE(ORBConfig::IsPortAlreadyInUse(port, false));
        }
        listener.Close();
        EXPECT_FALSE(ORBConfig::IsPortAlreadyInUse(port, true)) << listenerIPv6;
        EXPECT_FALSE(ORBConfig::IsPortAlreadyInUse(port, false)) << listenerIPv6;
    }
}

TEST(ORBConfig, PortsOutsideTheTCPRangeCannotBeHostedOn) {
    NetworkTest::LoopbackListener probe(false);
    ASSERT_TRUE(probe.Listening());
    unsigned freePort = probe.Port();
    probe.Close();
    // The port has to be free for the checks below to mean anything: a "true" for a busy port
    // would come out even without the range check.
    ASSERT_FALSE(ORBConfig::IsPortAlreadyInUse(freePort, false));
    // Without the range check these wrapped to the free port and passed as free.
    EXPECT_TRUE(ORBConfig::IsPortAlreadyInUse(freePort + 65536, true));
    EXPECT_TRUE(ORBConfig::IsPortAlreadyInUse(freePort + 65536, false));
    // Binding to port 0 asks the system to choose a port, so an attempt to bind would succeed
    // without telling anything about port 0.
    EXPECT_TRUE(ORBConfig::IsPortAlreadyInUse(0, true));
    EXPECT_TRUE(ORBConfig::IsPortAlreadyInUse(0, false));
}

namespace {

// A file that cannot be opened gives an empty text.
std::string ReadText(const std::string& name) {
    std::ifstream in(name);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The interface's flags as the kernel shows them under /sys.
unsigned long InterfaceFlags(const std::string& name) {
    // The kernel writes hex such as "0x1003", whose prefix base 16 accepts. An unknown interface
    // gives empty text and thus 0, which counts as down.
    return std::strtoul(ReadText("/sys/class/net/" + name + "/flags").c_str(), nullptr, 16);
}

bool UsableInterface(const std::string& name) {
    unsigned long flags = InterfaceFlags(name);
    // 0x1003 has the up bit 0x1 and lacks the loopback bit 0x8, so it is usable; a loopback that
    // is up shows 0x9 and is not.
    return (flags & IFF_UP) && !(flags & IFF_LOOPBACK);
}

}  // namespace

TEST(ORBConfig, IPv6IsAvailableWhenAnUpInterfaceHasAnAddressBeyondLinkLocal) {
    // /proc/net/if_inet6: address, index, prefix length, scope, flags, name.
    std::istringstream lines(ReadText("/proc/net/if_inet6"));
    bool expected = false;
    std::string address, index, prefix, scope, flags, name;
    while (lines >> address >> index >> prefix >> scope >> flags >> name) {
        // The address is 32 hex digits without colons. Link-local is fe80::/10, so after "fe" the
        // third digit must be 8 to b: 8 & 0xC is 8, whereas the c of "fec0" gives 0xC.
        bool linkLocal = address.compare(0, 2, "fe") == 0 && (std::stoul(address.substr(2, 1), nullptr, 16) & 0xC) == 0x8;
        if (!linkLocal && UsableInterface(name)) expected = true;
    }
    EXPECT_EQ(ORBConfig::IsIPFamilyAvailable(AF_INET6), expected);
    EXPECT_EQ(ORBConfig::IsIPv6Available(), expected);
    // Asked a second time because a repeated call must give the same answer as the first.
    EXPECT_EQ(ORBConfig::IsIPv6Available(), expected);
}

TEST(ORBConfig, IPv4IsAvailableWhenAnUpInterfaceOtherThanTheLoopbackHasAnAddress) {
    FILE* ip = ::popen("ip -o -4 addr show 2>/dev/null", "r");
    if (!ip) GTEST_SKIP() << "no ip command";
    std::string listing;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, ip)) listing += buffer;
    // The shell reports a missing command through its exit status. An empty listing skips the test
    // too, so a host without any IPv4 address is not judged here.
    if (::pclose(ip) != 0 || listing.empty()) GTEST_SKIP() << "no ip command";
    // "2: eth0    inet 192.0.2.2/24 ..."
    std::istringstream lines(listing);
    std::string line;
    bool expected = false;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string number, name;
        fields >> number >> name;
        // A paired interface is listed as "eth0@if5", but its folder under /sys is called "eth0".
        name = name.substr(0, name.find('@'));
        if (UsableInterface(name)) expected = true;
    }
    EXPECT_EQ(ORBConfig::IsIPFamilyAvailable(AF_INET), expected);
    EXPECT_EQ(ORBConfig::IsIPv4Available(), expected);
}

TEST(ORBConfig, OnlyTheTwoIPFamiliesCanBeAvailable) {
    for (unsigned short family : {AF_UNSPEC, AF_UNIX, AF_PACKET, AF_NETLINK, 0xFFFF})
        EXPECT_FALSE(ORBConfig::IsIPFamilyAvailable(family)) << family;
}

namespace {

// Runs steps in a fresh network namespace of a child process (only a loopback, down),
// each step a shell command that changes the namespace followed by the answers
// IsIPFamilyAvailable gives for IPv4 and IPv6 then, as "01" texts. Empty when the
// namespace cannot be made here.
std::vector<std::string> AnswersInOwnNamespace(const std::vector<std::string>& commands) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return {};
    pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        // Needs privileges that an ordinary user often lacks. The child leaves through _exit,
        // which keeps the exit handlers and buffered output inherited from the test runner from
        // running twice.
        if (::unshare(CLONE_NEWNET) != 0) ::_exit(77);
        std::string answers;
        for (const std::string& command : commands) {
            // The shell inherits the child's namespace, so its changes are what the two probes
            // below see.
            if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) ::_exit(78);
            answers += ORBConfig::IsIPFamilyAvailable(AF_INET) ? '1' : '0';
            answers += ORBConfig::IsIPFamilyAvailable(AF_INET6) ? '1' : '0';
            answers += '\n';
        }
        // Three bytes per step, 18 for the six steps used below, fit the pipe easily, so the child
        // does not block here.
        if (::write(pipeFds[1], answers.data(), answers.size()) != ssize_t(answers.size())) ::_exit(79);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string text;
    char buffer[256];
    // The parent closed its own write end first; otherwise read would never report the end of the
    // data and this loop would hang. After a failed fork there is no writer left, and it ends at
    // once.
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
    ::close(pipeFds[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    std::vector<std::string> answers;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) answers.push_back(line);
    return answers;
}

}  // namespace

// The steps build on each other, so their order matters. The address on q1 changes nothing while
// q1 is down and counts as soon as the link is set up: "01" turns into "11". The nodad option
// makes the IPv6 addresses usable at once instead of after duplicate address detection.
TEST(ORBConfig, LoopbackLinkLocalAndDownInterfacesGiveNoUsableFamily) {
    struct Step {
        const char* command;
        const char* answer;  // IPv4, IPv6
    } steps[] = {
        {"ip link set lo up", "00"},  // 127.0.0.1 and ::1 on the loopback only
        {"ip link add q0 type veth peer name q1 && ip link set q0 up", "00"},
        {"ip addr add fe80::1234/64 dev q0 nodad", "00"},  // link-local only
        {"ip addr add fd00:77::1/64 dev q0 nodad", "01"},
        {"ip addr add 192.0.2.77/24 dev q1", "01"},  // q1 is down
        {"ip link set q1 up", "11"},
    };
    std::vector<std::string> commands;
    for (const Step& step : steps) commands.push_back(step.command);
    std::vector<std::string> answers = AnswersInOwnNamespace(commands);
    if (answers.empty()) GTEST_SKIP() << "no network namespace of our own here";
    // Fatal, because the loop below uses the index of an answer for steps as well.
    ASSERT_EQ(answers.size(), std::size(steps));
    for (size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i], steps[i].answer) << steps[i].command;
}
