/*
 * Rewrites a whole text file in one pass for the replacement operations: read, let the given
 * callback build the new body, write. Errors go to the operation passed in, translated in the
 * caller's context.
 */
#include "operations/textfileedit_p.h"

#include "operations/updateoperation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace Korvex {

namespace {

// The messages, marked for the catalogues in each context they are
// translated in.
[[maybe_unused]] const char *const messages[] = {
    QT_TRANSLATE_NOOP("Korvex::ReplaceOperation", "Cannot open file \"%1\" for reading: %2"),
    QT_TRANSLATE_NOOP("Korvex::ReplaceOperation", "Cannot open file \"%1\" for writing: %2"),
    QT_TRANSLATE_NOOP("Korvex::LineReplaceOperation", "Cannot open file \"%1\" for reading: %2"),
    QT_TRANSLATE_NOOP("Korvex::LineReplaceOperation", "Cannot open file \"%1\" for writing: %2")
};

// Returns false in every case, so that callers can report and leave in one statement. The message
// must match an entry of the table above to be found in the catalogues.
bool fail(Lumet::UpdateOperation *op, const char *context, const char *message, const QFile &file)
{
    op->setError(Lumet::UpdateOperation::UserDefinedError, QCoreApplication::translate(context, message)
        .arg(QDir::toNativeSeparators(file.fileName()), file.errorString()));
    return false;
}

} // namespace

bool editTextFile(Lumet::UpdateOperation *op, const char *context, const TextEdit &edit)
{
    if (!op->checkArgumentCount(3))
        return false;
    const QStringList args = op->arguments();

    QFile file(args.at(0));
    if (!file.open(QIODevice::ReadOnly))
        return fail(op, context, "Cannot open file \"%1\" for reading: %2", file);
    const TextFileContent content(file.readAll());
    file.close();

    // The new body is complete before the file is opened for writing, because that opening empties
    // it.
    const QByteArray data = content.withMark(edit(content, args.at(1), args.at(2)));
    // A short write counts as a failure as well.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size())
        return fail(op, context, "Cannot open file \"%1\" for writing: %2", file);
    file.close();
    return true;
}

} // namespace Korvex
