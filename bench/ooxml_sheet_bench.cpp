// A 100,000-row, 10-column worksheet loaded into a Sheet, as openpyxl writes it (inline
// strings) and as xlsxwriter writes it (shared strings): through the event reader and
// through the tree walk, beside the XML library's bare SAX2 parse (an empty handler, with
// namespaces, as the adapter) of the same inflated part. The packages are rewritten with
// stored members so that no side pays for inflating.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>


#include "OOXML-Xerces/XMLParserFactory.h"
#include "OOXML/fs/FileSystem.h"
#include "OOXML/xl/reader/Sheet.h"
#include "XMLAbstractionLayer/QX_XML.h"
#include "bench/xerces_sax2_peer.h"
#include "qxfs/QXFS.h"

namespace {

const std::string kFolder = "/tmp/qx-ooxml-sheet-bench";

// Offers no event parser and inherits the rest, which leaves the loader the tree walk, so Load can
// be the same code for both benchmarks.
class TreeOnlyFactory : public ooxml_parser_imp::XMLParserFactory {
public:
    OOXMLEventParser* AcquireEventParser(QXFS_PRIVATE_PATH*) override { return nullptr; }
};

// 0: openpyxl, 1: xlsxwriter; made once, stored.
const std::string& Book(int which) {
    // The argument must be 0 or 1, an index into this array. An entry is filled once and not
    // changed again, so the references returned stay valid between benchmarks.
    static std::string books[2];
    std::string& book = books[which];
    if (!book.empty()) return book;
    std::filesystem::create_directories(kFolder);
    book = kFolder + (which == 0 ? "/openpyxl.xlsx" : "/xlsxwriter.xlsx");
    if (!std::filesystem::exists(book)) {
        const std::string script = kFolder + "/make.py";
        // Both libraries write the same values, row(1) to row(100000), to a .tmp file whose
        // members are then copied uncompressed to the final path. The 'text' strings differ in
        // each row, while 'name' has 977 values and 'x' one, so there are 100,978 distinct
        // strings.
        std::ofstream(script) << "import datetime,sys,zipfile,openpyxl,xlsxwriter\n"
                                 "which,path=int(sys.argv[1]),sys.argv[2]\n"
                                 "def row(i):\n"
                                 " d=datetime.date(2020,1,1)+datetime.timedelta(days=i%3000)\n"
                                 " return [i,'text %d'%i,i*0.25,d,i%2==0,'name %d'%(i%977),i*7,-i/3.0,'x',i%13]\n"
                                 "tmp=path+'.tmp'\n"
                                 "if which==0:\n"
                                 " b=openpyxl.Workbook(); s=b.active\n"
                                 " for i in range(1,100001): s.append(row(i))\n"
                                 " b.save(tmp)\n"
                                 "else:\n"
                                 " b=xlsxwriter.Workbook(tmp); s=b.add_worksheet('Data'); f=b.add_format({'num_format':'yyyy-mm-dd'})\n"
                                 " for r in range(100000):\n"
                                 "  for c,v in enumerate(row(r+1)):\n"
                                 "   (s.write_datetime(r,c,datetime.datetime.combine(v,datetime.time()),f) if isinstance(v,datetime.date) else s.write(r,c,v))\n"
                                 " b.close()\n"
                                 "src=zipfile.ZipFile(tmp); dst=zipfile.ZipFile(path,'w',zipfile.ZIP_STORED)\n"
                                 "for n in src.namelist(): dst.writestr(n,src.read(n))\n"
                                 "dst.close()\n";
        if (std::system(("/usr/bin/python3 " + script + " " + std::to_string(which) + " " + book).c_str()) != 0)
            std::abort();
    }
    return book;
}

// Reads the worksheet part whole through the package view, in pieces of up to 64 KiB, until a read
// gives 0.
std::string Inflated(const std::string& book) {
    fs::FileSystem package(book, false);
    fs::File file = package.getRoot().getSubdir("xl").getFile("worksheets/sheet1.xml");
    QXFS_PRIVATE_STRM* stream = qxfs_fopen(file.getQXFSPath(), "r");
    if (!stream) std::abort();
    std::string bytes;
    char buffer[1 << 16];
    unsigned long got;
    while ((got = qxfs_fread(buffer, 1, sizeof buffer, stream)) > 0) bytes.append(buffer, got);
    qxfs_release(stream);
    return bytes;
}

void Load(benchmark::State& state, OOXMLParserFactory& factory) {
    const std::string& book = Book(int(state.range(0)));
    fs::FileSystem package(book, false);
    fs::Dir xl = package.getRoot().getSubdir("xl");
    for (auto _ : state) {
        // The sheet takes the strings and styles by reference, so they are built before it and
        // destroyed after it. All three are made anew in each iteration, so the time covers three
        // parts, not the worksheet alone.
        const ooxml::parser::Strings strings(xl.getFile("sharedStrings.xml"), factory, nullptr);
        const ooxml::parser::Styles styles(xl.getFile("styles.xml"), factory, nullptr);
        ooxml::xl::reader::Sheet sheet(xl.getFile("worksheets/sheet1.xml"), strings, styles, factory, nullptr);
        sheet.initializeSheetFromDOM();
        // Checks the size of the result, so that a reader that drops rows or columns is reported
        // as an error and not as a fast one.
        if (sheet.numberOfRecords() != 100000 || sheet.numberOfFields() != 10) state.SkipWithError("wrong sheet");
    }
    // Read after the loop, so it adds nothing to the measured time. The unit is a million bytes:
    // 52,000,000 bytes show as 52.
    state.counters["part_MB"] = double(Inflated(book).size()) / 1e6;
}

void EventReader(benchmark::State& state) {
    ooxml_parser_imp::XMLParserFactory factory;
    Load(state, factory);
}

void TreeLoader(benchmark::State& state) {
    TreeOnlyFactory factory;
    Load(state, factory);
}

void LibrarySAX2Bare(benchmark::State& state) {
    // The part is in memory before timing starts, and the peer parses it alone, without the
    // strings and styles parts that Load also reads in each iteration.
    const std::string bytes = Inflated(Book(int(state.range(0))));
    BareSAX2 peer;
    for (auto _ : state) peer.Parse(bytes);
}

}  // namespace

// 0: openpyxl (inline strings), 1: xlsxwriter (shared strings).
BENCHMARK(EventReader)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
// A fixed iteration count stops the library from choosing one by the time taken; the time shown is
// still per iteration.
BENCHMARK(TreeLoader)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(LibrarySAX2Bare)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
