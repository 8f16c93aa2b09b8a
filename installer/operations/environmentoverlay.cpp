/*
 * Answers lookups from a process-wide table before the system environment, and lays that table
 * over a given environment for a new process.
 */
#include "operations/environmentoverlay.h"

namespace Korvex {

EnvironmentOverlay &EnvironmentOverlay::instance()
{
    static EnvironmentOverlay overlay;
    return overlay;
}

QString EnvironmentOverlay::lookup(const QString &name, const QString &defaultValue) const
{
    const auto it = m_overrides.constFind(name);
    if (it != m_overrides.constEnd())
        return it.value();
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    // Tests for presence rather than for text, so a variable set to an empty string is returned as
    // such and does not fall through to the default.
    if (system.contains(name))
        return system.value(name);
    return defaultValue;
}

void EnvironmentOverlay::setOverride(const QString &name, const QString &value)
{
    m_overrides.insert(name, value);
}

QProcessEnvironment EnvironmentOverlay::mergeInto(const QProcessEnvironment &env) const
{
    QProcessEnvironment result = env;
    for (auto it = m_overrides.constBegin(); it != m_overrides.constEnd(); ++it)
        result.insert(it.key(), it.value());
    return result;
}

} // namespace Korvex
