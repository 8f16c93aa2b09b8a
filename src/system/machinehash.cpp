/*
 * Derives a machine fingerprint from hardware identifiers, which it presents as management-service
 * tables filled from CPUID and sysfs. WmiData::getTable() picks the builder for a table name,
 * collectMachineIdentifiers() draws the serials from the tables in a fixed order, and
 * computeMachineHash() joins and hashes them. A change to any text, its trimming or its order
 * gives the same machine another hash.
 */
#include "system/machinehash.h"

#include "ravlo/systemsource.h"

#include <QCryptographicHash>
#include <algorithm>
#include <QDebug>

namespace {

const QString nullText = QStringLiteral("NULL");

// A one-line sysfs value without its line end; "NULL" when unreadable.
QVariant fileValue(const Ravlo::SystemSource &source, const std::string &path)
{
    std::string contents;
    if (!source.readFile(path, &contents))
        return nullText;
    QString text = QString::fromStdString(contents);
    // Strips line ends only: "AB1  \n" becomes "AB1  ", and the padding that remains goes into the
    // hash.
    while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    return text;
}

bool isDirectory(const Ravlo::SystemSource &source, const std::string &path)
{
    // The names are discarded; a successful listing is what shows that the directory exists.
    std::vector<std::string> names;
    return source.listDirectory(path, &names);
}

// SCSI page 0x80 (unit serial number): four header bytes, then the serial.
QVariant vpdSerial(const Ravlo::SystemSource &source, const std::string &path)
{
    std::string contents;
    // The size test comes first because contents.size() - 4 below is unsigned and would wrap
    // around for a shorter file.
    if (!source.readFile(path, &contents) || contents.size() < 4)
        return QVariant();
    // Byte 3 holds the serial's length, read as unsigned so that values above 127 do not turn
    // negative. A length of 20 in a 14-byte file is cut to the 10 bytes present.
    const std::size_t length = std::min<std::size_t>(quint8(contents[3]), contents.size() - 4);
    return QString::fromLatin1(contents.data() + 4, int(length)).trimmed();
}

WmiTable processorTable(const Ravlo::SystemSource &source)
{
    // One row is built whatever the number of processors. With EDX 0xBFEBFBFF and EAX 0x906EA the
    // id is "BFEBFBFF000906EA"; the zero padding keeps both halves at eight digits.
    const Ravlo::CpuidRegisters leaf1 = source.cpuid(1, 0);
    WmiRow row;
    row.insert(QStringLiteral("DeviceID"), QStringLiteral("CPU0"));
    // The management service gives the signature and feature words as
    // "ProcessorId": EDX, then EAX, in upper-case hexadecimal.
    row.insert(QStringLiteral("ProcessorId"),
               QStringLiteral("%1%2").arg(leaf1.edx, 8, 16, QLatin1Char('0')).arg(leaf1.eax, 8, 16, QLatin1Char('0')).toUpper());
    row.insert(QStringLiteral("UniqueId"), nullText);
    return { row };
}

WmiTable diskTable(const Ravlo::SystemSource &source)
{
    WmiTable table;
    std::vector<std::string> names;
    if (!source.listDirectory("/sys/block", &names))
        return table;
    // Directory order is not fixed, so the names are sorted to keep the identifiers, and with them
    // the hash, the same between runs.
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        const std::string device = "/sys/block/" + name + "/device";
        // Only block devices backed by hardware have a device link (no loop,
        // RAM or device-mapper disks).
        if (!isDirectory(source, device))
            continue;
        QVariant serial = fileValue(source, device + "/serial");
        // The SCSI page is tried only if the serial file was unreadable. If that fails too, "NULL"
        // stays and the disk still contributes an identifier.
        if (serial.toString() == nullText) {
            const QVariant vpd = vpdSerial(source, device + "/vpd_pg80");
            if (vpd.isValid())
                serial = vpd;
        }
        WmiRow row;
        row.insert(QStringLiteral("DeviceID"), QString::fromStdString("\\\\.\\" + name));
        row.insert(QStringLiteral("Model"), fileValue(source, device + "/model"));
        row.insert(QStringLiteral("SerialNumber"), serial);
        table.append(row);
    }
    return table;
}

WmiTable dmiTable(const Ravlo::SystemSource &source, const char *serialFile, const char *vendorFile)
{
    // Without DMI there is no row and so no identifier, whereas an unreadable file inside the
    // directory gives a row holding "NULL".
    if (!isDirectory(source, "/sys/class/dmi/id"))
        return {};
    WmiRow row;
    row.insert(QStringLiteral("Manufacturer"), fileValue(source, std::string("/sys/class/dmi/id/") + vendorFile));
    row.insert(QStringLiteral("SerialNumber"), fileValue(source, std::string("/sys/class/dmi/id/") + serialFile));
    return { row };
}

} // namespace

WmiData::WmiData(std::shared_ptr<Ravlo::SystemSource> source)
    : m_source(std::move(source))
{
    // Tests the member, because the parameter has been moved from and is null by now.
    if (!m_source)
        qCritical() << "Could not connect. Error code = 0x80004005";
    else
        qDebug() << "Connected to ROOT\\CIMV2 WMI namespace";
}

WmiData::WmiData()
    : WmiData(Ravlo::systemSource())
{
}

WmiTable WmiData::getTable(const QString &className) const
{
    if (!m_source)
        return {};
    if (className == QLatin1String("Win32_Processor"))
        return processorTable(*m_source);
    if (className == QLatin1String("Win32_DiskDrive"))
        return diskTable(*m_source);
    if (className == QLatin1String("Win32_BIOS"))
        return dmiTable(*m_source, "product_serial", "bios_vendor");
    if (className == QLatin1String("Win32_BaseBoard"))
        return dmiTable(*m_source, "board_serial", "board_vendor");
    // An unknown table name is logged and gives an empty table, which callers cannot tell from a
    // table without rows.
    qCritical().nospace() << "Query failed: SELECT * FROM " << className << " Error code = 0x80041010";
    return {};
}

QStringList collectMachineIdentifiers(const WmiData &wmi)
{
    QStringList ids;
    const WmiTable processors = wmi.getTable(QStringLiteral("Win32_Processor"));
    if (!processors.isEmpty()) {
        // processorTable() sets UniqueId to "NULL", so with these tables the ProcessorId is what
        // gets used.
        QString id = processors.first().value(QStringLiteral("UniqueId")).toString();
        if (id == nullText)
            id = processors.first().value(QStringLiteral("ProcessorId")).toString();
        ids.append(id);
    }
    // Disks come after the processor and before firmware and board. Two disks might give
    // "BFEBFBFF000906EA_S1_S2_NULL_B7" once joined.
    for (const WmiRow &disk : wmi.getTable(QStringLiteral("Win32_DiskDrive")))
        ids.append(disk.value(QStringLiteral("SerialNumber")).toString());
    const WmiTable bios = wmi.getTable(QStringLiteral("Win32_BIOS"));
    if (!bios.isEmpty())
        ids.append(bios.first().value(QStringLiteral("SerialNumber")).toString());
    const WmiTable board = wmi.getTable(QStringLiteral("Win32_BaseBoard"));
    if (!board.isEmpty())
        ids.append(board.first().value(QStringLiteral("SerialNumber")).toString());
    return ids;
}

QByteArray computeMachineHash(const WmiData &wmi)
{
    return QCryptographicHash::hash(collectMachineIdentifiers(wmi).join(QLatin1Char('_')).toUtf8(),
                                    QCryptographicHash::Md5);
}

QByteArray computeMachineHash()
{
    return computeMachineHash(WmiData());
}
