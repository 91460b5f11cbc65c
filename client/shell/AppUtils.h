#pragma once
// Small helpers the whole client uses: where the program lives, its texts and style sheets,
// folder copies and the centring of one widget on another.
#include <QByteArray>
#include <QIcon>
#include <QPoint>
#include <QSize>
#include <QString>

class QScreen;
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
// Bytes of text in the client's 8-bit code page (GBK), whatever the machine's locale: the unit
// in which every page limits and shortens names (a Chinese character takes two).
int ansiLength(const QString& text);

bool copyDirectory(const QString& source, const QString& target, bool overwrite);

// A room number as the room's title and the lobby's join page show it: the first three
// characters, the next four, then the rest, a dash between two groups and none after the last
// ("800100" reads "800-100", eleven digits "123-4567-8901"). The text is taken as it is.
QString groupedRoomNumber(const QString& number);

// The position that centres widget on base (both required; otherwise x and y stay as given).
void getCenterPos(QWidget* base, QWidget* widget, int* x, int* y);

// A picture of custom/images/ (path relative to it) as an icon; onPath, when given, is the
// picture of the checked ("on") state. A missing file gives a null icon.
QIcon imageIcon(const QString& path, const QString& onPath = QString());

// The top-left corner that puts a window of the given frame size in the middle of the
// available area of screen (the primary screen when null), kept inside that area.
QPoint centredOnScreen(const QSize& frameSize, const QScreen* screen);
// Moves the top-level window to the middle of the screen it belongs to (the screen its centre
// is on; the primary screen when it is on none).
void centreOnItsScreen(QWidget* window);

// Whether the pointer lies on the frameless top-level window, judged by the window's own area,
// which the window system keeps exact. Its frame geometry is not fit for it: Qt keeps the frame it
// measured while the window manager was still framing a newly shown window (a frame of 1x1 makes
// the window itself 1x1), until the window next moves or is resized.
bool pointerOnFramelessWindow(const QWidget* window);

// Tells the window manager that the top-level window `window` belongs to owner's top-level window
// (a transient window), so that it stays above that window wherever the window manager stacks it:
// a focused full-screen window lies above every other program's windows and every "stays on top"
// window but its own. Takes effect when window is next shown (call it before showing); nothing
// while owner's top-level window has no native window yet. A modal window kept so would block its
// owner.
void keepOverOwnerWindow(QWidget* window, const QWidget* owner);
