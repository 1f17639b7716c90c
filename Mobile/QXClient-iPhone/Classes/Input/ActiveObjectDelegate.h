#pragma once
// The active object's companion on the main thread: the value-list picker's data source
// and delegate, and the date picker's target. Titles of rows near the visible ones are
// fetched on the engine thread and cached; a choice is applied there by the engine's
// value-list rules.
//
// Threads: the fetch window is written on the main thread and read on the engine thread.
// Work posted across finds its object again by the window and the focused object's index,
// so a hop that outlives the focus does nothing.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "Platform/Image/ImageEncoder.h"
#include "Support/Text/unistring.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkFileChooserNative GtkFileChooserNative;
typedef struct _cairo_surface cairo_surface_t;

namespace Quarn {

class ActiveObject;
class ContainerActions;
class DBValueList;
class ValueListPicker;
namespace Platform::UI {
class DateTimePicker;
class TextViewEditController;
}

class ActiveObjectDelegate {
public:
    explicit ActiveObjectDelegate(ActiveObject& owner);
    ~ActiveObjectDelegate();

    // The picker over the owner's rows (main thread).
    std::unique_ptr<ValueListPicker> MakeValueListPicker();
    // The date picker of the mode, its changes sent to the engine thread (main thread).
    std::unique_ptr<Platform::UI::DateTimePicker> MakeDatePicker(int mode);

    // Main thread.
    void bindRow(ValueListPicker& picker, GtkWidget* cell, long row);
    void didSelectRow(long row);
    // The fetch window: ten rows beyond each edge of the shown ones.
    void saveVisibleRows(const ValueListPicker& picker);
    // Asks the engine thread for the titles the window holds and nothing has yet.
    void fetchWindow(const ValueListPicker& picker);
    void reloadValueListItem(long row);
    void datePickerValueChanged();
    void datePickerSetDate(Platform::UI::DateTimePicker& picker);

    // Engine thread.
    void cacheValueListItem(long row);
    void selectValueListItem(long row);
    void datePickerValueChangedEngine(double millis);
    // Main thread (the engine thread waiting): the text editor of a free value for the
    // other-value row, or of the custom list's values for the edit-list row.
    void editFieldValue();
    void editValueListValues();
    // Main thread: the editor's answer (none: cancelled).
    void textEditCompleted(const std::optional<std::string>& text);
    // Engine thread: the free value into the field; the edited list stored.
    void textEditCompletedOnEngineThread(const std::string& text);
    void valueListEditCompletedOnEngineThread(const std::optional<std::string>& text);
    bool editing() const { return mEditor != nullptr; }

    // ---- a container field's actions ----
    // The actions panel, its buttons wired to the actions below (main thread).
    std::unique_ptr<ContainerActions> MakeContainerActions();
    // Shows, hides and places the buttons by the window's commands; true when at least one
    // is offered (main thread, in a tick).
    bool layoutContainerActionContents(ContainerActions& actions, int orientation);
    // Engine thread: enables or disables the panel's buttons.
    void setInputPanelEnabled(bool enabled);
    // Main thread: the photo from a file, the camera's view, the signature pad, and the
    // export of the contents.
    void chooseExistingMedia();
    void captureMedia();
    void captureSignature();
    void openMedia();
    void emailMedia();
    // Main thread: the chooser's answer (none: cancelled, nothing stored).
    void filePicked(const std::optional<std::string>& path);
    // Engine thread: the file read and decoded within the picture limits, then stored
    // JPEG-only as "kPhotoName"; a file that is too large or no picture gets an alert.
    void insertPhotoFromFile(const std::string& path);
    // Engine thread: the picture stored as the field's value (jpegOnly: no "PNG " stream);
    // takes the caller's reference. A refused change goes to the session's error handler.
    void insertImage(cairo_surface_t* image, const unistring& name, bool jpegOnly);
    void insertJPEGImage(cairo_surface_t* image, const unistring& name) { insertImage(image, name, true); }
    void insertSignature(cairo_surface_t* image);
    // Engine thread: a camera photo (borrowed) scaled by the quality, drawn upright, stored.
    void processAndInsertPhoto(cairo_surface_t* photo, Platform::Image::Orientation orientation, unsigned quality);
    bool choosing() const { return mFileChooser != nullptr; }
    // Files larger than this are refused before they are read.
    static constexpr uint64_t kMaxPhotoFileBytes = uint64_t(256) << 20;

    long firstVisibleRow() const { return mFirstVisible.load(); }
    long lastVisibleRow() const { return mLastVisible.load(); }
    // Titles fetched on the engine thread since start (tests).
    static long FetchCount();

private:
    // Runs the work on the engine thread with the owner, if it still has the focus then.
    void OnEngine(std::function<void(ActiveObject&)> work) const;
    // The same, kept apart from this delegate: it may be called after the delegate is gone
    // (by a pad presented over the window), and then finds the focused object again.
    std::function<void(std::function<void(ActiveObject&)>)> EnginePoster() const;
    void OnMain(std::function<void(ActiveObject&)> work) const;

    ActiveObject& mOwner;
    std::atomic<long> mFirstVisible{0}, mLastVisible{0};
    std::set<long> mPending;  // rows asked of the engine thread and not answered (main thread)
    std::unique_ptr<Platform::UI::TextViewEditController> mEditor;  // main thread
    // The copy of the custom list being edited, open, while its editor is up.
    std::unique_ptr<DBValueList> mEditingValueList;
    GtkFileChooserNative* mFileChooser = nullptr;  // main thread, while the chooser is up
};

}  // namespace Quarn
