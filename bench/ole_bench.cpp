// The Workbook stream of a 65,000-row x 12-column workbook written by xlwt (more than 109
// FAT sectors, so the DIF chain is used), read through OLEFile beside libgsf's compound
// document reader in the same program: whole in 8 KiB reads, and 64 bytes at each of
// 10,000 random offsets. Then the workbook globals read through ExcelFileParser.
#include <benchmark/benchmark.h>
#include <gsf/gsf.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "QXImportExport/ImportExcel/ExcelFileParser.h"
#include "QXImportExport/ImportExcel/OLEFile.h"

namespace {

using namespace Quarn;

// The book stays here between runs, and Setup makes it only when it is absent, so a changed script
// takes effect only after rows.xls is removed.
const std::string kFolder = "/tmp/qx-ole-bench";
const std::string kBook = kFolder + "/rows.xls";
constexpr uint32_t kChunk = 8192, kProbe = 64;

UniversalPath Path() {
    UniversalPath path;
    unistring text;
    text.AppendAscii(kBook.c_str());
    path.SetCommandLineFormat(text);
    return path;
}

unistring Workbook() {
    unistring name;
    name.AppendAscii("Workbook");
    return name;
}

// Hands back two references, the stream as the result and the container through infile, and the
// caller must unref both. A book, container or stream that can't be opened aborts, so neither is
// null on return.
GsfInput* GsfStream(GsfInfile** infile) {
    GError* error = nullptr;
    GsfInput* file = gsf_input_stdio_new(kBook.c_str(), &error);
    if (!file) std::abort();
    *infile = gsf_infile_msole_new(file, &error);
    // The container keeps its own hold on the input, so the local reference is dropped here,
    // whether or not the container could be made.
    g_object_unref(file);
    if (!*infile) std::abort();
    GsfInput* stream = gsf_infile_child_by_name(*infile, "Workbook");
    if (!stream) std::abort();
    return stream;
}

// Made once; checked to need the DIF chain, and read alike by both readers.
const std::vector<uint32_t>& Setup() {
    // Filled last, after the checks below, so a list that isn't empty also says that the book
    // exists and passed them.
    static std::vector<uint32_t> offsets;
    if (!offsets.empty()) return offsets;
    std::filesystem::create_directories(kFolder);
    if (!std::filesystem::exists(kBook)) {
        const std::string script = kFolder + "/make.py";
        // The temporary stream closes at the end of this statement, so the script is complete on
        // disk before python3 starts. Columns 0, 3, 6 and 9 get text, the other eight numbers: in
        // row 1, column 3 holds 'text 15' and column 4 holds 16.
        std::ofstream(script) << "import xlwt\nb = xlwt.Workbook()\ns = b.add_sheet('Data')\n"
                                 "for r in range(65000):\n    for c in range(12):\n"
                                 "        s.write(r, c, r * 12 + c if c % 3 else 'text %d' % (r * 12 + c))\n"
                                 "b.save('" << kBook << "')\n";
        if (std::system(("/usr/bin/python3 " + script).c_str()) != 0) std::abort();
    }
    OLEFile file;
    if (!file.Open(Path(), Workbook())) std::abort();
    std::unique_ptr<unsigned char[]> header = file.GetHeader();
    // The compound file header stores the FAT sector count as four little-endian bytes from offset
    // 44: 6E 00 00 00 gives 110. The header itself lists only the first 109 FAT sectors; the rest
    // are found through DIF sectors, whose count starts at offset 72.
    const uint32_t fatSectors = header[44] | header[45] << 8 | header[46] << 16 | uint32_t(header[47]) << 24;
    if (file.GetStreamSize() < 7100000 || fatSectors <= 109 || header[72] == 0) {
        std::fprintf(stderr, "the workbook does not need the DIF chain\n");
        std::abort();
    }
    GsfInfile* infile;
    GsfInput* stream = GsfStream(&infile);
    std::vector<unsigned char> ours(file.GetStreamSize()), theirs(size_t(gsf_input_size(stream)));
    file.SetPosition(0);
    if (file.Read(ours.data(), uint32_t(ours.size())) != ours.size() || !gsf_input_read(stream, theirs.size(), theirs.data()) ||
        ours != theirs)
        std::abort();
    g_object_unref(stream);
    g_object_unref(infile);
    std::mt19937 random(181);
    // Keeps each probe inside the stream: with 7,200,000 bytes the largest offset is 7,199,935,
    // and 64 bytes fit after it. Both readers use this one list.
    for (int i = 0; i < 10000; ++i) offsets.push_back(uint32_t(random() % (ours.size() - kProbe)));
    return offsets;
}

void SequentialOurs(benchmark::State& state) {
    Setup();
    std::vector<unsigned char> buffer(kChunk);
    for (auto _ : state) {
        // Opening is timed too, as in SequentialGsf. A read of 0 bytes ends the pass.
        OLEFile file;
        file.Open(Path(), Workbook());
        size_t total = 0;
        while (uint32_t got = file.Read(buffer.data(), kChunk)) total += got;
        benchmark::DoNotOptimize(total);
    }
}

void SequentialGsf(benchmark::State& state) {
    Setup();
    std::vector<unsigned char> buffer(kChunk);
    for (auto _ : state) {
        GsfInfile* infile;
        GsfInput* stream = GsfStream(&infile);
        size_t total = 0;
        for (gsf_off_t left = gsf_input_remaining(stream); left > 0; left = gsf_input_remaining(stream)) {
            // gsf_input_read fails when asked for more than is left, so the last request is cut:
            // 20,000 bytes are read as 8,192, 8,192 and 3,616.
            const size_t count = size_t(std::min<gsf_off_t>(left, kChunk));
            gsf_input_read(stream, count, buffer.data());
            total += count;
        }
        benchmark::DoNotOptimize(total);
        g_object_unref(stream);
        g_object_unref(infile);
    }
}

void RandomOurs(benchmark::State& state) {
    const auto& offsets = Setup();
    // Opened once, before timing, so an iteration is just the 10,000 seeks and reads: 5 ms would
    // mean 0.5 microseconds a probe.
    OLEFile file;
    file.Open(Path(), Workbook());
    unsigned char buffer[kProbe];
    for (auto _ : state) {
        for (uint32_t offset : offsets) {
            file.SetPosition(offset);
            benchmark::DoNotOptimize(file.Read(buffer, kProbe));
        }
    }
}

void RandomGsf(benchmark::State& state) {
    const auto& offsets = Setup();
    GsfInfile* infile;
    GsfInput* stream = GsfStream(&infile);
    unsigned char buffer[kProbe];
    for (auto _ : state) {
        for (uint32_t offset : offsets) {
            gsf_input_seek(stream, offset, G_SEEK_SET);
            benchmark::DoNotOptimize(gsf_input_read(stream, kProbe, buffer));
        }
    }
    g_object_unref(stream);
    g_object_unref(infile);
}

void GlobalsOurs(benchmark::State& state) {
    Setup();
    for (auto _ : state) {
        // Made anew in each iteration, so the time includes opening the file.
        ExcelFileParser parser;
        parser.OpenExcelFile(Path());
        parser.LoadFileInfo();
        parser.GetCountryIndex();
        parser.LoadWorksheetNames();
        benchmark::DoNotOptimize(parser.GetNamedRangeInfo());
    }
}

}  // namespace

BENCHMARK(SequentialOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(SequentialGsf)->Unit(benchmark::kMillisecond);
BENCHMARK(RandomOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(RandomGsf)->Unit(benchmark::kMillisecond);
BENCHMARK(GlobalsOurs)->Unit(benchmark::kMicrosecond);
