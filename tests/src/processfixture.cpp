// A stand-in game client for the process tests: "exit N" ends with code N,
// "crash" aborts, "sleep MS [N]" sleeps and then ends with N (default 0).
#include <QByteArray>
#include <QThread>

#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    if (argc < 2)
        return 2;
    const QByteArray command(argv[1]);
    if (command == "exit" && argc > 2)
        return QByteArray(argv[2]).toInt();
    if (command == "crash")
        std::abort();
    if (command == "sleep" && argc > 2) {
        QThread::msleep(QByteArray(argv[2]).toULong());
        return argc > 3 ? QByteArray(argv[3]).toInt() : 0;
    }
    std::fprintf(stderr, "unknown command\n");
    return 2;
}
