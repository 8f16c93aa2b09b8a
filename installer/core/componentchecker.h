#ifndef KORVEX_COMPONENTCHECKER_H
#define KORVEX_COMPONENTCHECKER_H

#include <QStringList>

namespace Korvex {

class Component;

// Warnings about property combinations the installer cannot honour well,
// for the log of a verbose run. Changes nothing.
class ComponentChecker
{
public:
    static QStringList checkComponent(Component *component);
};

} // namespace Korvex

#endif // KORVEX_COMPONENTCHECKER_H
