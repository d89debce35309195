// The TAP state diagram.
#include "pgmtq_tap_state.h"

#include <QGraphicsPixmapItem>
#include <QGraphicsPolygonItem>
#include <QGraphicsSceneMouseEvent>
#include <QPolygonF>

#include <vector>

#include "core_messages.h"
#include "pgmtq_msg.h"
#include "pgmtq_tables.h"

namespace {

// Builds the diagram once and afterwards only swaps images in it. The constructor places the
// sixteen boxes first and then gives each its arrows, because add_transitions takes its box out of
// m_state_items. Entries 0 to 15 are states and 16 and 17 the legend, and the text items, name
// images, looks and colours share that index. Later changes of look go through draw, called by
// show_tap_marking and clear_tap_marking. A click changes nothing here: it only emits a signal,
// and new states come in through update_tap_state.
constexpr const char TAP_STATE_SOURCE[] = "pgm/pgmtq/pgmtq_tap_state";

// Ignoring the aspect ratio gives each image exactly 88 by 20, the size that the arrow offsets and
// the click test build on.
QPixmap sized(const QString& resource)
{
    return QPixmap(resource).scaled(PGMTQ_TAP_STATE::BOX_WIDTH, PGMTQ_TAP_STATE::BOX_HEIGHT, Qt::IgnoreAspectRatio,
                                    Qt::SmoothTransformation);
}

// The name image of an entry: the sixteen states, then the two legend keys.
QString name_resource(int entry, bool white)
{
    const QString colour = white ? "_white.png" : "_black.png";
    // Entry 17 in black, for example, gives ":/icons/pgmtq_tap_legend_target_black.png".
    if (entry < 16) return ":/icons/pgmtq_tap_" + pgmtq_svf_state_names()[entry].toLower() + colour;
    return QString(":/icons/pgmtq_tap_legend_") + (entry == 16 ? "current" : "target") + colour;
}

// A closed outline that runs along the points and back, so that the
// polygon's brush fills only the line itself.
QPolygonF along_and_back(const std::vector<QPointF>& points)
{
    // Points A, B, C become A B C C B A. This encloses no area, so closing the polygon adds no
    // stray edge from the last point to the first.
    QPolygonF p;
    for (const QPointF& q : points) p << q;
    for (auto it = points.rbegin(); it != points.rend(); ++it) p << *it;
    return p;
}

// A head whose tip is at tip, pointing in direction (dx, dy) (a unit axis).
std::vector<QPointF> head(QPointF tip, int dx, int dy, double length, double barb)
{
    // Swapping dx and dy turns the barbs across the direction. A tip at (94, 55) pointing down
    // with 5 and 5 gives (99, 50), the tip, (89, 50) and the tip again.
    const QPointF back(tip.x() - dx * length, tip.y() - dy * length);
    const QPointF side(dy * barb, dx * barb);
    return {back + side, tip, back - side, tip};
}

}  // namespace

PGMTQ_TAP_STATE::PGMTQ_TAP_STATE(QObject* parent) : QGraphicsScene(parent)
{
    for (int e = 0; e < 18; ++e) m_black_text_pixmaps << sized(name_resource(e, false));
    for (int e = 0; e < 18; ++e) m_white_text_pixmaps << sized(name_resource(e, true));
    m_box_pixmaps[IDLE] = sized(":/icons/pgmtq_tap_idle_box.png");
    m_box_pixmaps[CURRENT] = sized(":/icons/pgmtq_tap_current_box.png");
    m_box_pixmaps[TARGET] = sized(":/icons/pgmtq_tap_target_box.png");

    double y = 20;
    for (int i = 0; i < 16; ++i) {
        const double x = i <= 8 ? 50 : 188;
        // The right column starts level with state 2 (20 + 2 * 35 = 90), so the straight RIGHT
        // arrow from 2 meets 9, and states 8 and 15 end level at 300.
        if (i == 9) y = 90;
        auto* box = new QGraphicsPixmapItem(m_box_pixmaps[IDLE]);
        // The offset moves the image but leaves the item's position at (0, 0), so children of the
        // box can use scene coordinates. With setPos the names and arrows would be shifted twice.
        box->setOffset(x, y);
        addItem(box);
        auto* text = new QGraphicsPixmapItem(m_black_text_pixmaps[i], box);
        text->setPos(x, y);
        m_text_items << text;
        m_state_items << box;
        y += 35;
    }
    for (int i = 0; i < 16; ++i) add_transitions(i);
    for (int k = 0; k < 2; ++k) {
        const double x = k == 0 ? 50 : 188;
        auto* box = new QGraphicsPixmapItem(m_box_pixmaps[IDLE]);
        box->setOffset(x, 362.5);
        addItem(box);
        auto* text = new QGraphicsPixmapItem(m_black_text_pixmaps[16 + k], box);
        text->setPos(x, 362.5);
        // Appended after the sixteen state names, so that draw finds the legend names at 16 and
        // 17.
        m_text_items << text;
        m_legend_items << box;
    }
}

PGMTQ_TAP_STATE::~PGMTQ_TAP_STATE() = default;

void PGMTQ_TAP_STATE::add_transitions(int s)
{
    MSG_ASSERT(s >= 0 && s < 16, PGMTQ_MODULE, TAP_STATE_SOURCE);
    QGraphicsPixmapItem* b = m_state_items[s];
    switch (s) {
    case 0: add_arrow(b, DOWN, "0"); add_arrow(b, LEFT_SELF_LOOP, "1"); break;
    case 1: add_arrow(b, RIGHT_SELF_LOOP, "0"); add_arrow(b, DOWN, "1"); break;
    case 2: add_arrow(b, DOWN, "0"); add_arrow(b, RIGHT, "1"); break;
    // Rows are 35 apart: 70 down skips one state and ends at 5 or 12.
    case 3: case 10: add_arrow(b, DOWN, "0"); add_arrow(b, LEFT_RETURN, "1", 10, 70); break;
    case 4: case 6: case 11: case 13: add_arrow(b, RIGHT_SELF_LOOP, "0"); add_arrow(b, DOWN, "1"); break;
    case 5: case 12: add_arrow(b, DOWN, "0"); add_arrow(b, RIGHT_RETURN, "1", 20, 105, 0); break;
    // 105 up is three rows, from 7 back to 4 or from 14 back to 11.
    case 7: case 14: add_arrow(b, LEFT_RETURN, "0", 20, -105); add_arrow(b, DOWN, "1"); break;
    case 8:
        // From Y = 300 the tip is at 300 + 20 - 255 = 65, the middle of state 1; with 220 it is at
        // 100, the middle of state 2.
        add_arrow(b, BOTTOM_RETURN, "0", 40, 255, 10);
        add_arrow(b, BOTTOM_RETURN, "1", 30, 220, -10);
        break;
    // The 138 carries the tip from the right edge of state 9 across to the right edge of state 0,
    // two rows up.
    case 9: add_arrow(b, DOWN, "0"); add_arrow(b, RIGHT_RETURN, "1", 20, -70, 138); break;
    case 15:
        // With a = 0 the line has no head: it runs left until it joins the line of state 8 with
        // the same value.
        add_arrow(b, BOTTOM_RETURN, "0", 0, 0, 10);
        add_arrow(b, BOTTOM_RETURN, "1", 0, 0, -10);
        break;
    default:
        MSG_INTERNAL_ERROR::report("Invalid State", PGMTQ_MODULE, TAP_STATE_SOURCE, __LINE__);
    }
}

void PGMTQ_TAP_STATE::add_arrow(QGraphicsPixmapItem* box, ROUTE route, const QString& label, double a, double b,
                                double c)
{
    MSG_ASSERT(label == "0" || label == "1", PGMTQ_MODULE, TAP_STATE_SOURCE);
    const QRectF r = box->sceneBoundingRect();
    const double X = r.x(), Y = r.y(), W = r.width(), H = r.height();
    std::vector<QPointF> line;
    std::vector<QPointF> tip;
    QPointF at;
    switch (route) {
    case DOWN:
        line = {{X + W / 2, Y + 20}, {X + W / 2, Y + 30}};
        tip = head({X + W / 2, Y + 35}, 0, 1, 5, 5);
        at = {X + W / 2 + 2, Y + 18};
        break;
    case RIGHT:
        line = {{X + 88, Y + 10}, {X + 133, Y + 10}};
        tip = head({X + 138, Y + 10}, 1, 0, 5, 5);
        at = {X + 88, Y - 7};
        break;
    case LEFT_SELF_LOOP:
        line = {{X + 2, Y + 20}, {X + 2, Y + 24}, {X - 12, Y + 24}, {X - 16, Y + 20},
                {X - 16, Y},     {X - 12, Y - 4}, {X + 2, Y - 4},   {X + 2, Y - 4}};
        tip = head({X + 2, Y}, 0, 1, 4, 4);
        at = {X - 18, Y};
        break;
    case RIGHT_SELF_LOOP:
        line = {{X + 86, Y + 20}, {X + 86, Y + 24}, {X + 100, Y + 24}, {X + 104, Y + 20},
                {X + 104, Y},     {X + 100, Y - 4}, {X + 86, Y - 4}};
        tip = head({X + 86, Y}, 0, 1, 4, 4);
        at = {X + 86, Y};
        break;
    case LEFT_RETURN:
        line = {{X, Y + H / 2}, {X - a, Y + H / 2}, {X - a, Y + H / 2 + b}, {X - 4, Y + H / 2 + b}};
        tip = head({X, Y + H / 2 + b}, 1, 0, 4, 4);
        at = {X - 20, Y + H / 2 - 17};
        break;
    case RIGHT_RETURN:
        line = {{X + 88, Y + H / 2}, {X + 88 + a, Y + H / 2}, {X + 88 + a, Y + H / 2 + b},
                {X + 88 - c + 4, Y + H / 2 + b}};
        tip = head({X + 88 - c, Y + H / 2 + b}, -1, 0, 4, 4);
        at = {X + 88, Y + H / 2 - 17};
        break;
    case BOTTOM_RETURN: {
        const double x0 = X + W / 2 + c;
        const double low = Y + 20 + (c < 0 ? 15 : 20);
        if (a != 0) {
            line = {{x0, Y + 20}, {x0, low}, {X - a, low}, {X - a, Y + 20 - b}, {X - 4, Y + 20 - b}};
            tip = head({X, Y + 20 - b}, 1, 0, 4, 4);
        } else {
            line = {{x0, Y + 20}, {x0, low}, {X - 128, low}};
        }
        at = {x0 - (c < 0 ? 20 : 0), Y + 20};
        break;
    }
    default:
        MSG_INTERNAL_ERROR::report("Invalid State", PGMTQ_MODULE, TAP_STATE_SOURCE, __LINE__);
    }
    // The head continues the shaft as one outline; an empty tip adds nothing.
    line.insert(line.end(), tip.begin(), tip.end());
    auto* arrow = new QGraphicsPolygonItem(along_and_back(line), box);
    arrow->setBrush(Qt::black);
    auto* text = new QGraphicsPixmapItem(QPixmap(":/icons/pgmtq_tap_label_" + label + ".png"));
    text->setPos(at);
    addItem(text);
}

// The entry must be 0 to 17, as it is not checked here. LOOK doubles as the index into
// m_box_pixmaps.
void PGMTQ_TAP_STATE::draw(int entry, LOOK look, bool white)
{
    QGraphicsPixmapItem* box = entry < 16 ? m_state_items[entry] : m_legend_items[entry - 16];
    box->setPixmap(m_box_pixmaps[look]);
    m_text_items[entry]->setPixmap(white ? m_white_text_pixmaps[entry] : m_black_text_pixmaps[entry]);
    m_looks[entry] = look;
    m_white[entry] = white;
}

PGMTQ_TAP_STATE::LOOK PGMTQ_TAP_STATE::look(int entry) const
{
    return entry >= 0 && entry < 18 ? m_looks[entry] : IDLE;
}

bool PGMTQ_TAP_STATE::white_name(int entry) const
{
    return entry >= 0 && entry < 18 && m_white[entry];
}

void PGMTQ_TAP_STATE::show_tap_marking()
{
    m_marking_enabled = true;
    for (int i = 0; i < 16; ++i) {
        // The current state is tested first, so it wins when both states are the same. Redrawing
        // all sixteen also removes the marks of the previous states.
        if (i == m_current_state)
            draw(i, CURRENT, true);
        else if (i == m_target_state)
            draw(i, TARGET, false);
        else
            draw(i, IDLE, false);
    }
    draw(16, CURRENT, true);
    draw(17, TARGET, false);
}

void PGMTQ_TAP_STATE::clear_tap_marking()
{
    m_marking_enabled = false;
    for (int e = 0; e < 18; ++e) draw(e, IDLE, false);
}

void PGMTQ_TAP_STATE::update_tap_state(int current_state, int target_state)
{
    // Stored even while marking is off, so that the next show_tap_marking draws the latest states.
    m_current_state = current_state;
    m_target_state = target_state;
    if (m_marking_enabled) show_tap_marking();
}

bool PGMTQ_TAP_STATE::click(QGraphicsSceneMouseEvent* event, bool execute)
{
    // False hands the event on to QGraphicsScene. A left click with marking on counts as handled
    // even when it hits no box.
    if (event->button() != Qt::LeftButton || !m_marking_enabled) return false;
    const QPointF p = event->scenePos();
    for (int i = 0; i < m_state_items.size(); ++i) {
        const QRectF r = m_state_items[i]->sceneBoundingRect();
        // The edges belong to the box: x = 138 still hits the left column. Boxes never overlap, so
        // the first hit is the only one.
        if (p.x() >= r.left() && p.x() <= r.right() && p.y() >= r.top() && p.y() <= r.bottom()) {
            emit emit_update_chain_debugging(3, i, QString(), QString(), execute);
            break;
        }
    }
    return true;
}

void PGMTQ_TAP_STATE::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    if (!click(event, false)) QGraphicsScene::mousePressEvent(event);
}

void PGMTQ_TAP_STATE::mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event)
{
    // Qt delivers a press before the double click, so the state is first selected and then run.
    if (!click(event, true)) QGraphicsScene::mouseDoubleClickEvent(event);
}
