// The XML service on a 50 MB document beside the XML library used bare on the same file:
// our tree parse against the library's DOM parser, our progressive event parse (tag by tag,
// with attributes) against one SAX2 parse with an empty handler, and writing the tree
// against the library's DOM serializer writing the same document.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/LocalFileInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLString.hpp>

#include "XMLAbstractionLayer/QX_XML.h"

namespace {

using namespace Quarn;
namespace X = xercesc;

const std::string& Document() {
    // The document is written on the first call and later calls return the same path. The process
    // id in the name keeps runs at the same time apart. The stream is closed when the lambda
    // returns, so callers get a complete file.
    static const std::string path = [] {
        std::string p = "/tmp/qx_xml_bench_" + std::to_string(::getpid()) + ".xml";
        std::ofstream out(p);
        out << "<?xml version=\"1.0\"?>\n<RESULTSET FOUND=\"400000\">";
        // The size is tested before each row, so the loop ends with the first row that reaches
        // 52,428,800 bytes, and the row count follows from the size.
        for (int i = 0; out.tellp() < 50 * 1024 * 1024; ++i) {
            // Each row makes the parsers handle attributes, an entity and an empty element. Row 2
            // has MODID 2, RECORDID 14, the text "Name 2 & company" once parsed, and 6.5.
            out << "<ROW MODID=\"" << i << "\" RECORDID=\"" << i * 7 << "\"><COL><DATA>Name " << i
                << " &amp; company</DATA></COL><COL><DATA>" << i * 3.25
                << "</DATA></COL><COL><DATA>2026-12-28</DATA></COL><COL><DATA/></COL></ROW>\n";
        }
        out << "</RESULTSET>";
        return p;
    }();
    return path;
}

struct Cleanup {
    ~Cleanup() { std::remove(Document().c_str()); }
} gCleanup;

unistring Location() {
    unistring out;
    out.AppendAscii(Document().c_str());
    return out;
}

void OurTreeParse(benchmark::State& state) {
    QX_XML xml;
    RefCountedObjPtr<QX_XML_Parser> parser = xml.GetParser(QX_XML_Parser::kTreeParser);
    for (auto _ : state) {
        // Each pass fills a new tree. The pointer goes out of scope within the iteration, so
        // letting go of the tree is part of the measured time.
        RefCountedObjPtr<QX_XML_Results> tree(new QX_XML_Results);
        // Zero means success. SkipWithError does not leave the loop body, so the lines after it
        // still run for that pass.
        if (parser->Parse(parser->CreateInputSourceFromLocation(Location(), true), tree) != 0)
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(tree->GetNumberOfParsedItems());
    }
}

void LibraryDOMParse(benchmark::State& state) {
    // Xerces objects need an initialized library, so this comes before the parser is constructed.
    QX_XML().Startup();
    X::XercesDOMParser parser;
    // With validation, namespaces and external DTDs turned off, the parser is left with
    // well-formedness checks and building the tree.
    parser.setValidationScheme(X::XercesDOMParser::Val_Never);
    parser.setDoNamespaces(false);
    parser.setLoadExternalDTD(false);
    // transcode allocates the string, and it must go back through XMLString::release, here after
    // the last source that uses it.
    XMLCh* path = X::XMLString::transcode(Document().c_str());
    for (auto _ : state) {
        X::LocalFileInputSource source(path);
        parser.parse(source);
        benchmark::DoNotOptimize(parser.getDocument());
        // The parser otherwise keeps each document it has built until it is destroyed, so five
        // passes would hold five trees. The document pointer is invalid after this call, which is
        // why it is used before it.
        parser.resetDocumentPool();
    }
    X::XMLString::release(&path);
}

// Asks for both kinds of start event by answering true, and adds tags and character counts into
// one total. The sum has no meaning of its own; it gives the callbacks a result that has to be
// computed.
class Wanting : public QX_XML_SAX_Handler {
public:
    size_t seen = 0;
    bool needProcessStartElement() override { return true; }
    bool needProcessStartElementExt() override { return true; }
    void processStartElement(const unsigned short*, const unsigned short*) override { ++seen; }
    void processStartElementSub(const unsigned short*, const unsigned short*) override { ++seen; }
    void characters(const unsigned short*, int32_t length) override { seen += size_t(length); }
};

void OurProgressiveEvents(benchmark::State& state) {
    QX_XML xml;
    RefCountedObjPtr<QX_XML_Parser> parser = xml.GetParser(QX_XML_Parser::kEventParser);
    Wanting handler;
    parser->SetContentHandler(&handler);
    for (auto _ : state) {
        if (!parser->ParseFirst(parser->CreateInputSourceFromLocation(Location(), true)))
            state.SkipWithError("parse failed");
        // The caller drives the parse: ParseFirst begins it and each ParseNext moves it on until
        // it returns false. The work happens in the handler's callbacks, so the loop body is
        // empty.
        while (parser->ParseNext()) {
        }
        benchmark::DoNotOptimize(handler.seen);
    }
}

void LibrarySAX2Bare(benchmark::State& state) {
    QX_XML().Startup();
    std::unique_ptr<X::SAX2XMLReader> reader(X::XMLReaderFactory::createXMLReader());
    X::DefaultHandler handler;
    reader->setContentHandler(&handler);
    reader->setFeature(X::XMLUni::fgSAX2CoreValidation, false);
    // Namespace handling is off here, as in the DOM parse above, whereas BareSAX2 turns it on.
    reader->setFeature(X::XMLUni::fgSAX2CoreNameSpaces, false);
    XMLCh* path = X::XMLString::transcode(Document().c_str());
    for (auto _ : state) {
        X::LocalFileInputSource source(path);
        reader->parse(source);
    }
    X::XMLString::release(&path);
}

void OurWriteBuffer(benchmark::State& state) {
    QX_XML xml;
    RefCountedObjPtr<QX_XML_Parser> parser = xml.GetParser(QX_XML_Parser::kTreeParser);
    RefCountedObjPtr<QX_XML_Results> tree(new QX_XML_Results);
    // The tree is built once, ahead of the loop, so that just the writing is timed.
    parser->Parse(parser->CreateInputSourceFromLocation(Location(), true), tree);
    unistring text;
    for (auto _ : state) {
        xml.WriteBuffer(*tree, text);
        benchmark::DoNotOptimize(text.size());
    }
}

void LibrarySerialize(benchmark::State& state) {
    QX_XML().Startup();
    X::XercesDOMParser parser;
    parser.setValidationScheme(X::XercesDOMParser::Val_Never);
    XMLCh* path = X::XMLString::transcode(Document().c_str());
    X::LocalFileInputSource source(path);
    parser.parse(source);
    // "LS" is the DOM feature name for load and save. It is spelled as an array because XMLCh is a
    // 16-bit type and a plain char literal would not fit; the final 0 ends the string.
    static const XMLCh ls[] = {'L', 'S', 0};
    X::DOMImplementation* implementation = X::DOMImplementationRegistry::getDOMImplementation(ls);
    X::DOMLSSerializer* serializer = implementation->createLSSerializer();
    for (auto _ : state) {
        // Starting at the document element leaves out the XML declaration. The returned text
        // belongs to the caller, so it is released on each pass and that cost is timed too.
        XMLCh* text = serializer->writeToString(parser.getDocument()->getDocumentElement());
        benchmark::DoNotOptimize(text);
        X::XMLString::release(&text);
    }
    serializer->release();
    X::XMLString::release(&path);
}

BENCHMARK(OurTreeParse)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(LibraryDOMParse)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(OurProgressiveEvents)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(LibrarySAX2Bare)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(OurWriteBuffer)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(LibrarySerialize)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
