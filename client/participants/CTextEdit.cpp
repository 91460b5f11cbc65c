#include "CTextEdit.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QCursor>
#include <QMenu>

#include <memory>

namespace {

const struct {
    const char* english;
    const char* chinese;
} kMenuWords[] = {
    {"Undo", "撤销"}, {"Redo", "重做"},   {"Cu&t", "剪切"},       {"Copy", "复制"},
    {"Paste", "粘贴"}, {"Delete", "删除"}, {"Select All", "全选"},
};

}  // namespace

CTextEdit::CTextEdit(QWidget* parent)
    : QTextEdit(parent)
{
}

QString CTextEdit::translatedMenuText(QString text)
{
    for (const auto& w : kMenuWords)
        text.replace(QString::fromLatin1(w.english), QString::fromUtf8(w.chinese), Qt::CaseSensitive);
    return text;
}

QMenu* CTextEdit::createTranslatedMenu()
{
    QMenu* menu = createStandardContextMenu();
    for (QAction* action : menu->actions())
        action->setText(translatedMenuText(action->text()));
    return menu;
}

void CTextEdit::contextMenuEvent(QContextMenuEvent*)
{
    // At the mouse cursor, also when the keyboard asked for the menu.
    std::unique_ptr<QMenu> menu(createTranslatedMenu());
    menu->move(QCursor::pos());
    menu->exec(QCursor::pos());
}
