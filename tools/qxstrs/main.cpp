// Writes the engine's resource file from its source table (see QXStrsTable.h).
//   qxstrs TABLE OUTPUT
// The file is written beside OUTPUT and renamed into place only when whole, so that a
// failed run leaves no half-written file. Exits 1 on a fault in the table (a duplicate
// row among them), 2 when the file cannot be written.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "DBEngine/Sessions/DBResource.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Tree/HPageLayer.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Text/UnicodeSupport.h"
#include "tools/qxstrs/QXStrsTable.h"

using namespace Quarn;

namespace {

UniversalPath PathOf(const std::string& name) {
    UniversalPath path;
    unistring posix;
    posix.ConvertFromStdString(name, Unicode::kEncoding_UTF8);
    path.SetCommandLineFormat(posix);
    return path;
}

bool WriteFile(const std::vector<QXStrs::Row>& rows, const std::string& name) {
    std::filesystem::remove(name);
    HBFile file(PathOf(name));
    if (!file.CreateOpen(nullptr)) return false;
    bool written = true;
    {
        HBPosition root(&file, KNull);
        for (const QXStrs::Row& row : rows)
            written = written && DBResource::PutResourceString(root, row.group, row.id, row.sub, row.text);
    }
    return file.Close() && written;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: qxstrs TABLE OUTPUT\n");
        return 2;
    }
    unistring::SetupEncodingTable();
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "qxstrs: %s: cannot be read\n", argv[1]);
        return 2;
    }
    const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<QXStrs::Row> rows;
    std::string error;
    if (!QXStrs::ParseTable(source, rows, error)) {
        std::fprintf(stderr, "qxstrs: %s: %s\n", argv[1], error.c_str());
        return 1;
    }

    const std::string output = argv[2];
    const std::string partial = output + ".partial";
    HBEngine::Startup(4096);
    HPageLayer::Install();
    const bool written = WriteFile(rows, partial);
    HBEngine::Shutdown();
    std::error_code renamed;
    if (written) std::filesystem::rename(partial, output, renamed);
    if (!written || renamed) {
        std::filesystem::remove(partial);
        std::fprintf(stderr, "qxstrs: %s: cannot be written\n", output.c_str());
        return 2;
    }
    return 0;
}
