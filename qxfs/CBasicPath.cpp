/*
 * Splits separated UTF-8 text into path components and joins components back into text.
 * InitBasicPathFromUTF8Bytes gathers bytes in a heap buffer and hands each finished component to
 * the path through the IPath interface, so it can fill back-end paths as well as CBasicPath.
 * BasicCopyPathToUTF8Bytes goes the other way into a caller's buffer and cuts the text to fit.
 * CreateUTF8PathBuffer asks the path's file system twice, first for the size and then for the
 * bytes, so both calls must see the path unchanged.
 */
#include "qxfs/CBasicPath.h"

namespace qxfs_imp {

// The pointer belongs to the stored string and must not be kept across a change: an append can
// move the strings and a removal destroys one.
char const* CBasicPath::GetPathComponentAt(unsigned long index) const {
    return index < fComponents.size() ? fComponents[index].c_str() : nullptr;
}

unsigned long CBasicPath::GetPathComponentLengthAt(unsigned long index) const {
    return index < fComponents.size() ? fComponents[index].size() : 0;
}

char const* CBasicPath::GetLastPathComponent() const {
    return fComponents.empty() ? nullptr : fComponents.back().c_str();
}

// An empty name is kept as a component of its own. That is how a leading separator survives: "/a"
// is held as "" and "a" and joins back to "/a".
void CBasicPath::AppendPathComponent(char const* name) {
    if (name)
        fComponents.emplace_back(name);
}

void CBasicPath::RemoveLastPathComponent() {
    if (!fComponents.empty())
        fComponents.pop_back();
    fIsDirectory = true;
}

std::string CBasicPath::CopyPathToUTF8Bytes(char separator) const {
    std::string text;
    for (size_t i = 0; i < fComponents.size(); ++i) {
        if (i > 0)
            text += separator;
        text += fComponents[i];
    }
    if (fIsDirectory)
        text += separator;
    return text;
}

CBasicStringPath::CBasicStringPath(char const* text, char separator) {
    if (text)
        InitBasicPathFromUTF8Bytes(this, text, separator);
}

namespace {

// The component buffer of the splitter, from the installed routines.
class ComponentBuffer {
public:
    ComponentBuffer() : fBytes(static_cast<char*>(QXFSAllocate(kFirstSize))), fCapacity(fBytes ? kFirstSize : 0) {}
    ~ComponentBuffer() { QXFSFree(fBytes); }
    ComponentBuffer(const ComponentBuffer&) = delete;
    ComponentBuffer& operator=(const ComponentBuffer&) = delete;

    bool Valid() const { return fBytes != nullptr; }
    // Room for one more byte and the terminator; false when the buffer cannot grow.
    bool Push(char byte) {
        // One byte stays free for Take's terminator: at 512 bytes of capacity the 511th byte still
        // fits, and the 512th makes the buffer grow to 768 first.
        if (fLength + 1 >= fCapacity) {
            char* grown = static_cast<char*>(QXFSResize(fBytes, fCapacity + kGrowth));
            if (!grown)
                return false;
            fBytes = grown;
            fCapacity += kGrowth;
        }
        fBytes[fLength++] = byte;
        return true;
    }
    size_t Length() const { return fLength; }
    // The next Push overwrites the returned bytes, so the receiver has to copy them, as CBasicPath
    // does into a std::string.
    char const* Take() {
        fBytes[fLength] = '\0';
        fLength = 0;
        return fBytes;
    }

private:
    static constexpr size_t kFirstSize = 512;
    static constexpr size_t kGrowth = 256;
    char* fBytes;
    size_t fCapacity;
    size_t fLength = 0;
};

}  // namespace

void InitBasicPathFromUTF8Bytes(IPath* path, char const* text, char separator) {
    if (!path || !text)
        return;
    ComponentBuffer component;
    if (!component.Valid())
        return;
    for (char const* p = text;; ++p) {
        if (*p == '\0') {
            if (component.Length() > 0) {
                path->AppendPathComponent(component.Take());
                path->SetIsDirectory(false);
            } else {
                path->SetIsDirectory(true);
            }
            return;
        }
        if (*p == separator) {
            // Adjacent separators give empty components: "a//b" becomes "a", "" and "b".
            path->AppendPathComponent(component.Take());
        } else if (!component.Push(*p)) {
            return;
        }
    }
}

unsigned long BasicCopyPathToUTF8Bytes(IPath* path, unsigned long bufferSize, unsigned long* needed, void* buffer,
                                       char separator) {
    if (!path)
        return 0;
    unsigned long count = path->CountPathComponents();
    bool isDirectory = path->IsDirectory();
    if (needed) {
        unsigned long size = 0;
        // The one extra byte per component pays for the separators between them and the
        // terminator. "a" and "bc" as a directory need 2 + 3 + 1 = 6 bytes, the length of "a/bc/"
        // plus its terminator.
        for (unsigned long i = 0; i < count; ++i)
            size += path->GetPathComponentLengthAt(i) + 1;
        if (isDirectory)
            size += count == 0 ? 2 : 1;
        *needed = size;
        if (!buffer)
            return 0;
    } else if (!buffer || bufferSize == 0) {
        return 0;
    }
    if (bufferSize == 0)
        return 0;
    char* out = static_cast<char*>(buffer);
    if (bufferSize == 1) {
        out[0] = '\0';
        return 1;
    }
    if (count == 0) {
        if (isDirectory) {
            out[0] = separator;
            out[1] = '\0';
            return 1;
        }
        out[0] = '\0';
        return 0;
    }
    // The text is cut so that the terminator takes the buffer's last byte.
    unsigned long room = bufferSize - 1;
    unsigned long written = 0;
    // written stays at or below room, so the subtraction cannot wrap. With a buffer of 4 bytes,
    // "a/bc" is cut to "a/b" and the terminator.
    auto put = [&](char const* bytes, unsigned long length) {
        unsigned long n = length < room - written ? length : room - written;
        for (unsigned long i = 0; i < n; ++i)
            out[written + i] = bytes[i];
        written += n;
    };
    for (unsigned long i = 0; i < count && written < room; ++i) {
        if (i > 0)
            put(&separator, 1);
        char const* component = path->GetPathComponentAt(i);
        if (component)
            put(component, path->GetPathComponentLengthAt(i));
    }
    if (isDirectory)
        put(&separator, 1);
    out[written] = '\0';
    return written + 1;
}

char* CreateUTF8PathBuffer(IPath* path) {
    if (!path)
        return nullptr;
    IFileSystem* fs = path->GetFS();
    if (!fs)
        return nullptr;
    unsigned long size = 0;
    fs->CopyPathToUTF8Bytes(path, 0, &size, nullptr);
    if (size == 0)
        return nullptr;
    char* text = static_cast<char*>(QXFSAllocateZeroed(size, 1));
    if (!text) {
        path->SetLastError(12);
        return nullptr;
    }
    fs->CopyPathToUTF8Bytes(path, size, nullptr, text);
    return text;
}

}  // namespace qxfs_imp
