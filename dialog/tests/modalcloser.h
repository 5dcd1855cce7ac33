// Answers the modal boxes and file dialogs that a slot opens, so that a test
// reads what they say and never hangs on one.
#ifndef AMX_MODALCLOSER_H
#define AMX_MODALCLOSER_H

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

class ModalCloser : public QObject {
public:
    // `fileToChoose` is selected in any file dialog; an empty one cancels it.
    explicit ModalCloser(QString fileToChoose = QString())
        : fileToChoose_(std::move(fileToChoose)) {
        connect(&timer_, &QTimer::timeout, this, &ModalCloser::Poll);
        timer_.start(10);
    }

    QStringList messages;  // "title: text" of every box, in order
    QList<QMessageBox::StandardButtons> buttons;
    QList<Qt::TextFormat> formats;
    int fileDialogs = 0;

private:
    void Poll() {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            messages << box->windowTitle() + ": " + box->text();
            buttons << box->standardButtons();
            formats << box->textFormat();
            QAbstractButton* answer = box->button(QMessageBox::Ok);
            if (answer == nullptr) {
                answer = box->buttons().value(0);
            }
            if (answer != nullptr) {
                answer->click();
            }
        } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            ++fileDialogs;
            if (fileToChoose_.isEmpty()) {
                dialog->reject();
            } else {
                dialog->selectFile(fileToChoose_);
                static_cast<QDialog*>(dialog)->accept();
            }
        }
    }

    QString fileToChoose_;
    QTimer timer_;
};

#endif  // AMX_MODALCLOSER_H
