// The English texts of the engine's error codes.

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "DBEngine/Find/ZRBError.h"
#include "DBEngine/Sessions/DBResource.h"
#include "DBEngine/Values/DBError.h"

namespace Quarn::ZRB {

namespace {

struct CodeText {
    int16_t code;
    const char* text;
};

// By code.
constexpr CodeText kTexts[] = {
    {-1, "<internal error>"},
    {0, ""},
    {1, "Operation aborted"},
    {2, "Memory allocation failure"},
    {3, "Unavailable command"},
    {4, "Unknown command"},
    {5, "Invalid command"},
    {6, "Read-only file"},
    {7, "Out of stack space"},
    {8, "Empty result"},
    {9, "Access denied"},
    {10, "Data missing"},
    {11, "Invalid name"},
    {12, "Duplicate name"},
    {13, "Outstanding references"},
    {14, "Number out of range"},
    {15, "Divide by zero"},
    {16, "Operation failed, request retry"},
    {17, "Character set conversion failure"},
    {18, "Login required"},
    {19, "Non-alphanumeric ASCII characters"},
    {100, "File missing"},
    {101, "Record missing"},
    {102, "Field missing"},
    {103, "Relationship missing"},
    {104, "Script missing"},
    {105, "Layout missing"},
    {106, "Table missing"},
    {107, "Index missing"},
    {108, "Value list missing"},
    {109, "Privileges missing"},
    {110, "Related tables missing"},
    {111, "Invalid field repetition"},
    {112, "Window missing"},
    {113, "Function missing"},
    {114, "File reference missing"},
    {130, "Core component missing"},
    {131, "Language missing"},
    {200, "No record access"},
    {201, "Cannot modify field"},
    {202, "Cannot read field"},
    {203, "Cannot print"},
    {204, "Cannot read all sort fields"},
    {205, "Cannot import over all records"},
    {206, "Cannot change password"},
    {207, "Cannot modify schema"},
    {208, "Password too short"},
    {209, "Password not different"},
    {210, "Account disabled"},
    {211, "Password expired"},
    {212, "No such account"},
    {213, "Password incorrect"},
    {214, "Too many login attempts"},
    {216, "Cannot duplicate guest account"},
    {217, "Cannot modify administrator account"},
    {300, "File locked or in use"},
    {301, "Record is locked by another user"},
    {302, "Data table is locked by another user"},
    {303, "Database schema is locked by another user"},
    {304, "Layout is locked by another user"},
    {306, "Record modification ID does not match"},
    {400, "Empty query specified"},
    {401, "No records satisfy this request"},
    {402, "No field looks up values based on the indicated field"},
    {404, "Defined sort order is invalid"},
    {406, "Invalid replace/reserialize criteria"},
    {407, "One or both join fields are missing"},
    {408, "Specified field has inappropriate data type"},
    {412, "Tried to recover file with wrong version of Quillarex"},
    {413, "Specified field has inappropriate field type"},
    {414, "Layout cannot display the result"},
    {500, "Field failed date value validation test"},
    {501, "Field failed time value validation test"},
    {502, "Field failed numeric value validation test"},
    {503, "Field failed range validation test"},
    {504, "Field failed unique value validation test"},
    {505, "Field failed existing value validation test"},
    {506, "Field failed member value validation test"},
    {507, "Field failed calculation result test"},
    {508, "Field failed query value validation test"},
    {509, "Field failed required value validation test"},
    {510, "Join value is empty or unavailable"},
    {511, "Field failed maximum character count validation test"},
    {800, "Unable to create file"},
    {801, "Unable to create temp file"},
    {802, "Unable to open file"},
    {803, "File already open but single user"},
    {804, "File cannot be opened as read only in its current state"},
    {805, "File is damaged, use recover"},
    {806, "File cannot be opened with this version of Quillarex"},
    {807, "Unrecognized file"},
    {808, "Cannot open file because of damaged access privileges"},
    {809, "Disk full"},
    {810, "Disk/volume is locked"},
    {811, "Attempting to open a temp file as a normal Quillarex file"},
    {813, "Synchronization error"},
    {814, "Too many files open, name each file that cannot be opened"},
    {815, "Couldn't open the lookup file"},
    {816, "Unable to convert file"},
    {819, "Cannot use block copy on a remote file"},
    {820, "File is in the process of being closed"},
    {821, "Force disconnected from the host"},
    {822, "QXI files are not found"},
    {823, "Cannot set exclusive because guests are connected"},
    {824, "File is damaged or not a Quillarex file"},
    {825, "File is not authorized to access protected file"},
    {1200, "Parse error"},
    {1201, "Too few arguments"},
    {1202, "Too many arguments"},
    {1203, "Unexpected end"},
    {1204, "Number, text constant, field name or ( expected"},
    {1205, "Comment is not terminated with '*/'"},
    {1206, "Text constant missing trailing quotation mark"},
    {1207, "Unbalanced parenthesis"},
    {1208, "Operator missing, function not found, or ( not expected"},
    {1209, "Field, layout, etc. name"},
    {1210, "Plugin function was already registered"},
    {1211, "List usage is not allowed in this function"},
    {1212, "Operator (e.g. +, -, *, ...) is expected here"},
    {1213, "Variable has already been defined in the Let function"},
    {1214, "Expression found where a field alone is needed"},
    {1215, "Parameter is an invalid Get function parameter"},
    {1216, "Only summary fields allowed as first argument in GetSummary"},
    {1217, "Break field is invalid"},
    {1218, "Bad format for the data type"},
    {1219, "Field cannot be used in its own formula"},
    {1220, "Field type must be normal or calculated"},
    {1221, "Data type must be number, date, time, timestamp"},
    {1222, "The calculation cannot be stored"},
    {1223, "Expression is not implemented"},
    {1224, "Expression is not defined"},
    {1225, "Calc function is not supported"},
    {3312, "Operation cannot be performed because some objects locked"},
    {4100, " button requires a field to be active"},
    {8000, "Cannot unlock if not present"},
    {8001, "Lock isn't granted, but hasn't timed out yet"},
    {8002, "Lock cancelled"},
    {8003, "Timeout/rejection due to lock conflict"},
    {8005, "You need to update your schema"},
    {8006, "We need to be picky about what type you can upgrade to"},
    {8200, "Warning: name cannot be used in calculation expressions"},
    {8201, "Cycle in the join graph"},
    {8202, "Cannot join an alias to itself"},
    {8203, "Cannot join on these fields"},
    {8204, "Exceeding number of tables allowed"},
    {8205, "External value list definition points back to itself in loop"},
    {8206, "Field is not indexable"},
    {8207, "Field option requires index"},
    {8208, "Field type or data type cannot be changed due to dependency"},
    {8209, "Select a field from each list before clicking the add button"},
    {8210, "Cannot delete a field, used in a privilege"},
    {8400, "Some external authentications schemes require multiple authentication calls"},
    {8401, "Privilege set still has user accounts referencing it"},
    {8402, "Cannot duplicate the administrator privileges"},
    {8403, "Cannot allow the creation of and disallow the modification of new objects"},
    {20600, "Can't initialize networking stack"},
    {20601, "Can initialize for outbound only"},
    {20602, "Can't create a connection"},
    {20603, "Lost communications with host/guest"},
};

// Codes whose text is one of the engine's messages (group 129), by code from 8300 on.
constexpr unsigned long kMessageGroup = 129;
constexpr unsigned long long kResourceTexts[] = {888, 889, 890, 891, 892, 893, 894, 895, 887};
constexpr int kFirstResourceCode = 8300;

}  // namespace

unistring ErrorToString(int code) {
    unistring text;
    if (code >= kFirstResourceCode && code < kFirstResourceCode + int(std::size(kResourceTexts))) {
        text = DBResource::GetResourceString(kMessageGroup, kResourceTexts[code - kFirstResourceCode], 1);
    } else {
        const CodeText* end = std::end(kTexts);
        const CodeText* found = std::lower_bound(std::begin(kTexts), end, code,
                                                 [](const CodeText& entry, int c) { return entry.code < c; });
        text.AppendAscii(found != end && found->code == code ? found->text : "Quillarex error");
    }
    unistring out;
    out.NumToString(static_cast<long long>(code));
    unistring open;
    out.insert(0, open.AppendAscii(" ("));
    out.AppendAscii("): ");
    out += text;
    return out;
}

unistring ErrorToString(const DBError& error) {
    const int code = error.Code();
    if (code == DBError::kQueryErrorText || code == DBError::kQueryErrorDetail)
        return ZRBError(error).GetFormattedString();
    bool found = false;
    unistring text = error.GetErrorString(&found);
    if (found) return text;
    return ErrorToString(code);
}

}  // namespace Quarn::ZRB
