// The support library's self-check: starts the runtime, exercises what the engine's
// foundation provides and prints what it finds, so that a build can be tried on a new
// machine. Exits non-zero when a check fails.

#include <cerrno>
#include <cstdio>
#include <iostream>

#include "Support/Locale/International.h"
#include "Support/Locale/Locale.h"
#include "Support/Numbers/Coordinate.h"
#include "Support/Numbers/DateTime.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Numbers/Tick.h"
#include "Support/Numbers/Types.h"
#include "Support/Runtime/Errors.h"
#include "Support/Runtime/Thread.h"
#include "Support/Text/unistring.h"

using namespace Quarn;

int main() {
    // Read before the runtime starts, so the elapsed time printed at the end includes the
    // start-up.
    uint32_t start = GetPosixTickCount();
    bool ok = true;
    Thread::InitializeSupport("Main");
    std::cout << "qxprobe: engine support self-check\n";

    Error full = ConvertUnixError(ENOSPC, 4096);
    ErrorDetail detail;
    bool attached = detail.Retrieve(full);
    // Each check is folded in with &=, which never turns false back to true, so one failure
    // decides the exit code while the later checks still run and print.
    ok &= attached && int(full) == 809;
    std::cout << "  disk-full error: code " << int(full) << ", errno " << detail.mOrdinal << "\n";

    const Locale system(Locale::kSystem);
    DateTime now;
    now.NowMicroSec();
    unistring text;
    // The time differs on each run and its form follows the machine's locale, so it is printed for
    // the eye and leaves ok alone.
    now.GetText(text, system);
    std::cout << "  now, in the system locale: " << text << "\n";

    FixPt pi(40);
    FixPt::Pi(pi);
    pi.GetText(text, Locale(Locale::kEnglish));
    // rfind with position 0 matches only at the start, so this is a prefix test: the first 20
    // decimals count, and the rest of the 40 digits are only printed. The fixed English locale
    // above keeps the decimal sign independent of the machine.
    ok &= text.ConvertToPlatformString().rfind("3.14159265358979323846", 0) == 0;
    std::cout << "  pi to 40 digits: " << text << "\n";

    const International& swedish = *Locale::FixedInternationals(Locale::kSwedish);
    const International& german = *Locale::FixedInternationals(Locale::kGerman);
    const unistring aUmlaut(L"\u00E4"), zed(L"z");
    // The two locales must give opposite signs for the same pair, so a comparison that ignored its
    // locale would fail one half.
    ok &= swedish.Compare(aUmlaut, zed) > 0 && german.Compare(aUmlaut, zed) < 0;
    std::cout << "  \u00E4 sorts after z in Swedish, before it in German: "
              << (swedish.Compare(aUmlaut, zed) > 0 && german.Compare(aUmlaut, zed) < 0 ? "yes" : "no") << "\n";

    // From here on the results are only printed; ok no longer changes.
    CoordRect turned = CoordRect(CoordPoint(0, 0), CoordSize(100, 50)).GetRotatedBounds(90);
    std::cout << "  100x50 turned 90 degrees: (" << turned.Left().mValue << ", " << turned.Top().mValue << ", "
              << turned.Width().mValue << ", " << turned.Height().mValue << ")\n";
    std::cout << "  type code of PDF files: \"" << QuadChar::kType_PDF.AsString() << "\"\n";
    std::cout << "  elapsed: " << Tick::Diff(Tick{GetPosixTickCount()}, Tick{start}).mTicks << " ms\n";
    std::cout << (ok ? "  all checks passed\n" : "  a check FAILED\n");
    Thread::ShutdownSupport();
    return ok ? 0 : 1;
}
