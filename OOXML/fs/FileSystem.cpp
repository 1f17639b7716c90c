/*
 * Mounts a zip package through qxfs and hands out paths into it. The constructor starts the
 * library, opens the file as a stream and lays an archive over it, read-only or write-only;
 * getRoot gives the first Dir, from which further paths are derived by cloning and appending. A
 * Dir or File owns one reference to its path and releases it when destroyed, so it can outlive the
 * FileSystem object.
 */
#include "OOXML/fs/FileSystem.h"

#include <cstring>

#include "qxfs/QXFS.h"
#include "qxfs/QXFSHandles.h"

namespace fs {

struct FileSystem::Impl {
    QXFS_PRIVATE_PATH* path = nullptr;
    QXFS_PRIVATE_FS* base = nullptr;
    QXFS_PRIVATE_FS* archive = nullptr;
};

namespace {

constexpr unsigned char kCompoundSignature[9] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 0x00};

// The length test comes first because size() - length would wrap for a shorter text. Case counts:
// "A.XLSX" does not end with ".xlsx".
bool EndsWith(std::string const& text, char const* tail) {
    size_t length = std::strlen(tail);
    return text.size() >= length && text.compare(text.size() - length, length, tail) == 0;
}

}  // namespace

// Reads from the current position and leaves the stream advanced, so the caller must rewind. A
// stream with fewer bytes than the signature gives false.
bool StreamHasBIFFHeaderHere(QXFS_PRIVATE_STRM* stream) {
    unsigned char head[sizeof kCompoundSignature];
    return qxfs_fread(head, 1, sizeof head, stream) == sizeof head &&
           std::memcmp(head, kCompoundSignature, sizeof head) == 0;
}

FileSystem::FileSystem(std::string const& text, bool write) : fImpl(std::make_unique<Impl>()) {
    qxfs_startup(nullptr);
    Impl& impl = *fImpl;
    // Every failure lets go of what it took, the start-up included: a constructor that
    // throws has no destructor to do it.
    auto fail = [&](QXFS_PRIVATE_STRM* stream) {
        qxfs_release(stream);
        qxfs_release(impl.path);
        qxfs_release(impl.base);
        impl.path = nullptr;
        impl.base = nullptr;
        qxfs_shutdown();
    };
    impl.base = qxfs_create_fs(kQXFSCode_Base, nullptr);
    if (!impl.base)
        return;
    impl.path = qxfs_create_path_internal(impl.base, kQXFSPathKind_Char, const_cast<char*>(text.c_str()));
    QXFS_PRIVATE_STRM* stream = nullptr;
    if (!write) {
        QXFSMmapSpec spec = {text.c_str(), 0, 1, 0};
        QXFS_PRIVATE_PATH* mapped = qxfs_create_path_internal(impl.base, kQXFSPathKind_Mmap, &spec);
        // The mapped path is tried first and the plain one is the fallback, so a failure is
        // reported with the plain path's error.
        stream = qxfs_fopen(mapped, "r");
        qxfs_release(mapped);
        if (!stream)
            stream = qxfs_fopen(impl.path, "r");
        if (!stream) {
            // Read before fail(), which releases the path that holds the error.
            int error = qxfs_get_last_error(impl.path);
            fail(nullptr);
            throw FileSystemException("File system error.", error);
        }
        if (StreamHasBIFFHeaderHere(stream)) {
            fail(stream);
            throw UnsupportedFileException("Unsupported file type.", EndsWith(text, ".xlsx") ? 1 : 2);
        }
        // The signature check consumed the first bytes; the archive needs the stream from its
        // start.
        qxfs_frewind(stream);
        impl.archive = qxfs_create_fs(kQXFSCode_ZipRO, qxfs_imp::ToStream(stream));
    } else {
        stream = qxfs_fopen(impl.path, "w+");
        if (!stream) {
            int error = qxfs_get_last_error(impl.path);
            fail(nullptr);
            throw FileSystemException("File system error.", error);
        }
        impl.archive = qxfs_create_fs(kQXFSCode_ZipWO, qxfs_imp::ToStream(stream));
    }
    qxfs_release(stream);  // the archive keeps it
}

FileSystem::~FileSystem() {
    qxfs_release(fImpl->archive);
    qxfs_release(fImpl->path);
    qxfs_release(fImpl->base);
    qxfs_shutdown();
}

Dir FileSystem::getRoot() const {
    // Without an archive the root is the path of the file itself.
    if (fImpl->archive)
        return Dir(qxfs_create_path_internal(fImpl->archive, kQXFSPathKind_Null, nullptr));
    return Dir(qxfs_path_clone(fImpl->path));
}

// Copies share one path and add a reference; the constructor from a raw path takes over the
// caller's reference instead.
Dir::Dir(Dir const& other) : fPath(other.fPath) { qxfs_retain(fPath); }

Dir::~Dir() { qxfs_release(fPath); }

Dir Dir::getSubdir(std::string const& name) const {
    // Appending changes a path in place, so it is done on a clone and this directory stays as it
    // was.
    QXFS_PRIVATE_PATH* path = qxfs_path_clone(fPath);
    qxfs_path_append_component(path, name.c_str(), true);
    return Dir(path);
}

File Dir::getFile(std::string const& name) const {
    QXFS_PRIVATE_PATH* path = qxfs_path_clone(fPath);
    qxfs_path_append_component(path, name.c_str(), false);
    return File(path);
}

// buffer is declared before out, so it exists when the stream is given its address and is
// destroyed after it.
struct File::Record {
    explicit Record(QXFS_PRIVATE_PATH* p) : path(p), out(&buffer) {}
    ~Record() { qxfs_release(path); }
    QXFS_PRIVATE_PATH* path;
    qxfs_adapt::streambuf buffer;
    std::ostream out;
};

File::File(QXFS_PRIVATE_PATH* path) : fRecord(new Record(path)) {}

// The path is shared, but the copy gets a buffer and stream of its own. Record does not retain,
// hence the call here.
File::File(File const& other) : fRecord(new Record(other.fRecord->path)) { qxfs_retain(fRecord->path); }

File::~File() { delete fRecord; }

QXFS_PRIVATE_PATH* File::getQXFSPath() const { return fRecord->path; }

Dir File::getParentDir() const {
    QXFS_PRIVATE_PATH* path = qxfs_path_clone(fRecord->path);
    qxfs_path_remove_last_component(path);
    return Dir(path);
}

}  // namespace fs
