#ifndef PLATFORM_SYSTEMPROGRAM_H
#define PLATFORM_SYSTEMPROGRAM_H

#include <QIODevice>
#include <QString>
#include <QStringList>

class QProcess;

namespace Platform {

// A system console program as this machine runs it.
struct SystemProgram
{
    QString program;
    QStringList arguments;
};

// The Windows network tools the launcher calls by name, mapped to their
// counterparts here: "ping" with "-n <count>" runs ping with "-c <count>",
// "tracert" runs traceroute ("-d" and "-h <hops>" become "-n" and
// "-m <hops>"). Any other program and argument passes unchanged. Both are
// looked up on the path, as the system would.
SystemProgram systemProgram(const QString &program, const QStringList &arguments);

// Starts the mapped program on the process.
void startSystemProgram(QProcess *process, const QString &program, const QStringList &arguments,
                        QIODevice::OpenMode mode = QIODevice::ReadWrite);

} // namespace Platform

#endif // PLATFORM_SYSTEMPROGRAM_H
