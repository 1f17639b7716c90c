#pragma once
// The request broker's options: built-in defaults, values set by the network stack and
// overrides from an optional configuration file in the application folder, turned into
// the "-ORB<key> <value>" argument list the broker is made with. Also the broker's log
// hook and the socket helpers that tell whether a port can be hosted on and whether
// the machine has usable IPv4 or IPv6 addresses. The exception reporters that need the
// broker's types are in ORBConfigCorba.h, so that this header stays free of them.

#include <atomic>
#include <istream>
#include <map>
#include <string>
#include <vector>

#include "Support/Files/UniversalPath.h"
#include "Support/Runtime/Mutex.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class ORBConfig {
public:
    static const std::string sCfgPrefix;  // "-ORB"

    // A line of the configuration file longer than this is skipped, and reading stops
    // after this many bytes: the file is a short list of options.
    static constexpr size_t kMaxLineLength = 4096;
    static constexpr size_t kMaxFileSize = 1 << 20;

    // How one line of the configuration file reads.
    enum class LineKind { kNothing, kOption, kNoEquals, kEmptyKey, kBadKey, kEmptyValue, kBadValue };

    explicit ORBConfig(const unistring& configFileName);
    ORBConfig(const ORBConfig&) = delete;
    ORBConfig& operator=(const ORBConfig&) = delete;

    void SetDefaultConfig();
    void InsertKeyValuePair(std::string key, std::string value);
    void InsertKeyValuePair(std::string key, int value);
    // An option the configuration file cannot change: it is applied after the file, and
    // replaces the file's option of the same key in any letter case.
    void InsertFixedKeyValuePair(std::string key, std::string value);
    // Reads the configuration file over the options, puts the fixed options over that,
    // routes the broker's log to the debug facility unless the file names a "traceFile",
    // and appends "-ORB"+key, value for each option in key order. The vector is not
    // cleared first.
    void MergeORBConfig(std::vector<std::string>& arguments);

    // Reads configuration lines from in over the options (the caller holds no lock);
    // false when reading stopped early (over-long file or a read failure).
    bool ReadConfiguration(std::istream& in);
    // Splits one line (without its line feed) into key and value.
    static LineKind ParseLine(const std::string& line, std::string& key, std::string& value);

    // The broker's log hook: the text goes unchanged, as one message, to the debug
    // facility when "AlwaysPrint" is printable.
    static void OmniORBLogFunction(const char* text);

    // Whether a TCP socket of the family cannot be bound to the wildcard address on port.
    // A port outside 1..65535 can never be hosted on and answers true.
    static bool IsPortAlreadyInUse(unsigned int port, bool ipv6);
    // Whether an interface that is up and not the loopback has an address of the family
    // (AF_INET or AF_INET6) that is not IPv6 link-local.
    static bool IsIPFamilyAvailable(unsigned short family);
    // Computed on the first call and kept for the life of the process.
    static bool IsIPv4Available();
    static bool IsIPv6Available();

    Mutex mMutex;  // guards mOptions while it is filled
    std::map<std::string, std::string> mOptions;
    std::map<std::string, std::string> mFixedOptions;
    unistring mConfigFileName;  // empty: no file
    // The folder the file is looked for in; empty: the application folder.
    UniversalPath mConfigFolder;

    // Atomic: two threads asking first may compute the answer at the same time.
    static std::atomic<bool> sIsIPv4Checked;
    static std::atomic<bool> sSupportIPv4;
    static std::atomic<bool> sIsIPv6Checked;
    static std::atomic<bool> sSupportIPv6;

private:
    void LogSkippedLine(size_t lineNumber, LineKind kind) const;
    // The configuration file's POSIX path; empty when there is none to read.
    std::string ConfigFilePath() const;
};

}  // namespace Quarn
