#pragma once
// The chat input field: a text edit whose context menu speaks the client's language.
#include <QTextEdit>

class CTextEdit : public QTextEdit
{
    Q_OBJECT
public:
    explicit CTextEdit(QWidget* parent = nullptr);

    // The standard menu with its action texts translated (see translatedMenuText).
    QMenu* createTranslatedMenu();
    // "Undo", "Redo", "Cu&t", "Copy", "Paste", "Delete" and "Select All" inside text become
    // their Chinese words; the rest of the text (shortcuts) stays.
    static QString translatedMenuText(QString text);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
};
