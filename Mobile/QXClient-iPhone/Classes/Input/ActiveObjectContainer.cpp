// The container field's actions: which are offered, the photo from a file, and what is
// stored for a picture.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "DBEngine/Values/DBData.h"
#include "Mobile/QXClient-iPhone/Classes/App/CurrentUIState.h"
#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/QXClientAppDelegate.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/App/WrapperObjects.h"
#include "Mobile/QXClient-iPhone/Classes/Dialogs/ModalAlert.h"
#include "Mobile/QXClient-iPhone/Classes/Input/ActiveObject.h"
#include "Mobile/QXClient-iPhone/Classes/Input/ActiveObjectDelegate.h"
#include "Mobile/QXClient-iPhone/Classes/Input/ContainerActions.h"
#include "Mobile/QXClient-iPhone/Classes/Input/ContainerMedia.h"
#include "Mobile/QXClient-iPhone/Classes/Input/ImagePickerController.h"
#include "Mobile/QXClient-iPhone/Classes/Input/SignatureView.h"
#include "Platform/Settings/UserDefaults.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/ClientViewController.h"
#include "Platform/Image/ImageDecoder.h"
#include "Platform/UI/Texts.h"
#include "QXScript/Menus/MenuCommandTable.h"
#include "QXScript/Scripts/ScriptStep.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/Windows/QXWindowModel.h"

namespace Quarn {

namespace {

// The commands that decide the offer: insert a picture, export the field's contents.
constexpr int kInsertPictureCommand = 50257;
// The two commands are asked about separately, so a field that takes no picture can still offer
// its contents for export.
constexpr int kExportContentsCommand = 50217;
// The export step's flags: no dialog, then open the file or attach it to a new message.
constexpr int32_t kExportNoDialog = 0x20;
constexpr int32_t kExportOpen = 0x20000000;
constexpr int32_t kExportEmail = 0x40000000;
// The undo operation of a picture put into the field.
constexpr int kInsertPictureUndo = 21;

// Goes by the first bytes and not by the file's name, so a PNG named photo.jpg is decoded as PNG.
// On false, format is left as it was.
bool PictureFormat(const std::vector<uint8_t>& bytes, Platform::Image::Format& format) {
    const auto starts = [&bytes](std::initializer_list<uint8_t> magic) {
        // The length is tested first, so an empty or very short file matches nothing and the loop
        // below never reads past the end of bytes.
        if (bytes.size() < magic.size()) return false;
        size_t i = 0;
        for (uint8_t m : magic)
            if (bytes[i++] != m) return false;
        return true;
    };
    using Platform::Image::Format;
    // Four letters are enough for GIF because its two signatures, GIF87a and GIF89a, both begin
    // with GIF8. TIFF has two forms, one for each byte order of the number 42.
    if (starts({0x89, 'P', 'N', 'G'})) format = Format::kPNG;
    else if (starts({0xFF, 0xD8, 0xFF})) format = Format::kJPEG;
    else if (starts({'G', 'I', 'F', '8'})) format = Format::kGIF;
    else if (starts({'I', 'I', 42, 0}) || starts({'M', 'M', 0, 42})) format = Format::kTIFF;
    else if (starts({'B', 'M'})) format = Format::kBMP;
    else return false;
    return true;
}

// The caller shows a different message for kTooLarge than for kUnreadable, so the two failures are
// kept apart.
enum class ReadResult { kRead, kTooLarge, kUnreadable };

// The whole regular file at path, when it is at most limit bytes.
ReadResult ReadWholeFile(const std::string& path, uint64_t limit, std::vector<uint8_t>& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return ReadResult::kUnreadable;
    struct stat st {};
    // The open descriptor is examined, not the path, so the type and size belong to the very file
    // that is read below. A directory or device has no usable st_size and is turned away.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return ReadResult::kUnreadable;
    }
    // This comes before the resize, so the buffer is never larger than limit. A file of exactly
    // limit bytes still passes.
    if (uint64_t(st.st_size) > limit) {
        ::close(fd);
        return ReadResult::kTooLarge;
    }
    out.resize(size_t(st.st_size));
    size_t done = 0;
    // A read may return fewer bytes than asked for, so the loop goes on from done. An interrupted
    // read is repeated; end of file or a real error ends the loop with done short of the size.
    while (done < out.size()) {
        const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    // One more byte read means the file grew: refused as too large only past the limit.
    uint8_t extra = 0;
    const bool grew = done == out.size() && ::read(fd, &extra, 1) > 0;
    ::close(fd);
    // A file that changed while it was read is given up. If fstat said 1000 bytes and only 600
    // came, done is 600 and the result is kUnreadable. An empty file does give kRead, with no
    // bytes, and is refused later because no signature matches.
    if (grew || done != out.size()) return ReadResult::kUnreadable;
    return ReadResult::kRead;
}

// The box has a single button, so the answer tells nothing and is dropped.
void Alert(const std::string& key) {
    (void)DoConfirmAlert("", Platform::UI::LocalizedString(key), std::nullopt, Platform::UI::LocalizedString("OK"),
                         std::nullopt);
}

}  // namespace

std::unique_ptr<ContainerActions> ActiveObjectDelegate::MakeContainerActions() {
    // The callback holds a plain this, so the actions view must not report a button after this
    // delegate is gone.
    return std::make_unique<ContainerActions>([this](ContainerActions::Button button) {
        switch (button) {
            case ContainerActions::kChooseExisting: chooseExistingMedia(); break;
            case ContainerActions::kSignature: captureSignature(); break;
            case ContainerActions::kCamera: captureMedia(); break;
            case ContainerActions::kOpen: openMedia(); break;
            case ContainerActions::kEmail: emailMedia(); break;
            default: break;
        }
    });
}

bool ActiveObjectDelegate::layoutContainerActionContents(ContainerActions& actions, int orientation) {
    QXWindowModel& window = mOwner.GetWindow();
    // One command governs the three ways of putting a picture in; the camera also needs a device.
    // With this command disabled and export enabled, the offer holds only exportable.
    const bool pictures = window.IsCommandEnabled(kInsertPictureCommand, true);
    ContainerActions::Offer offer;
    offer.library = pictures;  // a file chooser is always there
    offer.camera = pictures && ContainerActions::CameraAvailable();
    offer.signature = pictures;
    offer.exportable = window.IsCommandEnabled(kExportContentsCommand, true);
    ClientViewController* controller = ClientViewController::Shared();
    GtkWidget* view = controller ? controller->view() : nullptr;
    // Without a controller or a view the width is 0, and layout still gets called with it.
    const double width = view ? gtk_widget_get_width(view) : 0;
    return actions.layout(offer, width, orientation);
}

void ActiveObjectDelegate::setInputPanelEnabled(bool enabled) {
    // Other kinds of field, or a container that wants no panel, have no action buttons to switch.
    // The view is looked up again on the main thread, and FromView decides there whether it is
    // still a container panel.
    if (mOwner.GetKind() != ActiveObjectBase::kContainerField || !mOwner.WantsPopupPanel()) return;
    OnMain([enabled](ActiveObject& active) {
        if (ContainerActions* actions = ContainerActions::FromView(active.InputPanelView())) actions->setEnabled(enabled);
    });
}

// ---- photos ----

void ActiveObjectDelegate::chooseExistingMedia() {
    // A chooser already open is left alone. Creating another would overwrite the pointer that
    // filePicked and the destructor use to take it down.
    if (mFileChooser) return;
    GtkWindow* parent = gAppDelegate ? gAppDelegate->appWindow() : nullptr;
    mFileChooser = gtk_file_chooser_native_new(Platform::UI::LocalizedString("kPhotoName").c_str(), parent,
                                               GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(mFileChooser), TRUE);
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, Platform::UI::LocalizedString("PhotoFilePictures").c_str());
    for (const char* type : {"image/png", "image/jpeg", "image/gif", "image/tiff", "image/bmp"})
        gtk_file_filter_add_mime_type(filter, type);
    // The suffix call wants the bare extension, so the first two characters are skipped: "*.jpeg"
    // becomes "jpeg". The suffixes stand beside the MIME types, and a file matching either is
    // listed.
    for (const char* pattern : {"*.png", "*.jpg", "*.jpeg", "*.gif", "*.tif", "*.tiff", "*.bmp"})
        gtk_file_filter_add_suffix(filter, pattern + 2);
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(mFileChooser), filter);
    // The chooser keeps its own reference to the filter, so the one from its creation is given
    // back here.
    g_object_unref(filter);
    g_signal_connect(mFileChooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer self) {
                         std::optional<std::string> path;
                         if (response == GTK_RESPONSE_ACCEPT) {
                             GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
                             // g_file_get_path gives null for a file with no local path. The path
                             // then stays empty and filePicked treats the choice like a cancel.
                             if (char* local = file ? g_file_get_path(file) : nullptr) {
                                 path = std::string(local);
                                 g_free(local);
                             }
                             if (file) g_object_unref(file);
                         }
                         static_cast<ActiveObjectDelegate*>(self)->filePicked(path);
                     }),
                     this);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(mFileChooser));
    if (gAppDelegate) gAppDelegate->Log("photo chooser shown");
}

// Runs inside the chooser's own response signal, for a choice and for a cancel alike. The chooser
// is taken down first, so that a new one can be opened whatever becomes of the file.
void ActiveObjectDelegate::filePicked(const std::optional<std::string>& path) {
    if (mFileChooser) {
        GtkFileChooserNative* chooser = mFileChooser;
        // The member is cleared before the teardown, so nothing reached from it can find a
        // half-destroyed chooser. Destroying a native dialog does not release the creator's
        // reference, hence the unref as well.
        mFileChooser = nullptr;
        g_signal_handlers_disconnect_by_data(chooser, this);
        gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser));
        g_object_unref(chooser);
    }
    if (gAppDelegate) gAppDelegate->Log(path ? "photo chosen" : "photo cancelled");
    if (!path) return;
    const std::string file = *path;
    // The path is captured by value because the work runs later on the engine thread, when the
    // caller's string is gone.
    OnEngine([file](ActiveObject& active) { active.Delegate().insertPhotoFromFile(file); });
}

void ActiveObjectDelegate::captureMedia() {
    if (ImagePickerController::Current()) return;
    // The photo goes to whatever object has this one's focus once it is taken.
    auto post = EnginePoster();
    // Only post is captured, not this: the picture may be taken after this delegate is gone, and
    // post finds the focused object by itself.
    const auto picked = [post](cairo_surface_t* photo, Platform::Image::Orientation orientation, unsigned quality) {
        std::shared_ptr<cairo_surface_t> held(photo, cairo_surface_destroy);
        post([held, orientation, quality](ActiveObject& active) {
            active.Delegate().processAndInsertPhoto(held.get(), orientation, quality);
        });
    };
    // Present returning false means that no picker came up, and the beep is the only sign the user
    // gets.
    if (!ImagePickerController::Present(picked, Platform::Settings::UserDefaults::Standard())) DoBeep();
}

void ActiveObjectDelegate::processAndInsertPhoto(cairo_surface_t* photo, Platform::Image::Orientation orientation,
                                                 unsigned quality) {
    // Scaled to the chosen size and drawn upright; a photo already both stays as it is.
    cairo_surface_t* stored = ContainerMedia::ProcessCameraPhoto(photo, orientation, quality);
    if (!stored) return;
    insertJPEGImage(stored, GetUnistringValue(Platform::UI::LocalizedString("kPhotoName").c_str()));
}

// Reads, recognises and decodes the file on the engine thread, where filePicked posts it. Either
// refusal leaves the field untouched.
void ActiveObjectDelegate::insertPhotoFromFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    const ReadResult read = ReadWholeFile(path, kMaxPhotoFileBytes, bytes);
    if (read == ReadResult::kTooLarge) {
        if (gAppDelegate) gAppDelegate->Log("photo refused");
        Alert("PhotoFileTooLarge");
        return;
    }
    // The limit on file size does not bound the decoded picture, since a small compressed file can
    // unfold into a huge one. Decode is therefore given a pixel limit of its own.
    Platform::Image::Format format{};
    cairo_surface_t* image = nullptr;
    if (read == ReadResult::kRead && PictureFormat(bytes, format))
        image = Platform::Image::Decode(format, bytes.data(), bytes.size(), Platform::Image::kMaxPixels);
    // Three cases meet here: the file could not be read, its signature is unknown, or the decoder
    // gave nothing back.
    if (!image) {
        if (gAppDelegate) gAppDelegate->Log("photo refused");
        Alert("PhotoFileNotPicture");
        return;
    }
    // Photos from a file are stored as they are.
    insertJPEGImage(image, GetUnistringValue(Platform::UI::LocalizedString("kPhotoName").c_str()));
}

void ActiveObjectDelegate::insertSignature(cairo_surface_t* image) {
    insertImage(image, GetUnistringValue(Platform::UI::LocalizedString("kSignatureName").c_str()), false);
}

// Takes over the caller's reference to image and gives it up on each path, so a caller that still
// needs the surface must pass an extra reference.
void ActiveObjectDelegate::insertImage(cairo_surface_t* image, const unistring& name, bool jpegOnly) {
    if (!image) return;
    DBData data;
    // The value is built before the modification begins, so a picture that cannot be stored leaves
    // neither a change nor an undo step behind.
    const bool built = ContainerMedia::BuildContainerData(image, name, jpegOnly, data);
    cairo_surface_destroy(image);
    if (!built) return;
    const DBError error = mOwner.BeginModify(UndoOperations(kInsertPictureUndo));
    if (gAppDelegate) gAppDelegate->Log("container stored " + std::to_string(int(error)));
    // EndModify belongs to a BeginModify that succeeded, so a refusal is reported and returns
    // before it.
    if (error != 0) {
        mOwner.GetWindow().GetSession().HandleError(error);
        return;
    }
    if (DBData* value = mOwner.GetData()) *value = data;
    mOwner.EndModify(true);
    mOwner.Invalidate();
}

// ---- the signature pad ----

void ActiveObjectDelegate::captureSignature() {
    // One pad at a time: a second press while it is up does nothing.
    if (SignatureViewController::Current()) return;
    // A landscape pad; what it accepts goes to whatever object has this one's focus then.
    auto post = EnginePoster();
    SignatureViewController::Present(
        [post](cairo_surface_t* signature) {
            // The work has to be copyable for std::function, so the surface is held by a shared
            // pointer. It is released even when post drops the work because the focus has moved.
            std::shared_ptr<cairo_surface_t> held(signature, cairo_surface_destroy);
            post([held](ActiveObject& active) {
                // insertImage destroys the surface it is given, so it gets a reference of its own.
                // Without that, held would release the same reference a second time.
                active.Delegate().insertSignature(cairo_surface_reference(held.get()));
            });
        },
        false, true);
}

// ---- export ----

namespace {

// Runs the export command as a script step with how choosing what follows the export. When the
// command yields no step, nothing happens.
void PerformExport(QXWindowModel& window, int32_t how) {
    std::unique_ptr<ScriptStep> step = CreateScriptStepForCommandID(kExportContentsCommand, nullptr);
    if (!step) return;
    step->SetFlag(kExportNoDialog, true);
    step->SetFlag(how, true);
    // The idle callback takes one raw pointer, so the shared pointer itself lives on the heap and
    // the callback deletes it.
    auto* held = new std::shared_ptr<ScriptStepObject>(std::make_shared<ScriptStepObject>(std::move(step), &window));
    // After a zero delay, as a menu command is.
    g_idle_add_full(G_PRIORITY_DEFAULT, +[](gpointer d) -> gboolean {
        auto* object = static_cast<std::shared_ptr<ScriptStepObject>*>(d);
        if (gAppDelegate) gAppDelegate->performScriptStep(*object);
        delete object;
        // The source has to be removed after one run, because object has just been deleted and a
        // second run would use it again.
        return G_SOURCE_REMOVE;
    }, held, nullptr);
}

}  // namespace

void ActiveObjectDelegate::openMedia() { PerformExport(mOwner.GetWindow(), kExportOpen); }

void ActiveObjectDelegate::emailMedia() { PerformExport(mOwner.GetWindow(), kExportEmail); }

}  // namespace Quarn
