/*
 * Holds what the installation steps share: arguments, named values, the last error and the files
 * to delete later. An operation can be written as XML and read back in another process, where the
 * target folder is stored as a marker and replaced by the running program's folder in the
 * arguments and string lists. The operation's name is not part of that XML, so whoever reads it
 * must already have created the right kind of operation. Files that could not be deleted at once
 * pass to the host when the object is destroyed.
 */
#include "operations/updateoperation.h"

#include "foundation/storedvariant.h"
#include "foundation/xmlsafety.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <limits>
#include <new>

namespace {

// Stands for the target folder in stored text. With the target "/opt/app", the argument
// "/opt/app/bin/x" is stored as "@RELOCATABLE_PATH@/bin/x", and a program running in "/srv/app"
// reads it as "/srv/app/bin/x".
const QLatin1String relocatablePath("@RELOCATABLE_PATH@");

// The stored format predates Qt 5.15; keep the stream version the stored
// operations were written with.
const QDataStream::Version storedStreamVersion = QDataStream::Qt_5_12;

// UpdateOperation is no QObject and has no tr() of its own, so the translation context is given
// here.
QString tr(const char *text)
{
    return QCoreApplication::translate("UpdateOperation", text);
}

QStringList replaceInList(QStringList list, const QString &before, const QString &after)
{
    // Replacing an empty string would insert the new text around every character. The target is
    // empty when there is no host or the host has no value for it.
    if (before.isEmpty())
        return list;
    for (QString &entry : list)
        entry.replace(before, after);
    return list;
}

} // namespace

namespace Lumet {

// The host may be null; the "installer" value is then an invalid variant.
UpdateOperation::UpdateOperation(OperationHost *core)
    : m_core(core)
{
    m_values.insert(QLatin1String("installer"), core ? core->toVariant() : QVariant());
}

// The host is called here, so it must outlive its operations. Without a host the list is dropped.
UpdateOperation::~UpdateOperation()
{
    if (m_core)
        m_core->addFilesForDelayedDeletion(m_delayedDeletionFiles);
}

QString UpdateOperation::name() const
{
    return m_name;
}

void UpdateOperation::setName(const QString &name)
{
    m_name = name;
}

QStringList UpdateOperation::arguments() const
{
    return m_arguments;
}

void UpdateOperation::setArguments(const QStringList &args)
{
    m_arguments = args;
}

// The first argument starting with "key=" wins, and everything behind that prefix is the value:
// "value=a=b" gives "a=b". An argument of just "value=" gives an empty string, not the default,
// which is used only when no argument matches.
QString UpdateOperation::argumentKeyValue(const QString &key, const QString &defaultValue) const
{
    const QString prefix = key + QLatin1Char('=');
    int found = -1;
    for (int i = 0; i < m_arguments.size(); ++i) {
        if (m_arguments.at(i).startsWith(prefix)) {
            found = i;
            break;
        }
    }
    if (found < 0)
        return defaultValue;

    for (int i = found + 1; i < m_arguments.size(); ++i) {
        if (m_arguments.at(i).startsWith(prefix)) {
            qWarning() << "There are multiple keys in the arguments calling " << m_name << ". "
                       << "Only the first found " << key << " is used: "
                       << m_arguments.join(QLatin1String("; "));
            break;
        }
    }
    return m_arguments.at(found).mid(prefix.length());
}

bool UpdateOperation::checkArgumentCount(int count)
{
    return checkArgumentCount(count, count);
}

// Both limits are inclusive, and the largest int as the maximum means no upper limit.
bool UpdateOperation::checkArgumentCount(int minArgCount, int maxArgCount, const QString &argDescription)
{
    const int n = m_arguments.count();
    if (minArgCount <= n && n <= maxArgCount)
        return true;

    QString expected;
    // The first matching case gives the wording: 2 and 2 is "exactly 2", 0 and 1 is "not more than
    // 1", 1 and 2 is "1 or 2", 1 and 3 is "1 to 3".
    if (minArgCount == maxArgCount)
        expected = tr("exactly %1").arg(minArgCount);
    else if (maxArgCount == std::numeric_limits<int>::max())
        expected = tr("at least %1").arg(minArgCount);
    else if (minArgCount == 0)
        expected = tr("not more than %1").arg(maxArgCount);
    else if (maxArgCount == minArgCount + 1)
        expected = tr("%1 or %2").arg(minArgCount).arg(maxArgCount);
    else
        expected = tr("%1 to %2").arg(minArgCount).arg(maxArgCount);

    QString text;
    if (argDescription.isEmpty()) {
        // translate() fills in %n from the count and picks the plural form; the numbered places
        // are filled afterwards, in one call, so that a percent sign in the name is not taken for
        // another place.
        text = QCoreApplication::translate("UpdateOperation",
            "Invalid arguments in %1: %n arguments given, %2 arguments expected.", nullptr, n)
            .arg(m_name, expected);
    } else {
        text = QCoreApplication::translate("UpdateOperation",
            "Invalid arguments in %1: %n arguments given, %2 arguments expected in the form: %3.",
            nullptr, n).arg(m_name, expected, argDescription);
    }
    setError(InvalidArguments, text);
    return false;
}

QVariant UpdateOperation::value(const QString &name) const
{
    return m_values.value(name);
}

void UpdateOperation::setValue(const QString &name, const QVariant &value)
{
    m_values.insert(name, value);
}

bool UpdateOperation::hasValue(const QString &name) const
{
    return m_values.contains(name);
}

void UpdateOperation::clearValue(const QString &name)
{
    m_values.remove(name);
}

int UpdateOperation::error() const
{
    return m_error;
}

QString UpdateOperation::errorString() const
{
    return m_errorString;
}

void UpdateOperation::setError(int error, const QString &errorString)
{
    m_error = error;
    // A null string, the default, changes the code and keeps the earlier text; an empty string
    // that is not null clears it.
    if (!errorString.isNull())
        m_errorString = errorString;
}

void UpdateOperation::setErrorString(const QString &errorString)
{
    m_errorString = errorString;
}

OperationHost *UpdateOperation::packageManager() const
{
    return m_core;
}

QStringList UpdateOperation::filesForDelayedDeletion() const
{
    return m_delayedDeletionFiles;
}

// A file that is already gone, or an empty name, counts as deleted. Where a file in use can be
// renamed but not removed, as is common on Windows, it is moved to a temporary name, which frees
// the original path at once.
bool UpdateOperation::deleteFileNowOrLater(const QString &file, QString *errorString)
{
    if (file.isEmpty() || QFile::remove(file) || !QFile::exists(file))
        return true;

    const QString backup = backupFileName(file);
    QFile f(file);
    if (f.rename(backup)) {
        m_delayedDeletionFiles.append(backup);
        return true;
    }
    if (errorString) {
        *errorString = tr("Renaming file \"%1\" to \"%2\" failed: %3")
            .arg(QDir::toNativeSeparators(file), QDir::toNativeSeparators(backup), f.errorString());
    }
    return false;
}

// Creates a temporary file only to obtain an unused name and removes it again, because a rename
// does not replace an existing file.
QString UpdateOperation::backupFileName(const QString &path)
{
    QTemporaryFile file(QDir::tempPath() + QLatin1Char('/') + QFileInfo(path).fileName());
    file.open();
    const QString name = file.fileName();
    file.close();
    file.remove();
    return name;
}

QDomDocument UpdateOperation::toXml() const
{
    // An empty name leaves no value out beyond the "installer" entry.
    return toXmlWithout(QString());
}

QDomDocument UpdateOperation::toXmlWithout(const QString &valueName) const
{
    QString target;
    if (m_core)
        target = m_core->value(QLatin1String("TargetDir"));

    QDomDocument doc;
    QDomElement root = doc.createElement(QLatin1String("operation"));
    doc.appendChild(root);

    QDomElement args = doc.createElement(QLatin1String("arguments"));
    root.appendChild(args);
    for (const QString &argument : replaceInList(m_arguments, target, relocatablePath)) {
        QDomElement arg = doc.createElement(QLatin1String("argument"));
        arg.appendChild(doc.createTextNode(argument));
        args.appendChild(arg);
    }

    // Leaves out the "values" element if there is nothing but the excluded value. The "installer"
    // entry still counts here although the loop skips it, so the element can come out empty.
    if (m_values.size() == (m_values.contains(valueName) ? 1 : 0))
        return doc;

    QDomElement values = doc.createElement(QLatin1String("values"));
    root.appendChild(values);
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it) {
        if (it.key() == QLatin1String("installer") || (!valueName.isEmpty() && it.key() == valueName))
            continue;

        QVariant variant = it.value();
        QDomElement value = doc.createElement(QLatin1String("value"));
        value.setAttribute(QLatin1String("name"), it.key());
        value.setAttribute(QLatin1String("type"), QLatin1String(variant.typeName()));

        const int type = variant.userType();
        QString text;
        // A string list claims to convert to a string, but that works only for a single entry, so
        // lists are always streamed. An int of 42, by contrast, is stored as the text "42" with
        // the type "int".
        if (type != QMetaType::QVariantList && type != QMetaType::QStringList
                && variant.canConvert<QString>()) {
            text = variant.toString();
            if (!target.isEmpty())
                text.replace(target, relocatablePath);
        } else {
            if (type == QMetaType::QStringList)
                variant = replaceInList(variant.toStringList(), target, relocatablePath);
            QByteArray data;
            QDataStream stream(&data, QIODevice::WriteOnly);
            // Must be the version fromXml sets, or the bytes would be read differently from how
            // they were written.
            stream.setVersion(storedStreamVersion);
            stream << variant;
            text = QString::fromLatin1(data.toBase64());
        }
        value.appendChild(doc.createTextNode(text));
        values.appendChild(value);
    }
    return doc;
}

bool UpdateOperation::fromXml(const QDomDocument &doc)
{
    const QString target = QCoreApplication::applicationDirPath();
    const QDomElement root = doc.documentElement();

    QStringList args;
    const QDomElement argsElement = root.firstChildElement(QLatin1String("arguments"));
    for (QDomNode n = argsElement.firstChild(); !n.isNull(); n = n.nextSibling()) {
        const QDomElement e = n.toElement();
        if (!e.isNull() && e.tagName() == QLatin1String("argument"))
            args.append(e.text().replace(relocatablePath, target));
    }
    // Replaces the arguments rather than adding to them; without an "arguments" element the list
    // becomes empty.
    m_arguments = args;

    // This drops the "installer" entry as well; packageManager() still returns the host.
    m_values.clear();
    const QDomElement values = root.firstChildElement(QLatin1String("values"));
    for (QDomNode n = values.firstChild(); !n.isNull(); n = n.nextSibling()) {
        const QDomElement e = n.toElement();
        if (e.isNull() || e.tagName() != QLatin1String("value"))
            continue;

        const QString name = e.attribute(QLatin1String("name"));
        const QByteArray typeName = e.attribute(QLatin1String("type")).toLatin1();
        const QString text = e.text();

        const int type = QMetaType::type(typeName.constData());
        QVariant variant = text;
        // Tries the plain text form first. Lists, and types that text does not convert to, are
        // taken as Base64 of a streamed variant, as toXmlWithout writes them.
        if (type == QMetaType::QVariantList || type == QMetaType::QStringList
                || !variant.convert(type)) {
            QByteArray data = QByteArray::fromBase64(text.toLatin1());
            QDataStream stream(&data, QIODevice::ReadOnly);
            stream.setVersion(storedStreamVersion);
            // A failed conversion may have changed the variant, so it starts afresh. If the check
            // below refuses the data it stays invalid, and the name is still entered.
            variant = QVariant();
            try {
                if (Korvex::isPlainStoredVariant(data, storedStreamVersion))
                    stream >> variant;
                else
                    qWarning() << "Ignoring the stored value" << name << "of an unexpected type";
            } catch (const std::bad_alloc &) {
                // A damaged count asked for more memory than there is; the
                // value reads back as nothing, like other damaged data.
                variant = QVariant();
            }
            if (type == QMetaType::QStringList)
                variant = replaceInList(variant.toStringList(), relocatablePath, target);
        }
        m_values.insert(name, variant);
    }
    return true;
}

// If the text does not parse, the operation keeps the arguments and values it had.
bool UpdateOperation::fromXml(const QString &xml)
{
    QDomDocument doc;
    QString errorMessage;
    int line = 0;
    int column = 0;
    if (!Korvex::setDomContent(&doc, xml, false, &errorMessage, &line, &column)) {
        qWarning() << "Error parsing xml error=" << errorMessage << "line=" << line
                   << "column=" << column;
        return false;
    }
    return fromXml(doc);
}

} // namespace Lumet
