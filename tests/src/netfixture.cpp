// Stands in for the system's "ping" and "traceroute" (built as ping and
// copied as traceroute into a folder that the tests put first on PATH).
//   ORVAN_NET_RECORD  file to which "<name> <arguments...> pid=<pid>" is
//                     appended, one line per run
//   ORVAN_NET_OUTPUT  bytes written to standard output (hex-encoded, so that
//                     tests can hand over any 8-bit text)
//   ORVAN_NET_SLEEP   milliseconds to wait after the output
// Prints "<name> done" at its end.
#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cstdio>
#include <unistd.h>

int main(int argc, char *argv[])
{
    const QByteArray name = QFileInfo(QFile::decodeName(argv[0])).fileName().toLocal8Bit();
    const QByteArray record = qgetenv("ORVAN_NET_RECORD");
    if (!record.isEmpty()) {
        QByteArray line = name;
        for (int i = 1; i < argc; ++i)
            line += ' ' + QByteArray(argv[i]);
        line += " pid=" + QByteArray::number(qint64(getpid())) + '\n';
        QFile file(QFile::decodeName(record));
        if (!file.open(QIODevice::Append) || file.write(line) != line.size())
            return 3;
    }
    const QByteArray output = QByteArray::fromHex(qgetenv("ORVAN_NET_OUTPUT"));
    std::fwrite(output.constData(), 1, size_t(output.size()), stdout);
    std::fflush(stdout);
    const unsigned long sleep = qgetenv("ORVAN_NET_SLEEP").toULong();
    if (sleep)
        QThread::msleep(sleep);
    std::printf("%s done\n", name.constData());
    return 0;
}
