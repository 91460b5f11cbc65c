#pragma once
// The small panel above the room toolbar that offers sharing the desktop or opening a
// whiteboard. It carries out neither: it hides itself and asks its owner, the room window,
// through the owner's slots shareScreenMode(bool) and createWhiteBoard(bool).
#include <QPointer>
#include <QWidget>

#include <memory>

namespace Ui {
class shareSelector;
}

class CShareSelector : public QWidget
{
    Q_OBJECT
public:
    // owner: the room window, also the panel's parent; the panel is a frameless tool window that
    // stays above the room's other windows, placed in the owner's coordinates by the share page.
    explicit CShareSelector(QWidget* owner);
    ~CShareSelector() override;

    Ui::shareSelector* form() const { return ui.get(); }

public slots:
    void showSharedPage(bool value);
    void showBoardPage(bool balue);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Hides the panel and calls the owner's slot; false (logged) when there is no owner or
    // the owner has no such slot.
    bool handToOwner(const char* slot, bool value);

    std::unique_ptr<Ui::shareSelector> ui;
    QPointer<QWidget> m_owner;
};
