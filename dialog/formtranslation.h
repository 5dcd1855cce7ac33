// The translation of the window's own texts into the user's language.
#ifndef AMX_FORMTRANSLATION_H
#define AMX_FORMTRANSLATION_H

#include <QLocale>

class QCoreApplication;

// Installs into `application` the translation of the form's texts for the
// first language of `locale` that has one, and says whether there was one.
// The controller's texts are not translated.
bool InstallFormTranslation(QCoreApplication& application, const QLocale& locale = QLocale());

#endif  // AMX_FORMTRANSLATION_H
