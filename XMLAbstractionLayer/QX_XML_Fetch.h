#pragma once
// Bytes of a parser input: an "http://" address fetched with redirects only to "http://",
// capped in size and time; a local file; bytes in memory. Written into a file, a copy
// replaces its target whole or leaves it untouched.

#include <cstdint>
#include <string>

#include "XMLAbstractionLayer/QX_XML_Parser.h"

namespace Quarn {

struct QX_XML_Fetch {
    // The caps of a fetch; tests lower them.
    static void SetLimits(uint64_t maxBytes, long seconds);
    static uint64_t MaxBytes();
    static long Seconds();

    // False on any failure: a refused scheme or redirect, an HTTP status of 400 or more,
    // a body over the cap, a time-out.
    static bool ToMemory(const std::string& url, std::string& body);
    static bool ToFile(const QX_XML_InputSource& input, const std::string& path);
};

}  // namespace Quarn
