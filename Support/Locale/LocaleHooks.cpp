// The system locale and the digests of stored locale records, until the platform's locale
// settings and the record format are wired in: the system locale then answers with the
// standard Unicode rules (Locale(Type) installs them when the builder leaves none), and
// locales that share no International are neither equal nor ordered.

#include "Support/Locale/Locale.h"

namespace Quarn {

void Locale::BuildSystemLocale(Locale&) {}

bool Locale::CompareRecordDigests(const Locale&, const Locale&, int& order) {
    order = 0;
    return false;
}

}  // namespace Quarn
