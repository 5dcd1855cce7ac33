#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "amxconverterdialog.h"
#include "amxconverterdialogbase.h"
#include "modalcloser.h"
#include "textfit.h"

Q_DECLARE_METATYPE(QMetaType::Type)

class FormTest : public QObject {
    Q_OBJECT

private slots:
    void widgets_data();
    void widgets();
    void fixedSizeAndTitle();
    void informationRow();
    void tabOrder_data();
    void tabOrder();
    void placeholderSlotsWarn_data();
    void placeholderSlotsWarn();
    void quitDoesNothingWithoutController();
    void boldAfterApplicationFontChange();
    void textsFitTheirWidgets_data();
    void textsFitTheirWidgets();
};

void FormTest::widgets_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("bold");

    const QString none;
    QTest::newRow("LabelIn") << "LabelIn"
                             << "QLabel" << QRect(10, 10, 130, 14) << "Amx file to convert" << true;
    QTest::newRow("BrowseInput") << "BrowseInput"
                                 << "QPushButton" << QRect(390, 20, 71, 40) << "Browse..." << false;
    QTest::newRow("QuitButton") << "QuitButton"
                                << "QPushButton" << QRect(350, 290, 111, 41) << "&Quit" << false;
    QTest::newRow("InputFile") << "InputFile"
                               << "QLineEdit" << QRect(10, 30, 370, 22) << none << false;
    QTest::newRow("ConvertButton")
        << "ConvertButton"
        << "QPushButton" << QRect(10, 290, 111, 40) << "&Convert File" << false;
    QTest::newRow("Line1_2") << "Line1_2"
                             << "QFrame" << QRect(0, 270, 461, 16) << none << false;
    QTest::newRow("Line1") << "Line1"
                           << "QFrame" << QRect(0, 226, 461, 15) << none << false;
    QTest::newRow("OutputFile") << "OutputFile"
                                << "QLineEdit" << QRect(10, 150, 370, 22) << none << false;
    QTest::newRow("LabelOut") << "LabelOut"
                              << "QLabel" << QRect(10, 130, 116, 14) << "Output file name" << true;
    QTest::newRow("BrowseOutput") << "BrowseOutput"
                                  << "QPushButton" << QRect(390, 140, 71, 40) << "Browse..."
                                  << false;
    QTest::newRow("DescriptionIn")
        << "DescriptionIn"
        << "QLabel" << QRect(10, 60, 370, 60)
        << "Choose the amx file that you want to convert into either Linux or Windows format. The "
           "format to convert into will be automaitcally detected. A Winodws file gets converted "
           "into a Linux file and vice versa."
        << false;
    QTest::newRow("labelSuccess") << "labelSuccess"
                                  << "QLabel" << QRect(170, 300, 140, 20)
                                  << "Conversion successful." << false;
    QTest::newRow("ConvertInfo") << "ConvertInfo"
                                 << "QWidget" << QRect(10, 242, 440, 28) << none << false;
    QTest::newRow("DescriptionOut")
        << "DescriptionOut"
        << "QLabel" << QRect(10, 180, 450, 42)
        << "Leave this field blank if you want to overwrite the original file. If you want to keep "
           "the original file and write the converted file into a new file, enter the name for "
           "the new file here."
        << false;
}

void FormTest::widgets() {
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(bool, bold);

    amxConverterDialogBase form;
    auto* widget = form.findChild<QWidget*>(name);
    QVERIFY(widget != nullptr);
    QCOMPARE(widget->parentWidget(), &form);
    QCOMPARE(widget->metaObject()->className(), className);
    QCOMPARE(widget->geometry(), geometry);
    QCOMPARE(widget->font().bold(), bold);
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        QCOMPARE(label->text(), text);
    } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
        QCOMPARE(button->text(), text);
        QCOMPARE(button->isEnabled(), name != "ConvertButton");
    } else if (auto* frame = qobject_cast<QFrame*>(widget)) {
        QCOMPARE(frame->frameStyle(), QFrame::HLine | QFrame::Sunken);
    }
    if (name.startsWith("Description")) {
        auto* label = static_cast<QLabel*>(widget);
        QCOMPARE(label->textFormat(), Qt::AutoText);
        QCOMPARE(label->alignment(), Qt::AlignLeft | Qt::AlignVCenter);
        QVERIFY(label->wordWrap());
    }
}

void FormTest::fixedSizeAndTitle() {
    amxConverterDialogBase form;
    QCOMPARE(form.objectName(), QString("amxConverterDialogBase"));
    QCOMPARE(form.size(), QSize(470, 340));
    QCOMPARE(form.minimumSize(), QSize(470, 340));
    QCOMPARE(form.maximumSize(), QSize(470, 340));
    QCOMPARE(form.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    QCOMPARE(form.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    QVERIFY(!form.isSizeGripEnabled());
    QVERIFY(!form.isModal());
    QCOMPARE(form.windowTitle(), QString("Convert Brevak amx files between Windows and Linux"));
    QCOMPARE(form.metaObject()->superClass()->className(), "QDialog");

    amxConverterDialogBase named(nullptr, "converter", true);
    QCOMPARE(named.objectName(), QString("converter"));
    QVERIFY(named.isModal());
}

void FormTest::informationRow() {
    amxConverterDialogBase form;
    auto* container = form.findChild<QWidget*>("ConvertInfo");
    QVERIFY(container != nullptr);
    QCOMPARE(container->layout(), form.ConvertInfoLayout);
    QCOMPARE(form.ConvertInfoLayout->spacing(), 6);
    QCOMPARE(form.ConvertInfoLayout->contentsMargins(), QMargins(0, 0, 0, 0));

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
        const bool formatName = names[i].startsWith("label");
        QCOMPARE(label->font().bold(), formatName);
        if (formatName) {
            QCOMPARE(label->textFormat(), Qt::RichText);
            QCOMPARE(label->alignment(), Qt::AlignCenter);
        }
    }
}

void FormTest::tabOrder_data() {
    QTest::addColumn<bool>("convertEnabled");
    QTest::addColumn<QStringList>("order");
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
    QApplication::setActiveWindow(&form);
    QVERIFY(QTest::qWaitForWindowActive(&form));
    form.InputFile->setFocus();

    QStringList visited{QApplication::focusWidget()->objectName()};
    for (int i = 1; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(visited, order);
}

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
    form.ConvertButton->setEnabled(true);
    QTest::failOnWarning(QRegularExpression("."));
    if (action == "type") {
        // One warning for every change of the text.
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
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
    QTest::failOnWarning(QRegularExpression("."));
    QTest::mouseClick(form.QuitButton, Qt::LeftButton);
    QVERIFY(form.isVisible());
}

void FormTest::boldAfterApplicationFontChange() {
    amxConverterDialogBase form;
    const QFont original = QApplication::font();
    QFont larger = original;
    larger.setPointSize(original.pointSize() + 3);
    QApplication::setFont(larger);
    QApplication::processEvents();
    for (QLabel* label : {form.LabelIn, form.LabelOut, form.labelFrom, form.labelTo}) {
        QVERIFY2(label->font().bold(), qPrintable(label->objectName()));
    }
    for (QLabel* label : {form.InfoLabel1, form.InfoLabel2, form.InfoLabel3}) {
        QVERIFY2(!label->font().bold(), qPrintable(label->objectName()));
    }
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
    const QStringList clipped = ClippedTextsOfFullWindow(format);
    QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join("\n")));
}

QTEST_MAIN(FormTest)
#include "tst_form.moc"
