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
#ifdef _WIN32
#include <memory>
#include <utility>

#include "filehandover.h"
#include "firstinstance.h"
#endif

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
    // "Open With" and a double-click in a file manager name the files here.
    const QStringList files = FilesToOpen(QApplication::arguments());
#ifdef _WIN32
    // Explorer starts the program once per file: the first start's window
    // takes the files of the others, which end here. (A Linux file manager
    // starts it once with all of them.)
    std::unique_ptr<amxFirstInstance> first;
    if (HandedOverOrFirst(FirstInstanceName(), files, first)) {
        return 0;
    }
#endif
    InstallQtTranslation(application);
    InstallFormTranslation(application);
    amxConverterDialog dialog(nullptr, nullptr, true, {});
#ifdef _WIN32
    amxFileHandOver handOver(dialog);
    if (first) {
        first->Receive(
            [&handOver](const QStringList& handed) { handOver.Take(handed); },
            [&handOver](amxFirstInstance::Answer answer) { handOver.Tell(std::move(answer)); });
    }
#endif
    if (!files.isEmpty()) {
        dialog.OpenFiles(files);
    }
    dialog.exec();
#ifdef _WIN32
    // Before the window goes: a start from now on becomes the first itself.
    first.reset();
#endif
    return 0;
}
