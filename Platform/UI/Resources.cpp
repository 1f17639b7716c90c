#include "Platform/UI/Resources.h"

#include <mutex>

extern "C" GResource* qx_shell_get_resource(void);

namespace Quarn::Platform::UI {
namespace {
std::string PathOf(const std::string& name) { return "/qx/shell/" + name; }
}  // namespace

void RegisterResources() {
    static std::once_flag once;
    std::call_once(once, [] { g_resources_register(qx_shell_get_resource()); });
}

GBytes* ResourceData(const std::string& name) {
    RegisterResources();
    return g_resources_lookup_data(PathOf(name).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
}

bool HasResource(const std::string& name) {
    RegisterResources();
    return g_resources_get_info(PathOf(name).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr, nullptr, nullptr);
}

GdkTexture* LoadImage(const std::string& name) {
    if (!HasResource(name)) return nullptr;
    return gdk_texture_new_from_resource(PathOf(name).c_str());
}

namespace {

// Builds the definition and marks every object with it, so that a copy can be made anew.
GtkBuilder* BuildMarked(GBytes* definition) {
    gsize size = 0;
    auto* text = static_cast<const char*>(g_bytes_get_data(definition, &size));
    GtkBuilder* builder = gtk_builder_new();
    GError* error = nullptr;
    if (!gtk_builder_add_from_string(builder, text, gssize(size), &error)) {
        g_error_free(error);
        g_object_unref(builder);
        return nullptr;
    }
    GSList* objects = gtk_builder_get_objects(builder);
    for (GSList* o = objects; o; o = o->next)
        g_object_set_data_full(G_OBJECT(o->data), "qx-interface", g_bytes_ref(definition),
                               [](gpointer b) { g_bytes_unref(static_cast<GBytes*>(b)); });
    g_slist_free(objects);
    return builder;
}

}  // namespace

GtkBuilder* LoadInterface(const std::string& name) {
    GBytes* bytes = ResourceData(name + ".ui");
    if (!bytes) return nullptr;
    GtkBuilder* builder = BuildMarked(bytes);
    g_bytes_unref(bytes);
    return builder;
}

GtkBuilder* LoadInterfaceFromText(const std::string& definition) {
    GBytes* bytes = g_bytes_new(definition.data(), definition.size());
    GtkBuilder* builder = BuildMarked(bytes);
    g_bytes_unref(bytes);
    return builder;
}

GObject* ReinstantiateFromInterface(GObject* view) {
    auto* definition = static_cast<GBytes*>(g_object_get_data(view, "qx-interface"));
    const char* id = GTK_IS_BUILDABLE(view) ? gtk_buildable_get_buildable_id(GTK_BUILDABLE(view)) : nullptr;
    if (!definition || !id) return nullptr;
    GtkBuilder* builder = BuildMarked(definition);
    if (!builder) return nullptr;
    GObject* copy = gtk_builder_get_object(builder, id);
    if (copy) {
        g_object_ref(copy);
        GtkWidget* parent = GTK_IS_WIDGET(copy) ? gtk_widget_get_parent(GTK_WIDGET(copy)) : nullptr;
        if (parent && GTK_IS_WINDOW(parent)) gtk_window_set_child(GTK_WINDOW(parent), nullptr);
        else if (parent && GTK_IS_BOX(parent)) gtk_box_remove(GTK_BOX(parent), GTK_WIDGET(copy));
        else if (parent && GTK_IS_FIXED(parent)) gtk_fixed_remove(GTK_FIXED(parent), GTK_WIDGET(copy));
        else if (parent) gtk_widget_unparent(GTK_WIDGET(copy));
    }
    // The builder's other top-level objects go with it; windows must be destroyed.
    GSList* objects = gtk_builder_get_objects(builder);
    for (GSList* o = objects; o; o = o->next)
        if (GTK_IS_WINDOW(o->data) && o->data != copy) gtk_window_destroy(GTK_WINDOW(o->data));
    g_slist_free(objects);
    g_object_unref(builder);
    return copy;
}

}  // namespace Quarn::Platform::UI
