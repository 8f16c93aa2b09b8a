/*
 * Extracts one archive into a folder and reports the outcome through the future. Failures to open
 * or extract are stored there as an UnzipArchiveException instead of leaving doTask, and each path
 * ends by reporting the task finished, which whoever waits on the future depends on.
 */
#include "core/unziparchivetask.h"

#include "binarycontent/lib7z.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace Korvex {

UnzipArchiveTask::UnzipArchiveTask(const QString &archive, const QString &targetDirectory)
    : m_archive(archive)
    , m_targetDirectory(targetDirectory)
{
}

void UnzipArchiveTask::doTask(QFutureInterface<void> &fi)
{
    fi.reportStarted();
    fi.setExpectedResultCount(1);
    // Cancellation is looked at once, before the archive is opened; the extraction call below is
    // not handed the future, so it does not see a later cancel.
    if (fi.isCanceled()) {
        fi.reportFinished();
        return;
    }

    const QString nativeArchive = QDir::toNativeSeparators(m_archive);
    QFile archive(m_archive);
    if (!archive.open(QIODevice::ReadOnly)) {
        fi.reportException(UnzipArchiveException(QCoreApplication::translate("Korvex::MetadataJob",
            "Cannot open file \"%1\" for reading: %2").arg(nativeArchive, archive.errorString())));
    } else {
        try {
            Lib7z::extractArchive(&archive, m_targetDirectory);
        } catch (const Lib7z::SevenZipException &e) {
            fi.reportException(UnzipArchiveException(QCoreApplication::translate(
                "Korvex::MetadataJob", "Error while extracting archive \"%1\": %2")
                .arg(nativeArchive, e.message())));
        } catch (...) {
            fi.reportException(UnzipArchiveException(QCoreApplication::translate(
                "Korvex::MetadataJob", "Unknown exception caught while extracting archive \"%1\".")
                .arg(nativeArchive)));
        }
    }
    fi.reportFinished();
}

} // namespace Korvex
