#pragma once
// What the microphone/speaker menu and the camera menu share: how a menu is dressed when it is
// made, and how one device becomes one row (its display name shown, its device id kept under
// Qt::UserRole, so that a click names the device even when two share a name).
#include <ovkengine/ovkengine.h>

#include <functional>
#include <string>

class QListWidget;
class QListWidgetItem;
class QMenu;

namespace devicemenu {

// Every row is this many pixels high; a list is fixed to rows × this height.
constexpr int kRowHeight = 30;

// Translucent, frameless, styled by custom/qss/SetMenu.qss, no scroll bars on firstList.
void prepare(QMenu* menu, QListWidget* firstList);

// Appends a row for the device and returns it (owned by the list).
QListWidgetItem* addRow(QListWidget* list, const std::string& name, const vexo::DeviceId& id);

// The device id a row carries, as the engine's UTF-8 text; empty for a null row.
vexo::DeviceId rowId(const QListWidgetItem* item);

// A click on a row: when its device is not current, report gets the device's id and then the
// device becomes current; a click on the current device reports nothing. The report runs first,
// so whoever switches the device during it still finds the old one current.
void reportClick(const QListWidgetItem* item, vexo::DeviceId& current,
                 const std::function<void(vexo::DeviceId&)>& report);

// Fills list with one row per device in order, skipping devices named skipName (when given),
// makes the row of current the current row, and returns how many rows were added.
template <typename Device>
int fill(QListWidget* list, const std::vector<Device>& devices, const vexo::DeviceId& current,
         const char* skipName = nullptr);

}  // namespace devicemenu
