// SPDX-License-Identifier: MIT
// The window's list of files: one row a file, holding what was found of it
// and what became of it as data, shown as its name, its folder, what will
// happen to it (or why not) and its result, in the words of the window's
// table of texts. Rows come and change in bunches, never one widget a row.
#ifndef AMX_FILELIST_H
#define AMX_FILELIST_H

#include <QAbstractTableModel>
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStyledItemDelegate>
#include <cstddef>
#include <vector>

#include "amxengine.h"

class QTreeView;

// What a check of a listed file found, on the worker.
struct amxListedCheck {
    bool convertible = false;
    int layout = 0;
    long long size = 0;
    AmxFailure refusal;        // why not, when not convertible
    int inPlace = 0;           // amxConverterDialog::InPlaceRefusal
    AmxFileIdentity identity;  // the very file checked: only it is converted
    // Checked again after another program converted it: the layout it is
    // in now, which it was to become, so there is nothing to convert.
    int nowIn = 0;
};

enum class amxOutcome {
    None,       // not converted yet
    Converted,  // written in the other layout
    Failed,     // tried, and left as it was
    Refused,    // not tried: the row said why before Convert
    Cancelled,  // not done when Cancel was pressed, and left as it was
    Skipped,    // its name was taken in the output folder, and the user said Skip
};

struct amxListedFile {
    QString path;     // absolute, with '/'
    QByteArray name;  // the engine's bytes for it
    bool walked = false;
    std::size_t linkFreeFrom = 0;
    bool checked = false;
    amxListedCheck check;
    // Into an output folder: another row's file would get the same name.
    bool sameName = false;
    amxOutcome outcome = amxOutcome::None;
    AmxFailure failure;  // of a failed conversion
    // What the user should know besides: what a converted file went
    // without, or where a file another program wrote into is kept.
    QStringList notes;
};

class amxFileListModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { NameColumn, FolderColumn, ActionColumn, ResultColumn, ColumnCount };

    explicit amxFileListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void Clear();
    void Append(std::vector<amxListedFile> files);
    // The checks of the rows from `first` on.
    void TakeChecks(std::size_t first, const std::vector<amxListedCheck>& checks);
    // The files go into a folder, rather than being rewritten in place.
    void SetIntoFolder(bool intoFolder);
    bool IntoFolder() const { return intoFolder_; }

    std::size_t Size() const { return files_.size(); }
    std::size_t CheckedCount() const { return checked_; }
    const amxListedFile& File(std::size_t row) const { return files_[row]; }
    // Whether Convert converts the row as things stand.
    bool WillConvert(std::size_t row) const;
    std::size_t WillConvertCount() const;

    struct Outcome {
        std::size_t row;
        amxOutcome outcome;
        AmxFailure failure;
        QStringList notes;
    };
    void TakeOutcomes(const std::vector<Outcome>& outcomes);
    // Before a conversion: each row that will not be converted is refused,
    // unless it was converted already.
    void RefuseTheRest();

    // Every row counted once, by what became of it.
    struct Counts {
        int converted = 0;
        int failed = 0;
        int refused = 0;
        int cancelled = 0;
        int skipped = 0;
    };
    Counts Count() const;
    static QString Summary(const Counts& counts);

    QString ActionText(const amxListedFile& file) const;
    static QString ResultText(const amxListedFile& file);
    static QString OutcomeText(const amxListedFile& file);

private:
    void FindSameNames();
    void ChangedRows(std::size_t first, std::size_t last, int firstColumn, int lastColumn);

    std::vector<amxListedFile> files_;
    std::size_t checked_ = 0;
    bool intoFolder_ = false;
};

// A folder's path shortened at its start, so that the folders nearest the
// file, which tell rows apart, stay in view; a name in its middle.
class amxFolderDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Every row as high as one with a result's icon, before the results too.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

// The list's columns fitted to what they show: each file's name whole where
// it can be, the folder taking the rest. `from` is the first row not yet
// measured; the widest name so far is kept in `widestName`.
void FitListColumns(QTreeView* view, const amxFileListModel& model, std::size_t from,
                    int& widestName);

// How wide the list would be with every column as wide as it wants.
int ListWidthWanted(const QTreeView* view, const amxFileListModel& model, int widestName);

#endif  // AMX_FILELIST_H
