#pragma once
// Answers the window's questions as told and remembers its warnings, in place of message boxes.
#include "Kelpin.h"

#include <QStringList>

class ScriptedPrompts : public KelpinPrompts {
public:
    void warn(QWidget*, const QString& title, const QString& text) override { warnings << title + ":" + text; }
    bool confirm(QWidget*, const QString&, const QString& text) override
    {
        questions << text;
        return answer;
    }
    QStringList warnings;
    QStringList questions;
    bool answer = true;
};
