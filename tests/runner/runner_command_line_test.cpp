// The runner's command line: --hidden, --help and --version, and what a wrong line gets.
#include <gtest/gtest.h>

#include <QStringList>
#include <string>
#include <vector>

#include "runner/command_line.h"

namespace deskhand {
namespace {

struct Case {
    const char* name;
    QStringList arguments;
    bool hidden;
    bool exitNow;
    int status;
    std::string outputHas;  // in the standard output text, when not empty
    std::string errorHas;   // in the standard error text, when not empty
};

TEST(RunnerCommandLineTest, OptionsAndWhatTheyAnswer) {
    const QString program = QStringLiteral("/opt/deskhand/Deskhand");
    const std::vector<Case> cases{
        {"nothing", {program}, false, false, 0, "", ""},
        {"hidden", {program, QStringLiteral("--hidden")}, true, false, 0, "", ""},
        {"hidden, one dash", {program, QStringLiteral("-hidden")}, true, false, 0, "", ""},
        {"version", {program, QStringLiteral("--version")}, false, true, 0, "Deskhand 1.2.3\n", ""},
        {"version, short", {program, QStringLiteral("-v")}, false, true, 0, "Deskhand 1.2.3\n", ""},
        {"help",
         {program, QStringLiteral("--help")},
         false,
         true,
         0,
         "Usage: Deskhand [options]",
         ""},
        {"help names --hidden", {program, QStringLiteral("-h")}, false, true, 0, "--hidden", ""},
        {"help wins over hidden",
         {program, QStringLiteral("--hidden"), QStringLiteral("--help")},
         false,
         true,
         0,
         "--version",
         ""},
        {"unknown option",
         {program, QStringLiteral("--bogus")},
         false,
         true,
         2,
         "",
         "Unknown option 'bogus'"},
        {"stray argument",
         {program, QStringLiteral("file.txt")},
         false,
         true,
         2,
         "",
         "unexpected argument 'file.txt'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandLine line = parseCommandLine(c.arguments, QStringLiteral("1.2.3"));
        EXPECT_EQ(line.hidden, c.hidden);
        EXPECT_EQ(line.exitNow, c.exitNow);
        EXPECT_EQ(line.exitStatus, c.status);
        const std::string output = line.output.toStdString();
        const std::string error = line.error.toStdString();
        if (c.outputHas.empty()) {
            EXPECT_TRUE(output.empty()) << output;
        } else {
            EXPECT_NE(output.find(c.outputHas), std::string::npos) << output;
        }
        if (c.errorHas.empty()) {
            EXPECT_TRUE(error.empty()) << error;
        } else {
            EXPECT_NE(error.find(c.errorHas), std::string::npos) << error;
        }
    }
}

}  // namespace
}  // namespace deskhand
