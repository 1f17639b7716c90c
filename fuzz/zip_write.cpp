// Members chosen by the input written through "zipw" (names, bytes and the order their
// streams finish), then read back through "zipr": every member the writer took reads back
// equal, and every name it refused is absent.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "qxfs/QXFS.h"
#include "qxfs/QXFSHandles.h"
#include "qxfs/ZipReadFS.h"
#include "qxfs/ZipWriteFS.h"

using namespace qxfs_imp;

namespace {

void Check(bool condition, char const* what) {
    if (!condition) {
        std::fprintf(stderr, "zip_write: %s\n", what);
        std::abort();
    }
}

// The name as the file system spells it once it is a path. Both lists are keyed by this text and
// not by the input's raw name. The buffer starts zeroed, so a path that copies nothing gives an
// empty string.
std::string PathText(IPath* path) {
    char text[600] = {};
    path->GetFS()->CopyPathToUTF8Bytes(path, sizeof text, nullptr, text);
    return text;
}

std::string ReadAll(IFileStream* stream) {
    std::string bytes;
    char buffer[4096];
    unsigned long got;
    while ((got = stream->Read(buffer, 1, sizeof buffer)) > 0)
        bytes.append(buffer, got);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qxfs_startup(nullptr);
    {
        size_t at = 0;
        // Past the end of the input every choice reads as 0, so callers need no bounds check of
        // their own.
        auto next = [&]() -> unsigned { return at < size ? data[at++] : 0; };
        std::map<std::string, std::string> written;
        std::vector<std::string> refused;

        QXFS_PRIVATE_FS* memory = qxfs_create_fs(kQXFSCode_Memory, nullptr);
        QXFSMemorySpec spec = {nullptr, 0};
        QXFS_PRIVATE_PATH* file = qxfs_create_path_internal(memory, kQXFSPathKind_Memo, &spec);
        QXFS_PRIVATE_STRM* archive = qxfs_fopen(file, "w+");
        IFileSystem* zip = ToFS(qxfs_create_fs(kQXFSCode_ZipWO, ToStream(archive)));
        Check(zip != nullptr, "no writer");
        std::vector<IFileStream*> open;
        // Each turn takes at least the name length byte, so the loop ends with the input, or
        // earlier once 64 names are recorded.
        while (at < size && written.size() + refused.size() < 64) {
            unsigned nameLength = next() % 24;
            std::string name;
            for (unsigned i = 0; i < nameLength && at < size; ++i) {
                char c = static_cast<char>(next());
                // The name travels as a C string, which a zero byte would cut short.
                name += c == '\0' ? '.' : c;
            }
            unsigned dataLength = next() | (next() << 8);
            std::string bytes;
            // A length larger than what is left is cut to the rest of the input: 1000 asked with
            // 10 bytes left gives a 10-byte member.
            for (unsigned i = 0; i < dataLength && at < size; ++i)
                bytes += static_cast<char>(data[at++]);
            IPath* path = zip->CreatePath(kQXFSPathKind_Char, const_cast<char*>(name.c_str()));
            std::string text = PathText(path);
            IFileStream* stream = path->OpenStream("w");
            if (stream) {
                Check(written.count(text) == 0, "a name written twice");
                Check(bytes.empty() || stream->Write(bytes.data(), 1, bytes.size()) == bytes.size(), "short write");
                // Recorded while the stream is still open, so several members can be unfinished at
                // once and finish in another order than they began.
                written[text] = bytes;
                open.push_back(stream);
            } else if (!written.count(text)) {
                // A refused name that was already written is left out, because the reader will
                // rightly find it.
                refused.push_back(text);
            }
            path->Release();
            // The input decides which open member finishes next.
            unsigned finish = next();
            // Bit 0 says whether a member finishes now, the higher bits which one. With three
            // open, 5 finishes the third (2 % 3 = 2) and 4 finishes none.
            if (!open.empty() && (finish & 1)) {
                size_t which = (finish >> 1) % open.size();
                Check(open[which]->Close() == 0, "member not written");
                open[which]->Release();
                open.erase(open.begin() + static_cast<long>(which));
            }
        }
        // These members get no Close, yet they are compared below like the rest, so releasing a
        // stream must complete its member too. Streams go before the writer, and the writer before
        // a reader is set on the same archive.
        for (IFileStream* stream : open)
            stream->Release();
        zip->Release();

        IFileSystem* reader = ToFS(qxfs_create_fs(kQXFSCode_ZipRO, ToStream(archive)));
        Check(reader != nullptr, "no reader");
        for (auto const& [name, bytes] : written) {
            IPath* path = reader->CreatePath(kQXFSPathKind_Char, const_cast<char*>(name.c_str()));
            IFileStream* stream = path->OpenStream("r");
            Check(stream != nullptr, "a written member does not open");
            Check(ReadAll(stream) == bytes, "a member reads back different");
            stream->Release();
            path->Release();
        }
        for (std::string const& name : refused) {
            // Looked up by the path text recorded at the refusal, so writer and reader are asked
            // about the same spelling.
            IPath* path = reader->CreatePath(kQXFSPathKind_Char, const_cast<char*>(name.c_str()));
            IFileStream* stream = path->OpenStream("r");
            Check(stream == nullptr, "a refused member is there");
            path->Release();
        }
        reader->Release();
        qxfs_release(archive);
        qxfs_release(file);
        qxfs_release(memory);
    }
    qxfs_shutdown();
    return 0;
}
