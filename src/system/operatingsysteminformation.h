#ifndef LAUNCHER_OPERATINGSYSTEMINFORMATION_H
#define LAUNCHER_OPERATINGSYSTEMINFORMATION_H

#include <QString>

// Bitness, kind and identifier of the operating system. Stateless: every
// answer is computed afresh.
class OperatingSystemInformation
{
public:
    static OperatingSystemInformation *instance();

    // 2 64-bit, 1 32-bit, 0 unknown (the telemetry schema's Bitness values).
    int GetOperatingSystemBitness() const;
    QString GetOperatingSystemBitnessName() const;
    // 0, WINDOWS of the telemetry schema's OS.Kind.
    int GetOperatingSystemKind() const;
    QString GetOperatingSystemKindName() const;
    // "MachineGuid" of the machine, or "Unknown".
    QString GetOperatingSystemUuid() const;

private:
    OperatingSystemInformation() = default;
};

#endif // LAUNCHER_OPERATINGSYSTEMINFORMATION_H
