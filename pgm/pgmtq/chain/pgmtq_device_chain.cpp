// The device chain picture.
#include "pgmtq_device_chain.h"

#include <QAction>
#include <QBrush>
#include <QBuffer>
#include <QFileInfo>
#include <QDir>
#include <QGraphicsPixmapItem>
#include <QGraphicsPolygonItem>
#include <QGraphicsSceneContextMenuEvent>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsTextItem>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPolygonF>

#include <cerrno>
#include <cstring>
#include <memory>

#include "core_fileio_input.h"
#include "core_general.h"
#include "core_messages.h"
#include "pgmio_device_export.h"
#include "pgmtq_manager.h"
#include "pgmtq_msg.h"

namespace {

constexpr const char DEVICE_CHAIN_SOURCE[] = "pgm/pgmtq/pgmtq_device_chain";
const char* const DEVICE_ICON = ":/icons/pgmtq_device_icon.png";
const char* const NON_DEVICE_ICON = ":/icons/pgmtq_non_device_icon.png";
const char* const ACTIVE_DEVICE_ICON = ":/icons/pgmtq_active_device_icon.png";
const char* const ACTIVE_NON_DEVICE_ICON = ":/icons/pgmtq_active_non_device_icon.png";
const char* const DUMMY_ICON = ":/icons/pgmtq_dummy_tap.png";
const char* const VCC_ICON = ":/icons/pgmtq_vcc_icon.png";
const char* const GND_ICON = ":/icons/pgmtq_gnd_icon.png";

enum ARROW_VARIANT { ARROW_PLAIN, ARROW_VCC, ARROW_GND };

// Position -1 marks decoration, while chain icons carry their index there. The parent item owns
// the text.
QGraphicsTextItem* add_text(QGraphicsItem* parent, const QString& text)
{
    auto* item = new QGraphicsTextItem(text, parent);
    item->setData(PGMTQ_ITEM_POSITION, -1);
    return item;
}

}  // namespace

// Measures the icons once and sets up the context menu. The dummy icon must be the smaller one,
// because the layout centres it on the device row and moves later icons left by the difference in
// width.
PGMTQ_DEVICE_CHAIN::PGMTQ_DEVICE_CHAIN(QObject* parent) : QGraphicsScene(parent)
{
    std::unique_ptr<QGraphicsPixmapItem> device(new QGraphicsPixmapItem(QPixmap(DEVICE_ICON)));
    std::unique_ptr<QGraphicsPixmapItem> dummy(new QGraphicsPixmapItem(QPixmap(DUMMY_ICON)));
    MSG_ASSERT(device != nullptr && dummy != nullptr, PGMTQ_MODULE, DEVICE_CHAIN_SOURCE);
    m_device_rect = device->boundingRect();
    m_dummy_rect = dummy->boundingRect();
    MSG_ASSERT(m_device_rect.width() > m_dummy_rect.width(), PGMTQ_MODULE, DEVICE_CHAIN_SOURCE);
    MSG_ASSERT(m_device_rect.height() > m_dummy_rect.height(), PGMTQ_MODULE, DEVICE_CHAIN_SOURCE);
    // The 45 is the gap between neighbours: 5 free, an arrow 35 long, and 5 free again.
    m_step = m_device_rect.width() + 45;
    // A scene is no widget and cannot be the menu's parent, so the destructor deletes the menu;
    // the actions belong to the scene.
    m_context_menu = new QMenu();
    m_activate_selected_action = new QAction("Activate selected device", this);
    m_activate_all_action = new QAction("Activate all devices", this);
    m_test_chain_action = new QAction("Test JTAG Chain", this);
    m_context_menu->addAction(m_activate_selected_action);
    m_context_menu->addAction(m_activate_all_action);
    m_context_menu->addSeparator();
    m_context_menu->addAction(m_test_chain_action);
    connect(this, &QGraphicsScene::sceneRectChanged, this, &PGMTQ_DEVICE_CHAIN::on_change_scene);
    connect(m_activate_selected_action, &QAction::triggered, this, &PGMTQ_DEVICE_CHAIN::on_active_one_device);
    connect(m_activate_all_action, &QAction::triggered, this, &PGMTQ_DEVICE_CHAIN::on_active_all_device);
    connect(m_test_chain_action, &QAction::triggered, this, &PGMTQ_DEVICE_CHAIN::on_test_jtag_chain);
}

PGMTQ_DEVICE_CHAIN::~PGMTQ_DEVICE_CHAIN()
{
    delete m_context_menu;
    m_chain_items.clear();
    clear();
}

// Draws a wire from x0 whose arrowhead ends at x0 + length. The outline runs along the wire, round
// the head and back on itself, so the shaft stays a thin line while the head is filled.
void PGMTQ_DEVICE_CHAIN::add_arrow(QGraphicsItem* parent, double x0, double y0, double length, int variant)
{
    QPolygonF line;
    const double tip = x0 + length;
    line << QPointF(x0, y0) << QPointF(tip - 5, y0) << QPointF(tip - 5, y0 - 5) << QPointF(tip, y0)
         << QPointF(tip - 5, y0 + 5) << QPointF(tip - 5, y0) << QPointF(x0, y0);
    auto* wire = new QGraphicsPolygonItem(line, parent);
    wire->setBrush(QBrush(Qt::black, Qt::SolidPattern));
    wire->setData(PGMTQ_ITEM_POSITION, -1);
    if (variant != ARROW_PLAIN) {
        auto* icon = new QGraphicsPixmapItem(QPixmap(variant == ARROW_VCC ? VCC_ICON : GND_ICON), parent);
        icon->setOffset(x0 + length / 2, y0 - 16);
        icon->setData(PGMTQ_ITEM_POSITION, -1);
    }
}

// Leads 30 to the right, down by h and back to an arrowhead with its tip at x = 5, then retraces
// the way. The 5 and 10 are scene coordinates, which works because the parent icon stays at
// position 0,0.
void PGMTQ_DEVICE_CHAIN::add_return_line(QGraphicsItem* parent, double x0, double y0, double h)
{
    QPolygonF line;
    line << QPointF(x0, y0) << QPointF(x0 + 30, y0) << QPointF(x0 + 30, y0 + h) << QPointF(10, y0 + h)
         << QPointF(10, y0 + h - 5) << QPointF(5, y0 + h) << QPointF(10, y0 + h + 5) << QPointF(10, y0 + h)
         << QPointF(x0 + 30, y0 + h) << QPointF(x0 + 30, y0) << QPointF(x0, y0);
    auto* wire = new QGraphicsPolygonItem(line, parent);
    wire->setBrush(QBrush(Qt::black, Qt::SolidPattern));
    wire->setData(PGMTQ_ITEM_POSITION, -1);
}

// Rebuilds the whole picture, with entry 0 next to TDI and the last one next to TDO. A null
// device_list leaves an empty scene. devices_name is optional and changes just the label, since
// the lookup is done with the name from the list. Wires and texts are children of an icon, so they
// are added and destroyed with it.
void PGMTQ_DEVICE_CHAIN::update_device_chain(PGMTQ_CHAIN_ERROR err, DWORD count, PJI_DEVICE* device_list,
                                             QString* devices_name)
{
    // clear() destroys the items this list points to, so the list is emptied first.
    m_chain_items.clear();
    clear();
    if (device_list == nullptr) count = 0;
    m_position_count = count;
    // A single length of 0 makes all of them count as unknown, since the padding sums of
    // on_active_one_device need each one.
    m_ir_lengths_known = err == PGMTQ_CHAIN_READ && count > 0;
    for (DWORD i = 0; i < count; ++i)
        if (device_list[i].instruction_length == 0) m_ir_lengths_known = false;
    bool any_dummy = false;
    const double dw = m_device_rect.width(), dh = m_device_rect.height();
    DWORD dummies = 0;
    for (DWORD i = 0; i < count; ++i) {
        const PJI_DEVICE& d = device_list[i];
        const bool dummy = pgmtq_is_dummy_bit(d);
        std::string name = d.device_name ? d.device_name : "";
        const DIZ_IVOICE* device = nullptr;
        // An entry without a name gets one derived from its ID. The temporary list is freed at the
        // end of the block, after name has taken its copy.
        if (name.empty()) {
            std::unique_ptr<PJI_DEVICE[]> named(pgmtq_devices_from_idcodes(1, &d.device_id));
            name = named[0].device_name ? named[0].device_name : "";
            device = DIZ_IVOICE_INDEX::lookup_device(name);
        } else if (!dummy) {
            if (pgmtq_is_device_name_multiple(name)) name = pgmtq_reduce_device_name(name);
            device = DIZ_IVOICE_INDEX::lookup_device(name);
            if (devices_name != nullptr) name = devices_name[i].toStdString();
        }
        gen_ascii_toupper(name);

        // Each dummy in front pulls this icon left by the width it saves. If a device were 100
        // wide and a dummy 20, m_step would be 145, and item 2 behind one dummy would start at 290
        // + 75 - 80 = 285, which is 45 past the dummy's end at 240.
        const double shift = static_cast<double>(dummies) * (dw - m_dummy_rect.width());
        const double x = static_cast<double>(i) * m_step + 75 - shift;
        const double y = dummy ? (dh - m_dummy_rect.height()) / 2 + 25 : 25;
        const double wire_x = i == 0 ? 5 : static_cast<double>(i) * m_step + 35 - shift;
        const double wire_y = dh / 2 + 25;

        auto* icon = new QGraphicsPixmapItem();
        // The offset moves the pixmap while the item itself stays at 0,0. Child wires and texts
        // can therefore use scene coordinates, and mousePressEvent can compare the offset with the
        // click directly.
        icon->setOffset(x, y);
        icon->setData(PGMTQ_ITEM_POSITION, static_cast<int>(i));
        if (dummy) {
            icon->setPixmap(QPixmap(DUMMY_ICON));
            icon->setData(PGMTQ_ITEM_NON_DEVICE, true);
            icon->setData(PGMTQ_ITEM_DUMMY, true);
            any_dummy = true;
        } else {
            const bool is_device = device != nullptr && static_cast<int>(device->get_user_family_type()) != 73;
            icon->setPixmap(QPixmap(is_device ? ACTIVE_DEVICE_ICON : ACTIVE_NON_DEVICE_ICON));
            icon->setData(PGMTQ_ITEM_NON_DEVICE, !is_device);
            icon->setData(PGMTQ_ITEM_DUMMY, false);
            // Dummies stay unselectable, so a click cannot choose one as the active device.
            icon->setFlag(QGraphicsItem::ItemIsSelectable, true);
        }
        // The -1 does not reach the padding sums through the menu, because prepare_context_menu
        // disables activation while the lengths are unknown.
        icon->setData(PGMTQ_ITEM_IR_LENGTH, m_ir_lengths_known ? static_cast<int>(d.instruction_length) : -1);
        if (!dummy) {
            QGraphicsTextItem* label = add_text(icon, QString::fromStdString(name));
            label->setPos(x + (dw - label->boundingRect().width()) / 2, 0);
            if (m_ir_lengths_known) {
                QGraphicsTextItem* ir = add_text(icon, QString::number(d.instruction_length));
                ir->setPos(x + (dw - ir->boundingRect().width()) / 2, y + 25);
            }
        }
        // Later icons get the short arrow from their neighbour. The first gets the TDI wire, from
        // 5 to 70, with a VCC or GND mark if TDI is stuck; for results not named here it has no
        // wire.
        if (i > 0) {
            add_arrow(icon, wire_x, wire_y, 35, ARROW_PLAIN);
        } else if (err == PGMTQ_CHAIN_READ || err == PGMTQ_CHAIN_CONSISTENT || err == PGMTQ_CHAIN_UNCERTAIN ||
                   err == PGMTQ_CHAIN_TDI_HIGH || err == PGMTQ_CHAIN_TDI_LOW) {
            const int variant = err == PGMTQ_CHAIN_TDI_HIGH  ? ARROW_VCC
                                : err == PGMTQ_CHAIN_TDI_LOW ? ARROW_GND
                                                             : ARROW_PLAIN;
            add_arrow(icon, 5, wire_y, 65, variant);
            QGraphicsTextItem* tdi = add_text(icon, tr("TDI"));
            const QRectF r = tdi->boundingRect();
            tdi->setPos(5 + (65 - r.width()) / 2 - (variant == ARROW_VCC ? 24 : 0), wire_y - r.height());
        }
        // The last icon carries the way back to TDO, drawn dh below the wires. If there was a
        // dummy, a key to its icon goes to the right; it is not in m_chain_items, so clicks and
        // activation pass it by.
        if (i + 1 == count) {
            const double right = x + (dummy ? m_dummy_rect.width() : dw);
            add_return_line(icon, right + 5, wire_y, dh);
            QGraphicsTextItem* tdo = add_text(icon, tr("TDO"));
            const QRectF r = tdo->boundingRect();
            tdo->setPos(5 + (65 - r.width()) / 2, wire_y + dh - r.height());
            if (any_dummy) {
                auto* key = new QGraphicsPixmapItem(QPixmap(DUMMY_ICON));
                key->setOffset(right + 50, 6);
                key->setData(PGMTQ_ITEM_POSITION, -1);
                QGraphicsTextItem* text = add_text(key, tr("1-Bit Tap"));
                text->setPos(right + 50 + m_dummy_rect.width(), 0);
                addItem(key);
            }
        }
        addItem(icon);
        m_chain_items.append(icon);
        if (dummy) ++dummies;
    }
    on_change_scene();
}

// Ties the scene rectangle to the number of devices: three with a step of 145 give 580 by 145.
// setSceneRect emits sceneRectChanged, which calls this again, and the comparison ends that loop.
void PGMTQ_DEVICE_CHAIN::on_change_scene()
{
    const QRectF wanted(0, 0, (m_position_count + 1) * m_step, m_step);
    if (sceneRect() != wanted) setSceneRect(wanted);
}

// The item must come from m_chain_items, which holds pixmap items. Callers leave out dummies,
// whose icon would otherwise turn into a device icon.
void PGMTQ_DEVICE_CHAIN::set_icon(QGraphicsItem* item, bool active)
{
    auto* pixmap = static_cast<QGraphicsPixmapItem*>(item);
    const bool non_device = item->data(PGMTQ_ITEM_NON_DEVICE).toBool();
    if (active)
        pixmap->setPixmap(QPixmap(non_device ? ACTIVE_NON_DEVICE_ICON : ACTIVE_DEVICE_ICON));
    else
        pixmap->setPixmap(QPixmap(non_device ? NON_DEVICE_ICON : DEVICE_ICON));
}

// Makes the selected device the active one and sends the padding around it: items after it,
// towards TDO, are the header, those before it the trailer. Each adds its IR length and one DR
// bit, for its bypass register; dummies count as well. With IR lengths 10, 5, 4, 8 and index 1
// active, the header is 12 and 2, the trailer 10 and 1.
void PGMTQ_DEVICE_CHAIN::on_active_one_device()
{
    m_all_active = false;
    m_active_index = m_selected_index;
    int header_ir = 0, header_dr = 0, trailer_ir = 0, trailer_dr = 0;
    for (int i = 0; i < m_chain_items.size(); ++i) {
        QGraphicsItem* item = m_chain_items[i];
        const bool is_dummy = item->data(PGMTQ_ITEM_DUMMY).toBool();
        const int ir = item->data(PGMTQ_ITEM_IR_LENGTH).toInt();
        if (i < m_active_index) {
            trailer_ir += ir;
            trailer_dr += 1;
        } else if (i > m_active_index) {
            header_ir += ir;
            header_dr += 1;
        }
        if (i == m_active_index) {
            MSG_ASSERT(!is_dummy, PGMTQ_MODULE, DEVICE_CHAIN_SOURCE);
            set_icon(item, true);
        } else if (!is_dummy) {
            set_icon(item, false);
        }
    }
    emit emit_update_global_padding(header_ir, header_dr, trailer_ir, trailer_dr);
}

// With all devices active there is nothing to pad. Index -1 matches no device, so
// prepare_context_menu lets whichever one is selected be activated next.
void PGMTQ_DEVICE_CHAIN::on_active_all_device()
{
    m_all_active = true;
    m_active_index = -1;
    for (QGraphicsItem* item : m_chain_items)
        if (!item->data(PGMTQ_ITEM_DUMMY).toBool()) set_icon(item, true);
    emit emit_update_global_padding(0, 0, 0, 0);
}

// Sets the actions from the current selection. Activation needs known IR lengths, tab 1 and at
// least two items, since a single device has no neighbours to pad.
void PGMTQ_DEVICE_CHAIN::prepare_context_menu()
{
    if (m_ir_lengths_known && m_active_tab == 1 && m_chain_items.size() > 1) {
        m_selected_index = 0;
        const QList<QGraphicsItem*> selected = selectedItems();
        const int selected_size = selected.size();
        // mousePressEvent deselects every icon except the clicked one, so a larger selection would
        // mean a broken state.
        MSG_ASSERT(selected_size == 0 || selected_size == 1, PGMTQ_MODULE, DEVICE_CHAIN_SOURCE);
        if (selected_size == 0) {
            m_activate_selected_action->setEnabled(false);
            m_activate_all_action->setEnabled(!m_all_active);
        } else {
            m_selected_index = selected[0]->data(PGMTQ_ITEM_POSITION).toInt();
            m_activate_selected_action->setEnabled(m_selected_index != m_active_index);
            m_activate_all_action->setEnabled(m_selected_index == m_active_index && !m_all_active);
        }
    } else {
        m_activate_selected_action->setEnabled(false);
        m_activate_all_action->setEnabled(false);
    }
    m_test_chain_action->setEnabled(true);
}

bool PGMTQ_DEVICE_CHAIN::activate_selected_enabled() const
{
    return m_activate_selected_action->isEnabled();
}

bool PGMTQ_DEVICE_CHAIN::activate_all_enabled() const
{
    return m_activate_all_action->isEnabled();
}

void PGMTQ_DEVICE_CHAIN::contextMenuEvent(QGraphicsSceneContextMenuEvent* event)
{
    prepare_context_menu();
    m_context_menu->exec(event->screenPos());
}

// Handles selection without the base class: a click on a device toggles it and clears the others,
// and a click elsewhere clears all. Other buttons return first, so a right click keeps the
// selection for the context menu.
void PGMTQ_DEVICE_CHAIN::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || m_chain_items.isEmpty()) return;
    for (QGraphicsItem* item : m_chain_items) {
        auto* pixmap = static_cast<QGraphicsPixmapItem*>(item);
        const QRectF rect(pixmap->offset(), pixmap->pixmap().size());
        if (rect.contains(event->scenePos()) && (item->flags() & QGraphicsItem::ItemIsSelectable))
            item->setSelected(!item->isSelected());
        else
            item->setSelected(false);
    }
}

bool PGMTQ_DEVICE_CHAIN::save_png(const QString& path, QString* why)
{
    // The whole drawing: the return line reaches below the scene rectangle.
    const QRectF rect = sceneRect().united(itemsBoundingRect()).adjusted(0, 0, 2, 2);
    // An image of zero size cannot be painted on, hence at least 1 by 1.
    QImage image(rect.size().toSize().expandedTo(QSize(1, 1)), QImage::Format_ARGB32);
    image.fill(Qt::white);
    {
        // The painter has to finish before the image is encoded, so it lives in its own block.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        render(&painter, QRectF(QPointF(0, 0), rect.size()), rect);
    }
    // Lets each failure return in one step; why may be null if the caller does not want the
    // reason.
    const auto fail = [why](const QString& reason) {
        if (why) *why = reason;
        return false;
    };
    // Mended: a missing folder was created; it is an error naming the cause.
    const QFileInfo info(path);
    if (!info.absoluteDir().exists()) return fail(QString::fromLocal8Bit(std::strerror(ENOENT)));
    // Encoded in memory, then written through a temporary file that is
    // renamed at the end and removed on a failure or a stop signal: no partial
    // picture is left, and a full disk is named as such.
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "PNG")) return fail("the picture cannot be encoded");
    }
    std::string error;
    if (!fio_write_whole_file(path.toStdString(), bytes.constData(), static_cast<std::size_t>(bytes.size()), &error)) {
        // Keeps just the cause behind the last quote and colon: "cannot write 'a.png': No space
        // left" becomes "No space left". A text without that mark is passed on whole.
        const std::size_t at = error.rfind("': ");
        return fail(QString::fromStdString(at == std::string::npos ? error : error.substr(at + 3)));
    }
    return true;
}
