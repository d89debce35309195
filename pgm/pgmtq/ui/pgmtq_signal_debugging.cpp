// The signal debugger tab.
#include "pgmtq_signal_debugging.h"

#include <QEventLoop>
#include <QGraphicsView>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTimer>

#include "pgmtq_msg.h"

namespace {
// Runs the sampling loop behind the Debug and Stop buttons. on_debug collects the devices, draws
// their names once, then samples, repaints and spins a short event loop until a sample fails or
// m_stop_requested is set. That nested loop lets on_stop run while on_debug is still on the stack;
// the flag, guarded by m_lock, links the two slots. The start and stop signals bracket a run even
// when there are no devices to sample.
constexpr const char SIGNAL_DEBUGGING_SOURCE[] = "pgm/pgmtq/pgmtq_signal_debugging";
constexpr unsigned HISTORY = 20;
}  // namespace

PGMTQ_SIGNAL_DEBUGGING::PGMTQ_SIGNAL_DEBUGGING(PGMTQ_MANAGER* manager, QWidget* parent)
    : QWidget(parent), m_manager(manager)
{
    MSG_ASSERT(m_manager != nullptr && "PGMTQ_MANAGER is not initialized", PGMTQ_MODULE, SIGNAL_DEBUGGING_SOURCE);
    m_lock = thr_mutex_create();
    MSG_ASSERT(m_lock != nullptr, PGMTQ_MODULE, SIGNAL_DEBUGGING_SOURCE);
    m_text_scene = new PGMTQ_SIGNAL_TEXT_SCENE(this);
    m_text_scene->setBackgroundBrush(pgmtq_colour_black());
    m_text_view = new QGraphicsView(m_text_scene, this);
    m_text_view->setFixedWidth(150);
    // Pins a scene smaller than its view to the top left; the default centring would shift names
    // against waveforms.
    m_text_view->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_signal_scene = new PGMTQ_SIGNAL_SCENE(this);
    m_signal_scene->setBackgroundBrush(pgmtq_colour_black());
    m_signal_view = new QGraphicsView(m_signal_scene, this);
    m_signal_view->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_debug_button = new QPushButton(tr("Debug"), this);
    m_stop_button = new QPushButton(tr("Stop"), this);
    auto* grid = new QGridLayout(this);
    grid->addWidget(m_text_view, 0, 0);
    grid->addWidget(m_signal_view, 0, 1);
    grid->setColumnStretch(0, 0);
    grid->setColumnStretch(1, 1);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(m_debug_button);
    row->addWidget(m_stop_button);
    grid->addLayout(row, 1, 0, 1, 2);
    connect(m_debug_button, SIGNAL(clicked()), this, SLOT(on_debug()));
    connect(m_stop_button, SIGNAL(clicked()), this, SLOT(on_stop()));
    m_stop_button->setEnabled(false);
}

// Only the mutex needs an explicit release; the scenes, views and buttons are children of this
// widget.
PGMTQ_SIGNAL_DEBUGGING::~PGMTQ_SIGNAL_DEBUGGING()
{
    thr_mutex_delete(m_lock);
}

void PGMTQ_SIGNAL_DEBUGGING::on_debug()
{
    {
        THR_MUTEX_LOCK guard(m_lock);
        m_stop_requested = false;
    }
    MSG_ASSERT(m_debug_button->isEnabled(), PGMTQ_MODULE, SIGNAL_DEBUGGING_SOURCE);
    MSG_ASSERT(!m_stop_button->isEnabled(), PGMTQ_MODULE, SIGNAL_DEBUGGING_SOURCE);
    m_debug_button->setEnabled(false);
    m_stop_button->setEnabled(true);
    emit emit_signal_debugging_start();

    PGMTQ_DEBUG_DEVICES devices;
    const DWORD count = m_manager->collect_debug_devices(devices);
    if (!devices.empty()) {
        MSG_ASSERT(DWORD(devices.size()) <= count, PGMTQ_MODULE, SIGNAL_DEBUGGING_SOURCE);
        // Must come before the first sample, because draw_names asserts that the signals' datas
        // are still empty.
        m_text_scene->draw_names(devices);
        m_text_view->show();
        m_text_view->viewport()->repaint();
        for (;;) {
            if (!m_manager->sample_debug_signals(devices, count, HISTORY)) {
                // Mends the internal error of a failed sample: the run ends
                // with an error line and the widgets come back.
                emit emit_update_session_log(tr("Signal debugging stopped: the boundary-scan sample failed"),
                                             PGMTQ_LOG_ERROR);
                break;
            }
            m_signal_scene->draw_signals(devices, PGMTQ_SIGNAL_SCENE::STEP);
            m_signal_view->show();
            m_signal_view->viewport()->repaint();
            // Handles pending events for about 1 ms, so a Stop click gets through between two
            // samples.
            QEventLoop loop;
            QTimer::singleShot(1, &loop, &QEventLoop::quit);
            loop.exec();
            // Locked only after the event loop has returned, since on_stop takes the same mutex
            // from inside that loop on this thread. The guard ends with the iteration, before the
            // lock further down.
            THR_MUTEX_LOCK guard(m_lock);
            if (m_stop_requested) break;
        }
    }
    devices.clear();
    {
        THR_MUTEX_LOCK guard(m_lock);
        m_stop_requested = false;
    }
    emit emit_signal_debugging_stop();
    m_debug_button->setEnabled(true);
    m_stop_button->setEnabled(false);
}

// Only raises the flag; on_debug reads it after its event loop returns and restores the buttons
// itself.
void PGMTQ_SIGNAL_DEBUGGING::on_stop()
{
    MSG_ASSERT(!m_debug_button->isEnabled(), PGMTQ_MODULE, SIGNAL_DEBUGGING_SOURCE);
    MSG_ASSERT(m_stop_button->isEnabled(), PGMTQ_MODULE, SIGNAL_DEBUGGING_SOURCE);
    THR_MUTEX_LOCK guard(m_lock);
    m_stop_requested = true;
}
