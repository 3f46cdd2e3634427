// The About box's text: the program's version and licence and the libraries with theirs, from
// the built-in list; and what an unusable list gives.
#include "core/startup/about_info.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <string>
#include <vector>

namespace deskhand {
namespace {

TEST(AboutInfoTest, TheBuiltInListNamesTheVersionTheLicenceAndEachLibraryOfTheProgram) {
    // The version is process-wide, so it is put back as soon as aboutInfo() has run. The text is
    // built after that, which shows that info carries its own copy of the version.
    const QString before = QCoreApplication::applicationVersion();
    QCoreApplication::setApplicationVersion(QStringLiteral("7.8.9+git12.gabcdef0"));
    const AboutInfo info = aboutInfo();
    QCoreApplication::setApplicationVersion(before);
    const std::string text = aboutText(info).toStdString();

    EXPECT_EQ(info.license, QStringLiteral("GPL-3.0-or-later"));
    // rfind with position 0 can match only at the very start, so this is a "starts with" check.
    EXPECT_EQ(text.rfind("Deskhand 7.8.9+git12.gabcdef0\n", 0), 0u) << text;
    EXPECT_NE(text.find("GNU General Public License, version 3 or (at your option) any later "
                        "version (GPL-3.0-or-later)"),
              std::string::npos)
        << text;
    // The libraries the program links, each with the licence its Debian copyright file gives.
    const std::vector<std::pair<std::string, std::string>> linked{
        {"Qt 6", "LGPL-3.0-only"}, {"QScintilla", "GPL-3.0-only"},
        {"gRPC", "Apache-2.0"},    {"Protocol Buffers", "BSD-3-Clause"},
        {"QCoro", "MIT"},          {"QtKeychain", "BSD-2-Clause"},
        {"yaml-cpp", "MIT"},       {"ICU", "MIT"},
        {"Xlib and XTest", "MIT"},
    };
    for (const auto& [name, license] : linked) {
        // The added newline lets the last entry match too, as the text does not end with one.
        // Matching the whole line, such as "\n- ICU (MIT)\n", keeps a name or licence from
        // matching as part of a longer one.
        EXPECT_NE((text + "\n").find("\n- " + name + " (" + license + ")\n"), std::string::npos)
            << name << " is not listed with " << license << ":\n"
            << text;
    }
    // SQLite serves only the local relay, in the tools package.
    EXPECT_EQ(text.find("SQLite"), std::string::npos) << text;
    for (const auto& library : info.libraries) {
        EXPECT_FALSE(library.homepage.isEmpty()) << library.name.toStdString();
    }
}

TEST(AboutInfoTest, ThePackageChoosesTheLibraries) {
    const char* json = R"({"program": {"name": "P", "license": "MIT"},
        "libraries": [{"name": "A", "license": "MIT", "packages": ["one"]},
                      {"name": "B", "license": "Zlib", "packages": ["two", "one"]},
                      {"name": "C", "license": "MIT", "packages": ["two"]}]})";
    const auto one = parseAboutInfo(json, QStringLiteral("one"), QStringLiteral("1.0"));
    ASSERT_TRUE(one);
    // Package "one" selects A and B in list order and leaves out C. B names "two" first, so a
    // match anywhere in its packages is enough.
    ASSERT_EQ(one->libraries.size(), 2u);
    EXPECT_EQ(one->libraries[0].name, QStringLiteral("A"));
    EXPECT_EQ(one->libraries[1].license, QStringLiteral("Zlib"));
    // The program's licence appears twice as MIT because it has no longer name here, unlike the
    // GPL in the test above. The last library has no newline after it.
    EXPECT_EQ(aboutText(*one).toStdString(),
              "P 1.0\n\nP is free software under MIT (MIT). It comes with no warranty.\n\n"
              "Built with:\n- A (MIT)\n- B (Zlib)");
    // A package that no library names is still a valid result with an empty list. In the text the
    // "Built with" part then disappears, and an empty version leaves no space after the name.
    const auto none = parseAboutInfo(json, QStringLiteral("three"), QString());
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->libraries.empty());
    EXPECT_EQ(aboutText(*none).toStdString(),
              "P\n\nP is free software under MIT (MIT). It comes with no warranty.");
}

TEST(AboutInfoTest, AListThatIsNotTheDataGivesNothing) {
    // Each JSON object here lacks or spoils one thing. A single bad library makes the whole list
    // unusable instead of being skipped, and a missing "libraries" key fails although an empty
    // selection is accepted above.
    const std::vector<std::pair<const char*, const char*>> cases{
        {"not JSON", "{"},
        {"an array", "[]"},
        {"no libraries", R"({"program": {"name": "P", "license": "MIT"}})"},
        {"no licence", R"({"program": {"name": "P"}, "libraries": []})"},
        {"a library without a licence",
         R"({"program": {"name": "P", "license": "MIT"},
             "libraries": [{"name": "A", "packages": ["one"]}]})"},
        {"a library without packages",
         R"({"program": {"name": "P", "license": "MIT"},
             "libraries": [{"name": "A", "license": "MIT"}]})"},
        {"a library that is text",
         R"({"program": {"name": "P", "license": "MIT"}, "libraries": ["A"]})"},
    };
    for (const auto& [name, json] : cases) {
        EXPECT_FALSE(parseAboutInfo(json, QStringLiteral("one"), QString())) << name;
    }
}

}  // namespace
}  // namespace deskhand
