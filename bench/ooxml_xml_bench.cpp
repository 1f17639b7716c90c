// Parts of a 100,000-row workbook written by openpyxl read through the part adapters beside
// the XML library used bare on the same inflated bytes in memory: the worksheet through the
// event adapter with a handler that does nothing against one SAX2 parse with an empty
// handler, and the styles and workbook parts through the tree adapter against the library's
// DOM parser. Both sides process namespaces, as the adapters do.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include "OOXML-Xerces/XMLParserFactory.h"
#include "OOXML/fs/FileSystem.h"
#include "XMLAbstractionLayer/QX_XML.h"
#include "bench/xerces_sax2_peer.h"
#include "qxfs/QXFS.h"

namespace {

namespace X = xercesc;

const std::string kFolder = "/tmp/qx-ooxml-xml-bench";

// The inflated parts, read once through the package view.
const std::string& Part(const std::string& member) {
    static std::map<std::string, std::string> parts;
    auto found = parts.find(member);
    if (found != parts.end()) return found->second;
    const std::string book = kFolder + "/openpyxl.xlsx";
    if (!std::filesystem::exists(book) &&
        std::system(("/usr/bin/python3 " QX_SOURCE_DIR "/tools/sheetfixtures/make_workbooks.py " + kFolder +
                     " 100000 openpyxl")
                        .c_str()) != 0)
        std::abort();
    fs::FileSystem package(book, false);
    fs::File file = package.getRoot().getFile(member);
    QXFS_PRIVATE_STRM* stream = qxfs_fopen(file.getQXFSPath(), "r");
    if (!stream) std::abort();
    std::string bytes;
    char buffer[1 << 16];
    unsigned long got;
    while ((got = qxfs_fread(buffer, 1, sizeof buffer, stream)) > 0) bytes.append(buffer, got);
    qxfs_release(stream);
    return parts[member] = std::move(bytes);
}

// A memory file of the virtual file system over the bytes.
class MemoryPath {
public:
    explicit MemoryPath(const std::string& bytes) {
        qxfs_startup(nullptr);
        fFS = qxfs_create_fs(kQXFSCode_Memory, nullptr);
        QXFSMemorySpec spec{const_cast<char*>(bytes.data()), static_cast<uint32_t>(bytes.size())};
        fPath = qxfs_create_path_internal(fFS, kQXFSPathKind_Memo, &spec);
    }
    ~MemoryPath() {
        qxfs_release(fPath);
        qxfs_release(fFS);
    }
    QXFS_PRIVATE_PATH* Get() const { return fPath; }

private:
    QXFS_PRIVATE_FS* fFS;
    QXFS_PRIVATE_PATH* fPath;
};

const char* Member(int which) {
    switch (which) {
        case 0: return "xl/worksheets/sheet1.xml";
        case 1: return "xl/styles.xml";
        default: return "xl/workbook.xml";
    }
}

void EventAdapter(benchmark::State& state) {
    const std::string& bytes = Part(Member(0));
    MemoryPath path(bytes);
    ooxml_parser_imp::XMLParserFactory factory;
    OOXMLDefaultEventHandler handler;
    for (auto _ : state) {
        OOXMLEventParser* parser = factory.AcquireEventParser(path.Get());
        parser->Parse(&handler);
        factory.ReleaseEventParser(parser);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
    state.counters["part_MB"] = double(bytes.size()) / 1e6;
}

void LibrarySAX2Bare(benchmark::State& state) {
    const std::string& bytes = Part(Member(0));
    BareSAX2 peer;
    for (auto _ : state) peer.Parse(bytes);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

void TreeAdapter(benchmark::State& state) {
    const std::string& bytes = Part(Member(int(state.range(0))));
    MemoryPath path(bytes);
    ooxml_parser_imp::XMLParserFactory factory;
    for (auto _ : state) {
        OOXMLDOMParser* parser = factory.AcquireDOMParser(path.Get(), nullptr);
        benchmark::DoNotOptimize(parser->GetDocumentRootNode());
        factory.ReleaseDOMParser(parser);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

void LibraryDOM(benchmark::State& state) {
    const std::string& bytes = Part(Member(int(state.range(0))));
    Quarn::QX_XML().Startup();
    for (auto _ : state) {
        X::XercesDOMParser parser;
        parser.setValidationScheme(X::XercesDOMParser::Val_Never);
        parser.setDoNamespaces(true);
        parser.setLoadExternalDTD(false);
        X::MemBufInputSource source(reinterpret_cast<const XMLByte*>(bytes.data()), bytes.size(), "part");
        parser.parse(source);
        benchmark::DoNotOptimize(parser.getDocument());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

}  // namespace

BENCHMARK(EventAdapter)->Unit(benchmark::kMillisecond);
BENCHMARK(LibrarySAX2Bare)->Unit(benchmark::kMillisecond);
// 1: the styles part, 2: the workbook part.
BENCHMARK(TreeAdapter)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(LibraryDOM)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
