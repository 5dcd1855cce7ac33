// SPDX-License-Identifier: MIT
// The form of the converter window: it builds and places the widgets, wires
// them to its slots and sets the tab order. It holds no conversion logic; the
// controller derives from it and overrides every slot.
//
// Kept on purpose, as the window has always had them, because other code and
// users' habits depend on them: the public widget pointers and their object
// names (from LabelIn to DescriptionOut, Line1_2 included), which the
// controller, the tests and accessibility tools find the widgets by; the
// constructor's (parent, name, modal, flags) signature; the slots below,
// whose bodies here only warn "<slot>: Not implemented yet!" for a form used
// without its controller; and the English texts as written, misspellings
// included ("automaitcally", "Winodws"), which are the keys of every
// translation: correcting one here would drop it from each language. The
// newer widgets (labelReason onwards) are the window's own additions.
#ifndef AMXCONVERTERDIALOGBASE_H
#define AMXCONVERTERDIALOGBASE_H

#include <QDialog>

class QEvent;
class QFrame;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTreeView;
class QVBoxLayout;

class amxConverterDialogBase : public QDialog {
    Q_OBJECT

public:
    explicit amxConverterDialogBase(QWidget* parent = nullptr, const char* name = nullptr,
                                    bool modal = false, Qt::WindowFlags flags = {});

    QLabel* LabelIn;
    QPushButton* BrowseInput;
    QPushButton* QuitButton;
    QLineEdit* InputFile;
    QPushButton* ConvertButton;
    QFrame* Line1_2;
    QFrame* Line1;
    QLineEdit* OutputFile;
    QLabel* LabelOut;
    QPushButton* BrowseOutput;
    QLabel* DescriptionIn;
    QLabel* labelSuccess;
    QLabel* InfoLabel1;
    QLabel* labelFrom;
    QLabel* InfoLabel2;
    QLabel* labelTo;
    QLabel* InfoLabel3;
    QLabel* DescriptionOut;
    QHBoxLayout* ConvertInfoLayout;
    // Why the input cannot be converted, shown in the information row's place.
    QLabel* labelReason;
    // The file a conversion wrote, shown with the success label.
    QLabel* labelWrittenFile;
    // While a long conversion runs: how far it has come, and a way to stop it.
    QProgressBar* ConvertProgress;
    QPushButton* CancelButton;
    // After a conversion: opens the folder of the file written.
    QPushButton* OpenFolderButton;
    // Several files at once: each with its name, its folder, what it
    // becomes or why not, and then its outcome (the controller's model).
    QTreeView* FileList;

public slots:
    virtual void CheckAmxFile(const QString& name);
    virtual void ConvertFile();
    virtual void SetInFile();
    virtual void SetIsConvertable(bool convertable, int format);
    virtual void SetOutFile();
    virtual void ClearAll();

    QSize sizeHint() const override;

protected:
    bool event(QEvent* event) override;
    // With the list shown it takes the spare room; without it the single
    // file's form keeps its rows together.
    void SetListShown(bool shown);

private:
    void BuildLayout(QWidget* convertInfo);
    void ApplyFonts();
    void ApplySizes();
    QVBoxLayout* windowLayout_ = nullptr;
};

#endif  // AMXCONVERTERDIALOGBASE_H
