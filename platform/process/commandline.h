#ifndef PLATFORM_COMMANDLINE_H
#define PLATFORM_COMMANDLINE_H

#include <QString>
#include <QStringList>

namespace Platform {

// Splits a Windows command line into arguments. Double and single quotes
// group blanks; a run of backslashes before a quote follows the usual rule
// (2n backslashes give n and leave the quote as a delimiter, 2n+1 give n and a
// literal quote); any other backslash is kept as it is.
QStringList splitWindowsCommandLine(const QString &commandLine);

// Builds a command line that splitWindowsCommandLine (and the usual runtime
// of a Windows program) reads back into exactly the given arguments.
QString buildWindowsCommandLine(const QString &program, const QStringList &arguments);

} // namespace Platform

#endif // PLATFORM_COMMANDLINE_H
