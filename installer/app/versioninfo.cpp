/*
 * Assembles version texts from values fixed at compile time: the build may supply the revision and
 * creation stamp as macros, and the fallbacks here keep the code compiling without them.
 */
#include "app/versioninfo.h"

#include <QDateTime>

#ifndef ORVAN_SOURCE_REVISION
#define ORVAN_SOURCE_REVISION "unknown"
#endif
#ifndef ORVAN_INSTALLER_CREATION_TIME
#define ORVAN_INSTALLER_CREATION_TIME ""
#endif

QString frameworkVersion()
{
    return QStringLiteral("3.2.3");
}

QStringList versionLines()
{
    QStringList lines;
    lines << QStringLiteral("Korvex Version: %1, built with Qt %2.")
                 .arg(frameworkVersion(), QLatin1String(QT_VERSION_STR));
    lines << QStringLiteral("Build date: ") + QLatin1String(__DATE__);
    lines << QStringLiteral("Korvex SHA1: ") + QLatin1String(ORVAN_SOURCE_REVISION);

    const QString stamp = QString::fromLatin1(ORVAN_INSTALLER_CREATION_TIME);
    const QString format = QStringLiteral("yyyy-MM-dd - HH:mm:ss");
    // A stamp that does not parse in exactly this format gets no line, so callers receive either
    // three lines or four.
    if (QDateTime::fromString(stamp, format).isValid())
        lines << QStringLiteral("Installer creation time: ") + stamp;
    return lines;
}
