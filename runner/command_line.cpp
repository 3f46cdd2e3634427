/*
 * Turns an argument list into a CommandLine value and prints nothing itself: the caller writes
 * output or error and exits with exitStatus. argumentsOf() supplies the list while no application
 * object exists. The first case that applies wins, in the order parse error, stray argument, help,
 * version, ordinary start, so "--help extra" ends with status 2.
 */
#include "runner/command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFileInfo>

namespace deskhand {

namespace {

constexpr const char* kDescription =
    "Deskhand turns a phone into a programmable keypad for this computer. It signs in to the\n"
    "Relay service, carries out the keypad's commands and keeps running in the tray or menu\n"
    "bar when its window is closed, if you choose so. A second start shows the running\n"
    "Deskhand's window instead of starting another.";

}  // namespace

CommandLine parseCommandLine(const QStringList& arguments, const QString& version) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(kDescription));
    // Makes -hidden mean --hidden; Qt's default would split it into the short options -h, -i, -d
    // and so on.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Print this help and exit."));
    const QCommandLineOption showVersion({QStringLiteral("v"), QStringLiteral("version")},
                                         QStringLiteral("Print the version and exit."));
    // The second line is indented by 17 spaces to match the help text below, where "  --hidden"
    // (10 characters) and 7 spaces precede the description. Change the two together.
    const QCommandLineOption hidden(
        QStringLiteral("hidden"),
        QStringLiteral("Start in the tray (menu bar) with the window not shown;\n"
                       "                 shown anyway when there is no tray."));
    parser.addOption(help);
    parser.addOption(showVersion);
    parser.addOption(hidden);

    CommandLine result;
    // Calling first() on an empty list is out of bounds, hence the fallback name.
    const QString program =
        arguments.isEmpty() ? QStringLiteral("deskhand") : QFileInfo(arguments.first()).fileName();
    // parse() only reports a failure; process() would print the message and end the program
    // itself.
    if (!parser.parse(arguments)) {
        result.exitNow = true;
        result.exitStatus = 2;
        // One arg() call fills both places in a single pass, so a "%2" inside the program name
        // stays as it is.
        result.error =
            QStringLiteral("%1: %2\nTry '%1 --help'.\n").arg(program, parser.errorText());
        return result;
    }
    if (!parser.positionalArguments().isEmpty()) {
        result.exitNow = true;
        result.exitStatus = 2;
        result.error = QStringLiteral("%1: unexpected argument '%2'\nTry '%1 --help'.\n")
                           .arg(program, parser.positionalArguments().first());
        return result;
    }
    if (parser.isSet(help)) {
        result.exitNow = true;
        // The parser's own usage line names the executable; written out here so that it needs
        // no application object.
        result.output = QStringLiteral(
                            "Usage: %1 [options]\n%2\n\nOptions:\n"
                            "  -h, --help     %3\n"
                            "  -v, --version  %4\n"
                            "  --hidden       %5\n")
                            .arg(program, parser.applicationDescription(), help.description(),
                                 showVersion.description(), hidden.description());
        return result;
    }
    if (parser.isSet(showVersion)) {
        result.exitNow = true;
        result.output = QStringLiteral("Deskhand %1\n").arg(version);
        return result;
    }
    // Reached only by an ordinary start: with "--hidden --version", hidden stays false.
    result.hidden = parser.isSet(hidden);
    return result;
}

QStringList argumentsOf(int argc, char** argv) {
    QStringList arguments;
    arguments.reserve(argc);
    // Index 0, the program's path, is kept because the parser skips the first entry.
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

}  // namespace deskhand
