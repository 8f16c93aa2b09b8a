#ifndef KORVEX_ADMINRIGHTS_H
#define KORVEX_ADMINRIGHTS_H

#include <QString>
#include <QStringList>

// Whether the process has administrator rights, and how to start a program
// with them (the system asks the user to accept the elevation).
namespace AdminRights {

bool hasAdminRights();
// True when the system accepted the elevated start; does not wait for the
// started program.
bool executeElevated(const QString &program, const QStringList &arguments);

} // namespace AdminRights

// Pairs the per-thread initialisation of the system's component library that
// the shell calls need; releases it only when this guard initialised it.
class ComInitGuard
{
public:
    ComInitGuard();
    ~ComInitGuard();

    bool initialized() const { return m_initialized; }

private:
    Q_DISABLE_COPY(ComInitGuard)
    bool m_initialized;
};

#endif // KORVEX_ADMINRIGHTS_H
