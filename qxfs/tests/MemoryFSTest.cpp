// The memory back end: caller blocks and private buffers seen as files.
#include <cstring>
#include <string>
#include <vector>

#include "qxfs/CBasicPath.h"
#include "qxfs/MemoryFS.h"
#include "qxfs/tests/QXFSTestSupport.h"

using namespace qxfs_imp;
using namespace qxfs_test;

namespace {

class MemoryFS : public Started {
protected:
    void SetUp() override {
        Started::SetUp();
        fFS.reset(qxfs_create_fs(kQXFSCode_Memory, nullptr));
    }
    void TearDown() override {
        // The file system is released before the base class tears down, the reverse of the order
        // in SetUp.
        fFS.reset();
        Started::TearDown();
    }
    PathRef Path(void* data, uint32_t size) {
        // The spec lives only until this function returns, while the tests go on using the path,
        // so nothing may rely on its address later.
        QXFSMemorySpec spec = {data, size};
        return PathRef(qxfs_create_path_internal(fFS.get(), kQXFSPathKind_Memo, &spec));
    }
    FSRef fFS;
};

std::string Text(QXFS_PRIVATE_PATH* path) {
    char* text = CreateUTF8PathBuffer(ToPath(path));
    std::string out = text ? text : "<none>";
    QXFSFree(text);
    return out;
}

}  // namespace

TEST_F(MemoryFS, APathNamesItsBlockByAddress) {
    // The address is made up and must never be opened as a stream; the test only looks at how the
    // path is named.
    PathRef path = Path(reinterpret_cast<void*>(0x1234), 10);
    ASSERT_NE(path, nullptr);
    // The last component is the address in upper-case hexadecimal, padded with zeros to at least
    // eight digits.
    EXPECT_EQ(Text(path.get()), "__mem/ptr32/00001234");
    unsigned long needed = 0;
    ToFS(fFS.get())->CopyPathToUTF8Bytes(ToPath(path.get()), 0, &needed, nullptr);
    // "__mem/ptr32/00001234" is 5 + 1 + 5 + 1 + 8 = 20 characters, and the terminator makes 21.
    EXPECT_EQ(needed, 21u);
    IPath* p = ToPath(path.get());
    EXPECT_EQ(p->CountPathComponents(), 3u);
    EXPECT_EQ(p->GetPathComponentLengthAt(2), 8u);
    EXPECT_EQ(p->GetPathComponentAt(3), nullptr);
    EXPECT_EQ(p->GetPathComponentLengthAt(3), 0u);
    EXPECT_STREQ(p->GetLastPathComponent(), "00001234");
    // Appending with the directory flag set has no effect either, so IsDirectory stays false
    // below.
    qxfs_path_append_component(path.get(), "more", true);
    qxfs_path_remove_last_component(path.get());
    EXPECT_EQ(Text(path.get()), "__mem/ptr32/00001234") << "the path does not change";
    EXPECT_FALSE(p->IsDirectory());
    EXPECT_EQ(p->OpenDirectory(), nullptr);
    EXPECT_EQ(p->RemoveFile(), 0);
    // A 64-bit address keeps all its digits, so two blocks never share a name.
    PathRef wide = Path(reinterpret_cast<void*>(0x7FFF12345678ULL), 10);
    EXPECT_EQ(Text(wide.get()), "__mem/ptr32/7FFF12345678");
    EXPECT_EQ(ToPath(wide.get())->GetPathComponentLengthAt(2), 12u);
    PathRef clone(qxfs_path_clone(wide.get()));
    EXPECT_EQ(Text(clone.get()), "__mem/ptr32/7FFF12345678");
    // This back end makes no path from characters, and the memory kind needs a spec; both cases
    // answer null instead of an empty path.
    EXPECT_EQ(qxfs_create_path_internal(fFS.get(), kQXFSPathKind_Char, const_cast<char*>("a")), nullptr);
    EXPECT_EQ(qxfs_create_path_internal(fFS.get(), kQXFSPathKind_Memo, nullptr), nullptr);
}

TEST_F(MemoryFS, CallerMemoryIsWrittenInPlaceAndPrivateBuffersGrow) {
    std::vector<uint8_t> block(100, 0);
    // Twice the size of the block, with a different value in every byte, so that a write cut at
    // 100 or landing in the wrong place shows.
    std::vector<uint8_t> two(200);
    for (size_t i = 0; i < two.size(); ++i)
        two[i] = uint8_t(i);
    struct Case {
        const char* name;
        void* data;
        unsigned long stored;
        long long lengthAfter;
    };
    // A null address and one with all bits set both ask for a private buffer, which starts at the
    // given 100 bytes and grows to 200. Caller memory stays at 100, so half of the write is
    // refused there.
    const Case cases[] = {{"caller memory", block.data(), 100, 100},
                          {"null pointer", nullptr, 200, 200},
                          {"all bits set", reinterpret_cast<void*>(~uintptr_t(0)), 200, 200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PathRef path = Path(c.data, 100);
        StreamRef stream(qxfs_fopen(path.get(), "ignored"));
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(ToStream(stream.get())->Length(), 100);
        EXPECT_EQ(qxfs_fwrite(two.data(), 1, 200, stream.get()), c.stored);
        EXPECT_EQ(ToStream(stream.get())->Length(), c.lengthAfter);
        qxfs_frewind(stream.get());
        std::vector<uint8_t> back(300);
        // Asks for more than any case holds, so the count returned shows where the stored bytes
        // end.
        EXPECT_EQ(qxfs_fread(back.data(), 1, 300, stream.get()), c.stored);
        EXPECT_TRUE(std::equal(back.begin(), back.begin() + c.stored, two.begin()));
    }
    // The write went straight into the caller's vector, without a copy or a flush, and holds the
    // first 100 bytes of `two`.
    EXPECT_TRUE(std::equal(block.begin(), block.end(), two.begin()));
}

TEST_F(MemoryFS, EachOpenOfAPathWithoutAnAddressHasItsOwnBuffer) {
    PathRef path = Path(nullptr, 16);
    StreamRef first(qxfs_fopen(path.get(), "r"));
    StreamRef second(qxfs_fopen(path.get(), "r"));
    EXPECT_NE(ToStream(first.get())->GetFileObject(), ToStream(second.get())->GetFileObject());
    EXPECT_EQ(ToStream(first.get())->GetFileObject()->GetRetainCount(), 1) << "the stream holds the only reference";
    EXPECT_EQ(qxfs_fwrite("first", 1, 5, first.get()), 5u);
    // Both writes are done before the first stream is read; with a shared buffer it would read
    // back "other".
    EXPECT_EQ(qxfs_fwrite("other", 1, 5, second.get()), 5u);
    qxfs_frewind(first.get());
    // The sixth byte stays zero and ends the string for the comparison.
    char buffer[6] = {};
    EXPECT_EQ(qxfs_fread(buffer, 1, 5, first.get()), 5u);
    EXPECT_STREQ(buffer, "first");
}
