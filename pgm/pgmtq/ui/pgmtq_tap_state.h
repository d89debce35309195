// PGMTQ_TAP_STATE: the picture of the TAP controller: the sixteen states in
// two columns, every transition as an arrow with its TMS value, and a
// legend. It marks the current and the target state; a click on a state
// asks the debugging tab for a "Goto State" to it (a double click runs it).
#pragma once

#include <QGraphicsScene>
#include <QList>
#include <QPixmap>
#include <QString>

class QGraphicsPixmapItem;
class QGraphicsItem;

class PGMTQ_TAP_STATE : public QGraphicsScene {
    Q_OBJECT

public:
    // The size of a state box, on which the arrow geometry relies.
    static constexpr int BOX_WIDTH = 88;
    static constexpr int BOX_HEIGHT = 20;
    // The kinds of arrow routes.
    enum ROUTE { DOWN, RIGHT, LEFT_SELF_LOOP, RIGHT_SELF_LOOP, LEFT_RETURN, RIGHT_RETURN, BOTTOM_RETURN };
    // Which image a state box shows.
    enum LOOK { IDLE, CURRENT, TARGET };

    explicit PGMTQ_TAP_STATE(QObject* parent = nullptr);
    ~PGMTQ_TAP_STATE() override;

    void show_tap_marking();
    void clear_tap_marking();

    // For the window and its tests.
    bool marking_enabled() const { return m_marking_enabled; }
    int current_state() const { return m_current_state; }
    int target_state() const { return m_target_state; }
    const QList<QGraphicsPixmapItem*>& state_items() const { return m_state_items; }
    const QList<QGraphicsPixmapItem*>& legend_items() const { return m_legend_items; }
    // The look of a state (0..15) or legend entry (16, 17), and whether its
    // name is drawn in white.
    LOOK look(int entry) const;
    bool white_name(int entry) const;

signals:
    void emit_update_chain_debugging(int command, int tap_state, QString clk, QString tdi, bool execute = true);

public slots:
    void update_tap_state(int current_state, int target_state);

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event) override;

private:
    void add_transitions(int state);
    void add_arrow(QGraphicsPixmapItem* box, ROUTE route, const QString& label, double a = 0, double b = 0,
                   double c = 0);
    void draw(int entry, LOOK look, bool white);
    bool click(QGraphicsSceneMouseEvent* event, bool execute);

    QList<QGraphicsPixmapItem*> m_state_items;
    QList<QGraphicsPixmapItem*> m_legend_items;
    QList<QPixmap> m_black_text_pixmaps;
    QList<QPixmap> m_white_text_pixmaps;
    QList<QGraphicsPixmapItem*> m_text_items;
    QPixmap m_box_pixmaps[3];
    LOOK m_looks[18] = {};
    bool m_white[18] = {};
    int m_current_state = 0;
    int m_target_state = 1;
    bool m_marking_enabled = false;
};
