// The platform layer of the virtual file system: standard I/O streams, positioned reads and
// writes, memory mappings and directory streams, with the platform's error numbers.
#include "qxfs/PosixFS.h"

#include <dirent.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "qxfs/CBasicStream.h"

namespace qxfs_imp {

namespace {

// The path's text from its file system, given back to the installed free routine.
class PathText {
public:
    explicit PathText(IPath* path) : fText(CreateUTF8PathBuffer(path)) {}
    ~PathText() { QXFSFree(fText); }
    PathText(const PathText&) = delete;
    PathText& operator=(const PathText&) = delete;
    char const* get() const { return fText; }

private:
    char* fText;
};

}  // namespace

IPath* CPosixFileSystem::CreatePath(unsigned int kind, void* data) {
    if (kind == kQXFSPathKind_Mmap) {
        if (!data)
            return nullptr;
        // The constructor copies the numbers and splits the path text, so the spec need not
        // outlive this call.
        return new CPosixMmapPath(this, *static_cast<QXFSMmapSpec*>(data));
    }
    if (kind == kQXFSPathKind_Char) {
        CPosixPath* path = new CPosixPath(this);
        try {
            // Null text adds nothing, which makes the same empty path as the Null kind. Splitting
            // can throw while strings are allocated, and the path is then released before the
            // exception goes on.
            InitBasicPathFromUTF8Bytes(path, static_cast<char const*>(data), '/');
        } catch (...) {
            path->Release();
            throw;
        }
        return path;
    }
    if (kind == kQXFSPathKind_Null)
        return new CPosixPath(this);
    return nullptr;
}

unsigned long CPosixFileSystem::CopyPathToUTF8Bytes(IPath* path, unsigned long bufferSize, unsigned long* needed,
                                                    void* buffer) const {
    return BasicCopyPathToUTF8Bytes(path, bufferSize, needed, buffer, '/');
}

IFileSystem* CreateFS_PosixFS(unsigned int, void*) { return new CPosixFileSystem; }

CPosixPath::CPosixPath(CPosixFileSystem* fs) : fFS(fs) {
    if (fFS)
        fFS->Retain();
}

// The copy takes a reference of its own; a member-wise copy would hold the pointer without one.
CPosixPath::CPosixPath(const CPosixPath& other) : CBasicPath(other), fFS(other.fFS) {
    if (fFS)
        fFS->Retain();
}

IFileStream* CPosixPath::OpenStream(char const* mode) {
    CPosixFileStream* stream = nullptr;
    SetLastError(CPosixFileStream::Create(this, mode, &stream));
    return stream;
}

// An iterator comes back even when the directory cannot be opened; its Read then answers null and
// its Close 1.
IDirIterator* CPosixPath::OpenDirectory() { return new CPosixDirIterator(this); }

int CPosixPath::RemoveFile() {
    PathText text(this);
    return text.get() ? ::unlink(text.get()) : -1;
}

int CPosixPath::CreateDir(unsigned short mode) {
    PathText text(this);
    return text.get() ? ::mkdir(text.get(), mode) : -1;
}

int CPosixPath::RemoveDir() {
    PathText text(this);
    return text.get() ? ::rmdir(text.get()) : -1;
}

CPosixMmapPath::CPosixMmapPath(CPosixFileSystem* fs, const QXFSMmapSpec& spec)
    : CPosixPath(fs), fLength(spec.length), fProtection(spec.protection), fOffset(spec.offset) {
    InitBasicPathFromUTF8Bytes(this, spec.path, '/');
}

// Builds a chain in which the stream keeps the soup and the soup keeps the file stream. The
// references held here are dropped at the end, so releasing the returned stream lets go of all
// three; when the mapping fails, dropping them closes the file.
IFileStream* CPosixMmapPath::OpenStream(char const* mode) {
    CPosixFileStream* file = nullptr;
    SetLastError(CPosixFileStream::Create(this, mode, &file));
    if (!file)
        return nullptr;
    // A length of 0 in the spec stands for the file's size at this moment.
    unsigned long length = fLength != 0 ? fLength : static_cast<unsigned long>(file->Length() < 0 ? 0 : file->Length());
    CPosixMmapSoup* soup = nullptr;
    SetLastError(CPosixMmapSoup::Create(file, length, fProtection, fOffset, &soup));
    IFileStream* stream = nullptr;
    if (soup) {
        try {
            stream = CBasicStream::Create(soup);
        } catch (const std::bad_alloc&) {
            SetLastError(12);
        }
        soup->Release();  // the stream holds it
    }
    file->Release();  // the soup holds it
    return stream;
}

CPosixFileSoup::~CPosixFileSoup() {
    // A soup made by CPosixFileStream does not own its descriptor: fclose closes it, and a second
    // close could hit a file that has since taken the number.
    if (fOwns && fDescriptor != -1)
        ::close(fDescriptor);
}

unsigned long CPosixFileSoup::ReadAt(long long offset, void* buffer, unsigned long length) {
    if (!buffer || length == 0) {
        SetLastError(EINVAL);
        return 0;
    }
    if (fDescriptor == -1) {
        SetLastError(EBADF);
        return 0;
    }
    // pread leaves the descriptor's own offset alone, so clones reading here do not disturb the
    // stdio stream's position. It may return fewer bytes than asked, and 0 at the end of the file
    // sets no error.
    ssize_t got = ::pread(fDescriptor, buffer, length, offset);
    if (got < 0) {
        SetLastError(errno);
        return 0;
    }
    return static_cast<unsigned long>(got);
}

unsigned long CPosixFileSoup::WriteAt(long long offset, void const* buffer, unsigned long length) {
    if (!buffer || length == 0) {
        SetLastError(EINVAL);
        return 0;
    }
    if (fDescriptor == -1) {
        SetLastError(EBADF);
        return 0;
    }
    ssize_t put = ::pwrite(fDescriptor, buffer, length, offset);
    if (put < 0) {
        SetLastError(errno);
        return 0;
    }
    return static_cast<unsigned long>(put);
}

long long CPosixFileSoup::GetSize() {
    if (fDescriptor == -1) {
        SetLastError(EBADF);
        return 0;
    }
    struct stat info;
    if (::fstat(fDescriptor, &info) != 0) {
        SetLastError(errno);
        return 0;
    }
    return info.st_size;
}

void CPosixFileSoup::SetSize(long long size) {
    if (fDescriptor == -1) {
        SetLastError(EBADF);
        return;
    }
    if (::ftruncate(fDescriptor, size) != 0)
        SetLastError(errno);
}

int CPosixFileSoup::Flush() {
    if (fDescriptor == -1) {
        SetLastError(EBADF);
        return -1;
    }
    // fsync covers bytes already handed to the system; those still in a stdio buffer need the
    // stream's Flush first.
    int result = ::fsync(fDescriptor);
    if (result == -1)
        SetLastError(errno);
    return result;
}

// A constructor cannot return a failure, so it leaves fFile null and the reason in the last error,
// which Create turns into a null stream and an error number.
CPosixFileStream::CPosixFileStream(IPath* path, char const* mode) {
    PathText text(path);
    if (!text.get()) {
        SetLastError(ENOMEM);
        return;
    }
    if (!mode) {
        SetLastError(EINVAL);
        return;
    }
    fFile = std::fopen(text.get(), mode);
    if (!fFile) {
        SetLastError(errno);
        return;
    }
    try {
        fFileSoup = CPosixFileSoup::Create(::fileno(fFile), false);
    } catch (const std::bad_alloc&) {
        std::fclose(fFile);
        fFile = nullptr;
        SetLastError(ENOMEM);
    }
}

int CPosixFileStream::Create(IPath* path, char const* mode, CPosixFileStream** out) {
    CPosixFileStream* stream;
    try {
        stream = new CPosixFileStream(path, mode);
    } catch (const std::bad_alloc&) {
        if (out)
            *out = nullptr;
        return ENOMEM;
    }
    int result = stream->GetLastError();
    if (!stream->fFile) {
        stream->Release();
        stream = nullptr;
    }
    if (out)
        *out = stream;
    else
        QXFSReleaseObject(stream);
    return result;
}

CPosixFileStream::~CPosixFileStream() {
    if (fFile) {
        // A clone may keep the soup beyond this stream, so the soup gives up the descriptor before
        // fclose frees its number.
        if (fFileSoup)
            fFileSoup->ForgetDescriptor();
        std::fclose(fFile);
    }
    QXFSReleaseObject(fFileSoup);
}

bool CPosixFileStream::NotOpen() {
    if (fFile)
        return false;
    SetLastError(EBADF);
    return true;
}

int CPosixFileStream::Fileno() { return fFile ? ::fileno(fFile) : -1; }

int CPosixFileStream::Close() {
    if (!fFile)
        return 0;
    // Clones over the descriptor must not reach whatever file takes its number next.
    if (fFileSoup)
        fFileSoup->ForgetDescriptor();
    // fclose ends the stream even when it reports an error, so fFile is cleared either way and the
    // destructor does not close it again.
    int result = std::fclose(fFile);
    fFile = nullptr;
    if (result != 0)
        SetLastError(errno);
    return result;
}

unsigned long CPosixFileStream::Read(void* buffer, unsigned long size, unsigned long count) {
    if (NotOpen())
        return 0;
    unsigned long bytes;
    if (size == 0 || count == 0 || __builtin_mul_overflow(size, count, &bytes))
        return 0;
    if (!buffer) {
        SetLastError(EINVAL);
        return 0;
    }
    size_t got = std::fread(buffer, size, count, fFile);
    // At the end of the file ferror is 0, so a short read there leaves the last error 0.
    if (got < count)
        SetLastError(std::ferror(fFile));
    return got;
}

unsigned long CPosixFileStream::Write(void const* buffer, unsigned long size, unsigned long count) {
    if (NotOpen())
        return 0;
    unsigned long bytes;
    if (size == 0 || count == 0 || __builtin_mul_overflow(size, count, &bytes))
        return 0;
    if (!buffer) {
        SetLastError(EINVAL);
        return 0;
    }
    // A full count can mean the bytes are still in the stdio buffer, so a write error may not show
    // before Flush or Close.
    size_t put = std::fwrite(buffer, size, count, fFile);
    if (put < count)
        SetLastError(std::ferror(fFile));
    return put;
}

int CPosixFileStream::Eof() {
    if (NotOpen())
        return 1;
    // feof turns true after a read has run into the end, whereas CBasicStream compares position
    // with length and reports it at once.
    return std::feof(fFile);
}

long long CPosixFileStream::Length() {
    if (NotOpen())
        return 0;
    // Bytes still in the stdio buffer are not in this size: after a write that extends the file,
    // it can lag until Flush.
    struct stat info;
    if (::fstat(::fileno(fFile), &info) != 0) {
        SetLastError(errno);
        return 0;
    }
    return info.st_size;
}

int CPosixFileStream::Flush() {
    if (NotOpen())
        return -1;
    int result = std::fflush(fFile);
    if (result == -1)
        SetLastError(errno);
    return result;
}

long long CPosixFileStream::Tell() {
    if (NotOpen())
        return -1;
    off_t position = ::ftello(fFile);
    if (position == -1)
        SetLastError(errno);
    return position;
}

int CPosixFileStream::Seek(long long offset, int whence) {
    if (NotOpen())
        return -1;
    int result = ::fseeko(fFile, offset, whence);
    if (result == -1)
        SetLastError(errno);
    return result;
}

void CPosixFileStream::Rewind() {
    if (NotOpen())
        return;
    // rewind answers nothing: its error number is the one it leaves, not an earlier call's.
    errno = 0;
    std::rewind(fFile);
    SetLastError(errno);
}

// The clone starts at position 0, whatever this stream's position, and works on the descriptor
// directly, so it does not see bytes waiting in the stdio buffer.
IFileStream* CPosixFileStream::CloneStream() { return CBasicStream::Create(fFileSoup); }

CPosixMmapSoup::CPosixMmapSoup(CPosixFileStream* stream, unsigned long length, int protection, long long offset)
    : fStream(stream) {
    if (!fStream)
        return;
    // Retained before the checks, so the destructor's release matches on the failing paths too.
    fStream->Retain();
    long long fileLength = fStream->Length();
    long long end;
    if (length > UINT32_MAX) {
        // The soup's size is 32 bits: a longer mapping would be read cut short.
        SetLastError(EOVERFLOW);
        return;
    }
    // The checks run left to right, so the sum is taken with a non-negative offset. Offset 4096
    // with length 8192 ends at 12288, which is refused for a file of 10000 bytes.
    if (offset < 0 || __builtin_add_overflow(offset, static_cast<long long>(length), &end) || end > fileLength) {
        // Bytes of a mapping past the end of its file fault when touched.
        SetLastError(EINVAL);
        return;
    }
    // MAP_SHARED carries writes through to the file. mmap itself refuses a length of 0 or an
    // offset that is not a multiple of the page size.
    void* mapping = ::mmap(nullptr, length, protection, MAP_SHARED, fStream->Fileno(), offset);
    if (mapping == MAP_FAILED) {
        SetLastError(errno);
        return;
    }
    // These are set on success alone: a non-null fData tells Create and the destructor that a
    // mapping exists.
    fData = static_cast<uint8_t*>(mapping);
    fSize = static_cast<uint32_t>(length);
    fWritable = (protection & PROT_WRITE) != 0;
}

int CPosixMmapSoup::Create(CPosixFileStream* stream, unsigned long length, int protection, long long offset,
                           CPosixMmapSoup** out) {
    CPosixMmapSoup* soup;
    try {
        soup = new CPosixMmapSoup(stream, length, protection, offset);
    } catch (const std::bad_alloc&) {
        if (out)
            *out = nullptr;
        return ENOMEM;
    }
    int result = soup->GetLastError();
    if (!soup->fData) {
        soup->Release();
        soup = nullptr;
    }
    if (out)
        *out = soup;
    else
        QXFSReleaseObject(soup);
    return result;
}

CPosixMmapSoup::~CPosixMmapSoup() {
    if (fData)
        ::munmap(fData, fSize);
    QXFSReleaseObject(fStream);
}

// Storing into a mapping without PROT_WRITE would fault, so the write is refused here with an
// error number.
bool CPosixMmapSoup::CanWrite() {
    if (fWritable)
        return true;
    SetLastError(EACCES);
    return false;
}

int CPosixMmapSoup::Flush() { return fData ? ::msync(fData, fSize, MS_SYNC) : 0; }

CPosixDirIterator::CPosixDirIterator(IPath* path) : fPath(path) {
    if (!fPath)
        return;
    // The path is kept because CreateSubPath clones it, even after Close.
    fPath->Retain();
    PathText text(fPath);
    if (text.get())
        fDir = ::opendir(text.get());
}

CPosixDirIterator::~CPosixDirIterator() {
    if (fDir)
        ::closedir(fDir);
    QXFSReleaseObject(fPath);
}

int CPosixDirIterator::Close() {
    if (!fDir)
        return 1;
    int result = ::closedir(fDir);
    fDir = nullptr;
    return result;
}

IDirEntry* CPosixDirIterator::Read() {
    if (!fDir)
        return nullptr;
    // The entry belongs to the directory stream; a later readdir or the closedir may overwrite or
    // free it. The end and a read error both give null.
    struct dirent* entry = ::readdir(fDir);
    return entry ? new CPosixDirent(entry) : nullptr;
}

void CPosixDirIterator::Rewind() {
    if (fDir)
        ::rewinddir(fDir);
}

void CPosixDirIterator::Seek(long position) {
    if (fDir)
        ::seekdir(fDir, position);
}

long CPosixDirIterator::Tell() const { return fDir ? ::telldir(fDir) : 0; }

IPath* CPosixDirIterator::CreateSubPath(char const* name) const {
    if (!fPath)
        return nullptr;
    IPath* sub = fPath->ClonePath();
    try {
        sub->AppendPathComponent(name);
    } catch (...) {
        sub->Release();
        throw;
    }
    return sub;
}

// Inode numbers are cut to their low 32 bits, so 2^32 + 5 reads as 5 and two files can share a
// number.
uint32_t CPosixDirent::GetIno() const { return fEntry ? static_cast<uint32_t>(fEntry->d_ino) : 0; }

// Some file systems leave d_type at DT_UNKNOWN, which is 0 too, so 0 does not prove that there is
// no entry.
uint8_t CPosixDirent::GetType() const { return fEntry ? fEntry->d_type : 0; }

char const* CPosixDirent::GetName() const { return fEntry ? fEntry->d_name : nullptr; }

}  // namespace qxfs_imp
