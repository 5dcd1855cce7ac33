// SPDX-License-Identifier: MIT
#include "amxconverterdialogbase.h"

#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>

namespace {

void MakeBold(QWidget* widget) {
    QFont font = widget->font();
    font.setWeight(QFont::Bold);
    widget->setFont(font);
}

// The row's plain labels carry their own font, so it is set back explicitly
// whenever the fonts are refreshed.
void KeepFont(QWidget* widget) { widget->setFont(widget->font()); }

template <typename Widget>
Widget* New(QWidget* parent, const char* name) {
    auto* widget = new Widget(parent);
    widget->setObjectName(name);
    return widget;
}

QPushButton* NewButton(QWidget* parent, const char* name, const QString& text) {
    auto* button = New<QPushButton>(parent, name);
    button->setText(text);
    return button;
}

QFrame* NewLine(QWidget* parent, const char* name) {
    auto* line = New<QFrame>(parent, name);
    line->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    return line;
}

void MakeDescription(QLabel* label, const QString& text) {
    label->setText(text);
    label->setTextFormat(Qt::AutoText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setWordWrap(true);
}

// A label that keeps its text on one line where there is room for it, and
// wraps it only where the window is narrower than the text.
class OneLineWhereItFits : public QLabel {
public:
    using QLabel::QLabel;
    QSize sizeHint() const override {
        const QMargins margins = contentsMargins();
        const int oneLine = fontMetrics().horizontalAdvance(text()) + margins.left() +
                            margins.right() + 2 * margin() + 1;
        return {std::max(oneLine, QLabel::minimumSizeHint().width()), heightForWidth(oneLine)};
    }
};

// The window was drawn in pixels for a 9-point font, whose lines are this
// high; its sizes grow in proportion with a larger font.
constexpr int kDrawnLineHeight = 14;

}  // namespace

amxConverterDialogBase::amxConverterDialogBase(QWidget* parent, const char* name, bool modal,
                                               Qt::WindowFlags flags)
    : QDialog(parent, flags) {
    setObjectName(name != nullptr ? name : "amxConverterDialogBase");
    setModal(modal);
    setWindowTitle(tr("Convert Brevak amx files between Windows and Linux"));
    setSizeGripEnabled(false);

    LabelIn = New<QLabel>(this, "LabelIn");
    MakeBold(LabelIn);
    LabelIn->setText(tr("&Amx file to convert"));
    BrowseInput = NewButton(this, "BrowseInput", tr("B&rowse..."));
    QuitButton = NewButton(this, "QuitButton", tr("&Quit"));
    InputFile = New<QLineEdit>(this, "InputFile");
    ConvertButton = New<QPushButton>(this, "ConvertButton");
    ConvertButton->setEnabled(false);
    ConvertButton->setText(tr("&Convert File"));
    Line1_2 = NewLine(this, "Line1_2");
    Line1 = NewLine(this, "Line1");
    OutputFile = New<QLineEdit>(this, "OutputFile");
    LabelOut = New<QLabel>(this, "LabelOut");
    MakeBold(LabelOut);
    LabelOut->setText(tr("&Output file name"));
    BrowseOutput = NewButton(this, "BrowseOutput", tr("Bro&wse..."));
    DescriptionIn = New<QLabel>(this, "DescriptionIn");
    MakeDescription(DescriptionIn,
                    tr("Choose the amx file that you want to convert into either Linux or Windows "
                       "format. The format to convert into will be automaitcally detected. A "
                       "Winodws file gets converted into a Linux file and vice versa."));
    labelSuccess = New<QLabel>(this, "labelSuccess");
    labelSuccess->setText(tr("Conversion successful."));
    labelSuccess->setAlignment(Qt::AlignCenter);

    auto* convertInfo = New<QWidget>(this, "ConvertInfo");
    ConvertInfoLayout = new QHBoxLayout(convertInfo);
    ConvertInfoLayout->setSpacing(6);
    ConvertInfoLayout->setContentsMargins(0, 0, 0, 0);

    InfoLabel1 = New<QLabel>(convertInfo, "InfoLabel1");
    KeepFont(InfoLabel1);
    InfoLabel1->setText(tr("The input file is in"));
    ConvertInfoLayout->addWidget(InfoLabel1);

    labelFrom = New<QLabel>(convertInfo, "labelFrom");
    MakeBold(labelFrom);
    labelFrom->setText(tr("<font color=\"blue\" size=\"+2\">Windows</font>"));
    labelFrom->setTextFormat(Qt::RichText);
    labelFrom->setScaledContents(false);
    labelFrom->setAlignment(Qt::AlignCenter);
    ConvertInfoLayout->addWidget(labelFrom);

    InfoLabel2 = New<OneLineWhereItFits>(convertInfo, "InfoLabel2");
    KeepFont(InfoLabel2);
    InfoLabel2->setText(tr("format. It will be converted to"));
    InfoLabel2->setWordWrap(true);
    ConvertInfoLayout->addWidget(InfoLabel2);

    labelTo = New<QLabel>(convertInfo, "labelTo");
    MakeBold(labelTo);
    labelTo->setText(tr("<font color=\"purple\" size=\"+2\">Linux</font>"));
    labelTo->setTextFormat(Qt::RichText);
    labelTo->setAlignment(Qt::AlignCenter);
    ConvertInfoLayout->addWidget(labelTo);

    InfoLabel3 = New<QLabel>(convertInfo, "InfoLabel3");
    KeepFont(InfoLabel3);
    InfoLabel3->setText(tr("format."));
    ConvertInfoLayout->addWidget(InfoLabel3);

    DescriptionOut = New<QLabel>(this, "DescriptionOut");
    MakeDescription(DescriptionOut,
                    tr("Leave this field blank if you want to overwrite the original file. If you "
                       "want to keep the original file and write the converted file into a new "
                       "file, enter the name for the new file here."));

    labelReason = New<QLabel>(this, "labelReason");
    labelReason->setTextFormat(Qt::PlainText);
    labelReason->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    labelReason->setWordWrap(true);
    labelWrittenFile = New<QLabel>(this, "labelWrittenFile");
    labelWrittenFile->setTextFormat(Qt::PlainText);
    labelWrittenFile->setAlignment(Qt::AlignCenter);
    // The path can be selected and copied with the mouse and the keyboard.
    labelWrittenFile->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                              Qt::TextSelectableByKeyboard);
    // A long path is shortened to the room there is, never widening the window.
    labelWrittenFile->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    ConvertProgress = New<QProgressBar>(this, "ConvertProgress");
    ConvertProgress->setRange(0, 1000);
    ConvertProgress->setTextVisible(true);
    ConvertProgress->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    CancelButton = NewButton(this, "CancelButton", tr("Cance&l"));
    CancelButton->setAutoDefault(false);
    OpenFolderButton = NewButton(this, "OpenFolderButton", tr("Open &Folder"));
    OpenFolderButton->setAutoDefault(false);

    FileList = New<QTreeView>(this, "FileList");
    FileList->setRootIsDecorated(false);
    FileList->setUniformRowHeights(true);
    FileList->setAllColumnsShowFocus(true);
    FileList->setItemsExpandable(false);
    FileList->header()->setStretchLastSection(false);
    FileList->setAccessibleName(tr("Files to convert"));
    // Shown by the controller only while they have something to show.
    for (QWidget* widget :
         {static_cast<QWidget*>(ConvertProgress), static_cast<QWidget*>(CancelButton),
          static_cast<QWidget*>(OpenFolderButton), static_cast<QWidget*>(FileList)}) {
        widget->hide();
    }

    // A screen reader reads each field by its label and the text below it.
    LabelIn->setBuddy(InputFile);
    LabelOut->setBuddy(OutputFile);
    InputFile->setAccessibleName(QString(LabelIn->text()).remove('&'));
    InputFile->setAccessibleDescription(DescriptionIn->text());
    OutputFile->setAccessibleName(QString(LabelOut->text()).remove('&'));
    OutputFile->setAccessibleDescription(DescriptionOut->text());
    BrowseInput->setAccessibleName(tr("Browse for the AMX file to convert"));
    BrowseOutput->setAccessibleName(tr("Browse for the output file name"));
    BuildLayout(convertInfo);

    connect(BrowseInput, &QPushButton::clicked, this, &amxConverterDialogBase::SetInFile);
    connect(BrowseOutput, &QPushButton::clicked, this, &amxConverterDialogBase::SetOutFile);
    connect(InputFile, &QLineEdit::textChanged, this, &amxConverterDialogBase::CheckAmxFile);
    connect(ConvertButton, &QPushButton::clicked, this, &amxConverterDialogBase::ConvertFile);

    setTabOrder(InputFile, BrowseInput);
    setTabOrder(BrowseInput, OutputFile);
    setTabOrder(OutputFile, BrowseOutput);
    setTabOrder(BrowseOutput, ConvertButton);
    // In reading order: the list under the fields, then the buttons from
    // left to right, then the file written and its folder's button.
    setTabOrder(BrowseOutput, FileList);
    setTabOrder(FileList, ConvertButton);
    setTabOrder(ConvertButton, CancelButton);
    setTabOrder(CancelButton, QuitButton);
    setTabOrder(QuitButton, labelWrittenFile);
    setTabOrder(labelWrittenFile, OpenFolderButton);
}

// The arrangement of the drawing, in layouts: each file's label and field
// with its Browse button beside both and its description below, the
// information row between two lines, and the buttons at the bottom with the
// success label between them. Every widget gets at least the room its text
// needs, so the window grows with the font and the language.
void amxConverterDialogBase::BuildLayout(QWidget* convertInfo) {
    auto* files = new QGridLayout;
    files->setHorizontalSpacing(10);
    files->setVerticalSpacing(6);
    files->addWidget(LabelIn, 0, 0);
    files->addWidget(InputFile, 1, 0);
    files->addWidget(BrowseInput, 0, 1, 2, 1, Qt::AlignVCenter);
    files->addWidget(DescriptionIn, 2, 0);
    files->addItem(new QSpacerItem(0, 4, QSizePolicy::Minimum, QSizePolicy::Fixed), 3, 0);
    files->addWidget(LabelOut, 4, 0);
    files->addWidget(OutputFile, 5, 0);
    files->addWidget(BrowseOutput, 4, 1, 2, 1, Qt::AlignVCenter);
    files->addWidget(DescriptionOut, 6, 0, 1, 2);
    files->setColumnStretch(0, 1);
    files->addWidget(FileList, 7, 0, 1, 2);

    // The reason a file cannot be converted takes the information row's place.
    auto* info = new QGridLayout;
    info->setContentsMargins(0, 0, 0, 0);
    // The sentence stays together however wide the window grows.
    convertInfo->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    info->addWidget(convertInfo, 0, 0, Qt::AlignLeft);
    info->addWidget(labelReason, 0, 0);

    auto* result = new QVBoxLayout;
    result->setSpacing(0);
    result->addStretch(1);
    result->addWidget(labelSuccess);
    result->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ConvertButton);
    buttons->addLayout(result, 1);
    buttons->addWidget(CancelButton);
    buttons->addWidget(QuitButton);

    // The file written takes the window's whole width, with its folder's
    // button beside it; while a conversion runs, its progress takes that
    // place, so that it never widens the window.
    auto* written = new QHBoxLayout;
    written->addWidget(labelWrittenFile, 1);
    written->addWidget(ConvertProgress, 1);
    written->addWidget(OpenFolderButton);

    auto* window = new QVBoxLayout(this);
    window->setContentsMargins(10, 10, 9, 9);
    window->setSpacing(2);
    window->addLayout(files);
    window->addWidget(Line1);
    window->addLayout(info);
    window->addWidget(Line1_2);
    window->addLayout(buttons);
    window->addLayout(written);
    // Room to spare goes below everything, or to the list when it is shown.
    window->addStretch(1);
    windowLayout_ = window;
    // The window may grow, for a long path say, but never below what its
    // texts need.
    window->setSizeConstraint(QLayout::SetMinimumSize);
    ApplySizes();
}

// The sizes of the drawing, grown with the font's line height.
void amxConverterDialogBase::ApplySizes() {
    const int line = fontMetrics().height();
    const auto scaled = [line](int pixels) { return pixels * line / kDrawnLineHeight; };
    BrowseInput->setMinimumSize(scaled(71), scaled(40));
    BrowseOutput->setMinimumSize(scaled(71), scaled(40));
    ConvertButton->setMinimumSize(scaled(111), scaled(40));
    QuitButton->setMinimumSize(scaled(111), scaled(40));
    DescriptionIn->setMinimumWidth(scaled(370));
    ConvertInfoLayout->parentWidget()->setMinimumHeight(scaled(28));
    for (QLabel* label : {DescriptionIn, DescriptionOut, labelReason}) {
        label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    }
    // The window's smallest height is reckoned without wrapping, so each
    // description asks for the lines it takes at its narrowest.
    for (QLabel* label : {DescriptionIn, DescriptionOut}) {
        const int lines = label->fontMetrics()
                              .boundingRect(QRect(0, 0, scaled(370), 10000),
                                            static_cast<int>(label->alignment()) | Qt::TextWordWrap,
                                            label->text())
                              .height();
        label->setMinimumHeight(0);
        label->setMaximumHeight(QWIDGETSIZE_MAX);
        label->setMinimumHeight(std::max(lines, label->heightForWidth(scaled(370))));
        // Room to spare goes to the list, or below everything, never
        // between a field and its description.
        label->setMaximumHeight(label->minimumHeight());
    }
    // A line as high as its tallest and deepest letters, which in some fonts
    // reach past the line spacing; otherwise a large font loses their tips.
    for (QLabel* label : {labelSuccess, labelWrittenFile}) {
        label->setMinimumHeight(label->fontMetrics()
                                    .boundingRect(QRect(0, 0, 10000, 10000), Qt::AlignCenter,
                                                  QString::fromUtf8("ÅÉ|gjpqy"))
                                    .height());
    }
}

// It opens at the drawing's size, as narrow as its texts allow, and wide
// enough for the information row to take one line.
QSize amxConverterDialogBase::sizeHint() const {
    QSize hint = QDialog::sizeHint();
    int row = 0;
    for (int i = 0; i < ConvertInfoLayout->count(); ++i) {
        if (const QWidget* label = ConvertInfoLayout->itemAt(i)->widget()) {
            row += label->sizeHint().width() + (i > 0 ? ConvertInfoLayout->spacing() : 0);
        }
    }
    const QMargins margins = layout()->contentsMargins();
    hint.setWidth(std::max(minimumSizeHint().width(), row + margins.left() + margins.right()));
    return hint;
}

void amxConverterDialogBase::SetListShown(bool shown) {
    auto* files = static_cast<QGridLayout*>(windowLayout_->itemAt(0)->layout());
    files->setRowStretch(7, shown ? 1 : 0);
    windowLayout_->setStretch(0, shown ? 1 : 0);
    windowLayout_->setStretch(windowLayout_->count() - 1, shown ? 0 : 1);
}

bool amxConverterDialogBase::event(QEvent* event) {
    const bool handled = QDialog::event(event);
    if (event->type() == QEvent::ApplicationFontChange) {
        ApplyFonts();
    }
    if (event->type() == QEvent::ApplicationFontChange || event->type() == QEvent::FontChange) {
        ApplySizes();
    }
    return handled;
}

void amxConverterDialogBase::ApplyFonts() {
    MakeBold(LabelIn);
    MakeBold(LabelOut);
    KeepFont(InfoLabel1);
    MakeBold(labelFrom);
    KeepFont(InfoLabel2);
    MakeBold(labelTo);
    KeepFont(InfoLabel3);
}

void amxConverterDialogBase::CheckAmxFile(const QString& /*name*/) {
    qWarning("amxConverterDialogBase::CheckAmxFile( const QString& ): Not implemented yet!");
}

void amxConverterDialogBase::ConvertFile() {
    qWarning("amxConverterDialogBase::ConvertFile(): Not implemented yet!");
}

void amxConverterDialogBase::SetInFile() {
    qWarning("amxConverterDialogBase::SetInFile(): Not implemented yet!");
}

void amxConverterDialogBase::SetIsConvertable(bool /*convertable*/, int /*format*/) {
    qWarning("amxConverterDialogBase::SetIsConvertable(bool,int): Not implemented yet!");
}

void amxConverterDialogBase::SetOutFile() {
    qWarning("amxConverterDialogBase::SetOutFile(): Not implemented yet!");
}

void amxConverterDialogBase::ClearAll() {
    qWarning("amxConverterDialogBase::ClearAll(): Not implemented yet!");
}
