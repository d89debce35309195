// The signal debugger tab: samples nCONFIG, nSTATUS and CONF_DONE of the
// chain's known devices again and again through the boundary-scan register
// and draws them as scrolling waveforms (names on the left, levels right).
#pragma once

#include <QGraphicsScene>
#include <QWidget>

#include <memory>
#include <vector>

#include "core_threads.h"
#include "pgmtq_manager.h"

class QGraphicsView;
class QPushButton;

using PGMTQ_DEBUG_DEVICES = std::vector<std::unique_ptr<PGMTQ_DEBUG_DEVICE>>;

// The device and signal names.
class PGMTQ_SIGNAL_TEXT_SCENE : public QGraphicsScene {
    Q_OBJECT

public:
    using QGraphicsScene::QGraphicsScene;
    ~PGMTQ_SIGNAL_TEXT_SCENE() override { clear(); }
    void draw_names(const PGMTQ_DEBUG_DEVICES& devices);

private:
    double m_text_width = 0;
    double m_height = 0;
};

// The waveforms.
class PGMTQ_SIGNAL_SCENE : public QGraphicsScene {
    Q_OBJECT

public:
    static constexpr int STEP = 10;
    using QGraphicsScene::QGraphicsScene;
    ~PGMTQ_SIGNAL_SCENE() override { clear(); }
    void draw_signals(const PGMTQ_DEBUG_DEVICES& devices, int step);
    // The outline of one waveform: level 1 at y 0, level 0 at y 20.
    static QPainterPath waveform(const std::vector<std::uint32_t>& datas, int step);

private:
    double m_offset = 0;
};

class PGMTQ_SIGNAL_DEBUGGING : public QWidget {
    Q_OBJECT

public:
    PGMTQ_SIGNAL_DEBUGGING(PGMTQ_MANAGER* manager, QWidget* parent);
    ~PGMTQ_SIGNAL_DEBUGGING() override;

    QPushButton* debug_button() const { return m_debug_button; }
    QPushButton* stop_button() const { return m_stop_button; }
    PGMTQ_SIGNAL_TEXT_SCENE* text_scene() const { return m_text_scene; }
    PGMTQ_SIGNAL_SCENE* signal_scene() const { return m_signal_scene; }

signals:
    void emit_signal_debugging_start();
    void emit_signal_debugging_stop();
    // A line for the session log (a failed sample).
    void emit_update_session_log(QString text, PGMTQ_LOG_TYPE type);

public slots:
    void on_debug();
    void on_stop();

private:
    PGMTQ_MANAGER* m_manager;
    PGMTQ_SIGNAL_TEXT_SCENE* m_text_scene;
    QGraphicsView* m_text_view;
    PGMTQ_SIGNAL_SCENE* m_signal_scene;
    QGraphicsView* m_signal_view;
    QPushButton* m_debug_button;
    QPushButton* m_stop_button;
    bool m_stop_requested = false;
    THR_MUTEX m_lock = nullptr;
};
