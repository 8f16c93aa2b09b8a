// A program that installs the launcher's crash handler the way main does
// and then crashes as asked: "segv", "abort" (anything else: exits 0).
#include "telemetry/crashhandler.h"

#include <QByteArray>

#include <cstdlib>

// A real fault, not one the undefined-behaviour checks of a sanitizer
// build would catch and report before the signal is raised.
__attribute__((no_sanitize("undefined"))) static void writeThroughNull()
{
    volatile int *nowhere = nullptr;
    *nowhere = 42;
}

int main(int argc, char *argv[])
{
    installCrashHandler();
    setCrashAnnotation(QStringLiteral("state"), QStringLiteral("starting"));
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (mode == "segv") {
        writeThroughNull();
    } else if (mode == "abort") {
        std::abort();
    }
    return 0;
}
