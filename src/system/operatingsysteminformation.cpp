#include "system/operatingsysteminformation.h"

#include "registry/platformsettings.h"

#include <QDebug>
#include <QSysInfo>

namespace {

// The one fallback text for an operating-system value that is not known.
const QString unknownText = QStringLiteral("Unknown");

// The design's WOW64 test: a 32-bit process on a 64-bit system answers 2.
// Here the process itself is what the build made, so the test asks for the
// pointer size and the machine's architecture.
int wow64Test()
{
    if (QSysInfo::WordSize == 64)
        return 2;
    const QString arch = QSysInfo::currentCpuArchitecture();
    return arch.contains(QLatin1String("64")) ? 2 : 1;
}

} // namespace

OperatingSystemInformation *OperatingSystemInformation::instance()
{
    static OperatingSystemInformation *info = new OperatingSystemInformation;
    return info;
}

int OperatingSystemInformation::GetOperatingSystemBitness() const
{
    return wow64Test();
}

QString OperatingSystemInformation::GetOperatingSystemBitnessName() const
{
    switch (GetOperatingSystemBitness()) {
    case 2: return QStringLiteral("64 bit");
    case 1: return QStringLiteral("32 bit");
    default: return unknownText;
    }
}

int OperatingSystemInformation::GetOperatingSystemKind() const
{
    return 0;
}

QString OperatingSystemInformation::GetOperatingSystemKindName() const
{
    return QStringLiteral("Windows");
}

QString OperatingSystemInformation::GetOperatingSystemUuid() const
{
    // There is one registry view here, so the 64-bit and 32-bit reads agree.
    Platform::Settings key(QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography"));
    if (key.contains(QStringLiteral("MachineGuid")))
        return key.value(QStringLiteral("MachineGuid")).toString();
    qWarning() << "Operating System productId was not found";
    return unknownText;
}
