// SPDX-License-Identifier: MIT
// The single-file form's looks at the disk: what the input field names and
// what the output field names, each asked on the worker with the newest
// text's answer taken, and whether Convert may be pressed.
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>

#include "amxconverterdialog.h"
#include "amxengine.h"
#include "filelist.h"
#include "fileworker.h"
#include "windowtexts.h"

using amxlooks::CleanedName;
using amxtexts::LayoutWord;
using amxtexts::MissingText;
using amxtexts::RefusalText;
using amxtexts::StillBeingTyped;

// What a detection found, handed from the worker to the window.
struct amxConverterDialog::Detected {
    QString path;     // absolute; empty when the text names nothing
    QByteArray name;  // the engine's
    QString folder;   // its folder, where that is one
    bool convertible = false;
    AmxFileInfo info;
    AmxFailure failure;
    int inPlace = InPlaceAllowed;
    bool typed = false;
};

namespace {

int OtherLayout(int layout) { return AmxOtherLayout(layout); }

}  // namespace

// Whatever the text was before, the window now describes only the file the
// text names: every earlier detection is forgotten first, and a detection
// still under way for an older text is dropped when it ends.
void amxConverterDialog::CheckAmxFile(const QString& name) {
    if ((Listing() || listBusy) && !name.isEmpty()) {
        ClearList();
    }
    // A change of one letter at the end, in the field, is a name being typed,
    // and so is a letter typed over selected text (all of it, after Ctrl+A).
    const QString previous = lastText;
    const bool typed =
        InputFile->hasFocus() && ((std::abs(name.size() - previous.size()) == 1 &&
                                   (name.startsWith(previous) || previous.startsWith(name))) ||
                                  letterOverSelection);
    letterOverSelection = false;
    lastText = name;
    inFileInfo = QFileInfo();
    if (successShown) {
        HideResult();
    }
    inPath = nullptr;
    inFormat = 0;
    inFileSize = 0;
    inIdentity.reset();
    inPlaceRefusal = InPlaceAllowed;
    quietReason.clear();
    detectedFolder.clear();
    enterPressed = false;
    SetIsConvertable(false, 0);
    ShowReason(QString());
    ++detection;
    detecting = false;
    if (name.isEmpty() || CleanedName(name).isEmpty()) {
        changedTowards = 0;
        return;
    }
    Detect(name, typed);
}

// Which file the text names, what it is and whether it may be rewritten
// are all asked on the worker; the newest text's answer is the one taken.
void amxConverterDialog::Detect(const QString& text, bool typed) {
    detecting = true;
    const quint64 generation = detection;
    const EngineCalls calls = engine;
    worker->Post(
        [this, generation, text, calls, typed] {
            Detected detected;
            detected.typed = typed;
            const QFileInfo file(amxlooks::FileNamed(text));
            detected.path = file.absoluteFilePath();
            detected.name = amxlooks::EngineName(detected.path);
            detected.folder = amxlooks::ExistingFolder(file.absolutePath());
            detected.convertible =
                calls.describe(detected.name.constData(), &detected.info, &detected.failure);
            if (detected.convertible && calls.inPlace) {
                detected.inPlace = calls.inPlace(detected.name.constData());
            }
            OnWindowThread(this,
                           [this, generation, detected] { TakeDetection(generation, detected); });
        },
        amxFileWorker::kInputLook);
}

void amxConverterDialog::TakeDetection(quint64 generation, const Detected& detected) {
    if (generation != detection) {
        return;  // the text changed meanwhile
    }
    detecting = false;
    inFileInfo = QFileInfo(detected.path);
    inPathBuffer = detected.name;
    inFolder = detected.folder;
    const bool enter = enterPressed;
    enterPressed = false;
    if (!detected.convertible || changedTowards != 0) {
        focusAfterDetection = false;
    }
    const int towards = changedTowards;
    changedTowards = 0;
    if (!detected.convertible) {
        if (detected.failure.problem == AMX_PROBLEM_IS_FOLDER) {
            detectedFolder = detected.path;
            if (enter) {
                OpenFiles({detectedFolder});
                return;
            }
        }
        if (!StillBeingTyped(detected.failure)) {
            ShowReason(RefusalText(detected.failure));
        } else if (detected.typed && InputFile->hasFocus() && !enter) {
            quietReason = MissingText(detected.failure);
        } else {
            ShowReason(MissingText(detected.failure));
        }
        return;
    }
    // Another program converted it after it was checked: there is nothing
    // left to do, and converting it back is not what the user asked for.
    if (towards != 0 && detected.info.layout == towards) {
        ShowReason(tr("It is now in %1 format; nothing to convert.").arg(LayoutWord(towards)));
        return;
    }
    if (towards != 0) {
        ShowError(tr("The input file %1 changed since it was checked. The window now shows it "
                     "as it is.")
                      .arg(QDir::toNativeSeparators(inFileInfo.absoluteFilePath())));
    }
    inPath = inPathBuffer.constData();
    inFormat = detected.info.layout;
    inFileSize = detected.info.size;
    if (detected.info.identity.known) {
        inIdentity = std::make_unique<AmxFileIdentity>(detected.info.identity);
    }
    inPlaceRefusal = detected.inPlace;
    // A relative output name is taken in this file's folder.
    if (!CleanedName(OutputFile->text()).isEmpty()) {
        LookAtOutput();
    }
    UpdateConvertible();
    if (focusAfterDetection && ConvertButton->isEnabled()) {
        ConvertButton->setFocus();
    }
    focusAfterDetection = false;
}

// What the output field names, asked on the worker; until the answer comes,
// a name in the field counts as a new file.
void amxConverterDialog::LookAtOutput() {
    ++outputLooks;
    lookingAtOutput = !OutputFile->text().isEmpty();
    if (!lookingAtOutput) {
        outputLook = amxlooks::OutputLook();
        return;
    }
    const quint64 generation = outputLooks;
    const QString text = OutputFile->text();
    const QString input = inFileInfo.absoluteFilePath();
    worker->Post(
        [this, generation, text, input] {
            const amxlooks::OutputLook look = amxlooks::LookAtOutput(text, input);
            OnWindowThread(this, [this, generation, look] { TakeOutputLook(generation, look); });
        },
        amxFileWorker::kOutputLook);
}

void amxConverterDialog::TakeOutputLook(quint64 generation, const amxlooks::OutputLook& look) {
    if (generation != outputLooks) {
        return;
    }
    lookingAtOutput = false;
    outputLook = look;
    UpdateConvertible();
    if (convertRequested) {
        convertRequested = false;
        ConvertLooked();
    }
}

// Convertible in place only where the file may be rewritten there; a named
// output does not need it.
void amxConverterDialog::UpdateConvertible() {
    if (Listing()) {
        const bool folderUsable = folderLook.state == amxlooks::FolderLook::InPlace ||
                                  folderLook.state == amxlooks::FolderLook::Usable ||
                                  folderLook.text != OutputFile->text();
        ConvertButton->setEnabled(!listBusy && !running && !listRun && folderUsable &&
                                  listModel->WillConvertCount() > 0);
        return;
    }
    if (inPath == nullptr || inFormat == 0 || running) {
        return;
    }
    const bool looked = !lookingAtOutput && outputLook.text == OutputFile->text();
    const bool inPlace =
        CleanedName(OutputFile->text()).isEmpty() || (looked && outputLook.path.isEmpty());
    if (inPlace && inPlaceRefusal != InPlaceAllowed) {
        SetIsConvertable(false, 0);
        ShowReason(inPlaceRefusal == FileReadOnly
                       ? tr("This file is read-only. Name an output file to convert it.")
                       : tr("This folder is read-only. Name an output file elsewhere to "
                            "convert it."));
        return;
    }
    const bool wasShown = InfoLabel1->isVisible() && ConvertButton->isEnabled();
    ShowReason(QString());
    SetIsConvertable(true, inFormat);
    if (!wasShown) {
        const QString sentence =
            tr("The input file is in %1 format. It will be converted to %2 format.")
                .arg(LayoutWord(inFormat), LayoutWord(OtherLayout(inFormat)));
        ConvertInfoLayout->parentWidget()->setAccessibleName(sentence);
        Announce(ConvertInfoLayout->parentWidget(), sentence);
    }
}
