/*
 * Shows a file to the user, first in the document viewer over the window and, if that gives no
 * result, through a browser presenter that is registered at run time. Images are weighed against
 * the machine's memory before each of the two. The calling thread waits while the viewer is open,
 * and the viewer is made, shown and taken down on the main thread. The answer is 0 once either way
 * has worked.
 */
#include "Mobile/QXClient-iPhone/Classes/Saving/PreviewDocument.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/Saving/ModalScreen.h"
#include "Platform/UI/DocumentViewer.h"
#include "Platform/UI/Screens.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Runtime/Machines.h"

namespace Quarn {

namespace {

constexpr int kOutOfMemory = 2;
constexpr int kNotShown = 3;

std::atomic<uint32_t> gMemoryForTesting{0};

// The lock and the presenter are built at first use, so they are ready even for a caller that runs
// during static initialization.
std::mutex& PresenterLock() {
    static std::mutex lock;
    return lock;
}
PreviewBrowserPresenter& Presenter() {
    static PreviewBrowserPresenter presenter;
    return presenter;
}

// Judges by the name alone, without opening the file. An uncertain guess counts as no image, and
// the file is then not weighed.
bool IsImageName(const std::string& path) {
    gboolean uncertain = FALSE;
    gchar* type = g_content_type_guess(path.c_str(), nullptr, 0, &uncertain);
    const bool image = type && !uncertain &&
                       (g_content_type_is_a(type, "image/*") || g_str_has_prefix(type, "image/"));
    g_free(type);
    return image;
}

}  // namespace

void SetPreviewBrowserPresenter(PreviewBrowserPresenter presenter) {
    std::lock_guard<std::mutex> hold(PresenterLock());
    Presenter() = std::move(presenter);
}

// Zero goes back to the machine's own figure.
void SetPreviewMemoryForTesting(uint32_t mebibytes) { gMemoryForTesting.store(mebibytes); }

DBError PreviewDocument(ClientViewController* parent, const std::string& url) {
    DBError result(kNotShown);
    const uint32_t mebibytes = gMemoryForTesting.load() ? gMemoryForTesting.load() : Machine::GetPhysicalMemorySize();
    // Kept as a double because 4096 mebibytes are 4294967296 bytes, one more than a uint32_t
    // holds.
    const double memory = double(mebibytes) * 1048576.0;

    gchar* file = g_str_has_prefix(url.c_str(), "file:") ? g_filename_from_uri(url.c_str(), nullptr, nullptr) : nullptr;
    // Other schemes, and file URLs that give no local path, end here with kNotShown.
    if (!file) return result;
    const std::string path = file;
    g_free(file);

    // These stay 0 for anything but an image whose size could be read, so such files pass both
    // memory checks. An image of 4000 x 3000 weighs 384000000 bytes in the first; with 256
    // mebibytes the limit is 285212672, and the viewer is skipped.
    double width = 0, height = 0, size = 0;
    bool tryViewer = true;
    if (IsImageName(path)) {
        struct stat info {};
        int w = 0, h = 0;
        if (stat(path.c_str(), &info) == 0 && gdk_pixbuf_get_file_info(path.c_str(), &w, &h)) {
            size = double(info.st_size);
            width = w;
            height = h;
        }
        // Decoded at 32 bytes a pixel, as the platform's viewer is weighed.
        if (width * height * 4 * 8 > memory + 16777216.0) tryViewer = false;
    }

    if (tryViewer) {
        std::shared_ptr<Platform::UI::DocumentViewer> viewer;
        Platform::UI::WindowOverlay* shownIn = nullptr;
        const bool closed = RunModalScreen([&](Platform::UI::WindowOverlay& overlay, std::function<void()> done) {
            viewer = std::make_shared<Platform::UI::DocumentViewer>(path);
            if (viewer->kind() == Platform::UI::DocumentViewer::kNotShown) return false;
            viewer->onClose = done;
            overlay.Present(viewer->widget(), true);
            shownIn = &overlay;
            return true;
        });
        PerformOnMainThread([&] {
            if (!viewer) return;
            // Cleared before Dismiss, so that taking the viewer down cannot report a close again.
            // The widget belongs to the viewer, which is therefore released last.
            viewer->onClose = nullptr;
            if (shownIn) shownIn->Dismiss(viewer->widget());
            viewer.reset();
        }, true);
        if (closed) result = DBError(0);
    }

    if (result != 0) {
        // A lighter measure than the viewer's: the same 4000 x 3000 image in a 4000000 byte file
        // comes to 48000000, well under the 276824064 allowed at 256 mebibytes.
        if ((size + width * height) * 3 <= memory + 8388608.0) {
            PreviewBrowserPresenter presenter;
            {
                // The presenter is copied under the lock and called outside it, so it may take its
                // time or register another one without a deadlock.
                std::lock_guard<std::mutex> hold(PresenterLock());
                presenter = Presenter();
            }
            if (presenter && presenter(parent, url)) result = DBError(0);
        } else {
            result = DBError(kOutOfMemory);
        }
    }
    return result;
}

DBError PreviewDocument(ClientViewController* parent, const UniversalPath& path) {
    const std::string posix = StringWithUnistring(path.GetCommandLineFormat());
    // An empty or relative path gives no URI and ends as kNotShown. The URI's escapes are undone
    // again by the overload that takes the URL.
    gchar* uri = posix.empty() ? nullptr : g_filename_to_uri(posix.c_str(), nullptr, nullptr);
    if (!uri) return DBError(kNotShown);
    const std::string url = uri;
    g_free(uri);
    return PreviewDocument(parent, url);
}

}  // namespace Quarn
