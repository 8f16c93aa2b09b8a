#ifndef LUMET_UPDATEOPERATION_H
#define LUMET_UPDATEOPERATION_H

#include "operations/operationhost.h"

#include <QDomDocument>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

namespace Lumet {

// Base of every installation step: a named, undoable action with string
// arguments. Backup and perform run during installation, undo on rollback or
// uninstallation; the values carry what undo needs across processes and are
// stored with the arguments as XML in the maintenance tool's payload.
class UpdateOperation
{
public:
    enum Error {
        NoError = 0,
        InvalidArguments = 1,
        UserDefinedError = 128
    };

    explicit UpdateOperation(OperationHost *core);
    virtual ~UpdateOperation();

    virtual void backup() = 0;
    virtual bool performOperation() = 0;
    virtual bool undoOperation() = 0;
    virtual bool testOperation() = 0;

    virtual QDomDocument toXml() const;
    virtual bool fromXml(const QDomDocument &doc);
    virtual bool fromXml(const QString &xml);

    QString name() const;
    void setName(const QString &name);

    QStringList arguments() const;
    void setArguments(const QStringList &args);

    QString argumentKeyValue(const QString &key, const QString &defaultValue = QString()) const;

    bool checkArgumentCount(int count);
    bool checkArgumentCount(int minArgCount, int maxArgCount, const QString &argDescription = QString());

    QVariant value(const QString &name) const;
    void setValue(const QString &name, const QVariant &value);
    bool hasValue(const QString &name) const;
    void clearValue(const QString &name);
    QVariantMap values() const { return m_values; }

    int error() const;
    QString errorString() const;
    void setError(int error, const QString &errorString = QString());
    void setErrorString(const QString &errorString);

    OperationHost *packageManager() const;

    QStringList filesForDelayedDeletion() const;

    bool deleteFileNowOrLater(const QString &file, QString *errorString = nullptr);
    static QString backupFileName(const QString &path);

protected:
    // The XML form without one value: for values that only mean something
    // while this object lives (a backup file, say).
    QDomDocument toXmlWithout(const QString &valueName) const;

private:
    Q_DISABLE_COPY(UpdateOperation)

    QString m_name;
    QStringList m_arguments;
    QString m_errorString;
    int m_error = NoError;
    QVariantMap m_values;
    QStringList m_delayedDeletionFiles;
    OperationHost *m_core = nullptr;
};

} // namespace Lumet

// Operations that are QObjects cast to their operation part by this name.
Q_DECLARE_INTERFACE(Lumet::UpdateOperation, "Operation")

#endif // LUMET_UPDATEOPERATION_H
