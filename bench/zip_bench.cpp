// Reading every member of an archive, CRC checked, through "zipr" beside libzip in the same
// program and Info-ZIP's unzip -p to /dev/null; writing the same members through "zipw"
// beside libzip. Two archives: a 100,000-row workbook written by openpyxl, and 2,000 small
// members.
#include <benchmark/benchmark.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qxfs/QXFS.h"
#include "qxfs/QXFSHandles.h"
#include "qxfs/QXFSInterfaces.h"

namespace {

// One benchmark input: the zip's path, which the readers open, and its members as name and
// uncompressed content in the archive's index order. The writers take their input from these
// strings, so no source file is read inside their timed loops.
struct Archive {
    std::string path;
    std::vector<std::pair<std::string, std::string>> members;
};

// The writing benchmarks put their output here too and do not create the folder themselves; they
// rely on having called Make first.
std::string const kFolder = "/tmp/qx-zip-bench";

// Made once: the workbook by openpyxl through the test fixtures' script, the many members
// by Python's zipfile, deflated as office writers do.
Archive const& Make(int which) {
    // The array outlives the call, so the reference handed to each benchmark stays valid and the
    // strings behind it never move. The parameter indexes it directly, so only 0 and 1 are
    // allowed.
    static Archive archives[2];
    Archive& a = archives[which];
    // A filled path marks the archive as made. Later calls return at once, and the first call's
    // cost stays out of the measurements because each benchmark calls Make before its timed loop.
    if (!a.path.empty())
        return a;
    std::filesystem::create_directories(kFolder);
    std::string command;
    if (which == 0) {
        a.path = kFolder + "/openpyxl.xlsx";
        command = "/usr/bin/python3 " QX_SOURCE_DIR "/tools/sheetfixtures/make_workbooks.py " + kFolder + " 100000 openpyxl";
    } else {
        a.path = kFolder + "/many.zip";
        // The script goes through a file: its quotes would not survive the shell.
        std::string scriptFile = kFolder + "/make.py";
        // The stream is a temporary, destroyed at the end of this statement, so the script is
        // flushed and closed before Python starts on it. The fixed seed gives the same members on
        // each run. Member 41 becomes d1/m41.xml, since 41 % 40 is 1, and holds 20 to 399 values.
        std::ofstream(scriptFile) << "import random, zipfile\nr=random.Random(3)\nz=zipfile.ZipFile('" << a.path
                                  << "','w',zipfile.ZIP_DEFLATED)\n"
                                     "for i in range(2000): z.writestr('d%d/m%d.xml'%(i%40,i),"
                                     "''.join('<v>%d</v>'%r.randrange(10**6) for _ in range(r.randrange(20,400))))\n"
                                     "z.close()\n";
        command = "/usr/bin/python3 " + scriptFile;
    }
    if (std::system(command.c_str()) != 0)
        std::abort();
    zip_t* z = zip_open(a.path.c_str(), ZIP_RDONLY, nullptr);
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
        // The size reported is the uncompressed one, so the string is allocated once at its final
        // length and filled by a single read.
        zip_stat_t st;
        zip_stat_index(z, i, 0, &st);
        std::string data(st.size, '\0');
        zip_file_t* f = zip_fopen_index(z, i, 0);
        zip_fread(f, data.data(), st.size);
        zip_fclose(f);
        // The name belongs to the open archive. The pair copies it into its own string here,
        // before zip_close frees it.
        a.members.emplace_back(st.name, std::move(data));
    }
    zip_close(z);
    return a;
}

// Each pass rebuilds the whole chain, base file system, mapped path, stream and zip file system,
// so opening the archive is timed along with reading it. Only startup and shutdown stay outside
// the loop.
void ReadOurs(benchmark::State& state) {
    Archive const& a = Make(static_cast<int>(state.range(0)));
    qxfs_startup(nullptr);
    std::vector<char> buffer(1 << 16);
    for (auto _ : state) {
        QXFS_PRIVATE_FS* base = qxfs_create_fs(kQXFSCode_Base, nullptr);
        QXFSMmapSpec spec = {a.path.c_str(), 0, 1, 0};
        QXFS_PRIVATE_PATH* mapped = qxfs_create_path_internal(base, kQXFSPathKind_Mmap, &spec);
        QXFS_PRIVATE_STRM* archive = qxfs_fopen(mapped, "r");
        QXFS_PRIVATE_FS* zip = qxfs_create_fs(kQXFSCode_ZipRO, qxfs_imp::ToStream(archive));
        size_t total = 0;
        for (auto const& member : a.members) {
            QXFS_PRIVATE_PATH* path =
                qxfs_create_path_internal(zip, kQXFSPathKind_Char, const_cast<char*>(member.first.c_str()));
            QXFS_PRIVATE_STRM* stream = qxfs_fopen(path, "r");
            if (!stream)
                state.SkipWithError("member did not open");
            unsigned long got;
            // Reads pieces of at most 65,536 bytes until a read returns 0. With full reads, a
            // member of 150,000 bytes gives 65,536, 65,536 and 18,928.
            while ((got = qxfs_fread(buffer.data(), 1, buffer.size(), stream)) > 0)
                total += got;
            qxfs_release(stream);
            qxfs_release(path);
        }
        // Keeps the sum observable, so the optimizer cannot drop the counting as unused.
        benchmark::DoNotOptimize(total);
        // Handles are released in the reverse of the order they were made, so none is given up
        // while one built on it is still held.
        qxfs_release(zip);
        qxfs_release(archive);
        qxfs_release(mapped);
        qxfs_release(base);
    }
    qxfs_shutdown();
}

// Follows the same steps as ReadOurs for a fair comparison: the archive is reopened each pass,
// members are looked up by name rather than index, and the buffer has the same size.
void ReadLibzip(benchmark::State& state) {
    Archive const& a = Make(static_cast<int>(state.range(0)));
    std::vector<char> buffer(1 << 16);
    for (auto _ : state) {
        zip_t* z = zip_open(a.path.c_str(), ZIP_RDONLY, nullptr);
        size_t total = 0;
        for (auto const& member : a.members) {
            zip_file_t* f = zip_fopen(z, member.first.c_str(), 0);
            // Signed, because zip_fread returns a negative number on failure. That ends the loop
            // like the 0 at the end of a member, and the test after the loop tells the two apart.
            zip_int64_t got;
            while ((got = zip_fread(f, buffer.data(), buffer.size())) > 0)
                total += static_cast<size_t>(got);
            if (got < 0)
                state.SkipWithError("libzip read failed");
            zip_fclose(f);
        }
        benchmark::DoNotOptimize(total);
        zip_close(z);
    }
}

// Each pass also pays for starting a shell and a new process. The work happens in that child, so
// its cost shows in the wall time and not in this process's CPU time.
void ReadUnzip(benchmark::State& state) {
    Archive const& a = Make(static_cast<int>(state.range(0)));
    for (auto _ : state)
        if (std::system(("unzip -p " + a.path + " > /dev/null").c_str()) != 0)
            state.SkipWithError("unzip failed");
}

void WriteOurs(benchmark::State& state) {
    Archive const& a = Make(static_cast<int>(state.range(0)));
    std::string out = kFolder + "/ours.zip";
    qxfs_startup(nullptr);
    for (auto _ : state) {
        QXFS_PRIVATE_FS* base = qxfs_create_fs(kQXFSCode_Base, nullptr);
        QXFS_PRIVATE_PATH* file = qxfs_create_path_internal(base, kQXFSPathKind_Char, const_cast<char*>(out.c_str()));
        QXFS_PRIVATE_STRM* archive = qxfs_fopen(file, "w+");
        QXFS_PRIVATE_FS* zip = qxfs_create_fs(kQXFSCode_ZipWO, qxfs_imp::ToStream(archive));
        for (auto const& member : a.members) {
            QXFS_PRIVATE_PATH* path =
                qxfs_create_path_internal(zip, kQXFSPathKind_Char, const_cast<char*>(member.first.c_str()));
            QXFS_PRIVATE_STRM* stream = qxfs_fopen(path, "w");
            qxfs_fwrite(member.second.data(), 1, member.second.size(), stream);
            // Closed explicitly before the release, because the result of Close is what tells
            // whether the member was written.
            if (qxfs_imp::ToStream(stream)->Close() != 0)
                state.SkipWithError("member not written");
            qxfs_release(stream);
            qxfs_release(path);
        }
        qxfs_release(zip);
        qxfs_release(archive);
        qxfs_release(file);
        qxfs_release(base);
    }
    qxfs_shutdown();
}

// libzip only records the additions inside the member loop. The compressing and writing happen in
// zip_close, which therefore has to stay within the timed part.
void WriteLibzip(benchmark::State& state) {
    Archive const& a = Make(static_cast<int>(state.range(0)));
    std::string out = kFolder + "/libzip.zip";
    for (auto _ : state) {
        // Truncating makes each pass start from an empty archive, although the previous pass left
        // its file at the same path.
        zip_t* z = zip_open(out.c_str(), ZIP_CREATE | ZIP_TRUNCATE, nullptr);
        for (auto const& member : a.members) {
            // The last argument, 0, leaves the buffer with the caller. libzip reads it as late as
            // zip_close, which works because the members live in Make's static array.
            zip_source_t* source = zip_source_buffer(z, member.second.data(), member.second.size(), 0);
            zip_int64_t index = zip_file_add(z, member.first.c_str(), source, ZIP_FL_OVERWRITE);
            zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0);
        }
        if (zip_close(z) != 0)
            state.SkipWithError("libzip write failed");
    }
}

}  // namespace

// Argument 0: the 100,000-row worksheet; 1: 2,000 members.
BENCHMARK(ReadOurs)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadLibzip)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadUnzip)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
// The writers can be run alone with a filter, since they call Make themselves and need no reader
// to have run.
BENCHMARK(WriteOurs)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(WriteLibzip)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
