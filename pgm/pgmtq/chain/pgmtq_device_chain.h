// PGMTQ_DEVICE_CHAIN: the picture of the JTAG chain (TDI, one icon per
// position with its name and instruction length, TDO), with one device
// made active for single commands (the others become padding).
#pragma once

#include <QGraphicsScene>
#include <QList>
#include <QRectF>
#include <QString>

#include "pgmtq_types.h"

class QAction;
class QGraphicsItem;
class QGraphicsPixmapItem;
class QMenu;

// Item data keys of the chain-position items.
enum PGMTQ_ITEM_DATA : int {
    PGMTQ_ITEM_POSITION = 256,   // position index, -1 for every other item
    PGMTQ_ITEM_IR_LENGTH = 257,  // instruction length, -1 when not known
    PGMTQ_ITEM_NON_DEVICE = 258,
    PGMTQ_ITEM_DUMMY = 259,
};

class PGMTQ_DEVICE_CHAIN : public QGraphicsScene {
    Q_OBJECT

public:
    explicit PGMTQ_DEVICE_CHAIN(QObject* parent = nullptr);
    ~PGMTQ_DEVICE_CHAIN() override;

    const QList<QGraphicsItem*>& chain_items() const { return m_chain_items; }
    double step() const { return m_step; }
    QRectF device_rect() const { return m_device_rect; }
    QRectF dummy_rect() const { return m_dummy_rect; }
    bool ir_lengths_known() const { return m_ir_lengths_known; }
    int active_index() const { return m_active_index; }
    // Sets the position the context menu acts on (as a click and the menu do).
    void set_selected_index(int index) { m_selected_index = index; }
    // Enables the menu's entries as the context menu would.
    void prepare_context_menu();
    bool activate_selected_enabled() const;
    bool activate_all_enabled() const;
    // Renders the scene into a PNG file; false when it cannot be written.
    // Writes the picture; false with the reason in *why when it cannot.
    bool save_png(const QString& path, QString* why = nullptr);

signals:
    void emit_update_global_padding(int header_ir, int header_dr, int trailer_ir, int trailer_dr);
    void emit_on_test_integrity();

public slots:
    void set_window_modified() {}
    void update_device_chain(PGMTQ_CHAIN_ERROR err, DWORD count, PJI_DEVICE* device_list, QString* devices_name);
    void on_change_scene();
    void update() {}
    void on_change_tab(int tab) { m_active_tab = tab; }
    void on_active_one_device();
    void on_active_all_device();
    void on_test_jtag_chain() { emit emit_on_test_integrity(); }

protected:
    void contextMenuEvent(QGraphicsSceneContextMenuEvent* event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;

private:
    void add_arrow(QGraphicsItem* parent, double x0, double y0, double length, int variant);
    void add_return_line(QGraphicsItem* parent, double x0, double y0, double h);
    void set_icon(QGraphicsItem* item, bool active);

    QMenu* m_context_menu;
    QAction* m_activate_selected_action;
    QAction* m_activate_all_action;
    QAction* m_test_chain_action;
    QList<QGraphicsItem*> m_chain_items;
    double m_step = 0;
    QRectF m_device_rect;
    QRectF m_dummy_rect;
    unsigned m_position_count = 0;
    int m_active_index = -1;
    int m_selected_index = 0;
    bool m_ir_lengths_known = false;
    int m_active_tab = 0;
    bool m_all_active = true;
};
