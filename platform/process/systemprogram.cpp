/*
 * Translates a Windows network command into its local counterpart before QProcess starts it.
 * systemProgram() picks the program by its lower-cased name and swaps options through optionMap(),
 * and startSystemProgram() starts the result.
 */
#include "process/systemprogram.h"

#include <QHash>
#include <QProcess>

namespace Platform {

namespace {

// Windows option -> option here, per program.
QHash<QString, QString> optionMap(const QString &program)
{
    if (program == QLatin1String("ping"))
        return { { QStringLiteral("-n"), QStringLiteral("-c") } };
    if (program == QLatin1String("tracert"))
        return { { QStringLiteral("-d"), QStringLiteral("-n") }, { QStringLiteral("-h"), QStringLiteral("-m") } };
    return {};
}

} // namespace

SystemProgram systemProgram(const QString &program, const QStringList &arguments)
{
    const QString name = program.toLower();
    SystemProgram mapped{ program, arguments };
    if (name == QLatin1String("ping") || name == QLatin1String("ping.exe"))
        mapped.program = QStringLiteral("ping");
    else if (name == QLatin1String("tracert") || name == QLatin1String("tracert.exe"))
        mapped.program = QStringLiteral("traceroute");
    else
        return mapped;

    // Cutting at the first dot turns "tracert.exe" into "tracert", the form optionMap() compares
    // with.
    const QHash<QString, QString> options = optionMap(name.section(QLatin1Char('.'), 0, 0));
    mapped.arguments.clear();
    // Each argument is looked up whole and once: for ping "-n" becomes "-c", while "-n4" or a host
    // name stays as it is.
    for (const QString &argument : arguments)
        mapped.arguments.append(options.value(argument, argument));
    return mapped;
}

void startSystemProgram(QProcess *process, const QString &program, const QStringList &arguments,
                        QIODevice::OpenMode mode)
{
    const SystemProgram mapped = systemProgram(program, arguments);
    process->start(mapped.program, mapped.arguments, mode);
}

} // namespace Platform
