#ifndef KORVEX_ENVIRONMENTOVERLAY_H
#define KORVEX_ENVIRONMENTOVERLAY_H

#include <QHash>
#include <QProcessEnvironment>
#include <QString>

namespace Korvex {

// Environment variables that hold only for the programs the installer starts
// itself. The table never touches the installer's own environment; the
// program-running operations merge it into the environment of every process
// they start. One table per process; entries are replaced, never removed.
class EnvironmentOverlay
{
public:
    static EnvironmentOverlay &instance();

    // The table's value, else the system environment's, else the default.
    QString lookup(const QString &name, const QString &defaultValue = QString()) const;
    void setOverride(const QString &name, const QString &value);
    // A copy of env with every table entry inserted over it.
    QProcessEnvironment mergeInto(const QProcessEnvironment &env) const;

    bool isEmpty() const { return m_overrides.isEmpty(); }

private:
    EnvironmentOverlay() = default;
    Q_DISABLE_COPY(EnvironmentOverlay)

    QHash<QString, QString> m_overrides;
};

} // namespace Korvex

#endif // KORVEX_ENVIRONMENTOVERLAY_H
