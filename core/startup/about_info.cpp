#include "core/startup/about_info.h"

#include <QCoreApplication>
#include <QStringList>
#include <nlohmann/json.hpp>

#include "core/startup/about_data.h"

namespace deskhand {

namespace {

QString text(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return {};
    }
    return QString::fromStdString(it->get<std::string>());
}

QString licenseName(const QString& spdx) {
    if (spdx == QLatin1String("GPL-3.0-or-later")) {
        return QStringLiteral(
            "the GNU General Public License, version 3 or (at your option) any "
            "later version");
    }
    return spdx;
}

}  // namespace

std::optional<AboutInfo> parseAboutInfo(std::string_view json, const QString& package,
                                        const QString& version) {
    const auto data = nlohmann::json::parse(json, nullptr, false);
    if (data.is_discarded() || !data.is_object() || !data.contains("program") ||
        !data["program"].is_object() || !data.contains("libraries") ||
        !data["libraries"].is_array()) {
        return std::nullopt;
    }
    const auto& program = data["program"];
    AboutInfo info{text(program, "name"),     version,
                   text(program, "license"),  text(program, "copyright"),
                   text(program, "homepage"), {}};
    if (info.name.isEmpty() || info.license.isEmpty()) {
        return std::nullopt;
    }
    const std::string wanted = package.toStdString();
    for (const auto& library : data["libraries"]) {
        if (!library.is_object()) {
            return std::nullopt;
        }
        LibraryNotice notice{text(library, "name"), text(library, "license"),
                             text(library, "homepage"), text(library, "note")};
        if (notice.name.isEmpty() || notice.license.isEmpty()) {
            return std::nullopt;
        }
        const auto packages = library.find("packages");
        if (packages == library.end() || !packages->is_array()) {
            return std::nullopt;
        }
        for (const auto& name : *packages) {
            if (name.is_string() && name.get<std::string>() == wanted) {
                info.libraries.push_back(std::move(notice));
                break;
            }
        }
    }
    return info;
}

AboutInfo aboutInfo() {
    auto info = parseAboutInfo(kLibrariesJson, QStringLiteral("deskhand"),
                               QCoreApplication::applicationVersion());
    // The data is built in and checked by the tests; an unreadable copy still names the program.
    return info ? *info
                : AboutInfo{QStringLiteral("Deskhand"),
                            QCoreApplication::applicationVersion(),
                            QStringLiteral("GPL-3.0-or-later"),
                            {},
                            {},
                            {}};
}

QString aboutText(const AboutInfo& info) {
    QStringList lines;
    lines << (info.version.isEmpty() ? info.name
                                     : QStringLiteral("%1 %2").arg(info.name, info.version));
    if (!info.copyright.isEmpty()) {
        lines << QStringLiteral("Copyright %1").arg(info.copyright);
    }
    lines << QString();
    lines << QStringLiteral("%1 is free software under %2 (%3). It comes with no warranty.")
                 .arg(info.name, licenseName(info.license), info.license);
    if (!info.homepage.isEmpty()) {
        lines << info.homepage;
    }
    if (!info.libraries.empty()) {
        lines << QString() << QStringLiteral("Built with:");
        for (const auto& library : info.libraries) {
            lines << QStringLiteral("- %1 (%2)").arg(library.name, library.license);
        }
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace deskhand
