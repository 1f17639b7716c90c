/*
 * Turns the directory of a zip archive into an indexed list of entries and answers lookups by
 * name, path and local header offset. SeedEntries looks for the end record and walks the central
 * records; without an end record ScanEntries walks forward from offset zero and inflates members
 * whose headers carry no sizes. Both build entries through CZipEntry::Create and hand them to
 * AddEntry, which takes its own reference and fills the indexes. The indexes hold slot numbers
 * into one vector, so a slot must keep its number once it is given out. Iterators refer to the
 * list's containers directly and need the list to outlive them.
 */
#include "qxfs/ZipDirectory.h"

#include <zlib.h>

#include <cstring>
#include <new>

#include "qxfs/ByteSoups.h"
#include "qxfs/CBasicPath.h"
#include "qxfs/CBasicStream.h"
#include "qxfs/ZipFilters.h"

namespace qxfs_imp {

namespace {

// Whether `length` bytes from `position` lie inside a soup of `size` bytes.
bool Inside(long long size, long long position, long long length) {
    // Testing position <= size first keeps the subtraction from going negative, and no sum is
    // formed that could overflow. With size 100 and position 90, a length of 10 passes and 11
    // fails.
    return position >= 0 && length >= 0 && position <= size && length <= size - position;
}

// A short read counts as failure; a zero length succeeds without touching the soup.
bool ReadExactly(IByteSoup* soup, long long position, void* buffer, unsigned long length) {
    return length == 0 || soup->ReadAt(position, buffer, length) == length;
}

// A name field read as stored, up to its first zero byte.
bool ReadName(IByteSoup* soup, long long position, unsigned long length, std::string& out) {
    out.clear();
    if (length == 0)
        return true;
    out.resize(length);
    if (!ReadExactly(soup, position, out.data(), length))
        return false;
    // The string's own terminator bounds strlen. Five stored bytes 'a', 'b', 0, 'x', 'y' become
    // "ab", while callers still advance by the stored length of five.
    out.resize(std::strlen(out.c_str()));
    return true;
}

// An output that keeps nothing: it counts and checks what the recovery scan inflates.
class CCountingSink : public CBasicStream {
public:
    CCountingSink() : CBasicStream(nullptr) {}
    unsigned long Write(void const* buffer, unsigned long size, unsigned long count) override {
        unsigned long bytes = size * count;
        // Returning 0 makes InflateZipDeflate see a short write and stop, so a member that
        // inflates to more than 1 GiB ends the recovery scan. Exactly 1 GiB is still accepted.
        if (fCount + bytes > kLimit)
            return 0;
        fCount += bytes;
        // The checksum runs over the inflated bytes across calls, starting from zero as zlib
        // expects, and is later compared with the data descriptor.
        fCRC = static_cast<uint32_t>(crc32(fCRC, static_cast<Bytef const*>(buffer), static_cast<uInt>(bytes)));
        return count;
    }

    static constexpr unsigned long long kLimit = 1ull << 30;
    unsigned long long fCount = 0;
    uint32_t fCRC = 0;
};

}  // namespace

// "a/b.txt" gives "b.txt"; a name that ends in '/' gives an empty string.
std::string GetBaseName(std::string name) {
    size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// An empty name is refused too. Components are compared whole, so "a/../b" is refused while "a..b"
// and "..." pass.
bool IsSafeZipName(std::string const& name) {
    if (name.empty() || name[0] == '/')
        return false;
    size_t start = 0;
    for (;;) {
        size_t slash = name.find('/', start);
        // The last component has no slash after it and ends at the end of the name. It is tested
        // before the loop returns true, so "x/.." is refused in the second round.
        size_t end = slash == std::string::npos ? name.size() : slash;
        if (end - start == 2 && name[start] == '.' && name[start + 1] == '.')
            return false;
        if (slash == std::string::npos)
            return true;
        start = slash + 1;
    }
}

// The caller owns the one reference of the returned entry. A record that fails to read gives null,
// and an exception from the string copies releases the half-filled entry before it travels on.
CZipEntry* CZipEntry::Create(IFileStream* archive, long position, bool central) {
    IByteSoup* soup = archive ? archive->GetFileObject() : nullptr;
    if (!soup)
        return nullptr;
    CZipEntry* entry = new CZipEntry;
    try {
        if (!entry->Read(soup, position, central)) {
            entry->Release();
            return nullptr;
        }
    } catch (...) {
        entry->Release();
        throw;
    }
    return entry;
}

// A null name becomes an empty one. fIndex stays -1, so GetIno reports 4294967295 for such an
// entry until AddEntry gives it a slot.
CZipEntry* CZipEntry::Create(char const* name, unsigned char type) {
    CZipEntry* entry = new CZipEntry;
    try {
        entry->fName = name ? name : "";
        entry->fBaseName = GetBaseName(entry->fName);
        entry->fType = type;
    } catch (...) {
        entry->Release();
        throw;
    }
    return entry;
}

// Fills the entry from the fixed header first, then from the name and comment behind it. It works
// on a fresh entry that Create drops on false, so fields set before a failure are not seen by
// callers.
bool CZipEntry::Read(IByteSoup* soup, long long position, bool central) {
    long long size = soup->GetSize();
    fIndex = -1;
    // Positions are kept as int32_t, so a record that starts beyond 2,147,483,647 is not read.
    if (position < 0 || position > INT32_MAX)
        return false;
    fRecordPosition = static_cast<int32_t>(position);
    unsigned long headerSize = central ? kZipCentralHeaderSize : kZipLocalHeaderSize;
    // Sized for the longer central header of 46 bytes; a local header fills only the first 30.
    unsigned char h[kZipCentralHeaderSize];
    if (!Inside(size, position, headerSize) || !ReadExactly(soup, position, h, headerSize))
        return false;
    if (ZipGet32(h) != (central ? kZipCentralSignature : kZipLocalSignature))
        return false;
    // The fields from "version needed" on lie alike in both records.
    unsigned char const* f = central ? h + 6 : h + 4;
    // Offsets count from "version needed": the flags lie at byte 8 of a central record and at byte
    // 6 of a local one, and f + 2 reaches both.
    fFlags = ZipGet16(f + 2);
    fMethod = ZipGet16(f + 4);
    fCRC = ZipGet32(f + 10);
    fCompressedSize = ZipGet32(f + 14);
    fUncompressedSize = ZipGet32(f + 18);
    unsigned long nameLength = ZipGet16(f + 22);
    unsigned long extraLength = ZipGet16(f + 24);
    // A local header has no comment field; the bytes at f + 26 already belong to its name.
    unsigned long commentLength = central ? ZipGet16(f + 26) : 0;
    fType = fCompressedSize != 0 ? 8 : 4;
    uint32_t offset = central ? ZipGet32(h + 42) : static_cast<uint32_t>(position);
    // All bits set in a size or offset is the format's mark that the real value lies in a zip64
    // extra field. An offset above INT32_MAX is treated alike because fLocalHeaderOffset could not
    // hold it: 0x80000000 sets fZip64 and stores -1, which AddEntry keeps out of the local-header
    // index.
    fZip64 = fCompressedSize == UINT32_MAX || fUncompressedSize == UINT32_MAX || offset == UINT32_MAX;
    if (offset > static_cast<uint32_t>(INT32_MAX))
        fZip64 = true;
    fLocalHeaderOffset = fZip64 ? -1 : static_cast<int32_t>(offset);
    // Three 16-bit lengths add up to at most 196,605, and the whole stretch is checked at once
    // before a byte of it is read.
    long long variable = static_cast<long long>(nameLength) + extraLength + commentLength;
    if (!Inside(size, position + headerSize, variable))
        return false;
    if (!ReadName(soup, position + headerSize, nameLength, fName))
        return false;
    fBaseName = GetBaseName(fName);
    // The comment follows both name and extra field: with a 5-byte name and 10 extra bytes in a
    // central record it starts at position + 46 + 15.
    if (!ReadName(soup, position + headerSize + nameLength + extraLength, commentLength, fComment))
        return false;
    long long length = headerSize + variable;
    if (!central) {
        // A local header with a data descriptor carries no sizes: its data's length is
        // found by the scan (ScanEntries), not taken from the header.
        if ((fFlags & 0x08) == 0) {
            // With the sizes known, a local record's length includes its data, so ScanEntries can
            // step straight to the next signature. A 5-byte name, no extra field and 100 data
            // bytes make 30 + 5 + 100 = 135. With flag 0x08 set the length stops where the data
            // starts.
            if (!Inside(size, position + length, fCompressedSize))
                return false;
            length += fCompressedSize;
        }
    }
    fRecordLength = static_cast<int32_t>(length);
    return true;
}

// Tries the cheap case first, an end record without a comment in the last 22 bytes, and reads the
// larger window only when that misses.
long FindZipDirectoryTrailerRecord(IFileStream* archive) {
    IByteSoup* soup = archive ? archive->GetFileObject() : nullptr;
    if (!soup)
        return -1;
    long long size = soup->GetSize();
    if (size < static_cast<long long>(kZipEndRecordSize))
        return -1;
    unsigned char word[4];
    long long direct = size - kZipEndRecordSize;
    if (ReadExactly(soup, direct, word, 4) && ZipGet32(word) == kZipEndSignature)
        return static_cast<long>(direct);
    // Behind a comment: the record nearest the end within the window a comment allows.
    long long windowStart = size > static_cast<long long>(kZipEndSearchWindow) ? size - kZipEndSearchWindow : 0;
    unsigned long windowLength = static_cast<unsigned long>(size - windowStart);
    // When this allocation fails the answer is -1, the same as for an archive without an end
    // record, and SeedEntries then falls back to the scan.
    unsigned char* window = static_cast<unsigned char*>(QXFSAllocate(windowLength));
    if (!window)
        return -1;
    // A comment may itself hold the signature: the record whose comment reaches exactly to
    // the end of the archive is the real one; without such a record, the nearest the end.
    long found = -1;
    long nearest = -1;
    if (ReadExactly(soup, windowStart, window, windowLength)) {
        // Starting 22 bytes before the window's end leaves room for a whole record, so the comment
        // length at i + 20 can be read without another check. Going downwards makes the first hit
        // the one nearest the end.
        for (long long i = static_cast<long long>(windowLength) - kZipEndRecordSize; i >= 0; --i) {
            if (ZipGet32(window + i) != kZipEndSignature)
                continue;
            if (nearest < 0)
                nearest = static_cast<long>(windowStart + i);
            // In a window of 100 bytes, a record at 70 with a comment length of 8 gives 70 + 22 +
            // 8 = 100 and is taken.
            if (i + static_cast<long long>(kZipEndRecordSize) + ZipGet16(window + i + 20) ==
                static_cast<long long>(windowLength)) {
                found = static_cast<long>(windowStart + i);
                break;
            }
        }
    }
    if (found < 0)
        found = nearest;
    QXFSFree(window);
    return found;
}

// A null from the installed routine becomes an exception, so Create does not return null.
void* CZipList::operator new(size_t size) {
    void* block = QXFSAllocate(size);
    if (!block)
        throw std::bad_alloc();
    return block;
}

void CZipList::operator delete(void* block) noexcept { QXFSFree(block); }

// Gives back the one reference AddEntry took for each slot.
CZipList::~CZipList() {
    for (CZipEntry* entry : fIndex.entries)
        QXFSReleaseObject(entry);
}

// Reports no error: when a record cannot be read the walk stops, and the entries added before it
// stay in the list.
void CZipList::SeedEntries(IFileStream* archive) {
    IByteSoup* soup = archive ? archive->GetFileObject() : nullptr;
    if (!soup)
        return;
    long end = FindZipDirectoryTrailerRecord(archive);
    if (end < 0) {
        ScanEntries(archive);
        return;
    }
    unsigned char record[kZipEndRecordSize];
    if (!ReadExactly(soup, end, record, kZipEndRecordSize))
        return;
    // The record count is a 16-bit field, so this walk lists at most 65,535 members.
    unsigned long total = ZipGet16(record + 10);
    long long position = ZipGet32(record + 16);
    for (unsigned long i = 0; i < total; ++i) {
        // Central records lie before the end record; one that is not whole there, or
        // lacks its signature, ends the directory.
        if (position >= end)
            return;
        CZipEntry* entry = CZipEntry::Create(archive, static_cast<long>(position), true);
        if (!entry)
            return;
        // Create checked the record only against the archive's size; this keeps its name, extra
        // field and comment from running into the end record.
        if (position + entry->fRecordLength > end) {
            entry->Release();
            return;
        }
        // The step is taken before the name is judged, so a left-out member is passed over and the
        // walk goes on behind it.
        position += entry->fRecordLength;
        try {
            if (IsSafeZipName(entry->fName))
                AddEntry(entry);
        } catch (...) {
            entry->Release();
            throw;
        }
        // AddEntry retained the entry for the list, so the reference from Create is dropped here
        // whether the entry was listed or not.
        entry->Release();
    }
}

// Expects an archive with a file object, which SeedEntries has already checked. Each record must
// begin exactly where the one before it ended; the first signature it does not know ends the scan
// and keeps what was found so far.
void CZipList::ScanEntries(IFileStream* archive) {
    IByteSoup* soup = archive->GetFileObject();
    long long size = soup->GetSize();
    long long position = 0;
    for (;;) {
        unsigned char word[4];
        if (!Inside(size, position, 4) || !ReadExactly(soup, position, word, 4))
            return;
        uint32_t signature = ZipGet32(word);
        long long next;
        if (signature == kZipLocalSignature) {
            CZipEntry* entry = CZipEntry::Create(archive, static_cast<long>(position), false);
            if (!entry)
                return;
            bool sound = true;
            if (entry->fFlags & 0x08) {
                // No sizes in the header: only a deflate stream says where it ends, and
                // the descriptor after it must agree with what it held.
                long long data = position + entry->fRecordLength;
                // Other methods give no sign of where their data ends, so such a member without
                // sizes ends the scan.
                sound = entry->fMethod == 8 && data <= size;
                if (sound) {
                    CByteRangeSoup* window = CByteRangeSoup::Create(soup, data, size - data);
                    // Both pointers start as null so that the handler can release whatever had
                    // been created when the exception came.
                    CBasicStream* input = nullptr;
                    InflateOutcome outcome;
                    CCountingSink* sink = nullptr;
                    try {
                        input = CBasicStream::Create(window);
                        sink = new CCountingSink;
                        // The data's length is unknown, so all the rest of the archive is offered;
                        // inflating stops at the final deflate block and outcome.consumed then
                        // gives the real length.
                        unsigned long count = static_cast<unsigned long>(size - data);
                        outcome = InflateZipDeflate(input, count, sink, nullptr);
                    } catch (...) {
                        QXFSReleaseObject(input);
                        QXFSReleaseObject(sink);
                        window->Release();
                        throw;
                    }
                    unsigned char d[16];
                    long long after = data + static_cast<long long>(outcome.consumed);
                    // The descriptor's signature is optional, so only the 12 bytes of the shorter
                    // form are required at first. They are read as 16 only when they begin with
                    // the signature.
                    sound = outcome.ended && Inside(size, after, 12) && ReadExactly(soup, after, d, 12);
                    unsigned long skip = 12;
                    if (sound && ZipGet32(d) == kZipDescriptorSignature) {
                        sound = Inside(size, after, 16) && ReadExactly(soup, after, d, 16);
                        skip = 16;
                    }
                    unsigned char const* fields = skip == 16 ? d + 4 : d;
                    if (sound)
                        sound = ZipGet32(fields) == sink->fCRC && ZipGet32(fields + 4) == outcome.consumed &&
                                ZipGet32(fields + 8) == sink->fCount;
                    if (sound) {
                        // The comparisons above were made against 32-bit fields, so these casts
                        // lose nothing.
                        entry->fCRC = sink->fCRC;
                        entry->fCompressedSize = static_cast<uint32_t>(outcome.consumed);
                        entry->fUncompressedSize = static_cast<uint32_t>(sink->fCount);
                        // Read derived the type from the header's size field, so it is worked out
                        // again from the measured size.
                        entry->fType = outcome.consumed != 0 ? 8 : 4;
                        // The length so far covered only header, name and extra field. At position
                        // 0 with 35 such bytes, 100 bytes of data and a 16-byte descriptor it
                        // becomes 151, where the next record is expected.
                        entry->fRecordLength =
                            static_cast<int32_t>(entry->fRecordLength + outcome.consumed + skip);
                    }
                    input->Release();
                    sink->Release();
                    window->Release();
                }
            }
            // Without a confirmed length the start of the next record is unknown, so the scan
            // cannot skip this member and go on.
            if (!sound) {
                entry->Release();
                return;
            }
            next = position + entry->fRecordLength;
            try {
                if (IsSafeZipName(entry->fName))
                    AddEntry(entry);
            } catch (...) {
                entry->Release();
                throw;
            }
            entry->Release();
        } else if (signature == kZipCentralSignature) {
            unsigned char h[kZipCentralHeaderSize];
            if (!Inside(size, position, kZipCentralHeaderSize) || !ReadExactly(soup, position, h, sizeof h))
                return;
            // Central records are stepped over, since in a scan the entries come from local
            // headers. The three lengths are those of name, extra field and comment.
            next = position + kZipCentralHeaderSize + ZipGet16(h + 28) + ZipGet16(h + 30) + ZipGet16(h + 32);
        } else if (signature == kZipEndSignature) {
            unsigned char h[kZipEndRecordSize];
            if (!Inside(size, position, kZipEndRecordSize) || !ReadExactly(soup, position, h, sizeof h))
                return;
            // The scan continues behind the end record and its comment, so records that follow it
            // are still read.
            next = position + kZipEndRecordSize + ZipGet16(h + 20);
        } else if (signature == kZipDescriptorSignature) {
            // Reached when a descriptor follows a member whose header did give its sizes; the
            // length is that of the form with a signature.
            next = position + 16;
        } else {
            return;
        }
        // The position must grow in each round, or the loop would not end. A position past the
        // archive's end is caught by the check at the top.
        if (next <= position)
            return;
        position = next;
    }
}

// A later entry with the same name takes over the slot of the earlier one. Slot numbers held in
// the other indexes therefore stay right, but a pointer obtained earlier from a Find method may be
// left dangling, as those are not retained.
void CZipList::AddEntry(CZipEntry* entry) {
    entry->Retain();
    auto named = fIndex.names.find(entry->fName);
    int32_t index;
    if (named != fIndex.names.end()) {
        index = named->second;
        CZipEntry* old = fIndex.entries[index];
        if (old->fLocalHeaderOffset >= 0) {
            auto local = fIndex.localOffsets.find(old->fLocalHeaderOffset);
            // Another entry may since have claimed the same offset; its mapping must stay, so only
            // one that still points to this slot is erased.
            if (local != fIndex.localOffsets.end() && local->second == index)
                fIndex.localOffsets.erase(local);
        }
        fIndex.entries[index] = entry;
        old->Release();
    } else {
        index = static_cast<int32_t>(fIndex.entries.size());
        try {
            fIndex.entries.push_back(entry);
            fIndex.names.emplace(entry->fName, index);
        } catch (...) {
            // If push_back itself threw, the size still equals index and there is nothing to
            // remove. If the name index threw, the new slot is taken out again so that no slot is
            // left without a name.
            if (fIndex.entries.size() > static_cast<size_t>(index))
                fIndex.entries.pop_back();
            entry->Release();
            throw;
        }
    }
    entry->fIndex = index;
    // When two entries give the same offset, the later one is found by it.
    if (entry->fLocalHeaderOffset >= 0)
        fIndex.localOffsets[entry->fLocalHeaderOffset] = index;

    // Every directory the name implies is listed, with or without a record of its own.
    CBasicStringPath* path = CBasicStringPath::Create(entry->fName.c_str(), '/');
    try {
        // The count is taken once because the path shrinks in the loop. For "a/b/c.txt" in slot 5,
        // "c.txt" is listed with 5 under its parent, then "b" with -1, then "a" with -1 under "/".
        unsigned long k = path->CountPathComponents();
        for (unsigned long step = 0; step < k; ++step) {
            std::string child = path->GetLastPathComponent();
            path->RemoveLastPathComponent();
            std::string parent = path->CountPathComponents() == 0 ? "/" : path->CopyPathToUTF8Bytes('/');
            auto& children = fIndex.directories[parent];
            int32_t value = step == 0 ? index : -1;
            // An index may replace -1, but nothing replaces an index. The result is the same
            // whether a directory's own record comes before or after the members inside it.
            auto existing = children.find(child);
            if (existing == children.end())
                children.emplace(child, value);
            else if (existing->second == -1 && value != -1)
                existing->second = value;
        }
    } catch (...) {
        path->Release();
        throw;
    }
    path->Release();
}

// The match is exact on the stored name, so "docs" does not find "docs/".
CZipEntry* CZipList::FindEntryByName(std::string const& name) const {
    auto found = fIndex.names.find(name);
    return found == fIndex.names.end() ? nullptr : fIndex.entries[found->second];
}

// The buffer comes from the library's allocator and must go back through QXFSFree, also when
// building the lookup string throws.
CZipEntry* CZipList::FindEntry(IPath* path) const {
    char* text = CreateUTF8PathBuffer(path);
    if (!text)
        return nullptr;
    CZipEntry* entry = nullptr;
    try {
        entry = FindEntryByName(text);
    } catch (...) {
        QXFSFree(text);
        throw;
    }
    QXFSFree(text);
    return entry;
}

CZipEntry* CZipList::FindEntryByLocalOffset(int32_t offset) const {
    auto found = fIndex.localOffsets.find(offset);
    return found == fIndex.localOffsets.end() ? nullptr : fIndex.entries[found->second];
}

// Gives null for a path that no entry has implied as a directory; a list without entries has no
// directories at all, not even "/".
IDirIterator* CZipList::CreateIterator(IPath* path) {
    char* text = CreateUTF8PathBuffer(path);
    if (!text)
        return nullptr;
    auto found = fIndex.directories.end();
    try {
        found = fIndex.directories.find(text);
    } catch (...) {
        QXFSFree(text);
        throw;
    }
    QXFSFree(text);
    if (found == fIndex.directories.end())
        return nullptr;
    return new CZipDirIterator(fIndex.entries, found->second, path);
}

// Both containers are held by reference, not copied. Children come out in the map's byte order of
// names, not in archive order.
CZipDirIterator::CZipDirIterator(std::vector<CZipEntry*> const& entries,
                                 std::map<std::string, int32_t> const& children, IPath* directory)
    : fEntries(entries), fChildren(children), fPosition(children.begin()), fDirectory(directory) {
    if (fDirectory)
        fDirectory->Retain();
}

// The caller owns a reference either way: a listed entry is retained, while a directory known only
// by implication gets a new entry at each reading.
IDirEntry* CZipDirIterator::Read() {
    if (fPosition == fChildren.end())
        return nullptr;
    auto current = fPosition;
    if (current->second >= 0) {
        CZipEntry* entry = fEntries[current->second];
        entry->Retain();
        ++fPosition;
        return entry;
    }
    CZipEntry* directory = CZipEntry::Create(current->first.c_str(), 4);
    // Advancing only after the entry exists means that a failed allocation leaves the iterator on
    // the same child.
    ++fPosition;
    return directory;
}

IPath* CZipDirIterator::CreateSubPath(char const* name) const {
    if (!fDirectory)
        return nullptr;
    // The name is appended to a clone because fDirectory must stay unchanged for later calls.
    IPath* path = fDirectory->ClonePath();
    path->AppendPathComponent(name);
    return path;
}

}  // namespace qxfs_imp
