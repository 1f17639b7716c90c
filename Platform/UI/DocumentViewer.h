#pragma once
// The document viewer: a read-only screen showing a PDF's pages, a picture, or UTF-8 text
// of at most 8 MiB, with Done to close it. Nothing is handed to another program, and
// nothing in a document is run.

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <string>

namespace Quarn::Platform::UI {

class DocumentViewer {
public:
    enum Kind { kNotShown = 0, kPDF, kImage, kText };
    static constexpr int64_t kMaxTextBytes = 8 * 1024 * 1024;

    // Main thread. Loads the file; kind() tells whether it can be shown.
    explicit DocumentViewer(const std::string& path);
    ~DocumentViewer();
    DocumentViewer(const DocumentViewer&) = delete;
    DocumentViewer& operator=(const DocumentViewer&) = delete;

    Kind kind() const { return mKind; }
    // Null when the file cannot be shown.
    GtkWidget* widget() const { return mRoot; }
    int pageCount() const { return mPages; }
    // Told once, when Done (or Escape) closes the viewer.
    std::function<void()> onClose;
    void close();

private:
    bool LoadPDF(const std::string& path);
    bool LoadImage(const std::string& path);
    bool LoadText(const std::string& path);
    void Frame(GtkWidget* content, const std::string& title);

    Kind mKind = kNotShown;
    GtkWidget* mRoot = nullptr;
    GtkWidget* mDone = nullptr;
    GtkEventController* mKeys = nullptr;
    void* mDocument = nullptr;  // the PDF, while shown
    int mPages = 0;
    bool mClosed = false;
};

}  // namespace Quarn::Platform::UI
