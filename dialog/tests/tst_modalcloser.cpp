// SPDX-License-Identifier: MIT
// The helper that answers modal windows in the other tests: it must take the
// file it is given every time, and give up on a window that will not close
// instead of hanging the suite.
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QtTest>

#include "modalcloser.h"

class ModalCloserTest : public QObject {
    Q_OBJECT

private slots:
    void choosesTheFileEveryTime();
    void cancelsWithoutAFile();
    void answersMessageBoxes();
    void givesUpOnAFileDialogThatWillNotAccept();
};

void ModalCloserTest::choosesTheFileEveryTime() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Each file in a folder of its own, so no dialog finds the folder's
    // listing already loaded.
    for (int i = 0; i < 20; ++i) {
        QVERIFY(QDir(dir.path()).mkdir(QString::number(i)));
        const QString file = dir.filePath(QString("%1/script %1.amx").arg(i));
        QFile(file).open(QIODevice::WriteOnly);
        ModalCloser closer(file);
        QCOMPARE(QFileDialog::getOpenFileName(nullptr, "Open", QString(), "*.amx;;*"), file);
        QCOMPARE(closer.fileDialogs, 1);
        QCOMPARE(closer.failures, QStringList());
    }
}

void ModalCloserTest::cancelsWithoutAFile() {
    ModalCloser closer;
    QCOMPARE(QFileDialog::getSaveFileName(nullptr, "Save", QString(), "*.amx"), QString());
    QCOMPARE(closer.fileDialogs, 1);
}

void ModalCloserTest::answersMessageBoxes() {
    ModalCloser closer(QString(), QMessageBox::No);
    QCOMPARE(QMessageBox::question(nullptr, "Title", "Replace it?",
                                   QMessageBox::Yes | QMessageBox::No, QMessageBox::No),
             QMessageBox::No);
    QCOMPARE(QMessageBox::critical(nullptr, "Error", "Broken."), QMessageBox::Ok);
    QCOMPARE(closer.messages, (QStringList{"Title: Replace it?", "Error: Broken."}));
    QCOMPARE(closer.defaults.value(0), QMessageBox::No);
}

// The dialog refuses a file that does not exist with a box of its own, and
// stays open: the closer must stop trying and say what it waited for.
void ModalCloserTest::givesUpOnAFileDialogThatWillNotAccept() {
    QTemporaryDir dir;
    const QString missing = dir.filePath("missing.amx");
    QStringList failures;
    {
        ModalCloser closer(missing);
        closer.giveUpMs = 300;
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(QFileDialog::getOpenFileName(nullptr, "Open the script", QString(), "*.amx"),
                 QString());
        QVERIFY(clock.elapsed() < 10000);
        failures = closer.failures;
        closer.failures.clear();  // expected here, so not a failure of this test
    }
    QCOMPARE(failures,
             QStringList{"gave up waiting for the file dialog \"Open the script\" to close"});
}

QTEST_MAIN(ModalCloserTest)
#include "tst_modalcloser.moc"
