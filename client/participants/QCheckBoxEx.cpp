/*
 * Doubles each ampersand for display after m_name has taken the unchanged text.
 */
#include "QCheckBoxEx.h"

QCheckBoxEx::QCheckBoxEx(QString text, QWidget* parent)
    : QCheckBox(parent)
    , m_name(text)
{
    setText(text.replace(QLatin1Char('&'), QLatin1String("&&")));
}
