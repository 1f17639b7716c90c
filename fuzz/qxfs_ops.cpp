// Operations on each in-memory byte soup and on memory-file streams, spelled by the input
// bytes, against a byte model: counts, positions, sizes and every byte read agree, and no
// transfer reaches outside a buffer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

#include "qxfs/QXFS.h"
#include "qxfs/tests/SoupModel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    qxfs_startup(nullptr);
    qxfs_model::ByteSource source(data + 1, size - 1);
    qxfs_model::SoupKind kind = qxfs_model::kAllSoupKinds[data[0] % std::size(qxfs_model::kAllSoupKinds)];
    std::string failure;
    {
        qxfs_model::SoupRun run(kind);
        failure = run.Run(source, 2000);
    }
    qxfs_shutdown();
    if (!failure.empty()) {
        std::fprintf(stderr, "%s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
