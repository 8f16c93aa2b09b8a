#include "operations/replaceoperation.h"

#include "operations/textfileedit_p.h"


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
    return editTextFile(this, "Korvex::ReplaceOperation",
        [](const TextFileContent &content, const QString &before, const QString &after) {
            // An empty search text occurs "between" every character; replacing
            // that would scatter the replacement all through the file.
            QByteArray body = content.body();
            if (!before.isEmpty()) {
                if (content.isWide())
                    body = content.encode(content.decode(body).replace(before, after));
                else
                    body.replace(content.encode(before), content.encode(after));
            }
            return body;
        });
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
