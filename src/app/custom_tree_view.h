#ifndef CUSTOM_TREE_VIEW_H
#define CUSTOM_TREE_VIEW_H

#include <QIcon>
#include <QItemSelection>
#include <QPersistentModelIndex>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTreeView>

#include <cstdint>

class QAbstractItemModel;
class ZorvUsbDataModel;
class ZorvUsbDeviceData;

// "AA:BB:CC:DD:EE:FF" of six bytes; empty for six zero bytes.
QString format_mac_address(const uint8_t *mac);
// Writes six bytes from a MAC text split at ':' or '-'; the empty text
// clears them, a text of another number of parts leaves them as they were.
void parse_mac_address(uint8_t *mac, const QString &text);

// The wizard button of one row.
class ItemButton : public QPushButton
{
    Q_OBJECT

public:
    explicit ItemButton(QWidget *parent = nullptr);

    void *usbdev = nullptr;              // the row's ZorvUsbDeviceData
    QAbstractItemModel *model = nullptr; // the row's model

signals:
    void clicked(void *usbdev, QAbstractItemModel *model);

public slots:
    void on_clicked();
};

// Paints selected rows bold, in the selection's own text colour, and makes
// each row's progress bar and wizard button.
class RowItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit RowItemDelegate(QObject *parent = nullptr);

    // The font of a selected row: bold, one point smaller than `font`.
    static QFont selected_font(const QFont &font);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // Wide enough for the cell's text in a selected row's font too.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;

signals:
    void start_zorboot_wizard(void *usbDev);

public slots:
    void on_button_clicked(void *usbDev, QAbstractItemModel *model);

private:
    // Every row's wizard button shows this one icon: each new icon would put
    // another copy of its picture into Qt's pixmap cache.
    QIcon wizard_icon;
};

// The device list: rows of boards, drops of firmware and board
// configuration files, and the board-information edits of the selected row.
class CustomTreeView : public QTreeView
{
    Q_OBJECT

public:
    explicit CustomTreeView(QWidget *parent = nullptr);
    ~CustomTreeView() override;

    ZorvUsbDataModel *data_model() const { return usb_model; }
    // As wide as the shown columns ask (columns_width).
    QSize sizeHint() const override;
    void resize_columns();
    // The width that shows every column whole without scrolling: each text
    // column as wide as the widest text it can show in this language (so a
    // status that comes later fits too), the 25-pixel icon column, a
    // progress column that holds "100%" and its header, the wizard button,
    // the frame and room for a vertical scroll bar.
    int columns_width() const;
    // Width a progress bar needs to show "100%" whole.
    int progress_text_width() const;
    void set_board_info_enabled(bool enable);
    // The record whose values the board-information edits show, or null.
    ZorvUsbDeviceData *shown_record() const;

signals:
    void firmware_added(QString firmware);
    void board_config_added(QString boardConfig);
    void start_zorboot_wizard(void *usbDev);

public slots:
    void set_row_hidden(int row, QModelIndex &parent, bool hide);
    void select(int row);
    void on_row_changed(QItemSelection selected, QItemSelection deselected);
    void on_content_edited();
    void on_text_edited(QString text);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    // A language change: the texts, and so the widths, change.
    void changeEvent(QEvent *event) override;

private:
    // The view is never narrower than columns_width(), nor than the form's
    // own minimum; the window grows to hold it.
    void fit_width();
    int text_column_width(int column, const QStringList &texts) const;
    int progress_column_width() const;
    int wizard_column_width() const;

    ZorvUsbDataModel *usb_model = nullptr;
    QPersistentModelIndex shown; // a cell of the row whose record the edits show
    int form_minimum_width = -1; // the form's minimum width, taken at the first fit
    int wizard_button_side = 0;  // a row's wizard button, measured at the first fit
};

#endif // CUSTOM_TREE_VIEW_H
