/*
 * Produces the file of a Save a Copy As or Export Field Contents step, then mails, opens, previews
 * or leaves it. Both steps keep one order: the question sets the step's e-mail and open bits,
 * ComputeSavePath reads them to pick folder and name, RefuseOpenFile turns down a database in use,
 * the file is made, and DoEmailOpenSave reads the bits again. The step object thus carries the
 * user's choice from stage to stage. Exports are written through WriteProducedFile, copies by the
 * file user. A stage that fails ends the step with its error.
 */
#include "Mobile/QXClient-iPhone/Classes/Saving/SaveActions.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Values/DBBinaryData.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/Dialogs/ModalAlert.h"
#include "Mobile/QXClient-iPhone/Classes/Saving/PreviewDocument.h"
#include "Mobile/QXClient-iPhone/Classes/Saving/ScriptSendMail.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/ClientViewController.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/ClientWindow.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/UI/Texts.h"
#include "QXScript/Scripts/ScriptStep.h"
#include "QXUserModel/ActiveObjects/ActiveObjectBase.h"
#include "QXUserModel/Scripts/EngineScriptRuntime.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "Support/Files/Directory.h"
#include "Support/Files/File.h"
#include "Support/Numbers/Types.h"
#include "Support/Runtime/ByteBuffer.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextBuffer.h"

namespace Quarn {

namespace {

constexpr int kCancelled = 1;
constexpr int kOutOfMemory = 2;
constexpr int kUnavailable = 3;
constexpr int kNoAccess = 9;
constexpr int kFieldMissing = 102;
constexpr int kFileInUse = 20407;
constexpr short kSaveCopyStep = 37;
// The access bit DoSaveAs asks of the file user; without it the step answers kNoAccess before
// anything is committed or asked.
constexpr unsigned short kCopyOptions = 0x200;
// Values of the step's option: 2 and 3 both go through CopyCompressed, while other values make a
// plain Copy.
constexpr uint16_t kCompacted = 2;
constexpr uint16_t kClone = 3;
constexpr size_t kMaxNameBytes = 255;
// 2 MiB (2,097,152 bytes): from this size on ChooseStream prefers a JPEG stream, if the container
// has one.
constexpr uint32_t kLargeImage = 0x200000;
constexpr int kNameAttempts = 16;

unistring U(const char* text) { return GetUnistringValue(text); }

// An empty string stands for a path without a platform form. Callers test for it before comparing,
// since two such paths would otherwise count as the same file.
std::string PosixOf(const UniversalPath& path) {
    FilePlatformSpec spec;
    if (path.MakePlatformSpec(spec, true) != 0 || spec.IsEmpty()) return std::string();
    return spec.c_str();
}

// The path with every link and step resolved; empty when it cannot be had.
std::string RealPath(const std::string& path) {
    if (path.empty()) return std::string();
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) return std::string();
    return resolved;
}

// Compares text, so both sides must come from RealPath. The slash added to the root keeps siblings
// apart: with root "/a/Docs", "/a/Docs/x" matches and "/a/Docs2" does not. An empty string on
// either side is no match, so a root that cannot be resolved admits nothing.
bool IsAtOrBelow(const std::string& folder, const std::string& root) {
    if (root.empty() || folder.empty()) return false;
    if (folder == root) return true;
    const std::string prefix = root.back() == '/' ? root : root + "/";
    return folder.compare(0, prefix.size(), prefix) == 0;
}

const Directory* DocumentsFolder() { return Directory::GetDirectory(Directory::kDocumentsDirectory); }

// Gives the empty path when there is no database or it has no storage file. ComputeSavePath uses
// the result as the base for relative stored paths.
UniversalPath DatabasePath(ClientWindow& window) {
    if (const DBFile* file = window.GetFileUser().GetDatabaseFile())
        if (const HBFile* storage = file->GetStorageFile()) return storage->GetUniversalPath();
    return UniversalPath();
}

// Null when the session's runtime is of another class, so callers check the result before using
// it.
EngineScriptRuntime* RuntimeOf(ClientWindow& window) {
    return dynamic_cast<EngineScriptRuntime*>(&window.GetSession().GetScriptRuntime());
}

}  // namespace

// The tests for "." and ".." must follow the filtering, because dropping units can create such a
// name: ".:." becomes "..". The fallback is returned as passed, without being filtered itself.
unistring SafeFileName(const unistring& name, const unistring& fallback) {
    unistring kept;
    for (unsigned short unit : name) {
        if (unit < 0x20 || unit == 0x7F || unit == '/' || unit == '\\' || unit == ':' ||
            unit == UniversalPath::kCharPathSeparator || unit == UniversalPath::kCharParentDirectory)
            continue;
        kept.push_back(unit);
    }
    // At most 255 bytes as the volume stores them, cut between characters.
    std::string bytes = StringWithUnistring(kept);
    if (bytes.size() > kMaxNameBytes) {
        // bytes[end] is the first byte to be dropped. While it is a continuation byte (10xxxxxx)
        // the cut would split a character, so it moves back: a three-byte character at 254 to 256
        // moves the cut from 255 to 254 and is dropped as a whole.
        size_t end = kMaxNameBytes;
        while (end > 0 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80) --end;
        bytes.resize(end);
        kept = GetUnistringValue(bytes);
    }
    const std::string plain = StringWithUnistring(kept);
    if (plain.empty() || plain == "." || plain == "..") return fallback;
    return kept;
}

// An index of -1, ChooseStream's answer for text, fails the range check and gives an empty
// extension, so that caller needs no test of its own.
unistring GetExtensionForIndex(const DBBinaryData& data, int index) {
    if (index < 0 || index >= int(data.CountStreams())) return unistring();
    static const struct {
        QuadChar type;
        const char* extension;
    } kTable[] = {
        {QuadChar("JPEG"), ".jpeg"}, {QuadChar("GIFf"), ".gif"}, {QuadChar("PNGf"), ".png"},
        {QuadChar("BMPf"), ".bmp"},  {QuadChar("META"), ".wmf"}, {QuadChar("EPS "), ".eps"},
        {QuadChar("PICT"), ".pct"},  {QuadChar("TIFF"), ".tiff"}, {QuadChar("8BPS"), ".psd"},
        {QuadChar("FPix"), ".fpx"},  {QuadChar("qtif"), ".qif"}, {QuadChar(".SGI"), ".sgi"},
        {QuadChar("TPIC"), ".tga"},  {QuadChar("JP2 "), ".jp2"}, {QuadChar("PNTG"), ".mac"},
        {QuadChar("PCD "), ".pcd"},  {QuadChar("PDF "), ".pdf"}, {QuadChar("METO"), ".wmf"},
    };
    const QuadChar type = data.GetType(index);
    for (const auto& entry : kTable)
        if (type == entry.type) return U(entry.extension);
    return unistring();
}

// Has to run before the destination is written. File users without a storage file are passed over,
// and without a window there is no session to compare with, so the answer is 0.
DBError RefuseOpenFile(ClientWindow* window, const UniversalPath& path) {
    if (!window) return 0;
    const std::string destination = PosixOf(path);
    // A link at the destination is replaced, never written through: only what is there
    // itself counts.
    struct stat there {};
    const bool exists = !destination.empty() && lstat(destination.c_str(), &there) == 0 && S_ISREG(there.st_mode);
    for (const RefCountedObjPtr<DBFileUser>& user : window->GetSession().GetFileUserListCopy()) {
        const DBFile* file = user ? user->GetDatabaseFile() : nullptr;
        const HBFile* storage = file ? file->GetStorageFile() : nullptr;
        if (!storage) continue;
        const UniversalPath& open = storage->GetUniversalPath();
        if (open == path) return kFileInUse;
        const std::string openPosix = PosixOf(open);
        if (!openPosix.empty() && openPosix == destination) return kFileInUse;
        // stat follows links on the open file's side, whereas the destination was taken with
        // lstat. An inode number is unique only within its volume, so the device has to match too.
        struct stat held {};
        if (exists && !openPosix.empty() && stat(openPosix.c_str(), &held) == 0 && held.st_dev == there.st_dev &&
            held.st_ino == there.st_ino)
            return kFileInUse;
    }
    return 0;
}

// The offset is moved on by what was written, so successive calls with the same variable append:
// after a 512-byte header the next call starts at 512. On an error it stands after the last bytes
// that were written.
DBError WriteAll(int descriptor, const void* bytes, uint64_t count, int64_t& offset) {
    const auto* at = static_cast<const unsigned char*>(bytes);
    while (count > 0) {
        // At most 1 GiB goes into one write; 2.5 GiB takes at least three rounds. The cap also
        // keeps the count within the range of the chunk's type.
        const unsigned long chunk = count > (1u << 30) ? (1u << 30) : static_cast<unsigned long>(count);
        const long written = Platform::Files::PositionedWrite(descriptor, at, chunk, offset);
        if (written < 0) {
            // An interrupted write has moved nothing forward, so the same chunk is tried again.
            if (errno == EINTR) continue;
            return ConvertUnixError(errno);
        }
        // Without this answer a write that makes no progress would keep the loop running for good.
        if (written == 0) return ConvertUnixError(ENOSPC);
        at += written;
        offset += written;
        count -= uint64_t(written);
    }
    return 0;
}

// The temporary file lies in the destination's own folder because rename works only within one
// volume. The callback writes to the descriptor but must not close it; that happens here.
DBError WriteProducedFile(const UniversalPath& path, const std::function<DBError(int)>& write) {
    const std::string destination = PosixOf(path);
    const size_t slash = destination.rfind('/');
    // Needs a folder part and a name: "/a/b/" ends in a slash and "b" has none, so both are
    // refused.
    if (destination.empty() || slash == std::string::npos || slash + 1 == destination.size())
        return ConvertUnixError(EISDIR);
    const std::string folder = destination.substr(0, slash + 1);
    // The temporary name the sweep of left-over files knows, so that a kill mid-write
    // leaves nothing that stays.
    const std::string prefix = StringWithUnistring(File::kTempFilePrefix);
    const std::string suffix = StringWithUnistring(File::kTempFileExtension);
    std::string pending;
    int descriptor = -1;
    // Another name is tried only when the last one was taken (EEXIST); other errors end the search
    // at once. Eight random bytes give 16 hex digits, so a second round is rare.
    for (int attempt = 0; attempt < kNameAttempts && descriptor < 0; ++attempt) {
        unsigned char random[8];
        if (!Platform::Files::RandomBytes(random, sizeof random)) return DBError(-1);
        static const char kHex[] = "0123456789abcdef";
        pending = folder + prefix;
        for (unsigned char byte : random) {
            pending += kHex[byte >> 4];
            pending += kHex[byte & 15];
        }
        pending += suffix;
        // O_EXCL makes the call fail if something already has the name, so an existing file is not
        // opened or cut short. Mode 0600 keeps the file to its owner.
        descriptor = open(pending.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (descriptor < 0 && errno != EEXIST) return ConvertUnixError(errno);
    }
    if (descriptor < 0) return ConvertUnixError(EEXIST);
    DBError result = write(descriptor);
    // The data is synced before the rename; otherwise a crash could leave the final name on a file
    // whose contents had not reached the disk.
    if (result == 0 && Platform::Files::SyncData(descriptor) != 0) result = ConvertUnixError(errno);
    // close stands first in the condition so that it runs after a failed write too. The earlier
    // error is kept, as it tells more than a later one.
    if (close(descriptor) != 0 && result == 0) result = ConvertUnixError(errno);
    if (result == 0 && rename(pending.c_str(), destination.c_str()) != 0) result = ConvertUnixError(errno);
    if (result != 0) {
        unlink(pending.c_str());
        return result;
    }
    // The new name itself is made lasting.
    const int directory = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A failure here does not change the answer, since the rename has already happened and the
    // file is complete.
    if (directory >= 0) {
        (void)fsync(directory);
        close(directory);
    }
    return 0;
}

// Walks the stored list in order and takes the first entry that passes the tests. A failed test
// moves on to the next entry, except that a file bound for the temporary folder ends the search at
// the first allowed folder outside it. The result's name has been through SafeFileName and may be
// empty, which ComputeSavePath takes as a request for the default name.
UniversalPath ChooseStoredPath(const std::vector<UniversalPath>& stored, const UniversalPath& base,
                               const UniversalPath& documentsPath, const UniversalPath& temporaryPath,
                               bool temporary) {
    // The roots are resolved like the candidates below. If only one side were, a link in the path
    // to Documents would make each folder inside it look foreign.
    const std::string documentsReal = RealPath(PosixOf(documentsPath));
    const std::string temporaryReal = temporaryPath.IsValid() ? RealPath(PosixOf(temporaryPath)) : std::string();
    UniversalPath path;
    bool accepted = false;
    for (const UniversalPath& candidate : stored) {
        if (candidate.mType != UniversalPath::kType_File && candidate.mType != UniversalPath::kType_FilePlatform)
            continue;
        UniversalPath absolute(candidate);
        if (absolute.IsRelative() && absolute.SetAbsoluteFrom(base) != 0) continue;
        bool stepsUp = false;
        // Looks for the path's own marker for a step up, after the path was made absolute, so that
        // a step brought in by the base counts as well.
        for (unsigned short unit : absolute.mPath)
            if (unit == UniversalPath::kCharParentDirectory) stepsUp = true;
        if (stepsUp) continue;
        // Inside one of the two folders as the volume sees it, links resolved.
        const Directory folder(absolute);
        if (!folder.Exists()) continue;
        const std::string real = RealPath(PosixOf(folder.GetUniversalPath()));
        if (!IsAtOrBelow(real, documentsReal) && !IsAtOrBelow(real, temporaryReal)) continue;
        // A file that only exists to be mailed or previewed is never written over a
        // lasting one: it goes to the temporary folder under the stored name.
        if (temporary && !IsAtOrBelow(real, temporaryReal)) break;
        path = absolute;
        accepted = true;
        break;
    }
    if (!accepted) {
        path = temporary ? temporaryPath : documentsPath;
        // The name comes from the first entry of the list, even if a later one ended the search.
        // Its folder is dropped.
        path.mName = stored.empty() ? unistring() : stored.front().mName;
    }
    // A stored name holds nothing that leads out of its folder.
    path.mName = SafeFileName(path.mName, unistring());
    if (path.mType.empty()) path.mType = UniversalPath::kType_File;
    return path;
}

// Call it after AskForEmailOpenSave, because the folder depends on the bits set there. Stored
// paths are looked up only with a window, the profile flag and an engine runtime; failing one of
// these, the list stays empty and the default name is used.
UniversalPath ComputeSavePath(ClientWindow* window, ScriptStep& step, const unistring& defaultName,
                              const unistring& extension) {
    // The absolute value lets a step whose ID is negated count as the same step.
    const bool saveCopy = std::abs(int(step.GetStepID())) == kSaveCopyStep;
    const bool open = step.HasFlag(ScriptStep::kOpenWhenDone);
    const bool email = step.HasFlag(ScriptStep::kMailWhenDone);
    // A copy to be opened as a database must survive: it stays in Documents.
    const bool temporary = saveCopy ? (!open && email) : (open || email);

    const Directory* documents = DocumentsFolder();
    Directory temporaryFolder{UniversalPath()};
    if (window) temporaryFolder = window->GetSession().GetTempSessionDirectory();
    const UniversalPath documentsPath = documents ? documents->GetUniversalPath() : UniversalPath();
    const UniversalPath& temporaryPath = temporaryFolder.GetUniversalPath();

    std::vector<UniversalPath> stored;
    if (window && step.HasFlag(ScriptStep::kHasProfile))
        if (EngineScriptRuntime* runtime = RuntimeOf(*window))
            if (DBCatalogItemList* items = runtime->GetCurrentListPtr())
                step.GetUniversalPathList(*items, stored, 0, true);

    const UniversalPath base = window ? DatabasePath(*window) : UniversalPath();
    UniversalPath path = ChooseStoredPath(stored, base, documentsPath, temporaryPath, temporary);
    if (!path.IsValid() && path.mPath.empty()) return UniversalPath();

    if (!path.mName.empty()) {
        // A lasting file keeps the extension stored with its name; a temporary one gets the
        // extension that fits the contents.
        if (temporary) path.SetExtension(extension);
        // The new file replaces one of that name only once it is whole (WriteProducedFile).
        return path;
    }
    path.mName = SafeFileName(defaultName, U("Untitled"));
    path.SetExtension(extension);
    unistring suffix;
    if (saveCopy)
        suffix = GetUnistringValue(Platform::UI::LocalizedString(step.GetOption() == kClone ? "FileClonePostfix"
                                                                                             : "FileCopyPostfix"));
    // Reached only with a default name. The suffix is the localized one for a clone or a copy, and
    // empty for an export.
    MakeDupFileName(path, suffix);
    return path;
}

// Changes the step: the answer lives in its two bits, which ComputeSavePath and DoEmailOpenSave
// read later. A step with the profile flag is not asked about and keeps the bits it came with.
DBError AskForEmailOpenSave(ScriptStep& step, const char* title, const char* message, const char* email,
                            const char* open, const char* save) {
    if (step.HasFlag(ScriptStep::kHasProfile)) return 0;
    using Platform::UI::LocalizedString;
    InputAlertView alert(LocalizedString(title), LocalizedString(message), LocalizedString("Cancel"),
                         {LocalizedString(email), LocalizedString(open), LocalizedString(save)});
    const int index = RunModalAlert(alert);
    switch (index) {
        case 0: return kCancelled;
        case 1:
            // Each choice writes both bits, so that one left set from an earlier run cannot add a
            // second action.
            step.SetFlag(ScriptStep::kMailWhenDone, true);
            step.SetFlag(ScriptStep::kOpenWhenDone, false);
            break;
        case 2:
            step.SetFlag(ScriptStep::kMailWhenDone, false);
            step.SetFlag(ScriptStep::kOpenWhenDone, true);
            break;
        default:
            step.SetFlag(ScriptStep::kMailWhenDone | ScriptStep::kOpenWhenDone, false);
            break;
    }
    return 0;
}

// Mailing comes first, then opening, then deletion, since both actions need the file on disk. An
// invalid path is answered with 0 and nothing is done.
DBError EmailOpenSaveWorker(ClientWindow* window, UniversalPath& path, bool email, bool open, bool openAsDatabase) {
    DBError result = 0;
    if (!path.IsValid()) return result;
    bool deleteAfter = false;
    if (email) {
        const ScriptSendMail sender;
        const unistring none;
        result = sender.SendMailViaEmailClient(none, none, none, none, none, path, true);
        deleteAfter = true;
    }
    // A mail that failed or was cancelled skips the opening, but deleteAfter is already set, so
    // the file still goes.
    if (result == 0 && open) {
        if (openAsDatabase) {
            if (!window) return DBError(kUnavailable);
            QXSession& session = window->GetSession();
            RefCountedObjPtr<DBFileUser> opened;
            // The new file user is opened with the account of the current window.
            result = session.OpenFileUser(opened, path, nullptr, window->GetFileUser().GetAuthenticationInfo(), 0);
            if (result == 0) {
                if (auto* user = dynamic_cast<QXFileUser*>(opened.Get())) (void)session.OpenWindow(*user, false, true);
                // The opened database now lives in this file, so a deletion asked for by the
                // mailing is taken back. If opening fails, the mailing's decision stands: a copy
                // that was mailed goes, one that was not stays.
                deleteAfter = false;
            }
        } else {
            result = PreviewDocument(ClientViewController::Shared(), path);
            deleteAfter = true;
        }
    }
    if (deleteAfter) (void)path.Delete();
    return result;
}

DBError DoEmailOpenSave(ClientWindow* window, ScriptStep& step, UniversalPath& path) {
    return EmailOpenSaveWorker(window, path, step.HasFlag(ScriptStep::kMailWhenDone),
                               step.HasFlag(ScriptStep::kOpenWhenDone),
                               std::abs(int(step.GetStepID())) == kSaveCopyStep);
}

// The cheap refusals come before the commit and the question, so the user is not asked about a
// copy that cannot be made.
DBError DoSaveAs(ClientWindow* window, ScriptStep& step) {
    if (!window) return kUnavailable;
    QXFileUser& fileUser = window->GetFileUser();
    const DBFile* file = fileUser.GetDatabaseFile();
    // A copy is made of a database file on the device; a hosted file has none here.
    if (!file || !file->GetStorageFile() || file->IsHosted()) return kUnavailable;
    if (!fileUser.HasAccess(kCopyOptions)) return kNoAccess;
    // Edits pending in the windows are committed before the copy is made; if that fails, the step
    // stops here with the error.
    if (DBError error = fileUser.CommitAllWindows(true); error != 0) return error;
    if (DBError error = AskForEmailOpenSave(step, "MenuSend", "MenuEmailCopyAs", "ButtonEmail", "ButtonOpen",
                                            "ButtonSave");
        error != 0)
        return error;
    const UniversalPath database = DatabasePath(*window);
    unistring extension = HBEngine::sEngine ? HBEngine::sEngine->mFileExtension : unistring();
    if (extension.empty()) extension = U(".qx7");
    UniversalPath path = ComputeSavePath(window, step, database.mName, extension);
    if (!path.IsValid()) return kUnavailable;
    if (DBError error = RefuseOpenFile(window, path); error != 0) return error;
    fileUser.SaveState();
    DBError result;
    // Both compressed forms share one call, whose second argument is true for the clone.
    switch (step.GetOption()) {
        case kCompacted: result = DBError(int(fileUser.CopyCompressed(path, false))); break;
        case kClone: result = DBError(int(fileUser.CopyCompressed(path, true))); break;
        default: result = DBError(int(fileUser.Copy(path))); break;
    }
    if (result != 0) return result;
    return DoEmailOpenSave(window, step, path);
}

namespace {

// The stream of a container to write, or -1 for its text; name and extension as the
// stored file name and the stream's type give them.
int ChooseStream(const DBBinaryData& data, unistring& name, unistring& extension) {
    ByteBuffer* buffer = nullptr;
    if (data.GetIndex(QuadChar::kType_FNAM) >= 0 && data.GetData(QuadChar::kType_FNAM, buffer) == 0 && buffer) {
        UniversalPathList names;
        ByteBufferToUniversalPathList(*buffer, names);
        if (!names.empty()) {
            // Record data: a plain name of the chosen folder, or the field's name.
            const unistring stored = SafeFileName(names.front().mName, unistring());
            // A stored name that filters down to nothing leaves the caller's name and extension,
            // taken from the field, as they were.
            if (!stored.empty()) {
                UniversalPath named;
                named.mName = stored;
                extension = named.GetExtension();
                name = stored;
            }
        }
    }
    int index = -1;
    // With a size stream present, the first of PNG, GIF, TIFF and BMP is looked for, then JPEG.
    // The master stream is the choice when none of them is there, or when there is no size stream.
    if (data.GetIndex(QuadChar::kType_SIZE) >= 0) {
        for (const QuadChar type : {QuadChar("PNGf"), QuadChar("GIFf"), QuadChar("TIFF"), QuadChar("BMPf")}) {
            index = data.GetIndex(type);
            if (index >= 0) break;
        }
        const int jpeg = data.GetIndex(QuadChar::kType_JPEG);
        if (index >= 0) {
            ByteBuffer* bytes = nullptr;
            const bool readable = data.GetData(index, bytes) == 0 && bytes;
            // A 3 MiB PNG beside a JPEG gives the JPEG, and a 1 MiB one stays the choice. Without
            // a JPEG the first pick is kept whatever its size.
            if (jpeg >= 0 && (data.GetSize(index) >= kLargeImage || !readable)) index = jpeg;
        } else {
            index = jpeg;
        }
        if (index < 0) index = QXWindowModel::GetMasterStreamIndexToExport(data);
    } else {
        index = QXWindowModel::GetMasterStreamIndexToExport(data);
    }
    const unistring typed = GetExtensionForIndex(data, index);
    // The stream's type outweighs the stored name: "scan.png" whose chosen stream is JPEG is given
    // ".jpeg". For a type outside the table the extension set earlier remains.
    if (!typed.empty()) extension = typed;
    return index;
}

// The buffer is written unit by unit, so the stream need not be copied into one block first. A
// PICT stream of 1000 bytes makes a file of 1512.
DBError WriteStream(int descriptor, const DBBinaryData& data, int index) {
    ByteBuffer* buffer = nullptr;
    if (DBError error = data.GetData(index, buffer); error != 0) return error;
    if (!buffer) return DBError(10);
    int64_t offset = 0;
    // A picture file begins with a header of 512 bytes the stream does not hold.
    if (data.GetType(index) == QuadChar::kType_PICT) {
        const std::vector<unsigned char> header(512, 0);
        if (DBError error = WriteAll(descriptor, header.data(), header.size(), offset); error != 0) return error;
    }
    const uint32_t length = buffer->GetLength();
    uint32_t at = 0;
    while (at < length) {
        uint32_t count = length - at;  // at most this much; becomes what the unit holds
        const unsigned char* unit = buffer->GetUnitPointerInternal(at, &count);
        // A unit without bytes would leave the position unchanged and the loop endless, so it ends
        // the write with an error.
        if (!unit || count == 0) return DBError(14);
        if (DBError error = WriteAll(descriptor, unit, count, offset); error != 0) return error;
        at += count;
    }
    return 0;
}

// The text starts with U+FEFF, which in UTF-8 is the three bytes EF BB BF, so an empty value still
// gives a file of three bytes. Line breaks of the text buffer's kinds are written as LF.
DBError WriteText(int descriptor, const DBData& value) {
    unistring text;
    text.push_back(0xFEFF);
    unistring units;
    const TextBuffer& buffer = value.GetAsText().GetTextBuffer();
    buffer.Get(units, 0, buffer.GetLength());
    for (unsigned short unit : units) text.push_back(TextBuffer::IsLineBreak(unit) ? 10 : unit);
    const std::string bytes = StringWithUnistring(text);
    int64_t offset = 0;
    return WriteAll(descriptor, bytes.data(), bytes.size(), offset);
}

}  // namespace

DBError DoExportFieldContents(ClientWindow* window, ScriptStep& step) {
    DBData* value = DBData::GrabTempBuffer();
    if (!value) return kOutOfMemory;
    struct Release {
        DBData* value;
        ~Release() { DBData::ReleaseTempBuffer(value); }
    } release{value};
    // From here on the guard above gives the temporary value back on each return, this one
    // included.
    if (!window) return kUnavailable;

    DBFieldSpec spec;
    if (step.HasFlag(ScriptStep::kTargetField)) {
        step.GetFieldSpec(spec);
        EngineScriptRuntime* runtime = RuntimeOf(*window);
        if (!runtime) return kFieldMissing;
        if (DBError error = runtime->SolveFieldSpec(spec, window->GetRecordCursor()); error != 0) return error;
    } else {
        // Without a target field the step takes the field that is active in the window; an active
        // object that is not a field counts as a missing field.
        const ActiveObjectBase* active = window->GetActiveObject();
        if (!active || !active->IsFieldKind() || !active->GetFieldSpec()) return kFieldMissing;
        spec = *active->GetFieldSpec();
    }
    if (DBError error = window->GetData(*value, spec, false); error != 0) return error;
    const DBField field(window->GetFileUser(), spec);
    return ExportFieldValue(window, step, *value, field.GetDataType() == kDBContainer, field.GetName());
}

// data points into value, so the value must stay unchanged until the file is written. Name and
// extension start as the field's name and ".txt", and ChooseStream replaces them only where the
// container offers something better.
DBError ExportFieldValue(ClientWindow* window, ScriptStep& step, const DBData& value, bool container,
                         const unistring& fieldName) {
    if (DBError error = AskForEmailOpenSave(step, "MenuSend", "MenuExportFile", "ButtonEmail", "ButtonView",
                                            "ButtonSave");
        error != 0)
        return error;
    unistring name = SafeFileName(fieldName, U("Untitled"));
    unistring extension = U(".txt");
    int index = -1;
    const DBBinaryData* data = nullptr;
    // An empty container has no stream to choose; it is written as text, like a field of another
    // type.
    if (container && !value.IsEmpty()) {
        data = value.GetBinaryData();
        if (data) index = ChooseStream(*data, name, extension);
    }
    UniversalPath path = ComputeSavePath(window, step, name, extension);
    if (!path.IsValid()) return kUnavailable;
    if (DBError error = RefuseOpenFile(window, path); error != 0) return error;
    // The callback captures locals by reference, which holds because WriteProducedFile calls it
    // before returning and does not keep it.
    const DBError written = WriteProducedFile(path, [&](int descriptor) -> DBError {
        if (data && index >= 0) return WriteStream(descriptor, *data, index);
        return WriteText(descriptor, value);
    });
    if (written != 0) return written;
    return DoEmailOpenSave(window, step, path);
}

}  // namespace Quarn
