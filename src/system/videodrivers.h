#ifndef LAUNCHER_VIDEODRIVERS_H
#define LAUNCHER_VIDEODRIVERS_H

#include <QList>
#include <QString>

#include <memory>

namespace Ravlo {
class SystemSource;
}

struct VideoDriverInfo
{
    // a.b.c.d packed as a << 48 | b << 32 | c << 16 | d; 0 unless the text
    // is four unsigned numbers.
    quint64 version = 0;
    QString versionText;
    QString vendor;
    QString date;
    bool isNvidiaOptimus = false;
    bool isAmdDynamicSwitchable = false;
};

// "1.2.3.4" packed as above; 0 for any other text.
quint64 parseDriverVersion(const QString &text);

// The drivers of the display devices (the DRM cards), sorted by vendor and
// version, one record per vendor and version.
QList<VideoDriverInfo> listVideoDrivers(const Ravlo::SystemSource &source);
QList<VideoDriverInfo> listVideoDrivers();

#endif // LAUNCHER_VIDEODRIVERS_H
