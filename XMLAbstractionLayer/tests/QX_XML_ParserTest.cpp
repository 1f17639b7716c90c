// The parser behind the XML service, read against Python's own parsers: the tree a parse
// builds, the events an event parse reports and when, and documents that try to make the
// parser read files, fetch addresses, expand without bound or nest without end.

#include "XMLAbstractionLayer/QX_XML_Parser.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Support/Runtime/tests/TestSeed.h"
#include "XMLAbstractionLayer/QX_XML.h"
#include "XMLAbstractionLayer/QX_XML_Fetch.h"
#include "XMLAbstractionLayer/tests/XMLTestSupport.h"
#include "qxfs/QXFS.h"

// Handed to posix_spawn so that the test server inherits this process's environment; POSIX leaves
// the declaration to the program.
extern char** environ;

namespace Quarn {
namespace {

using XMLTest::Folder;
using XMLTest::Hex;
using XMLTest::ReadFile;
using XMLTest::Reference;
using XMLTest::U;
using XMLTest::Utf8;

// Takes text as the handler calls deliver it, without a length, and so relies on the closing NUL.
std::string Utf8Of(const unsigned short* text) {
    unistring s(text);
    return Utf8(s);
}

// Records events in the reference's line form, character data coalesced.
class Recorder : public QX_XML_SAX_Handler {
public:
    // The answer to needProcessStartElement. With false the parser reports start tags through
    // processStartElementCount instead and leaves their attributes out.
    bool wants = true;
    bool attributes = true;
    std::vector<std::string> lines;
    std::vector<QX_XML_ParseError> fatal;
    int counted = 0;

    // A run of text may arrive in several pieces, so it is only collected here. Flush turns it
    // into one "C" line when the next event comes, which makes the result independent of where the
    // pieces were cut.
    void characters(const unsigned short* text, int32_t length) override {
        EXPECT_EQ(text[length], 0);  // NUL-terminated
        mText += Utf8Of(text);
    }
    void ignorableWhitespace(const unsigned short* text, int32_t) override { mText += Utf8Of(text); }
    bool needProcessStartElement() override { return wants; }
    bool needProcessStartElementExt() override { return attributes; }
    // Writes the same "S" line as processStartElement; a start tag reaches one of the two, not
    // both, or the line would appear twice.
    void processStartElementCount(const unsigned short* name) override {
        Flush();
        ++counted;
        lines.push_back("S " + Utf8Of(name));
    }
    void processStartElement(const unsigned short* name, const unsigned short*) override {
        Flush();
        lines.push_back("S " + Utf8Of(name));
    }
    void processStartElementSub(const unsigned short* name, const unsigned short* value) override {
        if (!name) return;  // the end of the start tag
        // Values are written in hexadecimal so that line breaks or blanks in them cannot disturb
        // the line form: "1" becomes 31. No flush is needed, as the start tag just before has
        // already done it.
        lines.push_back("A " + Utf8Of(name) + "=" + Hex(Utf8Of(value)));
    }
    void endElement(const unsigned short*, const unsigned short* localName, const unsigned short*) override {
        Flush();
        lines.push_back("E " + Utf8Of(localName));
    }
    void processingInstruction(const unsigned short* target, const unsigned short* data) override {
        Flush();
        lines.push_back("P " + Utf8Of(target) + " " + Hex(Utf8Of(data)));
    }
    void fatalError(const QX_XML_ParseError& e) override { fatal.push_back(e); }
    // Must run before any other event adds its line, otherwise the text would appear after the tag
    // that ended it. With nothing collected it adds no line.
    void Flush() {
        if (!mText.empty()) lines.push_back("C " + Hex(mText));
        mText.clear();
    }
    // Flushes first, so text still waiting at the end of a step is part of that step's result.
    std::string Joined() {
        Flush();
        std::string out;
        for (const std::string& l : lines) out += l + "\n";
        return out;
    }

private:
    std::string mText;
};

RefCountedObjPtr<QX_XML_InputSource> FileInput(QX_XML_Parser& parser, const std::string& path) {
    return parser.CreateInputSourceFromLocation(U(path), true);
}

// Our tree in the reference's tree form.
void DumpTree(const QX_XML_Result* node, int depth, std::string& out) {
    // One line per element: depth, name, attributes and value, parted by tabs. <R a="1">x</R>
    // gives "0", "R", "a=31" and "78". Peers are handled by the loop and children by recursion.
    for (; node; node = node->mNextPeer) {
        out += std::to_string(depth) + "\t" + Utf8(node->mName) + "\t";
        bool first = true;
        for (const QX_XML_Result* a = node->mFirstAttribute; a; a = a->mNextPeer) {
            out += (first ? "" : ",") + Utf8(a->mName) + "=" + Hex(Utf8(a->mValue));
            first = false;
        }
        out += "\t" + Hex(Utf8(node->mValue)) + "\n";
        DumpTree(node->mFirstChild, depth + 1, out);
    }
}

// Same lines as DumpTree, but each value first goes through ReadBack, told whether it is an
// attribute's. Writing replaces some characters, such as control characters by question marks, so
// the tree as built is not what a reader gets.
void DumpExpected(const QX_XML_Result* node, int depth, std::string& out) {
    for (; node; node = node->mNextPeer) {
        out += std::to_string(depth) + "\t" + Utf8(node->mName) + "\t";
        bool first = true;
        for (const QX_XML_Result* a = node->mFirstAttribute; a; a = a->mNextPeer) {
            out += (first ? "" : ",") + Utf8(a->mName) + "=" + Hex(Utf8(XMLTest::ReadBack(a->mValue, true)));
            first = false;
        }
        out += "\t" + Hex(Utf8(XMLTest::ReadBack(node->mValue, false))) + "\n";
        DumpExpected(node->mFirstChild, depth + 1, out);
    }
}

unistring RandomText(std::mt19937& random) {
    static const std::vector<std::string> pieces = {
        "a", "Z", " ", "&", "<", ">", "\"", "'", "\t", "\n", "\r", std::string(1, '\0'), "\x01", "\x1f",
        "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xee\x80\x80", "\xef\xbf\xbe", "]]>", "<![CDATA[",
        "<![CDATA[in<side]]>", "&amp;", "x"};
    unistring out;
    // Zero to seven pieces, so empty values occur as well.
    const int n = int(random() % 8);
    for (int i = 0; i < n; ++i) out += U(pieces[random() % pieces.size()]);
    // Added last, behind complete characters, so the half pair from 0xD800 to 0xDFFF can find no
    // partner and stays alone.
    if (random() % 6 == 0) out.push_back(static_cast<unsigned short>(0xD800 + random() % 0x800));  // lone
    return out;
}

TEST(QX_XML_Parser, WrittenTreesReadBackTheSameInPythonAndInOurParse) {
    const unsigned seed = TestSeed();
    std::mt19937 random(seed);
    Folder folder;
    QX_XML xml;
    for (int round = 0; round < 12; ++round) {
        RefCountedObjPtr<QX_XML_Results> tree(new QX_XML_Results);
        std::vector<QX_XML_Result*> elements{tree->AppendChild(U("Root"), U(""), nullptr, nullptr, true)};
        for (int i = 0; i < 40; ++i) {
            // Choosing among all elements so far gives trees of irregular depth and width.
            QX_XML_Result* parent = elements[random() % elements.size()];
            elements.push_back(tree->AppendChild(U("e" + std::to_string(random() % 5)), U(""), parent, nullptr, false));
        }
        for (QX_XML_Result* e : elements) {
            // Values on leaves only: between child elements, layout white space is not text.
            if (!e->mFirstChild) e->mValue = RandomText(random);
            // Up to two attributes, k0 and k1; distinct names, so the second does not overwrite
            // the first.
            const int attributes = int(random() % 3);
            for (int k = 0; k < attributes; ++k)
                tree->SetAttribute(U("k" + std::to_string(k)), RandomText(random), e);
        }
        std::string expected;
        // Computed once, before the layout flags change: carriage returns and tabs between the
        // tags must not alter the tree that is read back.
        DumpExpected(tree->GetNextPeer(nullptr), 0, expected);
        for (unsigned long flags : {0UL, 2UL, 6UL}) {
            tree->SetXMLOutputFlags(flags);
            unistring text;
            xml.WriteBuffer(*tree, text);
            const std::string path = folder.Write("round.xml", Utf8(text));
            std::string python;
            // Stops the test when the reference cannot read the document, since there would be
            // nothing to compare with; the written text goes into the message.
            ASSERT_EQ(Reference("tree", path, python), 0) << "seed " << seed << " round " << round << "\n"
                                                         << Utf8(text);
            EXPECT_EQ(python, expected) << "seed " << seed << " round " << round << " flags " << flags;

            RefCountedObjPtr<QX_XML_Parser> parser = xml.GetParser(QX_XML_Parser::kTreeParser);
            ASSERT_TRUE(parser);
            // A fresh tree for every parse, because a tree that already holds nodes is refused.
            RefCountedObjPtr<QX_XML_Results> back(new QX_XML_Results);
            ASSERT_EQ(parser->Parse(FileInput(*parser, path), back), 0) << "seed " << seed;
            EXPECT_TRUE(back->HasResults());
            std::string ours;
            DumpTree(back->GetNextPeer(nullptr), 0, ours);
            EXPECT_EQ(ours, expected) << "seed " << seed << " round " << round << " flags " << flags;
        }
    }
}

// Chosen to cover character and entity references, a CDATA section next to plain text, a
// processing instruction, empty elements, a tag spread over lines, a declared single-byte
// encoding, prefixed names and mixed line ends.
const char* const kDocuments[] = {
    "<?xml version=\"1.0\"?>\n<R a=\"1\" b=\"x&amp;y\" c='&#x41;&lt;'>text<A>one</A><B/><![CDATA[<raw>&]]>"
    "<?target some data?><C d=\"&quot;\">&#169;&#x1F600;</C>tail</R>",
    "<R><DATA/><DATA>x</DATA><DATA\n  k=\"v\"\n  l=\"w\"/></R>",
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><R>\xe9t\xe9</R>",
    "<r:R xmlns:r=\"urn:x\"><r:A r:k=\"1\">v</r:A></r:R>",
    "<R>\r\nline\rtwo\n</R>",
};

// The same document as UTF-16 with its mark.
std::string AsUtf16(const std::string& utf8) {
    unistring text = U(utf8);
    // The mark FF FE announces the low byte first, and the loop writes each unit in that order:
    // "R", 0x52, becomes the bytes 52 00.
    std::string out("\xff\xfe", 2);
    for (unsigned short c : text) {
        out += char(c & 0xFF);
        out += char(c >> 8);
    }
    return out;
}

TEST(QX_XML_Parser, EventsAreTheReferenceEventsInBothEncodings) {
    Folder folder;
    QX_XML xml;
    int index = 0;
    for (const char* document : kDocuments) {
        for (bool utf16 : {false, true}) {
            std::string bytes = document;
            if (utf16) {
                // This document's declaration names another encoding and would contradict the
                // UTF-16 bytes; its accented bytes are not valid UTF-8 for the conversion either.
                if (bytes.find("ISO-8859-1") != std::string::npos) continue;
                bytes = AsUtf16(bytes);
            }
            const std::string path = folder.Write("doc" + std::to_string(index++) + ".xml", bytes);
            std::string python;
            ASSERT_EQ(Reference("events", path, python), 0) << document;

            RefCountedObjPtr<QX_XML_Parser> parser = xml.GetParser(QX_XML_Parser::kEventParser);
            Recorder whole;
            // The parser is given a plain pointer to a local object, so a new handler is set
            // before each reading and each one outlives the reading it records.
            parser->SetContentHandler(&whole);
            EXPECT_EQ(parser->Parse(FileInput(*parser, path), nullptr), 0) << document;
            EXPECT_EQ(whole.Joined(), python) << document << (utf16 ? " (UTF-16)" : "");

            Recorder stepped;
            parser->SetContentHandler(&stepped);
            ASSERT_TRUE(parser->ParseFirst(FileInput(*parser, path)));
            int calls = 1;
            while (parser->ParseNext()) ++calls;
            // The events of all the single steps together must equal those of one whole parse,
            // including text that lies between two steps.
            EXPECT_EQ(stepped.Joined(), python) << document;
            // Asking again after the end keeps answering false.
            EXPECT_FALSE(parser->ParseNext());

            // Counting: every start tag counted, nothing else about it, in one call.
            Recorder counter;
            // Turns on counting. ParseFirst then runs through the whole document in one call and
            // still answers true; the ParseNext after it finds nothing left.
            counter.wants = false;
            parser->SetContentHandler(&counter);
            EXPECT_TRUE(parser->ParseFirst(FileInput(*parser, path)));
            EXPECT_FALSE(parser->ParseNext());
            int starts = 0;
            for (const std::string& line : python.empty() ? std::vector<std::string>{} : counter.lines)
                if (line[0] == 'A') ADD_FAILURE() << "an attribute while counting";
            // Counts an "S " only at the start of a line, so the same two characters inside
            // another event's line are not taken for a start tag.
            for (size_t at = 0; (at = python.find("S ", at)) != std::string::npos; at += 2)
                if (at == 0 || python[at - 1] == '\n') ++starts;
            EXPECT_EQ(counter.counted, starts) << document;
        }
    }
}

TEST(QX_XML_Parser, ProgressiveReadingStopsAfterEachTag) {
    Folder folder;
    const std::string path = folder.Write("p.xml", "<R>a<DATA/>b<X k=\"1\">c</X></R>");
    QX_XML xml;
    RefCountedObjPtr<QX_XML_Parser> parser = xml.GetParser(QX_XML_Parser::kEventParser);
    Recorder r;
    parser->SetContentHandler(&r);
    RefCountedObjPtr<QX_XML_InputSource> input = FileInput(*parser, path);
    // Makes one call and returns "+" or "-" for its answer, followed by the events of that call
    // alone, as the earlier lines are cleared first.
    auto step = [&](bool first) {
        r.lines.clear();
        const bool more = first ? parser->ParseFirst(input) : parser->ParseNext();
        return std::string(more ? "+" : "-") + r.Joined();
    };
    // A step ends at a tag, and text is reported with the tag that follows it: the "a" behind <R>
    // is not part of this first step.
    EXPECT_EQ(step(true), "+S R\n");
    // The empty element's start and end in one call, with the text before it; not the next.
    EXPECT_EQ(step(false), "+C 61\nS DATA\nE DATA\n");
    // 62 is the "b" before the tag. The attribute belongs to the same step as its start tag.
    EXPECT_EQ(step(false), "+C 62\nS X\nA k=31\n");
    EXPECT_EQ(step(false), "+C 63\nE X\n");
    EXPECT_EQ(step(false), "+E R\n");
    // The end tag of R still answered true; only the call after it gives false, with no event.
    EXPECT_EQ(step(false), "-");

    // A reset mid-way starts the next reading from the first event.
    EXPECT_EQ(step(true), "+S R\n");
    EXPECT_EQ(step(false), "+C 61\nS DATA\nE DATA\n");
    parser->ParseReset();
    // After a reset there is no reading to continue, so ParseNext gives false until ParseFirst
    // starts one.
    EXPECT_EQ(step(false), "-");
    EXPECT_EQ(step(true), "+S R\n");
    // The recorder is declared after the parser and is destroyed before it, so the open reading is
    // ended while its handler still exists.
    parser->ParseReset();
}

TEST(QX_XML_Parser, NamespacesOnGiveLocalElementNamesAndAttributesAsWritten) {
    Folder folder;
    const std::string path = folder.Write("n.xml", "<r:R xmlns:r=\"urn:x\"><r:A r:k=\"1\"/></r:R>");
    QX_XML xml;
    RefCountedObjPtr<QX_XML_Parser> parser = xml.GetParser(QX_XML_Parser::kEventParser);
    RefCountedObjPtr<QX_XML_Settings> settings = parser->GetSettings();
    settings->SetOption(QX_XML_Settings::kNamespaces, true);
    // The changed option is applied before the parse begins.
    parser->ApplySettings(settings);
    Recorder r;
    parser->SetContentHandler(&r);
    EXPECT_EQ(parser->Parse(FileInput(*parser, path), nullptr), 0);
    // The elements lose their prefix, the attribute r:k keeps it, and the xmlns:r declaration is
    // not reported as an attribute.
    EXPECT_EQ(r.Joined(), "S R\nS A\nA r:k=31\nE A\nE R\n");
}

// The calls of a start tag and an end tag, each with its arguments as the handler sees them.
class TagCalls : public QX_XML_SAX_Handler {
public:
    // False suppresses the attribute calls and, with them, the closing call with two nulls.
    bool attributes = true;
    std::string calls;
    bool needProcessStartElement() override { return true; }
    bool needProcessStartElementExt() override { return attributes; }
    void processStartElement(const unsigned short* a, const unsigned short* b) override {
        calls += "S(" + Utf8Of(a) + "," + Utf8Of(b) + ")";
    }
    void processStartElementSub(const unsigned short* name, const unsigned short* value) override {
        // A null name marks the end of the start tag and must come with a null value. A null name
        // with a value leaves "bad" in the string and so fails the comparison.
        calls += name ? "A(" + Utf8Of(name) + "," + Utf8Of(value) + ")" : std::string(value ? "bad" : "A(-)");
    }
    void endElement(const unsigned short*, const unsigned short* a, const unsigned short* b) override {
        calls += "E(" + Utf8Of(a) + "," + Utf8Of(b) + ")";
    }
};

TEST(QX_XML_Parser, StartTagsNameTheElementTwiceAndCloseWithNulls) {
    const std::string document = "<x:r xmlns:x=\"urn:x\" xmlns:r=\"urn:r\"><x:c r:id=\"1\" t=\"2\"/><d/></x:r>";
    // With namespaces on, x:r is reported as r in both arguments and its two xmlns declarations
    // vanish. With them off, the prefixes stay and the declarations come as plain attributes. The
    // element d has no attribute and still gets its closing A(-) when attributes are wanted.
    const struct {
        bool namespaces;
        bool attributes;
        const char* calls;
    } cases[] = {
        {true, true, "S(r,r)A(-)S(c,c)A(r:id,1)A(t,2)A(-)E(c,c)S(d,d)A(-)E(d,d)E(r,r)"},
        {true, false, "S(r,r)S(c,c)E(c,c)S(d,d)E(d,d)E(r,r)"},
        {false, true,
         "S(x:r,x:r)A(xmlns:x,urn:x)A(xmlns:r,urn:r)A(-)S(x:c,x:c)A(r:id,1)A(t,2)A(-)E(x:c,x:c)S(d,d)A(-)E(d,d)"
         "E(x:r,x:r)"},
    };
    for (const auto& c : cases) {
        QX_XML xml;
        RefCountedObjPtr<QX_XML_Parser> parser = xml.GetParser(QX_XML_Parser::kEventParser);
        RefCountedObjPtr<QX_XML_Settings> settings = parser->GetSettings();
        settings->SetOption(QX_XML_Settings::kNamespaces, c.namespaces);
        parser->ApplySettings(settings);
        TagCalls calls;
        calls.attributes = c.attributes;
        parser->SetContentHandler(&calls);
        EXPECT_EQ(parser->Parse(new QX_XML_InputSource(QX_XML_InputSource::kMemory, document), nullptr), 0);
        EXPECT_EQ(calls.calls, c.calls);
    }
}

TEST(QX_XML_Parser, VirtualFilesReadAsLocalFilesDo) {
    Folder folder;
    const std::string document = "<R a=\"1\"><X>\xC3\xA9t\xC3\xA9</X><Y/></R>";
    const std::string path = folder.Write("v.xml", document);
    qxfs_startup(nullptr);
    QXFS_PRIVATE_FS* memory = qxfs_create_fs(kQXFSCode_Memory, nullptr);
    // Describes the document's bytes by pointer and length. The field is not const, hence the
    // cast; the string stays alive to the end of the test.
    QXFSMemorySpec spec{const_cast<char*>(document.data()), static_cast<uint32_t>(document.size())};
    QXFS_PRIVATE_PATH* file = qxfs_create_path_internal(memory, kQXFSPathKind_Memo, &spec);
    ASSERT_NE(file, nullptr);
    QX_XML xml;
    RefCountedObjPtr<QX_XML_Parser> parser = xml.GetParser(QX_XML_Parser::kTreeParser);
    RefCountedObjPtr<QX_XML_Results> fromFile(new QX_XML_Results);
    RefCountedObjPtr<QX_XML_Results> fromVirtual(new QX_XML_Results);
    RefCountedObjPtr<QX_XML_Errors> errors(new QX_XML_Errors);
    RefCountedObjPtr<QX_XML_InputSource> input = parser->CreateInputSource(file);
    qxfs_release(file);  // the input holds its own reference
    ASSERT_EQ(parser->Parse(FileInput(*parser, path), fromFile), 0);
    ASSERT_EQ(parser->Parse(input, fromVirtual, errors), 0);
    EXPECT_TRUE(errors->GetEntries().empty());
    std::string a, b;
    DumpTree(fromFile->GetNextPeer(nullptr), 0, a);
    DumpTree(fromVirtual->GetNextPeer(nullptr), 0, b);
    EXPECT_EQ(a, b);
    // The input that was just parsed is used again, so it has to deliver its bytes from the
    // beginning a second time. The copy is compared byte for byte, not as a tree.
    EXPECT_TRUE(parser->FetchToFile(input, U(folder.Path("copy.xml"))));
    EXPECT_EQ(ReadFile(folder.Path("copy.xml")), document);

    // A cut document: the errors go to the list, and the parse fails.
    const std::string cut = "<R><X>";
    QXFSMemorySpec cutSpec{const_cast<char*>(cut.data()), static_cast<uint32_t>(cut.size())};
    QXFS_PRIVATE_PATH* cutFile = qxfs_create_path_internal(memory, kQXFSPathKind_Memo, &cutSpec);
    RefCountedObjPtr<QX_XML_Results> partial(new QX_XML_Results);
    // 718 is the answer these tests expect from Parse whenever a document is refused or cannot be
    // read; 0 means success.
    EXPECT_EQ(parser->Parse(parser->CreateInputSource(cutFile), partial, errors), 718);
    // The same list was empty after the successful parse, so its entries come from this document.
    EXPECT_FALSE(errors->GetEntries().empty());
    // No file at all.
    RefCountedObjPtr<QX_XML_Results> none(new QX_XML_Results);
    EXPECT_EQ(parser->Parse(parser->CreateInputSource(static_cast<QXFS_PRIVATE_PATH*>(nullptr)), none), 718);
    qxfs_release(cutFile);
    qxfs_release(memory);
}

// Starts the test HTTP server; stops it by its PID when it goes.
class HttpServer {
public:
    explicit HttpServer(const Folder& folder) : mLog(folder.Path("http.log")) {
        // The script is given a file to report its port in and a log file, and the tests learn
        // both from the folder.
        const std::string script = XMLTest::SourceDir() + "/XMLAbstractionLayer/tests/http_server.py";
        const std::string portFile = folder.Path("http.port");
        std::vector<std::string> args = {"/usr/bin/python3", script, portFile, mLog};
        std::vector<char*> argv;
        // The pointers lead into the strings of args, which must stay unchanged until the spawn;
        // the list has to end with a null pointer.
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // A process number of 0 means no server is running; the wait below and the destructor both
        // skip their work then.
        if (posix_spawn(&mPid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) mPid = 0;
        // Looks for the port up to 500 times, 10 milliseconds apart, so about five seconds. If
        // none appears, mBase stays empty, and the tests assert on that.
        for (int i = 0; i < 500 && mPid; ++i) {
            const std::string port = ReadFile(portFile);
            if (!port.empty()) {
                mBase = "http://127.0.0.1:" + port;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Waiting after the signal leaves no finished child process behind. The tests declare the
    // folder before the server, so the server ends before its folder goes.
    ~HttpServer() {
        if (mPid) {
            ::kill(mPid, SIGTERM);
            ::waitpid(mPid, nullptr, 0);
        }
    }
    const std::string& Base() const { return mBase; }
    std::string Log() const { return ReadFile(mLog); }

private:
    pid_t mPid = 0;
    std::string mLog;
    std::string mBase;
};

struct Hostile {
    const char* name;
    std::string document;
    // Null where the wording is the parser library's own; the message is then not compared.
    const char* message;  // the refusal's, where it is ours
};

TEST(QX_XML_Parser, HostileDocumentsEndInAParseErrorWithItsPosition) {
    Folder folder;
    HttpServer server(folder);
    ASSERT_FALSE(server.Base().empty());
    const std::string secret = folder.Write("secret.txt", "TOPSECRET");
    std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n <!ENTITY lol \"lol\">\n";
    // Each level names the one below ten times: lol1 stands for 10 copies of "lol" and lol9 for
    // 10^9, about 3 GB of text from a document of a few hundred bytes.
    for (int i = 1; i <= 9; ++i) {
        laughs += " <!ENTITY lol" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) laughs += "&lol" + (i == 1 ? std::string() : std::to_string(i - 1)) + ";";
        laughs += "\">\n";
    }
    laughs += "]>\n<lolz>&lol9;</lolz>";
    // One entity of 50,000 characters used 50,000 times would expand to 2.5 billion characters
    // without any nesting.
    std::string quadratic = "<!DOCTYPE q [<!ENTITY a \"" + std::string(50000, 'a') + "\">]><q>";
    for (int i = 0; i < 50000; ++i) quadratic += "&a;";
    quadratic += "</q>";
    std::string nested;
    for (int i = 0; i < 100000; ++i) nested += "<n>";
    for (int i = 0; i < 100000; ++i) nested += "</n>";
    // The same message is expected for all the cases with a DOCTYPE: the declaration itself is
    // refused, whatever the entities in it would do.
    const char* const doctype = "document type declarations are not accepted";
    const Hostile cases[] = {
        {"billion laughs", laughs, doctype},
        {"quadratic blow-up", quadratic, doctype},
        {"external entity naming a local file",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY s SYSTEM \"file://" + secret + "\">]>\n<r>&s;</r>", doctype},
        {"external entity naming an address",
         "<!DOCTYPE r [<!ENTITY s SYSTEM \"" + server.Base() + "/xxe\">]><r>&s;</r>", doctype},
        {"external DTD", "<!DOCTYPE r SYSTEM \"" + server.Base() + "/dtd\"><r/>", doctype},
        {"parameter entity", "<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + server.Base() + "/pe\"> %p;]><r/>", doctype},
        {"nested 100,000 deep", nested, "elements are nested too deeply"},
        {"not well formed", "<r><a></r>", nullptr},
        {"undeclared entity", "<r>&s;</r>", nullptr},
    };
    QX_XML xml;
    for (const Hostile& c : cases) {
        const std::string path = folder.Write("hostile.xml", c.document);
        for (QX_XML_Parser::ParserType type : {QX_XML_Parser::kTreeParser, QX_XML_Parser::kEventParser}) {
            RefCountedObjPtr<QX_XML_Parser> parser = xml.GetParser(type);
            Recorder r;
            parser->SetContentHandler(&r);
            // The event parser is given a null tree, as it reports to the handler alone.
            RefCountedObjPtr<QX_XML_Results> tree(type == QX_XML_Parser::kTreeParser ? new QX_XML_Results : nullptr);
            EXPECT_EQ(parser->Parse(FileInput(*parser, path), tree), 718) << c.name;
            // An assertion that ends the test, because front() on an empty list below would be
            // undefined.
            ASSERT_FALSE(r.fatal.empty()) << c.name;
            EXPECT_GT(r.fatal.front().mLine, 0) << c.name;
            EXPECT_GT(r.fatal.front().mColumn, 0) << c.name;
            if (c.message) {
                EXPECT_EQ(Utf8(r.fatal.front().mMessage), c.message) << c.name;
            }
            // The recorder stores text in hexadecimal, so the file's content has to be looked for
            // in that form.
            EXPECT_EQ(r.Joined().find(Hex("TOPSECRET")), std::string::npos) << c.name;
            // The progressive reading fails the same way.
            Recorder p;
            parser->SetContentHandler(&p);
            // Runs the reading to its end, whichever step the error comes in; what counts is that
            // the handler got it.
            if (parser->ParseFirst(FileInput(*parser, path)))
                while (parser->ParseNext()) {
                }
            EXPECT_FALSE(p.fatal.empty()) << c.name;
        }
    }
    // The server logs to a file, so an empty log after all cases shows that none of the addresses
    // named in the documents was requested.
    EXPECT_EQ(server.Log(), "") << "the parser fetched something";
}

TEST(QX_XML_Parser, ATreeStopsAtItsNodeLimit) {
    Folder folder;
    std::string document = "<R>";
    // With R, 100 elements and 100 attributes the tree has 201 nodes, as attributes count too. A
    // limit of 201 therefore just fits and 200 is one too few.
    for (int i = 0; i < 100; ++i) document += "<A k=\"1\"/>";
    document += "</R>";
    const std::string path = folder.Write("big.xml", document);
    QX_XML xml;
    RefCountedObjPtr<QX_XML_Parser> parser = xml.GetParser(QX_XML_Parser::kTreeParser);
    QX_XML::SetTreeNodeLimit(201);
    RefCountedObjPtr<QX_XML_Results> fits(new QX_XML_Results);
    EXPECT_EQ(parser->Parse(FileInput(*parser, path), fits), 0);
    EXPECT_EQ(fits->GetNumberOfParsedItems(), 201u);
    QX_XML::SetTreeNodeLimit(200);
    Recorder r;
    parser->SetContentHandler(&r);
    RefCountedObjPtr<QX_XML_Results> over(new QX_XML_Results);
    EXPECT_EQ(parser->Parse(FileInput(*parser, path), over), 718);
    EXPECT_FALSE(r.fatal.empty());
    // The limit is set on the class and not on this parser, so it would otherwise stay in force
    // for later tests.
    QX_XML::SetTreeNodeLimit(QX_XML::kDefaultTreeNodeLimit);
    // A tree that already holds nodes is not parsed into.
    EXPECT_EQ(parser->Parse(FileInput(*parser, path), fits), 718);
}

TEST(QX_XML_Parser, FetchingCopiesHttpOnlyWithinItsCaps) {
    Folder folder;
    HttpServer server(folder);
    ASSERT_FALSE(server.Base().empty());
    QX_XML xml;
    RefCountedObjPtr<QX_XML_Parser> parser = xml.GetParser(QX_XML_Parser::kEventParser);
    const unistring target = U(folder.Path("copy.xml"));
    // Reads a location and writes to the one fixed target, so each call shows whether that file
    // was replaced.
    auto fetch = [&](const std::string& where) {
        return parser->FetchToFile(parser->CreateInputSourceFromLocation(U(where), true), target);
    };
    EXPECT_TRUE(fetch(server.Base() + "/ok.xml"));
    EXPECT_EQ(ReadFile(folder.Path("copy.xml")), "<?xml version=\"1.0\"?><R a=\"1\"><A>fetched</A></R>");
    // Removed so that the next fetch has to create the file anew.
    std::filesystem::remove(folder.Path("copy.xml"));
    EXPECT_TRUE(fetch("HTTP://" + server.Base().substr(7) + "/redirect-ok"));
    // Refused, leaving the target untouched: missing, redirected away from http, endless.
    std::ofstream(folder.Path("copy.xml")) << "before";
    // One mebibyte and 20 seconds, so the endless answer is cut off soon instead of running up to
    // the default caps.
    QX_XML_Fetch::SetLimits(1 << 20, 20);
    for (const char* route : {"/missing", "/redirect-file", "/redirect-https", "/endless"})
        EXPECT_FALSE(fetch(server.Base() + route)) << route;
    // These limits belong to the class as well and are put back before anything else is fetched.
    QX_XML_Fetch::SetLimits(QX_XML_Parser::kMaxFetchBytes, QX_XML_Parser::kFetchSeconds);
    EXPECT_EQ(ReadFile(folder.Path("copy.xml")), "before");
    // No part file is left beside it.
    int files = 0;
    // Counts names that begin with "copy.xml", which would include a partial file with a suffix;
    // just the target itself may remain.
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path("")))
        if (entry.path().filename().string().rfind("copy.xml", 0) == 0) ++files;
    EXPECT_EQ(files, 1);

    // An address parses from what was fetched; any other location is a local path.
    Recorder r;
    parser->SetContentHandler(&r);
    EXPECT_EQ(parser->Parse(parser->CreateInputSourceFromLocation(U(server.Base() + "/ok.xml"), true), nullptr), 0);
    EXPECT_EQ(r.Joined(), "S R\nA a=31\nS A\nC " + Hex("fetched") + "\nE A\nE R\n");
    Recorder missing;
    parser->SetContentHandler(&missing);
    // An https location is not fetched, so the parse fails without a connection being needed.
    EXPECT_EQ(parser->Parse(parser->CreateInputSourceFromLocation(U("https://127.0.0.1:9/x.xml"), true), nullptr),
              718);
    EXPECT_EQ(parser->Parse(parser->CreateInputSourceFromLocation(U(server.Base() + "/missing"), true), nullptr),
              718);
}

}  // namespace
}  // namespace Quarn
