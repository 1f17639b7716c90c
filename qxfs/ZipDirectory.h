#pragma once
// The directory model both zip back ends share: an entry per member, a list with a name
// index, a directory index and a local-header index, and a directory iterator; and the
// reading of an archive's directory, with a forward recovery scan when the end record is
// missing. Every offset and length read from the archive is checked against its size.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "qxfs/QXFSInterfaces.h"

namespace qxfs_imp {

inline constexpr uint32_t kZipLocalSignature = 0x04034b50;
inline constexpr uint32_t kZipCentralSignature = 0x02014b50;
inline constexpr uint32_t kZipEndSignature = 0x06054b50;
inline constexpr uint32_t kZipDescriptorSignature = 0x08074b50;
inline constexpr unsigned long kZipLocalHeaderSize = 30;
inline constexpr unsigned long kZipCentralHeaderSize = 46;
inline constexpr unsigned long kZipEndRecordSize = 22;
// The end record and the longest comment it can carry.
inline constexpr unsigned long kZipEndSearchWindow = kZipEndRecordSize + 0xFFFF;

inline uint16_t ZipGet16(unsigned char const* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t ZipGet32(unsigned char const* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
inline void ZipPut16(unsigned char* p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
inline void ZipPut32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

class CZipEntry : public IDirEntry {
public:
    // Reads the record at `position` of the archive: a central record when `central`,
    // else a local header. Null when the record is not there whole or lacks its signature.
    static CZipEntry* Create(IFileStream* archive, long position, bool central);
    // An entry with a name and a type and nothing else.
    static CZipEntry* Create(char const* name, unsigned char type);

    uint32_t GetIno() const override { return static_cast<uint32_t>(fIndex); }
    uint8_t GetType() const override { return fType; }
    char const* GetName() const override { return fBaseName.c_str(); }
    char const* GetComment() const { return fComment.c_str(); }

    int32_t fIndex = -1;
    int32_t fRecordPosition = 0;
    int32_t fLocalHeaderOffset = 0;
    int32_t fRecordLength = 0;
    uint8_t fType = 8;
    std::string fBaseName;
    std::string fName;
    std::string fComment;
    uint32_t fCentralRecordOffset = 0;
    // What opening the member needs, from the central record (or the local header and its
    // data descriptor for an entry found by the recovery scan).
    uint16_t fFlags = 0;
    uint16_t fMethod = 0;
    uint32_t fCRC = 0;
    uint32_t fCompressedSize = 0;
    uint32_t fUncompressedSize = 0;
    // A size or an offset that only a zip64 record could say.
    bool fZip64 = false;

private:
    CZipEntry() = default;
    bool Read(IByteSoup* soup, long long position, bool central);
};

// The part of a name after its last '/', or the whole name.
std::string GetBaseName(std::string name);

// Whether a member name may be listed: no '..' component and no leading '/'.
bool IsSafeZipName(std::string const& name);

// The position of the end of central directory record, sought in the archive's last
// 65,557 bytes only; -1 when there is none.
long FindZipDirectoryTrailerRecord(IFileStream* archive);

struct CZipIndirectory {
    std::vector<CZipEntry*> entries;
    std::map<std::string, std::map<std::string, int32_t>> directories;
    std::map<std::string, int32_t> names;
    std::map<int32_t, int32_t> localOffsets;
};

class CZipList {
public:
    static CZipList* Create() { return new CZipList; }
    ~CZipList();
    CZipList(const CZipList&) = delete;
    CZipList& operator=(const CZipList&) = delete;

    // Reads the archive's directory into the list; members with unsafe names are left out.
    void SeedEntries(IFileStream* archive);
    void AddEntry(CZipEntry* entry);
    // Not retained; null when there is none.
    CZipEntry* FindEntry(IPath* path) const;
    CZipEntry* FindEntryByName(std::string const& name) const;
    CZipEntry* FindEntryByLocalOffset(int32_t offset) const;
    IDirIterator* CreateIterator(IPath* path);
    size_t Count() const { return fIndex.entries.size(); }
    CZipEntry* EntryAt(size_t index) const { return fIndex.entries[index]; }

    static void* operator new(size_t size);
    static void operator delete(void* block) noexcept;

private:
    CZipList() = default;
    void ScanEntries(IFileStream* archive);

    CZipIndirectory fIndex;
};

class CZipDirIterator : public IDirIterator {
public:
    // Keeps the directory path (and so its file system, which owns the list).
    CZipDirIterator(std::vector<CZipEntry*> const& entries, std::map<std::string, int32_t> const& children,
                    IPath* directory);
    ~CZipDirIterator() override { QXFSReleaseObject(fDirectory); }

    int Close() override { return fPosition != fChildren.end() ? 1 : 0; }
    IDirEntry* Read() override;
    void Rewind() override { fPosition = fChildren.begin(); }
    void Seek(long) override {}
    long Tell() const override { return 0; }
    IPath* CreateSubPath(char const* name) const override;

private:
    std::vector<CZipEntry*> const& fEntries;
    std::map<std::string, int32_t> const& fChildren;
    std::map<std::string, int32_t>::const_iterator fPosition;
    IPath* fDirectory;
};

}  // namespace qxfs_imp
