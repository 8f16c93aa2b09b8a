#ifndef LUMET_PACKAGESOURCE_H
#define LUMET_PACKAGESOURCE_H

#include <QHash>
#include <QUrl>

namespace Lumet {

// A place the update finder reads an Updates.xml from; a greater priority
// wins between sources that offer the same version of a package.
struct PackageSource
{
    PackageSource() = default;
    PackageSource(const QUrl &u, int p) : url(u), priority(p) {}

    QUrl url;
    int priority = 0;
};

inline bool operator==(const PackageSource &lhs, const PackageSource &rhs)
{
    return lhs.url == rhs.url && lhs.priority == rhs.priority;
}

inline uint qHash(const PackageSource &source, uint seed = 0)
{
    return qHash(source.url, seed) ^ uint(source.priority);
}

} // namespace Lumet

#endif // LUMET_PACKAGESOURCE_H
