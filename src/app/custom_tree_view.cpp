/*
 * Builds the device list and keeps a record's raw partition-table bytes in step with a group of
 * line edits. The view owns the model and the delegate; the delegate makes the progress bar and
 * wizard button of a row, and a click on the button travels through its signals to the view's own.
 * Selecting a row loads its record into the edits and remembers the row in shown;
 * on_content_edited later writes typed text back into that record. The view also works out its
 * minimum width from the texts its columns can hold. resize_columns has to run once before a
 * language change refits that width.
 */
#include "custom_tree_view.h"

#include "zorv_usb_data_model.h"
#include "zorv_usb_device_monitor_win32.h"
#include "zorv_usb_device_struct.h"
#include "zorv_usb_log.h"
#include "zorv_usb_resources.h"
#include "zorv_usb_utils.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFrame>
#include <QHeaderView>
#include <QLineEdit>
#include <QProgressBar>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStyleOptionHeader>

#include <cstring>

namespace {

// Sizes of the row editors and of the status icon column, in pixels.
const int kWizardIconSize = 20;
const int kIconColumnWidth = 25;
// The wizard button's icon.
const char kWizardIcon[] = ":/ZorvUSB/wizard";
// What the progress bar must show whole, with a digit's room either side.
const char kFullProgress[] = "100%";
// Font weight of a selected row (QFont::Bold).
const int kBoldWeight = 75;
// Marks an edit whose text the user changed.
const char kEditedStyle[] = "QLineEdit{color: red;\n font: bold}";

// The MAC edits in partition-table order (eth0, eth1, wifi0, wifi1, usb0, usb1).
const char *const kMacEdits[ZorvUsbLayout::kMacCount] = {
    "eth0MacLineEdit", "eth1MacLineEdit", "wifi0MacLineEdit",
    "wifi1MacLineEdit", "usb0MacLineEdit", "usb1MacLineEdit"};
// The edits are looked up by these object names, and on_content_edited recognises its sender by
// them, so they must match the form's own names.
const char kSerialEdit[] = "snLineEdit";
const char kNodeEdit[] = "devNodeLineEdit";

// Null when there is no such widget or it is not a QLineEdit; the callers test each edit before
// using it.
QLineEdit *edit_named(const char *name)
{
    return qobject_cast<QLineEdit *>(find_widget(name));
}

// The serial edit is entry 0 and the MAC edit i is entry i + 1. A missing edit stays in the list
// as null, so that the positions of the others hold.
QList<QLineEdit *> content_edits()
{
    QList<QLineEdit *> edits{edit_named(kSerialEdit)};
    for (const char *name : kMacEdits)
        edits.append(edit_named(name));
    return edits;
}

// A record's board information may be edited while it is idle or failed.
bool board_info_editable(const ZorvUsbDeviceData *data)
{
    // A null record is not editable, so the result of a failed lookup can be passed straight in.
    return data && (data->stage == PROG_STAGE_IDLE || data->stage == PROG_STAGE_FAILED);
}

} // namespace

QString format_mac_address(const uint8_t *mac)
{
    static const uint8_t zero[ZorvUsbLayout::kMacSize] = {};
    if (std::memcmp(mac, zero, sizeof zero) == 0)
        return QString();
    // Each arg() fills the lowest-numbered marker left, so the bytes land in order: 02 1f 00 00 00
    // 0a becomes "02:1F:00:00:00:0A". The filled-in text is hex digits alone and cannot form a new
    // marker.
    QString text = QStringLiteral("%1:%2:%3:%4:%5:%6");
    for (int i = 0; i < ZorvUsbLayout::kMacSize; ++i)
        text = text.arg(mac[i], 2, 16, QLatin1Char('0'));
    return text.toUpper();
}

void parse_mac_address(uint8_t *mac, const QString &text)
{
    if (text.isEmpty()) {
        std::memset(mac, 0, ZorvUsbLayout::kMacSize);
        return;
    }
    // Empty parts are kept and counted: "02:1F:" has three parts and is refused, while
    // "02:1F:00:00:00:" has six and its last byte becomes 0.
    const QStringList parts = text.split(QRegularExpression(QStringLiteral("[:-]")));
    if (parts.size() != ZorvUsbLayout::kMacSize)
        return;
    // A part that is not a hex number converts to 0, and a longer one keeps its low byte: "1FF" is
    // stored as 0xFF.
    for (int i = 0; i < ZorvUsbLayout::kMacSize; ++i)
        mac[i] = uint8_t(parts[i].toUInt(nullptr, 16) & 0xFF);
}

// ---------------------------------------------------------------------------

ItemButton::ItemButton(QWidget *parent)
    : QPushButton(parent)
{
}

// Turns the plain click of QPushButton into the two-argument signal of the same name, which
// carries the row's record.
void ItemButton::on_clicked()
{
    emit clicked(usbdev, model);
}

// ---------------------------------------------------------------------------

RowItemDelegate::RowItemDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{
    // A ":/" path resolves only once its resource is registered, so this call comes before the
    // icon is made.
    zorv_init_resources();
    wizard_icon = QIcon(QLatin1String(kWizardIcon));
}

// A 9 point font becomes 8 point bold. A font of 1 point or less keeps its size, because
// setPointSizeF needs a size above zero.
QFont RowItemDelegate::selected_font(const QFont &font)
{
    QFont selected(font);
    selected.setWeight(kBoldWeight);
    if (font.pointSizeF() > 1) // a font sized in pixels has no point size
        selected.setPointSizeF(font.pointSizeF() - 1);
    return selected;
}

void RowItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // A selected row's status shows in the selection's text colour, as the
    // rest of the row does: the status colours are hard to read on the
    // selection's own colour.
    QStyleOptionViewItem changed(option);
    if (option.state & QStyle::State_Selected) {
        // Font and metrics are separate fields of the option: changing the font alone would leave
        // the metrics describing the unselected one.
        changed.font = selected_font(option.font);
        changed.fontMetrics = QFontMetrics(changed.font);
    }
    QStyledItemDelegate::paint(painter, changed, index);
}

// expandedTo takes the larger width and the larger height separately: hints of 60x18 plain and
// 64x17 selected give 64x18. Selecting a row therefore does not call for more room than its cell
// asked for.
QSize RowItemDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem selected(option);
    selected.font = selected_font(option.font);
    selected.fontMetrics = QFontMetrics(selected.font);
    return QStyledItemDelegate::sizeHint(option, index).expandedTo(QStyledItemDelegate::sizeHint(selected, index));
}

QWidget *RowItemDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                       const QModelIndex &index) const
{
    if (index.column() == COLUMN_WIZARD) {
        auto *button = new ItemButton(parent);
        // index.model() is const, but the button's address is written into the model below and the
        // button's signal carries a non-const pointer.
        auto *model = const_cast<QAbstractItemModel *>(index.model());
        auto *usb_model = qobject_cast<ZorvUsbDataModel *>(model);
        // The button holds the record's pointer and not its row number, so a change of row numbers
        // does not alter what it announces. With a model of another class it holds null.
        button->usbdev = usb_model ? usb_model->usb_data_at(index.row()) : nullptr;
        button->model = model;
        const int side = button->sizeHint().height();
        button->setFixedSize(side, side);
        // A click passes from QPushButton::clicked to on_clicked, then from ItemButton::clicked to
        // on_button_clicked, which emits start_zorboot_wizard.
        connect(button, &QPushButton::clicked, button, &ItemButton::on_clicked);
        // Leaves the button's address in the row's COLUMN_BUTTON cell, which the view hides, so
        // that code holding only the model can reach the widget. The cell does not own it: the
        // button belongs to its parent widget.
        model->setData(index.sibling(index.row(), COLUMN_BUTTON), QVariant::fromValue(static_cast<void *>(button)),
                       Qt::UserRole);
        connect(button, QOverload<void *, QAbstractItemModel *>::of(&ItemButton::clicked), this,
                &RowItemDelegate::on_button_clicked);
        return button;
    }
    if (index.column() == COLUMN_PROGRESS) {
        auto *bar = new QProgressBar(parent);
        bar->setRange(0, 100);
        bar->setTextVisible(true);
        return bar;
    }
    return QStyledItemDelegate::createEditor(parent, option, index);
}

void RowItemDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    if (index.column() == COLUMN_WIZARD) {
        auto *button = static_cast<QPushButton *>(editor);
        button->setSizePolicy(QSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed, QSizePolicy::PushButton));
        // Qt bounds this size by the fixed size that createEditor gave the button, so the button
        // stays square at that side.
        button->resize(kWizardIconSize, kWizardIconSize);
        button->setIconSize(QSize(kWizardIconSize, kWizardIconSize));
        button->setIcon(wizard_icon);
        button->setEnabled(true);
        button->setFlat(true);
        return;
    }
    if (index.column() == COLUMN_PROGRESS) {
        auto *bar = static_cast<QProgressBar *>(editor);
        // QProgressBar ignores a value outside its range of 0 to 100, and the text is made from
        // the value the bar kept. So 42 shows as "42%", while 130 leaves both bar and text at the
        // earlier value.
        bar->setValue(index.data(Qt::UserRole).toInt());
        bar->setFormat(QStringLiteral("%1%").arg(bar->value()));
        return;
    }
    QStyledItemDelegate::setEditorData(editor, index);
}

// Progress goes back under Qt::UserRole, the role setEditorData reads it from. The wizard cell
// gets an empty text, as its button holds no value to store.
void RowItemDelegate::setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const
{
    if (index.column() == COLUMN_WIZARD) {
        model->setData(index, QString(), Qt::EditRole);
        return;
    }
    if (index.column() == COLUMN_PROGRESS) {
        model->setData(index, static_cast<QProgressBar *>(editor)->value(), Qt::UserRole);
        return;
    }
    QStyledItemDelegate::setModelData(editor, model, index);
}

void RowItemDelegate::on_button_clicked(void *usbDev, QAbstractItemModel *)
{
    emit start_zorboot_wizard(usbDev);
}

// ---------------------------------------------------------------------------

CustomTreeView::CustomTreeView(QWidget *parent)
    : QTreeView(parent)
{
    header()->setSectionsClickable(true);
    auto *delegate = new RowItemDelegate(this);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DropOnly);
    setItemDelegate(delegate);
    usb_model = new ZorvUsbDataModel(this);
    // setModel gives the view a new selection model and gives the header its sections, so hiding
    // columns and connecting to selectionModel() have to come after it.
    setModel(usb_model);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    hideColumn(COLUMN_BUTTON);
    hideColumn(COLUMN_RECORD);
    connect(delegate, &RowItemDelegate::start_zorboot_wizard, this, &CustomTreeView::start_zorboot_wizard);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &CustomTreeView::on_row_changed);
}

CustomTreeView::~CustomTreeView()
{
    // The model's records go while the view and its editors still exist.
    delete usb_model;
    // shown_record and set_board_info_enabled test this pointer, so a call that still arrives
    // during destruction finds no model.
    usb_model = nullptr;
}

// Needs the model's columns in place and the form's minimum width already set, since the first
// fit_width call records that minimum for good.
void CustomTreeView::resize_columns()
{
    QHeaderView *head = header();
    // The header's own minimum (from its font) would widen the icon column.
    head->setMinimumSectionSize(qMin(head->minimumSectionSize(), kIconColumnWidth));
    for (int column : {COLUMN_CHIP, COLUMN_MODE, COLUMN_NODE, COLUMN_STATUS, COLUMN_WIZARD})
        head->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    head->setSectionResizeMode(COLUMN_ICON, QHeaderView::Fixed);
    head->resizeSection(COLUMN_ICON, kIconColumnWidth);
    head->setSectionResizeMode(COLUMN_PROGRESS, QHeaderView::Stretch);
    head->setSectionResizeMode(COLUMN_BUTTON, QHeaderView::Stretch);
    fit_width();
}

QSize CustomTreeView::sizeHint() const
{
    QSize hint = QTreeView::sizeHint();
    hint.setWidth(qMax(hint.width(), columns_width()));
    return hint;
}

int CustomTreeView::text_column_width(int column, const QStringList &texts) const
{
    // As the header sizes a column to its contents, and as the delegate
    // sizes a cell that holds one of these texts, in a selected row's font
    // as well.
    int width = qMax(header()->sectionSizeHint(column), sizeHintForColumn(column));
    QStyleOptionViewItem option = viewOptions();
    // The style counts the option's text only with this flag set; without it every text would
    // measure as if the cell were empty.
    option.features |= QStyleOptionViewItem::HasDisplay;
    QStyleOptionViewItem selected = option;
    selected.font = RowItemDelegate::selected_font(option.font);
    selected.fontMetrics = QFontMetrics(selected.font);
    for (const QString &text : texts) {
        option.text = text;
        selected.text = text;
        width = qMax(width, style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), this).width());
        width = qMax(width, style()->sizeFromContents(QStyle::CT_ItemViewItem, &selected, QSize(), this).width());
    }
    return width;
}

// With digits 7 pixels wide and a percent sign of 11, this is 32 for the text and 14 for the room
// beside it, 46 in all.
int CustomTreeView::progress_text_width() const
{
    const QFontMetrics metrics(viewport()->font());
    return metrics.horizontalAdvance(QLatin1String(kFullProgress)) + 2 * metrics.horizontalAdvance(QLatin1Char('0'));
}

int CustomTreeView::progress_column_width() const
{
    // The header text whole, in the bold font the header sizes sections
    // with; room for the sort indicator only when it sorts by this column.
    const QHeaderView *head = header();
    int header_width = head->sectionSizeHint(COLUMN_PROGRESS);
    // A header that shows a sort indicator reserves room for it in the hint of every section, so
    // the hint is replaced by a measurement without one.
    if (!head->isSortIndicatorShown() || head->sortIndicatorSection() != COLUMN_PROGRESS) {
        QStyleOptionHeader option;
        option.initFrom(head);
        option.orientation = Qt::Horizontal;
        option.section = COLUMN_PROGRESS;
        QFont bold = head->font();
        bold.setBold(true);
        option.fontMetrics = QFontMetrics(bold);
        option.text = model() ? model()->headerData(COLUMN_PROGRESS, Qt::Horizontal).toString() : QString();
        header_width = head->style()->sizeFromContents(QStyle::CT_HeaderSection, &option, QSize(), head).width();
    }
    return qMax(header_width, progress_text_width());
}

// The side is 0 until fit_width has measured it, and an earlier call then counts only the header
// and the rows present.
int CustomTreeView::wizard_column_width() const
{
    return qMax(wizard_button_side, qMax(header()->sectionSizeHint(COLUMN_WIZARD), sizeHintForColumn(COLUMN_WIZARD)));
}

int CustomTreeView::columns_width() const
{
    // The context has to be the one the model's own "Unknown" is translated under, or the measured
    // text would differ from the shown one.
    const QString unknown = QCoreApplication::translate("ZorvUsbDataModel", "Unknown");
    QStringList chips{unknown};
    if (auto *filter = qobject_cast<QComboBox *>(find_widget("chipFilterComboBox")))
        for (int i = 0; i < filter->count(); ++i)
            chips.append(filter->itemText(i));
    const QStringList modes{ZorvUsbDataModel::mode_text(INIT_TYPE_USB), ZorvUsbDataModel::mode_text(INIT_TYPE_ZORBOOT)};
    const QString zero = usb_bus_text(0);
    // One sample node, built from zero twice, sets the width; text_column_width also takes the
    // hint for the column's present contents into account.
    const QStringList nodes{usb_node_name(zero, zero)};

    // The scroll bar is counted even while it is hidden, so its appearance does not take width
    // away from the columns.
    int width = 2 * frameWidth() + verticalScrollBar()->sizeHint().width();
    for (int column = 0; column < header()->count(); ++column) {
        if (isColumnHidden(column))
            continue;
        switch (column) {
        case COLUMN_CHIP:
            width += text_column_width(column, chips);
            break;
        case COLUMN_MODE:
            width += text_column_width(column, modes);
            break;
        case COLUMN_NODE:
            width += text_column_width(column, nodes);
            break;
        case COLUMN_STATUS:
            width += text_column_width(column, ZorvUsbDataModel::status_texts());
            break;
        case COLUMN_ICON:
            width += kIconColumnWidth;
            break;
        case COLUMN_PROGRESS:
            width += progress_column_width();
            break;
        case COLUMN_WIZARD:
            width += wizard_column_width();
            break;
        default:
            // A column without a list of possible texts gets the width of its header or present
            // contents.
            width += qMax(header()->sectionSizeHint(column), sizeHintForColumn(column));
            break;
        }
    }
    return width;
}

void CustomTreeView::fit_width()
{
    if (form_minimum_width < 0) {
        // Taken once, because setMinimumWidth below overwrites it. With a form minimum of 400,
        // columns of 520 give 520, and a language that needs 450 then gives 450; reading
        // minimumWidth() again would hold the view at 520.
        form_minimum_width = minimumWidth();
        // The delegate's button is a square as high as a push button's hint:
        // its column is that wide before the first row comes.
        QPushButton probe;
        probe.setFont(viewport()->font());
        wizard_button_side = probe.sizeHint().height();
    }
    const int width = qMax(form_minimum_width, columns_width());
    if (width != minimumWidth())
        setMinimumWidth(width);
    // The size hint can change while the minimum stays the same, so the layout is told in either
    // case.
    updateGeometry();
}

// A language change before the first fit is left alone, as fitting then could record the form's
// minimum too early.
void CustomTreeView::changeEvent(QEvent *event)
{
    QTreeView::changeEvent(event);
    // The window re-texts the headers and rows first (it gets the event
    // before its children do).
    if (event->type() == QEvent::LanguageChange && form_minimum_width >= 0)
        fit_width();
}

ZorvUsbDeviceData *CustomTreeView::shown_record() const
{
    // The persistent index follows its row when others are inserted or removed, and turns invalid
    // when its own row goes, which gives null here.
    return shown.isValid() && usb_model ? usb_model->usb_data_at(shown.row()) : nullptr;
}

// Passing true only permits editing: the frame still stays disabled unless the current row's
// record is idle or failed. Passing false disables it regardless.
void CustomTreeView::set_board_info_enabled(bool enable)
{
    QWidget *frame = find_widget("boardInfoFrame");
    if (!frame)
        return;
    const ZorvUsbDeviceData *data = usb_model ? usb_model->usb_data_at(selectionModel()->currentIndex().row()) : nullptr;
    frame->setEnabled(enable && board_info_editable(data));
}

void CustomTreeView::set_row_hidden(int row, QModelIndex &parent, bool hide)
{
    setRowHidden(row, parent, hide);
}

// Works on the selection model directly, so the view's whole-row behaviour is not applied and the
// current index does not move. A negative row clears the selection.
void CustomTreeView::select(int row)
{
    if (row >= 0) {
        selectionModel()->select(usb_model->index(row, COLUMN_RECORD), QItemSelectionModel::Select);
        return;
    }
    selectionModel()->select(selectionModel()->currentIndex(),
                             QItemSelectionModel::Clear | QItemSelectionModel::Deselect);
}

void CustomTreeView::on_row_changed(QItemSelection selected, QItemSelection deselected)
{
    QLineEdit *node_edit = edit_named(kNodeEdit);
    const QList<QLineEdit *> edits = content_edits();
    QWidget *frame = find_widget("boardInfoFrame");
    QWidget *download = find_widget("downloadButton");

    // Removes the mark that on_text_edited left, since the edits are about to show another row or
    // nothing.
    const QString plain_style = parentWidget() ? parentWidget()->styleSheet() : QString();
    for (QLineEdit *edit : edits)
        if (edit)
            edit->setStyleSheet(plain_style);

    if (!deselected.indexes().isEmpty())
        log_message(LOG_LEVEL_DEBUG, __LINE__, __FILE__,
                    QStringLiteral("Row %1 deselected!").arg(deselected.indexes().first().row()));

    if (selected.indexes().isEmpty()) {
        if (node_edit)
            node_edit->clear();
        for (QLineEdit *edit : edits)
            if (edit)
                edit->clear();
        if (frame)
            frame->setEnabled(false);
        shown = QPersistentModelIndex();
        return;
    }

    const QModelIndex first = selected.indexes().first();
    const int row = first.row();
    ZorvUsbDeviceData *data = usb_model->usb_data_at(row);
    // A missing or disabled download button keeps the frame disabled whatever the record's stage.
    const bool enable = download && download->isEnabled() && board_info_editable(data);
    log_message(LOG_LEVEL_DEBUG, __LINE__, __FILE__, QStringLiteral("Row %1 selected!").arg(row));
    if (node_edit)
        node_edit->setText(data && data->device.node ? QString::fromUtf8(data->device.node) : QString());
    if (frame)
        frame->setEnabled(enable);

    const int version = data ? data->device.ptb_version : -1;
    // A negative offset means the version has no known place for the serial, and then nothing is
    // read from the record's table.
    const int serial_offset = ptb_serial_offset(version);
    if (data && serial_offset >= 0) {
        if (edits[0])
            edits[0]->setText(ptb_read_serial(data->ptb, serial_offset));
        for (int i = 0; i < ZorvUsbLayout::kMacCount; ++i)
            if (edits[i + 1])
                edits[i + 1]->setText(format_mac_address(data->ptb + ptb_mac_offset(version, i)));
    }
    // Set last: until here shown still names the row selected before.
    shown = QPersistentModelIndex(usb_model->index(row, COLUMN_RECORD));
}

// Writes into the record shown, so it must hear only the user's typing. QLineEdit::textChanged
// also fires for the setText calls of on_row_changed, made while shown still names the earlier
// row, and would put the new row's values into the old record.
void CustomTreeView::on_content_edited()
{
    auto *edit = qobject_cast<QLineEdit *>(sender());
    ZorvUsbDeviceData *data = shown_record();
    if (!edit || !data)
        return;
    const int version = data->device.ptb_version;
    const int serial_offset = ptb_serial_offset(version);
    if (serial_offset < 0)
        return;

    if (edit->objectName() == QLatin1String(kSerialEdit)) {
        uint8_t *serial = data->ptb + serial_offset;
        // The whole field is cleared first, so a shorter serial leaves no tail: "SN12" over
        // "SN98765" would otherwise read "SN12765".
        std::memset(serial, 0, ZorvUsbLayout::kSerialSize);
        // The edit admits 31 ASCII characters: the NUL always fits.
        const QByteArray bytes = edit->text().toLatin1().left(ZorvUsbLayout::kSerialSize - 1);
        std::memcpy(serial, bytes.constData(), size_t(bytes.size()));
        return;
    }
    for (int i = 0; i < ZorvUsbLayout::kMacCount; ++i) {
        if (edit->objectName() == QLatin1String(kMacEdits[i])) {
            // While the address is half typed, a text without six parts leaves the stored bytes
            // alone.
            parse_mac_address(data->ptb + ptb_mac_offset(version, i), edit->text());
            return;
        }
    }
}

void CustomTreeView::on_text_edited(QString)
{
    if (auto *edit = qobject_cast<QLineEdit *>(sender()))
        edit->setStyleSheet(QLatin1String(kEditedStyle));
}

void CustomTreeView::dragEnterEvent(QDragEnterEvent *event)
{
    event->acceptProposedAction();
}

// The base handler is not called: it would ask the model whether it can take the data, but the
// view handles the drop itself.
void CustomTreeView::dragMoveEvent(QDragMoveEvent *event)
{
    event->accept();
}

void CustomTreeView::dragLeaveEvent(QDragLeaveEvent *event)
{
    event->accept();
}

void CustomTreeView::dropEvent(QDropEvent *event)
{
    announce_dropped_files(this, event->mimeData());
}
