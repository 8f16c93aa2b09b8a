#ifndef KORVEX_UTILS_H
#define KORVEX_UTILS_H

#include "process/commandline.h"

#include <QRegExp>
#include <QString>
#include <QStringList>

namespace Korvex {

// The arguments this process was started with, the program first, as the
// system hands them over (on Linux the argument vector of main).
QStringList rawCommandLineArguments();

// The Windows command-line splitter and builder live with the platform
// layer (the launcher uses them too); the framework keeps its names.
using Platform::buildWindowsCommandLine;
using Platform::splitWindowsCommandLine;

// Starts the program without waiting for it. On success stores its process
// id (when processId is not null) and returns true; on failure leaves it.
bool startDetachedProcess(const QString &program, const QStringList &arguments,
                          const QString &workingDirectory = QString(),
                          qint64 *processId = nullptr);

// Keeps the user interface alive while the caller waits; returns the
// milliseconds that went by.
int processEventsFor(int milliseconds);

// The system text of a Windows error code followed by " (0x%08x)".
QString describeWindowsError(quint32 code);

// Replaces %NAME% by the value of the environment variable NAME.
QString expandEnvironmentReferences(const QString &text);

// "de-DE-x" -> "de-DE-x", "de-DE", "de".
QStringList localeFallbackNames(const QString &name);

// Splits lists such as "a, b,c" alike: the pattern "(, |,)".
QRegExp commaSeparatorRegExp();

} // namespace Korvex

#endif // KORVEX_UTILS_H
