#pragma once
// What the test hosts and guests share in reading their command lines and setting up
// their network stacks.
#include <cstdlib>
#include <string>

#include "HBAM/Network/RCNetworkStack.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Text/unistring.h"

namespace Quarn::ToolOptions {

inline unistring Text(const std::string& text) {
    unistring out;
    out.ConvertFromStdString(text, 1);
    return out;
}

// A whole decimal number from low to high; false for anything else.
inline bool Number(const char* value, long low, long high, long& out) {
    char* end = nullptr;
    out = std::strtol(value, &end, 10);
    return *value != '\0' && *end == '\0' && out >= low && out <= high;
}

// The stack's TLS files, one key file presented both as a host and as a guest; only the
// options set here apply unless a folder holding the broker's configuration file is named.
inline void SetUpTLS(RCNetworkStack& stack, const std::string& authority, const std::string& key,
                     const std::string& configFolder = std::string()) {
    stack.mCertificateAuthorityFile = authority;
    stack.mKeyFile = key;
    stack.mClientKeyFile = key;
    stack.mConfigFolder.SetCommandLineFormat(Text((configFolder.empty() ? "/nonexistent" : configFolder) + "/x"));
    stack.mConfigFolder.mName.clear();
}

}  // namespace Quarn::ToolOptions
