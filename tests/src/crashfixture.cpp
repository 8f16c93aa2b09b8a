// A program that installs the launcher's crash handler the way main does
// and then crashes as asked: "segv", "abort" (anything else: exits 0).
#include "src/crashhandler.h"

#include <QByteArray>

#include <cstdlib>

int main(int argc, char *argv[])
{
    installCrashHandler();
    setCrashAnnotation(QStringLiteral("state"), QStringLiteral("starting"));
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (mode == "segv") {
        volatile int *nowhere = nullptr;
        *nowhere = 42;
    } else if (mode == "abort") {
        std::abort();
    }
    return 0;
}
