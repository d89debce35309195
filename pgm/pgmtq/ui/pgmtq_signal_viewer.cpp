// The signal debugger's drawing: names and waveforms.
#include <QGraphicsPathItem>
#include <QGraphicsSimpleTextItem>
#include <QPainterPath>
#include <QPen>

#include "pgmtq_msg.h"
#include "pgmtq_signal_debugging.h"

namespace {
// Draws names and waveforms into two separate scenes that have to line up row by row. Both walk
// the devices in the same order and spend one row of 30 units plus a gap of 3 on each device and
// each signal, so their heights match too. Each draw clears its scene first and rebuilds it from
// the devices passed in.
constexpr const char SIGNAL_VIEWER_SOURCE[] = "pgm/pgmtq/pgmtq_signal_viewer";

// Alternates by position in the vector, not by device->index, so names and waveforms of one device
// share a colour.
const QColor& device_colour(std::size_t d)
{
    return d % 2 == 0 ? pgmtq_colour_red() : pgmtq_colour_white();
}
}  // namespace

void PGMTQ_SIGNAL_TEXT_SCENE::draw_names(const PGMTQ_DEBUG_DEVICES& devices)
{
    clear();
    int row = 0;
    int items = 0;
    double widest = 0;
    const auto add = [&](const QString& text, const QColor& colour) {
        ++row;
        ++items;
        auto* item = addSimpleText(tr(text.toUtf8().constData()));
        item->setBrush(colour);
        // Both counters are already raised here: the first device lands at y 33, its first signal
        // at 66.
        item->setPos(0, 30.0 * row + 3.0 * items);
        widest = std::max(widest, item->boundingRect().width());
    };
    for (std::size_t d = 0; d < devices.size(); ++d) {
        const PGMTQ_DEBUG_DEVICE* device = devices[d].get();
        MSG_ASSERT(device->debug_signals.size(), PGMTQ_MODULE, SIGNAL_VIEWER_SOURCE);
        add(QString::asprintf("Device #%d", static_cast<int>(device->index) + 1), device_colour(d));
        for (const auto& signal : device->debug_signals) {
            MSG_ASSERT(signal->name.size(), PGMTQ_MODULE, SIGNAL_VIEWER_SOURCE);
            MSG_ASSERT(signal->width > 0 && signal->width <= 32, PGMTQ_MODULE, SIGNAL_VIEWER_SOURCE);
            MSG_ASSERT(signal->datas.size() == 0, PGMTQ_MODULE, SIGNAL_VIEWER_SOURCE);
            add(QString::asprintf("   %s", signal->name.c_str()), device_colour(d));
        }
    }
    m_text_width = 1.5 * widest;
    m_height = (row + 3) * 30.0 + 3.0 * items;
    setSceneRect(0, 0, widest + 5, m_height);
    invalidate(sceneRect(), QGraphicsScene::AllLayers);
}

// x starts one step in, so the first sample is two steps wide: {1, 0} with step 10 gives (0,0),
// (20,0), (20,20), (30,20). A vertical edge is added only where the level changes, and any nonzero
// value counts as level 1.
QPainterPath PGMTQ_SIGNAL_SCENE::waveform(const std::vector<std::uint32_t>& datas, int step)
{
    MSG_ASSERT(datas.size(), PGMTQ_MODULE, SIGNAL_VIEWER_SOURCE);
    const auto level = [](std::uint32_t v) { return v != 0 ? 0.0 : 20.0; };
    QPainterPath path(QPointF(0, level(datas[0])));
    double x = step;
    double previous = level(datas[0]);
    for (std::uint32_t v : datas) {
        const double y = level(v);
        if (y != previous) path.lineTo(x, y);
        x += step;
        path.lineTo(x, y);
        previous = y;
    }
    return path;
}

void PGMTQ_SIGNAL_SCENE::draw_signals(const PGMTQ_DEBUG_DEVICES& devices, int step)
{
    clear();
    m_offset = 0;
    int rows = 0;
    std::size_t samples = 0;
    for (std::size_t d = 0; d < devices.size(); ++d) {
        m_offset += 3;
        ++rows;
        for (const auto& signal : devices[d]->debug_signals) {
            MSG_ASSERT(signal->name.size(), PGMTQ_MODULE, SIGNAL_VIEWER_SOURCE);
            MSG_ASSERT(signal->width > 0 && signal->width <= 32, PGMTQ_MODULE, SIGNAL_VIEWER_SOURCE);
            MSG_ASSERT(signal->datas.size() > 0, PGMTQ_MODULE, SIGNAL_VIEWER_SOURCE);
            MSG_ASSERT(samples == 0 || samples == signal->datas.size(), PGMTQ_MODULE, SIGNAL_VIEWER_SOURCE);
            samples = signal->datas.size();
            // A wider signal gets no path but still uses up its row, which keeps later waveforms
            // beside their names.
            if (signal->width == 1) {
                auto* item = addPath(waveform(signal->datas, step), QPen(device_colour(d)));
                // For the first signal, rows 1 and m_offset 3 give y 71, which is 5 below its name
                // at 66.
                item->setPos(0, 30.0 * (rows + 1) + m_offset + 8);
            }
            m_offset += 3;
            ++rows;
        }
    }
    setSceneRect(0, 0, (static_cast<double>(samples) + 10) * step, (rows + 3) * 30.0 + m_offset);
    invalidate(sceneRect(), QGraphicsScene::AllLayers);
}
