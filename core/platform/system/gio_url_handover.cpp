// GIO's default-application launch: it reports whether an application was started for the URI
// (xdg-open, behind QDesktopServices, is started whatever it then finds).
#include <gio/gio.h>

#include "core/platform/logs.h"
#include "core/platform/system/url_handover.h"

namespace deskhand {

bool handUrlToSystem(const std::string& encodedUrl) {
    GError* error = nullptr;
    const gboolean launched =
        g_app_info_launch_default_for_uri(encodedUrl.c_str(), nullptr, &error);
    if (!launched) {
        consolelog::write("Could not open " + encodedUrl + ": " +
                          (error && error->message ? error->message : "no application"));
    }
    if (error) {
        g_error_free(error);
    }
    return launched == TRUE;
}

}  // namespace deskhand
