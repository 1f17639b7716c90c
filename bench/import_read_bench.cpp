// Import reading: a million comma-separated rows of eight columns read through the comma
// translator beside Python's C csv reader on the same file (a child process), in UTF-8
// and in Windows 1252; a million dBASE records read through the dBASE translator beside
// dbfread reading the same table.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "DBEngine/Values/DBData.h"
#include "QXImportExport/DBase/QXImportDBase.h"
#include "QXImportExport/Text/QXImportText.h"
#include "QXScript/Profiles/QXTranslationProfile.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Text/unistring.h"

namespace {

using namespace Quarn;

// The generated script, the item counts and the peers' assertions (rows * 8 and rows * 6 fields)
// take their size from this one number. The dBASE columns bound it: AMOUNT is 12 wide, so
// "999999999.99" is the longest amount that fits, and Python's rjust pads but never cuts.
constexpr int kRows = 1000000;

// The static's initializer runs on the first call, so every path built here shares one folder. If
// mkdtemp fails, /tmp itself is used.
const std::string& Folder() {
    static const std::string folder = [] {
        // mkdtemp writes the chosen letters over the X's, so this must be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/qximportbench.XXXXXX";
        const char* made = mkdtemp(pattern);
        return std::string(made ? made : "/tmp");
    }();
    return folder;
}

// The same rows in UTF-8 and Windows 1252, and a dBASE III table of as many records.
void MakeFiles() {
    // Each benchmark that needs the files calls this before its loop; the flag makes the script
    // run once per process. It can be set early because a failed script aborts the run.
    static bool made = false;
    if (made) return;
    made = true;
    const std::string program = Folder() + "/make.py";
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before Python starts. Row 1 becomes 1,name 1,"café ""1""","a,b",1.01,2024-01-02,x,-1, which
    // makes a reader handle quoted commas and doubled quotes. A dBASE record is 1 + 10 + 20 + 30 +
    // 8 + 12 + 1 = 82 bytes, its first byte being the deletion mark. NOTE keeps its 30 bytes
    // because cp1252 stores é in one.
    std::ofstream(program) << "import csv, struct\n"
                              "rows = [[str(i), 'name %d' % i, 'caf\\xe9 \"%d\"' % (i % 97), 'a,b' if i % 3 else '',\n"
                              "         '%d.%02d' % (i, i % 100), '2024-01-%02d' % (i % 28 + 1), 'x' * (i % 20), str(-i)]\n"
                              "        for i in range(" + std::to_string(kRows) + ")]\n"
                              "for enc, name in (('utf-8', 'rows8.csv'), ('cp1252', 'rows1252.csv')):\n"
                              "    with open(name, 'w', newline='', encoding=enc) as f: csv.writer(f).writerows(rows)\n"
                              "fields = [(b'ID', b'N', 10), (b'NAME', b'C', 20), (b'NOTE', b'C', 30), (b'DAY', b'D', 8),\n"
                              "          (b'AMOUNT', b'N', 12), (b'OK', b'L', 1)]\n"
                              "length = 1 + sum(f[2] for f in fields)\n"
                              "with open('table.dbf', 'wb') as f:\n"
                              "    f.write(struct.pack('<BBBBIHH20x', 3, 124, 1, 1, len(rows), 32 + 32 * len(fields) + 1, length))\n"
                              "    for n, t, l in fields: f.write(struct.pack('<11sc4xBB14x', n, t, l, 0))\n"
                              "    f.write(b'\\r')\n"
                              "    for r in rows:\n"
                              "        f.write(b' ' + r[0].rjust(10).encode() + r[1].ljust(20).encode() + r[2].ljust(30).encode('cp1252')\n"
                              "                + b'2024%02d%02d' % (int(r[0]) % 12 + 1, int(r[0]) % 28 + 1) + r[4].rjust(12).encode() + b'T')\n"
                              "    f.write(b'\\x1a')\n";
    const std::string command = "cd '" + Folder() + "' && /usr/bin/python3 make.py";
    if (std::system(command.c_str()) != 0) std::abort();
}

// AppendAscii is enough here, since the folder and the file names passed in are plain ASCII.
UniversalPath PathOf(const std::string& name) {
    UniversalPath path;
    unistring text;
    text.AppendAscii((Folder() + "/" + name).c_str());
    path.SetCommandLineFormat(text);
    return path;
}

// Reads a whole file through one translator and returns the number of fields. Construction,
// opening and closing fall inside the caller's timed loop, as the peer's time includes opening its
// file.
template <class Translator>
int64_t ReadThrough(const std::string& name, int characterSet, bool firstRowIsData) {
    QXTranslationProfile profile(QXTranslationData::FTCommaSep, firstRowIsData);
    Translator translator(&profile);
    UniversalPath path = PathOf(name);
    if (!translator.OpenTranslator(path)) std::abort();
    // A negative number skips the call and leaves the translator's own setting, as the dBASE
    // benchmark does with -1.
    if (characterSet >= 0) translator.SetCharacterSet(characterSet);
    if (!translator.RestartFile(true)) std::abort();
    translator.RestartData();
    // One value object is refilled for every field.
    DBData value;
    int64_t fields = 0;
    while (translator.GetNextRecord())
        while (translator.GetNextField(&value)) {
            ++fields;
            // Further repetitions of a field are read to the end but not counted, so the result
            // stays comparable with a count of columns.
            while (translator.GetNextRepetition(&value)) {
            }
        }
    translator.CloseTranslator();
    return fields;
}

void BM_CommaTranslator(benchmark::State& state) {
    MakeFiles();
    // Argument 0 picks the UTF-8 file and 1 the Windows 1252 one, the same mapping as in the
    // Python peer.
    const bool utf8 = state.range(0) == 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadThrough<QXImportCOMMA>(utf8 ? "rows8.csv" : "rows1252.csv", utf8 ? 5 : 0, true));
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_CommaTranslator)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// The peer, timed from outside around the child process that reads every row.
void RunPeer(benchmark::State& state, const std::string& program) {
    const std::string script = Folder() + "/peer.py";
    std::ofstream(script) << program;
    const std::string command = "cd '" + Folder() + "' && /usr/bin/python3 peer.py";
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) std::abort();
        // The time covers the shell, the interpreter's start and its imports as well as the
        // reading. A failed assertion in the script gives a nonzero exit status, which aborts
        // above.
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_PythonCsvReader(benchmark::State& state) {
    MakeFiles();
    const bool utf8 = state.range(0) == 0;
    RunPeer(state, std::string("import csv\n"
                               "n = 0\n"
                               "with open('") + (utf8 ? "rows8.csv" : "rows1252.csv") + "', newline='', encoding='" +
                       (utf8 ? "utf-8" : "cp1252") + "') as f:\n"
                       "    for row in csv.reader(f): n += len(row)\n"
                       "assert n == " + std::to_string(kRows * 8) + "\n");
}
// UseManualTime makes the library report the seconds passed to SetIterationTime; RunPeer depends
// on it.
BENCHMARK(BM_PythonCsvReader)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_DBaseTranslator(benchmark::State& state) {
    MakeFiles();
    for (auto _ : state) benchmark::DoNotOptimize(ReadThrough<QXImportDBase>("table.dbf", -1, false));
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_DBaseTranslator)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Dbfread(benchmark::State& state) {
    MakeFiles();
    // Needs the dbfread package installed for /usr/bin/python3; otherwise the import fails and
    // RunPeer aborts. Six fields per record give 6,000,000 for the assertion.
    RunPeer(state, "import dbfread\n"
                   "n = 0\n"
                   "for record in dbfread.DBF('table.dbf', encoding='cp1252'): n += len(record)\n"
                   "assert n == " + std::to_string(kRows * 6) + "\n");
}
BENCHMARK(BM_Dbfread)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace
