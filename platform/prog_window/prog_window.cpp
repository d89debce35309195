// The programmer window's hardware dialog.
#include "prog_window.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <mutex>

#include "jtag_link.h"

namespace {

// Bounds the enumeration even if the server never reports an end.
constexpr std::uint32_t MAX_CABLES = 256;

// Guards the pending text and both dialog pointers, which are set and cleared together.
std::mutex g_lock;
QString g_pending;           // a selection waiting for the next dialog
QPointer<QDialog> g_dialog;  // the dialog while it is shown
QPointer<QListWidget> g_list;

// Selects the item of text and accepts the dialog; false when none matches.
bool select_and_close(QDialog* dialog, QListWidget* list, const QString& text)
{
    for (int i = 0; i < list->count(); ++i) {
        QListWidgetItem* item = list->item(i);
        const QString full = item->text();
        // The bare name is stored beside the displayed text, so a caller can match a cable without
        // knowing its port. With equal names the first item wins.
        const QString name = item->data(Qt::UserRole + 1).toString();
        if (full.compare(text, Qt::CaseInsensitive) == 0 || name.compare(text, Qt::CaseInsensitive) == 0) {
            list->setCurrentItem(item);
            // Ends the modal loop as OK does, so the export below goes on to write the selected
            // cable's id.
            dialog->accept();
            return true;
        }
    }
    return false;
}

}  // namespace

void pgmwq_export_hardware_dlg(std::uint32_t* pid)
{
    if (pid == nullptr) return;
    QDialog dialog;
    dialog.setWindowTitle("Hardware Setup");
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel("Currently selected hardware:", &dialog));
    auto* list = new QListWidget(&dialog);
    layout->addWidget(list);
    for (std::uint32_t index = 1; index <= MAX_CABLES; ++index) {
        PJI_HARDWARE hw{};
        // The first error is taken as the end of the list, while a cable whose name cannot be
        // printed is only skipped.
        if (pji_find_hardware(index, &hw, 0) != PJI_NO_ERROR) break;
        char text[512] = {};
        if (pji_print_hardware_name(hw.chain, text, sizeof text) != PJI_NO_ERROR) continue;
        auto* item = new QListWidgetItem(QString::fromLocal8Bit(text), list);
        item->setData(Qt::UserRole, hw.persistent_id);
        item->setData(Qt::UserRole + 1, QString::fromLocal8Bit(hw.hw_name ? hw.hw_name : ""));
        // An id that matches no listed cable leaves the selection unset here.
        if (hw.persistent_id == *pid) list->setCurrentItem(item);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    QObject::connect(list, &QListWidget::itemDoubleClicked, &dialog, &QDialog::accept);
    {
        // The lock covers only this block. Were it held through exec, a selection call from inside
        // the modal loop would block on the same mutex.
        std::lock_guard<std::mutex> guard(g_lock);
        g_dialog = &dialog;
        g_list = list;
        if (!g_pending.isEmpty()) {
            // Copied before clearing, because the timer runs later and the request must serve one
            // dialog only.
            const QString text = g_pending;
            g_pending.clear();
            // Once the modal loop runs, as a user's click would.
            QTimer::singleShot(0, &dialog, [&dialog, list, text] {
                // Without a match the dialog is cancelled, so a scripted caller does not hang in
                // the modal loop and *pid keeps its value.
                if (!select_and_close(&dialog, list, text)) dialog.reject();
            });
        }
    }
    const int result = dialog.exec();
    {
        std::lock_guard<std::mutex> guard(g_lock);
        // The dialog object still exists here but is no longer shown; clearing the pointers makes
        // a new selection wait for the next dialog.
        g_dialog = nullptr;
        g_list = nullptr;
    }
    // OK with nothing selected leaves *pid as it was.
    if (result == QDialog::Accepted && list->currentItem() != nullptr)
        *pid = list->currentItem()->data(Qt::UserRole).toUInt();
}

void pgmwq_select_hardware_and_close(const QString& text)
{
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_dialog && g_list) {
        // With a dialog shown, a text that matches nothing leaves it open and is not kept for
        // later.
        select_and_close(g_dialog, g_list, text);
        return;
    }
    // Only the latest request is kept; a second call before the next dialog replaces the first.
    g_pending = text;
}

void pgmwq_export_select_hardware_and_close(const char* text)
{
    // Null becomes empty text, which clears a pending request when no dialog is shown.
    pgmwq_select_hardware_and_close(QString::fromUtf8(text != nullptr ? text : ""));
}
