#ifndef KORVEX_RUNNINGPROCESSES_H
#define KORVEX_RUNNINGPROCESSES_H

#include <QList>
#include <QMetaType>
#include <QString>

namespace Lumet {

// A running process: its id and the full path of its executable image as
// the system reports it.
struct ProcessInfo
{
    quint32 id = 0;
    QString name;
};

} // namespace Lumet

Q_DECLARE_METATYPE(Lumet::ProcessInfo)

namespace Korvex {

// The processes whose executable this process may read, in ascending id
// order. Processes that cannot be inspected (those of other users, kernel
// threads, zombies) are left out; an unreadable process table gives an
// empty list.
QList<Lumet::ProcessInfo> listRunningProcesses();

// Asks the process to end (SIGTERM) and waits up to milliseconds for it; if
// it is still there then, ends it by force (SIGKILL). True only when it had
// to be ended by force and that worked; false when it ended by itself, when
// it cannot be reached, or when its id now belongs to another program.
bool closeOrTerminateProcess(const Lumet::ProcessInfo &process, int milliseconds);

// How many entries of processes run the program at path. Compared without
// regard to case; a bare program name ("setuphost" or "setuphost.exe")
// matches by file name or by base name.
int countProcessesWithPath(const QList<Lumet::ProcessInfo> &processes, const QString &path);

} // namespace Korvex

#endif // KORVEX_RUNNINGPROCESSES_H
