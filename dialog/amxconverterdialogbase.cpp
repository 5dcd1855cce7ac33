#include "amxconverterdialogbase.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

namespace {

void MakeBold(QWidget* widget) {
    QFont font = widget->font();
    font.setWeight(QFont::Bold);
    widget->setFont(font);
}

// The row's plain labels carry their own font, so it is set back explicitly
// whenever the fonts are refreshed.
void KeepFont(QWidget* widget) { widget->setFont(widget->font()); }

QLabel* NewLabel(QWidget* parent, const char* name, const QRect& geometry) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setGeometry(geometry);
    return label;
}

QPushButton* NewButton(QWidget* parent, const char* name, const QRect& geometry,
                       const QString& text) {
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    button->setGeometry(geometry);
    button->setText(text);
    return button;
}

QLineEdit* NewLineEdit(QWidget* parent, const char* name, const QRect& geometry) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setGeometry(geometry);
    return edit;
}

QFrame* NewLine(QWidget* parent, const char* name, const QRect& geometry) {
    auto* line = new QFrame(parent);
    line->setObjectName(name);
    line->setGeometry(geometry);
    return line;
}

void MakeDescription(QLabel* label, const QString& text) {
    label->setText(text);
    label->setTextFormat(Qt::AutoText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setWordWrap(true);
}

}  // namespace

amxConverterDialogBase::amxConverterDialogBase(QWidget* parent, const char* name, bool modal,
                                               Qt::WindowFlags flags)
    : QDialog(parent, flags) {
    setObjectName(name != nullptr ? name : "amxConverterDialogBase");
    setModal(modal);
    resize(470, 340);
    QSizePolicy policy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    policy.setHeightForWidth(sizePolicy().hasHeightForWidth());
    setSizePolicy(policy);
    setMinimumSize(QSize(470, 340));
    setMaximumSize(QSize(470, 340));
    setWindowTitle(tr("Convert Brevak amx files between Windows and Linux"));
    setSizeGripEnabled(false);

    LabelIn = NewLabel(this, "LabelIn", QRect(10, 10, 130, 14));
    MakeBold(LabelIn);
    LabelIn->setText(tr("Amx file to convert"));

    BrowseInput = NewButton(this, "BrowseInput", QRect(390, 20, 71, 40), tr("Browse..."));
    QuitButton = NewButton(this, "QuitButton", QRect(350, 290, 111, 41), tr("&Quit"));
    InputFile = NewLineEdit(this, "InputFile", QRect(10, 30, 370, 22));

    ConvertButton = new QPushButton(this);
    ConvertButton->setObjectName("ConvertButton");
    ConvertButton->setEnabled(false);
    ConvertButton->setGeometry(QRect(10, 290, 111, 40));
    ConvertButton->setText(tr("&Convert File"));

    Line1_2 = NewLine(this, "Line1_2", QRect(0, 270, 461, 16));
    Line1_2->setMinimumSize(QSize(0, 0));
    Line1_2->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    Line1 = NewLine(this, "Line1", QRect(0, 226, 461, 15));
    Line1->setFrameStyle(QFrame::HLine | QFrame::Sunken);

    OutputFile = NewLineEdit(this, "OutputFile", QRect(10, 150, 370, 22));
    LabelOut = NewLabel(this, "LabelOut", QRect(10, 130, 116, 14));
    MakeBold(LabelOut);
    LabelOut->setText(tr("Output file name"));
    BrowseOutput = NewButton(this, "BrowseOutput", QRect(390, 140, 71, 40), tr("Browse..."));

    DescriptionIn = NewLabel(this, "DescriptionIn", QRect(10, 60, 370, 60));
    MakeDescription(DescriptionIn,
                    tr("Choose the amx file that you want to convert into either Linux or Windows "
                       "format. The format to convert into will be automaitcally detected. A "
                       "Winodws file gets converted into a Linux file and vice versa."));

    labelSuccess = NewLabel(this, "labelSuccess", QRect(170, 300, 140, 20));
    labelSuccess->setText(tr("Conversion successful."));

    auto* convertInfo = new QWidget(this);
    convertInfo->setObjectName("ConvertInfo");
    convertInfo->setGeometry(QRect(10, 242, 440, 28));
    ConvertInfoLayout = new QHBoxLayout(convertInfo);
    ConvertInfoLayout->setSpacing(6);
    ConvertInfoLayout->setContentsMargins(0, 0, 0, 0);

    InfoLabel1 = new QLabel(convertInfo);
    InfoLabel1->setObjectName("InfoLabel1");
    KeepFont(InfoLabel1);
    InfoLabel1->setText(tr("The input file is in"));
    ConvertInfoLayout->addWidget(InfoLabel1);

    labelFrom = new QLabel(convertInfo);
    labelFrom->setObjectName("labelFrom");
    MakeBold(labelFrom);
    labelFrom->setText(tr("<font color=\"blue\" size=\"+2\">Windows</font>"));
    labelFrom->setTextFormat(Qt::RichText);
    labelFrom->setScaledContents(false);
    labelFrom->setAlignment(Qt::AlignCenter);
    ConvertInfoLayout->addWidget(labelFrom);

    InfoLabel2 = new QLabel(convertInfo);
    InfoLabel2->setObjectName("InfoLabel2");
    KeepFont(InfoLabel2);
    InfoLabel2->setText(tr("format. It will be converted to"));
    InfoLabel2->setWordWrap(true);
    ConvertInfoLayout->addWidget(InfoLabel2);

    labelTo = new QLabel(convertInfo);
    labelTo->setObjectName("labelTo");
    MakeBold(labelTo);
    labelTo->setText(tr("<font color=\"purple\" size=\"+2\">Linux</font>"));
    labelTo->setTextFormat(Qt::RichText);
    labelTo->setAlignment(Qt::AlignCenter);
    ConvertInfoLayout->addWidget(labelTo);

    InfoLabel3 = new QLabel(convertInfo);
    InfoLabel3->setObjectName("InfoLabel3");
    KeepFont(InfoLabel3);
    InfoLabel3->setText(tr("format."));
    ConvertInfoLayout->addWidget(InfoLabel3);

    labelReason = NewLabel(this, "labelReason", QRect(10, 242, 440, 28));
    labelReason->setTextFormat(Qt::PlainText);
    labelReason->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    labelReason->setWordWrap(true);

    labelWrittenFile = NewLabel(this, "labelWrittenFile", QRect(126, 320, 220, 18));
    labelWrittenFile->setTextFormat(Qt::PlainText);
    labelWrittenFile->setAlignment(Qt::AlignCenter);

    DescriptionOut = NewLabel(this, "DescriptionOut", QRect(10, 180, 450, 42));
    MakeDescription(DescriptionOut,
                    tr("Leave this field blank if you want to overwrite the original file. If you "
                       "want to keep the original file and write the converted file into a new "
                       "file, enter the name for the new file here."));

    connect(BrowseInput, &QPushButton::clicked, this, &amxConverterDialogBase::SetInFile);
    connect(BrowseOutput, &QPushButton::clicked, this, &amxConverterDialogBase::SetOutFile);
    connect(InputFile, &QLineEdit::textChanged, this, &amxConverterDialogBase::CheckAmxFile);
    connect(ConvertButton, &QPushButton::clicked, this, &amxConverterDialogBase::ConvertFile);

    setTabOrder(InputFile, BrowseInput);
    setTabOrder(BrowseInput, OutputFile);
    setTabOrder(OutputFile, BrowseOutput);
    setTabOrder(BrowseOutput, ConvertButton);
    setTabOrder(ConvertButton, QuitButton);
}

bool amxConverterDialogBase::event(QEvent* event) {
    const bool handled = QDialog::event(event);
    if (event->type() == QEvent::ApplicationFontChange) {
        ApplyFonts();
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
