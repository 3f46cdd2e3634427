#pragma once

#include <QUrl>

namespace deskhand {

// How a URL is handed over. ExternalApplication asks for another application (the browser, the
// mail program); PlatformDefault lets the platform choose, which may also be this program when
// it has registered itself for the URL's scheme.
enum class UrlOpenMode { ExternalApplication, PlatformDefault };

// The system facility that hands a URL to the application registered for it. The program uses
// DesktopUrlOpener; tests install their own with setInstance().
class UrlOpener {
public:
    virtual ~UrlOpener() = default;

    // Whether the URL is something the platform could hand over: a valid URL with a scheme (and,
    // for a local file, one that exists). A true answer does not promise that an application
    // will accept it.
    virtual bool canOpenUrl(const QUrl& url) const = 0;
    // Hands url over; true when an application accepted it.
    virtual bool openUrl(const QUrl& url, UrlOpenMode mode) = 0;

    // The opener of the running program (a DesktopUrlOpener unless replaced).
    static UrlOpener& instance();
    // Replaces the program's opener (tests); nullptr restores the default.
    static void setInstance(UrlOpener* opener);
};

// The real opener, over the system's own hand-over (core/platform/system/url_handover.h): the
// shared workspace on macOS, GIO's default application on Linux. Both modes reach the
// application the system has registered for the URL, and true means one was started for it or
// took it, not merely that a launcher process was started (as xdg-open is, whatever it finds).
class DesktopUrlOpener final : public UrlOpener {
public:
    bool canOpenUrl(const QUrl& url) const override;
    bool openUrl(const QUrl& url, UrlOpenMode mode) override;
};

}  // namespace deskhand
