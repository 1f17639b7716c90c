// Storage file headers from disk: any bytes are recognised as a current file, refused as
// an older format, or refused as not a storage file; the pure recogniser and a real open
// of the same bytes agree, a refused file is left untouched with no page cached, and a
// file that opens closes clean.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "Support/Files/UniversalPath.h"

using namespace Quarn;

namespace {
constexpr size_t kMaxFile = 65536;  // enough for the header and a handful of pages

std::string gFolder;

bool Setup() {
    char pattern[] = "/tmp/qxhbfuzzXXXXXX";
    if (!::mkdtemp(pattern)) return false;
    gFolder = pattern;
    HBEngine::Startup(100);
    HBEngine::sEngine->SetFlushDelay(1000000);
    return true;
}

std::string ReadAll(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool HasFrames(const HBFile& file) {
    for (auto& frame : HBEngine::sEngine->mFrames)
        if (frame->mFile == &file) return true;
    return false;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = Setup();
    if (!ready) std::abort();
    if (size > kMaxFile) size = kMaxFile;

    HBHeaderInfo info = RecogniseHeader(data, size, int64_t(size));
    switch (info.mHBType) {
        case kHBLocal:
            if (size < 3 * kHPageSize || std::memcmp(data, kSmallBlkHeader1, sizeof kSmallBlkHeader1) != 0 ||
                data[19] != kVariantCurrent || info.mPageSize != kHPageSize || info.mDataStart != kHPageSize ||
                info.mUsableBytes != kHNodeAreaSize)
                std::abort();
            break;
        case kHBOldFormat:
            if (info.mPageSize != 4096 && info.mPageSize != 1024 && info.mPageSize != 512) std::abort();
            if (info.mUsableBytes >= info.mPageSize || info.mDataStart < 0) std::abort();
            break;
        case kHBNotStorage:
            if (info.mPageSize != 0 || info.mDataStart != 0 || info.mUsableBytes != 0) std::abort();
            break;
        default: std::abort();
    }

    const std::string name = gFolder + "/f.qx7";
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;
    UniversalPath path;
    unistring posix;
    posix.ConvertFromStdString(name, 1);
    path.SetCommandLineFormat(posix);

    HBEngine::sEngine->mCleanCloseMode = size % 2;  // both clean-close modes
    HBFile file(path);
    bool opened = file.Open(File::kReadWritePermission);
    int code = file.mLastError.Code();
    if (!opened) {
        int expected = info.mHBType == kHBNotStorage ? 807 : info.mHBType == kHBOldFormat ? 802 : 0;
        // A current file is refused only for its root page or a verification it needs.
        if (expected == 0 ? (code != 805 && code != 16) : code != expected) std::abort();
        if (file.IsOpen() || HasFrames(file)) std::abort();
        if (ReadAll(name) != bytes) std::abort();
        return 0;
    }
    if (info.mHBType != kHBLocal || file.mHBType != kHBLocal || file.mPageSize != kHPageSize) std::abort();
    if (!file.Close() || HasFrames(file)) std::abort();
    std::string after = ReadAll(name);
    if (after.size() < 2050 || uint8_t(after[2048]) != (file.mClean ? 0xA1 : 0x00)) std::abort();
    if (after.compare(0, 2048, bytes, 0, 2048) != 0) std::abort();  // the header itself is never rewritten
    return 0;
}
