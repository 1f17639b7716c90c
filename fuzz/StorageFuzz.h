#pragma once
// What the storage fuzz targets share: a reader over the input bytes, and one storage
// engine with the page layer and a private folder for the whole process.

#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Positions/HBAMSlot.h"
#include "HBAM/Tree/HPageLayer.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Text/unistring.h"

namespace Quarn::StorageFuzz {

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool More() const { return at < size; }
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    uint32_t Word() {
        uint32_t w = 0;
        for (int i = 0; i < 4; ++i) w = w << 8 | Byte();
        return w;
    }
};

// The process's folder, made (with the engine started) on first use.
inline const std::string& Folder() {
    static const std::string folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "qxfuzzXXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        HBEngine::Startup(4096);
        HPageLayer::Install();
        return pattern;
    }();
    return folder;
}

inline UniversalPath FilePath(const std::string& name) {
    UniversalPath path;
    unistring posix;
    posix.ConvertFromStdString(Folder() + "/" + name, 1);
    path.SetCommandLineFormat(posix);
    return path;
}

// A new storage file of that name in the folder, created and open (any older one goes).
inline std::unique_ptr<HBFile> FreshFile(const std::string& name) {
    std::filesystem::remove(Folder() + "/" + name);
    auto file = std::make_unique<HBFile>(FilePath(name));
    if (!file->CreateOpen(nullptr)) std::abort();
    return file;
}

// A working slot on the file's root page, through which a test fills the file directly.
inline HBAMSlot RootSlot(HBFile& file) {
    HBAMSlot slot;
    slot.mFile = &file;
    slot.mAnchorPage = 1;
    slot.mCurrentPage = 1;
    slot.mAnchorPos = HSlotPos(0, 0);
    return slot;
}

}  // namespace Quarn::StorageFuzz
