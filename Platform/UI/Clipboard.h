#pragma once
// The display's clipboard as the shell sees it: typed bytes and text, written at once and
// read asynchronously on the main thread (another program may own the contents), with a
// change count that moves whenever the contents change, by this program or another. And
// the picture codecs the shell's clipboard exchange needs.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace Quarn::Platform::UI {

// Bounds on what is taken: longer text is not read, larger pictures are not decoded.
inline constexpr size_t kMaxClipboardText = size_t(16) << 20;
inline constexpr size_t kMaxClipboardImage = size_t(64) << 20;
inline constexpr int kMaxClipboardImageSide = 16384;

inline constexpr char kMimePNG[] = "image/png";
inline constexpr char kMimeJPEG[] = "image/jpeg";

class Clipboard {
public:
    // The default display's clipboard; main thread.
    static Clipboard& General();

    int32_t changeCount() const { return mChangeCount; }
    // Main thread: whether the contents are offered as the MIME type.
    bool hasType(const char* mime) const;
    bool hasImage() const;
    // Main thread: done gets the bytes, or nothing when the type is not offered, the read
    // fails or the bytes pass the limit.
    void readData(const char* mime, size_t limit, std::function<void(std::optional<std::string>)> done);
    void readText(std::function<void(std::optional<std::string>)> done);
    // Main thread: the contents become the bytes of the type, or the text.
    void setData(const char* mime, const std::string& bytes);
    void setString(const std::string& text);

private:
    Clipboard();
    int32_t mChangeCount = 0;
};

// A decoded picture's size and its bytes in another format ("png", or "jpeg" with the
// quality 0 to 100); nothing for bytes that are not a picture or pass the bounds.
struct EncodedImage {
    int width = 0, height = 0;
    std::string bytes;
};
std::optional<EncodedImage> ReencodeImage(const std::string& bytes, const char* format, int quality = 80);

}  // namespace Quarn::Platform::UI
