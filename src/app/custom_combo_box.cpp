#include "custom_combo_box.h"

#include "zorv_usb_setting.h"
#include "zorv_usb_utils.h"

#include <QAbstractItemView>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>
#include <QRegularExpression>
#include <QTextDocument>

namespace {

// Object names of the main form's widgets that these classes serve.
const char kChipFilterName[] = "chipFilterComboBox";
const char kBoardConfigName[] = "boardConfigComboBox";
const char kFirmwareName[] = "fileComboBox";

// A board configuration named as three dot-separated parts: bold green,
// bold light blue and bold magenta, with plain dots between.
const char kThreePartConfigHtml[] =
    "<span style=\"color:#2CC550; font-style: normal\"><b>%1</b></span>."
    "<span style=\"color:#45C1FF; font-style: normal\"><b>%2</b></span>."
    "<span style=\"color:#DD20E0; font-style: normal\"><b>%3</b></span>";
// Any other board configuration name: bold light blue and a bold dot.
const char kOtherConfigHtml[] = "<b><span style=\"color:#45C1FF\">%1</span>.</b>";
// A firmware path: plain folder, magenta base name, dark green suffix.
const char kFirmwareHtml[] =
    "%1/<span style=\"color:#DD20E0\">%2</span>.<span style=\"color:#006E29\">%3</span>";
// A build-output folder out/<name>/images shows <name> in dark green.
const char kBuildOutputPattern[] = "out/([^/]*)/images";
const char kBuildOutputHtml[] = "out/<span style=\"color:#006E29\">\\1</span>/images";

QStringList preset_names(const QString &board)
{
    ZorvUsbSetting setting;
    QStringList names;
    for (const ZorvUsbBoardPreset &preset : setting.get_board_preset_config_list(board))
        names.append(preset.name);
    return names;
}

} // namespace

CustomComboBox::CustomComboBox(QWidget *parent)
    : QComboBox(parent)
{
    setAcceptDrops(false);
    view()->installEventFilter(this);
    setItemDelegate(new CustomComboBoxDelegate(this));
}

bool CustomComboBox::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyRelease || watched != view())
        return QComboBox::eventFilter(watched, event);

    const int key = static_cast<QKeyEvent *>(event)->key();
    if (key != Qt::Key_Backspace && key != Qt::Key_Delete)
        return false;

    remove_entry(view()->currentIndex().row());
    return true;
}

void CustomComboBox::remove_entry(int row)
{
    const auto *chipFilter = qobject_cast<QComboBox *>(find_widget(kChipFilterName));
    const QWidget *boardConfig = find_widget(kBoardConfigName);
    const QWidget *firmware = find_widget(kFirmwareName);
    const QString board = chipFilter ? chipFilter->currentText() : QString();

    ZorvUsbSetting setting;
    if (this == firmware) {
        removeItem(row);
        setting.clean_firmware(board);
        for (int i = 0; i < count(); ++i)
            setting.set_firmware(board, itemText(i));
        // Cleaning the list also dropped its current index, which the
        // window saved when the removal moved the current entry.
        setting.set_current_firmware_index(board, currentIndex());
    } else if (this == boardConfig) {
        const QStringList presets = preset_names(board);
        if (row >= 0 && row < count() && presets.contains(itemText(row)))
            return;
        removeItem(row);
        setting.clean_board_config(board);
        for (int i = 0; i < count(); ++i) {
            if (!presets.contains(itemText(i)))
                setting.set_board_config(board, itemData(i).toString());
        }
        setting.set_current_board_config_index(board, currentIndex());
    }
}

CustomComboBoxDelegate::CustomComboBoxDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
    , document(new QTextDocument(this))
{
}

QString CustomComboBoxDelegate::rich_text(const QString &owner, const QString &text)
{
    if (owner == QLatin1String(kBoardConfigName)) {
        const QStringList parts = text.split(QLatin1Char('.'), Qt::KeepEmptyParts);
        if (parts.size() == 3)
            return QString::fromLatin1(kThreePartConfigHtml)
                .arg(parts[0].toHtmlEscaped(), parts[1].toHtmlEscaped(), parts[2].toHtmlEscaped());
        return QString::fromLatin1(kOtherConfigHtml).arg(text.toHtmlEscaped());
    }
    if (owner == QLatin1String(kFirmwareName)) {
        const QFileInfo file(text);
        QString folder = file.path().toHtmlEscaped();
        folder.replace(QRegularExpression(QString::fromLatin1(kBuildOutputPattern)),
                       QString::fromLatin1(kBuildOutputHtml));
        return QString::fromLatin1(kFirmwareHtml)
            .arg(folder, file.completeBaseName().toHtmlEscaped(), file.suffix().toHtmlEscaped());
    }
    return text.toHtmlEscaped();
}

void CustomComboBoxDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                   const QModelIndex &index) const
{
    if (option.state & QStyle::State_Selected)
        painter->fillRect(option.rect, option.palette.highlight());

    painter->save();

    // The delegate's parent is the box it serves.
    const QString owner = parent() ? parent()->objectName() : QString();
    const QString html = rich_text(owner, index.data(Qt::DisplayRole).toString());
    document->clear();
    document->setDefaultFont(option.font);
    document->setHtml(html);
    document->setDocumentMargin(0);
    const QSizeF size = document->size();

    const QRect &rect = option.rect;
    const int alignment = index.data(Qt::TextAlignmentRole).toInt();
    if (alignment & Qt::AlignVCenter)
        painter->translate(0, (rect.height() - size.height()) * 0.5);
    else if (alignment & Qt::AlignBottom)
        painter->translate(0, rect.height() - size.height());
    if (alignment & Qt::AlignRight)
        painter->translate(rect.width() - size.width(), 0);
    else if (alignment & Qt::AlignHCenter)
        painter->translate((rect.width() - size.width()) * 0.5, 0);

    // Drawn at the density of the device painted on, so that the list is as
    // sharp on a high-density screen as elsewhere.
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    QPixmap pixmap(rect.size() * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter pixmapPainter(&pixmap);
    document->drawContents(&pixmapPainter);
    pixmapPainter.end();
    painter->drawPixmap(rect, pixmap);

    painter->restore();
}
