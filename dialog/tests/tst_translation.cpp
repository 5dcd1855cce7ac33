// SPDX-License-Identifier: MIT
// Run once for each language of the table in CMakeLists, under its locale,
// as a user starts the window: the window's texts follow the locale, and so
// do Qt's own (buttons, file dialogs); the format names are names, the same
// in every language. AMX_EXPECT_LANGUAGE says which texts that run expects:
// the locale's own language where the window is translated into it, and
// English (en) where it is not, as for French.
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

#include "amxconverterdialog.h"
#include "formtranslation.h"
#include "headercases.h"
#include "testsupport.h"
#include "textfit.h"

// Compares the texts of the window, of its controller and of Qt itself with one of two columns,
// English or German. initTestCase runs first: it reads the expected language into language_ and
// installs the translators, which must happen before any dialog is built, since a dialog takes its
// texts when it is made. Expected() then picks the column for each comparison. Texts are read from
// the widgets, looked up directly with tr(), or produced by giving the dialog real files and
// waiting until it is no longer busy.
class TranslationTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void formTextsFollowTheLocale_data();
    void formTextsFollowTheLocale();
    void controllerTextsFollowTheLocale_data();
    void controllerTextsFollowTheLocale();
    void headerProblemsAreToldInTheLanguage_data();
    void headerProblemsAreToldInTheLanguage();
    void formatNamesStayAsTheyAre();
    void listTextsFollowTheLocale();
    void qtTextsFollowTheLocale();
    void translatedTextsFit();
    void mnemonicsAreUnique();

private:
    // The texts of a row in the language this run expects.
    QString Expected(const QString& english, const QString& german) const;

    // Set once in initTestCase and only read after that.
    QString language_;  // "en" or "de"
};

// Everything but "de" means English. A run under a French locale passes "en" and so expects the
// source texts.
QString TranslationTest::Expected(const QString& english, const QString& german) const {
    return language_ == "de" ? german : english;
}

// A failure here keeps Qt Test from running the other tests, so they never compare against a
// language that has no column. An unset variable gives an empty language and stops the run in the
// same way.
void TranslationTest::initTestCase() {
    language_ = qEnvironmentVariable("AMX_EXPECT_LANGUAGE");
    QVERIFY2(language_ == "en" || language_ == "de",
             qPrintable("no texts of language " + language_ + " in this test"));
    const bool translated = language_ != "en";
    // The result must agree with what the run expects, in both directions: German has to be found,
    // and a locale without a translation has to report false instead of loading some other
    // language.
    QCOMPARE(InstallFormTranslation(*QCoreApplication::instance()), translated);
    const bool qtHasIt = InstallQtTranslation(*QCoreApplication::instance());
    // Required for German only, because only there does a test expect translated texts from Qt. In
    // an English run either result is accepted.
    if (language_ == "de") {
        QVERIFY2(qtHasIt, "Qt's German translation (qt6-translations-l10n) is missing");
    }
}

// The first column is an object name, except for "windowTitle", which names a property of the
// dialog. The English texts include their misspellings and "&", since they are what the source
// holds and what a translation is looked up by.
void TranslationTest::formTextsFollowTheLocale_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("german");
    const auto row = [](const char* name, const char* english, const char* german) {
        QTest::newRow(name) << name << QString(english) << QString::fromUtf8(german);
    };
    row("windowTitle", "Convert Brevak amx files between Windows and Linux",
        "Brevak-AMX-Dateien umwandeln (Windows ↔ Linux)");
    row("LabelIn", "&Amx file to convert", "&AMX-Datei");
    row("BrowseInput", "B&rowse...", "&Suchen...");
    row("BrowseOutput", "Bro&wse...", "Such&en...");
    row("QuitButton", "&Quit", "&Beenden");
    row("ConvertButton", "&Convert File", "&Umwandeln");
    row("LabelOut", "&Output file name", "Ausgabe&datei");
    row("DescriptionIn",
        "Choose the amx file that you want to convert into either Linux or Windows format. The "
        "format to convert into will be automaitcally detected. A Winodws file gets converted into "
        "a Linux file and vice versa.",
        "Wählen Sie die AMX-Datei, die Sie umwandeln möchten. Das Zielformat wird automatisch "
        "erkannt: Eine Windows-Datei wird zur Linux-Datei und umgekehrt.");
    row("labelSuccess", "Conversion successful.", "Fertig umgewandelt.");
    row("InfoLabel1", "The input file is in", "Die Datei hat das Format");
    row("InfoLabel2", "format. It will be converted to", "und wird in das Format");
    row("InfoLabel3", "format.", "umgewandelt.");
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
    // Stays empty if the name fits neither a label nor a button, so a renamed widget fails the
    // comparison instead of being passed over.
    QString text;
    if (name == "windowTitle") {
        text = dialog.windowTitle();
    } else if (auto* label = dialog.findChild<QLabel*>(name)) {
        text = label->text();
    } else if (auto* button = dialog.findChild<QPushButton*>(name)) {
        text = button->text();
    }
    QCOMPARE(text, Expected(english, german));
}

// Messages that appear only in certain situations, such as a folder that is read-only. They are
// looked up by their English text, without a dialog and without bringing the situation about.
void TranslationTest::controllerTextsFollowTheLocale_data() {
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("german");
    const auto row = [](const char* english, const char* german) {
        QTest::newRow(english) << QString(english) << QString::fromUtf8(german);
    };
    row("This file is not an AMX file.", "Diese Datei ist keine AMX-Datei.");
    row("This AMX version is not supported.", "Diese AMX-Version wird nicht unterstützt.");
    row("This file is too short to be an AMX file.", "Diese Datei ist zu kurz für eine AMX-Datei.");
    row("Output file %1 could not be written.",
        "Die Ausgabedatei %1 konnte nicht geschrieben werden.");
    row("Error", "Fehler");
    row("The folder does not exist", "Der Ordner existiert nicht");
    row("Choose the AMX file to convert", "AMX-Datei zum Umwandeln wählen");
    row("Save the converted file as", "Umgewandelte Datei speichern unter");
    row("AMX scripts (*.amx)", "AMX-Skripte (*.amx)");
    row("All files (*)", "Alle Dateien (*)");
    row("%1 already exists. Replace it?", "%1 existiert bereits. Ersetzen?");
    row("This file is damaged: its header says %1 bytes, the file has %2.",
        "Diese Datei ist beschädigt: Ihr Dateikopf nennt %1 Bytes, die Datei hat %2.");
    row("This file is damaged: the position of %1 lies outside the file.",
        "Diese Datei ist beschädigt: Die Position von %1 liegt außerhalb der Datei.");
    row("This file cannot be converted to %1 format: %2 is %3, more than its %4 bits hold.",
        "Diese Datei kann nicht in das Format %1 umgewandelt werden: %2 ist %3 und passt nicht in "
        "%4 Bit.");
    row("This file cannot be converted to %1 format: the result would be read as %2 format.",
        "Diese Datei kann nicht in das Format %1 umgewandelt werden: Das Ergebnis würde als Format "
        "%2 gelesen.");
    row("table %1", "Tabelle %1");
    row("count %1", "Anzahl %1");
    row("the trailer", "das Schlussfeld");
    row("The output folder %1 does not exist.", "Der Ausgabeordner %1 existiert nicht.");
    row("The output folder %1 is read-only.", "Der Ausgabeordner %1 ist schreibgeschützt.");
    row("%1 of %2 files", "%1 von %2 Dateien");
    row("This is a folder. Press Enter to list the AMX files it holds.",
        "Dies ist ein Ordner. Drücken Sie die Eingabetaste, um die AMX-Dateien darin aufzulisten.");
}

void TranslationTest::controllerTextsFollowTheLocale() {
    QFETCH(QString, english);
    QFETCH(QString, german);
    // tr() returns its argument unchanged where no translation is found, so a message missing from
    // the German file fails with the English text in the output. The places %1 to %4 are still
    // unfilled here, which shows that the translation has kept them.
    QCOMPARE(amxConverterDialog::tr(english.toUtf8().constData()), Expected(english, german));
}

// The information row for a file whose header does not describe it: the
// words of the language, its numbers grouped as the locale groups them.
void TranslationTest::headerProblemsAreToldInTheLanguage_data() {
    // The row column names a case of amxtest::HeaderCases(), which supplies the bytes of the file.
    // Numbers in braces are replaced in the test by the locale's way of writing them; the table
    // number 2 and the 16 bits stay bare, as they are too short to be grouped.
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("german");
    // The file holds 2028 bytes, half of the 4056 its header names. In an English locale these are
    // written 4,056 and 2,028, in a German one 4.056 and 2.028.
    QTest::newRow("cut short")
        << "Windows4CutShort"
        << "This file is damaged: its header says {4056} bytes, the file has {2028}."
        << QString::fromUtf8(
               "Diese Datei ist beschädigt: Ihr Dateikopf nennt {4056} Bytes, die Datei hat "
               "{2028}.");
    QTest::newRow("a table past the end")
        << "Linux4TablePastTheEnd"
        << "This file is damaged: the position of table 2 lies outside the file."
        << QString::fromUtf8(
               "Diese Datei ist beschädigt: Die Position von Tabelle 2 liegt außerhalb der Datei.");
    // 40000 is above 32767, the largest signed number of 16 bits, though it would fit an unsigned
    // one.
    QTest::newRow("a count too wide")
        << "Linux5Count2Is40000"
        << "This file cannot be converted to Windows format: count 2 is {40000}, more than its 16 "
           "bits hold."
        << "Diese Datei kann nicht in das Format Windows umgewandelt werden: Anzahl 2 ist {40000} "
           "und passt nicht in 16 Bit.";
    // 0x12345 is 74565 in decimal, above 65535, the largest number 16 bits can hold.
    QTest::newRow("a trailer too wide")
        << "Linux5TrailerIs0x12345"
        << "This file cannot be converted to Windows format: the trailer is {74565}, more than its "
           "16 bits hold."
        << "Diese Datei kann nicht in das Format Windows umgewandelt werden: das Schlussfeld ist "
           "{74565} und passt nicht in 16 Bit.";
}

void TranslationTest::headerProblemsAreToldInTheLanguage() {
    QFETCH(QString, row);
    QFETCH(QString, english);
    QFETCH(QString, german);
    const amxtest::HeaderCase* found = nullptr;
    for (const amxtest::HeaderCase& c : amxtest::HeaderCases()) {
        found = c.name == row.toStdString() ? &c : found;
    }
    // A name in the table that matches no case leaves the pointer null, and the test stops here
    // before using it.
    QVERIFY(found != nullptr);
    QTemporaryDir dir;
    const QString path = dir.filePath("script.amx");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    const auto length = static_cast<qint64>(found->file.size());
    QCOMPARE(file.write(reinterpret_cast<const char*>(found->file.data()), length), length);
    // Closing writes out what is still buffered, so the dialog reads the complete file.
    file.close();

    amxConverterDialog dialog;
    // Setting the text has the dialog examine the file, as typing a path would. The work goes on
    // after this call returns, so the reason label may be read only once IsBusy() is false.
    dialog.InputFile->setText(path);
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.IsBusy(), 30000);
    QString expected = Expected(english, german);
    // The numbers follow the locale of the run and not language_: under a French locale the
    // sentence is English but its numbers are grouped the French way.
    QLocale locale;
    // The C locale leaves out group separators unless told otherwise. Clearing that option makes
    // 4056 come out as 4,056 there too.
    locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    // Tries all four numbers on each row; those the sentence does not contain change nothing.
    for (const int number : {4056, 2028, 40000, 74565}) {
        expected.replace(QString("{%1}").arg(number), locale.toString(number));
    }
    QCOMPARE(dialog.labelReason->text(), expected);
    // Telling the reason is not enough: a file that was refused must not be convertible either.
    QVERIFY(!dialog.ConvertButton->isEnabled());
}

void TranslationTest::formatNamesStayAsTheyAre() {
    amxConverterDialog dialog;
    // Format 2 is a Linux file, so Linux comes first here, the reverse of how the plain form
    // starts. The texts are compared without Expected(), because they must be the same in both
    // languages.
    dialog.SetIsConvertable(true, 2);
    QCOMPARE(dialog.labelFrom->text(), QString("<font color=\"purple\" size=\"+2\">Linux</font>"));
    QCOMPARE(dialog.labelTo->text(), QString("<font color=\"blue\" size=\"+2\">Windows</font>"));
}

// A list speaks the user's language too: its columns, what will happen to
// each file, and what became of it, a failure's reason included.
void TranslationTest::listTextsFollowTheLocale() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The file is closed when the helper returns, so the three files are complete before the
    // dialog opens them.
    const auto write = [](const QString& path, const amxtest::Bytes& bytes) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    };
    const amxtest::Bytes script =
        amxtest::Concat(amxtest::WindowsV4Header(), amxtest::SampleBody());
    // Long enough not to be refused as too short: the reason expected below is that it is not an
    // AMX file.
    const std::string text = "just some text, and more of it so that it is as long as a header";
    write(dir.filePath("a.amx"), script);
    write(dir.filePath("b.amx"), amxtest::Bytes(text.begin(), text.end()));
    write(dir.filePath("c.amx"), script);
    amxConverterDialog dialog;
    // The three files end in three different ways: a.amx is converted, b.amx is refused, and c.amx
    // is accepted here but removed before the conversion. Their order here is the order of the
    // rows checked below.
    dialog.OpenFiles({dir.filePath("a.amx"), dir.filePath("b.amx"), dir.filePath("c.amx")});
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.IsBusy(), 30000);
    // Gone before Convert: it fails, and says why.
    QVERIFY(QFile::remove(dir.filePath("c.amx")));
    dialog.ConvertFile();
    // The conversion also runs on after the call, and the result column and the summary are final
    // only when it is done.
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.IsBusy(), 30000);
    const QAbstractItemModel* rows = dialog.FileList->model();
    QStringList headers;
    for (int column = 0; column < rows->columnCount(); ++column) {
        headers << rows->headerData(column, Qt::Horizontal).toString();
    }
    const QStringList german{"Datei", "Ordner", "Umwandlung", "Ergebnis"};
    const QStringList english{"File", "Folder", "Conversion", "Result"};
    QCOMPARE(headers, language_ == "de" ? german : english);
    // Collects the texts shown in one column, from top to bottom. value() in the checks below
    // gives an empty text for a row that is not there, so a short list fails the comparison
    // instead of stopping the program.
    const auto column = [rows](int index) {
        QStringList texts;
        for (int row = 0; row < rows->rowCount(); ++row) {
            texts << rows->index(row, index).data().toString();
        }
        return texts;
    };
    QCOMPARE(column(2).value(0), Expected("Windows to Linux", "Windows nach Linux"));
    QCOMPARE(column(2).value(1),
             Expected("This file is not an AMX file.", "Diese Datei ist keine AMX-Datei."));
    // Comparing the whole column also fixes the number of rows at three. The last entry joins two
    // translated parts, the word for failure and its reason, so a reason left in English would
    // show.
    QCOMPARE(column(3), (QStringList{Expected("Converted", "Umgewandelt"),
                                     Expected("Not converted", "Nicht umgewandelt"),
                                     Expected("Failed: The file does not exist",
                                              "Fehlgeschlagen: Die Datei existiert nicht")}));
    // The counts add up to the three files opened: 1 converted, 1 failed, 1 refused and 0
    // cancelled.
    QCOMPARE(dialog.labelWrittenFile->text(),
             Expected("1 converted, 1 failed, 1 refused, 0 cancelled",
                      "1 umgewandelt, 1 fehlgeschlagen, 1 abgelehnt, 0 abgebrochen"));
}

// The boxes' buttons and the file dialogs speak the user's language too.
void TranslationTest::qtTextsFollowTheLocale() {
    const QString lang = qEnvironmentVariable("LANG");
    // A run that expects English may still be under a locale Qt has its own translation for: with
    // LANG=fr_FR.UTF-8 the window is English but Qt's buttons may be French. There is no column
    // for that, so only an English locale or plain "C" goes on.
    if (language_ == "en" && !lang.startsWith("en") && lang != "C") {
        QSKIP("Qt's own texts are checked in English and German");
    }
    QMessageBox box(QMessageBox::Critical, "Error", "text", QMessageBox::Ok | QMessageBox::Cancel);
    QCOMPARE(box.button(QMessageBox::Cancel)->text(), Expected("Cancel", "Abbrechen"));
    QFileDialog dialog;
    // Qt's own dialog is needed here: a native one is drawn by the platform and has no label for
    // findChild to find.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    auto* fileName = dialog.findChild<QLabel*>("fileNameLabel");
    QVERIFY(fileName != nullptr);
    QCOMPARE(fileName->text(), Expected("File &name:", "Datei&name:"));
}

void TranslationTest::translatedTextsFit() {
    // Both directions are measured, because the two format names differ in width and change places
    // in the sentence.
    for (int format : {1, 2}) {
        const QStringList clipped = ClippedTextsOfFullWindow(format);
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join("\n")));
    }
}

// Every field (through its label) and every button has a letter of its own
// with Alt, in each language.
void TranslationTest::mnemonicsAreUnique() {
    amxConverterDialog dialog;
    // Maps each letter taken so far, in lower case, to the widget that has it, so that a clash can
    // name both.
    QMap<QChar, QString> owners;
    const auto take = [&owners](const QString& owner, const QString& text) {
        const qsizetype at = text.indexOf('&');
        // Asks for an "&" with a character after it. A doubled "&&" stands for a plain ampersand
        // in Qt and gives no Alt letter. "Such&en..." yields e and "&Suchen..." yields s, so the
        // two German Browse buttons do not clash.
        QVERIFY2(at >= 0 && at + 1 < text.size() && text[at + 1] != '&',
                 qPrintable(owner + " has no mnemonic: " + text));
        const QChar letter = text[at + 1].toLower();
        QVERIFY2(!owners.contains(letter),
                 qPrintable(QString("%1 and %2 share Alt+%3").arg(owners[letter], owner, letter)));
        owners[letter] = owner;
    };
    // A line edit has no text to carry a letter, so its label's counts as its own. That holds only
    // while the label's buddy is that field, which the two comparisons below make sure of.
    take("InputFile", dialog.LabelIn->text());
    take("OutputFile", dialog.LabelOut->text());
    QCOMPARE(dialog.LabelIn->buddy(), dialog.InputFile);
    QCOMPARE(dialog.LabelOut->buddy(), dialog.OutputFile);
    // With the two fields, these six buttons make eight letters that must all differ. CancelButton
    // and OpenFolderButton are included although they are not in the table of form texts above.
    for (QPushButton* button : {dialog.BrowseInput, dialog.BrowseOutput, dialog.ConvertButton,
                                dialog.QuitButton, dialog.CancelButton, dialog.OpenFolderButton}) {
        take(button->objectName(), button->text());
    }
}

// The application is created here, before initTestCase asks for its instance to install the
// translators.
QTEST_MAIN(TranslationTest)
#include "tst_translation.moc"
