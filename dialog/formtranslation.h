// SPDX-License-Identifier: MIT
// The translation of the window's texts into the user's language.
#ifndef AMX_FORMTRANSLATION_H
#define AMX_FORMTRANSLATION_H

#include <QLocale>

class QCoreApplication;

// Installs into `application` the translation of the window's own texts for
// the first language of `locale` that has one, and says whether there was one.
bool InstallFormTranslation(QCoreApplication& application, const QLocale& locale = QLocale());

// Installs Qt's own translation for `locale` from the system's Qt (the
// buttons of message boxes, the file dialogs), and says whether it was found.
bool InstallQtTranslation(QCoreApplication& application, const QLocale& locale = QLocale());

#endif  // AMX_FORMTRANSLATION_H
