#pragma once
// Import fuzzing: the input written to files in a private folder, read through the
// translator contract to its end, and every value checked to be well formed.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "DBEngine/Values/DBData.h"
#include "QXImportExport/Translators/QXImportTranslator.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Text/unistring.h"

namespace Quarn::ImportFuzz {

inline void Check(bool condition) {
    if (!condition) std::abort();
}

// A folder of this process for the input's files.
inline const std::string& Folder() {
    static const std::string folder = [] {
        char pattern[] = "/tmp/qximportfuzz.XXXXXX";
        const char* made = mkdtemp(pattern);
        Check(made != nullptr);
        return std::string(made);
    }();
    return folder;
}

inline UniversalPath Write(const std::string& name, const uint8_t* data, size_t size) {
    const std::string path = Folder() + "/" + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    Check(file != nullptr);
    Check(size == 0 || std::fwrite(data, 1, size, file) == size);
    std::fclose(file);
    UniversalPath universal;
    unistring text;
    text.AppendAscii(path.c_str());
    Check(universal.SetCommandLineFormat(text));
    return universal;
}

// Reads the header and every record, asking each column by the contract; never more
// records than the file has bytes (a text record takes at least its line end, a dBASE
// record its deletion flag).
inline void ReadAll(QXImportTranslator& translator, UniversalPath& path, int characterSet, size_t bytes) {
    if (!translator.OpenTranslator(path)) return;
    translator.SetCharacterSet(characterSet);
    if (!translator.RestartFile(true)) return;
    Check(translator.mColumnCount >= 0);
    translator.RestartData();
    DBData value;
    int64_t records = 0;
    while (translator.GetNextRecord()) {
        ++records;
        for (long column = 0; column < translator.mColumnCount + 1; ++column) {
            if (!translator.GetData(value, column, 1)) break;
            (void)value.IsEmpty();
            short repetition = 2;
            while (repetition < 50 && translator.GetNextRepetition(&value)) ++repetition;
        }
        Check(translator.GetProgressCurrent() >= 0);
    }
    Check(records <= int64_t(bytes) + 1);
    translator.CloseTranslator();
}

}  // namespace Quarn::ImportFuzz
