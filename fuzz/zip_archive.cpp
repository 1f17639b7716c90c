// Bytes taken as a zip archive: every directory listed from the root down, every member
// opened by name and again by its local-header offset, and read to its end. Whatever the
// bytes, nothing is read outside them and a member reads as many bytes as it says.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "qxfs/QXFS.h"
#include "qxfs/QXFSHandles.h"
#include "qxfs/ZipReadFS.h"

using namespace qxfs_imp;

namespace {

// The text goes to stderr before the abort, so a crash report tells which rule was broken.
void Check(bool condition, char const* what) {
    if (!condition) {
        std::fprintf(stderr, "zip_archive: %s\n", what);
        std::abort();
    }
}

// Counts the bytes actually delivered. With an element size of 1 the result of Read is a byte
// count, and 0 ends the loop.
unsigned long long ReadToEnd(IFileStream* stream) {
    unsigned long long total = 0;
    char buffer[4096];
    unsigned long got;
    while ((got = stream->Read(buffer, 1, sizeof buffer)) > 0)
        total += got;
    return total;
}

// Releases each iterator, entry and child path it obtains; the directory path stays the caller's.
// A path that gives no iterator is passed over.
void Walk(IFileSystem* fs, IPath* directory, int depth) {
    IDirIterator* it = directory->OpenDirectory();
    if (!it)
        return;
    while (IDirEntry* entry = it->Read()) {
        IPath* child = it->CreateSubPath(entry->GetName());
        if (child) {
            bool isDirectory = entry->GetType() == 4;
            // The archive decides how deep directories nest, so the recursion is bounded: the root
            // is depth 0 and nothing below depth 64 is listed. An entry with an empty name is not
            // descended into.
            if (isDirectory && depth < 64 && entry->GetName()[0] != '\0') {
                child->SetIsDirectory(true);
                Walk(fs, child, depth + 1);
                // The same path object is opened as a member next, directories included, so the
                // mark must not outlast the listing.
                child->SetIsDirectory(false);
            }
            {
                IFileStream* stream = child->OpenStream("r");
                if (stream) {
                    long long length = stream->Length();
                    // A negative length fails as well: -1 becomes the largest unsigned value,
                    // which no count of bytes read will equal.
                    Check(ReadToEnd(stream) == static_cast<unsigned long long>(length), "short member");
                    int32_t offset = stream->Fileno();
                    IPath* byOffset = fs->CreatePath(kQXFSPathKind_Long, &offset);
                    IFileStream* again = byOffset ? byOffset->OpenStream("r") : nullptr;
                    if (again) {
                        // The offset path may open nothing. When it does open, only the sign of
                        // the length is checked, not equality with the first stream.
                        Check(again->Length() >= 0, "negative length");
                        ReadToEnd(again);
                        again->Release();
                    }
                    QXFSReleaseObject(byOffset);
                    stream->Release();
                }
            }
            child->Release();
        }
        entry->Release();
    }
    it->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qxfs_startup(nullptr);
    {
        std::vector<uint8_t> bytes(data, data + size);
        QXFS_PRIVATE_FS* memory = qxfs_create_fs(kQXFSCode_Memory, nullptr);
        // The spec points into the vector, which therefore has to outlive the path and everything
        // opened from it. Empty input is a null pointer with size 0.
        QXFSMemorySpec spec = {bytes.empty() ? nullptr : bytes.data(), static_cast<uint32_t>(bytes.size())};
        QXFS_PRIVATE_PATH* path = qxfs_create_path_internal(memory, kQXFSPathKind_Memo, &spec);
        QXFS_PRIVATE_STRM* archive = qxfs_fopen(path, "r");
        if (archive) {
            QXFS_PRIVATE_FS* zip = qxfs_create_fs(kQXFSCode_ZipRO, ToStream(archive));
            // Bytes that make no archive are an ordinary outcome, and only the releases below
            // remain.
            if (zip) {
                IPath* root = ToFS(zip)->CreatePath(kQXFSPathKind_Char, const_cast<char*>(""));
                if (root) {
                    Walk(ToFS(zip), root, 0);
                    root->Release();
                }
                qxfs_release(zip);
            }
            qxfs_release(archive);
        }
        qxfs_release(path);
        qxfs_release(memory);
    }
    qxfs_shutdown();
    return 0;
}
