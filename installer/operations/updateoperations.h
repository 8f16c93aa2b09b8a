#ifndef LUMET_UPDATEOPERATIONS_H
#define LUMET_UPDATEOPERATIONS_H

#include "foundation/protectedfolders.h"
#include "operations/updateoperation.h"

#include <QCoreApplication>
#include <QFile>

namespace Lumet {

// A free name beside path (same directory), taken at the moment of the call.
// Null when no file can be made there; errorString then says why.
QString siblingTemporaryFileName(const QString &path, QString *errorString = nullptr);

// Removes a directory that an installation created, with its sub-directories;
// files inside are removed only when force is set. Kept files stay, and so
// do the folders that hold them: that counts as success.
bool removeCreatedDirectory(const QString &path, QString *errorString, bool force,
                            const Korvex::KeptFiles &kept = Korvex::KeptFiles());

class CopyOperation : public UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(Lumet::CopyOperation)

public:
    explicit CopyOperation(OperationHost *core = nullptr);
    ~CopyOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    QDomDocument toXml() const override;

    QString sourceFile() const;
    QString resolvedDestination() const;

private:
    // The backup step could not save what perform would replace; perform
    // then refuses, and undo has nothing of its own to take back.
    bool m_backupFailed = false;
    bool m_refused = false;
};

class MoveOperation : public UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(Lumet::MoveOperation)

public:
    explicit MoveOperation(OperationHost *core = nullptr);
    ~MoveOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;

private:
    // The backup step could not save what perform would replace; perform
    // then refuses, and undo has nothing of its own to take back.
    bool m_backupFailed = false;
    bool m_refused = false;
};

class DeleteOperation : public UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(Lumet::DeleteOperation)

public:
    explicit DeleteOperation(OperationHost *core = nullptr);
    ~DeleteOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    QDomDocument toXml() const override;

private:
    // The backup step could not save what perform would replace; perform
    // then refuses, and undo has nothing of its own to take back.
    bool m_backupFailed = false;
    bool m_refused = false;
};

class MkdirOperation : public UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(Lumet::MkdirOperation)

public:
    explicit MkdirOperation(OperationHost *core = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
};

class RmdirOperation : public UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(Lumet::RmdirOperation)

public:
    explicit RmdirOperation(OperationHost *core = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
};

// The frame of AppendFile and PrependFile: arguments file and text; backup
// saves the file beside itself, undo puts the saved copy back.
class FileEditOperation : public UpdateOperation
{
public:
    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;

protected:
    // context: the translation context of the operation's messages.
    FileEditOperation(OperationHost *core, const QString &name, const char *context);

    // Puts the text (already encoded) into the file, which may not exist.
    virtual bool edit(const QString &fileName, const QByteArray &text) = 0;
    // Opens the file in mode, even when something holds it, and writes
    // content; false with the error set when either fails.
    bool writeAll(QFile &file, QIODevice::OpenMode mode, const QByteArray &content);

private:
    const char *m_context;
    // The backup step could not save what perform would replace; perform
    // then refuses, and undo has nothing of its own to take back.
    bool m_backupFailed = false;
    bool m_refused = false;
};

class AppendFileOperation : public FileEditOperation
{
public:
    explicit AppendFileOperation(OperationHost *core = nullptr);

protected:
    bool edit(const QString &fileName, const QByteArray &text) override;
};

class PrependFileOperation : public FileEditOperation
{
public:
    explicit PrependFileOperation(OperationHost *core = nullptr);

protected:
    bool edit(const QString &fileName, const QByteArray &text) override;
};

} // namespace Lumet

#endif // LUMET_UPDATEOPERATIONS_H
