#ifndef LUMET_UPDATE_H
#define LUMET_UPDATE_H

#include "metadata/packagesource.h"
#include "metadata/updatesinfo.h"

#include <QVariant>

namespace Lumet {

// One package a source offers: where it came from and its Updates.xml entry.
class Update
{
public:
    Update(const PackageSource &source, const PackageEntry &entry)
        : m_source(source), m_entry(entry) {}

    PackageSource packageSource() const { return m_source; }
    QUrl sourceUrl() const { return m_source.url; }
    int priority() const { return m_source.priority; }

    QVariant data(const QString &name, const QVariant &defaultValue = QVariant()) const
    {
        return m_entry.data.value(name, defaultValue);
    }
    const PackageEntry &entry() const { return m_entry; }

private:
    PackageSource m_source;
    PackageEntry m_entry;
};

} // namespace Lumet

#endif // LUMET_UPDATE_H
