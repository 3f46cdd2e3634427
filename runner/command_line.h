#pragma once

#include <QString>
#include <QStringList>

namespace deskhand {

// What the command line asks for. Deskhand takes three options of its own:
//   --hidden     start without showing the window when a tray or menu bar icon can take its
//                place (the login item starts it so); shown anyway where there is none
//   -h, --help   print the usage and exit 0
//   -v, --version print "Deskhand VERSION" and exit 0
// Qt's own options (-platform, -style, ...) are taken by the Qt application before this.
struct CommandLine {
    bool hidden = false;
    // Set when the program ends here (help, version or a bad option), with the text to print
    // (on standard output for help and version, standard error for an error) and the status.
    bool exitNow = false;
    int exitStatus = 0;
    QString output;
    QString error;
};

// Parses arguments (the first is the program's path). version is the build's version.
// Needs no Qt application object, so --help and --version work without a display.
CommandLine parseCommandLine(const QStringList& arguments, const QString& version);

// The arguments as the process got them, decoded from the local 8-bit encoding.
QStringList argumentsOf(int argc, char** argv);

}  // namespace deskhand
