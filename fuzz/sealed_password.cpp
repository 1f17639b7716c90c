// The protected form of a saved password as a restore reads it from a saved cache file.
// Whatever the text, opening it never succeeds unless it is exactly the form sealed, and
// then gives back exactly the secret; strict base64 reads back to the same text.
#include <unistd.h>

#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Platform/Files/FileSystem.h"
#include "Platform/Security/Keychain.h"

using namespace Quarn::Platform;

namespace {

struct Sealed {
    Sealed() {
        root = std::filesystem::temp_directory_path() / ("qx-fuzz-seal-" + std::to_string(::getpid()));
        Files::SetDataRoot(root);
        if (!Keychain::Seal("pass word", "cache 7", form)) std::abort();
    }
    ~Sealed() { std::filesystem::remove_all(root); }
    std::string root, form;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Sealed sealed;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string secret;
    // The input as a sealed form, and the input spliced over the known form's head.
    const std::string spliced = text + sealed.form.substr(std::min(text.size(), sealed.form.size()));
    for (const std::string& candidate : {text, spliced}) {
        if (Keychain::Open(candidate, "cache 7", secret) && (candidate != sealed.form || secret != "pass word"))
            std::abort();
        if (!Keychain::Open(candidate, "cache 7", secret) && !secret.empty()) std::abort();
    }
    std::string bytes;
    if (Keychain::DecodeBase64(text, bytes) && Keychain::EncodeBase64(bytes) != text) std::abort();
    return 0;
}
