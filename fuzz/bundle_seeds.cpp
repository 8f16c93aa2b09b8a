// Writes the seed corpus of bundle_fuzzer with the bundle writer: the
// bundle information of a well-formed bundle of the fuzzer's files, a
// separator and its record stream; the stream alone; and one with a record
// whose stated size is wrong.
#include "fuzzsupport.h"

#include "content/bundlewriter.h"

#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

int main(int argc, char *argv[])
{
    return FuzzSupport::seedMain(argc, argv, [](const QDir &folder) {
        const QVector<QByteArray> files{ QByteArray("first member of the bundle"), QByteArray(700, 'm'),
                                         QByteArray() };
        const QByteArray stream = writeBundleStream(files);
        QTemporaryDir scratch;
        // The fuzzer cuts chunks of 1 + 4 * (first byte) bytes.
        const int chunkSize = 1 + quint8(stream.at(0)) * 4;
        const QJsonArray chunks = writeChunks(stream, scratch.filePath(QStringLiteral("b.txt")), chunkSize);
        QByteArray wrongSize = stream;
        wrongSize[7] = char(wrongSize.at(7) + 1);
        const auto write = [&folder](const QString &name, const QByteArray &data) {
            return FuzzSupport::writeSeedFile(folder, name, data);
        };
        return !chunks.isEmpty()
            && write(QStringLiteral("info-and-stream"),
                     QJsonDocument(chunks).toJson(QJsonDocument::Compact) + "\n--\n" + stream)
            && write(QStringLiteral("stream"), stream) && write(QStringLiteral("wrong-size"), wrongSize);
    });
}
