// Engine error messages and field errors from fuzz bytes: a code, an underlying file
// code, a few switches and a file name and own text in UTF-16 units, read against one
// resource file whose texts hold placeholder marks in awkward places.
//  - A code's text is empty when not found, reads the same twice, and for the codes that
//    carry their own text is exactly the attached text.
//  - The failed-open message is the template with its whole placeholders 0 and 1 replaced
//    by the file name ("?" without a file error) and the reason, 2 and 3 by nothing, in
//    one pass: a mark inside the name or the reason stays as it is.
//  - A field error is attached only to a failure that carries nothing yet, and found
//    again; OverrideAllErrors leaves nothing; every attached entry is gone at the end.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldError.h"
#include "DBEngine/Sessions/DBFileError.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBResource.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/ErrorString.h"
#include "fuzz/StorageFuzz.h"

using namespace Quarn;

namespace {

unistring Units(std::u16string_view units) {
    return unistring(reinterpret_cast<const unsigned short*>(units.data()), units.size());
}

const unistring kTemplate = Units(u"\x7F" u"1: \x7F" u"0 (\x7F" u"01 \x7F" u"12 \x7F \x7F" u"2\x7F" u"3) \x7F" u"0\x7F");

// The texts of the resource file: every message id a code may ask for, each with marks.
void MakeResource() {
    {
        auto file = StorageFuzz::FreshFile("errors.dls");
        HBPosition root(file.get(), KNull);
        std::vector<unsigned long long> ids;
        for (unsigned long long id = 52; id <= 63; ++id) ids.push_back(id);
        for (unsigned long long id = 896; id <= 910; ++id) ids.push_back(id);
        for (unsigned long long id : ids) {
            const unistring text = id == 901 ? kTemplate
                                             : Units(u"reason \x7F" u"0 \x7F" u"1 #") + unistring(size_t(id % 7 + 1), 'a');
            if (!DBResource::PutResourceString(root, 129, id, 1, text)) std::abort();
        }
        root.Disassociate();
        if (!file->Close()) std::abort();
    }
    if (!DBResource::OpenResource(StorageFuzz::FilePath("errors.dls"))) std::abort();
}

// One-pass filling as a plain model: a mark and its whole run of digits, written without
// leading zeros, naming a value below the count.
unistring Fill(const unistring& text, const std::vector<unistring>& values) {
    unistring out;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != 0x7F) {
            out.push_back(text[i++]);
            continue;
        }
        size_t end = i + 1;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        const size_t digits = end - i - 1;
        if (digits == 1 && size_t(text[i + 1] - '0') < values.size()) {
            out.append(values[text[i + 1] - '0']);
        } else {
            out.append(text, i, end - i);
        }
        i = end;
    }
    return out;
}

unistring ReadUnits(StorageFuzz::Reader& in) {
    unistring text;
    while (in.at + 2 <= in.size) {
        const unsigned short unit = static_cast<unsigned short>(in.Byte() << 8 | in.Byte());
        if (unit == 0xFFFF) break;
        text.push_back(unit);
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (MakeResource(), true);
    (void)ready;
    static DBFileUser* user = new DBFileUser(Locale(Locale::kEnglish));  // lives for the process
    if (size < 5) return 0;
    StorageFuzz::Reader in{data, size};
    const int16_t code = static_cast<int16_t>(in.Byte() << 8 | in.Byte());
    const int16_t underlying = static_cast<int16_t>(in.Byte() << 8 | in.Byte());
    const uint8_t switches = in.Byte();
    const unistring name = ReadUnits(in);
    const unistring own = ReadUnits(in);
    const size_t liveBefore = ErrorTable::LiveEntries();
    {
        DBError error(code);
        if (switches & 1) error.Set(DBFileError(code, Error(underlying), unistring(), unistring(), name, own));
        if (switches & 2) error.Set(ErrorString(code, own));
        const bool fileError = (switches & 3) == 1 && code != 0;

        bool found = false;
        const unistring text = error.GetErrorString(&found);
        bool again = !found;
        if (error.GetErrorString(&again) != text || again != found) std::abort();
        if (!found && !text.empty()) std::abort();
        const bool ownTextCode = code == 1408 || code == 1601 || code == 8309 || code == 8310;
        if (ownTextCode && text != ((switches & 2) ? own : unistring())) std::abort();

        const unistring shown = fileError ? name : unistring(static_cast<unsigned short>('?'));
        if (error.GetFileName() != shown) std::abort();
        DBFileError retrieved;
        if (retrieved.Retrieve(error) != fileError) std::abort();
        if (fileError && (retrieved.GetFileError().Code() != underlying || retrieved.mText != own)) std::abort();
        const unistring message = error.GetFileOpenErrorMessage();
        // The reason is one of the file's texts; which one is the lookup's table.
        bool matched = false;
        for (unsigned long long id = 902; id <= 910 && !matched; ++id)
            matched = message == Fill(kTemplate, {shown, DBResource::GetResourceString(129, id, 1), {}, {}});
        if (!matched) std::abort();

        const uint16_t indexBefore = error.Index();
        const DBFieldSpec spec(HBSerialKey<5>(0x80 + (switches >> 4)), HBSerialKey<5>(switches), short(underlying));
        ProcessFieldError(*user, spec, nullptr, error);
        DBFieldError field(0);
        const bool attached = code != 0 && indexBefore == 0;
        if (field.Retrieve(error) != attached) std::abort();
        if (attached && (field.GetFileUser() != user || !(field.GetFieldSpec() == spec) || field.mCode != code))
            std::abort();
        if (!attached && error.Index() != indexBefore) std::abort();

        if (switches & 4) {
            OverrideAllErrors handler;
            ProcessFieldError(*user, spec, &handler, error);
            if (error.Code() != 0 || error.Index() != 0) std::abort();
        }
    }
    if (ErrorTable::LiveEntries() != liveBefore) std::abort();
    return 0;
}
