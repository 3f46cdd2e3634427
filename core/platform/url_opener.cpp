#include "core/platform/url_opener.h"

#include <QFileInfo>

#include "core/platform/system/url_handover.h"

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
    // The system's hand-over always reaches another application (this program registers no
    // scheme of its own), which is what ExternalApplication asks for; PlatformDefault takes
    // the same path.
    switch (mode) {
        case UrlOpenMode::ExternalApplication:
        case UrlOpenMode::PlatformDefault:
            return handUrlToSystem(url.toEncoded().toStdString());
    }
    return false;
}

}  // namespace deskhand
