// Rows and dressing of the device menus.
#include "DeviceMenuRows.h"

#include "AppUtils.h"

#include <QListWidget>
#include <QMenu>

namespace devicemenu {

void prepare(QMenu* menu, QListWidget* firstList)
{
    // On Windows a translucent top-level window also needs the frameless hint set on the next
    // line.
    menu->setAttribute(Qt::WA_TranslucentBackground);
    menu->setWindowFlags(menu->windowFlags() | Qt::FramelessWindowHint);
    menu->setStyleSheet(readFileWithAbsPath(QStringLiteral("custom/qss/SetMenu.qss")));
    firstList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    firstList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

QListWidgetItem* addRow(QListWidget* list, const std::string& name, const vexo::DeviceId& id)
{
    auto* item = new QListWidgetItem;
    item->setSizeHint(QSize(0, kRowHeight));
    item->setText(QString::fromUtf8(name.c_str()));
    // Kept as a QString and turned back into UTF-8 by rowId, so the id comparison in reportClick
    // also works for non-ASCII ids.
    item->setData(Qt::UserRole, QString::fromUtf8(id.c_str()));
    list->addItem(item);
    return item;
}

vexo::DeviceId rowId(const QListWidgetItem* item)
{
    if (!item)
        return vexo::DeviceId();
    return item->data(Qt::UserRole).toString().toUtf8().toStdString();
}

void reportClick(const QListWidgetItem* item, vexo::DeviceId& current,
                 const std::function<void(vexo::DeviceId&)>& report)
{
    vexo::DeviceId id = rowId(item);
    if (!item || id == current)
        return;
    // report gets the id by reference, so whatever it leaves there is what becomes current.
    report(id);
    current = id;
}

template <typename Device>
int fill(QListWidget* list, const std::vector<Device>& devices, const vexo::DeviceId& current, const char* skipName)
{
    // Clearing deletes the old items, so row pointers kept from an earlier fill are invalid
    // afterwards.
    list->clear();
    int rows = 0;
    for (const Device& device : devices) {
        // Skipped devices are not counted: a, a skipped one and b return 2, which gives a list
        // height of 60 pixels without a gap.
        if (skipName && device.name == skipName)
            continue;
        QListWidgetItem* item = addRow(list, device.name, device.id);
        ++rows;
        // If the current device is skipped or absent, no row is made current here.
        if (device.id == current)
            list->setCurrentItem(item);
    }
    return rows;
}

// The template body is visible only in this source file, so a further device type needs its own
// instantiation here or it will not link.
template int fill<vexo::ovk::Microphone>(QListWidget*, const std::vector<vexo::ovk::Microphone>&,
                                         const vexo::DeviceId&, const char*);
template int fill<vexo::ovk::Speaker>(QListWidget*, const std::vector<vexo::ovk::Speaker>&, const vexo::DeviceId&,
                                      const char*);

}  // namespace devicemenu
