#pragma once
// Answers the window's questions and its file chooser as told and remembers its warnings, in
// place of message boxes and the file dialog.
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
    QStringList chooseRecordings(QWidget*) override
    {
        ++choosings;
        return chosen;
    }
    QStringList warnings;
    QStringList questions;
    bool answer = true;
    // What the file chooser gives, and how often it was shown.
    QStringList chosen;
    int choosings = 0;
};
