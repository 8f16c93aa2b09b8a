/*
 * Writes the tool that later maintains an installation: a copy of the program, and a data file
 * with the meta resources and the performed operations. Both are staged beside their final place
 * with the ending ".new"; an installer then moves them itself, while other runs leave the move to
 * a deferred script. The public writeMaintenanceTool starts the work when
 * m_needToWriteMaintenanceTool is set, and its private namesake takes the steps in order: program
 * where one is needed, data, configuration files, placement. Run checkpoints stage the same data
 * file in the middle of a run, and takeUpStagedDataFile can adopt it afterwards.
 */
#include "core/packagemanagercore_p.h"

#include "components/component.h"
#include "core/finaliser.h"
#include "core/progresscoordinator.h"
#include "core/stagedfile.h"
#include "foundation/errors.h"
#include "foundation/fileio.h"
#include "foundation/fileutils.h"
#include "foundation/messageboxhandler.h"
#include "operations/updateoperation.h"
#include "operations/updateoperationfactory.h"
#include "registry/registry.h"
#include "remote/adminrights.h"
#include "remote/remoteclient.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QTextCodec>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace Korvex {

namespace {

// Texts of the writer's helpers, in the writer's translation context.
QString writerTr(const char *text)
{
    // The context has to match the class name exactly: a lookup that finds nothing returns the
    // untranslated source text without any error.
    return QCoreApplication::translate("Korvex::PackageManagerCorePrivate", text);
}

// Data files are readable for everyone and writable for their owner; the tool itself also gets the
// execute bits.
constexpr uint PlainMode = 0644;
constexpr uint ExecutableMode = 0755;

void removeExisting(const QString &path)
{
    QFile file(path);
    // exists() follows links and is false for a dangling one, so the link test is needed to clear
    // that too. A path with nothing under it is no error.
    const QFileInfo info(path);
    if ((info.exists() || info.isSymLink()) && !file.remove()) {
        throw Error(writerTr("Cannot remove data file \"%1\": %2").arg(path, file.errorString()));
    }
}

void openStaged(StagedFile *file)
{
    // Errors name the final path, not the private one that a staged file is written under.
    if (!file->openUnbuffered()) {
        throw Error(writerTr("Cannot open file \"%1\" for writing: %2")
                        .arg(file->finalName(), file->errorString()));
    }
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Copies the first size bytes of input to output's position in one go: the
// kernel copies file to file where the file system lets it, else large
// blocks are read and written. A failure names the file written (shownName)
// and the system's reason.
void copyProgram(QFileDevice *output, QFileDevice *input, qint64 size, const QString &shownName)
{
    const auto writeFailed = [&](const QString &reason) {
        return Error(writerTr("Cannot write maintenance tool to \"%1\": %2").arg(shownName, reason));
    };
    const auto endedEarly = [&](qint64 done, const QString &reason) {
        return Error(writerTr("Cannot read \"%1\" after %2 of %3 bytes: %4")
                         .arg(input->fileName()).arg(done).arg(size).arg(reason));
    };
    // handle() is -1 for a device without a descriptor. The flush in the test below matters
    // because the descriptor calls bypass the device's buffer: bytes still held there would
    // otherwise be written later, at the wrong place.
    const int in = input->handle();
    const int out = output->handle();
    qint64 done = 0;
    if (in < 0 || out < 0 || !output->flush()) {
        // Not local files (the elevated server writes them): through the devices.
        QByteArray buffer(1 << 20, Qt::Uninitialized);
        if (!input->seek(0))
            throw endedEarly(0, input->errorString());
        while (done < size) {
            // Never asks for more than is left of size, since a payload may follow the program in
            // the same file. With size at 2.5 MiB and a 1 MiB buffer, the requests are 1, 1 and
            // 0.5 MiB when each read is filled.
            const qint64 n = input->read(buffer.data(), qMin<qint64>(buffer.size(), size - done));
            if (n <= 0)
                throw endedEarly(done, n < 0 ? input->errorString() : systemError(ENODATA));
            // A write may take fewer bytes than offered, so the rest of the block is offered again
            // until it is used up.
            for (qint64 written = 0; written < n;) {
                const qint64 w = output->write(buffer.constData() + written, n - written);
                if (w <= 0)
                    throw writeFailed(output->errorString());
                written += w;
            }
            done += n;
        }
        return;
    }
    // Explicit offsets are used from here on: neither descriptor's own position is read or moved
    // by the copying. The input starts at 0 wherever the device stood, the output where the device
    // stands after the flush.
    off_t from = 0;
    off_t to = off_t(output->pos());
    bool kernel = true;
    QByteArray buffer;
    while (done < size) {
        ssize_t n = -1;
        if (kernel) {
            // The kernel may copy less than asked. It advances from and to by what it did copy, so
            // the next round goes on from there.
            n = ::copy_file_range(in, &from, out, &to, size_t(size - done), 0);
            if (n < 0 && errno == EINTR)
                continue;
            // File systems and kernels that cannot: by hand from here on.
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP
                          || errno == EINVAL)) {
                // Bytes the kernel has already copied stay counted: if it gave up after 1 MiB,
                // from, to and done stand at 1 MiB and the first pread starts there. The buffer is
                // allocated only when this way is taken.
                kernel = false;
                buffer.resize(1 << 20);
                continue;
            }
            if (n < 0)
                throw writeFailed(systemError(errno));
        } else {
            n = ::pread(in, buffer.data(), size_t(qMin<qint64>(buffer.size(), size - done)), from);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw endedEarly(done, systemError(errno));
            for (ssize_t written = 0; written < n;) {
                const ssize_t w = ::pwrite(out, buffer.constData() + written, size_t(n - written),
                                           to + written);
                if (w < 0 && errno == EINTR)
                    continue;
                // A write that takes nothing without failing leaves no error code behind, so it is
                // reported as a full disk. Going on instead would loop forever.
                if (w <= 0)
                    throw writeFailed(systemError(w < 0 ? errno : ENOSPC));
                written += w;
            }
            // Unlike the kernel call, pread and pwrite leave the offsets alone, so they are moved
            // by hand, and only after the whole block has been written.
            from += n;
            to += n;
        }
        // Zero bytes with some still due means that the input is shorter than size. Without this
        // test the loop would never end.
        if (n == 0)
            throw endedEarly(done, systemError(ENODATA));
        done += n;
    }
    // The device still believes it is at its old position. Callers append the tool's data through
    // it, and without this seek that would overwrite the program.
    if (!output->seek(qint64(to)))
        throw writeFailed(output->errorString());
}

// Puts a staged file in place at once, replacing the target in one step.
void placeStaged(const QString &staged, const QString &target)
{
    // On POSIX systems rename replaces an existing target atomically, but it fails across file
    // systems. The staged name is the target's name plus ".new", so both lie in the same folder.
    if (std::rename(QFile::encodeName(staged).constData(), QFile::encodeName(target).constData())
        != 0) {
        throw Error(writerTr("Cannot move \"%1\" to \"%2\": %3")
                        .arg(QDir::toNativeSeparators(staged), QDir::toNativeSeparators(target),
                             systemError(errno)));
    }
}

// The file a deferred-rename script moves its file to ("file = \"…\"").
QString renameScriptTarget(const QString &script)
{
    QFile file(script);
    // A script that deferredRename writes is a few lines long; anything above 64 KiB is not read
    // at all. An empty result means that no target was found, and the caller then leaves the file
    // alone.
    if (!file.open(QIODevice::ReadOnly) || file.size() > 64 * 1024)
        return QString();
    // The codec takes the byte order from the mark that deferredRename puts at the start of the
    // script.
    const QString text = QTextCodec::codecForName("UTF-16")->toUnicode(file.readAll());
    // The leading newline ties the match to the start of a line. The text sought is 9 characters
    // long: found at 120 with the closing quote at 150, it gives a path from 129 of 150 - 120 - 9
    // = 21 characters.
    const QLatin1String start("\nfile = \"");
    const int at = text.indexOf(start);
    const int end = at < 0 ? -1 : text.indexOf(QLatin1Char('"'), at + start.size());
    return end < 0 ? QString()
                   : QDir::fromNativeSeparators(text.mid(at + start.size(), end - at - start.size()));
}

// What runs killed before their end left of this installation: the
// deferred-rename scripts that move files into the tool's folder and the
// uninstall script, none of which this run has asked for.
void removeLeftoverScripts(const QString &toolFolder)
{
    // Scripts that this run has registered with the Finaliser still have work to do and must
    // survive the sweep, so their absolute paths are collected first.
    QStringList pending;
    for (const Finaliser::Rename &rename : Finaliser::pendingRenames())
        pending.append(QFileInfo(rename.script).absoluteFilePath());
    const QDir temp(QDir::tempPath());
    const QFileInfoList scripts = temp.entryInfoList(
        { QStringLiteral("deferredrename*.vbs"), QStringLiteral("deferredrename*.korvex") },
        QDir::Files | QDir::Hidden);
    for (const QFileInfo &script : scripts) {
        if (pending.contains(script.absoluteFilePath()) || script.isSymLink())
            continue;
        const QString target = renameScriptTarget(script.absoluteFilePath());
        // The temporary folder is shared between installations. A script whose target lies in
        // another folder, or cannot be read, is kept.
        if (!target.isEmpty() && QFileInfo(target).absolutePath() == toolFolder
            && QFile::remove(script.absoluteFilePath())) {
            qDebug().noquote() << "Removed the leftover script" << script.absoluteFilePath();
        }
    }
    // deleteMaintenanceTool uses this one fixed name, so while a self-delete is pending the file
    // is this run's own script and has to stay.
    if (!Finaliser::selfDeletePending())
        QFile::remove(temp.absoluteFilePath(QStringLiteral("uninstall.vbs")));
}

} // namespace

// -- Public side -------------------------------------------------------------

QString PackageManagerCore::programFile() const
{
    return d->m_programFile;
}

PayloadFile PackageManagerCore::payloadFile() const
{
    return d->m_payloadFile;
}

// The two belong together: executablePartSize compares their paths to tell whether the program
// carries the payload, and the payload's cookie is needed to read its layout. Set both before the
// tool is written.
void PackageManagerCore::setInstallerFiles(const QString &programFile, const PayloadFile &payload)
{
    d->m_programFile = programFile;
    d->m_payloadFile = payload;
}

// The path may contain variables, which are replaced when the tool is written. The file is used up
// then: it is deleted after the attempt, whether or not the copying worked.
void PackageManagerCore::setSetupHostBinary(const QString &path)
{
    d->m_setupHostBinary = path;
}

bool PackageManagerCore::needsHardRestart() const
{
    return d->m_needsHardRestart;
}

// Has an effect in placeMaintenanceTool, where it is one of four conditions for restarting the
// tool after its rename.
void PackageManagerCore::setNeedsHardRestart(bool needsHardRestart)
{
    d->m_needsHardRestart = needsHardRestart;
}

namespace {
// One flag for the whole process, shared by every core object; the static accessors below read and
// write it through this reference.
bool &createLocalRepositoryFlag()
{
    static bool create = false;
    return create;
}
} // namespace

bool PackageManagerCore::createLocalRepositoryFromBinary()
{
    return createLocalRepositoryFlag();
}

void PackageManagerCore::setCreateLocalRepositoryFromBinary(bool create)
{
    createLocalRepositoryFlag() = create;
}

quint64 PackageManagerCore::componentSize(const Component *component, const QString &valueName) const
{
    // A component that is null or not requested adds nothing to a sum of sizes; a value that is no
    // number counts as 0 as well.
    if (!component || !component->installationRequested())
        return 0;
    return component->value(valueName).toULongLong();
}

void PackageManagerCore::writeMaintenanceConfigFiles()
{
    d->writeMaintenanceConfigFiles();
}

bool PackageManagerCore::maintenanceToolPending() const
{
    return d->m_needToWriteMaintenanceTool;
}

void PackageManagerCore::setMaintenanceToolPending(bool pending)
{
    d->m_needToWriteMaintenanceTool = pending;
}

// Does nothing unless a write is pending, so repeated calls are harmless. Errors end here in the
// log and a message box and are not passed on; a caller can tell from maintenanceToolPending that
// the work is still due.
void PackageManagerCore::writeMaintenanceTool()
{
    if (!d->m_needToWriteMaintenanceTool)
        return;
    try {
        // Operations of earlier runs come before those of this session. The list is passed by
        // value, so what the writer adds to it or reorders leaves both members as they are.
        d->writeMaintenanceTool(d->m_performedOperationsOld + d->m_performedOperationsCurrentSession);

        d->runWithRightsForTarget([this] { d->writeLocalPackageHub(); });
        // The private writer clears the flag on failure too, which is why the handler below sets
        // it again. An error from writeLocalPackageHub also ends there, and the next call then
        // writes the tool once more.
        d->m_needToWriteMaintenanceTool = false;
    } catch (const Error &error) {
        qCritical().noquote() << "Error writing Maintenance Tool: " << error.message();
        MessageBoxHandler::critical(MessageBoxHandler::bestParentWidget(),
            QLatin1String("WriteError"), tr("Error writing Maintenance Tool"), error.message(),
            QMessageBox::Ok, QMessageBox::Ok);
        // Still to be written: a later call tries again.
        d->m_needToWriteMaintenanceTool = true;
    }
}

// -- The writer ----------------------------------------------------------------

qint64 PackageManagerCorePrivate::executablePartSize(QFile *program) const
{
    // A program that read its payload from another file ("installer.dat" or
    // the tool's data file) carries none of its own: all of it is program.
    const QString programPath = QFileInfo(program->fileName()).canonicalFilePath();
    // Canonical paths make a link and its file compare equal. They are empty for a file that does
    // not exist, and the first test keeps two missing files from passing as the same one.
    if (programPath.isEmpty() || programPath != QFileInfo(m_payloadFile.path).canonicalFilePath())
        return program->size();
    // Whatever lies before the binary content is program. With the content ending at byte 6024 and
    // 1024 bytes long, the program is the first 5000 bytes; copying more would carry the old
    // payload into the new tool.
    const BinaryLayout layout = BinaryContent::readBinaryLayout(program, m_payloadFile.cookie);
    return layout.endOfBinaryContent - layout.binaryContentSize;
}

void PackageManagerCorePrivate::writeMaintenanceToolBinary(QFile *input, qint64 size,
                                                           bool writeBinaryLayout)
{
    writeMaintenanceToolBinary(input, size, writeBinaryLayout, {});
}

// Stages the program as the tool's name plus ".new" and never touches the tool itself. The
// optional appendData runs before the commit, so the staged name never shows a tool that lacks its
// data. With writeBinaryLayout, an "installer.dat" without operations or resources is put beside
// it.
void PackageManagerCorePrivate::writeMaintenanceToolBinary(QFile *input, qint64 size,
    bool writeBinaryLayout, const std::function<void(QFileDevice *)> &appendData)
{
    const QString staged = maintenanceToolName() + QLatin1String(".new");
    qDebug().noquote() << "Writing maintenance tool:" << staged;
    ProgressCoordinator::instance()->emitDetailTextChanged(tr("Writing maintenance tool."));

    StagedFile tool(staged);
    openStaged(&tool);
    if (!input->seek(0)) {
        throw Error(tr("Failed to seek in file %1: %2").arg(input->fileName(), input->errorString()));
    }
    copyProgram(&tool, input, size, staged);
    if (appendData) {
        try {
            appendData(&tool);
        } catch (const Error &error) {
            throw Error(tr("Cannot write maintenance tool to \"%1\": %2").arg(staged, error.message()));
        }
    }

    // This file is finished before the tool is committed, so a failure here leaves no new staged
    // tool behind.
    if (writeBinaryLayout) {
        const QString dataPath = QFileInfo(staged).absolutePath() + QLatin1String("/installer.dat");
        StagedFile data(dataPath);
        openStaged(&data);
        try {
            writeInt64(&data, 0); // operations range
            writeInt64(&data, 0);
            writeInt64(&data, 0); // meta resources
            // The 32 counts four fields of eight bytes: the two of the operations range, the
            // resource count and this one.
            writeInt64(&data, 4 * 8);
            writeInt64(&data, BinaryContent::MaintenanceMarker);
            writeInt64(&data, qint64(BinaryContent::ExecutableCookie));
        } catch (const Error &error) {
            throw Error(tr("Cannot write maintenance tool data to %1: %2").arg(dataPath, error.message()));
        }
        removeExisting(dataPath);
        if (!data.setMode(PlainMode) || !data.commit()) {
            throw Error(tr("Cannot write maintenance tool data to %1: %2")
                            .arg(data.fileName(), data.errorText()));
        }
    }

    // An earlier staged tool is removed only now that the new one is completely written; a failure
    // further up leaves it in place.
    removeExisting(staged);
    // Failing to set the mode is only logged here, whereas for the data files it is an error.
    const bool permissions = tool.setMode(ExecutableMode);
    if (!tool.commit()) {
        throw Error(tr("Cannot write maintenance tool to \"%1\": %2").arg(staged, tool.errorText()));
    }
    if (permissions)
        qDebug() << "Wrote permissions for maintenance tool.";
    else
        qDebug() << "Failed to write permissions for maintenance tool.";
}

void PackageManagerCorePrivate::writeMaintenanceToolBinaryData(QFileDevice *output, QFile *input,
    const QList<Lumet::UpdateOperation *> &performedOperations, const BinaryLayout &layout)
{
    // Ranges are noted relative to this position, so the same block works at the start of a data
    // file and behind a program. A segment written at byte 5200 of a tool whose program has 5000
    // bytes is noted as starting at 200.
    const qint64 start = output->pos();
    const auto relative = [&]() { return output->pos() - start; };

    QVector<Range> metaResources = layout.metaResourceSegments;
    QVector<Range> written;

    const QString replacement = m_data.value(QLatin1String("DefaultResourceReplacement")).toString();
    if (!replacement.isEmpty()) {
        QFile file(replacement);
        if (file.open(QIODevice::ReadOnly)) {
            written.append(Range::fromStartAndLength(relative(), file.size()));
            copyDeviceBytes(output, &file, file.size());
            // The replacement takes the place of the first segment and is written first, so the
            // order of the segments is kept. If it cannot be opened, the original segment is
            // copied as usual.
            if (!metaResources.isEmpty())
                metaResources.removeFirst();
            file.close();
            file.remove();
            m_data.setValue(QLatin1String("DefaultResourceReplacement"), QString());
        } else {
            qWarning().noquote() << "Cannot replace default resource with"
                                 << QDir::toNativeSeparators(replacement);
        }
    }

    for (const Range &segment : qAsConst(metaResources)) {
        // Segments are positions in the input; the range noted next is where the copy lands in the
        // output, as the two files need not have the same layout.
        input->seek(segment.start());
        written.append(Range::fromStartAndLength(relative(), segment.length()));
        copyDeviceBytes(output, input, segment.length());
    }

    const qint64 operationsStart = relative();
    // The count stands before and after the operations, and the noted range spans both. Three
    // operations give 3, three pairs of name and XML, and 3 again.
    writeInt64(output, performedOperations.count());
    for (const Lumet::UpdateOperation *operation : performedOperations) {
        writeString(output, operation->name());
        writeString(output, operation->toXml().toString(1));
        // Lets the interface stay responsive during a long list, but it also means that event
        // handlers can run in the middle of the write.
        QCoreApplication::processEvents();
    }
    writeInt64(output, performedOperations.count());
    const Range operations = Range::fromStartAndEnd(operationsStart, relative());

    writeInt64(output, 0);
    // The range covers the two zero fields that follow, 16 bytes, and has to be taken before they
    // are written.
    const Range collections = Range::fromStartAndLength(relative(), 16);
    writeInt64(output, 0); // no resource collections
    writeInt64(output, 0);

    // The order is fixed: collections, segments, operations. The count written after them covers
    // the segments alone, so two segments make four ranges and a count of 2.
    writeRange(output, collections);
    for (const Range &range : qAsConst(written))
        writeRange(output, range);
    writeRange(output, operations);
    // The trailer's count has to match the ranges just written, or the
    // reader would look for the table in the wrong place.
    writeInt64(output, written.count());
    // The 24 stands for three fields of eight bytes: this one, the marker and the cookie, which
    // the caller has to append right after this method. With 1000 bytes written so far the value
    // is 1024, the length of the complete block, and executablePartSize relies on it.
    writeInt64(output, relative() + 24);
    writeInt64(output, BinaryContent::MaintenanceMarker);
}

void PackageManagerCorePrivate::stageDataFile(const QString &dataFile, QFile *source,
    const BinaryLayout &layout, const QList<Lumet::UpdateOperation *> &performedOperations)
{
    const QString stagedData = dataFile + QLatin1String(".new");
    StagedFile staged(stagedData);
    openStaged(&staged);
    try {
        writeMaintenanceToolBinaryData(&staged, source, performedOperations, layout);
        // The cookie ends the block and tells the two carriers apart: this one for a data file,
        // ExecutableCookie for data at the end of a program. Readers have to ask for the same one.
        writeInt64(&staged, qint64(BinaryContent::DataFileCookie));
    } catch (const Error &error) {
        throw Error(tr("Cannot write maintenance tool binary data to %1: %2")
                        .arg(stagedData, error.message()));
    }
    // The old staged file goes only once the new one has been written in full, so a failed
    // checkpoint leaves the previous one usable.
    removeExisting(stagedData);
    if (!staged.setMode(PlainMode) || !staged.commit()) {
        throw Error(tr("Cannot write maintenance tool binary data to %1: %2")
                        .arg(staged.fileName(), staged.errorText()));
    }
}

QString PackageManagerCorePrivate::dataFilePath() const
{
    return targetDir() + QLatin1Char('/') + maintenanceToolBaseName() + QLatin1String(".dat");
}

// Records the state of a run while it is still going on. Only the staged file is written, never
// the data file itself, so a run that ends normally replaces it through writeMaintenanceToolData.
void PackageManagerCorePrivate::writeRunCheckpoint()
{
    if (!m_runCheckpoints)
        return;
    QList<Lumet::UpdateOperation *> recorded = m_performedOperationsOld;
    // These operations are in neither of the other two lists, so they are added by hand to be part
    // of the record. The members themselves are not changed; the merged copy is sorted by
    // component dependencies.
    for (auto it = m_undoneUntilReinstalled.cbegin(); it != m_undoneUntilReinstalled.cend(); ++it)
        recorded += it.value();
    recorded += m_performedOperationsCurrentSession;
    recorded = sortOperationsByComponentDependencies(recorded);

    const QString dataFile = dataFilePath();
    runWithRightsForTarget([&] {
        QFile source(dataFile);
        BinaryLayout layout;
        bool haveSource = false;
        // The installed data file is the preferred source of the meta resources. Where it is
        // absent or unreadable, as in a first installation, they come from the payload that this
        // run was started with.
        if (source.open(QIODevice::ReadOnly)) {
            try {
                layout = BinaryContent::readBinaryLayout(&source, BinaryContent::DataFileCookie);
                haveSource = true;
            } catch (const Error &) {
                source.close();
            }
        }
        if (!haveSource) {
            source.setFileName(m_payloadFile.path);
            openFileForReading(&source);
            layout = BinaryContent::readBinaryLayout(&source, m_payloadFile.cookie);
        }
        stageDataFile(dataFile, &source, layout, recorded);
    });
}

// Returns true only if the staged file has become the data file. A missing file, an unreadable
// layout or a failed move leaves dataFile as it was and is not an error for the caller.
bool PackageManagerCore::takeUpStagedDataFile(const QString &dataFile)
{
    const QString staged = dataFile + QLatin1String(".new");
    // Anyone may have left something under the name: a FIFO there would
    // keep the tool from ever starting, a link would take up a file of
    // someone else's.
    QFile file;
    if (!openRegularFile(&file, staged))
        return false;
    try {
        // The layout is read just as a test; it throws on a file that does not carry the data
        // file's cookie, and the file then stays under its staged name.
        BinaryContent::readBinaryLayout(&file, BinaryContent::DataFileCookie);
    } catch (const Error &error) {
        qWarning().noquote() << "Not taking up" << QDir::toNativeSeparators(staged) << ":" << error.message();
        return false;
    }
    file.close();
    try {
        placeStaged(staged, dataFile);
    } catch (const Error &error) {
        qWarning().noquote() << error.message();
        return false;
    }
    qDebug().noquote() << QStringLiteral("Took up %1, which a run stopped before its end left.")
                              .arg(QDir::toNativeSeparators(staged));
    return true;
}

void PackageManagerCorePrivate::makeMaintenanceToolFolder(
    const QString &toolFolder, QList<Lumet::UpdateOperation *> *performedOperations)
{
    // A folder that was there before gets no Mkdir operation, so undoing the recorded operations
    // will not remove it.
    if (QDir(toolFolder).exists())
        return;
    Lumet::UpdateOperation *mkdir =
        Lumet::UpdateOperationFactory::instance().create(QLatin1String("Mkdir"), m_core);
    if (!mkdir)
        return;
    // The core keeps it; the written operations only list it.
    m_coreCreatedOperations.append(mkdir);
    mkdir->setArguments(QStringList(toolFolder));
    // Backup has to come before Perform, so that the operation can note the state it will later
    // restore.
    performOperationThreaded(mkdir, Backup);
    performOperationThreaded(mkdir, Perform);
    // Goes into the writer's own list before that is sorted and saved, and so reaches the data
    // file.
    performedOperations->append(mkdir);
}

// Returns true only if the replacement has been staged as the new tool. An error in writing is
// logged, not thrown, since openToolResources can still write the tool from another source.
bool PackageManagerCorePrivate::writeReplacementSetupHost()
{
    const QString replacement = replaceVariables(m_setupHostBinary);
    if (replacement.isEmpty())
        return false;
    if (!QFileInfo::exists(replacement)) {
        qWarning().noquote() << "The current maintenance tool could not be updated." << replacement
                             << "does not exist. Please fix the \"setSetupHostBinary(<temp_setup_host_binary_path>)\" "
                                "call in your script.";
        return false;
    }
    qDebug().noquote() << "Got a replacement setup host binary:" << replacement;
    bool written = false;
    QFile input(replacement);
    try {
        openFileForReading(&input);
        writeMaintenanceToolBinary(&input, input.size(), true);
        qDebug() << "Wrote the binary with the new replacement.";
        written = true;
    } catch (const Error &error) {
        qDebug().noquote() << error.message();
    }
    input.close();
    if (input.remove()) {
        qDebug().noquote() << "Removed setup host binary" << replacement
                           << "after updating the maintenance tool.";
    } else {
        qDebug().noquote() << "Cannot remove setup host binary" << replacement
                           << "after updating the maintenance tool:" << input.errorString();
    }
    // The file is gone or was tried, so the path is dropped: a later call then returns at the
    // first test instead of warning about a missing file.
    m_setupHostBinary.clear();
    return written;
}

// Leaves source open on the file that holds the meta resources, as writeMaintenanceToolData copies
// them from it with the returned layout. If an installed data file can be read, it returns early
// and stages no program: such a run changes only the data unless a replacement was written.
BinaryLayout PackageManagerCorePrivate::openToolResources(QFile *source, const QString &dataFile,
                                                          bool *newBinaryWritten)
{
    if (isInstaller()) {
        if (QFileInfo::exists(dataFile)) {
            qWarning().noquote() << "Found binary data file" << dataFile
                                 << "but deliberately not used. Running as installer requires to "
                                    "read the resources from the application binary.";
        }
    } else {
        source->setFileName(dataFile);
        if (source->open(QIODevice::ReadOnly)) {
            try {
                return BinaryContent::readBinaryLayout(source, BinaryContent::DataFileCookie);
            } catch (const Error &error) {
                qDebug().noquote() << error.message();
                // setFileName must not be called on an open file, and source is given another name
                // below.
                source->close();
            }
        }
    }
    // The payload this run was read from: the tool is written from the
    // program, unless a replacement already was.
    source->setFileName(m_payloadFile.path);
    openFileForReading(source);
    const BinaryLayout layout = BinaryContent::readBinaryLayout(source, m_payloadFile.cookie);
    if (!*newBinaryWritten) {
        *newBinaryWritten = true;
        // Opened separately although it may be the same file as source, so that copying the
        // program does not move the position of source.
        QFile program(m_programFile);
        openFileForReading(&program);
        writeMaintenanceToolBinary(&program, executablePartSize(&program), true);
    }
    return layout;
}

// Returns true if the data was staged as a file of its own, and false if it was put at the end of
// the staged tool instead. The result decides whether placeMaintenanceTool has a data file to
// move.
bool PackageManagerCorePrivate::writeMaintenanceToolData(
    const QString &dataFile, const QString &toolPath, QFile *source, const BinaryLayout &layout,
    const QList<Lumet::UpdateOperation *> &performedOperations, bool *newBinaryWritten)
{
    try {
        stageDataFile(dataFile, source, layout, performedOperations);
        return true;
    } catch (const Error &error) {
        qDebug().noquote() << error.message();
    }
    // Without a data file of its own, the data goes at the tool's end.
    const auto appendData = [&](QFileDevice *output) {
        writeMaintenanceToolBinaryData(output, source, performedOperations, layout);
        writeInt64(output, qint64(BinaryContent::ExecutableCookie));
    };
    // No tool is staged yet, so program and data are written in one go. Once this run has staged
    // one, the data is added to that file further down, and copying the program again would
    // discard a replacement.
    if (!*newBinaryWritten) {
        *newBinaryWritten = true;
        QFile program(isInstaller() ? m_programFile : toolPath);
        openFileForReading(&program);
        writeMaintenanceToolBinary(&program, executablePartSize(&program), false, appendData);
        return false;
    }
    const QString stagedTool = toolPath + QLatin1String(".new");
    QFile staged;
    // Unbuffered, so that a failed write knows its reason.
    if (!openRegularFile(&staged, stagedTool,
                         QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        throw Error(QCoreApplication::translate("Korvex", "Cannot open file \"%1\" for writing: %2")
                        .arg(QDir::toNativeSeparators(stagedTool), systemError(errno)));
    }
    // writeMaintenanceToolBinaryData takes its starting point from the current position. Were that
    // not the end of the file, the ranges would be wrong even though the bytes are appended.
    staged.seek(staged.size());
    try {
        appendData(&staged);
    } catch (const Error &error) {
        throw Error(tr("Cannot write maintenance tool to \"%1\": %2")
                        .arg(stagedTool, error.message()));
    }
    return false;
}

void PackageManagerCorePrivate::placeMaintenanceTool(const QString &dataFile,
                                                     const QString &toolPath,
                                                     const WrittenTool &written)
{
    if (isInstaller()) {
        // Nothing runs the new tool yet: it goes into place now, so that
        // a failure is this run's and rolls it back. Only then is the
        // installation listed, with a tool that can remove it.
        if (written.dataFileStaged)
            placeStaged(dataFile + QLatin1String(".new"), dataFile);
        if (written.newBinaryWritten) {
            placeStaged(toolPath + QLatin1String(".new"), toolPath);
            qDebug() << "Maintenance tool restart: false.";
        }
        registerMaintenanceTool();
        return;
    }
    // The script class of the deferred renames goes into the registry
    // in one write.
    Platform::RegistryBatch registryWrites;
    // Other runs may be executing the very tool that is to be replaced, so both moves are left to
    // scripts that wait until the old file can be deleted. The data never asks for a restart; only
    // the tool's own rename can.
    if (written.dataFileStaged)
        deferredRename(dataFile + QLatin1String(".new"), dataFile, false);

    if (written.newBinaryWritten) {
        // All four have to hold: a replacement was written, the run is an updater, it was neither
        // cancelled nor failed, and a hard restart was asked for. An updater that merely rewrote
        // its own program is renamed without a restart.
        const bool restart = written.replacementWritten && isUpdater() && !statusCanceledOrFailed()
            && m_needsHardRestart;
        deferredRename(toolPath + QLatin1String(".new"), toolPath, restart);
        qDebug() << "Maintenance tool restart:" << (restart ? "true." : "false.");
    }
}

void PackageManagerCorePrivate::writeMaintenanceTool(QList<Lumet::UpdateOperation *> performedOperations)
{
    // Remembers whether the rights were gained here, so that they are dropped at the end only in
    // that case and a caller's own elevation is kept.
    bool gainedAdminRights = false;
    if (!directoryWritable(targetDir())) {
        m_core->gainAdminRights();
        gainedAdminRights = true;
    }

    const QString toolPath = maintenanceToolName();
    const QString toolFolder = QFileInfo(toolPath).absolutePath();
    removeLeftoverScripts(toolFolder);
    const QString dataFile = dataFilePath();
    // An install that fails from here on takes what it wrote of the tool
    // with it; files that were there before it stay.
    const QStringList ownFiles{ toolPath + QLatin1String(".new"), dataFile + QLatin1String(".new"),
                                toolFolder + QLatin1String("/installer.dat"), toolPath, dataFile,
                                targetDir() + QLatin1Char('/') + maintenanceToolIniFileName(),
                                targetDir() + QLatin1String("/network.xml") };
    // Has to be taken before the first write, or the cleanup could not tell the files of an
    // earlier installation from those of this run.
    QStringList existedBefore;
    for (const QString &file : ownFiles) {
        if (QFileInfo::exists(file))
            existedBefore.append(file);
    }
    if (isInstaller()) {
        // What an interrupted uninstall of an earlier installation left.
        QFile::remove(Finaliser::removalRecord(toolPath));
    }
    makeMaintenanceToolFolder(toolFolder, &performedOperations);

    try {
        WrittenTool written;
        written.replacementWritten = writeReplacementSetupHost();
        // The two part ways from here: newBinaryWritten also becomes true when the tool is written
        // from the program, while replacementWritten keeps telling whether a restart makes sense.
        written.newBinaryWritten = written.replacementWritten;

        QFile source;
        const BinaryLayout layout = openToolResources(&source, dataFile, &written.newBinaryWritten);

        // Sorted only after makeMaintenanceToolFolder may have added its Mkdir, and before the
        // list is written. The value set next tells that the saved order can be relied on.
        performedOperations = sortOperationsByComponentDependencies(performedOperations);
        m_core->setValue(QLatin1String("installedOperationAreSorted"), QLatin1String("true"));

        written.dataFileStaged = writeMaintenanceToolData(dataFile, toolPath, &source, layout,
                                                          performedOperations,
                                                          &written.newBinaryWritten);

        // The resources have been copied by now, and source may be the same data file that
        // placement is about to replace.
        source.close();
        if (isInstaller()) {
            // A product key made for the entry is saved with the configuration
            // files written next, not by a write of its own just before them.
            makeProductKey();
        }
        writeMaintenanceConfigFiles();
        // Comes last, so that a failure in any earlier step leaves the installed tool and its data
        // file untouched.
        placeMaintenanceTool(dataFile, toolPath, written);
    } catch (const Error &) {
        setStatus(PackageManagerCore::Failure);
        if (isInstaller()) {
            for (const QString &file : ownFiles) {
                // Staged files go in any case, even if one was there before, since this run writes
                // under those names. The others go only if they are new: installing over an old
                // tool keeps its data file but removes an "installer.dat" that was not there.
                if ((file.endsWith(QLatin1String(".new")) || !existedBefore.contains(file))
                    && QFileInfo::exists(file) && !QFile::remove(file)) {
                    qWarning().noquote() << "Cannot remove" << QDir::toNativeSeparators(file);
                }
            }
        }
        if (gainedAdminRights)
            m_core->dropAdminRights();
        m_needToWriteMaintenanceTool = false;
        // The public writeMaintenanceTool shows the message and marks the write as pending again.
        throw;
    }

    if (gainedAdminRights)
        m_core->dropAdminRights();
    // Reached only when everything has been written, so a failed write leaves the session's
    // operations uncommitted.
    commitSessionOperations();
    m_needToWriteMaintenanceTool = false;
}

} // namespace Korvex
