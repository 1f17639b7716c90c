#pragma once
// The shell's texts with their values filled in: the specifiers %@, %d, %i, %ld, %lld, %f,
// %lf, %s and %%, each optionally numbered (%2$@), over typed arguments. Nothing here goes
// through printf, so a translated text can never read what it was not given: a specifier
// without its argument prints nothing, and any other % sequence is kept as written.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace Quarn::Platform::UI {

// One argument: a whole number, a floating number or a text (UTF-8).
class FormatArg {
public:
    FormatArg(int v) : mValue(int64_t(v)) {}
    FormatArg(long v) : mValue(int64_t(v)) {}
    FormatArg(long long v) : mValue(int64_t(v)) {}
    FormatArg(unsigned v) : mValue(int64_t(v)) {}
    FormatArg(double v) : mValue(v) {}
    FormatArg(float v) : mValue(double(v)) {}
    FormatArg(std::string_view v) : mValue(v) {}
    FormatArg(const std::string& v) : mValue(std::string_view(v)) {}
    FormatArg(const char* v) : mValue(std::string_view(v ? v : "")) {}

    // The argument as each kind of specifier shows it: %d and its kin a whole number
    // (a floating one truncated toward zero; nothing for a text), %f six fraction digits
    // (nothing for a text), %@ and %s any argument in its own plain form.
    void AppendInteger(std::string& out) const;
    void AppendFloating(std::string& out) const;
    void AppendObject(std::string& out) const;

private:
    std::variant<int64_t, double, std::string_view> mValue;
};

std::string FormatText(std::string_view format, std::span<const FormatArg> args);
inline std::string FormatText(std::string_view format, std::initializer_list<FormatArg> args) {
    return FormatText(format, std::span<const FormatArg>(args.begin(), args.size()));
}

}  // namespace Quarn::Platform::UI
