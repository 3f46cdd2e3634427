#pragma once

#include <QString>
#include <optional>
#include <string_view>
#include <vector>

namespace deskhand {

// One library the program is built with, and the licence it comes under (an SPDX identifier).
struct LibraryNotice {
    QString name;
    QString license;
    QString homepage;
    QString note;  // may be empty
};

// What the "About Deskhand" box says: the program, its version and licence, and the libraries.
struct AboutInfo {
    QString name;
    QString version;
    QString license;
    QString copyright;
    QString homepage;
    std::vector<LibraryNotice> libraries;
};

// Reads the program and library list (packaging/libraries.json, the same data the packages'
// copyright files are made from), keeping the libraries that the named package uses. Nothing
// when the text is not that list.
std::optional<AboutInfo> parseAboutInfo(std::string_view json, const QString& package,
                                        const QString& version);

// The program's own list for the deskhand package, with the application's version.
AboutInfo aboutInfo();

// Plain text for the About box: name and version, copyright, licence, home page, and one line
// per library with its licence.
QString aboutText(const AboutInfo& info);

}  // namespace deskhand
