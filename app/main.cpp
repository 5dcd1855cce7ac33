#include <QApplication>

#include "amxconverterdialog.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    amxConverterDialog dialog(nullptr, nullptr, true, {});
    dialog.exec();
    return 0;
}
