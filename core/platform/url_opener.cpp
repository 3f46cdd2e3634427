#include "core/platform/url_opener.h"

#include <QDesktopServices>
#include <QFileInfo>

namespace deskhand {

namespace {
UrlOpener* g_override = nullptr;
}

UrlOpener& UrlOpener::instance() {
    if (g_override) {
        return *g_override;
    }
    static DesktopUrlOpener* real = new DesktopUrlOpener();  // lives until the process exits
    return *real;
}

void UrlOpener::setInstance(UrlOpener* opener) {
    g_override = opener;
}

bool DesktopUrlOpener::canOpenUrl(const QUrl& url) const {
    if (!url.isValid() || url.scheme().isEmpty()) {
        return false;
    }
    if (url.isLocalFile()) {
        return QFileInfo::exists(url.toLocalFile());
    }
    return true;
}

bool DesktopUrlOpener::openUrl(const QUrl& url, UrlOpenMode mode) {
    if (!url.isValid() || url.scheme().isEmpty()) {
        return false;
    }
    // With no in-program handlers registered, QDesktopServices always hands the URL to another
    // application, which is what ExternalApplication asks for; PlatformDefault takes the same
    // path and would also honour a handler the program registered for the scheme.
    switch (mode) {
        case UrlOpenMode::ExternalApplication:
        case UrlOpenMode::PlatformDefault:
            return QDesktopServices::openUrl(url);
    }
    return false;
}

}  // namespace deskhand
