#include <QApplication>
#include <QIcon>

#include "amxconverterdialog.h"
#include "formtranslation.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setWindowIcon(QIcon(":/amxconverter-48.png"));
    QGuiApplication::setDesktopFileName("amxconverter");
    InstallFormTranslation(application);
    amxConverterDialog dialog(nullptr, nullptr, true, {});
    dialog.exec();
    return 0;
}
