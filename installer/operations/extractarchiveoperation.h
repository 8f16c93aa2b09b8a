#ifndef KORVEX_EXTRACTARCHIVEOPERATION_H
#define KORVEX_EXTRACTARCHIVEOPERATION_H

#include "operations/updateoperation.h"

#include <QObject>
#include <QString>
#include <QStringList>

namespace Korvex {

// Unpacks one archive into a directory and records every path it created in
// a data file below the target ("installerResources"), so that undo removes
// exactly those paths again.
class ExtractArchiveOperation : public QObject, public Lumet::UpdateOperation
{
    Q_OBJECT
    Q_INTERFACES(Lumet::UpdateOperation)

public:
    explicit ExtractArchiveOperation(Lumet::OperationHost *core = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;

    // Where perform writes the list of extracted paths for this archive.
    static QString dataFilePath(const QString &archivePath, const QString &targetDir);

Q_SIGNALS:
    void outputTextChanged(const QString &progress);
    void progressChanged(double progress);

private:
    void startUndoProcess(const QStringList &files);
    void deleteDataFile(const QString &fileName);

    QString m_relocatedDataFileName;
    // What the performs of this object so far created, for a retry.
    QStringList m_extractedEarlier;

    class Callback;
    class Runnable;
    class Receiver;
};

} // namespace Korvex

#endif // KORVEX_EXTRACTARCHIVEOPERATION_H
