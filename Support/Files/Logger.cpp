#include "Support/Files/Logger.h"

namespace Quarn {

Logger::Logger(const UniversalPath& path, bool startAfresh, QuadChar firstCode, QuadChar secondCode)
    : mFile(path, File::kDataFork),
      mOptions(startAfresh ? uint32_t(kStartAfresh) : 0u),
      mSecondCode(secondCode),
      mFirstCode(firstCode) {}

Logger::~Logger() {
    // The buffer lets go of the file before the File itself goes.
    mStream.rdbuf()->usefile(nullptr, std::ios_base::out, Unicode::kEncoding_UTF8, true);
}

unifileostream& Logger::GetOStream() {
    if (mOpened) return mStream;
    mOpened = true;
    if ((mOptions & kStartAfresh) != 0 || !mFile.Exists()) {
        mFile.mLastError = mFile.PlatformCreate(mFirstCode, mSecondCode, nullptr);
    }
    Error creation = mFile.mLastError;
    if (!mStream.rdbuf()->usefile(&mFile, std::ios_base::out, Unicode::kEncoding_UTF8, true)) {
        // Nothing more is written; a creation failure stays the file's recorded error.
        mStream.setstate(std::ios_base::badbit);
        if (creation != 0) mFile.mLastError = creation;
    }
    return mStream;
}

void Logger::Log(const unistring& text) {
    GetOStream() << text;
}

void Logger::WriteLineEnding() {
    GetOStream() << static_cast<unsigned short>(0x000A);
    if ((mOptions & kFlushEachLine) != 0) mStream.flush();
}

}  // namespace Quarn
