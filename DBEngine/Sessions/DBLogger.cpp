#include "DBEngine/Sessions/DBLogger.h"

#include "DBEngine/Sessions/DBResource.h"
#include "Support/Files/Logger.h"

namespace Quarn {

DBLogger::DBLogger(Logger* file, bool showNumbers) : mFile(file), mShowNumbers(showNumbers) {}

void DBLogger::Log(unsigned long type, unsigned long long id, int event, const unistring& text) {
    Log(type, id, event, std::vector<unistring>{text});
}

void DBLogger::Log(unsigned long type, unsigned long long id, int event, const std::vector<unistring>& texts) {
    Line line{type, id, event, DBResource::SetParamText(type, id, 1, texts)};
    if (mFile) {
        unistring written;
        if (mShowNumbers) {
            written.NumToString((long)event);
            written += (unsigned short)'\t';
        }
        written.append(line.text);
        mFile->Log(written);
        mFile->WriteLineEnding();
    }
    mLines.push_back(std::move(line));
}

}  // namespace Quarn
