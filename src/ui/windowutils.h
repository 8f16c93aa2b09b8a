#ifndef LAUNCHER_WINDOWUTILS_H
#define LAUNCHER_WINDOWUTILS_H

#include <QString>
#include <qwindowdefs.h>

#include <functional>

class AttachedProcess;
class QDialog;
class QWidget;

// Every modal dialog of the launcher runs through one runner; tests set
// one that answers.
using DialogRunner = std::function<int(QDialog *)>;
void setDialogRunner(DialogRunner runner);
// Runs the dialog modally through the runner, as it is, kept on its screen.
int execDialog(QDialog *dialog);
// Titles the dialog "Orvan" and runs it modally.
int runDialog(QDialog *dialog);

// Finds the main window of another running launcher and asks it to restore
// itself; true when one answered.
bool restoreRunningLauncher();

// Takes the drop shadow off the widget's window. X11 windows have no class
// style that draws one (the window manager decides), so after making sure
// the native window exists this changes nothing.
void removeWindowDropShadow(QWidget *widget);

// The first top-level window of the display that belongs to the process, or
// 0: the window manager's client list when it keeps one, else the root
// window's children, matched by _NET_WM_PID. Without a display there is none.
WId findProcessWindow(qint64 pid);

// Asks the game client to close: its window gets the window manager's close
// request (WM_DELETE_WINDOW); a client without a window that this launcher
// started is closed through its process, a re-attached one is left alone.
void closeProcessWindow(AttachedProcess *process);
// Maps, raises and focuses the client's window (through the window manager
// when one runs); nothing without a window.
void activateProcessWindow(AttachedProcess *process);

// The program file of a running process, or empty text when it cannot be
// read.
QString processExecutablePath(qint64 pid);

#endif // LAUNCHER_WINDOWUTILS_H
