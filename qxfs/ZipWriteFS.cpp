/*
 * Builds a zip archive by appending to a stream. MakeMember registers an entry and returns a
 * stream over a CZipWOBytes; when those bytes finish, by Close or by their destructor,
 * WriteLocalFile puts the member into the archive and its central record into fDirectory, a stream
 * in memory. The file system's destructor copies that stream behind the last member and adds the
 * end record. Unfinished members hold a reference to the file system, so it outlives them.
 * WriteLocalFile takes the archive stream's current position as the start of the next member, so
 * nothing else should move it in between.
 */
#include "qxfs/ZipWriteFS.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "qxfs/QXFS.h"
#include "qxfs/ZipFilters.h"

namespace qxfs_imp {

namespace {

// The deflate stream of nothing: one empty final block. A member of no bytes is still a
// valid deflated member.
constexpr unsigned char kEmptyDeflate[2] = {0x03, 0x00};

}  // namespace

uint16_t MakeMsDosTimeStamp(unsigned short hour, unsigned short minute, unsigned short second) {
    // Five bits for the hour, six for the minute and five for half the second, so an odd second is
    // lost: 13:45:31 gives 13 << 11 | 45 << 5 | 15, or 0x6DAF. Values out of range are cut by the
    // masks, not refused.
    return static_cast<uint16_t>(((hour & 0x1F) << 11) | ((minute & 0x3F) << 5) | ((second >> 1) & 0x1F));
}

uint16_t MakeMsDosDateStamp(unsigned short year, unsigned short month, unsigned short day) {
    unsigned short held = year < 1980 ? 1980 : year > 2107 ? 2107 : year;
    // The held year keeps the difference within 0 to 127, the seven bits it has here: 1975 counts
    // as 1980 and gives 0, 2107 gives 127. Month and day are only masked.
    return static_cast<uint16_t>((((held - 1980) & 0x7F) << 9) | ((month & 0x0F) << 5) | (day & 0x1F));
}

CZipWOFileSystem::CZipWOFileSystem(IFileStream* archive) : CFileArchiveFileSystem(archive) {
    fList = CZipList::Create();
    CChunkySoup* soup = CChunkySoup::Create(0);
    // The stream keeps its own reference to the soup, so the one from Create is given back on both
    // ways out.
    try {
        fDirectory = CBasicStream::Create(soup);
    } catch (...) {
        soup->Release();
        throw;
    }
    soup->Release();
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // If the conversion fails, both stamps stay 0. tm_year counts from 1900 and tm_mon from 0,
    // hence the additions below. Members share this one stamp unless SetStamps replaces it.
    if (localtime_r(&now, &local)) {
        fArchiveTime = MakeMsDosTimeStamp(static_cast<unsigned short>(local.tm_hour),
                                          static_cast<unsigned short>(local.tm_min),
                                          static_cast<unsigned short>(local.tm_sec));
        fArchiveDate = MakeMsDosDateStamp(static_cast<unsigned short>(local.tm_year + 1900),
                                          static_cast<unsigned short>(local.tm_mon + 1),
                                          static_cast<unsigned short>(local.tm_mday));
    }
}

CZipWOFileSystem::~CZipWOFileSystem() {
    // The directory must go first: it sets the offset and size that the trailer records.
    EmitCentralDirectory();
    EmitArchiveTrailer();
    QXFSReleaseObject(fDirectory);
    delete fList;
}

IPath* CZipWOFileSystem::CreatePath(unsigned int kind, void* data) {
    if (kind == kQXFSPathKind_Char) {
        if (!data)
            return nullptr;
        CZipWOLocalNamePath* path = new CZipWOLocalNamePath(this);
        try {
            InitBasicPathFromUTF8Bytes(path, static_cast<char const*>(data), '/');
        } catch (...) {
            path->Release();
            throw;
        }
        return path;
    }
    if (kind == kQXFSPathKind_Null)
        return new CZipWOLocalNamePath(this);
    return nullptr;
}

unsigned long CZipWOFileSystem::CopyPathToUTF8Bytes(IPath* path, unsigned long bufferSize, unsigned long* needed,
                                                    void* buffer) const {
    return BasicCopyPathToUTF8Bytes(path, bufferSize, needed, buffer, '/');
}

IFileStream* CZipWOFileSystem::MakeMember(std::string const& name, int& error) {
    error = 0;
    // The name's length goes into a 16-bit field of both headers, which sets the upper bound.
    if (!IsSafeZipName(name) || name.size() > 0xFFFF) {
        error = EINVAL;
        return nullptr;
    }
    if (fList->FindEntryByName(name)) {
        error = EEXIST;  // a member is written once
        return nullptr;
    }
    // The list also counts members that are still open or could not be written, so fEntryCount,
    // raised at most once for an entry, cannot pass 65535 and wrap.
    if (fList->Count() >= kZipMaxMembers) {
        error = EFBIG;
        return nullptr;
    }
    CZipEntry* entry = CZipEntry::Create(name.c_str(), 8);
    CChunkySoup* inner = nullptr;
    CZipWOBytes* bytes = nullptr;
    IFileStream* stream = nullptr;
    try {
        // The name is taken from here on, before any byte is written, so a second open of it fails
        // even while the first stream is still in use.
        fList->AddEntry(entry);
        inner = CChunkySoup::Create(0);
        bytes = new CZipWOBytes(inner, this, entry);
        stream = new CZipWOFileStream(bytes);
    } catch (...) {
        entry->Release();
        QXFSReleaseObject(inner);
        QXFSReleaseObject(bytes);
        throw;
    }
    // By now the list and the bytes hold the entry, the bytes hold the inner soup and the stream
    // holds the bytes. Dropping the local references leaves the bytes to the stream, so their
    // destructor can finish a member that was not closed.
    entry->Release();
    inner->Release();
    bytes->Release();
    return stream;
}

// The header holds the CRC and the compressed size, known only after deflating. So its room is
// skipped, name and data are written, and the header is filled in afterwards. Failure answers -1,
// and the central record and the count come last, so that a failed member is not listed.
int CZipWOFileSystem::WriteLocalFile(IByteSoup* bytes, CZipEntry* entry) {
    if (!fArchive || !bytes || !entry || !fDirectory)
        return -1;
    long long size = bytes->GetSize();
    long long start = fArchive->Tell();
    // The plain size stands in for the compressed one, which is not known yet; the real end is
    // checked again after deflating. With start 0 and a name of 5 bytes, the largest size let
    // through is 4294967260.
    if (size < 0 || size > static_cast<long long>(UINT32_MAX) || start < 0 ||
        start + kZipLocalHeaderSize + static_cast<long long>(entry->fName.size()) + size > static_cast<long long>(UINT32_MAX))
        return -1;  // beyond what a classic archive can say
    uint32_t length = static_cast<uint32_t>(size);
    CBasicStream* source = CBasicStream::Create(bytes);
    uint32_t crc = 0;
    unsigned long compressed = 0;
    bool sound = fArchive->Seek(start + static_cast<long long>(kZipLocalHeaderSize), 0) == 0;
    try {
        if (sound && !entry->fName.empty())
            sound = fArchive->Write(entry->fName.data(), 1, entry->fName.size()) == entry->fName.size();
        // Nothing is deflated here, so `crc` keeps 0, the CRC-32 of no bytes.
        if (sound && length == 0) {
            sound = fArchive->Write(kEmptyDeflate, 1, sizeof kEmptyDeflate) == sizeof kEmptyDeflate;
            compressed = sizeof kEmptyDeflate;
        } else if (sound) {
            source->Rewind();
            compressed = StreamFilter_Compress_ZipDeflate(source, length, fArchive, &crc);
            long long expectedEnd = start + kZipLocalHeaderSize + static_cast<long long>(entry->fName.size()) +
                                    static_cast<long long>(compressed);
            // The position must agree with the count the filter gave: from start 100, a name of 5
            // bytes and 40 compressed bytes end at 175. Any other position means the archive does
            // not hold what the header would say.
            sound = compressed > 0 && fArchive->Tell() == expectedEnd;
        }
    } catch (...) {
        source->Release();
        throw;
    }
    source->Release();
    long long end = fArchive->Tell();
    if (!sound || end > static_cast<long long>(UINT32_MAX)) {
        fArchive->Seek(start, 0);  // the next member takes this one's place
        return -1;
    }
    entry->fLocalHeaderOffset = static_cast<int32_t>(start);
    entry->fCRC = crc;
    entry->fCompressedSize = static_cast<uint32_t>(compressed);
    entry->fUncompressedSize = length;
    entry->fMethod = 8;
    // The same flags go into the header below. Bit 0 is clear, as the data is not encrypted, and
    // so is bit 3, as the sizes stand in the header and no descriptor follows the data.
    entry->fFlags = 6;
    entry->fType = 8;

    unsigned char header[kZipLocalHeaderSize];
    ZipPut32(header, kZipLocalSignature);
    ZipPut16(header + 4, 20);
    ZipPut16(header + 6, 6);
    ZipPut16(header + 8, 8);
    ZipPut16(header + 10, fArchiveTime);
    ZipPut16(header + 12, fArchiveDate);
    ZipPut32(header + 14, crc);
    ZipPut32(header + 18, entry->fCompressedSize);
    ZipPut32(header + 22, length);
    ZipPut16(header + 26, static_cast<uint16_t>(entry->fName.size()));
    ZipPut16(header + 28, 0);
    // Returning to `end` matters as much as the header itself, since the next member starts at the
    // position left here.
    if (fArchive->Seek(start, 0) != 0 || fArchive->Write(header, 1, sizeof header) != sizeof header ||
        fArchive->Seek(end, 0) != 0) {
        fArchive->Seek(start, 0);
        return -1;
    }

    unsigned char record[kZipCentralHeaderSize];
    ZipPut32(record, kZipCentralSignature);
    ZipPut16(record + 4, 0);
    // The central record has one more 16-bit field in front, so these 26 bytes sit two further on:
    // the CRC goes from 14 to 16. A change to the local header's fields above thus reaches the
    // directory too.
    std::copy(header + 4, header + 30, record + 6);  // version needed to extra length, alike
    ZipPut16(record + 32, static_cast<uint16_t>(entry->fComment.size()));
    ZipPut16(record + 34, 0);
    ZipPut16(record + 36, 0);
    ZipPut32(record + 38, 0);
    ZipPut32(record + 42, static_cast<uint32_t>(start));
    long long recordAt = fDirectory->Tell();
    unsigned long recordLength = sizeof record + entry->fName.size() + entry->fComment.size();
    bool stored = fDirectory->Write(record, 1, sizeof record) == sizeof record &&
                  (entry->fName.empty() || fDirectory->Write(entry->fName.data(), 1, entry->fName.size()) ==
                                               entry->fName.size()) &&
                  (entry->fComment.empty() || fDirectory->Write(entry->fComment.data(), 1, entry->fComment.size()) ==
                                                  entry->fComment.size());
    if (!stored) {
        // Both steps are needed: the seek lets the next record start here, and the cut removes
        // leftover bytes, because EmitCentralDirectory copies the stream's whole length.
        fDirectory->Seek(recordAt, 0);
        fDirectory->GetFileObject()->SetSize(recordAt);
        fArchive->Seek(start, 0);
        return -1;
    }
    entry->fCentralRecordOffset = static_cast<uint32_t>(recordAt);
    entry->fRecordLength = static_cast<int32_t>(recordLength);
    ++fEntryCount;
    return 0;
}

void CZipWOFileSystem::EmitCentralDirectory() {
    if (!fDirectory || !fArchive)
        return;
    long long at = fArchive->Tell();
    fDirectoryOffset = at < 0 || at > static_cast<long long>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(at);
    fDirectorySize = static_cast<uint32_t>(fDirectory->Length());
    // Writing the records left the stream at its end, so without this the copy would find nothing.
    fDirectory->Rewind();
    StreamFilter_CopyData(fDirectory, fDirectorySize, fArchive, nullptr);
}

void CZipWOFileSystem::EmitArchiveTrailer() {
    if (!fArchive)
        return;
    unsigned char record[kZipEndRecordSize] = {};
    ZipPut32(record, kZipEndSignature);
    // The count stands twice, for this disk and for the whole archive. The disk numbers and the
    // comment length keep the zeros of the initialiser. An archive without members has just this
    // record.
    ZipPut16(record + 8, fEntryCount);
    ZipPut16(record + 10, fEntryCount);
    ZipPut32(record + 12, fDirectorySize);
    ZipPut32(record + 16, fDirectoryOffset);
    fArchive->Write(record, 1, sizeof record);
    fArchive->Flush();
}

CZipWOLocalNamePath::CZipWOLocalNamePath(CZipWOFileSystem* fs) : fFS(fs) {
    if (fFS)
        fFS->Retain();
}

CZipWOLocalNamePath::CZipWOLocalNamePath(const CZipWOLocalNamePath& other) : CBasicPath(other), fFS(other.fFS) {
    if (fFS)
        fFS->Retain();
}

IFileStream* CZipWOLocalNamePath::OpenStream(char const*) {
    char* text = CreateUTF8PathBuffer(this);
    if (!text) {
        SetLastError(EINVAL);
        return nullptr;
    }
    int error = 0;
    IFileStream* stream = nullptr;
    try {
        // Turning the text into a std::string can throw as well, so the buffer is freed on both
        // ways out.
        stream = fFS->MakeMember(text, error);
    } catch (...) {
        QXFSFree(text);
        throw;
    }
    QXFSFree(text);
    if (!stream)
        SetLastError(error);
    return stream;
}

CZipWOBytes::CZipWOBytes(CChunkySoup* inner, CZipWOFileSystem* fs, CZipEntry* entry)
    : fInner(inner), fFS(fs), fEntry(entry) {
    fInner->Retain();
    fFS->Retain();
    fEntry->Retain();
}

unsigned long CZipWOBytes::ReadAt(long long offset, void* buffer, unsigned long length) {
    return fInner ? fInner->ReadAt(offset, buffer, length) : 0;
}

unsigned long CZipWOBytes::WriteAt(long long offset, void const* buffer, unsigned long length) {
    // A write that would cross the limit is refused whole, not cut: at offset 4294967290, 5 bytes
    // fit and 10 store nothing.
    if (!fInner || offset < 0 || static_cast<unsigned long long>(offset) + length > UINT32_MAX)
        return 0;
    return fInner->WriteAt(offset, buffer, length);
}

void CZipWOBytes::SetSize(long long size) {
    if (fInner && size >= 0 && size <= static_cast<long long>(UINT32_MAX))
        fInner->SetSize(size);
}

// Runs the write once. Close and the destructor may both come here, and the later call finds the
// fields null and answers the kept result, even if that was a failure.
int CZipWOBytes::Finish() {
    if (!fInner || !fFS || !fEntry)
        return fResult;
    fResult = fFS->WriteLocalFile(fInner, fEntry);
    CZipWOFileSystem* fs = fFS;
    QXFSReleaseObject(fInner);
    QXFSReleaseObject(fEntry);
    fInner = nullptr;
    fEntry = nullptr;
    fFS = nullptr;
    // This may be the last reference, and then the file system goes and writes its directory. So
    // it comes after the member is written and after the fields are cleared, with the pointer kept
    // in a local.
    fs->Release();
    return fResult;
}

int CZipWOFileStream::Close() {
    // fBytes has no reference of its own, so it must be used before the base's Close lets go of
    // the soup. Clearing it makes a second Close answer 0.
    int result = fBytes ? fBytes->Finish() : 0;
    fBytes = nullptr;
    CBasicStream::Close();
    return result;
}

IFileSystem* CreateFS_ZipWOFS(unsigned int, void* data) {
    if (!data)
        return nullptr;
    return new CZipWOFileSystem(static_cast<IFileStream*>(data));
}

}  // namespace qxfs_imp
