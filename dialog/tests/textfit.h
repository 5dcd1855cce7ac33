// SPDX-License-Identifier: MIT
// Whether every text of a window is whole in its widget: its extent by the
// font's metrics, word wrap included, within the rectangle the widget has.
#ifndef AMX_TEXTFIT_H
#define AMX_TEXTFIT_H

#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextDocument>
#include <QtTest>

#include "amxconverterdialog.h"

inline QSize RichTextExtent(const QLabel* label) {
    QTextDocument document;
    document.setDefaultFont(label->font());
    document.setDocumentMargin(0);
    document.setHtml(label->text());
    return document.size().toSize();
}

inline QSize PlainTextExtent(const QLabel* label, int width) {
    const int flags =
        static_cast<int>(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
    return label->fontMetrics()
        .boundingRect(QRect(0, 0, width, 10000), flags, label->text())
        .size();
}

// One line for every label or button of `window` whose text does not fit.
inline QStringList ClippedTexts(QWidget& window) {
    QStringList clipped;
    const auto check = [&](const QWidget* widget, const QSize& extent, const QRect& area) {
        const QRect onWindow(widget->mapTo(&window, QPoint(0, 0)), widget->size());
        if (extent.width() > area.width() || extent.height() > area.height() ||
            !window.rect().contains(onWindow)) {
            clipped << QString("%1: text needs %2x%3, has %4x%5")
                           .arg(widget->objectName())
                           .arg(extent.width())
                           .arg(extent.height())
                           .arg(area.width())
                           .arg(area.height());
        }
    };
    for (QLabel* label : window.findChildren<QLabel*>()) {
        if (!label->isVisibleTo(&window)) {
            continue;
        }
        const QRect area = label->contentsRect();
        check(label,
              label->textFormat() == Qt::RichText ? RichTextExtent(label)
                                                  : PlainTextExtent(label, area.width()),
              area);
    }
    for (QPushButton* button : window.findChildren<QPushButton*>()) {
        if (!button->isVisibleTo(&window)) {
            continue;
        }
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        check(button, button->fontMetrics().size(Qt::TextShowMnemonic, button->text()),
              button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button));
    }
    return clipped;
}

// The longest of the reasons the window gives for a file it refuses, and a
// path as long as a user's often is.
inline QString LongestReason() {
    return "This file cannot be read: Too many levels of symbolic links.";
}
inline QString LongWrittenPath() {
    return "/home/someone/servers/pawn/gamemodes/compiled/roleplay-linux.amx";
}

// The window with every text it can show at once on screen, checked as
// above: the information row for a file of `format`, or in its place the
// reason a file is refused; and the success label with the file written.
inline QStringList ClippedTextsOfFullWindow(int format, bool refused = false) {
    amxConverterDialog dialog;
    if (refused) {
        dialog.labelReason->setText(LongestReason());
        dialog.labelReason->show();
    } else {
        dialog.SetIsConvertable(true, format);
    }
    dialog.labelSuccess->show();
    dialog.labelWrittenFile->setText(LongWrittenPath());
    dialog.labelWrittenFile->show();
    dialog.show();
    if (!QTest::qWaitForWindowExposed(&dialog)) {
        return {"the window was never shown"};
    }
    QStringList clipped = ClippedTexts(dialog);
    // Nor may the user make it so small that a text is cut.
    dialog.resize(1, 1);
    QCoreApplication::processEvents();
    for (const QString& line : ClippedTexts(dialog)) {
        clipped << "at the smallest size, " + line;
    }
    return clipped;
}

#endif  // AMX_TEXTFIT_H
