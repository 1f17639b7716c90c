#include "DBEngine/Sessions/DBLogger.h"

#include <filesystem>
#include <system_error>

#include "DBEngine/Sessions/DBResource.h"
#include "Support/Locale/Locale.h"
#include "Support/Numbers/DateTime.h"

namespace Quarn {

namespace {

const QuadChar kLogFileType("TEXT");
const QuadChar kLogFileCreator("ttxt");

unistring Decimal(long long n) {
    unistring text;
    text.NumToString(n);
    return text;
}

// Whether a reader of the log could take the unit for a line or column break, or for
// something a terminal acts on: C0 and C1 controls and the line and paragraph separators.
// DEL stays: it breaks nothing, and marks a placeholder that no value filled.
bool NeedsEscape(unsigned short unit) {
    return unit < 0x20 || (unit >= 0x80 && unit <= 0x9F) || unit == 0x2028 || unit == 0x2029;
}

// The text as it goes into a line: names and values come from files, accounts and hosts,
// so a line feed or tab in them must not start a forged line or column. Such units are
// written as \xHH or \uHHHH, and a backslash as two, so that the escapes read back
// unambiguously.
unistring EscapeForLine(const unistring& text) {
    bool clean = true;
    for (const unsigned short unit : text)
        if (unit == u'\\' || NeedsEscape(unit)) clean = false;
    if (clean) return text;
    static const char kHex[] = "0123456789ABCDEF";
    unistring out;
    out.reserve(text.size() + 16);
    for (const unsigned short unit : text) {
        if (unit == u'\\') {
            out.AppendAscii("\\\\");
        } else if (!NeedsEscape(unit)) {
            out.push_back(unit);
        } else {
            const int digits = unit <= 0xFF ? 2 : 4;
            out.push_back(u'\\');
            out.push_back(digits == 2 ? u'x' : u'u');
            for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out.push_back(kHex[(unit >> shift) & 0xF]);
        }
    }
    return out;
}

}  // namespace

DBLogger::DBLogger() : Logger(UniversalPath(), false, kLogFileType, kLogFileCreator), mHasFile(false) {
    SetDefaultOptions();
}

DBLogger::DBLogger(const UniversalPath& path, bool fresh)
    : Logger(path, fresh, kLogFileType, kLogFileCreator), mHasFile(true) {
    SetDefaultOptions();
}

DBLogger::~DBLogger() = default;

void DBLogger::SetDefaultOptions() {
    mOptions |= kDefaultOptions;
    mSeparator.assign(1, 0x0009);
}

void DBLogger::PrepareFile() {
    if (mOpened) return;
    if ((mOptions & kStartAfresh) != 0 || !mFile.Exists()) {
        mFile.mLastError = mFile.PlatformCreate(mFirstCode, mSecondCode, &kLogFilePermissions);
        if (mFile.mLastError == 0) mOptions &= ~uint32_t(kStartAfresh);  // made empty just now
    }
    // A file that was there already keeps its owner, but no longer lets others read it.
    FilePlatformSpec spec;
    if (mFile.mUniversalPath.MakePlatformSpec(spec, true) != 0) return;
    std::error_code ignored;
    std::filesystem::permissions(spec.c_str(), std::filesystem::perms::group_all | std::filesystem::perms::others_all,
                                 std::filesystem::perm_options::remove, ignored);
}

void DBLogger::Write(unsigned long group, unsigned long long id, int code, const unistring& text) {
    if (!mHasFile) {
        mLines.push_back(Line{group, id, code, text});
        return;
    }
    PrepareFile();
    // Write failures are the log's own: the stream stops, the caller goes on.
    const bool separate = (mOptions & kSeparateColumns) != 0;
    if ((mOptions & kTimeStampColumn) != 0) {
        DateTime now;
        now.NowMicroSec();
        unistring stamp;
        now.GetText(stamp, Locale(int32_t(2)));
        Logger::Log(stamp);
        if (separate) Logger::Log(mSeparator);
    }
    if ((mOptions & kNameColumn) != 0) {
        Logger::Log(EscapeForLine(mFileName));
        if (separate) Logger::Log(mSeparator);
    }
    if ((mOptions & kCodeColumn) != 0) {
        Logger::Log(Decimal(code));
        if (separate) Logger::Log(mSeparator);
    }
    Logger::Log(EscapeForLine(text));
    WriteLineEnding();
}

void DBLogger::LogString(const unistring& text, int code) { Write(0, 0, code, text); }

void DBLogger::Log(const unistring& text) { LogString(text, 0); }

void DBLogger::Log(unsigned long group, unsigned long id, int code, const unistring& value) {
    Log(group, static_cast<unsigned long long>(id), code, std::vector<unistring>{value});
}

void DBLogger::Log(unsigned long group, unsigned long long id, int code, const std::vector<unistring>& values) {
    Write(group, id, code, DBResource::SetParamText(group, id, 1, values));
}

void DBLogger::Log(unsigned long group, unsigned long id, int code, long long n) {
    Log(group, static_cast<unsigned long long>(id), code, std::vector<unistring>{Decimal(n)});
}

void DBLogger::Log(unsigned long group, unsigned long id, int code, long long n0, long long n1) {
    Log(group, static_cast<unsigned long long>(id), code, std::vector<unistring>{Decimal(n0), Decimal(n1)});
}

void DBLogger::Log(unsigned long group, unsigned long id, int code, long long n0, long long n1, long long n2) {
    Log(group, static_cast<unsigned long long>(id), code,
        std::vector<unistring>{Decimal(n0), Decimal(n1), Decimal(n2)});
}

}  // namespace Quarn
