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

GtkBuilder* LoadInterface(const std::string& name) {
    std::string file = name + ".ui";
    if (!HasResource(file)) return nullptr;
    GtkBuilder* builder = gtk_builder_new();
    GError* error = nullptr;
    if (!gtk_builder_add_from_resource(builder, PathOf(file).c_str(), &error)) {
        g_error_free(error);
        g_object_unref(builder);
        return nullptr;
    }
    return builder;
}

}  // namespace Quarn::Platform::UI
