#ifndef KORVEX_CACHEBREAKER_H
#define KORVEX_CACHEBREAKER_H

#include <QtGlobal>

namespace Korvex {

// The number appended to Updates.xml requests so that no cache between us
// and the repository answers them: the product of two draws of 0..32767 from
// the generator main() seeds at start-up (per thread; jobs run on the GUI
// thread).
inline qint64 cacheBreaker()
{
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
    const qint64 first = qrand() & 0x7fff;
    const qint64 second = qrand() & 0x7fff;
QT_WARNING_POP
    return first * second;
}

} // namespace Korvex

#endif // KORVEX_CACHEBREAKER_H
