#pragma once
// The shell's resource bundle: interface files ("<name>.ui", GtkBuilder), images and
// texts, compiled into the program and found by their names below "/qx/shell/".

#include <gtk/gtk.h>

#include <string>

namespace Quarn::Platform::UI {

// Makes the bundle known to GLib (once; InitializeUI does it too).
void RegisterResources();

// The bytes of a resource (caller unrefs), or null when there is none of that name.
GBytes* ResourceData(const std::string& name);
bool HasResource(const std::string& name);

// An image of the bundle ("icons/generic.png"; caller unrefs), or null.
GdkTexture* LoadImage(const std::string& name);

// The interface file "<name>.ui" of the bundle (caller unrefs), or null when it is
// missing or cannot be read.
GtkBuilder* LoadInterface(const std::string& name);
// The same from an interface definition's text (tests, generated definitions).
GtkBuilder* LoadInterfaceFromText(const std::string& definition);

// A fresh instance of the object the view was made from in its interface definition, with
// everything below it as the definition has it (a new reference, without a parent), or
// null for a view not made from one.
GObject* ReinstantiateFromInterface(GObject* view);

}  // namespace Quarn::Platform::UI
