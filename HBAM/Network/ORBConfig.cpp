#include "HBAM/Network/ORBConfig.h"
#include "HBAM/Remote/RCLog.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>

#include <omniORB4/CORBA.h>

#include "HBAM/Network/ORBConfigCorba.h"
#include "Support/Files/Directory.h"
#include "Support/Files/File.h"
#include "Support/Runtime/Debug.h"
#include "Support/Text/UnicodeSupport.h"

namespace Quarn {

namespace {

constexpr unsigned kAlwaysPrint = 2;
constexpr unsigned kCORBA = 41;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A key is handed to the broker as part of an argument: printable ASCII only.
bool IsKeyByte(unsigned char c) { return c > 0x20 && c < 0x7F; }

// A value may hold tabs (a transport rule does) and any 8-bit text, but no other
// control character: a NUL would cut the argument short where the broker reads it.
bool IsValueByte(unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7F); }

const char* OrNull(const char* text) { return text ? text : "<0>"; }

// Keys are ASCII; the broker is not relied on to tell "serverTransportRule" from
// "servertransportrule".
bool SameKey(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

const std::string ORBConfig::sCfgPrefix = "-ORB";
std::atomic<bool> ORBConfig::sIsIPv4Checked{false};
std::atomic<bool> ORBConfig::sSupportIPv4{false};
std::atomic<bool> ORBConfig::sIsIPv6Checked{false};
std::atomic<bool> ORBConfig::sSupportIPv6{false};

ORBConfig::ORBConfig(const unistring& configFileName) : mConfigFileName(configFileName) {}

void ORBConfig::SetDefaultConfig() {
    static const char* const kDefaults[][2] = {
        {"offerBiDirectionalGIOP", "1"},
        {"acceptBiDirectionalGIOP", "1"},
        {"clientTransportRule", "* unix,ssl,tcp,bidir"},
        {"oneCallPerConnection", "0"},
        {"endPointPublish", "all(ipv6),all(ipv4)"},
    };
    MutexHolder hold(mMutex);
    // Whole strings moved in: assigning the literals trips an optimiser warning.
    for (const auto& [key, value] : kDefaults) mOptions.insert_or_assign(key, std::string(value));
}

void ORBConfig::InsertKeyValuePair(std::string key, std::string value) {
    MutexHolder hold(mMutex);
    mOptions[std::move(key)] = std::move(value);
}

void ORBConfig::InsertKeyValuePair(std::string key, int value) {
    InsertKeyValuePair(std::move(key), std::to_string(value));
}

void ORBConfig::InsertFixedKeyValuePair(std::string key, std::string value) {
    MutexHolder hold(mMutex);
    mFixedOptions[std::move(key)] = std::move(value);
}

ORBConfig::LineKind ORBConfig::ParseLine(const std::string& line, std::string& key, std::string& value) {
    key.clear();
    value.clear();
    std::string text = line.substr(0, line.find('#'));
    if (text.empty()) return LineKind::kNothing;
    text = text.substr(0, text.find('\r'));
    size_t start = 0;
    while (start < text.size() && IsBlank(text[start])) ++start;
    if (start == text.size()) return LineKind::kNothing;
    text.erase(0, start);

    size_t equals = text.find('=');
    if (equals == std::string::npos) return LineKind::kNoEquals;
    std::string k = text.substr(0, equals);
    k = k.substr(0, k.find_first_of(" \t"));
    std::string v = text.substr(equals + 1);
    if (k.empty()) return LineKind::kEmptyKey;
    for (unsigned char c : k)
        if (!IsKeyByte(c)) return LineKind::kBadKey;

    if (v.find_first_of(" \t") != std::string::npos) {
        if (IsBlank(v.front())) v.erase(0, v.find_first_not_of(" \t"));
        if (!v.empty() && IsBlank(v.back())) v.erase(v.find_last_not_of(" \t") + 1);
    }
    size_t quote = v.find_first_of("\"'");
    if (quote != std::string::npos) {
        v.erase(0, quote + 1);
        size_t last = v.find_last_of("\"'");
        if (last != std::string::npos) v.erase(last);
    }
    if (v.empty()) return LineKind::kEmptyValue;
    for (unsigned char c : v)
        if (!IsValueByte(c)) return LineKind::kBadValue;
    key = std::move(k);
    value = std::move(v);
    return LineKind::kOption;
}

void ORBConfig::LogSkippedLine(size_t lineNumber, LineKind kind) const {
    const char* why = "";
    switch (kind) {
        case LineKind::kNoEquals: why = "it has no \"=\""; break;
        case LineKind::kEmptyKey: why = "its key is empty"; break;
        case LineKind::kBadKey: why = "its key holds a blank, control or non-ASCII byte"; break;
        case LineKind::kEmptyValue: why = "its value is empty"; break;
        case LineKind::kBadValue: why = "its value holds a control character"; break;
        case LineKind::kNothing:
        case LineKind::kOption: return;
    }
    RemoteLog(kAlwaysPrint, "ORBConfig::MergeORBConfig() skips line " + std::to_string(lineNumber) + " of " +
                              mConfigFileName.ConvertToPlatformString() + ": " + why);
}

bool ORBConfig::ReadConfiguration(std::istream& in) {
    MutexHolder hold(mMutex);
    std::string line;
    std::string key, value;
    size_t lineNumber = 0;
    size_t total = 0;
    bool overlong = false;
    auto finishLine = [&] {
        ++lineNumber;
        if (overlong) {
            RemoteLog(kAlwaysPrint, "ORBConfig::MergeORBConfig() skips line " + std::to_string(lineNumber) + " of " +
                                      mConfigFileName.ConvertToPlatformString() + ": it is longer than " +
                                      std::to_string(kMaxLineLength) + " bytes");
        } else {
            LineKind kind = ParseLine(line, key, value);
            if (kind == LineKind::kOption)
                mOptions[key] = value;
            else
                LogSkippedLine(lineNumber, kind);
        }
        line.clear();
        overlong = false;
    };
    std::streambuf* buffer = in.rdbuf();
    if (!buffer) return false;
    for (;;) {
        int c = buffer->sbumpc();
        if (c == std::char_traits<char>::eof()) break;
        if (++total > kMaxFileSize) {
            RemoteLog(kAlwaysPrint, "ORBConfig::MergeORBConfig() stops reading " +
                                      mConfigFileName.ConvertToPlatformString() + " after " +
                                      std::to_string(kMaxFileSize) + " bytes");
            return false;
        }
        if (c == '\n') {
            finishLine();
        } else if (line.size() < kMaxLineLength) {
            line.push_back(char(c));
        } else {
            overlong = true;
        }
    }
    if (!line.empty() || overlong) finishLine();
    return true;
}

std::string ORBConfig::ConfigFilePath() const {
    if (mConfigFileName.empty()) return {};
    UniversalPath path;
    if (mConfigFolder.mPath.empty()) {
        Directory* folder = Directory::GetDirectory(Directory::kApplicationDirectory);
        if (!folder) return {};
        path = folder->MakeUniversalPath(mConfigFileName);
    } else {
        path = Directory(mConfigFolder).MakeUniversalPath(mConfigFileName);
    }
    std::string posix;
    if (!path.GetCommandLineFormat().ConvertToStdString(posix, Unicode::kEncoding_System)) return {};
    // Only a plain file is read: opening a FIFO would block, and a device may never end.
    struct stat info;
    if (::stat(posix.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    File file(path, File::kDataFork);
    if (!file.Open(File::kReadNoLockPermission)) return {};
    file.Close();
    return posix;
}

void ORBConfig::MergeORBConfig(std::vector<std::string>& arguments) {
    std::string posix = ConfigFilePath();
    if (!posix.empty()) {
        try {
            std::ifstream in(posix, std::ios::binary);
            if (in.is_open()) {
                ReadConfiguration(in);
                bool traceFile;
                {
                    MutexHolder hold(mMutex);
                    traceFile = mOptions.count("traceFile") != 0;
                }
                // With a trace file the broker writes its own log there.
                if (!traceFile) omniORB::setLogFunction(&ORBConfig::OmniORBLogFunction);
            }
        } catch (...) {
            RemoteLog(kAlwaysPrint, "ORBConfig::MergeORBConfig() gets an exception ");
        }
    }
    MutexHolder hold(mMutex);
    for (const auto& fixed : mFixedOptions) {
        const auto& fixedKey = fixed.first;
        std::erase_if(mOptions, [&fixedKey](const auto& option) { return SameKey(option.first, fixedKey); });
        mOptions[fixedKey] = fixed.second;
    }
    for (const auto& [key, value] : mOptions) {
        arguments.push_back(sCfgPrefix + key);
        arguments.push_back(value);
    }
}

void ORBConfig::OmniORBLogFunction(const char* text) {
    if (!text || !gDebugger.IsPrintable(kAlwaysPrint)) return;
    DebugStreamMsg* message = new DebugStreamMsg;
    message->mStream << text;
    gDebugger.Out(message);
}

bool ORBConfig::IsPortAlreadyInUse(unsigned int port, bool ipv6) {
    if (port == 0 || port > 65535) return true;
    int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    bool inUse = true;
    int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0) {
        if (ipv6) {
            sockaddr_in6 address{};
            address.sin6_family = AF_INET6;
            address.sin6_addr = in6addr_any;
            address.sin6_port = htons(uint16_t(port));
            inUse = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0;
        } else {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_ANY);
            address.sin_port = htons(uint16_t(port));
            inUse = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0;
        }
    }
    ::close(fd);
    return inUse;
}

bool ORBConfig::IsIPFamilyAvailable(unsigned short family) {
    if (family != AF_INET && family != AF_INET6) return false;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    bool available = false;
    for (ifaddrs* entry = list; entry && !available; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != family) continue;
        if (!(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK)) continue;
        if (family == AF_INET6) {
            const uint8_t* bytes = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr.s6_addr;
            if (bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80) continue;
        }
        available = true;
    }
    ::freeifaddrs(list);
    return available;
}

bool ORBConfig::IsIPv4Available() {
    if (!sIsIPv4Checked) {
        sSupportIPv4 = IsIPFamilyAvailable(AF_INET);
        sIsIPv4Checked = true;
    }
    return sSupportIPv4;
}

bool ORBConfig::IsIPv6Available() {
    if (!sIsIPv6Checked) {
        sSupportIPv6 = IsIPFamilyAvailable(AF_INET6);
        sIsIPv6Checked = true;
    }
    return sSupportIPv6;
}

void DumpCorbaSystemException(const char* where, CORBA::SystemException& exception, const char* operation) {
    if (!gDebugger.IsPrintable(kCORBA)) return;
    DebugStreamMsg* message = new DebugStreamMsg;
    message->mStream << gDebugger.MessagePrefix().ConvertToPlatformString() << OrNull(where)
                     << "() caught a CORBA::SystemException from " << OrNull(operation)
                     << ", exception name = " << OrNull(exception._name())
                     << ", minor = " << OrNull(exception.NP_minorString()) << '\n';
    gDebugger.Out(message);
}

void DumpCorbaException(const char* where, CORBA::Exception& exception, const char* operation) {
    if (!gDebugger.IsPrintable(kCORBA)) return;
    DebugStreamMsg* message = new DebugStreamMsg;
    message->mStream << gDebugger.MessagePrefix().ConvertToPlatformString() << OrNull(where)
                     << "() caught a CORBA::Exception from " << OrNull(operation)
                     << ", exception name = " << OrNull(exception._name()) << '\n';
    gDebugger.Out(message);
}

}  // namespace Quarn
