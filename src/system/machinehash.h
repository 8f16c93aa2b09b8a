#ifndef LAUNCHER_MACHINEHASH_H
#define LAUNCHER_MACHINEHASH_H

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QVariantMap>

#include <memory>

namespace Ravlo {
class SystemSource;
}

// One row of a management table: property name to value, sorted by name.
using WmiRow = QVariantMap;
using WmiTable = QList<WmiRow>;

// The four management tables the machine hash reads (Win32_Processor,
// Win32_DiskDrive, Win32_BIOS, Win32_BaseBoard), answered from the system:
// the processor id from CPUID, one disk per physical block device in name
// order, firmware and board serials from the DMI tables. A value the system
// does not give is the text "NULL", as the management service gives it.
class WmiData
{
public:
    // A null source is an unavailable service: every table is empty.
    explicit WmiData(std::shared_ptr<Ravlo::SystemSource> source);
    // Over the process-wide system source.
    WmiData();

    bool isConnected() const { return m_source != nullptr; }
    WmiTable getTable(const QString &className) const;

private:
    std::shared_ptr<Ravlo::SystemSource> m_source;
};

QStringList collectMachineIdentifiers(const WmiData &wmi);
// The 16 bytes of MD5 over the identifiers joined with "_".
QByteArray computeMachineHash(const WmiData &wmi);
QByteArray computeMachineHash();

#endif // LAUNCHER_MACHINEHASH_H
