#pragma once
// A session's handle on an open file, as far as values need it: the locale the file's
// texts, numbers and dates are written in, and the file's fonts. The sessions code
// derives the full file user from this.

#include <memory>

#include "Support/Locale/Locale.h"
#include "Support/Runtime/RefCountedObj.h"

namespace Quarn {

class StyleTranslator;

class DBFileUser : public RefCountedObj {
public:
    explicit DBFileUser(const Locale& locale) : mLocale(locale) {}
    DBFileUser(const DBFileUser&) = delete;
    DBFileUser& operator=(const DBFileUser&) = delete;
    ~DBFileUser() override = default;

    const Locale& GetLocale() const { return mLocale; }

    // A translator of the font numbers of character styles written for this file's fonts
    // into the target file's fonts, or null when the fonts need no translation. No file
    // user knows other files' fonts yet, so none asks for a translation.
    virtual std::unique_ptr<StyleTranslator> MakeFontTranslator(const DBFileUser& target) const;

protected:
    Locale mLocale;
};

}  // namespace Quarn
