#pragma once
// The sealing of saved secrets: AES-256-GCM under a random key of this user, kept in a key
// file (mode 0600) in the application's support folder, so that a sealed secret in a file
// (the file store of saved logins, a saved session's logins) means nothing without that key.
// Each seal takes a fresh random nonce; associated data binds a sealed secret to where it is
// stored.

#include <string>

namespace Quarn::Platform::Keychain {

// The key file in the support folder of the data root.
std::string KeyFilePath();

// Seals secret bound to associated; the sealed form is base64 text. False when no key
// can be had or the cipher fails.
bool Seal(const std::string& secret, const std::string& associated, std::string& sealed);

// Opens a sealed form made by Seal with the same associated data. False, with secret
// empty, when the text is not a sealed form, the key is not the one it was sealed with
// or is missing, the associated data differ or the bytes were changed.
bool Open(const std::string& sealed, const std::string& associated, std::string& secret);

// Strict base64 (with padding, no white space): false for any other text.
std::string EncodeBase64(const std::string& bytes);
bool DecodeBase64(const std::string& text, std::string& bytes);

}  // namespace Quarn::Platform::Keychain
