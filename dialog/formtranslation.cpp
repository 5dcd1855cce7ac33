#include "formtranslation.h"

#include <QCoreApplication>
#include <QTranslator>

bool InstallFormTranslation(QCoreApplication& application, const QLocale& locale) {
    auto* translator = new QTranslator(&application);
    if (!translator->load(locale, "amxconverter", "_", ":/i18n")) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}
