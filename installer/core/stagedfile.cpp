/*
 * Collects the content under a temporary name and renames it over the final one. The order is
 * open, write, setMode() where wanted, then commit(), as both calls need the open file.
 */
#include "core/stagedfile.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace Korvex {

// The X's become random characters. The same folder means the same file system, which rename
// needs.
StagedFile::StagedFile(const QString &finalName, QObject *parent)
    : QTemporaryFile(finalName + QLatin1String(".XXXXXX"), parent)
    , m_finalName(finalName)
{
    setAutoRemove(true);
}

bool StagedFile::setMode(uint mode)
{
    if (!isOpen() || ::fchmod(handle(), mode_t(mode)) != 0) {
        m_errorText = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

bool StagedFile::commit()
{
    if (!isOpen()) {
        m_errorText = QStringLiteral("The file is not open.");
        return false;
    }
    // The data reaches the disk before the name changes, so a crash cannot leave a half-written
    // file under the final name.
    if (!flush() || ::fsync(handle()) != 0) {
        m_errorText = errorString();
        return false;
    }
    // rename(2) replaces whatever is at the final name, a link included.
    if (std::rename(QFile::encodeName(fileName()).constData(),
                    QFile::encodeName(m_finalName).constData()) != 0) {
        m_errorText = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    setAutoRemove(false);
    close();
    return true;
}

} // namespace Korvex
