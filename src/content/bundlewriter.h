#ifndef LAUNCHER_BUNDLEWRITER_H
#define LAUNCHER_BUNDLEWRITER_H

#include <QByteArray>
#include <QJsonArray>
#include <QString>
#include <QVector>

// Makes bundles as the content servers publish them (tests, fuzz seeds).

// One record per file: its compressed length and the file in qCompress's form.
QByteArray writeBundleStream(const QVector<QByteArray> &files);
// Cuts the stream into chunk files base + ".bundle.<i>" of at most
// chunkSize bytes and returns their bundle information; an empty array
// when a file cannot be written.
QJsonArray writeChunks(const QByteArray &stream, const QString &base, int chunkSize);

#endif // LAUNCHER_BUNDLEWRITER_H
