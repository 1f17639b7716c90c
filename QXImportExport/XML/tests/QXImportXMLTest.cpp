/*
 * Runs the XML import over real documents in temporary folders and checks the values, error codes
 * and temporary files that result. Python is the independent reference: it writes documents, reads
 * one back under the same rules, and runs a local web server for the HTTP cases. The plain tests
 * drive the translator directly, in the order open, restart the file, restart the data, read,
 * close. The fixture tests put a session behind it to observe messages, a running step and a full
 * import by the manager. A translator holds its profile by pointer, so the profile is declared
 * first and outlives it.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "QXImportExport/Manager/tests/ImportManagerFixture.h"
#include "QXImportExport/XML/QXImportXML.h"
#include "QXImportExport/tests/ImportTestSupport.h"
#include "QXScript/Profiles/QXXMLProfiles.h"

namespace Quarn {
namespace {

using ImportTest::Folder;
using ImportTest::FromUTF8;
using ImportTest::ReadAll;
using ImportTest::Unhex;
using ImportTest::UTF8;

// The translator opened on a profile; header read when opening worked.
struct Opened {
    // The steps run in the order a reading needs: opening, the header pass, then a restart that
    // puts the record pass at the top. A failed opening skips the header, so header is false
    // whenever opened is.
    Opened(QXXMLImportProfile& profile, UniversalPath path) : translator(&profile) {
        opened = translator.OpenTranslator(path);
        header = opened && translator.RestartFile(true);
        translator.RestartData();
    }
    // Closing in the destructor also happens when an ASSERT leaves the test early. The profile is
    // passed by reference and has to outlive this object.
    ~Opened() { translator.CloseTranslator(); }
    int Error() const { return int(translator.mLastError); }
    QXImportXML translator;
    bool opened = false;
    bool header = false;
};

QXXMLImportProfile FileProfile() {
    QXXMLImportProfile profile;
    profile.SetXMLIndex(kSourceFile);
    return profile;
}

QXXMLImportProfile HttpProfile(const std::string& address) {
    QXXMLImportProfile profile;
    profile.SetXMLIndex(kSourceHttp);
    profile.SetXMLHttpString(FromUTF8(address));
    return profile;
}

// Python writes the document with xml.sax.saxutils and reads it back with minidom,
// applying the grammar's rules: the k-th FIELD defines column k (a FIELD without TYPE
// is text and hands its NAME on), ROWs after the RESULTSET end are not read, a COL's
// first DATA is its value, a missing COL ends the record, line feeds become returns.
const char* kWriteAndRead = R"(
import sys
from xml.sax.saxutils import XMLGenerator, escape
from xml.dom import minidom
encoding = sys.argv[1]
fields = [('Name', 'TEXT'), ('Count', None), (None, 'NUMBER'), ('When', 'DATE'), ('At', 'TIME'),
          ('Stamp', 'TIMESTAMP'), ('Pic', 'CONTAINER'), ('Low', 'time')]
rows = [
  [['caf\u00e9 & <b>'], ['12'], ['line1\nline2'], [''], [], ['a', 'b'], ['x'], ['\U0001F600']],
  [['short']],
  [['1'], ['2'], ['3'], ['4'], ['5'], ['6'], ['7'], ['8'], ['extra'], ['more']],
  [[], [''], ['cdata']],
]
after = [[['never']]]
with open('doc.xml', 'w', encoding=encoding) as f:
    g = XMLGenerator(f, encoding=encoding)
    g.startDocument()
    g.startElement('RESULT', {})
    g.startElement('METADATA', {})
    for name, kind in fields:
        attrs = {}
        if name is not None: attrs['NAME'] = name
        if kind is not None: attrs['TYPE'] = kind
        attrs['EMPTYOK'] = 'YES'
        g.startElement('FIELD', attrs); g.endElement('FIELD')
    g.endElement('METADATA')
    g.startElement('RESULTSET', {'FOUND': str(len(rows))})
    def write(rs):
        for r in rs:
            g.startElement('ROW', {'RECORDID': '1'})
            for c, col in enumerate(r):
                g.startElement('COL', {})
                for i, d in enumerate(col):
                    g.startElement('DATA', {})
                    if d == 'cdata':
                        f.write('<![CDATA[<raw> & stuff]]>')
                    else:
                        g.characters(d)
                    g.endElement('DATA')
                g.endElement('COL')
            g.endElement('ROW')
    write(rows)
    g.endElement('RESULTSET')
    write(after)
    g.endElement('RESULT')
    g.endDocument()
dom = minidom.parse('doc.xml')
names, types, last = [], [], ''
for fl in dom.getElementsByTagName('FIELD'):
    t = fl.getAttribute('TYPE')
    if fl.hasAttribute('NAME'): last = fl.getAttribute('NAME')
    names.append(last)
    if fl.hasAttribute('TYPE'): last = ''
    code = 1
    if t[:1] == 'C': code = 6
    elif t[:1] == 'D': code = 3
    elif t[:1] == 'N': code = 2
    elif t[:2] == 'TI': code = 4 if len(t) <= 4 else 5
    types.append(str(code))
def text(n): return ''.join(c.data for c in n.childNodes if c.nodeType in (c.TEXT_NODE, c.CDATA_SECTION_NODE))
out = ''
rs = dom.getElementsByTagName('RESULTSET')[0]
for row in rs.getElementsByTagName('ROW'):
    cols = row.getElementsByTagName('COL')
    values = []
    for i in range(len(fields)):
        if i > len(cols): break
        if i == len(cols): values.append(''); break
        data = cols[i].getElementsByTagName('DATA')
        values.append(text(data[0]).replace('\n', '\r') if data else '')
    out += '\x01'.join(values) + '\x02'
print('|'.join(names).encode('utf-8').hex())
print(','.join(types))
print(out.encode('utf-8').hex())
)";

// Compares column names, types and values with what Python read from the same document. The names
// come out as Name, Count, Count, When, At, Stamp, Pic, Low, since the second FIELD has no TYPE
// and hands its name to the third. The types come out as 1,1,2,3,4,5,6,1, where the lower-case
// time counts as text.
TEST(QXImportXML, ReadsResultDocumentsAsPythonReadsThem) {
    for (const char* encoding : {"utf-8", "utf-16"}) {
        SCOPED_TRACE(encoding);
        Folder folder;
        const std::string out = folder.Python("import sys\nsys.argv = ['', '" + std::string(encoding) + "']\n" + kWriteAndRead);
        // The script prints three lines: names in hex, types in plain text, values in hex. Hex
        // keeps the separators, returns and non-ASCII characters intact on the way through the
        // output.
        const size_t first = out.find('\n'), second = out.find('\n', first + 1);
        ASSERT_NE(second, std::string::npos) << out;
        const std::string names = Unhex(out.substr(0, first));
        const std::string types = out.substr(first + 1, second - first - 1);
        // The values begin after the second line feed and end before the last one, hence the 2
        // taken off. For an output of 61, 1 and 62 on three lines the size is 8 and second is 4,
        // which gives 2 characters from position 5.
        const std::string values = Unhex(out.substr(second + 1, out.size() - second - 2));

        QXXMLImportProfile profile = FileProfile();
        Opened opened(profile, folder.Universal("doc.xml"));
        ASSERT_TRUE(opened.opened) << opened.Error();
        ASSERT_TRUE(opened.header);
        std::string gotNames, gotTypes;
        for (size_t i = 0; i < opened.translator.mColumnNames.size(); ++i) {
            gotNames += (i ? "|" : "") + UTF8(opened.translator.mColumnNames[i]);
            gotTypes += (i ? "," : "") + std::to_string(int(opened.translator.mColumnTypes[i]));
        }
        EXPECT_EQ(gotNames, names);
        EXPECT_EQ(gotTypes, types);
        // Every column read as text, so the values compare with Python's unconverted.
        for (auto& type : opened.translator.mColumnTypes) type = kDBText;
        EXPECT_EQ(opened.translator.mRecordCount, 5);  // the ROW after the RESULTSET is counted
        // Columns are joined with 0x01 and records end with 0x02. The row with the single value
        // short gives that word, one separator and the record end, because a missing COL adds an
        // empty value and stops the record. The row with ten COLs gives its first eight, and the
        // COL holding a and b gives a.
        EXPECT_EQ(ReadAll(opened.translator), values);
        // Read again from the top after a restart.
        opened.translator.RestartData();
        EXPECT_EQ(ReadAll(opened.translator), values);
    }
}

TEST(QXImportXML, FileSourcesFailWithTheirCodes) {
    Folder folder;
    const std::string fields = "<R><FIELD NAME=\"a\" TYPE=\"TEXT\"/><RESULTSET><ROW><COL><DATA>v</DATA></COL></ROW>"
                               "</RESULTSET></R>";
    folder.Write("ok.xml", fields);
    folder.Write("caf\xc3\xa9.xml", fields);
    // The unclosed COL and ROW make the end tag on the third line a mismatch, so the error has a
    // position to check.
    folder.Write("bad.xml", "<R>\n  <FIELD NAME=\"a\" TYPE=\"TEXT\"/>\n  <ROW><COL></R>");
    // This document is well formed; the expected 718 comes from its document type declaration
    // alone.
    folder.Write("doctype.xml", "<!DOCTYPE R [<!ENTITY e \"x\">]><R><FIELD NAME=\"a\" TYPE=\"TEXT\"/></R>");
    folder.Write("nofields.xml", "<R><RESULTSET><ROW><COL><DATA>v</DATA></COL></ROW></RESULTSET></R>");
    folder.Write("pi.xml", "<?xml-stylesheet href=\"s.xsl\"?>" + fields);
    folder.Write("s.xsl", "<xsl:stylesheet xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" version=\"1.0\"/>");
    const struct {
        const char* name;
        bool opens;
        bool header;
        int error;
    } cases[] = {
        {"ok.xml", true, true, 0},        {"caf\xc3\xa9.xml", true, true, 0}, {"missing.xml", false, false, 802},
        {"bad.xml", false, false, 718},   {"doctype.xml", false, false, 718}, {"nofields.xml", true, false, 717},
        {"pi.xml", false, false, 717},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QXXMLImportProfile profile = FileProfile();
        Opened opened(profile, folder.Universal(c.name));
        EXPECT_EQ(opened.opened, c.opens);
        EXPECT_EQ(opened.header, c.header);
        EXPECT_EQ(opened.Error(), c.error);
        if (c.header) {
            EXPECT_EQ(ReadAll(opened.translator), "v\x02");
        }
        if (c.error == 718) {
            int32_t line = 0;
            profile.GetSecondaryError(1, line);
            EXPECT_GT(line, 0);
            EXPECT_FALSE(profile.GetError().empty());
        }
    }
    // A stylesheet the profile names is read, then the import ends: no transformation.
    QXXMLImportProfile styled = FileProfile();
    // The same pi.xml gave 717 in the table, where the profile named no stylesheet. Naming one
    // takes the opening past that point, to the reading of the stylesheet and then to error 4.
    styled.mXSLIndex = kSourceFile;
    styled.mXSLPathList.push_back(folder.Universal("s.xsl"));
    Opened withStylesheet(styled, folder.Universal("pi.xml"));
    EXPECT_FALSE(withStylesheet.opened);
    EXPECT_EQ(withStylesheet.Error(), 4);
}

// Runs the two location checks without opening anything. SanityCheck accepts or refuses a location
// as it stands; PostFixLocation is tried on the bare names it refused, to complete them with the
// folder of mBasePath.
TEST(QXImportXML, HttpKindLocationsAreCheckedAndBareNamesTakenFromTheBaseFolder) {
    QXXMLImportProfile profile;
    QXImportXML translator(&profile);
    UniversalPath base;
    ASSERT_TRUE(base.SetCommandLineFormat(FromUTF8("/data/imports/source.xml")));
    translator.mBasePath = &base;
    // The expected values draw the borders: one :// passes and a second one fails, the drive
    // letters A and f pass while G and z fail, and one leading slash passes while two fail. Of the
    // bare names, doc.xml with one dot is completed, while doc.v2.xml with two and a with none are
    // refused.
    const struct {
        const char* location;
        int sanity;
        int postFix;  // -1: not asked
        const char* fixed;
    } cases[] = {
        {"http://host/doc.xml", 0, -1, ""},
        {"HTTPS://host/doc.xml", 0, -1, ""},
        {"ftp://host/a", 0, -1, ""},
        {"http://a://b", 717, -1, ""},
        {"A:doc.xml", 0, -1, ""},
        {"f:\\doc.xml", 0, -1, ""},
        {"G:doc.xml", 717, -1, ""},
        {"z:doc.xml", 717, -1, ""},
        {"/tmp/doc.xml", 0, -1, ""},
        {"/9/doc.xml", 0, -1, ""},
        {"//doc.xml", 717, -1, ""},
        {"doc.xml", 717, 0, "/data/imports/doc.xml"},
        {"doc.v2.xml", 717, 717, "doc.v2.xml"},
        {"a", 717, 717, "a"},
        {"", 717, 717, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        const unistring location = FromUTF8(c.location);
        EXPECT_EQ(int(translator.SanityCheck(location)), c.sanity);
        if (c.postFix >= 0) {
            // A copy is passed because PostFixLocation edits its argument in place; for a refused
            // name the table expects the text back unchanged.
            unistring fixed = location;
            EXPECT_EQ(int(translator.PostFixLocation(fixed)), c.postFix);
            EXPECT_EQ(UTF8(fixed), c.fixed);
        }
    }
}

// Opening has already counted and checked the document, but the reader keeps its path, not its
// content. The header pass needs the file again, so the deletion shows up there, and asking for a
// record afterwards also fails instead of returning old data.
TEST(QXImportXML, FileDeletedAfterOpeningReadsNothing) {
    Folder folder;
    folder.Write("gone.xml", "<R><FIELD NAME=\"a\" TYPE=\"TEXT\"/><RESULTSET><ROW><COL><DATA>v</DATA></COL></ROW>"
                             "</RESULTSET></R>");
    QXXMLImportProfile profile = FileProfile();
    QXImportXML translator(&profile);
    UniversalPath path = folder.Universal("gone.xml");
    ASSERT_TRUE(translator.OpenTranslator(path));
    std::filesystem::remove(folder.Path("gone.xml"));
    EXPECT_FALSE(translator.RestartFile(true));
    EXPECT_FALSE(translator.GetNextRecord());
    translator.CloseTranslator();
}

// No service is attached, so there is no running step to yield the address. Opening then reports
// success without creating a reader, and mDeferQuery is what tells the caller that nothing has
// been read.
TEST(QXImportXML, CalculatedSourceWithoutRunningStepDefers) {
    QXXMLImportProfile profile;
    profile.SetXMLIndex(kSourceCalculation);
    profile.mCalcsLoaded = true;
    QXImportXML translator(&profile);
    UniversalPath path;
    EXPECT_TRUE(translator.OpenTranslator(path));
    EXPECT_TRUE(translator.mDeferQuery);
    EXPECT_EQ(translator.mReader, nullptr);
}

// Python's http.server on an ephemeral loopback port, serving the folder; stopped by PID.
class HttpServer {
public:
    explicit HttpServer(const Folder& folder) {
        const std::string script = folder.Path("serve.py");
        // The temporary stream closes at the end of this statement, so the script is complete on
        // disk before the fork. In the script, port 0 lets the system pick a free port, and the
        // number is written under another name and then renamed, so the test never reads a partly
        // written port file.
        std::ofstream(script) << "import http.server, functools, sys\n"
                                 "h = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])\n"
                                 "s = http.server.ThreadingHTTPServer(('127.0.0.1', 0), h)\n"
                                 "open(sys.argv[2] + '.tmp', 'w').write(str(s.server_port))\n"
                                 "import os; os.rename(sys.argv[2] + '.tmp', sys.argv[2])\n"
                                 "s.serve_forever()\n";
        const std::string folderPath = folder.Path(""), portFile = folder.Path("port");
        mPid = fork();
        if (mPid == 0) {
            freopen("/dev/null", "w", stderr);  // the request log
            execl(QX_PYTHON, QX_PYTHON, "-W", "ignore", script.c_str(), folderPath.c_str(), portFile.c_str(),
                  static_cast<char*>(nullptr));
            // Reached only when execl fails. _exit ends the child without running the exit
            // handlers or flushing the buffered output it copied from the test process.
            _exit(127);
        }
        // Waits for the port file for up to 500 rounds of 10 ms, about 5 seconds. If it never
        // appears mPort stays empty, and the test checks the address for that.
        for (int i = 0; i < 500 && mPort.empty(); ++i) {
            std::ifstream in(portFile);
            std::getline(in, mPort);
            if (mPort.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~HttpServer() {
        // A failed fork leaves -1, and kill with -1 would signal every process this user may
        // signal. waitpid then collects the child so that it does not stay behind as a zombie.
        if (mPid > 0) {
            kill(mPid, SIGTERM);
            waitpid(mPid, nullptr, 0);
        }
    }
    std::string Address(const std::string& scheme = "http") const { return scheme + "://127.0.0.1:" + mPort + "/"; }

private:
    pid_t mPid = -1;
    std::string mPort;
};

TEST(QXImportXML, HttpSourcesAreCopiedAndTheCopyDeleted) {
    Folder folder;
    folder.Write("doc.xml", "<R><FIELD NAME=\"a\" TYPE=\"TEXT\"/><RESULTSET><ROW><COL><DATA>web</DATA></COL></ROW>"
                            "</RESULTSET></R>");
    HttpServer server(folder);
    const std::string base = server.Address();
    ASSERT_NE(base, "http://127.0.0.1:/");
    // Fills the query part until the address has exactly the wanted length; the server ignores the
    // query and still serves doc.xml. With a 23-character base and the 8 characters of "doc.xml?",
    // the call for 2048 adds 2017 letters.
    auto padded = [&](size_t length) {
        std::string address = base + "doc.xml?";
        address.append(length - address.size(), 'p');
        return address;
    };
    // The lengths 2048 and 2049 sit on both sides of kMaxAddressUnits. The capital HTTP shows that
    // the scheme is matched in any case, and the last entry covers a profile with an empty
    // address.
    const struct {
        std::string address;
        bool opens;
        int error;
    } cases[] = {
        {base + "doc.xml", true, 0},
        {"HTTP" + base.substr(4) + "doc.xml", true, 0},
        {padded(2048), true, 0},
        {padded(2049), false, 717},
        {base + "missing.xml", false, 718},
        {server.Address("https") + "doc.xml", false, 718},
        {"", false, 717},
    };
    // A document asking for a stylesheet: a stylesheet address that cannot be copied gives
    // 719; one that is copied and read ends with 4, as no transformation is offered.
    folder.Write("styled.xml", "<?xml-stylesheet href=\"s.xsl\"?><R><FIELD NAME=\"a\" TYPE=\"TEXT\"/></R>");
    folder.Write("s.xsl", "<xsl:stylesheet xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" version=\"1.0\"/>");
    for (const auto& [stylesheet, error] : {std::pair<std::string, int>{"nothere.xsl", 719}, {"s.xsl", 4}}) {
        SCOPED_TRACE(stylesheet);
        QXXMLImportProfile profile = HttpProfile(base + "styled.xml");
        profile.SetXSLIndex(kSourceHttp);
        profile.SetXSLHttpString(FromUTF8(base + stylesheet));
        QXImportXML translator(&profile);
        UniversalPath path;
        EXPECT_FALSE(translator.OpenTranslator(path));
        EXPECT_EQ(int(translator.mLastError), error);
        // The last file reserved (the stylesheet's copy or the transformation's output) is gone.
        EXPECT_FALSE(std::filesystem::exists(UTF8(translator.mParseState.tempPath.GetCommandLineFormat())));
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address.substr(0, 60));
        QXXMLImportProfile profile = HttpProfile(c.address);
        QXImportXML translator(&profile);
        UniversalPath path;
        EXPECT_EQ(translator.OpenTranslator(path), c.opens) << UTF8(profile.GetError());
        EXPECT_EQ(int(translator.mLastError), c.error);
        // The temporary copy reserved last, also when the opening failed.
        const unistring copy = translator.mParseState.tempPath.mName.empty()
                                   ? unistring()
                                   : translator.mParseState.tempPath.GetCommandLineFormat();
        // A refused address, code 717, fails before a file is reserved, while a failed download,
        // code 718, has already reserved one; https is the exception and reserves none.
        const bool copied = c.error == 0 || c.error == 718;
        EXPECT_EQ(!copy.empty(), copied && c.address.rfind("https", 0) != 0);
        if (c.opens) {
            EXPECT_TRUE(std::filesystem::exists(UTF8(copy)));
            EXPECT_TRUE(translator.RestartFile(true));
            translator.RestartData();
            EXPECT_EQ(ReadAll(translator), "web\x02");
        }
        translator.CloseTranslator();
        if (!copy.empty()) {
            EXPECT_FALSE(std::filesystem::exists(UTF8(copy)));
        }
    }
}

// A session that keeps the parameters of the messages it is to show.
class ParamSession : public ImportManagerTest::ImportSession {
public:
    using ImportManagerTest::ImportSession::ImportSession;
    void ErrorParamText(const unistring& a, const unistring& b, const unistring& c, const unistring& d) override {
        mParams = {UTF8(a), UTF8(b), UTF8(c), UTF8(d)};
    }
    std::vector<std::string> mParams;
};

class XMLInSession : public ImportManagerTest::ImportFiles {
protected:
    void SetUp() override {
        ImportManagerTest::ImportFiles::SetUp();
        mSession = std::make_unique<ParamSession>(Login());
    }
    // The cast holds because SetUp put a ParamSession into mSession; a test that swaps the session
    // for another kind must not call this.
    ParamSession& Session() { return static_cast<ParamSession&>(*mSession); }
};

TEST_F(XMLInSession, ParseErrorsReachTheMessageWithTheirPosition) {
    // The mismatched end tag's long name makes the parser's message longer than is shown.
    const std::string name(300, 'n');
    UniversalPath path = mFiles.Write("bad.xml", "<R>\n  <" + name + "></x></R>");
    QXXMLImportProfile profile = FileProfile();
    QXImportTranslatorService service(mSession.get());
    QXImportXML translator(&profile);
    translator.mService = &service;
    EXPECT_FALSE(translator.OpenTranslator(path));
    EXPECT_EQ(int(translator.mLastError), 718);
    const std::vector<std::string>& params = Session().mParams;
    ASSERT_EQ(params.size(), 4u);
    int32_t line = 0, column = 0;
    profile.GetSecondaryError(1, line);
    profile.GetSecondaryError(2, column);
    EXPECT_EQ(line, 2);
    EXPECT_EQ(params[1], std::to_string(line));
    EXPECT_EQ(params[2], std::to_string(column));
    EXPECT_EQ(params[3], "");
    const std::string full = UTF8(profile.GetError());
    // The profile keeps the full message while the shown text is cut to at most 140 characters.
    // Only the first 100 are compared, which leaves room for a cut text that ends differently from
    // the full one.
    ASSERT_GT(full.size(), 140u);
    unistring shown = FromUTF8(params[0]);
    EXPECT_LE(shown.size(), 140u);
    EXPECT_EQ(full.substr(0, 100), params[0].substr(0, 100));
}

TEST_F(XMLInSession, CalculatedSourceOfARunningStepIsEvaluatedNotDeferred) {
    // The running step's calculation yields the address; without it the import waits.
    QXXMLImportProfile profile;
    profile.SetXMLIndex(kSourceCalculation);
    profile.mCalcsLoaded = true;
    // The running step and the service attached below set this case apart from the deferred one:
    // the calculation is evaluated during the opening.
    RunAsStep(0x80);
    QXImportTranslatorService service(mSession.get());
    QXImportXML translator(&profile);
    translator.mService = &service;
    UniversalPath path;
    // The test runtime's step has no calculation: the address is empty, 717.
    EXPECT_FALSE(translator.OpenTranslator(path));
    EXPECT_FALSE(translator.mDeferQuery);
    EXPECT_EQ(int(translator.mLastError), 717);
    EXPECT_EQ(profile.GetXMLIndex(), kSourceCalculation);
}

TEST_F(XMLInSession, TheManagerImportsADocumentIntoTheTable) {
    using namespace ImportManagerTest;
    MakeTarget(1);
    // A record already in the table shows that the import adds to it and leaves old data alone.
    Put(*mTarget, 1, kName, "old");
    // Python writes the document: names with markup, a city with a line feed, and the amount.
    mFiles.Python(
        "from xml.sax.saxutils import XMLGenerator\n"
        "rows = [('Ann & Bo', 'Oslo', '7'), ('<Cy>', 'Ro\\nme', '7.50')]\n"
        "with open('rows.xml', 'w', encoding='utf-8') as f:\n"
        "    g = XMLGenerator(f, encoding='utf-8')\n"
        "    g.startDocument(); g.startElement('RESULT', {}); g.startElement('METADATA', {})\n"
        "    for n, t in [('Name', 'TEXT'), ('City', 'TEXT'), ('Amount', 'NUMBER')]:\n"
        "        g.startElement('FIELD', {'NAME': n, 'TYPE': t}); g.endElement('FIELD')\n"
        "    g.endElement('METADATA'); g.startElement('RESULTSET', {})\n"
        "    for r in rows:\n"
        "        g.startElement('ROW', {})\n"
        "        for v in r:\n"
        "            g.startElement('COL', {}); g.startElement('DATA', {}); g.characters(v)\n"
        "            g.endElement('DATA'); g.endElement('COL')\n"
        "        g.endElement('ROW')\n"
        "    g.endElement('RESULTSET'); g.endElement('RESULT'); g.endDocument()\n");
    // The manager is given only the document's path and type, so the settings are stored with the
    // target table beforehand.
    QXXMLImportProfile stored = FileProfile();
    ASSERT_TRUE(stored.Save(*mTarget, Occurrence(mTargetName), KImportOrder));
    auto manager = Manager(mFiles.Universal("rows.xml"), D::FTXML);
    manager->mMapping = [](QXImportOptions& options) {
        SetMap(options, {{kName, Kind::kImport}, {kCity, Kind::kImport}, {kAmount, Kind::kImport}});
    };
    EXPECT_EQ(int(manager->PerformImport(D::FTNone)), 0);
    EXPECT_EQ(manager->GetRecordsImported(), 2);
    // The new records follow the old one. The city's line feed arrives as a return, and 7.50 keeps
    // its last zero as written in the document.
    EXPECT_EQ(Rows(*mTarget, {kName, kCity, kAmount}),
              (std::vector<std::vector<std::string>>{
                  {"1", "old", "", ""}, {"2", "Ann & Bo", "Oslo", "7"}, {"3", "<Cy>", "Ro\rme", "7.50"}}));
}

}  // namespace
}  // namespace Quarn
