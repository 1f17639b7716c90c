// The input taken as a file holding a compound document: the workbook stream opened by name
// ("Workbook", else "Book"), read whole in steps the input chooses, then at offsets it
// chooses. Whatever the bytes, opening ends, nothing is
// read past the stream's recorded size, and a position read twice gives the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "QXImportExport/ImportExcel/OLEFile.h"
#include "fuzz/ImportFuzz.h"

using namespace Quarn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    UniversalPath path = ImportFuzz::Write("document.cfb", data, size);
    OLEFile file;
    unistring name;
    name.AppendAscii("Workbook");
    if (!file.Open(path, name)) {
        name.clear();
        name.AppendAscii("Book");
        if (!file.Open(path, name)) return 0;
    }
    ImportFuzz::Check(file.IsOpen() && !file.IsPlain());
    const uint32_t streamSize = file.GetStreamSize();
    const uint32_t step = size > 600 ? 1 + data[600] * 37u : 512;
    std::vector<unsigned char> buffer(step), again(step);
    uint64_t total = 0;
    if (file.SetPosition(0)) {
        while (uint32_t got = file.Read(buffer.data(), step)) {
            ImportFuzz::Check(got <= step);
            total += got;
            ImportFuzz::Check(total <= streamSize);
        }
    }
    for (size_t at = 512; at + 4 <= size && at < 512 + 64 * 4; at += 4) {
        uint32_t offset;
        std::memcpy(&offset, data + at, 4);
        if (streamSize) offset %= streamSize + 600u;
        if (!file.SetPosition(offset)) continue;
        const uint32_t got = file.Read(buffer.data(), step);
        ImportFuzz::Check(uint64_t(offset) + got <= streamSize || got == 0);
        ImportFuzz::Check(file.SetPosition(offset));
        ImportFuzz::Check(file.Read(again.data(), step) == got);
        ImportFuzz::Check(std::memcmp(buffer.data(), again.data(), got) == 0);
    }
    return 0;
}
