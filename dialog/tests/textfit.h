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
        const QRect area = label->contentsRect();
        check(label,
              label->textFormat() == Qt::RichText ? RichTextExtent(label)
                                                  : PlainTextExtent(label, area.width()),
              area);
    }
    for (QPushButton* button : window.findChildren<QPushButton*>()) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        check(button, button->fontMetrics().size(Qt::TextShowMnemonic, button->text()),
              button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button));
    }
    return clipped;
}

// The window with every text it can show at once (the information row for a
// file of `format`, and the success label) on screen, checked as above.
inline QStringList ClippedTextsOfFullWindow(int format) {
    amxConverterDialog dialog;
    dialog.SetIsConvertable(true, format);
    dialog.labelSuccess->show();
    dialog.show();
    if (!QTest::qWaitForWindowExposed(&dialog)) {
        return {"the window was never shown"};
    }
    return ClippedTexts(dialog);
}

#endif  // AMX_TEXTFIT_H
