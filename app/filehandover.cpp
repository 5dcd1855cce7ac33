// SPDX-License-Identifier: MIT
#include "filehandover.h"

#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <utility>

#include "amxconverterdialog.h"

namespace {

// How often a window that could not take files yet is asked again: a
// detection ends within this, a conversion or a box when the user is done.
constexpr int kRetryMilliseconds = 100;

}  // namespace

amxFileHandOver::amxFileHandOver(amxConverterDialog& window) : dialog(window) {
    retry.setInterval(kRetryMilliseconds);
    connect(&retry, &QTimer::timeout, this, &amxFileHandOver::TakeWaiting);
}

void amxFileHandOver::Take(const QStringList& files) {
    waiting.push_back({files, nullptr});
    TakeWaiting();
}

void amxFileHandOver::Tell(std::function<void(const QStringList&)> answer) {
    waiting.push_back({QStringList(), std::move(answer)});
    TakeWaiting();
}

QStringList amxFileHandOver::WindowFiles(const amxConverterDialog& window) {
    QStringList listed = window.ListedFiles();
    if (!listed.isEmpty()) {
        return listed;
    }
    const QFileInfo input(window.InputFile->text());
    if (!window.InputFile->text().isEmpty() && input.isFile()) {
        return {input.absoluteFilePath()};
    }
    return {};
}

bool amxFileHandOver::MayTake() const {
    // The window runs modal (exec), so it is the active modal widget itself
    // unless a box or a dialog of its is open over it.
    const QWidget* modal = QApplication::activeModalWidget();
    return !dialog.IsBusy() && (modal == nullptr || modal == &dialog);
}

void amxFileHandOver::TakeWaiting() {
    while (!waiting.empty()) {
        Waiting& next = waiting.front();
        if (next.answer) {
            // Told only once the window took what came before, which it
            // lists on its worker.
            if (dialog.IsBusy()) {
                retry.start();
                return;
            }
            const auto answer = std::move(next.answer);
            waiting.pop_front();
            answer(WindowFiles(dialog));
            continue;
        }
        if (!MayTake()) {
            retry.start();
            return;
        }
        QStringList files = WindowFiles(dialog);
        files << next.files;
        waiting.pop_front();
        dialog.OpenFiles(files);
        dialog.setWindowState(dialog.windowState() & ~Qt::WindowMinimized);
        dialog.raise();
        dialog.activateWindow();
    }
    retry.stop();
}
