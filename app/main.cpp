// SPDX-License-Identifier: MIT
#include <QApplication>
#include <QIcon>
#include <QLineEdit>
#include <csignal>

#include "amxconverterdialog.h"
#include "formtranslation.h"
#include "startarguments.h"

int main(int argc, char** argv) {
#ifdef SIGXFSZ
    // Past a file-size limit a write must fail, so that the window can say
    // so, instead of the signal ending the program.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    QApplication application(argc, argv);
    QApplication::setWindowIcon(QIcon(":/amxconverter-48.png"));
    QGuiApplication::setDesktopFileName("amxconverter");
    InstallQtTranslation(application);
    InstallFormTranslation(application);
    amxConverterDialog dialog(nullptr, nullptr, true, {});
    // "Open With" and a double-click in a file manager name the file here.
    const QString file = FileToOpen(QApplication::arguments());
    if (!file.isEmpty()) {
        dialog.InputFile->setText(file);
    }
    dialog.exec();
    return 0;
}
