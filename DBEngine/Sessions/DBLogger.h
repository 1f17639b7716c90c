#pragma once
// The engine's event logs about a database file (the damaged-file log of an open, the log
// of a recovery): one line per event, an engine text (group, id, sub-item 1) with its
// placeholders filled, after optional columns for the time, the file's name and the
// event's code. Lines go to a log file, created private to the user on the first line.
// In the file, control characters of the name and the text are escaped (a backslash and
// the code in hex, a backslash doubled), so that every entry stays one line of its columns.
//
// A logger made without a file keeps its lines in memory instead, for a caller that shows
// or saves them itself (a recovery run from code).

#include <cstdint>
#include <vector>

#include "Support/Files/Logger.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class DBLogger : public Logger {
public:
    // Option bits, beside Logger's.
    enum : uint32_t {
        kTimeStampColumn = 0x100,
        kNameColumn = 0x200,
        kSeparateColumns = 0x400,  // mSeparator after each column written
        kCodeColumn = 0x800,
        kDefaultOptions = kFlushEachLine | kTimeStampColumn | kNameColumn | kSeparateColumns | kCodeColumn,
    };
    // Mode of a log file this logger creates: the log names files and accounts.
    static constexpr uint32_t kLogFilePermissions = 0600;

    struct Line {
        unsigned long group;  // 0 for a line logged as text
        unsigned long long id;
        int code;
        unistring text;
    };

    // No file: lines are kept in memory (GetLines).
    DBLogger();
    // The log file at path, emptied on the first line when fresh, else appended to.
    DBLogger(const UniversalPath& path, bool fresh);
    ~DBLogger() override;

    // Adds the default option bits and makes the separator a tab.
    void SetDefaultOptions();

    // One line: the columns the options ask for, the text and a line feed.
    void LogString(const unistring& text, int code);
    void Log(const unistring& text) override;
    // An engine text with placeholder 0 filled by value.
    void Log(unsigned long group, unsigned long id, int code, const unistring& value);
    // An engine text with placeholders 0, 1, ... filled from values.
    void Log(unsigned long group, unsigned long long id, int code, const std::vector<unistring>& values);
    // An engine text with its first placeholders filled by the decimal texts of numbers.
    void Log(unsigned long group, unsigned long id, int code, long long n);
    void Log(unsigned long group, unsigned long id, int code, long long n0, long long n1);
    void Log(unsigned long group, unsigned long id, int code, long long n0, long long n1, long long n2);

    // The lines of a logger without a file, in order.
    const std::vector<Line>& GetLines() const { return mLines; }

    unistring mSeparator;
    unistring mFileName;  // written in the name column

private:
    void Write(unsigned long group, unsigned long long id, int code, const unistring& text);
    // Before the first line: creates the file private to the user, or narrows the mode of
    // the one appended to.
    void PrepareFile();

    bool mHasFile;
    std::vector<Line> mLines;
};

}  // namespace Quarn
