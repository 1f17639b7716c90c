#pragma once
// The recovery log: one line per step of a file recovery, each made of an engine text
// (a resource type and id, item 1) with its placeholders filled and the step's event
// number. The lines are kept in order for the caller to show or save; a logger given a
// log file also writes each line there as it comes, the event number in a column of its
// own when the logger shows numbers.

#include <vector>

#include "Support/Text/unistring.h"

namespace Quarn {

class Logger;

class DBLogger {
public:
    struct Line {
        unsigned long type;
        unsigned long long id;
        int event;
        unistring text;
    };

    // file: where the lines are written too (not owned), or null.
    explicit DBLogger(Logger* file = nullptr, bool showNumbers = false);
    DBLogger(const DBLogger&) = delete;
    DBLogger& operator=(const DBLogger&) = delete;
    ~DBLogger() = default;

    void Log(unsigned long type, unsigned long long id, int event, const unistring& text);
    void Log(unsigned long type, unsigned long long id, int event, const std::vector<unistring>& texts);

    const std::vector<Line>& GetLines() const { return mLines; }

private:
    Logger* mFile;
    bool mShowNumbers;
    std::vector<Line> mLines;
};

}  // namespace Quarn
