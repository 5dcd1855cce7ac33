// SPDX-License-Identifier: MIT
#include "formtranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace {

// Both public functions load their texts through Install and differ only in the name and folder
// they pass: the program's built-in resources, or the folder where Qt keeps its translations.
bool Install(QCoreApplication& application, const QLocale& locale, const QString& name,
             const QString& folder) {
    // installTranslator takes no ownership, so the translator must outlive this call; the
    // application, as its parent, deletes it.
    auto* translator = new QTranslator(&application);
    if (!translator->load(locale, name, "_", folder)) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

}  // namespace

bool InstallFormTranslation(QCoreApplication& application, const QLocale& locale) {
    return Install(application, locale, "amxconverter", ":/i18n");
}

bool InstallQtTranslation(QCoreApplication& application, const QLocale& locale) {
    return Install(application, locale, "qtbase",
                   QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}
