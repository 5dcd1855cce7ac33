// SPDX-License-Identifier: MIT
// The form's contract, as amxconverterdialogbase.h declares it: its widget
// names and types, its texts as written (misspellings included: they are
// the translations' keys), its tab order and its placeholder slots' warnings.
// A row that fails here is a change to that contract, not a typo to fix.
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalBlocker>
#include <QTranslator>
#include <QtTest>

#include "amxconverterdialog.h"
#include "amxconverterdialogbase.h"
#include "contrast.h"
#include "modalcloser.h"
#include "textfit.h"

// Builds the window and asks its live widgets for their class, text, place, focus and warnings. Qt
// Test calls a slot ending in _data first, and the slot of the same name without the ending then
// runs once for each row added there. The contract is tested on the plain form class; everyDesktop
// uses the full dialog, which it puts into a known state with SetIsConvertable. Font, palette and
// translator belong to the whole application and outlive a test, so Desktop and the font test put
// them back. Positions and focus are read only after the window is exposed, when its layout has
// settled.
Q_DECLARE_METATYPE(QMetaType::Type)

namespace {

// The colour a format name is drawn in, from its markup.
QColor MarkupColour(const QString& text) {
    // Takes what stands between the quotes after color=, so the markup with color="blue" gives
    // QColor("blue"). Text without that attribute gives an invalid colour, which everyDesktop
    // reports together with the text before it measures any contrast.
    const QRegularExpressionMatch match = QRegularExpression("color=\"([^\"]+)\"").match(text);
    return match.hasMatch() ? QColor(match.captured(1)) : QColor();
}

// A dark theme as desktops ship them.
QPalette DarkPalette() {
    // Roles that are not set here keep the values of a default palette. Window is the one
    // everyDesktop reads back as the background for the contrast of the format names.
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0x2a, 0x2e, 0x32));
    palette.setColor(QPalette::WindowText, QColor(0xfc, 0xfc, 0xfc));
    palette.setColor(QPalette::Base, QColor(0x1b, 0x1e, 0x20));
    palette.setColor(QPalette::AlternateBase, QColor(0x23, 0x26, 0x29));
    palette.setColor(QPalette::Text, QColor(0xfc, 0xfc, 0xfc));
    palette.setColor(QPalette::Button, QColor(0x31, 0x36, 0x3b));
    palette.setColor(QPalette::ButtonText, QColor(0xfc, 0xfc, 0xfc));
    palette.setColor(QPalette::Highlight, QColor(0x3d, 0xae, 0xe9));
    palette.setColor(QPalette::HighlightedText, QColor(0xfc, 0xfc, 0xfc));
    palette.setColor(QPalette::Link, QColor(0x1d, 0x99, 0xf3));
    return palette;
}

// A font, a language and a palette set for the whole application while it
// lives, as a user's desktop sets them.
class Desktop {
public:
    // The old font and palette are saved in the initialiser list, before the body changes
    // anything. Windows must be built after this object, so that they take the font, palette and
    // texts it sets.
    Desktop(int points, const QString& language, bool dark)
        : font_(QApplication::font()), palette_(QApplication::palette()) {
        // Starts from a copy of the application's font, so only the point size differs from what
        // the platform chose.
        QFont font = font_;
        font.setPointSize(points);
        QApplication::setFont(font);
        if (dark) {
            QApplication::setPalette(DarkPalette());
        }
        // The texts in the source are English, so that language needs no translator. For another
        // one, load() tries names built from the locale in the resource folder, ending for "de" at
        // :/i18n/amxconverter_de.qm, and returns false if it finds none.
        if (language != "en") {
            QVERIFY(program_.load(QLocale(language), "amxconverter", "_", ":/i18n"));
            QCoreApplication::installTranslator(&program_);
        }
    }
    ~Desktop() {
        // Removing a translator that was never installed, as in the English rows, has no effect.
        // The palette and font are set back in the light rows too, so the next row starts from the
        // same state whichever branch ran.
        QCoreApplication::removeTranslator(&program_);
        QApplication::setPalette(palette_);
        QApplication::setFont(font_);
    }
    // A copy would restore the settings a second time, at a moment when another Desktop may be in
    // force.
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

private:
    QFont font_;
    QPalette palette_;
    // The application keeps only a pointer to an installed translator, so it has to live as long
    // as the texts are in use; as a member it lasts until the destructor has removed it.
    QTranslator program_;
};

}  // namespace

// Qt Test finds the tests through the private slots and runs them in the order declared. Apart
// from application-wide settings they share nothing: the class has no fields, and each test that
// needs a form builds its own.
class FormTest : public QObject {
    Q_OBJECT

private slots:
    void widgets_data();
    void widgets();
    void arrangement();
    void sizeFollowsTheContents();
    void accessibleNames_data();
    void accessibleNames();
    void informationRow();
    void informationRowTakesOneLineWhereItFits();
    void tabOrder_data();
    void tabOrder();
    void placeholderSlotsWarn_data();
    void placeholderSlotsWarn();
    void quitDoesNothingWithoutController();
    void boldAfterApplicationFontChange();
    void textsFitTheirWidgets_data();
    void textsFitTheirWidgets();
    void everyDesktop_data();
    void everyDesktop();
};

// The object name is used twice, as the tag of the row in the test's output and as the key for
// findChild. The texts keep their "&", which marks the Alt letter, because text() returns it as
// well.
void FormTest::widgets_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("bold");

    const QString none;
    const auto row = [](const char* name, const char* className, const QString& text, bool bold) {
        QTest::newRow(name) << name << className << text << bold;
    };
    row("LabelIn", "QLabel", "&Amx file to convert", true);
    row("BrowseInput", "QPushButton", "B&rowse...", false);
    row("QuitButton", "QPushButton", "&Quit", false);
    row("InputFile", "QLineEdit", none, false);
    row("ConvertButton", "QPushButton", "&Convert File", false);
    row("Line1_2", "QFrame", none, false);
    row("Line1", "QFrame", none, false);
    row("OutputFile", "QLineEdit", none, false);
    row("LabelOut", "QLabel", "&Output file name", true);
    row("BrowseOutput", "QPushButton", "Bro&wse...", false);
    row("DescriptionIn", "QLabel",
        "Choose the amx file that you want to convert into either Linux or Windows format. The "
        "format to convert into will be automaitcally detected. A Winodws file gets converted "
        "into a Linux file and vice versa.",
        false);
    row("labelSuccess", "QLabel", "Conversion successful.", false);
    row("ConvertInfo", "QWidget", none, false);
    row("DescriptionOut", "QLabel",
        "Leave this field blank if you want to overwrite the original file. If you want to keep "
        "the original file and write the converted file into a new file, enter the name for "
        "the new file here.",
        false);
    row("labelReason", "QLabel", none, false);
    row("labelWrittenFile", "QLabel", none, false);
}

void FormTest::widgets() {
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, text);
    QFETCH(bool, bold);

    // The form is built and never shown, since names, classes, texts and fonts are all set by its
    // constructor.
    amxConverterDialogBase form;
    auto* widget = form.findChild<QWidget*>(name);
    QVERIFY(widget != nullptr);
    // The widgets in this table are direct children of the form. The five labels inside
    // ConvertInfo have another parent, so informationRow checks them instead.
    QCOMPARE(widget->parentWidget(), &form);
    // Compares the exact class, not a base: a subclass of QLabel would pass a qobject_cast but
    // fail here.
    QCOMPARE(widget->metaObject()->className(), className);
    QCOMPARE(widget->font().bold(), bold);
    // The order of the casts matters. QLabel derives from QFrame, so with the frame branch first
    // every label would be tested for a sunken line instead of its text. The line edits and the
    // plain ConvertInfo widget match none of the branches and have only the checks above.
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        QCOMPARE(label->text(), text);
    } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
        QCOMPARE(button->text(), text);
        // ConvertButton alone starts disabled, since no input file has been chosen yet; the other
        // buttons of the table must be usable at once.
        QCOMPARE(button->isEnabled(), name != "ConvertButton");
    } else if (auto* frame = qobject_cast<QFrame*>(widget)) {
        QCOMPARE(frame->frameStyle(), QFrame::HLine | QFrame::Sunken);
    }
    // Matches DescriptionIn and DescriptionOut. The static_cast relies on the class comparison
    // above: a widget that is not a QLabel has already ended the test there.
    if (name.startsWith("Description")) {
        auto* label = static_cast<QLabel*>(widget);
        QCOMPARE(label->textFormat(), Qt::AutoText);
        QCOMPARE(label->alignment(), Qt::AlignLeft | Qt::AlignVCenter);
        QVERIFY(label->wordWrap());
    }
}

// At the default font the window is laid out as it was drawn: the input
// row at the top, the output row under it, the information row between two
// lines, and Convert, the success label and Quit at the bottom.
void FormTest::arrangement() {
    amxConverterDialogBase form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Gives a widget's rectangle in the form's coordinates, however deeply it is nested, so that
    // any two can be compared. QRect counts its last pixel as inside: a widget at x 10 and 100
    // wide has right() 109, and a neighbour starting at 110 passes the strict comparisons below.
    const auto at = [&form](QWidget* widget) {
        return QRect(widget->mapTo(&form, QPoint(0, 0)), widget->size());
    };
    // As drawn, and wide enough for the information row on one line.
    QVERIFY2(form.width() >= 440 && form.width() <= 540, qPrintable(QString::number(form.width())));
    // Ranges and not exact sizes, because the height follows the wrapped texts and so the metrics
    // of the font in use.
    QVERIFY2(form.height() >= 310 && form.height() <= 380,
             qPrintable(QString::number(form.height())));
    QCOMPARE(at(form.LabelIn).left(), 10);
    QVERIFY(at(form.LabelIn).bottom() < at(form.InputFile).top());
    QVERIFY(at(form.InputFile).right() < at(form.BrowseInput).left());
    // The button is 40 pixels high and taller than the field beside it, so its top edge lies above
    // the field's.
    QVERIFY(at(form.BrowseInput).top() < at(form.InputFile).top());
    QVERIFY(at(form.InputFile).bottom() < at(form.DescriptionIn).top());
    QVERIFY(at(form.DescriptionIn).bottom() < at(form.LabelOut).top());
    QVERIFY(at(form.OutputFile).right() < at(form.BrowseOutput).left());
    QVERIFY(at(form.OutputFile).bottom() < at(form.DescriptionOut).top());
    QVERIFY(at(form.DescriptionOut).bottom() < at(form.Line1).top());
    QWidget* info = form.findChild<QWidget*>("ConvertInfo");
    QVERIFY(at(form.Line1).bottom() < at(info).top());
    QVERIFY(at(info).bottom() < at(form.Line1_2).top());
    QVERIFY(at(form.Line1_2).bottom() < at(form.ConvertButton).top());
    QVERIFY(at(form.ConvertButton).right() < at(form.labelSuccess).left());
    QVERIFY(at(form.labelSuccess).right() < at(form.QuitButton).left());
    // Convert and Quit have one fixed size. The Browse button is fixed in height only, and its
    // width may grow past 71 where the font needs more room for the text.
    QCOMPARE(at(form.ConvertButton).size(), QSize(111, 40));
    QCOMPARE(at(form.QuitButton).size(), QSize(111, 40));
    QCOMPARE(at(form.BrowseInput).height(), 40);
    QVERIFY(at(form.BrowseInput).width() >= 71);
}

// The window may be made larger, never smaller than its texts need; a long
// path on the success line does not widen it.
void FormTest::sizeFollowsTheContents() {
    amxConverterDialogBase form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Taken after exposure, when the layout has worked out its minimum from the real font. The
    // size shown may equal the minimum but never be below it.
    const QSize shown = form.size();
    const QSize smallest = form.minimumSize();
    QVERIFY(smallest.width() >= 440 && smallest.width() <= shown.width());
    QVERIFY(smallest.height() >= 310 && smallest.height() <= shown.height());
    // A fixed-size window would have its maximum equal to its size; four times the width shown
    // proves there is room to grow.
    QVERIFY(form.maximumWidth() > 4 * shown.width());
    form.resize(shown.width() + 200, shown.height() + 50);
    // A window system may apply a new size later, so the comparison is retried until it holds or
    // times out.
    QTRY_COMPARE(form.size(), QSize(shown.width() + 200, shown.height() + 50));
    // Asks for far less than allowed: Qt raises the request to the minimum size, and the form must
    // end exactly there.
    form.resize(1, 1);
    QTRY_COMPARE(form.size(), smallest);

    // Twelve times 19 characters and 11 more make a path of 239, far wider than the window. The
    // form stands at its minimum here, so a label that insisted on its full text would push the
    // window wider at once. Events are processed before the comparison to let the layout take in
    // the new text.
    form.labelWrittenFile->setText(QString("/a-long-folder-name").repeated(12) + "/script.amx");
    QCoreApplication::processEvents();
    QCOMPARE(form.size(), smallest);
    QVERIFY(!form.isSizeGripEnabled());
    QCOMPARE(form.windowTitle(), QString("Convert Brevak amx files between Windows and Linux"));
    QCOMPARE(form.objectName(), QString("amxConverterDialogBase"));
    QVERIFY(!form.isModal());
    QCOMPARE(form.metaObject()->superClass()->className(), "QDialog");

    // The constructor takes parent, name and modality. The form above, built without arguments,
    // shows the defaults: its class name as object name, and not modal.
    amxConverterDialogBase named(nullptr, "converter", true);
    QCOMPARE(named.objectName(), QString("converter"));
    QVERIFY(named.isModal());
}

// A screen reader names each field by its label and describes it by the
// text under it, and says which file each Browse button chooses.
void FormTest::accessibleNames_data() {
    // The expected name of a field is the text of its label without the "&": "&Amx file to
    // convert" becomes "Amx file to convert". A Browse button has no label of its own, so its row
    // leaves buddyOf empty and spells out a name that tells the two buttons apart.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("accessibleName");
    QTest::addColumn<QString>("buddyOf");
    QTest::newRow("InputFile") << "InputFile"
                               << "Amx file to convert"
                               << "LabelIn";
    QTest::newRow("OutputFile") << "OutputFile"
                                << "Output file name"
                                << "LabelOut";
    QTest::newRow("BrowseInput") << "BrowseInput"
                                 << "Browse for the AMX file to convert" << QString();
    QTest::newRow("BrowseOutput") << "BrowseOutput"
                                  << "Browse for the output file name" << QString();
}

void FormTest::accessibleNames() {
    QFETCH(QString, name);
    QFETCH(QString, accessibleName);
    QFETCH(QString, buddyOf);
    amxConverterDialogBase form;
    auto* widget = form.findChild<QWidget*>(name);
    QCOMPARE(widget->accessibleName(), accessibleName);
    if (!buddyOf.isEmpty()) {
        // The buddy link is also what moves the focus to the field when the label's Alt letter is
        // pressed. The description is compared with the label on the form and not with a copy of
        // the text, so it holds in any wording.
        QCOMPARE(form.findChild<QLabel*>(buddyOf)->buddy(), widget);
        const QLabel* description = name == "InputFile" ? form.DescriptionIn : form.DescriptionOut;
        QCOMPARE(widget->accessibleDescription(), description->text());
    } else {
        QVERIFY(widget->accessibleDescription().isEmpty());
    }
}

void FormTest::informationRow() {
    amxConverterDialogBase form;
    auto* container = form.findChild<QWidget*>("ConvertInfo");
    QVERIFY(container != nullptr);
    QCOMPARE(container->layout(), form.ConvertInfoLayout);
    QCOMPARE(form.ConvertInfoLayout->spacing(), 6);
    QCOMPARE(form.ConvertInfoLayout->contentsMargins(), QMargins(0, 0, 0, 0));

    // Names and texts are parallel lists in layout order, left to right. Reading the labels
    // through itemAt() tests that order as well, and the count of five leaves no place for a
    // spacer or an extra widget.
    const QStringList names = {"InfoLabel1", "labelFrom", "InfoLabel2", "labelTo", "InfoLabel3"};
    const QStringList texts = {"The input file is in",
                               "<font color=\"blue\" size=\"+2\">Windows</font>",
                               "format. It will be converted to",
                               "<font color=\"purple\" size=\"+2\">Linux</font>", "format."};
    QCOMPARE(form.ConvertInfoLayout->count(), names.size());
    for (int i = 0; i < names.size(); ++i) {
        auto* label = qobject_cast<QLabel*>(form.ConvertInfoLayout->itemAt(i)->widget());
        QVERIFY(label != nullptr);
        QCOMPARE(label->objectName(), names[i]);
        QCOMPARE(label->parentWidget(), container);
        QCOMPARE(label->text(), texts[i]);
        // The comparison respects case: "labelFrom" and "labelTo" match, "InfoLabel1" does not.
        // Only these two hold format names, and so they are bold, centred and set to rich text
        // explicitly.
        const bool formatName = names[i].startsWith("label");
        QCOMPARE(label->font().bold(), formatName);
        if (formatName) {
            QCOMPARE(label->textFormat(), Qt::RichText);
            QCOMPARE(label->alignment(), Qt::AlignCenter);
        }
    }
}

// The sentence of the information row wraps only where the window is too
// narrow for it: on a wide window it is one line.
void FormTest::informationRowTakesOneLineWhereItFits() {
    amxConverterDialogBase form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Makes the window far wider than the sentence needs, then lets the layout hand the new width
    // to the labels before it is measured.
    form.resize(1000, form.height());
    QTRY_COMPARE(form.width(), 1000);
    QCoreApplication::processEvents();
    const int line = form.InfoLabel2->fontMetrics().lineSpacing();
    // Asks how high the text would be at the width the label has now. With a line spacing of 17
    // pixels one line needs about 17 and passes, while two need 34 and fail. The width check below
    // confirms it from the other side: the whole text fits without a break.
    const int height = form.InfoLabel2->heightForWidth(form.InfoLabel2->width());
    QVERIFY2(height < 2 * line, qPrintable(QString("%1 px for lines of %2").arg(height).arg(line)));
    QVERIFY(form.InfoLabel2->width() >=
            form.InfoLabel2->fontMetrics().horizontalAdvance(form.InfoLabel2->text()));
}

void FormTest::tabOrder_data() {
    QTest::addColumn<bool>("convertEnabled");
    QTest::addColumn<QStringList>("order");
    // Tab skips disabled widgets, so ConvertButton is missing from this order and QuitButton
    // follows BrowseOutput directly.
    QTest::newRow("convert disabled")
        << false
        << QStringList{"InputFile", "BrowseInput", "OutputFile", "BrowseOutput", "QuitButton"};
    QTest::newRow("convert enabled")
        << true << QStringList{"InputFile",    "BrowseInput",   "OutputFile",
                               "BrowseOutput", "ConvertButton", "QuitButton"};
}

void FormTest::tabOrder() {
    QFETCH(bool, convertEnabled);
    QFETCH(QStringList, order);

    amxConverterDialogBase form;
    form.ConvertButton->setEnabled(convertEnabled);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.activateWindow();
    // QApplication::focusWidget() is null while no window of the application is active, and the
    // loop below uses its result without asking. The window must therefore be active before the
    // first field takes the focus.
    QApplication::setActiveWindow(&form);
    QVERIFY(QTest::qWaitForWindowActive(&form));
    form.InputFile->setFocus();

    QStringList visited{QApplication::focusWidget()->objectName()};
    // Starts at 1 because the first field is already in the list: five names take four presses of
    // Tab. Each key goes to the widget that has the focus at that moment, as it would from a
    // keyboard.
    for (int i = 1; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(visited, order);
}

// An action is either one of the words the test handles by name or the object name of a button to
// click.
void FormTest::placeholderSlotsWarn_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("warning");
    QTest::newRow("typing")
        << "type"
        << "amxConverterDialogBase::CheckAmxFile( const QString& ): Not implemented yet!";
    QTest::newRow("browse input") << "BrowseInput"
                                  << "amxConverterDialogBase::SetInFile(): Not implemented yet!";
    QTest::newRow("browse output") << "BrowseOutput"
                                   << "amxConverterDialogBase::SetOutFile(): Not implemented yet!";
    QTest::newRow("convert") << "ConvertButton"
                             << "amxConverterDialogBase::ConvertFile(): Not implemented yet!";
    QTest::newRow("convertable")
        << "SetIsConvertable"
        << "amxConverterDialogBase::SetIsConvertable(bool,int): Not implemented yet!";
    QTest::newRow("clear") << "ClearAll"
                           << "amxConverterDialogBase::ClearAll(): Not implemented yet!";
}

void FormTest::placeholderSlotsWarn() {
    QFETCH(QString, action);
    QFETCH(QString, warning);

    amxConverterDialogBase form;
    // A disabled button ignores clicks, so without this the convert row would never reach its
    // slot.
    form.ConvertButton->setEnabled(true);
    // The pattern matches any warning with text in it. Messages announced with ignoreMessage are
    // exempt, so the row fails on a warning too many or a different one; an announced message that
    // never comes fails it as well.
    QTest::failOnWarning(QRegularExpression("."));
    if (action == "type") {
        // One warning for every change of the text.
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
        // One announcement covers one message. Typing "ab" changes the text twice, so two are
        // needed.
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
        QTest::keyClicks(form.InputFile, "ab");
    } else if (action == "SetIsConvertable") {
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
        form.SetIsConvertable(true, 1);
    } else if (action == "ClearAll") {
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
        form.ClearAll();
    } else {
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
        QTest::mouseClick(form.findChild<QPushButton*>(action), Qt::LeftButton);
    }
}

void FormTest::quitDoesNothingWithoutController() {
    amxConverterDialogBase form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // The plain form must neither close nor warn on Quit, unlike its placeholder slots. The
    // failure is armed before the click, as it applies only to warnings that come later.
    QTest::failOnWarning(QRegularExpression("."));
    QTest::mouseClick(form.QuitButton, Qt::LeftButton);
    QVERIFY(form.isVisible());
}

void FormTest::boldAfterApplicationFontChange() {
    amxConverterDialogBase form;
    const QFont original = QApplication::font();
    QFont larger = original;
    // Only the size changes, so a label that takes over the new font whole would lose its bold.
    // Bold has to be the label's own setting, merged with what it inherits.
    larger.setPointSize(original.pointSize() + 3);
    QApplication::setFont(larger);
    QApplication::processEvents();
    for (QLabel* label : {form.LabelIn, form.LabelOut, form.labelFrom, form.labelTo}) {
        QVERIFY2(label->font().bold(), qPrintable(label->objectName()));
    }
    // The counterpart: bold must not spread to the plain words beside the format names, as it
    // would if it were set on their container.
    for (QLabel* label : {form.InfoLabel1, form.InfoLabel2, form.InfoLabel3}) {
        QVERIFY2(!label->font().bold(), qPrintable(label->objectName()));
    }
    // The application's font stays in force after the test ends, and the tests that follow measure
    // texts with it.
    QApplication::setFont(original);
}

// Every text must be whole in its widget with the platform's default font:
// its extent by the font's metrics, word wrap included, within the rectangle
// the widget has on screen.
void FormTest::textsFitTheirWidgets_data() {
    QTest::addColumn<int>("format");
    QTest::newRow("Windows file") << 1;
    QTest::newRow("Linux file") << 2;
}

void FormTest::textsFitTheirWidgets() {
    QFETCH(int, format);
    // The helper returns one entry for each text that does not fit, so an empty list is success
    // and a failure names the texts concerned.
    const QStringList clipped = ClippedTextsOfFullWindow(format);
    QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join("\n")));
}

// Every text whole and both format names readable, at the font sizes that
// desktops ship (9 points: Debian; 10: KDE; 11: Ubuntu; 14: a large one), in
// both languages, on a light and a dark theme.
void FormTest::everyDesktop_data() {
    QTest::addColumn<int>("points");
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("dark");
    // Four sizes, two languages and two themes make 16 rows, tagged like "9 points, en, light".
    for (int points : {9, 10, 11, 14}) {
        for (const char* language : {"en", "de"}) {
            for (bool dark : {false, true}) {
                QTest::addRow("%d points, %s, %s", points, language, dark ? "dark" : "light")
                    << points << QString(language) << dark;
            }
        }
    }
}

void FormTest::everyDesktop() {
    QFETCH(int, points);
    QFETCH(QString, language);
    QFETCH(bool, dark);
    // Declared first and so destroyed last: the dialogs of this test are gone before font, palette
    // and translator are set back.
    const Desktop desktop(points, language, dark);
    for (int format : {1, 2}) {
        const QStringList clipped = ClippedTextsOfFullWindow(format);
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join("\n")));
        amxConverterDialog dialog;
        dialog.SetIsConvertable(true, format);
        // The background comes from the dialog's own palette, so the same check serves the light
        // and the dark rows.
        const QColor background = dialog.palette().color(QPalette::Window);
        for (const QLabel* name : {dialog.labelFrom, dialog.labelTo}) {
            const QColor colour = MarkupColour(name->text());
            QVERIFY2(colour.isValid(), qPrintable(name->text()));
            QVERIFY2(amxcontrast::Contrast(colour, background) >= 4.5,
                     qPrintable(QString("%1 on %2: %3")
                                    .arg(colour.name(), background.name())
                                    .arg(amxcontrast::Contrast(colour, background))));
        }
        // A shade may be lightened for a dark theme, but its hue must stay: 240 is blue, for
        // Windows, and 300 is purple, for Linux. Format 1 converts from Windows, so labelFrom is
        // blue and labelTo purple; format 2 swaps them.
        const bool windows = format == 1;
        QCOMPARE(MarkupColour(dialog.labelFrom->text()).hue(), windows ? 240 : 300);
        QCOMPARE(MarkupColour(dialog.labelTo->text()).hue(), windows ? 300 : 240);
    }
    // The information row reads on one line at the size the window opens,
    // where the screen is wide enough for it.
    {
        amxConverterDialog opened;
        opened.SetIsConvertable(true, 1);
        opened.show();
        QVERIFY(QTest::qWaitForWindowExposed(&opened));
        QCoreApplication::processEvents();
        const int line = opened.InfoLabel2->fontMetrics().lineSpacing();
        const int height = opened.InfoLabel2->heightForWidth(opened.InfoLabel2->width());
        // On a screen narrower than the window would like to be, the row may have to wrap, so the
        // check applies only where the preferred width fits.
        if (opened.sizeHint().width() <= opened.screen()->availableGeometry().width()) {
            QVERIFY2(height < 2 * line, qPrintable(QString("%1 px for lines of %2 at %3 px wide")
                                                       .arg(height)
                                                       .arg(line)
                                                       .arg(opened.width())));
        }
    }
    const QStringList refused = ClippedTextsOfFullWindow(1, true);
    QVERIFY2(refused.isEmpty(), qPrintable(refused.join("\n")));
    // A window manager sets the title in a bold font of about the window's
    // size, and keeps room for its buttons.
    amxConverterDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QFont titleFont = dialog.font();
    titleFont.setBold(true);
    // The 100 pixels are the room kept beside the title: a title 420 pixels wide in bold needs a
    // window of at least 520.
    QVERIFY2(
        QFontMetrics(titleFont).horizontalAdvance(dialog.windowTitle()) + 100 <= dialog.width(),
        qPrintable(dialog.windowTitle()));
    // Pictures of each row, to look at: AMX_SCREENSHOT_DIR=folder.
    const QString shots = qEnvironmentVariable("AMX_SCREENSHOT_DIR");
    // Without the variable no picture is taken, and the test ends here.
    if (!shots.isEmpty()) {
        // For the folder "shots" and the row "9 points, de, dark" this gives
        // shots/form-9pt-de-dark, to which each picture adds its own ending.
        const QString name = QString("%1/form-%2pt-%3-%4")
                                 .arg(shots)
                                 .arg(points)
                                 .arg(language, dark ? "dark" : "light");
        {
            // A path to show, not a file to detect: the row is the one set here.
            const QSignalBlocker quiet(dialog.InputFile);
            dialog.InputFile->setText("/home/someone/plugins/plugin.amx");
        }
        dialog.SetIsConvertable(true, 1);
        QCoreApplication::processEvents();
        dialog.grab().save(name + "-detected.png");
        // No conversion runs here, so the labels of a finished one are filled and shown by hand,
        // with a long path to show how the line copes with it.
        dialog.labelSuccess->show();
        dialog.labelWrittenFile->setText(LongWrittenPath());
        dialog.labelWrittenFile->show();
        QCoreApplication::processEvents();
        dialog.grab().save(name + "-success.png");
    }
}

// Supplies main() with a QApplication, which widgets need. The moc file is included below because
// the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_MAIN(FormTest)
#include "tst_form.moc"
