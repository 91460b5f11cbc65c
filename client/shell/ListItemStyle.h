#pragma once
// The look the lobby's list rows share: grey small labels and the gradient buttons.
#include <QString>

class QLabel;
class QPushButton;
class QWidget;

extern const char* const kRowButtonStyle;
QLabel* makeRowLabel(QWidget* parent, const char* name, int x, int y, int w, int h, const QString& style);
QPushButton* makeRowButton(QWidget* parent, const char* name, const QString& text, int x, int y, int w, int h);
void makeRowLine(QWidget* parent, int y);
// A tooltip that shows text as typed: a tooltip lays out anything that looks like markup.
QString plainToolTip(const QString& text);
