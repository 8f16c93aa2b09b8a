#ifndef LUMET_UPDATEOPERATIONS_H
#define LUMET_UPDATEOPERATIONS_H

#include "operations/updateoperation.h"

#include <QCoreApplication>

namespace Lumet {

// A free name beside path (same directory), taken at the moment of the call.
// Null when no file can be made there; errorString then says why.
QString siblingTemporaryFileName(const QString &path, QString *errorString = nullptr);

// Removes a directory that an installation created, with its sub-directories;
// files inside are removed only when force is set.
bool removeCreatedDirectory(const QString &path, QString *errorString, bool force);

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

class AppendFileOperation : public UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(Lumet::AppendFileOperation)

public:
    explicit AppendFileOperation(OperationHost *core = nullptr);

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

class PrependFileOperation : public UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(Lumet::PrependFileOperation)

public:
    explicit PrependFileOperation(OperationHost *core = nullptr);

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

} // namespace Lumet

#endif // LUMET_UPDATEOPERATIONS_H
