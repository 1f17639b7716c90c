// Reading a 256 MiB file in 64 KiB chunks through the virtual file system's mapped ("base",
// "mmap" path) and buffered ("char" path) streams beside stdio's fread and pread on the
// same file; and 256 MiB written and read back through a chunky soup's stream beside a
// std::vector appended to and copied out of with memcpy. Every iteration opens, reads
// everything and closes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/scratch_folder.h"
#include "qxfs/ByteSoups.h"
#include "qxfs/CBasicStream.h"
#include "qxfs/QXFS.h"
#include "qxfs/QXFSHandles.h"

namespace {

// Moves the same amount of data, in equal chunks, through six read or write-and-read paths and
// reports bytes per second. BenchFile lazily creates the input that the file benchmarks share and
// starts the qxfs library, so it has to run before any qxfs call, even in the soup benchmark,
// which reads no file. Each benchmark counts the bytes of an iteration and passes the count to
// Finish, which turns a wrong total into an error.
constexpr size_t kFileSize = 256u << 20;
// Divides the file size exactly, into 4096 chunks; the writing loops and the memcpy loop depend on
// there being no partial chunk at the end.
constexpr size_t kChunk = 64u << 10;

// The file, written once per program and kept in the page cache by the first reads.
const std::string& BenchFile() {
    static const std::string file = [] {
        std::string name = Quarn::Bench::MakeScratchFolder("qxfsbenchXXXXXX") + "/data.bin";
        FILE* f = std::fopen(name.c_str(), "wb");
        std::vector<uint8_t> chunk(kChunk);
        for (size_t written = 0; f && written < kFileSize; written += kChunk) {
            // The bytes run 0, 131, 6 (262 - 256) and so on. The pattern repeats every 256 bytes,
            // so all the chunks written are alike.
            for (size_t i = 0; i < kChunk; ++i)
                chunk[i] = uint8_t((written + i) * 131);
            std::fwrite(chunk.data(), 1, kChunk, f);
        }
        if (f)
            std::fclose(f);
        qxfs_startup(nullptr);
        return name;
    }();
    return file;
}

// The total is that of the last iteration alone, as each one starts again from 0; the throughput
// counts the full size for every iteration.
void Finish(benchmark::State& state, size_t total) {
    if (total != kFileSize)
        state.SkipWithError("short read");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
}

// Both kinds of path share this loop and copy into the same buffer, so only the path and the
// stream behind it differ.
void QxfsRead(benchmark::State& state, bool mapped) {
    const std::string& file = BenchFile();
    std::vector<uint8_t> buffer(kChunk);
    size_t total = 0;
    for (auto _ : state) {
        QXFS_PRIVATE_FS* fs = qxfs_create_fs(kQXFSCode_Base, nullptr);
        // Lives until the end of the iteration, and so outlasts the path and the stream made from
        // it.
        QXFSMmapSpec spec = {file.c_str(), 0, PROT_READ, 0};
        QXFS_PRIVATE_PATH* path = mapped ? qxfs_create_path_internal(fs, kQXFSPathKind_Mmap, &spec)
                                         : qxfs_create_path_internal(fs, kQXFSPathKind_Char,
                                                                     const_cast<char*>(file.c_str()));
        QXFS_PRIVATE_STRM* stream = qxfs_fopen(path, "r");
        total = 0;
        unsigned long got;
        // With an element size of 1 the result is a byte count, and 0 ends the loop.
        while ((got = qxfs_fread(buffer.data(), 1, kChunk, stream)) > 0)
            total += got;
        benchmark::DoNotOptimize(buffer.data());
        // Released in the reverse order of creation: stream, path, file system.
        qxfs_release(stream);
        qxfs_release(path);
        qxfs_release(fs);
    }
    Finish(state, total);
}

void BM_QxfsMappedRead(benchmark::State& state) { QxfsRead(state, true); }
void BM_QxfsCharRead(benchmark::State& state) { QxfsRead(state, false); }

void BM_StdioFread(benchmark::State& state) {
    const std::string& file = BenchFile();
    std::vector<uint8_t> buffer(kChunk);
    size_t total = 0;
    for (auto _ : state) {
        FILE* f = std::fopen(file.c_str(), "r");
        total = 0;
        size_t got;
        while ((got = std::fread(buffer.data(), 1, kChunk, f)) > 0)
            total += got;
        benchmark::DoNotOptimize(buffer.data());
        std::fclose(f);
    }
    Finish(state, total);
}

void BM_Pread(benchmark::State& state) {
    const std::string& file = BenchFile();
    std::vector<uint8_t> buffer(kChunk);
    size_t total = 0;
    for (auto _ : state) {
        int fd = ::open(file.c_str(), O_RDONLY);
        total = 0;
        ssize_t got;
        // The offset is passed in each call, so the running total doubles as the position: 0,
        // 65536, 131072. The result is signed, so an error (-1) ends the loop as the end of the
        // file does, and Finish then sees a short total.
        while ((got = ::pread(fd, buffer.data(), kChunk, off_t(total))) > 0)
            total += size_t(got);
        benchmark::DoNotOptimize(buffer.data());
        ::close(fd);
    }
    Finish(state, total);
}

std::vector<uint8_t> Chunk() {
    std::vector<uint8_t> chunk(kChunk);
    for (size_t i = 0; i < kChunk; ++i)
        chunk[i] = uint8_t(i * 7);
    return chunk;
}

void BM_ChunkySoupWriteRead(benchmark::State& state) {
    BenchFile();  // starts the library
    const std::vector<uint8_t> chunk = Chunk();
    std::vector<uint8_t> buffer(kChunk);
    size_t total = 0;
    for (auto _ : state) {
        qxfs_imp::IByteSoup* soup = qxfs_imp::CChunkySoup::Create(0);
        qxfs_imp::IFileStream* stream = qxfs_imp::CBasicStream::Create(soup);
        // Gives up the creator's reference; the stream goes on using the soup until its own
        // release.
        soup->Release();
        for (size_t written = 0; written < kFileSize; written += kChunk)
            stream->Write(chunk.data(), 1, kChunk);
        // Writing leaves the stream at its end, so reading has to start over from the front.
        stream->Rewind();
        total = 0;
        unsigned long got;
        while ((got = stream->Read(buffer.data(), 1, kChunk)) > 0)
            total += got;
        benchmark::DoNotOptimize(buffer.data());
        stream->Release();
    }
    Finish(state, total);
}

// Nothing is reserved, so the time includes the vector's regrowth and the copying that goes with
// it, as well as freeing it at the end of each iteration.
void BM_VectorAppendMemcpy(benchmark::State& state) {
    const std::vector<uint8_t> chunk = Chunk();
    std::vector<uint8_t> buffer(kChunk);
    size_t total = 0;
    for (auto _ : state) {
        std::vector<uint8_t> bytes;
        for (size_t written = 0; written < kFileSize; written += kChunk)
            bytes.insert(bytes.end(), chunk.begin(), chunk.end());
        total = 0;
        for (size_t at = 0; at < bytes.size(); at += kChunk) {
            std::memcpy(buffer.data(), bytes.data() + at, kChunk);
            total += kChunk;
        }
        // Nothing else reads the copied bytes; this keeps the compiler from dropping the copies.
        benchmark::DoNotOptimize(buffer.data());
    }
    Finish(state, total);
}

}  // namespace

// No iteration count is set, so the library chooses one for each benchmark. The rates are based on
// processor time, the default, and not on wall time.
BENCHMARK(BM_QxfsMappedRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QxfsCharRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdioFread)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pread)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChunkySoupWriteRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VectorAppendMemcpy)->Unit(benchmark::kMillisecond);
