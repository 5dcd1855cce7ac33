// SPDX-License-Identifier: MIT
// The window's list of several files: found and checked on the worker, shown
// as the rows of a model filled and updated in bunches, and converted through
// the engine's batch, with the bytes of the file in progress, Cancel, and a
// summary that counts every row once.
#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QStyle>
#include <QTreeView>
#include <algorithm>
#include <iterator>

#include "amxconverterdialog.h"
#include "filelist.h"
#include "fileworker.h"
#include "listrun.h"

namespace {

// The rows a list shows at least, where the screen has room for them.
constexpr int kListRows = 10;

}  // namespace

bool amxConverterDialog::Listing() const { return listModel->Size() > 0; }

void amxConverterDialog::OpenFiles(const QStringList& files) {
    if (files.isEmpty()) {
        return;
    }
    ClearList();
    listBusy = true;
    const quint64 generation = listing;
    const std::shared_ptr<std::atomic<bool>> stop = listStop;
    worker->Post([this, generation, files, stop] {
        const amxlooks::Finding finding = amxlooks::FindFiles(files, *stop);
        OnWindowThread(
            this, [this, generation, finding, files] { TakeFinding(generation, finding, files); });
    });
}

void amxConverterDialog::TakeFinding(quint64 generation, const amxlooks::Finding& finding,
                                     const QStringList& given) {
    if (generation != listing) {
        return;
    }
    listBusy = false;
    if (finding.files.size() == 1 && !finding.anyFolder) {
        InputFile->setText(finding.files.front().path);
        return;
    }
    if (finding.files.empty()) {
        InputFile->setText(given.value(0));
        if (finding.anyFolder) {
            // Said at once, in place of what detection would say of a folder.
            ++detection;
            detecting = false;
            ShowReason(tr("This folder holds no AMX files."));
        }
        return;
    }
    ShowList(finding.files);
}

QStringList amxConverterDialog::ListedFiles() const {
    QStringList files;
    for (std::size_t i = 0; i < listModel->Size(); ++i) {
        files << listModel->File(i).path;
    }
    return files;
}

void amxConverterDialog::ShowList(const std::vector<amxlooks::Found>& files) {
    {
        const QSignalBlocker quiet(InputFile);
        InputFile->clear();
    }
    lastText.clear();
    inFileInfo = QFileInfo();
    inPath = nullptr;
    inFormat = 0;
    ++detection;
    detecting = false;
    detectedFolder.clear();
    SetIsConvertable(false, 0);
    ShowReason(QString());
    HideResult();
    successShown = false;
    InputFile->setPlaceholderText(
        tr("%n files in the list below", nullptr, static_cast<int>(files.size())));
    OutputFile->setPlaceholderText(tr("Output folder (empty: convert in place)"));
    std::vector<amxListedFile> rows;
    rows.reserve(files.size());
    for (const amxlooks::Found& file : files) {
        amxListedFile row;
        row.path = file.path;
        row.name = file.name;
        row.walked = file.walked;
        row.linkFreeFrom = file.linkFreeFrom;
        rows.push_back(std::move(row));
    }
    listModel->Append(std::move(rows));
    listModel->SetIntoFolder(!amxlooks::CleanedName(OutputFile->text()).isEmpty());
    FileList->show();
    widestName = 0;
    FitListColumns(FileList, *listModel, 0, widestName);
    FitWindowToList();
    LookAtFolder();
    CheckListed();
}

// The list takes the window's spare room, and opens tall enough for ten
// rows where the screen allows; without it the window is as tall as the
// single-file form needs, with no gaps.
void amxConverterDialog::FitWindowToList() {
    const bool shown = Listing();
    KeepSummaryLine();
    int rows = kListRows;
    const int row = shown ? FileList->sizeHintForRow(0) : FileList->fontMetrics().height() + 4;
    const int frame = 2 * FileList->frameWidth() + FileList->header()->sizeHint().height();
    if (QScreen* shownOn = screen()) {
        // Room is kept for the window's title bar, which the window
        // manager adds.
        const int decoration = std::max(frameGeometry().height() - height(), 40);
        FileList->setMinimumHeight(0);
        const int others = minimumSizeHint().height() -
                           (shown ? FileList->minimumSizeHint().height() + layout()->spacing() : 0);
        const int room = shownOn->availableGeometry().height() - others - decoration;
        rows = std::clamp((room - frame) / row, 3, kListRows);
    }
    FileList->setMinimumHeight(shown ? frame + rows * row : 0);
    SetListShown(shown);
    layout()->activate();
    // As wide as the list's columns want, as far as the screen allows; back
    // at one file, as wide as it was before.
    int wide = width();
    if (shown && widthBeforeList == 0) {
        widthBeforeList = width();
    }
    if (shown) {
        const int margins = width() - FileList->width();
        wide = std::max(
            wide,
            std::min(maximumWidth(), margins + ListWidthWanted(FileList, *listModel, widestName)));
    } else if (widthBeforeList > 0) {
        wide = widthBeforeList;
        widthBeforeList = 0;
    }
    const int height =
        shown ? std::max(this->height(), minimumSizeHint().height()) : sizeHint().height();
    resize(wide, height);
    // Grown where it stands, the window may reach past the screen's foot:
    // it moves up as far as it must.
    if (QScreen* shownOn = screen(); shownOn != nullptr && isVisible()) {
        const QRect room = shownOn->availableGeometry();
        const int decoration = std::max(frameGeometry().height() - this->height(), 0);
        const int past = y() + height + decoration - room.bottom();
        if (past > 0) {
            move(x(), std::max(room.top(), y() - past));
        }
    }
}

// In a list the line under the buttons keeps its room, so that the summary
// never makes the window taller than it opened; while the list converts,
// the bar has that line.
void amxConverterDialog::KeepSummaryLine() {
    QSizePolicy policy = labelWrittenFile->sizePolicy();
    policy.setRetainSizeWhenHidden(Listing() && !listRun);
    labelWrittenFile->setSizePolicy(policy);
}

void amxConverterDialog::ClearList() {
    ++listing;
    if (listStop) {
        *listStop = true;
    }
    listStop = std::make_shared<std::atomic<bool>>(false);
    listBusy = false;
    const bool wasShown = Listing();
    listModel->Clear();
    folderLook = amxlooks::FolderLook();
    FileList->hide();
    InputFile->setPlaceholderText(QString());
    OutputFile->setPlaceholderText(QString());
    if (wasShown) {
        ShowReason(QString());
        FitWindowToList();
    }
}

void amxConverterDialog::CheckListed() {
    listBusy = true;
    const quint64 generation = listing;
    std::vector<QByteArray> names;
    names.reserve(listModel->Size());
    for (std::size_t i = 0; i < listModel->Size(); ++i) {
        names.push_back(listModel->File(i).name);
    }
    const EngineCalls calls = engine;
    const std::shared_ptr<std::atomic<bool>> stop = listStop;
    worker->Post([this, generation, names, calls, stop] {
        amxlist::CheckFiles(
            names, calls.describe, calls.inPlace, *stop,
            [this, generation](std::size_t first, const std::vector<amxListedCheck>& checks) {
                OnWindowThread(this, [this, generation, first, checks] {
                    TakeChecks(generation, first, checks);
                });
            });
        OnWindowThread(this, [this, generation] {
            if (generation != listing) {
                return;
            }
            listBusy = false;
            UpdateConvertible();
            if (focusAfterDetection && ConvertButton->isEnabled()) {
                ConvertButton->setFocus();
            }
            focusAfterDetection = false;
            Announce(FileList, tr("%1 files, %2 to convert.")
                                   .arg(listModel->Size())
                                   .arg(listModel->WillConvertCount()));
        });
    });
}

void amxConverterDialog::TakeChecks(quint64 generation, std::size_t first,
                                    const std::vector<amxListedCheck>& checks) {
    if (generation != listing) {
        return;
    }
    listModel->TakeChecks(first, checks);
}

// Where the list goes: in place, or into the folder the output field names,
// which must be there and writable before anything is tried.
void amxConverterDialog::LookAtFolder() {
    ++outputLooks;
    listModel->SetIntoFolder(!amxlooks::CleanedName(OutputFile->text()).isEmpty());
    const quint64 generation = outputLooks;
    const QString text = OutputFile->text();
    lookingAtOutput = true;
    worker->Post(
        [this, generation, text] {
            const amxlooks::FolderLook look = amxlooks::LookAtFolder(text);
            OnWindowThread(this, [this, generation, look] { TakeFolderLook(generation, look); });
        },
        amxFileWorker::kOutputLook);
}

void amxConverterDialog::TakeFolderLook(quint64 generation, const amxlooks::FolderLook& look) {
    if (generation != outputLooks || !Listing()) {
        return;
    }
    lookingAtOutput = false;
    folderLook = look;
    ShowFolderReason();
    UpdateConvertible();
    if (convertRequested) {
        convertRequested = false;
        ConvertListedLooked();
    }
}

void amxConverterDialog::ShowFolderReason() {
    const QString folder = QDir::toNativeSeparators(folderLook.path);
    switch (folderLook.state) {
        case amxlooks::FolderLook::Missing:
            ShowReason(tr("The output folder %1 does not exist.").arg(folder));
            break;
        case amxlooks::FolderLook::NotAFolder:
            ShowReason(
                tr("%1 is not a folder. Name a folder for the converted files.").arg(folder));
            break;
        case amxlooks::FolderLook::ReadOnly:
            ShowReason(tr("The output folder %1 is read-only.").arg(folder));
            break;
        case amxlooks::FolderLook::InPlace:
        case amxlooks::FolderLook::Usable:
            ShowReason(QString());
            break;
    }
}

// Convert looks at the output folder once more, then at which of the
// destinations exist, before anything is written.
void amxConverterDialog::ConvertListed() {
    if (listBusy || !ConvertButton->isEnabled()) {
        return;
    }
    convertRequested = true;
    LookAtFolder();
}

void amxConverterDialog::ConvertListedLooked() {
    if (!ConvertButton->isEnabled() || listRun) {
        return;
    }
    const bool intoFolder = folderLook.state == amxlooks::FolderLook::Usable;
    const QDir folder(folderLook.path);
    std::vector<amxlist::Item> items;
    std::vector<QString> destinations;
    for (std::size_t i = 0; i < listModel->Size(); ++i) {
        if (!listModel->WillConvert(i)) {
            continue;
        }
        const amxListedFile& file = listModel->File(i);
        amxlist::Item item;
        item.row = i;
        item.in = file.name;
        if (intoFolder) {
            destinations.push_back(folder.filePath(QFileInfo(file.path).fileName()));
            item.out = amxlooks::EngineName(destinations.back());
        }
        item.layout = file.check.layout;
        item.size = file.check.size;
        item.identity = file.check.identity;
        item.walked = file.walked;
        item.linkFreeFrom = file.linkFreeFrom;
        items.push_back(std::move(item));
    }
    if (!intoFolder) {
        RunList(items, {});
        return;
    }
    askingAboutExisting = true;
    const quint64 generation = listing;
    const std::shared_ptr<std::atomic<bool>> stop = listStop;
    worker->Post([this, generation, items, destinations, stop] {
        const std::vector<std::size_t> taken = amxlooks::Existing(destinations, *stop);
        OnWindowThread(this, [this, generation, items, taken] {
            if (generation != listing) {
                return;
            }
            askingAboutExisting = false;
            AskAboutExisting(items, taken);
        });
    });
}

// A file already in the output folder is replaced only where the user says
// so: Replace, Replace All for it and the rest, Skip; Cancel converts none.
void amxConverterDialog::AskAboutExisting(std::vector<amxlist::Item> items,
                                          const std::vector<std::size_t>& taken) {
    std::vector<std::size_t> skipped;
    std::vector<bool> skip(items.size(), false);
    bool replaceAll = false;
    for (const std::size_t index : taken) {
        if (replaceAll) {
            break;
        }
        const QString name = amxlooks::FromEngineName(items[index].out);
        QMessageBox box(
            QMessageBox::Question, tr("Replace file"),
            tr("%1 already exists. Replace it?").arg(QDir::toNativeSeparators(name)),
            QMessageBox::Yes | QMessageBox::YesToAll | QMessageBox::No | QMessageBox::Cancel, this);
        box.button(QMessageBox::Yes)->setText(tr("&Replace"));
        box.button(QMessageBox::YesToAll)->setText(tr("Replace &All"));
        box.button(QMessageBox::No)->setText(tr("&Skip"));
        box.setDefaultButton(QMessageBox::No);
        box.setEscapeButton(QMessageBox::Cancel);
        box.setTextFormat(Qt::PlainText);
        const int answer = box.exec();
        if (answer == QMessageBox::Cancel) {
            return;
        }
        replaceAll = answer == QMessageBox::YesToAll;
        if (answer == QMessageBox::No) {
            skip[index] = true;
            skipped.push_back(items[index].row);
        }
    }
    std::vector<amxlist::Item> kept;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!skip[i]) {
            kept.push_back(std::move(items[i]));
        }
    }
    RunList(kept, skipped);
}

// The batch runs on the worker; its outcomes come in bunches, and the bar
// tells the files done and the bytes of the file in progress.
void amxConverterDialog::RunList(const std::vector<amxlist::Item>& items,
                                 const std::vector<std::size_t>& skipped) {
    listModel->RefuseTheRest();
    std::vector<amxFileListModel::Outcome> left;
    left.reserve(skipped.size());
    for (const std::size_t row : skipped) {
        left.push_back({row, amxOutcome::Skipped, AmxFailure(), {}});
    }
    listModel->TakeOutcomes(left);
    listRun = std::make_shared<amxlist::Progress>();
    listRunFiles = items.size();
    SetRunning(true);
    Announce(FileList, tr("Converting %n files.", nullptr, static_cast<int>(items.size())));
    const std::shared_ptr<amxlist::Progress> job = listRun;
    const quint64 generation = listing;
    worker->Post([this, job, items, generation] {
        amxlist::ConvertFiles(
            items, amxlist::BatchWorkers(), *job,
            [this, generation](const std::vector<amxFileListModel::Outcome>& outcomes) {
                OnWindowThread(this, [this, generation, outcomes] {
                    if (generation == listing) {
                        listModel->TakeOutcomes(outcomes);
                    }
                });
            });
        OnWindowThread(this, [this, generation] {
            listRun.reset();
            SetRunning(false);
            if (generation == listing) {
                ListDone();
            }
            EndWhenAsked();
        });
    });
}

void amxConverterDialog::ListDone() {
    writtenFile.clear();
    labelWrittenFile->setToolTip(QString());
    labelWrittenFile->setAccessibleDescription(QString());
    labelWrittenFile->setText(amxFileListModel::Summary(listModel->Count()));
    labelWrittenFile->show();
    successShown = true;
    Announce(labelWrittenFile, labelWrittenFile->text());
    UpdateConvertible();
    CheckChangedAgain();
}

// A row whose name reached another file than the one checked, or holds
// another program's file after its conversion, is checked again, so that
// it shows what it holds now, and Convert takes that.
void amxConverterDialog::CheckChangedAgain() {
    std::vector<std::size_t> rows;
    std::vector<QByteArray> names;
    std::vector<int> towards;  // the layout each was to become
    for (std::size_t i = 0; i < listModel->Size(); ++i) {
        const amxListedFile& file = listModel->File(i);
        const int problem = file.failure.problem;
        if (file.outcome == amxOutcome::Failed &&
            (problem == AMX_PROBLEM_CHANGED || problem == AMX_PROBLEM_REPLACED ||
             problem == AMX_PROBLEM_WRITTEN_AS_REPLACED)) {
            rows.push_back(i);
            names.push_back(file.name);
            towards.push_back(AmxOtherLayout(file.check.layout));
        }
    }
    if (rows.empty()) {
        return;
    }
    listBusy = true;
    UpdateConvertible();
    const quint64 generation = listing;
    const EngineCalls calls = engine;
    const std::shared_ptr<std::atomic<bool>> stop = listStop;
    worker->Post([this, generation, rows, names, towards, calls, stop] {
        std::vector<amxListedCheck> checks;
        amxlist::CheckFiles(names, calls.describe, calls.inPlace, *stop,
                            [&checks](std::size_t /*first*/, std::vector<amxListedCheck> some) {
                                std::move(some.begin(), some.end(), std::back_inserter(checks));
                            });
        OnWindowThread(this, [this, generation, rows, towards, checks] {
            if (generation != listing) {
                return;
            }
            for (std::size_t i = 0; i < checks.size(); ++i) {
                amxListedCheck check = checks[i];
                // Another program converted it: converting it back is not
                // what the user asked for.
                if (check.convertible && check.layout == towards[i]) {
                    check.convertible = false;
                    check.nowIn = check.layout;
                }
                listModel->TakeChecks(rows[i], {check});
            }
            listBusy = false;
            UpdateConvertible();
        });
    });
}

void amxConverterDialog::ShowListProgress() {
    const std::size_t total = std::max<std::size_t>(listRunFiles, 1);
    const auto done = static_cast<std::size_t>(listRun->filesDone.load());
    const amxlist::Progress::Current current = listRun->Now();
    const bool inProgress = current.size > 0 && current.done < current.size && done < listRunFiles;
    const double share =
        inProgress ? static_cast<double>(current.done) / static_cast<double>(current.size) : 0.0;
    ConvertProgress->setValue(static_cast<int>((static_cast<double>(done) + share) * 1000.0 /
                                               static_cast<double>(total)));
    const QLocale locale;
    const QString files = tr("%1 of %2 files").arg(done).arg(listRunFiles);
    ConvertProgress->setFormat(inProgress ? tr("%1, %2 of %3")
                                                .arg(files, locale.formattedDataSize(current.done),
                                                     locale.formattedDataSize(current.size))
                                          : files);
}
