// SPDX-License-Identifier: MIT
#include "startarguments.h"

// Picks the files out of the argument list and builds the help and version texts. Both readers
// start at index 1, past the program's name, and until "--" they pass over each argument that
// begins with '-', a lone "-" included.
QString FileToOpen(const QStringList& arguments) {
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == "--") {
            // Where "--" comes last, value() gives an empty text; operator[] would need a valid
            // index.
            return arguments.value(i + 1);
        }
        // Options the toolkit does not know have no effect.
        if (!arguments[i].startsWith('-')) {
            return arguments[i];
        }
    }
    return QString();
}

QStringList FilesToOpen(const QStringList& arguments) {
    QStringList files;
    bool options = true;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        // Only the first "--" ends the options: "-x a -- -b --" gives "a", "-b" and "--".
        if (options && arguments[i] == "--") {
            options = false;
        } else if (!options || !arguments[i].startsWith('-')) {
            files << arguments[i];
        }
    }
    return files;
}

QString HelpText() {
    return QStringLiteral(
        "Usage: amxconverter [QT-OPTION]... [FILE]...\n"
        "Open a window that converts compiled AMX scripts (.amx) between the Windows\n"
        "and the Linux header layout, in place or into a new file. Files named here\n"
        "are put in the window: one in its input field, several in a list.\n"
        "\n"
        "  --help     show this help and exit\n"
        "  --version  show the version and exit\n"
        "\n"
        "To convert whole folders from a terminal or a script, use amxconvert\n"
        "(see amxconvert --help and man amxconvert).\n");
}

QString VersionText(const QString& version) {
    return QStringLiteral("amxconverter %1\nMIT license. For folders and scripts: amxconvert.\n")
        .arg(version);
}
