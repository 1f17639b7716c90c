// The document preview over the test window: a PDF written by cairo, text and a desktop
// entry shown read-only (nothing in them run), closed with Done pressed through xdotool;
// pictures weighed against the device's memory (a seam) from their headers alone, going to
// the web browser's half or refused; the mail composer and the viewer as pictures.
#include <gtest/gtest.h>

#include <cairo-pdf.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Mobile/QXClient-iPhone/Classes/Saving/PreviewDocument.h"
#include "Platform/UI/DocumentViewer.h"
#include "Platform/UI/MailComposer.h"
#include "Platform/UI/Snapshot.h"
#include "Mobile/QXClient-iPhone/Classes/Dialogs/tests/AlertFixture.h"

namespace Quarn {
namespace {

namespace fs = std::filesystem;
using namespace AlertKeys;

std::string Golden(const std::string& name) {
    const char* source = std::getenv("QX_SOURCE_DIR");
    return std::string(source ? source : ".") + "/Mobile/QXClient-iPhone/Classes/Saving/tests/golden/" + name;
}

void Put32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += char((v >> shift) & 0xFF);
}

std::string Chunk(const std::string& type, const std::string& data) {
    std::string out;
    Put32(out, uint32_t(data.size()));
    const std::string body = type + data;
    out += body;
    Put32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
    return out;
}

// A PNG of the size given in a file of about `bytes` bytes (a text chunk pads it) whose
// pixels are mostly missing: the weighing reads only its header.
std::string SizedPng(uint32_t width, uint32_t height, size_t bytes) {
    std::string header;
    Put32(header, width);
    Put32(header, height);
    header += std::string("\x08\x06\x00\x00\x00", 5);
    const std::string zeros(1000, '\0');
    std::string packed(compressBound(uLong(zeros.size())), '\0');
    uLongf packedSize = uLongf(packed.size());
    compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(zeros.data()),
             uLong(zeros.size()));
    packed.resize(packedSize);
    std::string png = "\x89PNG\r\n\x1a\n" + Chunk("IHDR", header);
    png += Chunk("tEXt", "pad" + std::string(1, '\0') + std::string(bytes > 200 ? bytes - 200 : 0, 'x'));
    png += Chunk("IDAT", packed) + Chunk("IEND", "");
    return png;
}

class PreviewDocumentTest : public AlertWindowTest {
protected:
    void SetUp() override {
        AlertWindowTest::SetUp();
        if (IsSkipped()) return;
        char pattern[] = "/tmp/qxpreviewXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        mFolder = pattern;
    }
    void TearDown() override {
        if (!IsSkipped()) {
            SetPreviewBrowserPresenter(nullptr);
            SetPreviewMemoryForTesting(0);
            std::error_code ignored;
            fs::remove_all(mFolder, ignored);
        }
        AlertWindowTest::TearDown();
    }
    std::string Url(const std::string& name) const { return "file://" + mFolder + "/" + name; }
    // A PDF of pages drawn by cairo, each with a numbered band.
    void MakePDF(const std::string& name, int pages) {
        cairo_surface_t* surface = cairo_pdf_surface_create((mFolder + "/" + name).c_str(), 300, 400);
        cairo_t* cr = cairo_create(surface);
        for (int page = 0; page < pages; ++page) {
            cairo_set_source_rgb(cr, 0.2, 0.4 + 0.1 * page, 0.8);
            cairo_rectangle(cr, 20, 20, 260, 80);
            cairo_fill(cr);
            cairo_set_source_rgb(cr, 0, 0, 0);
            cairo_move_to(cr, 30, 160);
            cairo_set_font_size(cr, 24);
            cairo_show_text(cr, ("Page " + std::to_string(page + 1)).c_str());
            cairo_show_page(cr);
        }
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    // Snapshots the topmost presented view once shown, then lets xdotool press its button.
    std::string mFolder;
};

TEST_F(PreviewDocumentTest, APDFIsShownUntilDone) {
    MakePDF("Pages.pdf", 3);
    std::string compared = "not shown";
    guint probe = g_timeout_add(50, +[](gpointer d) -> gboolean {
        auto* out = static_cast<std::string*>(d);
        Platform::UI::WindowOverlay* overlay = InputAlertView::PresentingOverlay();
        GtkWidget* top = overlay ? overlay->Topmost() : nullptr;
        if (!top || gtk_widget_get_width(top) <= 0) return G_SOURCE_CONTINUE;
        // The pages drawn once.
        for (int i = 0; i < 5; ++i) g_main_context_iteration(nullptr, FALSE);
        cairo_surface_t* image = Platform::UI::SnapshotView(top);
        *out = image ? Platform::UI::CompareWithGolden(image, Golden("viewer-pdf.png")) : "no picture";
        if (image) cairo_surface_destroy(image);
        return G_SOURCE_REMOVE;
    }, &compared);
    AlertInput input(mWindow, {Press("Done")});
    EXPECT_EQ(int(PreviewDocument(nullptr, Url("Pages.pdf"))), 0);
    g_source_remove(probe);
    EXPECT_EQ(input.Answered(), 1u);
    EXPECT_EQ(compared, "");
    EXPECT_EQ(mOverlay->PresentedCount(), 0u);
}

// Text is shown as text: a desktop entry whose command would leave a mark is shown and
// never run.
TEST_F(PreviewDocumentTest, TextIsShownAndNeverRun) {
    const std::string mark = mFolder + "/ran";
    std::ofstream(mFolder + "/Launcher.desktop") << "[Desktop Entry]\nType=Application\nName=x\nExec=touch " << mark
                                                 << "\n";
    std::ofstream(mFolder + "/Notes.txt") << "\xEF\xBB\xBF" "first line\nsecond line\n";
    for (const char* name : {"Launcher.desktop", "Notes.txt"}) {
        AlertInput input(mWindow, {Press("Done")});
        EXPECT_EQ(int(PreviewDocument(nullptr, Url(name))), 0) << name;
        ASSERT_EQ(input.Answered(), 1u) << name;
    }
    EXPECT_FALSE(fs::exists(mark));
    Platform::UI::DocumentViewer viewer(mFolder + "/Notes.txt");
    EXPECT_EQ(viewer.kind(), Platform::UI::DocumentViewer::kText);
    // Over the text limit, or not UTF-8: not shown.
    std::ofstream(mFolder + "/Big.txt") << std::string(Platform::UI::DocumentViewer::kMaxTextBytes + 1, 'a');
    std::ofstream(mFolder + "/Latin.txt") << "caf\xE9";
    EXPECT_EQ(Platform::UI::DocumentViewer(mFolder + "/Big.txt").kind(), Platform::UI::DocumentViewer::kNotShown);
    EXPECT_EQ(Platform::UI::DocumentViewer(mFolder + "/Latin.txt").kind(), Platform::UI::DocumentViewer::kNotShown);
}

// The memory weighing on a device of 128 MiB: 4,000 × 3,000 pixels skip the viewer and go
// to the browser (given the 2,000,000-byte file); 10,000 × 10,000 in 5,000,000 bytes are
// too large for both; a type nothing shows goes to the browser; an address that is no
// file shows nothing.
TEST_F(PreviewDocumentTest, PicturesAreWeighedAgainstTheMemory) {
    SetPreviewMemoryForTesting(128);
    std::ofstream(mFolder + "/Wide.png", std::ios::binary) << SizedPng(4000, 3000, 2000000);
    std::ofstream(mFolder + "/Huge.png", std::ios::binary) << SizedPng(10000, 10000, 5000000);
    std::ofstream(mFolder + "/Data.bin", std::ios::binary) << std::string(1000, '\x01');
    std::vector<std::string> asked;
    EXPECT_EQ(int(PreviewDocument(nullptr, Url("Wide.png"))), 3) << "no browser yet";
    SetPreviewBrowserPresenter([&asked](ClientViewController*, const std::string& url) {
        asked.push_back(url);
        return true;
    });
    EXPECT_EQ(int(PreviewDocument(nullptr, Url("Wide.png"))), 0);
    EXPECT_EQ(int(PreviewDocument(nullptr, Url("Huge.png"))), 2);
    EXPECT_EQ(int(PreviewDocument(nullptr, Url("Data.bin"))), 0);
    EXPECT_EQ(int(PreviewDocument(nullptr, std::string("http://example.org/a.pdf"))), 3);
    EXPECT_EQ(asked, (std::vector<std::string>{Url("Wide.png"), Url("Data.bin")}));
    EXPECT_EQ(mOverlay->PresentedCount(), 0u);
}

// The composer as the user meets it, with an attachment.
TEST_F(PreviewDocumentTest, TheComposerLooksRight) {
    Platform::UI::MailComposer::Message message;
    message.to = "a@example.org; b@example.org";
    message.subject = "Copy of the file";
    message.body = "Here it is.";
    message.attachmentPath = mFolder + "/Shell Copy.qx7";
    Platform::UI::MailComposer composer(message);
    mOverlay->Present(composer.widget(), false);
    Platform::UI::RunUntil([&] { return gtk_widget_get_width(composer.widget()) > 0; });
    // Addressed already, the keyboard goes to the text.
    GtkRoot* root = gtk_widget_get_root(composer.widget());
    ASSERT_NE(root, nullptr);
    GtkWidget* focus = gtk_root_get_focus(root);
    ASSERT_NE(focus, nullptr);
    EXPECT_STREQ(gtk_widget_get_name(focus), "MailBody");
    // The picture without the caret, whose blinking no picture can pin down.
    gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(focus), FALSE);
    // (which lays the text out anew: a few frames)
    const gint64 until = g_get_monotonic_time() + 300000;
    Platform::UI::RunUntil([&] { return g_get_monotonic_time() > until; });
    cairo_surface_t* image = Platform::UI::SnapshotView(composer.widget());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(Platform::UI::CompareWithGolden(image, Golden("composer.png")), "");
    cairo_surface_destroy(image);
    const Platform::UI::MailComposer::Message shown = composer.message();
    EXPECT_EQ(shown.to, message.to);
    EXPECT_EQ(shown.body, message.body);
    mOverlay->Dismiss(composer.widget());

    // Not addressed yet, it goes to the recipients.
    Platform::UI::MailComposer blank(Platform::UI::MailComposer::Message{});
    mOverlay->Present(blank.widget(), false);
    Platform::UI::RunUntil([&] { return gtk_widget_get_width(blank.widget()) > 0; });
    for (int i = 0; i < 5; ++i) g_main_context_iteration(nullptr, FALSE);
    focus = gtk_root_get_focus(gtk_widget_get_root(blank.widget()));
    ASSERT_NE(focus, nullptr);
    GtkWidget* entry = gtk_widget_get_ancestor(focus, GTK_TYPE_ENTRY);
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(gtk_widget_get_name(entry), "MailTo");
    mOverlay->Dismiss(blank.widget());
}

}  // namespace
}  // namespace Quarn
