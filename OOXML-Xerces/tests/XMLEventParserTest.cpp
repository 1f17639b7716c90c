// The event adapter against Python's xml.sax on every part of workbooks written by public
// writers, read whole and step by step, and the rules of the event interfaces.
#include "OOXML-Xerces/QXXMLAdapt/XMLEventParser.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "OOXML-Xerces/XMLParserFactory.h"
#include "OOXML-Xerces/tests/PartTestSupport.h"
#include "OOXML/OOXMLParsing/OOXMLAttrList.h"

namespace {

using PartTest::Recorder;

// Reads a member through the factory's event parser, whole or a step at a time.
std::string Events(fs::FileSystem& package, const std::string& member, bool stepped, std::string* frame = nullptr) {
    // Makes a new parser and recorder for each call, so two readings of one member share no parse
    // state and can be compared directly.
    ooxml_parser_imp::XMLParserFactory factory;
    fs::File file = package.getRoot().getFile(member);
    OOXMLEventParser* parser = factory.AcquireEventParser(file.getQXFSPath());
    EXPECT_NE(parser, nullptr);
    if (!parser) return {};
    Recorder recorder;
    if (!stepped) {
        parser->Parse(&recorder);
    } else if (parser->ParseFirst(&recorder)) {
        // The body is empty because the recorder collects the events while ParseNext runs.
        while (parser->ParseNext()) {
        }
        // The parse has already ended when the loop stops, so this call must add nothing; the
        // frame checks would show a second endParsing.
        parser->ParseEnd();
    }
    factory.ReleaseEventParser(parser);
    // Taken after the parser is released, so an extra framing call from its destructor would be
    // seen as well.
    if (frame) *frame = recorder.frame;
    return recorder.lines;
}

// Both ways of reading are held to the same reference text, and the frame shows that the document
// calls lie inside the parsing calls, once each.
TEST(XMLEventParser, EveryFixturePartReadsAsPythonSaxReadsIt) {
    const std::vector<std::string>& books = PartTest::Workbooks();
    ASSERT_EQ(books.size(), 4u);
    for (const std::string& book : books) {
        const std::map<std::string, std::string> reference = PartTest::Reference("events", book);
        ASSERT_GT(reference.size(), 5u) << book;
        fs::FileSystem package(book, false);
        for (const auto& [member, expected] : reference) {
            std::string frame;
            EXPECT_EQ(Events(package, member, false, &frame), expected) << book << " " << member;
            EXPECT_EQ(frame, "PDdp") << book << " " << member;
            EXPECT_EQ(Events(package, member, true, &frame), expected) << book << " " << member << " stepped";
            EXPECT_EQ(frame, "PDdp") << book << " " << member << " stepped";
        }
    }
}

TEST(XMLEventParser, PrefixedMainNamespaceReadsLikeOneWithout) {
    PartTest::Folder folder;
    const std::string plain =
        "<worksheet xmlns=\"urn:main\" xmlns:r=\"urn:rel\"><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c>"
        "</row></sheetData><sheet name=\"S\" r:id=\"rId1\"/></worksheet>";
    const std::string prefixed =
        "<x:worksheet xmlns:x=\"urn:main\" xmlns:r=\"urn:rel\"><x:sheetData><x:row r=\"1\"><x:c r=\"A1\" t=\"s\">"
        "<x:v>0</x:v></x:c></x:row></x:sheetData><x:sheet name=\"S\" r:id=\"rId1\"/></x:worksheet>";
    const std::string book = PartTest::Zip(folder, "p.xlsx", {{"plain.xml", plain}, {"prefixed.xml", prefixed}});
    const std::map<std::string, std::string> reference = PartTest::Reference("events", book);
    fs::FileSystem package(book, false);
    const std::string events = Events(package, "plain.xml", false);
    EXPECT_EQ(events, reference.at("plain.xml"));
    // Elements lose their prefix, so x:row reads as row, while r:id keeps its own. Both parts
    // therefore give identical event lines.
    EXPECT_EQ(Events(package, "prefixed.xml", false), events);
    // Checks for real content, since two empty readings would be equal too.
    EXPECT_NE(events.find("S sheetData\n"), std::string::npos);
    EXPECT_NE(events.find("A r:id=" + PartTest::Hex("rId1") + "\n"), std::string::npos);
}

// Looks attributes up by tokens made once when the parse starts, as the readers do.
class Lookup : public OOXMLDefaultEventHandler {
public:
    std::vector<std::string> found;
    // The lookup tokens need the service, which is first handed over here; they then serve for the
    // whole parse.
    void startParsing(OOXMLTokenService* service) override {
        OOXMLDefaultEventHandler::startParsing(service);
        for (const char* name : {"second", "v", "first", "none"})
            fNames.push_back(service->CreateToken(kOOXMLTextKindUTF8, name, -1, false));
    }
    // Disposing of the tokens uses fTokenService, so it is done before the base class ends its
    // part.
    void endParsing() override {
        for (OpaqueTextToken* token : fNames) EXPECT_TRUE(fTokenService->DisposeToken(token));
        fNames.clear();
        OOXMLDefaultEventHandler::endParsing();
    }
    void startElement(OpaqueTextToken* name, OpaqueTextTokenList* attributes) override {
        const OOXMLAttrList list(fTokenService, attributes);
        // A line is the element's name, the number of list items, and then one index per lookup
        // token, with -1 for not found. Names and values count separately, so two attributes give
        // 4.
        std::string line = std::string(fTokenService->GetUTF8CStr(name)) + ":" +
                           std::to_string(fTokenService->CountItemsInList(attributes));
        for (OpaqueTextToken* token : fNames) line += " " + std::to_string(list.GetEffectiveIndexForAttributeNamed(token));
        found.push_back(line);
    }

private:
    std::vector<OpaqueTextToken*> fNames;
};

TEST(XMLEventParser, AttributesAreFoundByNameAndNeverByValue) {
    PartTest::Folder folder;
    // Element e gives the list first, v, second, w. The name second is found at 2 and first at 0,
    // but v is a value and must give -1. On f the word first is a value too, so a search that also
    // looked at odd positions would wrongly find it.
    const std::string book =
        PartTest::Zip(folder, "a.xlsx", {{"a.xml", "<r><e first=\"v\" second=\"w\"/><bare/><f second=\"first\"/></r>"}});
    fs::FileSystem package(book, false);
    ooxml_parser_imp::XMLParserFactory factory;
    fs::File file = package.getRoot().getFile("a.xml");
    OOXMLEventParser* parser = factory.AcquireEventParser(file.getQXFSPath());
    Lookup lookup;
    parser->Parse(&lookup);
    factory.ReleaseEventParser(parser);
    // Tokens: second, v, first, none.
    EXPECT_EQ(lookup.found, (std::vector<std::string>{"r:0 -1 -1 -1 -1", "e:4 2 -1 0 -1", "bare:0 -1 -1 -1 -1",
                                                      "f:2 0 -1 -1 -1"}));
}

TEST(XMLEventParser, EndsOnceAndIgnoresCallsAfterTheEnd) {
    PartTest::Folder folder;
    const std::string book = PartTest::Zip(folder, "e.xlsx", {{"e.xml", "<r><a/><b/><c/></r>"}});
    fs::FileSystem package(book, false);
    ooxml_parser_imp::XMLParserFactory factory;
    // Releasing null does nothing in either method, since both just delete the pointer.
    factory.ReleaseEventParser(nullptr);
    factory.ReleaseDOMParser(nullptr);
    fs::File file = package.getRoot().getFile("e.xml");

    OOXMLEventParser* parser = factory.AcquireEventParser(file.getQXFSPath());
    // Without a handler the parse doesn't start, and the refused call must not spoil the parser
    // for the real parse that follows.
    EXPECT_FALSE(parser->ParseFirst(nullptr));
    EXPECT_FALSE(parser->ParseNext());  // no handler attached
    Recorder whole;
    ASSERT_TRUE(parser->ParseFirst(&whole));
    while (parser->ParseNext()) {
    }
    const std::string lines = whole.lines;
    EXPECT_EQ(whole.frame, "PDdp");
    // The parse has ended by itself, so a further step is refused, and the two ParseEnd calls must
    // not reach the handler again.
    EXPECT_FALSE(parser->ParseNext());
    parser->ParseEnd();
    parser->ParseEnd();
    EXPECT_EQ(whole.frame, "PDdp");
    EXPECT_EQ(whole.lines, lines);

    // Ended early: endParsing once, nothing after it; the next parse starts afresh.
    Recorder early;
    ASSERT_TRUE(parser->ParseFirst(&early));
    parser->ParseEnd();
    parser->ParseEnd();
    EXPECT_FALSE(parser->ParseNext());
    // The root's start comes out of ParseFirst, before any ParseNext. Ending there brings
    // endParsing but no endDocument, hence no d in the frame.
    EXPECT_EQ(early.frame, "PDp");
    EXPECT_EQ(early.lines, "S r\n");
    Recorder again;
    // Uses the same parser after an early end; equal lines mean that nothing of the broken-off
    // parse is left over.
    parser->Parse(&again);
    EXPECT_EQ(again.lines, lines);
    factory.ReleaseEventParser(parser);

    // A part that is not in the package: the parse cannot start.
    fs::File missing = package.getRoot().getFile("missing.xml");
    parser = factory.AcquireEventParser(missing.getQXFSPath());
    Recorder none;
    // Acquiring the parser works even for an absent part, and the failure appears here. The
    // handler still gets startParsing and endParsing as a pair, so what it makes in the first it
    // can free in the second.
    EXPECT_FALSE(parser->ParseFirst(&none));
    EXPECT_EQ(none.frame, "Pp");
    factory.ReleaseEventParser(parser);
}

// Throws at the element it is told to, as a reader stops on a bad index.
class Thrower : public Recorder {
public:
    explicit Thrower(int at) : fAt(at) {}
    void startElement(OpaqueTextToken* name, OpaqueTextTokenList* attributes) override {
        // Records the element before throwing, so starts already includes the one that stops the
        // parse.
        Recorder::startElement(name, attributes);
        if (starts == fAt) throw std::out_of_range("stop");
    }

private:
    int fAt;
};

TEST(XMLEventParser, AHandlersExceptionEndsTheParseAndReachesTheReader) {
    PartTest::Folder folder;
    std::string part = "<r>";
    // Fifty children and the root make 51 starts.
    for (int i = 0; i < 50; ++i) part += "<a/>";
    part += "</r>";
    const std::string book = PartTest::Zip(folder, "t.xlsx", {{"t.xml", part}});
    fs::FileSystem package(book, false);
    ooxml_parser_imp::XMLParserFactory factory;
    fs::File file = package.getRoot().getFile("t.xml");
    OOXMLEventParser* parser = factory.AcquireEventParser(file.getQXFSPath());
    // Stops at the root, at its first child and in the middle of the part.
    for (int at : {1, 2, 30}) {
        Thrower thrower(at);
        // The exception must arrive with its own type, although it passes through the XML
        // service's callbacks on the way.
        EXPECT_THROW(parser->Parse(&thrower), std::out_of_range) << at;
        EXPECT_EQ(thrower.starts, at);
        // The handler gets endParsing although it threw, but no endDocument, because the part was
        // not read to its end.
        EXPECT_EQ(thrower.frame, "PDp") << at;
        EXPECT_FALSE(parser->ParseNext());
    }
    Recorder after;
    // The parser must have dropped the stored exception by now, or this parse would fail with the
    // earlier one.
    parser->Parse(&after);
    EXPECT_EQ(after.starts, 51);
    EXPECT_EQ(after.frame, "PDdp");
    factory.ReleaseEventParser(parser);
}

}  // namespace
