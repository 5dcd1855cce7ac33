// SPDX-License-Identifier: MIT
// Answers the modal boxes and file dialogs that a slot opens, so that a test
// reads what they say and never hangs on one.
#ifndef AMX_MODALCLOSER_H
#define AMX_MODALCLOSER_H

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QtTest>
#include <algorithm>

class ModalCloser : public QObject {
public:
    // `fileToChoose` is taken by any file dialog; an empty one cancels it.
    // Message boxes are answered with `answer`, or with OK (else their first
    // button) where they do not have it.
    explicit ModalCloser(QString fileToChoose = QString(),
                         QMessageBox::StandardButton answer = QMessageBox::Ok)
        : fileToChoose_(std::move(fileToChoose)), answer_(answer) {
        connect(&timer_, &QTimer::timeout, this, &ModalCloser::Poll);
        timer_.start(kPollMs);
    }

    // A window that would not close fails the test that was running, even
    // though the closer had to force it shut to let the test go on.
    ~ModalCloser() override {
        for (const QString& failure : failures) {
            QTest::qFail(qPrintable(failure), __FILE__, __LINE__);
        }
    }

    ModalCloser(const ModalCloser&) = delete;
    ModalCloser& operator=(const ModalCloser&) = delete;

    QStringList messages;  // "title: text" of every box, in order
    QList<QMessageBox::StandardButtons> buttons;
    QList<Qt::TextFormat> formats;
    QList<QMessageBox::StandardButton> defaults;  // the default button of every box
    int fileDialogs = 0;
    QStringList fileDialogTitles;
    QList<QStringList> fileDialogFilters;
    QStringList suggestedNames;     // what the file name field held when each dialog opened
    QStringList fileDialogFolders;  // the folder each dialog opened in
    QStringList failures;           // windows that had to be forced shut
    // No window of a test needs more than a few answers; one still open
    // after this long is stuck, and the test must not hang on it.
    qint64 giveUpMs = 5000;

private:
    static constexpr int kPollMs = 10;

    // Each window is answered once. One that is still open long after (a
    // file dialog that refused the name, say, even after its own warning box
    // was answered) is stuck, and is forced shut.
    void Poll() {
        seen_.erase(std::remove_if(seen_.begin(), seen_.end(),
                                   [](const Seen& entry) { return entry.window.isNull(); }),
                    seen_.end());
        // Other modal windows, such as the window under test, are the test's.
        QWidget* modal = QApplication::activeModalWidget();
        if (qobject_cast<QMessageBox*>(modal) == nullptr &&
            qobject_cast<QFileDialog*>(modal) == nullptr) {
            return;
        }
        const auto known = std::find_if(seen_.begin(), seen_.end(), [modal](const Seen& entry) {
            return entry.window == modal;
        });
        if (known == seen_.end()) {
            seen_.push_back({modal, {}});
            seen_.back().since.start();
            // Queued, so that this poll ends first: an answer may open a
            // window of its own, and a timer does not fire again while its
            // previous timeout is still being handled.
            QTimer::singleShot(0, modal, [this, modal] { Answer(modal); });
            return;
        }
        if (known->since.elapsed() > giveUpMs) {
            failures << QString("gave up waiting for %1 to close").arg(Describe(modal));
            seen_.erase(known);
            if (auto* dialog = qobject_cast<QDialog*>(modal)) {
                dialog->done(QDialog::Rejected);
            } else {
                modal->close();
            }
        }
    }

    void Answer(QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            messages << box->windowTitle() + ": " + box->text();
            buttons << box->standardButtons();
            formats << box->textFormat();
            defaults << (box->defaultButton() != nullptr ? box->standardButton(box->defaultButton())
                                                         : QMessageBox::NoButton);
            QAbstractButton* button = box->button(answer_);
            if (button == nullptr) {
                button = box->button(QMessageBox::Ok);
            }
            if (button == nullptr) {
                button = box->buttons().value(0);
            }
            if (button != nullptr) {
                button->click();
            }
        } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            ++fileDialogs;
            fileDialogTitles << dialog->windowTitle();
            fileDialogFilters << dialog->nameFilters();
            fileDialogFolders << dialog->directory().absolutePath();
            auto* nameField = dialog->findChild<QLineEdit*>("fileNameEdit");
            suggestedNames << (nameField != nullptr ? nameField->text() : QString());
            if (fileToChoose_.isEmpty()) {
                dialog->reject();
            } else if (nameField == nullptr) {
                failures << "the file dialog has no file name field";
                dialog->reject();
            } else {
                // Typing the whole path is what a user can always do; picking
                // it in the list would depend on the folder's listing, which
                // the dialog loads in the background. The dialog's own
                // accept() checks the typed name.
                nameField->setText(fileToChoose_);
                static_cast<QDialog*>(dialog)->accept();
            }
        }
    }

    static QString Describe(const QWidget* modal) {
        if (const auto* box = qobject_cast<const QMessageBox*>(modal)) {
            return QString("the message box \"%1: %2\"").arg(box->windowTitle(), box->text());
        }
        if (qobject_cast<const QFileDialog*>(modal) != nullptr) {
            return QString("the file dialog \"%1\"").arg(modal->windowTitle());
        }
        return QString("the window \"%1\"").arg(modal->windowTitle());
    }

    QString fileToChoose_;
    QMessageBox::StandardButton answer_;
    struct Seen {
        QPointer<QWidget> window;
        QElapsedTimer since;
    };
    QList<Seen> seen_;
    QTimer timer_;
};

#endif  // AMX_MODALCLOSER_H
