#include "core/finaliser.h"

#include "foundation/protectedfolders.h"
#include "foundation/utils.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace Korvex {

namespace {

struct PendingWork
{
    QMutex mutex;
    QList<Finaliser::Rename> renames;
    bool hasSelfDelete = false;
    Finaliser::SelfDelete selfDelete;
};

PendingWork &pending()
{
    static PendingWork work;
    return work;
}

void removeScript(const QString &script)
{
    if (!script.isEmpty() && QFileInfo::exists(script) && !QFile::remove(script))
        qWarning().noquote() << "Cannot remove the script" << script;
}

// Replaces the target in one step, so that no moment is without the file.
bool replaceFile(const QString &source, const QString &target)
{
    if (std::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData())
        == 0) {
        return true;
    }
    qWarning().noquote() << "Cannot move" << source << "to" << target << ":"
                         << QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

} // namespace

void Finaliser::addRename(const Rename &rename)
{
    QMutexLocker locker(&pending().mutex);
    pending().renames.append(rename);
}

void Finaliser::setSelfDelete(const SelfDelete &selfDelete)
{
    QMutexLocker locker(&pending().mutex);
    pending().hasSelfDelete = true;
    pending().selfDelete = selfDelete;
}

QList<Finaliser::Rename> Finaliser::pendingRenames()
{
    QMutexLocker locker(&pending().mutex);
    return pending().renames;
}

bool Finaliser::selfDeletePending(SelfDelete *selfDelete)
{
    QMutexLocker locker(&pending().mutex);
    if (selfDelete && pending().hasSelfDelete)
        *selfDelete = pending().selfDelete;
    return pending().hasSelfDelete;
}

void Finaliser::clear()
{
    QMutexLocker locker(&pending().mutex);
    pending().renames.clear();
    pending().hasSelfDelete = false;
    pending().selfDelete = SelfDelete();
}

bool Finaliser::run()
{
    QList<Rename> renames;
    SelfDelete selfDelete;
    bool hasSelfDelete = false;
    {
        QMutexLocker locker(&pending().mutex);
        renames.swap(pending().renames);
        hasSelfDelete = pending().hasSelfDelete;
        selfDelete = pending().selfDelete;
        pending().hasSelfDelete = false;
        pending().selfDelete = SelfDelete();
    }

    bool ok = true;
    QList<Rename> restarts;
    for (const Rename &rename : qAsConst(renames)) {
        if (!QFileInfo::exists(rename.source)) {
            qWarning().noquote() << "Nothing to move:" << rename.source << "does not exist.";
            ok = false;
        } else if (!replaceFile(rename.source, rename.target)) {
            ok = false;
        } else if (rename.restart) {
            restarts.append(rename);
        }
        removeScript(rename.script);
    }
    // Started only once every file is in place: the new tool reads its data.
    for (const Rename &rename : qAsConst(restarts)) {
        const QStringList arguments = QStringList(QStringLiteral("--updater")) + rename.arguments;
        if (!startDetachedProcess(rename.target, arguments, QDir::currentPath())) {
            qWarning().noquote() << "Cannot start" << rename.target << "again.";
            ok = false;
        }
    }

    if (hasSelfDelete) {
        // Everything else of the installation is gone by now: an uninstall
        // stopped before this point still finds its tool and data.
        for (const QString &file : qAsConst(selfDelete.files)) {
            if (QFileInfo::exists(file) && !QFile::remove(file)) {
                qWarning().noquote() << "Cannot remove" << file;
                ok = false;
            }
        }
        if (QFileInfo::exists(selfDelete.tool) && !QFile::remove(selfDelete.tool)) {
            qWarning().noquote() << "Cannot remove the maintenance tool" << selfDelete.tool;
            ok = false;
        }
        if (!selfDelete.folder.isEmpty()) {
            if (isProtectedFolder(selfDelete.folder)) {
                qWarning().noquote() << "Not removing the protected folder" << selfDelete.folder;
                ok = false;
            } else if (QFileInfo::exists(selfDelete.folder)
                       && !QDir(selfDelete.folder).removeRecursively()) {
                qWarning().noquote() << "Cannot remove the folder" << selfDelete.folder;
                ok = false;
            }
        }
        removeScript(selfDelete.script);
    }
    return ok;
}

} // namespace Korvex
