// The programmer window on a chain description document.
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "core_fileio.h"
#include "core_fileio_input.h"
#include "jtag_link.h"
#include "pgmio_cdf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "prog_window.h"
#include "ui_settings.h"

namespace {

// The text of the cable the programmer window last chose ("No Hardware").
QString selected_cable()
{
    const std::uint32_t pid = cfgq_read_ulong(CFGQ_PROGRAMMER_SUBKEY, CFGQ_PGMWQ_PJI_PID);
    for (std::uint32_t index = 1; index <= 256; ++index) {
        PJI_HARDWARE hw{};
        if (pji_find_hardware(index, &hw, 0) != PJI_NO_ERROR) break;
        if (pid != 0 && hw.persistent_id != pid) continue;
        char text[512] = {};
        if (pji_print_hardware_name(hw.chain, text, sizeof text) == PJI_NO_ERROR) return QString::fromLocal8Bit(text);
    }
    return "No Hardware";
}

}  // namespace

QWidget* pgmwq_create_cdf_window(const std::string& cdf_path, std::string* error)
{
    // A file that cannot be opened is named with the system's reason; a
    // folder or FIFO is refused without opening it (opening a FIFO hung the window).
    if (const std::string problem = fio_input_file_problem(cdf_path, UINT64_MAX); !problem.empty()) {
        if (error) *error = problem;
        return nullptr;
    }
    PGM_PROGRAMMING_MODE mode{};
    std::vector<PGM_CHAIN_ELEMENT*> chain;
    const bool read = PGMIO_CDF::read(FIO_PATH(cdf_path), mode, chain, nullptr, false);
    std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> owned(chain.begin(), chain.end());
    if (!read) {
        // Mended: every failure was called an invalid chain description, also
        // a good one whose programming file is missing; the reader's error
        // before this one names the cause.
        if (error) *error = "its chain cannot be read (the error before this one names the cause)";
        return nullptr;
    }
    auto* window = new QMainWindow;
    window->setWindowTitle("Programmer - " + QString::fromStdString(FIO_PATH(cdf_path).filename()));
    auto* central = new QWidget(window);
    auto* layout = new QVBoxLayout(central);
    auto* hardware = new QLabel("Hardware Setup...  " + selected_cable(), central);
    hardware->setObjectName("pgmwq_hardware");
    layout->addWidget(hardware);
    auto* table = new QTableWidget(static_cast<int>(owned.size()), 3, central);
    table->setObjectName("pgmwq_chain");
    table->setHorizontalHeaderLabels({"Device", "File", "Operation mask"});
    table->horizontalHeader()->setStretchLastSection(true);
    for (std::size_t i = 0; i < owned.size(); ++i) {
        const PGM_CHAIN_ELEMENT* e = owned[i].get();
        const int row = static_cast<int>(i);
        // Mended: a device named without a file had an empty Device cell; it shows its part name.
        const std::string& full = e->get_device_full_name();
        const std::string name = full.empty() ? e->get_user_display_name() : full;
        table->setItem(row, 0, new QTableWidgetItem(QString::fromStdString(name)));
        table->setItem(row, 1, new QTableWidgetItem(QString::fromStdString(e->get_path().fullpath())));
        table->setItem(row, 2, new QTableWidgetItem(QString::number(e->get_operation_mask())));
    }
    layout->addWidget(table);
    window->setCentralWidget(central);
    window->resize(640, 320);
    return window;
}
