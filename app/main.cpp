// SPDX-License-Identifier: MIT
#include <QApplication>
#include <QIcon>
#include <QLineEdit>
#include <csignal>
#include <cstdio>
#include <string>

#include "amxconverterdialog.h"
#include "formtranslation.h"
#include "startarguments.h"

namespace {

// --help and --version are answered in the terminal, before the toolkit
// looks for a display; after "--" they are names of files.
int AnsweredInTerminal(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--") {
            break;
        }
        if (argument == "--help" || argument == "-h") {
            std::fputs(HelpText().toLocal8Bit().constData(), stdout);
            return 0;
        }
        if (argument == "--version") {
            std::fputs(VersionText(AMX_VERSION).toLocal8Bit().constData(), stdout);
            return 0;
        }
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    const int answered = AnsweredInTerminal(argc, argv);
    if (answered >= 0) {
        return answered;
    }
#ifdef SIGXFSZ
    // Past a file-size limit a write must fail, so that the window can say
    // so, instead of the signal ending the program.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    QApplication application(argc, argv);
    QApplication::setApplicationVersion(AMX_VERSION);
    QApplication::setWindowIcon(QIcon(":/amxconverter-48.png"));
    QGuiApplication::setDesktopFileName("amxconverter");
    InstallQtTranslation(application);
    InstallFormTranslation(application);
    amxConverterDialog dialog(nullptr, nullptr, true, {});
    // "Open With" and a double-click in a file manager name the files here.
    const QStringList files = FilesToOpen(QApplication::arguments());
    if (!files.isEmpty()) {
        dialog.OpenFiles(files);
    }
    dialog.exec();
    return 0;
}
