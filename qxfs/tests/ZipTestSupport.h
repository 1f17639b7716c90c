/*
 * Turns descriptions of archives into bytes, mounts archives as file systems and reads them back
 * for comparison. BuildZip lays out a ZipLayout as one string; ZipReader puts such bytes behind
 * the memory file system, or a file behind the base one, opens that as a stream and mounts the zip
 * file system on it. List and Read then go through paths and streams as a client would, while
 * PythonMembers and LibzipMembers give an independent reader's view as pairs of name and bytes.
 * ByteBudget keeps its counters in statics shared by the whole process, so a test resets them
 * before it hands Table to the startup call.
 */
#pragma once
// What the zip tests share: archives opened through "zipr" from bytes or files, Python's
// zipfile as the reference reader, Info-ZIP's programs on temporary folders, a builder of
// archives byte by byte for the broken cases, and a memory table that counts bytes.
#include <zip.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qxfs/ByteSoups.h"
#include "qxfs/CBasicStream.h"
#include "qxfs/ZipDirectory.h"
#include "qxfs/tests/QXFSTestSupport.h"

namespace qxfs_test {

using Bytes = std::string;

class TempFolder {
public:
    TempFolder() {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/qxfs-zip-XXXXXX";
        if (mkdtemp(pattern))
            fPath = pattern;
    }
    ~TempFolder() {
        // With an error code, remove_all reports a failed removal there and does not throw it out
        // of the destructor, which would end the program.
        std::error_code ignored;
        std::filesystem::remove_all(fPath, ignored);
    }
    // Only joins the names; nothing is created until something writes to the path.
    std::string operator/(std::string const& name) const { return fPath + "/" + name; }
    std::string const& Path() const { return fPath; }

private:
    std::string fPath;
};

// Creates missing parent folders and replaces an existing file. The temporary stream closes at the
// end of its statement, so the bytes are written out before a command started next reads them.
inline void PutFile(std::string const& path, Bytes const& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as an empty string, just like an empty file.
inline Bytes GetFile(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Zero means success. On POSIX other values are a wait status and not the exit code itself: exit
// code 1 arrives as 256. Compare with 0 only.
inline int Shell(std::string const& command) { return std::system(command.c_str()); }

// "6162" gives "ab", and an odd last digit is dropped. Testing i + 1 against the size keeps the
// empty string, which stands for an empty member, from wrapping below zero.
inline Bytes FromHex(std::string const& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Every member as Python's zipfile reads it, in directory order.
inline std::vector<std::pair<std::string, Bytes>> PythonMembers(std::string const& archive) {
    // Names and data travel as hex, so a space, newline or zero byte inside them cannot be
    // mistaken for the separators of the output.
    std::string command = "/usr/bin/python3 -c 'import sys,zipfile\n"
                          "z=zipfile.ZipFile(sys.argv[1])\n"
                          "for i in z.infolist(): print(i.filename.encode().hex(), z.read(i).hex())' " +
                          archive;
    std::vector<std::pair<std::string, Bytes>> members;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return members;
    std::string line;
    int c;
    while ((c = std::fgetc(pipe)) != EOF) {
        if (c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        // An empty member named "a" prints as "61 " with nothing behind the space; the second
        // substr then starts exactly at the end of the line and gives an empty string.
        size_t space = line.find(' ');
        members.emplace_back(FromHex(line.substr(0, space)), FromHex(line.substr(space + 1)));
        line.clear();
    }
    pclose(pipe);
    return members;
}

// Every member as libzip reads it, in directory order; empty when it cannot open the file.
inline std::vector<std::pair<std::string, Bytes>> LibzipMembers(std::string const& archive) {
    std::vector<std::pair<std::string, Bytes>> members;
    // ZIP_CHECKCONS adds libzip's stricter consistency checks, so an archive that fails them
    // counts as one that cannot be opened.
    zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, nullptr);
    if (!z)
        return members;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
        zip_stat_t st;
        zip_file_t* f = zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st) == 0
                            ? zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0)
                            : nullptr;
        Bytes data(f ? st.size : 0, '\0');
        // A member that does not open, or yields fewer bytes than its stated size, stays in the
        // list with a marker as its data, so a comparison fails on that member and the others keep
        // their places.
        if (!f || zip_fread(f, data.data(), data.size()) != static_cast<zip_int64_t>(data.size()))
            data = "<unreadable>";
        if (f)
            zip_fclose(f);
        members.emplace_back(st.name, std::move(data));
    }
    zip_close(z);
    return members;
}

// An archive opened through "zipr", from bytes (the memory back end) or a file ("base").
class ZipReader {
public:
    explicit ZipReader(Bytes bytes) : fBytes(std::move(bytes)) {
        fBase.reset(qxfs_create_fs(kQXFSCode_Memory, nullptr));
        // The spec points into the member fBytes, not into the constructor's parameter, which is
        // gone once the constructor returns.
        QXFSMemorySpec spec = {fBytes.data(), static_cast<uint32_t>(fBytes.size())};
        PathRef path(qxfs_create_path_internal(fBase.get(), kQXFSPathKind_Memo, &spec));
        Mount(path.get());
    }
    // The extra int selects the private constructor. Bytes is std::string, so a path alone would
    // be taken for the archive's contents.
    static ZipReader FromFile(std::string const& file) { return ZipReader(file, 0); }

    // Null when the archive could not be opened or mounted. The reader keeps its own reference.
    QXFS_PRIVATE_FS* FS() const { return fZip.get(); }

    // The names, types and numbers a directory lists, in order; nullopt when it is none.
    struct Listed {
        std::string name;
        int type;
        // Index of the central record. The cast to a signed type makes a directory without a
        // record read as -1.
        int32_t ino;
        bool operator==(Listed const&) const = default;
    };
    // The root is "", and other directories need their final slash: "xl/" lists, "xl" gives
    // nullopt. An existing directory with no entries would give an empty vector instead.
    std::optional<std::vector<Listed>> List(char const* directory) const {
        PathRef path(qxfs_create_path_internal(fZip.get(), kQXFSPathKind_Char, const_cast<char*>(directory)));
        if (!path)
            return std::nullopt;
        Ref<qxfs_imp::IDirIterator> it(qxfs_imp::ToPath(path.get())->OpenDirectory());
        if (!it)
            return std::nullopt;
        std::vector<Listed> listed;
        // Read hands over a reference that the loop has to release. The name is copied into the
        // Listed first, since the entry may go away with that release.
        while (qxfs_imp::IDirEntry* entry = it->Read()) {
            listed.push_back({entry->GetName(), entry->GetType(), static_cast<int32_t>(entry->GetIno())});
            entry->Release();
        }
        return listed;
    }
    // The member's bytes, or nullopt with the path's error.
    std::optional<Bytes> Read(std::string const& name, int* error = nullptr) const {
        PathRef path(qxfs_create_path_internal(fZip.get(), kQXFSPathKind_Char, const_cast<char*>(name.c_str())));
        StreamRef stream(qxfs_fopen(path.get(), "r"));
        // Fetched before the stream is tested, so the caller's variable is set on success as well
        // as on failure.
        if (error)
            *error = qxfs_get_last_error(path.get());
        if (!stream)
            return std::nullopt;
        return ReadAll(stream.get());
    }
    // Reads from the current position in items of one byte, so the result of each call is a byte
    // count. A read error also ends the loop, and shows up as a result that is too short.
    static Bytes ReadAll(QXFS_PRIVATE_STRM* stream) {
        Bytes all;
        char buffer[65536];
        unsigned long got;
        while ((got = qxfs_fread(buffer, 1, sizeof buffer, stream)) > 0)
            all.append(buffer, got);
        return all;
    }

private:
    ZipReader(std::string const& file, int) {
        fBase.reset(qxfs_create_fs(kQXFSCode_Base, nullptr));
        PathRef path(qxfs_create_path_internal(fBase.get(), kQXFSPathKind_Char, const_cast<char*>(file.c_str())));
        Mount(path.get());
    }
    // The local reference to the archive's stream ends with this call; later reads go through the
    // file system made from it. When the open fails, fZip stays null.
    void Mount(QXFS_PRIVATE_PATH* path) {
        StreamRef archive(qxfs_fopen(path, "r"));
        if (archive)
            fZip.reset(qxfs_create_fs(kQXFSCode_ZipRO, qxfs_imp::ToStream(archive.get())));
    }

    // Members are destroyed in reverse order: the zip file system's reference goes first, then the
    // base one, and the bytes they were built on last. Keep this order.
    Bytes fBytes;
    FSRef fBase;
    FSRef fZip;
};

// Archives typed field by field, to make every broken case a real writer would not.
struct ZipMember {
    std::string name;
    Bytes data;
    // BuildZip deflates for 8 alone. Under any other number the data goes in as it stands, so a
    // member can claim method 12 over plain bytes.
    uint16_t method = 8;
    uint16_t flags = 0;
    // Overrides of what the central record says; the local header says the same unless
    // the member uses a data descriptor, which leaves it zero.
    std::optional<uint32_t> crc, compressedSize, uncompressedSize, localOffset;
    // The descriptor repeats the values of the central record, overrides included. With crc set to
    // 12345 the two agree with each other but not with the data.
    bool descriptor = false;
};

inline ZipMember Member(std::string name, Bytes data, uint16_t method = 8) {
    ZipMember m;
    m.name = std::move(name);
    m.data = std::move(data);
    m.method = method;
    return m;
}

struct ZipLayout {
    // Not explicit, so a test can pass a braced list of members straight to BuildZip and leave the
    // other fields at their defaults.
    ZipLayout(std::vector<ZipMember> list = {}) : members(std::move(list)) {}
    std::vector<ZipMember> members;
    // Changes the number stated in the end record, not the records written: 65535 can stand over
    // two.
    std::optional<uint16_t> count;
    // Changes the stated offset alone; the directory itself still follows the last member.
    std::optional<uint32_t> directoryOffset;
    std::string comment;
    bool endRecord = true;
};

// Raw deflate in one call, which suffices because deflateBound gives room for the worst case.
// Empty data still yields a stream of 2 bytes, so an empty member with method 8 has a compressed
// size of 2 unless overridden.
inline Bytes Deflate(Bytes const& data) {
    z_stream stream{};
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&stream, data.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Low byte first, as zip wants it: 0x1234 becomes 34 12. Higher bits are dropped, so a length of
// 65536 would be written as 0.
inline void Put16(Bytes& out, uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
// The low half goes first as well: 0x04034B50 comes out as 50 4B 03 04, the "PK" that opens a
// local header.
inline void Put32(Bytes& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// Fills two strings side by side, local headers with data in one and central records in the other,
// and joins them once the members are done. Overrides change the stated values and never the data
// written, which is how a record comes to disagree with its member.
inline Bytes BuildZip(ZipLayout const& layout) {
    Bytes out, central;
    for (ZipMember const& m : layout.members) {
        Bytes stored = m.method == 8 ? Deflate(m.data) : m.data;
        uint32_t crc = m.crc.value_or(
            static_cast<uint32_t>(crc32(0, reinterpret_cast<Bytef const*>(m.data.data()), static_cast<uInt>(m.data.size()))));
        uint32_t csize = m.compressedSize.value_or(static_cast<uint32_t>(stored.size()));
        uint32_t usize = m.uncompressedSize.value_or(static_cast<uint32_t>(m.data.size()));
        // Must be taken before the header is appended, as it is where this member starts. A first
        // member named "a" with 10 stored bytes takes 30 + 1 + 10, so the second starts at 41.
        uint32_t offset = m.localOffset.value_or(static_cast<uint32_t>(out.size()));
        uint16_t flags = static_cast<uint16_t>(m.flags | (m.descriptor ? 0x08 : 0));
        // The 26 bytes that local and central headers have in common, from the version needed to
        // the length of the extra field. The signature, and in the central record the version made
        // by, have to be written before it.
        auto fields = [&](Bytes& r, bool local) {
            Put16(r, 20);
            Put16(r, flags);
            Put16(r, m.method);
            // Time and date are constants, so the same layout gives the same bytes on each run.
            Put16(r, 0x6DAF);
            Put16(r, 0x3E63);
            bool zero = local && m.descriptor;
            Put32(r, zero ? 0 : crc);
            Put32(r, zero ? 0 : csize);
            Put32(r, zero ? 0 : usize);
            Put16(r, static_cast<uint32_t>(m.name.size()));
            Put16(r, 0);
        };
        Put32(out, qxfs_imp::kZipLocalSignature);
        fields(out, true);
        out += m.name;
        out += stored;
        if (m.descriptor) {
            Put32(out, qxfs_imp::kZipDescriptorSignature);
            Put32(out, crc);
            Put32(out, csize);
            Put32(out, usize);
        }
        Put32(central, qxfs_imp::kZipCentralSignature);
        Put16(central, 20);
        fields(central, false);
        // Comment length, disk number and internal attributes, then the external attributes in 32
        // bits. With the offset they complete the fixed 46 bytes, after which the name must
        // follow.
        Put16(central, 0);
        Put16(central, 0);
        Put16(central, 0);
        Put32(central, 0);
        Put32(central, offset);
        central += m.name;
    }
    // Taken while out holds just the members, so its size is where the directory will begin.
    uint32_t directory = layout.directoryOffset.value_or(static_cast<uint32_t>(out.size()));
    out += central;
    if (layout.endRecord) {
        Put32(out, qxfs_imp::kZipEndSignature);
        // Two 16-bit disk numbers written as one zero. The record comes to 22 bytes before the
        // comment, which tests rely on when they cut it off or point at it.
        Put32(out, 0);
        uint16_t count = layout.count.value_or(static_cast<uint16_t>(layout.members.size()));
        // Entries on this disk, then entries in total; an override goes into both.
        Put16(out, count);
        Put16(out, count);
        Put32(out, static_cast<uint32_t>(central.size()));
        Put32(out, directory);
        Put16(out, static_cast<uint32_t>(layout.comment.size()));
        out += layout.comment;
    }
    return out;
}

// Standard routines that refuse to let more than `limit` bytes live at once.
struct ByteBudget {
    static inline size_t live = 0;
    static inline size_t peak = 0;
    static inline size_t limit = size_t{64} << 20;

    static void* Take(size_t size, bool zero) {
        // Comparing with what is left avoids a sum that could wrap for a huge size, and relies on
        // live never passing limit. With 60 of 64 MiB live, a request for 5 is refused.
        if (size > limit - live)
            return nullptr;
        // The 16 bytes in front remember the size for Free and Resize. They are more than a size_t
        // needs, so that the caller's pointer keeps a 16-byte alignment. They do not count towards
        // the budget.
        auto* block = static_cast<size_t*>(zero ? std::calloc(1, size + 16) : std::malloc(size + 16));
        if (!block)
            return nullptr;
        *block = size;
        live += size;
        peak = live > peak ? live : peak;
        return reinterpret_cast<char*>(block) + 16;
    }
    static void* Allocate(size_t size) { return Take(size, false); }
    static void* AllocateZeroed(size_t count, size_t size) {
        // Refuses a product that would wrap to a small number and pass the limit. Testing size for
        // 0 first avoids the division by zero.
        if (size != 0 && count > SIZE_MAX / size)
            return nullptr;
        return Take(count * size, true);
    }
    static void Free(void* block) {
        if (!block)
            return;
        // Steps back to the stored size, so a block must come from this table. The size has to be
        // read before the memory is freed.
        auto* base = reinterpret_cast<size_t*>(static_cast<char*>(block) - 16);
        live -= *base;
        std::free(base);
    }
    static void* Resize(void* block, size_t size) {
        if (!block)
            return Allocate(size);
        auto* base = reinterpret_cast<size_t*>(static_cast<char*>(block) - 16);
        // Copied now because realloc may move the block, after which base must not be used.
        size_t old = *base;
        // Growth alone is charged, by the difference: with 60 of 64 MiB live, going from 10 to 13
        // passes and from 10 to 15 does not.
        if (size > old && size - old > limit - live)
            return nullptr;
        auto* grown = static_cast<size_t*>(std::realloc(base, size + 16));
        // A failed realloc leaves the old block valid and the counters untouched, so the caller
        // still owns it.
        if (!grown)
            return nullptr;
        *grown = size;
        live = live - old + size;
        peak = live > peak ? live : peak;
        return reinterpret_cast<char*>(grown) + 16;
    }
    static QXFSMemoryProcs* Table() {
        // Static, so the pointer stays valid after the call for as long as the library uses the
        // routines.
        static QXFSMemoryProcs table = {Allocate, AllocateZeroed, Resize, Free};
        return &table;
    }
};

}  // namespace qxfs_test
