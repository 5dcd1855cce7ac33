// Run once under a German locale and once under another (see CMakeLists):
// the form's texts follow the locale, the controller's never do.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "amxconverterdialog.h"
#include "formtranslation.h"
#include "textfit.h"

class TranslationTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void formTextsFollowTheLocale_data();
    void formTextsFollowTheLocale();
    void controllerTextsStayAsTheyAre();
    void translatedTextsFit();

private:
    bool german_ = false;
};

void TranslationTest::initTestCase() {
    german_ = qgetenv("AMX_EXPECT_LANGUAGE") == "de";
    QCOMPARE(InstallFormTranslation(*QCoreApplication::instance()), german_);
}

void TranslationTest::formTextsFollowTheLocale_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("german");
    const auto row = [](const char* name, const char* english, const char* german) {
        QTest::newRow(name) << name << QString(english) << QString::fromUtf8(german);
    };
    row("windowTitle", "Convert Brevak amx files between Windows and Linux",
        "Brevak-AMX-Dateien zwischen Windows und Linux umwandeln");
    row("LabelIn", "Amx file to convert", "AMX-Datei");
    row("BrowseInput", "Browse...", "Suchen...");
    row("BrowseOutput", "Browse...", "Suchen...");
    row("QuitButton", "&Quit", "&Beenden");
    row("ConvertButton", "&Convert File", "&Umwandeln");
    row("LabelOut", "Output file name", "Ausgabedatei");
    row("DescriptionIn",
        "Choose the amx file that you want to convert into either Linux or Windows format. The "
        "format to convert into will be automaitcally detected. A Winodws file gets converted into "
        "a Linux file and vice versa.",
        "Wählen Sie die AMX-Datei, die Sie umwandeln möchten. Das Zielformat wird automatisch "
        "erkannt: Eine Windows-Datei wird zur Linux-Datei und umgekehrt.");
    row("labelSuccess", "Conversion successful.", "Fertig umgewandelt.");
    row("InfoLabel1", "The input file is in", "Die Datei ist im");
    row("InfoLabel2", "format. It will be converted to", "Format. Sie wird umgewandelt ins");
    row("InfoLabel3", "format.", "Format.");
    row("DescriptionOut",
        "Leave this field blank if you want to overwrite the original file. If you want to keep "
        "the original file and write the converted file into a new file, enter the name for the "
        "new file here.",
        "Bleibt das Feld leer, wird die Originaldatei überschrieben. Um sie zu behalten und das "
        "Ergebnis in eine neue Datei zu schreiben, geben Sie hier deren Namen ein.");
}

void TranslationTest::formTextsFollowTheLocale() {
    QFETCH(QString, name);
    QFETCH(QString, english);
    QFETCH(QString, german);
    amxConverterDialog dialog;
    QString text;
    if (name == "windowTitle") {
        text = dialog.windowTitle();
    } else if (auto* label = dialog.findChild<QLabel*>(name)) {
        text = label->text();
    } else if (auto* button = dialog.findChild<QPushButton*>(name)) {
        text = button->text();
    }
    QCOMPARE(text, german_ ? german : english);
}

void TranslationTest::controllerTextsStayAsTheyAre() {
    amxConverterDialog dialog;
    dialog.SetIsConvertable(true, 2);
    QCOMPARE(dialog.labelFrom->text(), QString("<font color=\"purple\" size=\"+2\">Linux</font>"));
    QCOMPARE(dialog.labelTo->text(), QString("<font color=\"blue\" size=\"+2\">Windows</font>"));
}

void TranslationTest::translatedTextsFit() {
    for (int format : {1, 2}) {
        const QStringList clipped = ClippedTextsOfFullWindow(format);
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join("\n")));
    }
}

QTEST_MAIN(TranslationTest)
#include "tst_translation.moc"
