#pragma once
// The test builds' control socket: a program under test is driven and looked at through
// it (one command line a connection, answered with text, then closed). The socket is made
// with mode 0600 in this user's private temporary folder, under a plain name.

#include <gtk/gtk.h>

#include <string>

namespace Quarn {

// Starts listening on the main loop, watching the program's window; false (and nothing
// listening) when the name is not a plain file name or the socket cannot be made.
bool StartTestControl(const std::string& name, GtkWindow* window);
void StopTestControl();

}  // namespace Quarn
