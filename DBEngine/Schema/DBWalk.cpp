#include "DBEngine/Schema/DBWalk.h"

namespace Quarn {

DBFWConfig* DBFWConfig::gFWConfig = nullptr;

void DBFWConfig::ClearConfig() {
    delete gFWConfig;
    gFWConfig = nullptr;
}

const ReserveWord sReservedWords[kReservedWordCount + 1] = {
    {"bits", 7},       {"bool", 8},      {"calculation", 27}, {"char", 9},        {"cstring", 10},
    {"enum", 11},      {"file", 12},     {"formula", 26},     {"hex", 13},        {"inherits", 14},
    {"int", 15},       {"joinpred", 28}, {"key", 16},         {"keys", 17},       {"length", 30},
    {"off", 18},       {"on", 19},       {"pstring", 21},     {"punistring", 22}, {"rules", 20},
    {"speckey", 23},   {"struct", 24},   {"subkey", 25},      {"terminal", 29},   {"uint", 31},
    {"unichar", 32},   {"union", 33},    {"unistring", 34},   {"", 0},
};

}  // namespace Quarn
