#pragma once
// Showing a document that is not a database (an exported field, a PDF, any file) in the
// document viewer over the window, waiting until the user closes it. A file the viewer
// cannot show goes to the in-app web browser when it is small enough for the device's
// memory.
//
// Answers: 0 shown and closed; 3 not a file, or nothing could show it; 2 too large for the
// memory.

#include <cstdint>
#include <functional>
#include <string>

#include "DBEngine/Values/DBError.h"

namespace Quarn {

class ClientViewController;
class UniversalPath;

DBError PreviewDocument(ClientViewController* parent, const std::string& url);
DBError PreviewDocument(ClientViewController* parent, const UniversalPath& path);

// The web browser's half: shows the address and answers whether it did. The browser
// installs it; until then the fallback shows nothing.
using PreviewBrowserPresenter = std::function<bool(ClientViewController* parent, const std::string& url)>;
void SetPreviewBrowserPresenter(PreviewBrowserPresenter presenter);

// The device's memory in MiB as the preview weighs it (0: as the machine reports it).
void SetPreviewMemoryForTesting(uint32_t mebibytes);

}  // namespace Quarn
