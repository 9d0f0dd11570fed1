#ifndef CUSTOM_COMBO_BOX_H
#define CUSTOM_COMBO_BOX_H

#include <QComboBox>
#include <QStyledItemDelegate>

class QTextDocument;

// A list combo box of the main form (boardConfigComboBox, fileComboBox).
// Releasing Delete or Backspace in its open list removes the highlighted
// entry and rewrites the chosen board's saved list to match; board
// configuration presets are never removed.
class CustomComboBox : public QComboBox
{
    Q_OBJECT

public:
    explicit CustomComboBox(QWidget *parent = nullptr);

    bool eventFilter(QObject *watched, QEvent *event) override;

    // Removes the entry at row (nothing for a preset or a row out of range)
    // and saves the remaining entries under the board that
    // chipFilterComboBox shows.
    void remove_entry(int row);
};

// Draws the entries of a CustomComboBox's open list as coloured rich text.
class CustomComboBoxDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit CustomComboBoxDelegate(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;

    // The rich text drawn for an entry's text in the combo box of the given
    // object name (boardConfigComboBox, fileComboBox, or any other name for
    // the text alone). Names are HTML-escaped.
    static QString rich_text(const QString &owner, const QString &text);

private:
    QTextDocument *document; // reused for every entry painted (a child)
};

#endif // CUSTOM_COMBO_BOX_H
