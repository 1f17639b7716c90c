/*
 * Turns name and content pairs into a readable package without touching the disk. Zip lays out the
 * archive as a string, Package takes that string over and opens it layer by layer, from memory
 * file system to stream to zip file system, and Root hands out directories for the readers to
 * walk. Package also accepts bytes that are no archive, so callers must check Root for null.
 */
#pragma once
// What the package-part fuzz targets share: a package zipped in memory (members stored)
// and opened through the zip back end, with the readers' factories.
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "OOXML-Xerces/XMLParserFactory.h"
#include "OOXML/fs/FileSystem.h"
#include "qxfs/QXFS.h"
#include "qxfs/QXFSHandles.h"

namespace OOXMLFuzz {

// The real factory less its event parsers, so the readers walk trees.
class TreeOnlyFactory : public ooxml_parser_imp::XMLParserFactory {
public:
    OOXMLEventParser* AcquireEventParser(QXFS_PRIVATE_PATH*) override { return nullptr; }
};

// Low byte first, as zip requires: the signature 0x04034b50 comes out as the bytes 50 4B 03 04.
inline void Put16(std::string& out, uint32_t v) {
    out += char(v & 0xFF);
    out += char((v >> 8) & 0xFF);
}
inline void Put32(std::string& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// A zip archive of the members, stored without compression.
inline std::string Zip(const std::vector<std::pair<std::string, std::string>>& members) {
    std::string out;
    // Grows in the same pass as the members but is appended after them, since the central
    // directory follows the member data.
    std::string directory;
    for (const auto& [name, bytes] : members) {
        const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size())));
        // Taken before the local header is appended, because the directory entry must point at
        // that header. A first member named "a" with 3 bytes takes 30 + 1 + 3, so the second one's
        // offset is 34.
        const uint32_t offset = uint32_t(out.size());
        Put32(out, 0x04034b50);
        Put16(out, 20), Put16(out, 0), Put16(out, 0), Put16(out, 0), Put16(out, 0);
        // Stored members have equal compressed and uncompressed sizes, hence the same number
        // twice.
        Put32(out, crc), Put32(out, uint32_t(bytes.size())), Put32(out, uint32_t(bytes.size()));
        Put16(out, uint32_t(name.size())), Put16(out, 0);
        out += name + bytes;
        Put32(directory, 0x02014b50);
        Put16(directory, 20), Put16(directory, 20), Put16(directory, 0), Put16(directory, 0), Put16(directory, 0),
            Put16(directory, 0);
        Put32(directory, crc), Put32(directory, uint32_t(bytes.size())), Put32(directory, uint32_t(bytes.size()));
        Put16(directory, uint32_t(name.size())), Put16(directory, 0), Put16(directory, 0), Put16(directory, 0),
            Put16(directory, 0);
        Put32(directory, 0), Put32(directory, offset);
        directory += name;
    }
    const uint32_t start = uint32_t(out.size());
    out += directory;
    Put32(out, 0x06054b50);
    // The counts are 16-bit fields, as are the name lengths, so both must stay at or below 65,535.
    Put16(out, 0), Put16(out, 0), Put16(out, uint32_t(members.size())), Put16(out, uint32_t(members.size()));
    Put32(out, uint32_t(directory.size())), Put32(out, start), Put16(out, 0);
    return out;
}

// A package over bytes in memory; its root is null when the bytes are no archive.
class Package {
public:
    explicit Package(std::string bytes) : fBytes(std::move(bytes)) {
        qxfs_startup(nullptr);
        fMemory = qxfs_create_fs(kQXFSCode_Memory, nullptr);
        // The spec points into fBytes rather than a temporary, so the bytes must stay unchanged
        // while the handles exist. This is also why the class cannot be copied.
        QXFSMemorySpec spec{fBytes.data(), uint32_t(fBytes.size())};
        fPath = qxfs_create_path_internal(fMemory, kQXFSPathKind_Memo, &spec);
        // Each layer is made only if the one below it was, so a failure leaves the later handles
        // null.
        fArchive = fPath ? qxfs_fopen(fPath, "r") : nullptr;
        fZip = fArchive ? qxfs_create_fs(kQXFSCode_ZipRO, qxfs_imp::ToStream(fArchive)) : nullptr;
        if (fZip)
            fRoot = qxfs_imp::ToHandle(qxfs_imp::ToFS(fZip)->CreatePath(kQXFSPathKind_Char, const_cast<char*>("")));
    }
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;
    ~Package() {
        // Runs from the root back to the memory file system, the reverse of construction; fBytes
        // is destroyed only after this body.
        qxfs_release(fRoot);
        qxfs_release(fZip);
        qxfs_release(fArchive);
        qxfs_release(fPath);
        qxfs_release(fMemory);
    }
    // A new directory over the root (its own reference), or null.
    std::unique_ptr<fs::Dir> Root() const {
        if (!fRoot) return nullptr;
        return std::make_unique<fs::Dir>(qxfs_path_clone(fRoot));
    }

private:
    std::string fBytes;
    QXFS_PRIVATE_FS* fMemory = nullptr;
    QXFS_PRIVATE_PATH* fPath = nullptr;
    QXFS_PRIVATE_STRM* fArchive = nullptr;
    QXFS_PRIVATE_FS* fZip = nullptr;
    QXFS_PRIVATE_PATH* fRoot = nullptr;
};

// Covers three shapes of shared string: plain text, "two" split over two runs, and an empty item.
inline const char kStrings[] =
    "<sst xmlns=\"urn:main\"><si><t>one</t></si><si><r><t>t</t></r><r><t>wo</t></r></si><si/></sst>";
// Cell formats 0, 1 and 2 use number formats 0, 14 and 164; the first two are built in, and only
// 164 is looked up in numFmts, giving yyyy-mm-dd.
inline const char kStyles[] =
    "<styleSheet xmlns=\"urn:main\"><numFmts><numFmt numFmtId=\"164\" formatCode=\"yyyy-mm-dd\"/></numFmts>"
    "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/></cellXfs></styleSheet>";

}  // namespace OOXMLFuzz
