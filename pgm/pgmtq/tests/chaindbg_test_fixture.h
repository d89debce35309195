// What the chain debugger's tests share: one QApplication (on the platform
// CTest gives: xcb under Xvfb, else offscreen), a fixture with private
// registry stores and a simulated cable, and the screenshot folder of the
// build.
#pragma once

#include <QApplication>
#include <QString>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "jtag_sim.h"
#include "pgm_test_support.h"
#include "pgmtq_device_chain.h"
#include "pgmtq_manager.h"
#include "pgmtq_session_log.h"
#include "sys_registry.h"

// The application object of the test program (created on first use).
inline QApplication* pgmtq_test_app()
{
    static int argc = 1;
    static char name[] = "chaindbg_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return app;
}

// Where the scene tests leave their pictures ("<build>/screenshots").
inline QString pgmtq_screenshot(const std::string& name)
{
    return QString::fromStdString(std::string(PGMTQ_SCREENSHOT_DIR) + "/" + name + ".png");
}

class ChainDbgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        pgmtq_test_app();
        REG_STORE::set_user_store(REG_STORE::create_in_memory());
        pji_server_set_store(REG_STORE::create_in_memory());
        pji_sim_reset();
    }
    void TearDown() override
    {
        m_manager.reset();
        pji_sim_enable_call_log(false);
        pji_sim_reset();
        pji_server_set_store(nullptr);
        REG_STORE::set_user_store(nullptr);
    }

    // Loads a chain text and returns its first cable.
    PJI_HARDWARE load(const std::string& text)
    {
        std::string error;
        EXPECT_TRUE(pji_sim_load_chain_text(text, "test", &error)) << error;
        PJI_HARDWARE hw{};
        EXPECT_EQ(pji_find_hardware(1u, &hw, 0), PJI_NO_ERROR);
        return hw;
    }

    // A manager on the first cable of the chain text, with the log and
    // scene of the fixture connected as the window connects them.
    PGMTQ_MANAGER& manager_on(const std::string& text)
    {
        const PJI_HARDWARE hw = load(text);
        m_manager = std::make_unique<PGMTQ_MANAGER>(&m_log, &m_scene);
        QObject::connect(&m_log, &PGMTQ_SESSION_LOG::emit_request_usercode, m_manager.get(),
                         &PGMTQ_MANAGER::request_usercode, Qt::DirectConnection);
        QObject::connect(&m_log, &PGMTQ_SESSION_LOG::emit_blank_session_log, m_manager.get(),
                         &PGMTQ_MANAGER::blank_session_log);
        QObject::connect(&m_scene, &PGMTQ_DEVICE_CHAIN::emit_update_global_padding, m_manager.get(),
                         &PGMTQ_MANAGER::update_global_padding);
        QObject::connect(m_manager.get(), qOverload<QString>(&PGMTQ_MANAGER::emit_update_session_log), &m_log,
                         qOverload<QString>(&PGMTQ_SESSION_LOG::update_session_log));
        QObject::connect(m_manager.get(), qOverload<QString, PGMTQ_LOG_TYPE>(&PGMTQ_MANAGER::emit_update_session_log),
                         &m_log, qOverload<QString, PGMTQ_LOG_TYPE>(&PGMTQ_SESSION_LOG::update_session_log));
        EXPECT_TRUE(m_manager->select_hardware(hw.persistent_id));
        return *m_manager;
    }

    std::vector<std::string> log_lines() const
    {
        std::vector<std::string> lines;
        for (int i = 0; i < m_log.count(); ++i) lines.push_back(m_log.item(i)->text().toStdString());
        return lines;
    }

    // The application exists before the first widget.
    struct APP {
        APP() { pgmtq_test_app(); }
    } m_app;
    PGMTQ_SESSION_LOG m_log;
    PGMTQ_DEVICE_CHAIN m_scene;
    std::unique_ptr<PGMTQ_MANAGER> m_manager;
    // Prompts are answered, not shown.
    PGM_TEST::MessageCapture m_messages;
};
