// The engine's resource file and its placeholders from fuzz bytes. The first byte chooses:
//  - even: a real resource file, edited by the rest (two offset bytes and a value byte
//    each), opened as the resource. Every text asked for, of the file's own groups and
//    of triples taken from the input, reads the same twice (unless a damaged page took
//    the file out of service, which leaves reads empty) and the cache keeps what it read
//    first; an unedited file gives back exactly the texts written into it.
//  - odd: the rest is a text, values and a placeholder number, in UTF-16 units. Filling
//    one placeholder and filling a list must agree with a plain model: the text cut at
//    its whole placeholders, each replaced by its value.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "DBEngine/Sessions/DBResource.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "fuzz/StorageFuzz.h"

using namespace Quarn;

namespace {

struct Text {
    unsigned long group;
    unsigned long long id;
    unsigned long sub;
    unistring text;
};

unistring Units(std::u16string_view units) {
    return unistring(reinterpret_cast<const unsigned short*>(units.data()), units.size());
}

const std::vector<Text>& TemplateTexts() {
    static const std::vector<Text> texts = [] {
        std::vector<Text> made;
        made.push_back({129, 0, 1, Units(u"English")});
        for (unsigned long id = 1; id <= 17; ++id) {
            made.push_back({148, id, 1, Units(u"Catalog \x7F" u"0 of kind ") + unistring(1, static_cast<unsigned short>(u'A' + id))});
            made.push_back({149, id, 1 + id % 3, Units(u"\u65E5\u672C member") + unistring(size_t(id * 13), u'x')});
        }
        made.push_back({151, 0, 1, unistring(3000, u'\u00E4')});  // long enough for several pages
        return made;
    }();
    return texts;
}

std::string ReadAll(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string MakeTemplate() {
    {
        auto file = StorageFuzz::FreshFile("template.dls");
        HBPosition root(file.get(), KNull);
        for (const Text& t : TemplateTexts())
            if (!DBResource::PutResourceString(root, t.group, t.id, t.sub, t.text)) std::abort();
        root.Disassociate();
        if (!file->Close()) std::abort();
    }
    return ReadAll(StorageFuzz::Folder() + "/template.dls");
}

void CheckFile(StorageFuzz::Reader& in, const std::string& tmpl) {
    std::string bytes = tmpl;
    bool edited = false;
    while (in.at + 3 <= in.size) {
        const size_t offset = size_t(in.Byte()) << 8 | in.Byte();
        const uint8_t value = in.Byte();
        // Edits land in the pages after the header's first 2 KiB, where a change shows.
        const size_t at = 2048 + offset % (bytes.size() - 2048);
        edited = edited || bytes[at] != char(value);
        bytes[at] = char(value);
    }
    const std::string name = StorageFuzz::Folder() + "/fuzzed.dls";
    std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;
    if (!DBResource::OpenResource(StorageFuzz::FilePath("fuzzed.dls"))) {
        if (!edited) std::abort();
        DBResource::CloseResource();
        return;
    }
    DBResourceCacher& cache = *DBResourceCacher::sDefaultResourceCacher;
    // A damaged page found by a read takes the file out of service: later reads are empty.
    auto outOfService = [] { return !DBResource::sResourceFile->mAvailable; };
    std::map<std::tuple<unsigned long, unsigned long long, unsigned long>, unistring> cached;
    auto ask = [&](unsigned long group, unsigned long long id, unsigned long sub) {
        const unistring first = DBResource::GetResourceString(group, id, sub);
        const unistring second = DBResource::GetResourceString(group, id, sub);
        if (second != first && !(second.empty() && outOfService())) std::abort();
        // The cache keeps what it read first for the triple, whatever the file does after.
        const unistring& kept = cache.GetResourceString(group, id, sub);
        const auto [entry, fresh] = cached.try_emplace({group, id, sub}, kept);
        if (kept != entry->second) std::abort();
        if (fresh && kept != second && !(kept.empty() && outOfService())) std::abort();
        return first;
    };
    for (const Text& t : TemplateTexts())
        if (ask(t.group, t.id, t.sub) != t.text && !edited) std::abort();
    for (unsigned long group : {129ul, 148ul, 149ul, 151ul}) {
        const uint32_t count = DBResource::GetStringCount(group);
        if (!edited && count != (group == 148 || group == 149 ? 17u : 1u)) std::abort();
    }
    if (!edited && DBResource::GetLocaleTypeOfResources() != Locale::kEnglish) std::abort();
    // Triples from the edited bytes themselves.
    for (size_t i = 1; i + 3 <= in.size && i < 1 + 3 * 16; i += 3)
        ask(in.data[i], in.data[i + 1] * 7ull, in.data[i + 2] % 5);
    ask(148, ~0ull, 1);
    DBResource::CloseResource();
}

// The model: the text cut at each U+007F with its number (an optional minus sign and the
// digit run); a number written as one of the parameters' is replaced, anything else kept.
unistring Model(const unistring& text, const std::vector<unistring>& values, const std::vector<long>& numbers) {
    unistring out;
    for (size_t i = 0; i < text.length();) {
        if (text[i] != 0x7F) {
            out.push_back(text[i++]);
            continue;
        }
        size_t end = i + 1;
        std::string digits;
        if (end < text.length() && text[end] == '-') digits.push_back(char(text[end++]));
        while (end < text.length() && text[end] >= '0' && text[end] <= '9') digits.push_back(char(text[end++]));
        size_t k = 0;
        while (k < numbers.size() && std::to_string(numbers[k]) != digits) ++k;
        if (k < numbers.size()) {
            out.append(values[k]);
        } else {
            out.append(text, i, end - i);
        }
        i = end;
    }
    return out;
}

void CheckPlaceholders(StorageFuzz::Reader& in) {
    // Units: 0x7F and digits are common, so that placeholders appear.
    auto unit = [&]() -> unsigned short {
        const uint8_t b = in.Byte();
        if (b < 0x40) return 0x7F;
        if (b < 0xC0) return static_cast<unsigned short>('0' + b % 10);
        if (b < 0xF0) return static_cast<unsigned short>('a' + b % 26);
        return static_cast<unsigned short>(b == 0xFF ? '-' : 0x3000 + b);
    };
    auto piece = [&](size_t length) {
        unistring s;
        for (size_t i = 0; i < length && in.More(); ++i) s.push_back(unit());
        return s;
    };
    const short n = static_cast<short>(static_cast<int8_t>(in.Byte()) % 24);
    const size_t valueCount = in.Byte() % 14;
    std::vector<unistring> values;
    for (size_t i = 0; i < valueCount; ++i) values.push_back(piece(in.Byte() % 6));
    const unistring text = piece(in.size);

    // One placeholder (n may be negative: its digits follow a minus sign).
    unistring one = text;
    const unistring value = values.empty() ? unistring() : values[0];
    DBResource::SetParamText(one, value, n);
    if (one != Model(text, {value}, {long(n)})) std::abort();

    // A list: placeholders 0 to size - 1.
    unistring list = text;
    DBResource::SetParamText(list, values);
    std::vector<long> numbers;
    for (size_t i = 0; i < values.size(); ++i) numbers.push_back(long(i));
    const unistring expected = values.empty() ? text : Model(text, values, numbers);
    if (list != expected) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string tmpl = MakeTemplate();
    if (size == 0) return 0;
    StorageFuzz::Reader in{data, size, 1};
    if (data[0] % 2 == 0)
        CheckFile(in, tmpl);
    else
        CheckPlaceholders(in);
    return 0;
}
