#pragma once
// Small helpers the whole client uses: where the program lives, its texts and style sheets,
// folder copies and the centring of one widget on another.
#include <QByteArray>
#include <QString>

class QWidget;

// The program's folder, absolute, with "/" separators and a trailing "/".
QString getAppDir();
// Points getAppDir() at another folder (tests use a temporary one); the text gets a trailing
// "/" when it lacks one. An empty text goes back to the program's folder.
void setAppDir(const QString& dir);

// The file below the program's folder as UTF-8 text, with every "ABSOLUTE_PATH" replaced by
// getAppDir(); empty when the file cannot be opened.
QString readFileWithAbsPath(const QString& relativePath);

// The string table, relative to the program's folder.
QString getStringVarsPath();
// The text of a key ("ovk3.note") in the string table; empty when there is none.
QString getStringVar(const QString& key);
// The string value of a root member of a JSON file; empty when there is none.
QString getJsonStringVar(const QString& path, const QString& key);

// UTF-8 text in the client's 8-bit code page (GBK), as bytes.
QByteArray utf8ToAnsi(const char* utf8);

bool copyDirectory(const QString& source, const QString& target, bool overwrite);

// The position that centres widget on base (both required; otherwise x and y stay as given).
void getCenterPos(QWidget* base, QWidget* widget, int* x, int* y);
