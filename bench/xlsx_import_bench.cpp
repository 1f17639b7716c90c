// Zipped-XML workbook import: 100,000 rows of 10 columns written by openpyxl and by
// xlsxwriter, every field read into a value through the translator, beside the floor (zlib
// inflating the same parts and Xerces SAX2 parsing them with an empty handler, in this
// program) and beside openpyxl's read-only reader iterating every value, timed inside
// Python by a script run from here.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "DBEngine/Values/DBData.h"
#include "QXImportExport/ImportExcel2007/QXImportExcel2007.h"
#include "QXScript/Profiles/QXExcelProfile.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Text/unistring.h"

namespace {

using namespace Quarn;

constexpr int kRows = 100000;
constexpr int kColumns = 10;
const char* const kBooks[] = {"openpyxl", "xlsxwriter"};

const std::string& Folder() {
    static const std::string folder = [] {
        // mkdtemp replaces the X's in place, so this has to be a writable array. The pointer it
        // returns leads into the array, which is why the name is copied into a string before the
        // lambda returns.
        char pattern[] = "/tmp/qxxlsxbench.XXXXXX";
        const char* made = mkdtemp(pattern);
        return std::string(made ? made : "/tmp");
    }();
    return folder;
}

// The two workbooks, and for each the deflated bytes of the parts an import reads, with a
// manifest of member, file and inflated size.
void MakeFiles() {
    // All three benchmarks call this first, and the flag lets the first call do the work for the
    // whole process.
    static bool made = false;
    if (made) return;
    made = true;
    const std::string program = Folder() + "/make.py";
    // For i = 7 the row is 7, 'name 7', 1.75, 2020-01-08, False, 'city 7', -7, 1.0, seven x's and
    // 7000021. At i = 20 the repeated 'x' would be empty, so 'y' stands in and the cell still
    // holds a value. The second half copies compressed bytes out of the zip: a local header is 30
    // bytes, with the name length at 26 and the extra length at 28, so the data begins after all
    // three.
    std::ofstream(program)
        << "import datetime, struct, zipfile, openpyxl, xlsxwriter\n"
           "N = " << kRows << "\n"
           "def row(i):\n"
           "    return [i, 'name %d' % i, i * 0.25, datetime.datetime(2020, 1, 1) + datetime.timedelta(days=i % 3000),\n"
           "            i % 2 == 0, 'city %d' % (i % 500), -i, i / 7, 'x' * (i % 20) or 'y', i * 1000003]\n"
           "b = openpyxl.Workbook(write_only=True); s = b.create_sheet('Data')\n"
           "for i in range(1, N + 1): s.append(row(i))\n"
           "b.save('openpyxl.xlsx')\n"
           "b = xlsxwriter.Workbook('xlsxwriter.xlsx', {'constant_memory': True}); s = b.add_worksheet('Data')\n"
           "d = b.add_format({'num_format': 'yyyy-mm-dd'})\n"
           "for i in range(1, N + 1):\n"
           "    for c, v in enumerate(row(i)):\n"
           "        if isinstance(v, datetime.datetime): s.write_datetime(i - 1, c, v, d)\n"
           "        else: s.write(i - 1, c, v)\n"
           "b.close()\n"
           "for name in ('openpyxl', 'xlsxwriter'):\n"
           "    with open(name + '.xlsx', 'rb') as f, zipfile.ZipFile(f) as z, open(name + '.parts', 'w') as m:\n"
           "        for k, i in enumerate(z.infolist()):\n"
           "            if not (i.filename.startswith('xl/worksheets/') or i.filename in\n"
           "                    ('xl/workbook.xml', 'xl/_rels/workbook.xml.rels', 'xl/styles.xml', 'xl/sharedStrings.xml')):\n"
           "                continue\n"
           "            assert i.compress_type == zipfile.ZIP_DEFLATED\n"
           "            f.seek(i.header_offset); h = f.read(30)\n"
           "            f.seek(i.header_offset + 30 + struct.unpack('<H', h[26:28])[0] + struct.unpack('<H', h[28:30])[0])\n"
           "            raw = '%s.%d.raw' % (name, k)\n"
           "            open(raw, 'wb').write(f.read(i.compress_size))\n"
           "            m.write('%s %d\\n' % (raw, i.file_size))\n";
    // The script uses relative names, so it has to run inside the folder. The manifest therefore
    // lists bare file names, and its reader puts the folder back in front.
    const std::string command = "cd '" + Folder() + "' && /usr/bin/python3 -W ignore make.py";
    if (std::system(command.c_str()) != 0) std::abort();
}

int64_t Import(const std::string& book) {
    QXExcel2007Profile profile;
    // Both workbooks start with data in their first row. Treating it as headings would leave the
    // count one row, or 10 fields, short.
    profile.SetFirstRowIsData(true);
    QXImportExcel2007 translator(&profile);
    translator.mSetup = true;
    UniversalPath path;
    unistring text;
    text.AppendAscii((Folder() + "/" + book + ".xlsx").c_str());
    path.SetCommandLineFormat(text);
    if (!translator.OpenTranslator(path) || !translator.RestartFile(true)) std::abort();
    DBData value;
    int64_t fields = 0;
    while (translator.GetNextRecord())
        while (translator.GetNextField(&value)) ++fields;
    // 100,000 rows of 10 fields must give 1,000,000. A short read aborts instead of being reported
    // as a fast one.
    if (fields != int64_t(kRows) * kColumns) std::abort();
    return fields;
}

void BM_XlsxImport(benchmark::State& state) {
    MakeFiles();
    const std::string book = kBooks[state.range(0)];
    state.SetLabel(book);
    for (auto _ : state) benchmark::DoNotOptimize(Import(book));
    // Items are rows, not fields, in all three benchmarks, so their rates can be compared
    // directly.
    state.SetItemsProcessed(state.iterations() * kRows);
}
// Arguments 0 and 1 select the openpyxl and the xlsxwriter workbook from kBooks.
BENCHMARK(BM_XlsxImport)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Inflates every part and parses it with an empty SAX2 handler.
int64_t Floor(const std::vector<std::pair<std::string, size_t>>& parts) {
    using namespace xercesc;
    int64_t bytes = 0;
    // One reader serves all the parts of a pass, so its construction is paid once per iteration
    // and not once per part.
    std::unique_ptr<SAX2XMLReader> reader(XMLReaderFactory::createXMLReader());
    DefaultHandler handler;
    reader->setContentHandler(&handler);
    // DefaultHandler ignores content events but throws on a fatal error, so a malformed part
    // cannot pass as a quick parse.
    reader->setErrorHandler(&handler);
    for (const auto& [file, size] : parts) {
        const std::string raw = ReadFile(file);
        // The manifest gives the inflated size, so the output is allocated in full and a single
        // inflate call is enough, with no loop to grow the buffer.
        std::string xml(size, '\0');
        z_stream z{};
        // Negative window bits select raw deflate data, without a zlib header or checksum, which
        // is how zip members are stored. 15 allows the largest window, 32 KB.
        if (inflateInit2(&z, -15) != Z_OK) std::abort();
        // The cast is there because zlib declares next_in without const by default; inflate only
        // reads from it.
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
        z.avail_in = static_cast<uInt>(raw.size());
        z.next_out = reinterpret_cast<Bytef*>(xml.data());
        z.avail_out = static_cast<uInt>(xml.size());
        // With Z_FINISH and room for the whole output, anything but Z_STREAM_END means truncated
        // or damaged data, or a size that does not match the manifest.
        if (inflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
        inflateEnd(&z);
        // The source points into xml and does not copy it, so the string has to stay alive and
        // unchanged until parse returns.
        MemBufInputSource source(reinterpret_cast<const XMLByte*>(xml.data()), xml.size(), "part");
        reader->parse(source);
        bytes += int64_t(xml.size());
    }
    return bytes;
}

void BM_InflateAndSax2Floor(benchmark::State& state) {
    MakeFiles();
    // Initialize returns nothing, so the comma expression supplies a value for the static. That
    // makes the call run once, although this function is entered for each argument, and ahead of
    // the first reader.
    static bool initialized = (xercesc::XMLPlatformUtils::Initialize(), true);
    (void)initialized;
    const std::string book = kBooks[state.range(0)];
    state.SetLabel(book);
    std::vector<std::pair<std::string, size_t>> parts;
    // Each manifest line is a file name and a size. Only this list is prepared ahead of time; the
    // compressed bytes are read from disk inside the timed loop, as the translator reads its
    // workbook.
    std::istringstream manifest(ReadFile(Folder() + "/" + book + ".parts"));
    std::string file;
    size_t size;
    while (manifest >> file >> size) parts.push_back({Folder() + "/" + file, size});
    for (auto _ : state) benchmark::DoNotOptimize(Floor(parts));
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_InflateAndSax2Floor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// The peer: openpyxl's read-only reader iterating every value, timed inside Python.
void BM_OpenpyxlReadOnly(benchmark::State& state) {
    MakeFiles();
    const std::string book = kBooks[state.range(0)];
    state.SetLabel(book);
    const std::string script = Folder() + "/peer.py";
    // The clock starts after the imports and covers both loading and iterating. If the count is
    // wrong the assertion ends Python before it prints, so the read of the seconds below fails and
    // the run aborts.
    std::ofstream(script) << "import sys, time, openpyxl\n"
                             "t = time.perf_counter()\n"
                             "b = openpyxl.load_workbook(sys.argv[1], read_only=True)\n"
                             "n = sum(1 for r in b.active.iter_rows(values_only=True) for v in r)\n"
                             "e = time.perf_counter() - t\n"
                             "assert n == " << int64_t(kRows) * kColumns << ", n\n"
                             "print(e)\n";
    // The workbook is passed as an argument, so the same script text serves both books.
    const std::string command =
        "/usr/bin/python3 -W ignore '" + script + "' '" + Folder() + "/" + book + ".xlsx'";
    for (auto _ : state) {
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe) std::abort();
        double seconds = 0;
        if (std::fscanf(pipe, "%lf", &seconds) != 1) std::abort();
        // pclose waits for Python to end and returns its status, so a failure after the time was
        // printed is caught as well.
        if (::pclose(pipe) != 0) std::abort();
        state.SetIterationTime(seconds);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
// Manual time makes the reported figure the one handed to SetIterationTime, which leaves out
// starting the process.
BENCHMARK(BM_OpenpyxlReadOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace
