// Stored output paths of a step (the path-list bytes a file carries, or their typed form)
// turned into the folder and name of a produced file: the folder is Documents or the
// temporary folder or lies inside one as the volume resolves it, and the name is a plain
// name of that folder.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/Saving/SaveActions.h"
#include "Support/Files/Directory.h"
#include "Support/Runtime/ByteBuffer.h"
#include "Support/Runtime/SwapStreams.h"

using namespace Quarn;

namespace {

struct Folders {
    std::string root, documents, temporary, outside;
    UniversalPath documentsPath, temporaryPath, base;
    Folders() {
        char pattern[] = "/tmp/qxfuzzsaveXXXXXX";
        root = mkdtemp(pattern) ? pattern : "/tmp";
        documents = root + "/Documents";
        temporary = root + "/Temporary";
        outside = root + "/Outside";
        for (const std::string& f : {documents, documents + "/Sub", temporary, outside}) mkdir(f.c_str(), 0700);
        // A link inside Documents that leads out of it.
        symlink(outside.c_str(), (documents + "/Out").c_str());
        documentsPath.SetCommandLineFormat(GetUnistringValue(documents), true);
        temporaryPath.SetCommandLineFormat(GetUnistringValue(temporary), true);
        base.SetCommandLineFormat(GetUnistringValue(documents + "/Sub/File.qx7"));
    }
};

std::string Real(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

bool Inside(const std::string& folder, const std::string& root) {
    return !folder.empty() && (folder == root || folder.compare(0, root.size() + 1, root + "/") == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Folders folders;
    if (size == 0) return 0;
    UniversalPathList stored;
    if (data[0] & 2) {
        ByteBuffer buffer;
        if (buffer.Set(reinterpret_cast<const char*>(data + 1), uint32_t(size - 1)) != 0) return 0;
        ByteBufferToUniversalPathList(buffer, stored);
    } else {
        // Typed lists: lines of "file:" paths, so that a seed can name the folders.
        std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
        size_t at = 0;
        while ((at = text.find("$ROOT")) != std::string::npos) text.replace(at, 5, folders.root);
        (void)UnistringToUniversalPathList(GetUnistringValue(text), stored, GetUnistringValue("\n"));
    }
    const bool temporary = data[0] & 1;
    UniversalPath path = ChooseStoredPath(stored, folders.base, folders.documentsPath, folders.temporaryPath, temporary);
    const std::string folder = Real(Directory(path).GetUniversalPath().GetOSCommandLineFormat());
    const std::string documents = Real(folders.documents), temporaryReal = Real(folders.temporary);
    if (temporary ? !Inside(folder, temporaryReal) : !Inside(folder, documents) && !Inside(folder, temporaryReal))
        abort();
    const std::string name = StringWithUnistring(path.mName);
    if (name.size() > 255 || name == "." || name == "..") abort();
    for (unsigned char c : name)
        if (c < 0x20 || c == '/') abort();
    return 0;
}
