#pragma once
// The base of the engine's line-oriented log files: a text file opened on the first
// write and written as UTF-8 (or UTF-16, for a file that already is) one line at a time.

#include <cstdint>

#include "Support/Files/File.h"
#include "Support/Files/unifilestream.h"
#include "Support/Numbers/Types.h"

namespace Quarn {

class Logger {
public:
    enum : uint32_t {
        kFlushEachLine = 1,  // flush the stream after each line end
        kStartAfresh = 2,    // empty the file on first use
    };

    Logger(const UniversalPath& path, bool startAfresh, QuadChar firstCode, QuadChar secondCode);
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;
    virtual ~Logger();

    // Writes the text as it stands; no line end is added.
    virtual void Log(const unistring& text);
    // The stream, attached to the file on the first call.
    unifileostream& GetOStream();
    // One line feed; flushed when kFlushEachLine is set.
    void WriteLineEnding();

    const File& GetFile() const { return mFile; }

protected:
    File mFile;
    unifileostream mStream;

public:
    uint32_t mOptions;  // bits 0 and 1 above; bits 8 and up belong to subclasses

protected:
    QuadChar mSecondCode;
    QuadChar mFirstCode;
    bool mOpened = false;
};

}  // namespace Quarn
