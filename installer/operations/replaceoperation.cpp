#include "operations/replaceoperation.h"

#include "operations/textfileedit_p.h"

#include <QDir>
#include <QFile>

namespace Korvex {

ReplaceOperation::ReplaceOperation(Lumet::OperationHost *core)
    : UpdateOperation(core)
{
    setName(QLatin1String("Replace"));
}

void ReplaceOperation::backup()
{
}

bool ReplaceOperation::performOperation()
{
    if (!checkArgumentCount(3))
        return false;

    const QStringList args = arguments();
    const QString fileName = args.at(0);
    const QString before = args.at(1);
    const QString after = args.at(2);

    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        setError(UserDefinedError, tr("Cannot open file \"%1\" for reading: %2")
            .arg(QDir::toNativeSeparators(fileName), file.errorString()));
        return false;
    }
    const TextFileContent content(file.readAll());
    file.close();

    // An empty search text occurs "between" every character; replacing that
    // would scatter the replacement all through the file.
    QByteArray body = content.body();
    if (!before.isEmpty()) {
        if (content.isWide())
            body = content.encode(content.decode(body).replace(before, after));
        else
            body.replace(content.encode(before), content.encode(after));
    }

    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        setError(UserDefinedError, tr("Cannot open file \"%1\" for writing: %2")
            .arg(QDir::toNativeSeparators(fileName), file.errorString()));
        return false;
    }
    const QByteArray data = content.withMark(body);
    if (file.write(data) != data.size()) {
        setError(UserDefinedError, tr("Cannot open file \"%1\" for writing: %2")
            .arg(QDir::toNativeSeparators(fileName), file.errorString()));
        return false;
    }
    file.close();
    return true;
}

bool ReplaceOperation::undoOperation()
{
    return true;
}

bool ReplaceOperation::testOperation()
{
    return true;
}

} // namespace Korvex
