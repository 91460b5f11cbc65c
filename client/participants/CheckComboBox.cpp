/*
 * Puts a list of check boxes into a combo box's drop-down and keeps the ticked records and the
 * displayed text in step with it. addCheckItem stores each record on its check box; a tick or
 * untick runs Slot_StateChanged, which rereads the rows and updates both. clear() gives up the
 * list itself, so the next addCheckItem that adds an entry builds a new one.
 */
#include "CheckComboBox.h"

#include "LogLine.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QStandardItemModel>

#include <algorithm>

using vexo::ovk::ScreenWindow;

namespace {

const char kWindowProperty[] = "screenData";

// Identity rests on the id alone: records that differ in other fields still count as the same
// window.
bool sameWindow(const ScreenWindow& a, const ScreenWindow& b)
{
    return a.id == b.id;
}

}  // namespace

CheckComboBox::CheckComboBox(QWidget* parent)
    : QComboBox(parent)
{
    qRegisterMetaType<ScreenWindow>("vexo::ovk::ScreenWindow");
    m_text = new QLineEdit(this);
    m_text->setReadOnly(true);
    makeListView();
    setLineEdit(m_text);
    connect(this, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            QOverload<int>::of(&CheckComboBox::slot_currentlndexChanged));
    connect(this, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int index) { slot_currentlndexChanged(itemText(index)); });
}

// The list, the text field and the check boxes are the box's children and go with it; the
// selection is cleared (and the clearing logged) on the way.
CheckComboBox::~CheckComboBox()
{
    // With both pointers null, clear() skips the rows, the view swap and the text field, and
    // resets only the stored data.
    m_list = nullptr;
    m_text = nullptr;
    clear();
}

void CheckComboBox::makeListView()
{
    m_list = new QListWidget(this);
    m_list->setDefaultDropAction(Qt::IgnoreAction);
    m_list->setDragDropMode(QAbstractItemView::NoDragDrop);
    m_list->setDragEnabled(false);
    m_list->setDragDropOverwriteMode(false);
    m_list->setDropIndicatorShown(false);
    // The model must be set first: setView gives a view with a different model the box's own,
    // which a QListWidget does not accept.
    setModel(m_list->model());
    setView(m_list);
}

void CheckComboBox::addCheckItem(const QString& text, ScreenWindow window, bool skip)
{
    if (skip)
        return;
    if (!m_list)
        makeListView();
    m_windows.insert(text, window);
    auto* row = new QListWidgetItem(m_list);
    auto* box = new QCheckBox(text, this);
    box->setChecked(false);
    box->setProperty(kWindowProperty, QVariant::fromValue(window));
    m_list->setItemWidget(row, box);
    connect(box, &QCheckBox::stateChanged, this, &CheckComboBox::Slot_StateChanged);
    m_list->update();
}

// The text is rebuilt in row order, while the selection is only amended and so keeps tick order:
// ticking B, then A above it, shows "A;B" but stores B, A.
void CheckComboBox::Slot_StateChanged(int state)
{
    m_shownText.clear();
    const int count = m_list ? m_list->count() : 0;
    LOG_LINE << "======>StateChanged i=" << state << ", cnt =" << count;
    for (int i = 0; i < count; ++i) {
        auto* box = qobject_cast<QCheckBox*>(m_list->itemWidget(m_list->item(i)));
        if (!box)
            continue;
        const ScreenWindow window = box->property(kWindowProperty).value<ScreenWindow>();
        auto same = [&window](const ScreenWindow& w) { return sameWindow(w, window); };
        // Searched afresh for each row, because append and erase invalidate iterators.
        auto found = std::find_if(m_selected.begin(), m_selected.end(), same);
        if (box->isChecked()) {
            m_shownText += box->text() + ";";
            if (found == m_selected.end())
                m_selected.append(window);
        } else if (found != m_selected.end()) {
            m_selected.erase(found);
        }
    }
    if (m_shownText.endsWith(';'))
        m_shownText.chop(1);
    m_text->setText(m_shownText);
    m_text->setToolTip(m_shownText);
}

void CheckComboBox::slot_currentlndexChanged(int index)
{
    LOG_LINE << "=============slot_currentlndexChanged. id=" << index << ",nCount=" << (m_list ? m_list->count() : 0);
    // An editable combo box writes the current item's text into its field on an index change; this
    // puts the joined text back.
    if (m_text) {
        m_text->setText(m_shownText);
        m_text->setToolTip(m_shownText);
    }
}

void CheckComboBox::slot_currentlndexChanged(const QString& text)
{
    LOG_LINE << "=============slot_currentlndexChanged. tx=" << text;
}

void CheckComboBox::clear()
{
    LOG_LINE << "=============CheckComboBox clear.";
    if (m_list) {
        while (m_list->count() > 0) {
            QListWidgetItem* row = m_list->item(0);
            // Fetched before takeItem, as the lookup needs the row to be in the list still.
            QWidget* box = m_list->itemWidget(row);
            if (auto* check = qobject_cast<QCheckBox*>(box))
                disconnect(check, &QCheckBox::stateChanged, this, &CheckComboBox::Slot_StateChanged);
            delete m_list->takeItem(0);
            delete box;
        }
        m_list->clear();
        // Replacing the view deletes the list (the box owns its view); the box keeps an empty
        // view of its own until the next entry brings a fresh list.
        setView(new QListView(this));
        m_list = nullptr;
        // The former model belonged to the deleted list.
        setModel(new QStandardItemModel(this));
    }
    if (m_text)
        m_text->clear();
    m_selected.clear();
    m_shownText.clear();
    m_windows.clear();
}
