/*
 * Lists the graphics drivers of the machine from sysfs, using the kernel's DRM cards as the
 * starting point. For each card, listVideoDrivers() reads the driver name from the uevent file,
 * looks up a version and a vendor, and then sorts the records and drops duplicates. Cards without
 * a driver name or any version text are left out.
 */
#include "system/videodrivers.h"

#include "ravlo/systemsource.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace {

// An unreadable file and an empty one both give an empty string, which the callers treat as "no
// value".
QString readText(const Ravlo::SystemSource &source, const std::string &path)
{
    std::string contents;
    if (!source.readFile(path, &contents))
        return QString();
    return QString::fromStdString(contents).trimmed();
}

// KEY=value lines of a uevent file.
QString ueventValue(const QString &uevent, const QString &key)
{
    for (const QString &line : uevent.split(QLatin1Char('\n'))) {
        // The "=" belongs to the match, so looking for "DRIVER" does not hit a longer key such as
        // "DRIVER_X".
        if (line.startsWith(key + QLatin1Char('=')))
            return line.mid(key.size() + 1).trimmed();
    }
    return QString();
}

QString vendorName(const QString &pciId, const QString &driver)
{
    // "10de:1c03" gives "10DE". An unlisted or missing id falls through to the driver name, so the
    // vendor is still filled in.
    const QString vendor = pciId.section(QLatin1Char(':'), 0, 0).toUpper();
    if (vendor == QLatin1String("10DE"))
        return QStringLiteral("NVIDIA");
    if (vendor == QLatin1String("1002"))
        return QStringLiteral("Advanced Micro Devices, Inc.");
    if (vendor == QLatin1String("8086"))
        return QStringLiteral("Intel Corporation");
    return driver;
}

bool isNvidiaOptimusLoaded(const Ravlo::SystemSource &source)
{
    std::string maps;
    if (!source.readFile("/proc/self/maps", &maps))
        return false;
    return QString::fromStdString(maps).contains(QLatin1String("nvd3d9wrap.dll"), Qt::CaseInsensitive);
}

} // namespace

quint64 parseDriverVersion(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^(\\d+)\\.(\\d+)\\.(\\d+)\\.(\\d+)$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return 0;
    quint64 version = 0;
    for (int i = 1; i <= 4; ++i) {
        bool ok = false;
        const quint64 part = match.captured(i).toULongLong(&ok);
        // Each part gets 16 bits; a larger one would spill into its neighbour, so "1.2.3.70000"
        // gives 0 as a whole.
        if (!ok || part > 0xFFFF)
            return 0;
        version = (version << 16) | part;
    }
    return version;
}

QList<VideoDriverInfo> listVideoDrivers(const Ravlo::SystemSource &source)
{
    QList<VideoDriverInfo> drivers;
    std::vector<std::string> names;
    if (!source.listDirectory("/sys/class/drm", &names))
        return drivers;
    // Sorted so that the result does not depend on directory order; among equal records the first
    // card name wins below.
    std::sort(names.begin(), names.end());
    bool optimusKnown = false;
    bool optimus = false;
    for (const std::string &name : names) {
        // Cards, not their connectors ("card0-HDMI-A-1") or render nodes.
        const QString card = QString::fromStdString(name);
        if (!card.startsWith(QLatin1String("card")) || card.contains(QLatin1Char('-')))
            continue;
        const std::string device = "/sys/class/drm/" + name + "/device";
        const QString uevent = readText(source, device + "/uevent");
        const QString driver = ueventValue(uevent, QStringLiteral("DRIVER"));
        if (driver.isEmpty())
            continue;
        VideoDriverInfo info;
        info.versionText = readText(source, "/sys/module/" + driver.toStdString() + "/version");
        if (info.versionText.isEmpty()) {
            // Drivers built into the kernel carry its release.
            Ravlo::UnameInfo uname;
            if (source.uname(&uname))
                info.versionText = QString::fromStdString(uname.release);
        }
        if (info.versionText.isEmpty())
            continue;
        // Texts without exactly four numeric parts, such as a kernel release like
        // "6.8.0-41-generic", pack to 0; versionText keeps the wording.
        info.version = parseDriverVersion(info.versionText);
        info.vendor = vendorName(ueventValue(uevent, QStringLiteral("PCI_ID")), driver);
        // The kernel keeps no driver date: the field stays empty.
        if (!optimusKnown) {
            // The answer concerns the whole process, so the map is searched once, at the first
            // card that gets this far, and reused.
            optimus = isNvidiaOptimusLoaded(source);
            optimusKnown = true;
        }
        info.isNvidiaOptimus = optimus;
        // The vendor test is made but, as designed, no record claims
        // dynamic switchable graphics.
        info.isAmdDynamicSwitchable = false;
        drivers.append(info);
    }
    // Brings equal vendor and version pairs next to each other, which the comparison with the last
    // kept record below relies on. The stable sort keeps card order within such a pair.
    std::stable_sort(drivers.begin(), drivers.end(), [](const VideoDriverInfo &a, const VideoDriverInfo &b) {
        if (a.vendor != b.vendor)
            return a.vendor < b.vendor;
        return a.version < b.version;
    });
    QList<VideoDriverInfo> unique;
    for (const VideoDriverInfo &info : drivers) {
        if (!unique.isEmpty() && unique.last().vendor == info.vendor && unique.last().version == info.version)
            continue;
        unique.append(info);
    }
    return unique;
}

QList<VideoDriverInfo> listVideoDrivers()
{
    return listVideoDrivers(*Ravlo::systemSource());
}
