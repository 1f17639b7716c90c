#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "DBEngine/Values/DBBinaryData.h"
#include "DBEngine/Values/DBData.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/Session/ClientSession.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Clipboard.h"
#include "Support/Text/Text.h"
// Last: it brings the X headers, whose macros clash with the names above.
#include "Mobile/QXClient-iPhone/Classes/Dialogs/tests/AlertFixture.h"

namespace Quarn {
namespace {

// A 40 x 30 picture in a format gdk-pixbuf writes ("png", "jpeg", "tiff").
std::string Picture(const char* format) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 40, 30);
    gdk_pixbuf_fill(pixbuf, 0x3366CCFF);
    gchar* buffer = nullptr;
    gsize size = 0;
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, format, nullptr, nullptr));
    std::string bytes(buffer, size);
    g_free(buffer);
    g_object_unref(pixbuf);
    return bytes;
}

// The smallest GIF: one white pixel, written byte by byte.
const std::string kGIF("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00,"
                       "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
                       43);

bool IsPNG(const std::string& b) { return b.size() > 8 && b.compare(0, 4, "\x89PNG") == 0; }
bool IsJPEG(const std::string& b) { return b.size() > 3 && b.compare(0, 3, "\xff\xd8\xff") == 0; }

std::string Stream(const DBBinaryData& container, QuadChar type) {
    ByteBuffer* buffer = nullptr;
    if (container.GetData(type, buffer) != 0 || !buffer) return {};
    std::string bytes(buffer->GetLength(), '\0');
    buffer->Get(bytes.data(), 0, uint32_t(bytes.size()));
    return bytes;
}

// The session's clipboard against the display's, with xclip as the other program.
class ClientSessionPasteboardTest : public AlertWindowTest {
protected:
    void SetUp() override {
        AlertWindowTest::SetUp();
        if (IsSkipped()) return;
        char pattern[] = "/tmp/qx-pasteboard-XXXXXX";
        ASSERT_NE(g_mkdtemp(pattern), nullptr);
        mRoot = pattern;
    }
    void TearDown() override {
        if (!mRoot.empty()) {
            // Taking the clipboard back lets a serving xclip end.
            Platform::UI::Clipboard::General().setString("");
            Platform::UI::RunPending();
            RunShell("rm -rf '" + mRoot + "'");
        }
        AlertWindowTest::TearDown();
    }
    // Runs a shell line while the main loop answers the display's clipboard requests.
    void RunShell(const std::string& line) {
        const char* argv[] = {"sh", "-c", line.c_str(), nullptr};
        GPid pid;
        bool done = false;
        ASSERT_TRUE(g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                                  GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr, &pid,
                                  nullptr));
        g_child_watch_add(pid, [](GPid p, int, gpointer d) { *static_cast<bool*>(d) = true, g_spawn_close_pid(p); }, &done);
        Platform::UI::RunUntil([&] { return done; }, 20000);
    }
    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = mRoot + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    // Another program puts bytes of a type on the clipboard and keeps serving them.
    // offered: the type as this display's clipboard names it.
    void OtherProgramCopies(const std::string& mime, const std::string& bytes, const std::string& offered = "") {
        const std::string path = Write("in", bytes);
        const int32_t before = Platform::UI::Clipboard::General().changeCount();
        RunShell("xclip -selection clipboard -t '" + mime + "' -i '" + path + "'");
        const std::string type = offered.empty() ? mime : offered;
        Platform::UI::RunUntil([&] {
            auto& board = Platform::UI::Clipboard::General();
            return board.changeCount() != before && board.hasType(type.c_str());
        }, 5000);
    }
    // What another program reads from the clipboard as the type.
    std::string OtherProgramPastes(const std::string& mime) {
        const std::string path = mRoot + "/out";
        RunShell("xclip -selection clipboard -t '" + mime + "' -o > '" + path + "'");
        return ReadFile(path);
    }
    void PutPicture(QuadChar type, const std::string& bytes) {
        DBData& scrap = *mSession.GetScrap();
        scrap.Clear();
        DBBinaryData* container = scrap.GetBinaryData(true);
        const unsigned char size[4] = {0, 40, 0, 30};
        container->Add(QuadChar::kType_SIZE, 4, size);
        container->Add(type, (unsigned long)bytes.size(), bytes.data());
    }
    std::string mRoot;
    ClientSession mSession;
};

TEST_F(ClientSessionPasteboardTest, PicturesCopiedElsewhereBecomeContainers) {
    const std::string png = Picture("png");
    OtherProgramCopies("image/png", png);
    mSession.SyncWithPasteboard();
    const DBBinaryData* container = mSession.GetScrap()->GetBinaryData();
    ASSERT_TRUE(container);
    EXPECT_EQ(Stream(*container, QuadChar::kType_SIZE), std::string("\x00\x28\x00\x1e", 4));
    EXPECT_EQ(Stream(*container, QuadChar::kType_PNG), png);
    EXPECT_TRUE(IsJPEG(Stream(*container, QuadChar::kType_JPEG)));

    OtherProgramCopies("image/jpeg", Picture("jpeg"));
    mSession.SyncWithPasteboard();
    container = mSession.GetScrap()->GetBinaryData();
    ASSERT_TRUE(container);
    EXPECT_EQ(Stream(*container, QuadChar::kType_SIZE), std::string("\x00\x28\x00\x1e", 4));
    EXPECT_EQ(container->GetIndex(QuadChar::kType_PNG), -1);
    EXPECT_TRUE(IsJPEG(Stream(*container, QuadChar::kType_JPEG)));
}

TEST_F(ClientSessionPasteboardTest, CopiedPicturesReachOtherPrograms) {
    // JPEG bytes go as they are; TIFF becomes JPEG, GIF becomes PNG.
    const std::string jpeg = Picture("jpeg");
    PutPicture(QuadChar::kType_JPEG, jpeg);
    mSession.UpdatePasteboard();
    EXPECT_EQ(OtherProgramPastes("image/jpeg"), jpeg);

    PutPicture(QuadChar::kType_TIFF, Picture("tiff"));
    mSession.UpdatePasteboard();
    EXPECT_TRUE(IsJPEG(OtherProgramPastes("image/jpeg")));

    PutPicture(QuadChar::kType_GIFf, kGIF);
    mSession.UpdatePasteboard();
    EXPECT_TRUE(IsPNG(OtherProgramPastes("image/png")));

    // A picture that cannot be decoded falls back to the text.
    PutPicture(QuadChar::kType_TIFF, "not a picture");
    mSession.UpdatePasteboard();
    EXPECT_FALSE(Platform::UI::Clipboard::General().hasType("image/jpeg"));
}

TEST_F(ClientSessionPasteboardTest, TextComesInWithCarriageReturnsAndCopiedTextStays) {
    OtherProgramCopies("UTF8_STRING", "first line\nsecond\r\nthird", "text/plain;charset=utf-8");
    mSession.SyncWithPasteboard();
    EXPECT_EQ(StringWithDBData(*mSession.GetScrap()), "first line\rsecond\rthird");

    // Text copied here goes out as text; pasting here again leaves the clipboard alone.
    ASSERT_TRUE(mSession.PutTextToScrap(Text(GetUnistringValue("Résumé")), nullptr, 0));
    EXPECT_EQ(mSession.GetPasteboardChangeCount(), Platform::UI::Clipboard::General().changeCount());
    EXPECT_EQ(OtherProgramPastes("UTF8_STRING"), "Résumé");
    mSession.GetScrap()->SetAsText(std::string("kept"), Locale(Locale::kSystem), kDBText);
    mSession.SyncWithPasteboard();
    EXPECT_EQ(StringWithDBData(*mSession.GetScrap()), "kept");
}

}  // namespace
}  // namespace Quarn
