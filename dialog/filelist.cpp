// SPDX-License-Identifier: MIT
#include "filelist.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QHeaderView>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTreeView>
#include <algorithm>

#include "amxconverterdialog.h"
#include "windowtexts.h"

namespace {

// Where the file's own name starts in its path.
qsizetype NameStart(const QString& path) { return path.lastIndexOf('/') + 1; }

// With no '/' in the path, NameStart gives 0 and the whole path counts as the name. "/a/b.amx"
// starts its name at 3, which gives "b.amx".
QString NameOf(const QString& path) { return path.mid(NameStart(path)); }

QString FolderOf(const QString& path) {
    const qsizetype start = NameStart(path);
    // The slash before the name is dropped, except where it is the root itself: "/a/b.amx" gives
    // "/a", while "/b.amx" has its name at 1 and keeps "/".
    return QDir::toNativeSeparators(start > 1 ? path.left(start - 1) : path.left(start));
}

QStyle::StandardPixmap IconOf(const amxListedFile& file) {
    switch (file.outcome) {
        case amxOutcome::Converted:
            // Converted, but not everything of the old file is there.
            return file.notes.isEmpty() ? QStyle::SP_DialogApplyButton
                                        : QStyle::SP_MessageBoxWarning;
        case amxOutcome::Failed:
            return QStyle::SP_MessageBoxCritical;
        case amxOutcome::Cancelled:
            return QStyle::SP_DialogCancelButton;
        case amxOutcome::Refused:
        case amxOutcome::Skipped:
            return QStyle::SP_MessageBoxWarning;
        case amxOutcome::None:
            break;
    }
    // None ends up here; data() tests for it first and asks for no icon then.
    return QStyle::SP_CustomBase;
}

}  // namespace

amxFileListModel::amxFileListModel(QObject* parent) : QAbstractTableModel(parent) {}

int amxFileListModel::rowCount(const QModelIndex& parent) const {
    // The table is flat: a row has no children, and a tree view that asks about a row must get 0,
    // or it would show the whole list again below it.
    return parent.isValid() ? 0 : static_cast<int>(files_.size());
}

int amxFileListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant amxFileListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || static_cast<std::size_t>(index.row()) >= files_.size()) {
        return {};
    }
    const amxListedFile& file = files_[static_cast<std::size_t>(index.row())];
    const int column = index.column();
    // The tooltip repeats the cell's text because the delegate may have shortened it. The name's
    // tooltip gives the whole path instead.
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        switch (column) {
            case NameColumn:
                return role == Qt::ToolTipRole ? QDir::toNativeSeparators(file.path)
                                               : NameOf(file.path);
            case FolderColumn:
                return FolderOf(file.path);
            case ActionColumn:
                return ActionText(file);
            case ResultColumn:
                return ResultText(file);
            default:
                return {};
        }
    }
    if (role == Qt::DecorationRole && column == ResultColumn && file.outcome != amxOutcome::None) {
        return QApplication::style()->standardIcon(IconOf(file));
    }
    return {};
}

QVariant amxFileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    switch (section) {
        case NameColumn:
            return QCoreApplication::translate("amxConverterDialog", "File");
        case FolderColumn:
            return QCoreApplication::translate("amxConverterDialog", "Folder");
        case ActionColumn:
            return QCoreApplication::translate("amxConverterDialog", "Conversion");
        case ResultColumn:
            return QCoreApplication::translate("amxConverterDialog", "Result");
        default:
            return {};
    }
}

// This also puts the list back to converting in place, so a caller that still has an output folder
// must call SetIntoFolder again afterwards.
void amxFileListModel::Clear() {
    beginResetModel();
    files_.clear();
    checked_ = 0;
    intoFolder_ = false;
    endResetModel();
}

void amxFileListModel::Append(std::vector<amxListedFile> files) {
    // Without this return the range below would end one row before it starts, which
    // beginInsertRows does not accept.
    if (files.empty()) {
        return;
    }
    const int first = static_cast<int>(files_.size());
    // Both ends are inclusive: two files added to three rows are rows 3 to 4. The vector may
    // change only between this call and endInsertRows.
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(files.size()) - 1);
    files_.insert(files_.end(), std::make_move_iterator(files.begin()),
                  std::make_move_iterator(files.end()));
    endInsertRows();
    // A new name can clash with a row that is already there, so the flags are worked out over the
    // whole list and not just for the new rows.
    if (intoFolder_) {
        FindSameNames();
    }
}

void amxFileListModel::TakeChecks(std::size_t first, const std::vector<amxListedCheck>& checks) {
    // A batch that would reach past the last row is dropped whole, before any of it is stored. An
    // empty one has no last row to report below.
    if (checks.empty() || first + checks.size() > files_.size()) {
        return;
    }
    for (std::size_t i = 0; i < checks.size(); ++i) {
        amxListedFile& file = files_[first + i];
        // A row that is checked a second time is not counted again, so checked_ stays at or below
        // the number of rows.
        checked_ += file.checked ? 0 : 1;
        file.checked = true;
        file.check = checks[i];
    }
    // This must follow the loop, since FindSameNames reads the checks: a row now found not
    // convertible gives its name free for another.
    if (intoFolder_) {
        FindSameNames();
    }
    ChangedRows(first, first + checks.size() - 1, ActionColumn, ActionColumn);
}

void amxFileListModel::SetIntoFolder(bool intoFolder) {
    if (intoFolder == intoFolder_) {
        return;
    }
    intoFolder_ = intoFolder;
    // This is needed in both directions: on leaving the folder it clears the flags, on entering it
    // sets them. The action texts depend on the mode as well, so the whole column is reported as
    // changed.
    FindSameNames();
    if (!files_.empty()) {
        ChangedRows(0, files_.size() - 1, ActionColumn, ActionColumn);
    }
}

// Into one folder, two files of the same name would overwrite each other:
// both are refused, before anything is written. Names that the system
// takes as the same (letter case on Windows) count as the same.
void amxFileListModel::FindSameNames() {
    // Maps a name to the first row that has it, which makes one pass enough. With the same name in
    // rows 0, 1 and 2, row 0 is stored, row 1 flags itself and row 0, and row 2 flags itself and
    // row 0 again.
    QHash<QString, std::size_t> first;
    first.reserve(static_cast<qsizetype>(files_.size()));
    for (amxListedFile& file : files_) {
        // The flags are rebuilt from nothing, so a row whose namesake has since been found not
        // convertible loses its flag.
        file.sameName = false;
    }
    if (!intoFolder_) {
        return;
    }
    for (std::size_t i = 0; i < files_.size(); ++i) {
        amxListedFile& file = files_[i];
        // A row that was checked and refused will write no file, so it takes no name. One not
        // checked yet still counts, as it may turn out convertible.
        if (file.checked && !file.check.convertible) {
            continue;
        }
#ifdef _WIN32
        const QString key = NameOf(file.path).toCaseFolded();
#else
        const QString key = NameOf(file.path);
#endif
        const auto known = first.constFind(key);
        if (known == first.constEnd()) {
            first.insert(key, i);
        } else {
            file.sameName = true;
            files_[*known].sameName = true;
        }
    }
}

// The one test of what gets converted; WillConvertCount and RefuseTheRest both rest on it. `row`
// must be below Size(), as it is not checked here.
bool amxFileListModel::WillConvert(std::size_t row) const {
    const amxListedFile& file = files_[row];
    // Of the outcomes only Converted rules a row out: one that failed, was cancelled or was
    // skipped can be tried again.
    if (!file.checked || !file.check.convertible || file.outcome == amxOutcome::Converted) {
        return false;
    }
    // Into a folder the source is not rewritten, so its being read-only does not matter; the name
    // does. In place it is the other way round.
    if (intoFolder_) {
        return !file.sameName;
    }
    return file.check.inPlace == amxConverterDialog::InPlaceAllowed;
}

std::size_t amxFileListModel::WillConvertCount() const {
    std::size_t count = 0;
    for (std::size_t i = 0; i < files_.size(); ++i) {
        count += WillConvert(i) ? 1U : 0U;
    }
    return count;
}

void amxFileListModel::TakeOutcomes(const std::vector<Outcome>& outcomes) {
    // The span of rows to report, started the wrong way round for the loop to narrow. In a list of
    // five it starts as 5 and 0, and outcomes for rows 1 and 3 make it 1 to 3, reported as one
    // change.
    std::size_t first = files_.size();
    std::size_t last = 0;
    for (const Outcome& outcome : outcomes) {
        if (outcome.row >= files_.size()) {
            continue;
        }
        // The three are replaced together, so that no reason or note of an earlier try stands
        // beside the new outcome.
        files_[outcome.row].outcome = outcome.outcome;
        files_[outcome.row].failure = outcome.failure;
        files_[outcome.row].notes = outcome.notes;
        first = std::min(first, outcome.row);
        last = std::max(last, outcome.row);
    }
    if (first <= last) {
        ChangedRows(first, last, ResultColumn, ResultColumn);
    }
}

void amxFileListModel::RefuseTheRest() {
    for (std::size_t i = 0; i < files_.size(); ++i) {
        amxListedFile& file = files_[i];
        if (file.outcome != amxOutcome::Converted) {
            // A row about to be tried goes back to None, which empties its result cell of what an
            // earlier run left there. WillConvert looks at the outcome only for Converted, which
            // is ruled out above, so the old value does not sway it.
            file.outcome = WillConvert(i) ? amxOutcome::None : amxOutcome::Refused;
            file.failure = AmxFailure();
            file.notes.clear();
        }
    }
    // With no rows, size() - 1 would wrap round to a huge number.
    if (!files_.empty()) {
        ChangedRows(0, files_.size() - 1, ResultColumn, ResultColumn);
    }
}

amxFileListModel::Counts amxFileListModel::Count() const {
    Counts counts;
    for (const amxListedFile& file : files_) {
        switch (file.outcome) {
            case amxOutcome::Converted:
                ++counts.converted;
                break;
            case amxOutcome::Failed:
                ++counts.failed;
                break;
            case amxOutcome::Cancelled:
                ++counts.cancelled;
                break;
            case amxOutcome::Skipped:
                ++counts.skipped;
                break;
            case amxOutcome::Refused:
            // Rows without an outcome are counted as refused, so that the five counts add up to
            // the number of rows.
            case amxOutcome::None:
                ++counts.refused;
                break;
        }
    }
    return counts;
}

QString amxFileListModel::Summary(const Counts& counts) {
    // Skipped files are named only if there are any. Otherwise the shorter sentence is used, as in
    // "3 converted, 1 failed, 0 refused, 0 cancelled".
    if (counts.skipped > 0) {
        return QCoreApplication::translate(
                   "amxConverterDialog",
                   "%1 converted, %2 failed, %3 refused, %4 cancelled, %5 skipped")
            .arg(counts.converted)
            .arg(counts.failed)
            .arg(counts.refused)
            .arg(counts.cancelled)
            .arg(counts.skipped);
    }
    return QCoreApplication::translate("amxConverterDialog",
                                       "%1 converted, %2 failed, %3 refused, %4 cancelled")
        .arg(counts.converted)
        .arg(counts.failed)
        .arg(counts.refused)
        .arg(counts.cancelled);
}

// The first case that fits decides the text, so the order matters: what the check found comes
// before what depends on the output mode. The cases from "not convertible" down test the same
// fields as WillConvert, so a change to one needs a look at the other.
QString amxFileListModel::ActionText(const amxListedFile& file) const {
    if (!file.checked) {
        return QCoreApplication::translate("amxConverterDialog", "Checking...");
    }
    // This comes before the refusal, so a file that is already in the wanted layout is told so
    // whatever else its check holds.
    if (file.check.nowIn != 0) {
        return QCoreApplication::translate("amxConverterDialog",
                                           "It is now in %1 format; nothing to convert.")
            .arg(amxtexts::LayoutWord(file.check.nowIn));
    }
    if (!file.check.convertible) {
        return amxtexts::RefusalText(file.check.refusal);
    }
    if (intoFolder_ && file.sameName) {
        return QCoreApplication::translate("amxConverterDialog",
                                           "Another file of the list has this name");
    }
    if (!intoFolder_ && file.check.inPlace == amxConverterDialog::FileReadOnly) {
        return QCoreApplication::translate("amxConverterDialog",
                                           "Read-only; choose an output folder");
    }
    if (!intoFolder_ && file.check.inPlace == amxConverterDialog::FolderReadOnly) {
        return QCoreApplication::translate("amxConverterDialog",
                                           "Its folder is read-only; choose an output folder");
    }
    // LayoutsText builds the same phrase to measure this column, so the two must be changed
    // together.
    return QCoreApplication::translate("amxConverterDialog", "%1 to %2")
        .arg(amxtexts::LayoutWord(file.check.layout),
             amxtexts::LayoutWord(AmxOtherLayout(file.check.layout)));
}

QString amxFileListModel::ResultText(const amxListedFile& file) {
    QString text = OutcomeText(file);
    for (const QString& note : file.notes) {
        // Joins sentences whether or not the text so far ends in a full stop: "Converted" with the
        // notes "One." and "Two" becomes "Converted. One. Two".
        text += (text.endsWith('.') ? " " : ". ") + note;
    }
    return text;
}

QString amxFileListModel::OutcomeText(const amxListedFile& file) {
    switch (file.outcome) {
        case amxOutcome::Converted:
            // The file itself is converted here and just the flush of its folder failed, so the
            // row stays among the converted and the text adds the reason.
            if (file.failure.step == AMX_STEP_FLUSH_FOLDER) {
                return QCoreApplication::translate(
                           "amxConverterDialog",
                           "Converted, but its folder could not be flushed: %1")
                    .arg(amxtexts::ReasonLine(file.failure));
            }
            return QCoreApplication::translate("amxConverterDialog", "Converted");
        case amxOutcome::Failed: {
            const QString reason = amxtexts::ReasonLine(file.failure);
            // An empty reason would leave "Failed: " with nothing after the colon.
            return reason.isEmpty()
                       ? QCoreApplication::translate("amxConverterDialog", "Failed")
                       : QCoreApplication::translate("amxConverterDialog", "Failed: %1")
                             .arg(reason);
        }
        case amxOutcome::Refused:
            return QCoreApplication::translate("amxConverterDialog", "Not converted");
        case amxOutcome::Cancelled:
            return QCoreApplication::translate("amxConverterDialog", "Cancelled, unchanged");
        case amxOutcome::Skipped:
            return QCoreApplication::translate("amxConverterDialog", "Skipped, not replaced");
        case amxOutcome::None:
            break;
    }
    return {};
}

// Both rows and both columns are inclusive.
void amxFileListModel::ChangedRows(std::size_t first, std::size_t last, int firstColumn,
                                   int lastColumn) {
    emit dataChanged(index(static_cast<int>(first), firstColumn),
                     index(static_cast<int>(last), lastColumn));
}

QSize amxFolderDelegate::sizeHint(const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    const QWidget* view = option.widget;
    // The view's own style can differ from the application's, which serves where the option names
    // no widget.
    const QStyle* style = view != nullptr ? view->style() : QApplication::style();
    const int icon = style->pixelMetric(QStyle::PM_SmallIconSize, nullptr, view);
    // With a small icon of 16 pixels a row is at least 18 high, so rows do not grow when a result
    // brings its icon.
    size.setHeight(std::max(size.height(), icon + 2));
    return size;
}

void amxFolderDelegate::initStyleOption(QStyleOptionViewItem* option,
                                        const QModelIndex& index) const {
    // The base call comes first, so that the elide mode set below for the column is the one that
    // stays.
    QStyledItemDelegate::initStyleOption(option, index);
    // A name keeps its start and its ending; a sentence its start.
    switch (index.column()) {
        case amxFileListModel::NameColumn:
            option->textElideMode = Qt::ElideMiddle;
            break;
        case amxFileListModel::FolderColumn:
            option->textElideMode = Qt::ElideLeft;
            break;
        default:
            option->textElideMode = Qt::ElideRight;
            break;
    }
}

namespace {

// How wide a cell must be for `text` (and an icon) to be shown whole, as
// the view's style lays it out.
int CellWidth(const QTreeView* view, const QString& text, bool icon) {
    QStyleOptionViewItem option;
    option.initFrom(view);
    // initFrom takes the metrics from the view but not the font, which an item option holds in a
    // field of its own.
    option.font = view->font();
    option.fontMetrics = view->fontMetrics();
    option.features = QStyleOptionViewItem::HasDisplay;
    option.text = text;
    if (icon) {
        option.features |= QStyleOptionViewItem::HasDecoration;
        const int size = view->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, view);
        option.decorationSize = QSize(size, size);
        option.icon = view->style()->standardIcon(QStyle::SP_DialogApplyButton);
    }
    // The style reckons without the room the delegate keeps beside an icon.
    const int beside = icon ? view->fontMetrics().horizontalAdvance(QLatin1String("xxx")) : 0;
    return view->style()
               ->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), view)
               .width() +
           beside;
}

QString LayoutsText(int layout) {
    return QCoreApplication::translate("amxConverterDialog", "%1 to %2")
        .arg(amxtexts::LayoutWord(layout), amxtexts::LayoutWord(AmxOtherLayout(layout)));
}

}  // namespace

namespace {

// The width each column wants to show its texts whole; the folder, as many
// letters as tell its nearest folders.
struct ColumnWidths {
    int name;
    int folder;
    int action;
    int result;
    int shortResult;
};

ColumnWidths Wanted(const QTreeView* view, const amxFileListModel& model, int widestName) {
    ColumnWidths wanted{};
    // The name's cell beside the text's own width.
    wanted.name = CellWidth(view, QString(), false) + widestName + 2;
    // A fixed 24 letters and not the longest path, since the delegate cuts paths at their start
    // anyway.
    wanted.folder = view->fontMetrics().horizontalAdvance(QString(24, QLatin1Char('x')));
    // The texts of the last two columns are few; their widest decides.
    wanted.action =
        CellWidth(view,
                  model.headerData(amxFileListModel::ActionColumn, Qt::Horizontal, Qt::DisplayRole)
                      .toString(),
                  false);
    // AmxLayoutAt gives 0 past the last layout. The sentences that refuse a row are not measured;
    // they may be longer than the column and are then cut at their end.
    for (std::size_t i = 0; AmxLayoutAt(i) != 0; ++i) {
        wanted.action =
            std::max(wanted.action, CellWidth(view, LayoutsText(AmxLayoutAt(i)), false));
    }
    // Measured with an icon, as data() gives one to each row that has an outcome. Longer results,
    // such as a failure with its reason, do not widen the column.
    wanted.result = CellWidth(
        view, QCoreApplication::translate("amxConverterDialog", "Cancelled, unchanged"), true);
    // The least that FitListColumns leaves the result column when room is short.
    wanted.shortResult =
        CellWidth(view, QCoreApplication::translate("amxConverterDialog", "Converted"), true);
    return wanted;
}

// The width of the widest name from row `from` on. Every name of a long
// list measured would hold the window (50,000 take a fifth of a second), so
// the longest few hundred are, with a letter to spare for the others.
int WidestName(const QFontMetrics& metrics, const amxFileListModel& model, std::size_t from) {
    constexpr std::size_t kMeasured = 256;
    std::vector<std::pair<qsizetype, std::size_t>> byLength;
    // The min keeps the subtraction from wrapping if `from` lies past the end: from 10 in a list
    // of 8 reserves 8 - 8 = 0.
    byLength.reserve(model.Size() - std::min(from, model.Size()));
    for (std::size_t row = from; row < model.Size(); ++row) {
        const QString& path = model.File(row).path;
        // The name's length is reckoned from the path, without making a string for every row.
        byLength.emplace_back(path.size() - NameStart(path), row);
    }
    const bool sampled = byLength.size() > kMeasured;
    if (sampled) {
        // Brings the 256 longest to the front without sorting the rest, which is all that the
        // resize below needs.
        std::nth_element(byLength.begin(), byLength.begin() + kMeasured, byLength.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        byLength.resize(kMeasured);
    }
    int widest = 0;
    for (const auto& entry : byLength) {
        widest = std::max(widest, metrics.horizontalAdvance(NameOf(model.File(entry.second).path)));
    }
    // A name left out has no more letters than the measured ones but may have wider ones, hence
    // the spare W. With no rows from `from` on, the result is 0.
    return widest + (sampled ? metrics.horizontalAdvance(QLatin1Char('W')) : 0);
}

}  // namespace

int ListWidthWanted(const QTreeView* view, const amxFileListModel& model, int widestName) {
    const ColumnWidths wanted = Wanted(view, model, widestName);
    // The scroll bar's room is counted whether or not the bar shows, so its coming does not
    // squeeze the columns.
    return wanted.name + wanted.folder + wanted.action + wanted.result + 2 * view->frameWidth() +
           view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view);
}

void FitListColumns(QTreeView* view, const amxFileListModel& model, std::size_t from,
                    int& widestName) {
    const QFontMetrics metrics = view->fontMetrics();
    // The width only grows here, so rows measured before need no second look. A caller that starts
    // a new list has to set it back itself.
    widestName = std::max(widestName, WidestName(metrics, model, from));
    ColumnWidths widths = Wanted(view, model, widestName);
    // The name first: it tells the rows apart; then the result. Where the
    // room is short, the folder keeps fewer letters, and the texts of the
    // last two columns are shortened (whole in their tooltips).
    const int room = view->viewport()->width();
    const int least = metrics.horizontalAdvance(QString(14, QLatin1Char('x')));
    // How far the wanted widths exceed the room. Say name 300, folder 168, action 120 and result
    // 180 in a room of 600, with `least` 98: that is 168 too many. The folder falls to 98, which
    // leaves 98 too many.
    int over = widths.name + widths.folder + widths.action + widths.result - room;
    if (over > 0) {
        widths.folder = std::max(least, widths.folder - over);
        over = widths.name + widths.folder + widths.action + widths.result - room;
    }
    if (over > 0) {
        // The action gives up a third at most. In the example it goes from 120 to 80, the result
        // gets 600 - 300 - 98 - 80 = 122, and the name keeps its 300.
        widths.action = std::max(widths.action * 2 / 3, widths.action - over);
        widths.result = std::max(widths.shortResult, room - widths.name - least - widths.action);
        // The name shrinks last, and not below a third of the room unless it wanted less. The
        // columns can then be wider together than the view.
        widths.name =
            std::min(widths.name, std::max(room / 3, room - least - widths.action - widths.result));
    }
    QHeaderView* header = view->header();
    // The folder's section is not resized here; its width above just serves the sums.
    header->resizeSection(amxFileListModel::NameColumn, widths.name);
    header->resizeSection(amxFileListModel::ActionColumn, widths.action);
    header->resizeSection(amxFileListModel::ResultColumn, widths.result);
}
