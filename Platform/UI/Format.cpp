#include "Platform/UI/Format.h"

#include <charconv>
#include <cmath>

namespace Quarn::Platform::UI {
namespace {

void AppendInt64(std::string& out, int64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void AppendDouble(std::string& out, double v, bool fixedSix) {
    if (std::isnan(v)) {
        out += "nan";
        return;
    }
    if (std::isinf(v)) {
        out += v < 0 ? "-inf" : "inf";
        return;
    }
    char buf[400];  // the longest fixed form of a double, with six fraction digits
    auto r = fixedSix ? std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6)
                      : std::to_chars(buf, buf + sizeof buf, v);
    if (r.ec == std::errc()) out.append(buf, r.ptr);
}

}  // namespace

void FormatArg::AppendInteger(std::string& out) const {
    if (auto i = std::get_if<int64_t>(&mValue)) {
        AppendInt64(out, *i);
    } else if (auto d = std::get_if<double>(&mValue)) {
        // Truncated as a C cast would, but a value outside the range prints nothing.
        if (std::isfinite(*d) && *d > -9.2e18 && *d < 9.2e18) AppendInt64(out, int64_t(*d));
    }
}

void FormatArg::AppendFloating(std::string& out) const {
    if (auto i = std::get_if<int64_t>(&mValue)) {
        AppendDouble(out, double(*i), true);
    } else if (auto d = std::get_if<double>(&mValue)) {
        AppendDouble(out, *d, true);
    }
}

void FormatArg::AppendObject(std::string& out) const {
    if (auto i = std::get_if<int64_t>(&mValue)) {
        AppendInt64(out, *i);
    } else if (auto d = std::get_if<double>(&mValue)) {
        AppendDouble(out, *d, false);
    } else {
        out += std::get<std::string_view>(mValue);
    }
}

std::string FormatText(std::string_view format, std::span<const FormatArg> args) {
    std::string out;
    out.reserve(format.size() + 16 * args.size());
    size_t next = 0;  // the argument an unnumbered specifier takes
    size_t i = 0;
    while (i < format.size()) {
        size_t pct = format.find('%', i);
        if (pct == std::string_view::npos) {
            out.append(format.substr(i));
            break;
        }
        out.append(format.substr(i, pct - i));
        size_t p = pct + 1;
        if (p < format.size() && format[p] == '%') {
            out += '%';
            i = p + 1;
            continue;
        }
        // An optional argument number: digits then '$'.
        size_t index = 0;
        bool numbered = false;
        size_t q = p;
        while (q < format.size() && format[q] >= '0' && format[q] <= '9' && q - p < 4) ++q;
        if (q > p && q < format.size() && format[q] == '$') {
            for (size_t k = p; k < q; ++k) index = index * 10 + size_t(format[k] - '0');
            numbered = index > 0;
            if (numbered) p = q + 1;
        }
        // The length modifiers l and ll, then the conversion.
        size_t c = p;
        while (c < format.size() && format[c] == 'l' && c - p < 2) ++c;
        char conv = c < format.size() ? format[c] : '\0';
        bool known = (conv == '@' || conv == 's') ? c == p
                     : (conv == 'd' || conv == 'i') ? true
                     : conv == 'f'                  ? c - p <= 1
                                                    : false;
        if (!known) {
            out += '%';  // kept as written: the text after it is copied as it stands
            i = pct + 1;
            continue;
        }
        size_t argIndex = numbered ? index - 1 : next++;
        if (argIndex < args.size()) {
            const FormatArg& arg = args[argIndex];
            if (conv == 'd' || conv == 'i') arg.AppendInteger(out);
            else if (conv == 'f') arg.AppendFloating(out);
            else arg.AppendObject(out);
        }
        i = c + 1;
    }
    return out;
}

}  // namespace Quarn::Platform::UI
