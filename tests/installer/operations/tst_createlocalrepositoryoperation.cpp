/*
 * Tests an operation that builds a repository folder out of an installer: metadata comes from the
 * program's Qt resources, and the archives come from the payload at the end of an installer file.
 * Helpers write a small fake installer, contents first and then the tables that point to them,
 * with a trailer at the very end. The operation notes the files it wrote and the topmost folder it
 * made, also when it fails half way. Undo works from these notes, so the tests check them as
 * closely as the files.
 */
#include "common/orvantest.h"

#include "operations/createlocalrepositoryoperation.h"
#include "binarycontent/lib7z.h"
#include "core/packagemanagercore.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QScopedPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

using Korvex::CreateLocalRepositoryOperation;
using Lumet::UpdateOperation;

namespace {

using OrvanTest::readFile;
using OrvanTest::writeFile;

using Resources = QList<QPair<QByteArray, QByteArray>>; // name, content
using Collections = QList<QPair<QByteArray, Resources>>;

// Numbers take eight bytes with the lowest first, whatever the machine's own order: 3 becomes 03
// and seven zero bytes.
void putInt(QByteArray *data, qint64 value)
{
    char bytes[8];
    qToLittleEndian(value, bytes);
    data->append(bytes, 8);
}

// The length goes in front of the bytes, so "comp.a" takes 8 + 6 = 14 bytes.
void putBlock(QByteArray *data, const QByteArray &block)
{
    putInt(data, block.size());
    data->append(block);
}

// An installer executable with a payload appended: no meta resources, no
// operations, the given resource collections.
QByteArray installerWith(const Collections &collections)
{
    QByteArray data("#!fake installer program\n");
    // Positions in the payload are counted from here, so they do not depend on the length of the
    // program in front.
    const qint64 start = data.size();

    // Runs parallel to collections: offsets[i][j] is the start of resource j in collection i. For
    // standardCollections() the starts are 0 and 12, then 21, then 33.
    QList<QList<qint64>> offsets;
    for (const auto &collection : collections) {
        QList<qint64> starts;
        for (const auto &resource : collection.second) {
            starts.append(data.size() - start);
            data.append(resource.second);
        }
        offsets.append(starts);
    }
    // The section holds two zeros, 16 bytes in all. Its position and length still go into the
    // trailer.
    const qint64 operationsAt = data.size();
    putInt(&data, 0);
    putInt(&data, 0);
    const qint64 operationsLength = data.size() - operationsAt;

    // Position and length of each collection's table. A table holds the number of resources, then
    // name, start and length for each; the one for comp.b takes 8 + 15 + 8 + 8 = 39 bytes.
    QList<QPair<qint64, qint64>> tables;
    for (int i = 0; i < collections.size(); ++i) {
        const qint64 at = data.size();
        putInt(&data, collections.at(i).second.size());
        for (int j = 0; j < collections.at(i).second.size(); ++j) {
            putBlock(&data, collections.at(i).second.at(j).first);
            putInt(&data, offsets.at(i).at(j));
            putInt(&data, collections.at(i).second.at(j).second.size());
        }
        tables.append({ at - start, data.size() - at });
    }
    // The index of collections comes after the tables because it stores their positions, which are
    // known by then.
    const qint64 collectionsAt = data.size();
    putInt(&data, collections.size());
    for (int i = 0; i < collections.size(); ++i) {
        putBlock(&data, collections.at(i).first);
        putInt(&data, tables.at(i).first);
        putInt(&data, tables.at(i).second);
    }
    const qint64 collectionsLength = data.size() - collectionsAt;

    // The trailer is eight numbers, 64 bytes, in fixed order at the very end of the file. A change
    // of order or count here also changes the 24 below.
    putInt(&data, collectionsAt - start);
    putInt(&data, collectionsLength);
    putInt(&data, operationsAt - start);
    putInt(&data, operationsLength);
    putInt(&data, 0); // meta resource count
    // The length of the whole payload, trailer included. The size is taken before this number is
    // appended, so 24 is added for it and the two numbers after it.
    putInt(&data, data.size() + 24 - start);
    putInt(&data, 0x12023233);
    // The constant has its top bit set and does not fit a signed number; the cast keeps the bits
    // as they are.
    putInt(&data, qint64(Q_UINT64_C(0xc2630a1c99d668f8)));
    return data;
}



// Every file below folder, relative, sorted.
QStringList filesBelow(const QString &folder)
{
    QStringList result;
    // Hidden files are included so that a stray one makes the comparison fail.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        result << QDir(folder).relativeFilePath(it.next());
    // QDirIterator promises no order, so the list is sorted before it is compared.
    result.sort();
    return result;
}

// comp.a and comp.b are in the metadata, with and without a version in front of the file names.
// "unlisted" is not, so its archive must not reach the repository. comp.c is in the metadata but
// has no archives here.
Collections standardCollections()
{
    return { { QByteArray("comp.a"), { { QByteArray("1.0data.7z"), QByteArray("archive of a") },
                                       { QByteArray("1.0more.7z"), QByteArray("more of a") } } },
        { QByteArray("comp.b"), { { QByteArray("data.7z"), QByteArray("archive of b") } } },
        { QByteArray("unlisted"), { { QByteArray("x.7z"), QByteArray("x") } } } };
}

bool install(UpdateOperation &op)
{
    op.backup();
    return op.performOperation();
}

} // namespace

class tst_CreateLocalRepositoryOperation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void createRepository();
    void metadataArchiveHoldsTheComponentFolder();
    void existingRepositoryIsReplaced();
    void undoRemovesRepository();
    void undoWithFileDeletedByHand();
    void errors();
    void payloadNamesStayInside_data();
    void payloadNamesStayInside();

private:
    QScopedPointer<QTemporaryDir> m_dir;
    QString path(const QString &relative) const { return m_dir->filePath(relative); }
    QString m_installer;
};

void tst_CreateLocalRepositoryOperation::initTestCase()
{
    Lib7z::registerCodecsOnce();
    // If the metadata is not built into the test program, this stops the run at once instead of
    // letting each test fail for a less clear reason.
    QVERIFY(QFile::exists(QLatin1String(":/metadata/Updates.xml")));
}

void tst_CreateLocalRepositoryOperation::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    m_installer = path(QLatin1String("installer"));
    // Written anew for each test, so a test may replace it with another payload.
    writeFile(m_installer, installerWith(standardCollections()));
}

void tst_CreateLocalRepositoryOperation::createRepository()
{
    const QString repository = path(QLatin1String("new/repo"));
    CreateLocalRepositoryOperation op;
    op.setArguments({ m_installer, repository });
    // The spy has to be connected before the operation runs, or the first progress value is
    // missed.
    QSignalSpy progress(&op, &CreateLocalRepositoryOperation::progressChanged);
    QVERIFY2(install(op), qPrintable(op.errorString()));

    // Each of the three listed components gets a meta archive with its version in front, if it has
    // one. The archives from the payload keep their names.
    QCOMPARE(filesBelow(repository), QStringList({ QStringLiteral("Updates.xml"),
        QStringLiteral("comp.a/1.0data.7z"), QStringLiteral("comp.a/1.0meta.7z"),
        QStringLiteral("comp.a/1.0more.7z"), QStringLiteral("comp.b/data.7z"),
        QStringLiteral("comp.b/meta.7z"), QStringLiteral("comp.c/2.0meta.7z") }));
    QCOMPARE(readFile(repository + QLatin1String("/comp.a/1.0data.7z")), QByteArray("archive of a"));
    QCOMPARE(readFile(repository + QLatin1String("/comp.b/data.7z")), QByteArray("archive of b"));
    QVERIFY(!QFileInfo::exists(repository + QLatin1String("/installer-config")));
    QVERIFY(!QFileInfo::exists(repository + QLatin1String("/config")));
    QCOMPARE(op.value(QLatin1String("local-repo")).toString(), repository + QLatin1Char('/'));
    // The topmost folder that had to be made is noted, here "new" and not "new/repo", so that undo
    // can take away both.
    QCOMPARE(op.value(QLatin1String("createddir")).toString(), path(QLatin1String("new")));

    // Every file written is listed once, and nothing that was removed.
    QStringList listed;
    for (const QString &file : op.value(QLatin1String("files")).toStringList())
        listed << QDir(repository).relativeFilePath(QDir::cleanPath(file));
    listed.sort();
    QCOMPARE(listed, filesBelow(repository));

    // A lower bound, so that finer progress steps do not break the test. What counts is that it
    // starts at 0 and ends at 1.
    QVERIFY(progress.count() >= 6);
    QCOMPARE(progress.first().first().toDouble(), 0.0);
    QCOMPARE(progress.last().first().toDouble(), 1.0);
}

void tst_CreateLocalRepositoryOperation::metadataArchiveHoldsTheComponentFolder()
{
    const QString repository = path(QLatin1String("repo"));
    CreateLocalRepositoryOperation op;
    op.setArguments({ m_installer, repository });
    QVERIFY2(install(op), qPrintable(op.errorString()));

    QFile archive(repository + QLatin1String("/comp.a/1.0meta.7z"));
    QVERIFY(archive.open(QIODevice::ReadOnly));
    Lib7z::extractArchive(&archive, path(QLatin1String("unpacked")));
    // The paths in the archive begin with the component's name, so it can be unpacked beside
    // others without mixing their files.
    QCOMPARE(filesBelow(path(QLatin1String("unpacked"))),
        QStringList({ QStringLiteral("comp.a/installscript.qs"), QStringLiteral("comp.a/license.txt") }));
    QCOMPARE(readFile(path(QLatin1String("unpacked/comp.a/license.txt"))), QByteArray("licence of a\n"));
}

void tst_CreateLocalRepositoryOperation::existingRepositoryIsReplaced()
{
    const QString repository = path(QLatin1String("repo"));
    writeFile(repository + QLatin1String("/old/stale.txt"), "stale");
    // A read-only file in the old repository must not stop its removal.
    QVERIFY(QFile::setPermissions(repository + QLatin1String("/old/stale.txt"), QFile::ReadOwner));
    CreateLocalRepositoryOperation op;
    op.setArguments({ m_installer, repository });
    QVERIFY2(install(op), qPrintable(op.errorString()));
    QVERIFY(!QFileInfo::exists(repository + QLatin1String("/old")));
    QVERIFY(QFile::exists(repository + QLatin1String("/comp.c/2.0meta.7z")));
    // The repository was there before but was removed and made anew, so it counts as created and
    // undo would remove it.
    QCOMPARE(op.value(QLatin1String("createddir")).toString(), repository);
}

void tst_CreateLocalRepositoryOperation::undoRemovesRepository()
{
    // An empty folder above the repository that was there before stays.
    QDir().mkpath(path(QLatin1String("empty")));
    const QString repository = path(QLatin1String("empty/new/repo"));
    CreateLocalRepositoryOperation op;
    op.setArguments({ m_installer, repository });
    QVERIFY2(install(op), qPrintable(op.errorString()));

    CreateLocalRepositoryOperation restored;
    // Undo often runs in a later process, so it must manage with just the values that were stored.
    QVERIFY(restored.fromXml(op.toXml()));
    QVERIFY2(restored.undoOperation(), qPrintable(restored.errorString()));
    // Undo removes "new" as well as "repo" but stops at "empty", although that folder has nothing
    // in it any more.
    QVERIFY(!QFileInfo::exists(path(QLatin1String("empty/new"))));
    QVERIFY(QFileInfo(path(QLatin1String("empty"))).isDir());
    QCOMPARE(restored.value(QLatin1String("files")).toStringList(), QStringList());
}

void tst_CreateLocalRepositoryOperation::undoWithFileDeletedByHand()
{
    const QString repository = path(QLatin1String("repo"));
    CreateLocalRepositoryOperation op;
    op.setArguments({ m_installer, repository });
    QVERIFY(install(op));
    const QString gone = op.value(QLatin1String("files")).toStringList().first();
    QVERIFY(QFile::remove(gone));

    QVERIFY(!op.undoOperation());
    QCOMPARE(op.error(), int(UpdateOperation::InvalidArguments));
    QCOMPARE(op.errorString(), QStringLiteral("Cannot remove file \"%1\".").arg(gone));
    // The list is emptied even though undo failed, so a second try does not stumble over the same
    // missing file.
    QCOMPARE(op.value(QLatin1String("files")).toStringList(), QStringList());
    // A second undo has no files left to remove, and the folder still holds some.
    QVERIFY(!op.undoOperation());
    QVERIFY(op.errorString().startsWith(QLatin1String("Cannot remove directory")));
}

void tst_CreateLocalRepositoryOperation::errors()
{
    CreateLocalRepositoryOperation count;
    count.setArguments({ m_installer });
    QVERIFY(!install(count));
    QCOMPARE(count.error(), int(UpdateOperation::InvalidArguments));
    QCOMPARE(count.value(QLatin1String("files")).toStringList(), QStringList());

    // This core is not set up as an offline installer, so perform refuses before it makes the
    // folder. The other operations here have no core, and the question does not come up.
    Korvex::PackageManagerCore core;
    CreateLocalRepositoryOperation online(&core);
    online.setArguments({ m_installer, path(QLatin1String("repo1")) });
    QVERIFY(!install(online));
    QCOMPARE(online.error(), int(UpdateOperation::UserDefinedError));
    QCOMPARE(online.errorString(), QStringLiteral("Installer at \"%1\" needs to be an offline one.").arg(m_installer));
    QVERIFY(!QFileInfo::exists(path(QLatin1String("repo1"))));

    // The installer is read after the metadata is in place; undo takes that back.
    CreateLocalRepositoryOperation missing;
    missing.setArguments({ path(QLatin1String("nothing")), path(QLatin1String("repo2")) });
    QVERIFY(!install(missing));
    QCOMPARE(missing.error(), int(UpdateOperation::UserDefinedError));
    QVERIFY2(missing.errorString().startsWith(QStringLiteral("Cannot open file \"%1\" for reading: ")
        .arg(path(QLatin1String("nothing")))), qPrintable(missing.errorString()));
    // The metadata files were already written when opening the installer failed. They must be
    // listed at that point, or undo could not remove them.
    QVERIFY(!missing.value(QLatin1String("files")).toStringList().isEmpty());
    QVERIFY(missing.undoOperation());
    QVERIFY(!QFileInfo::exists(path(QLatin1String("repo2"))));

    // A folder in the repository's place cannot be made.
    writeFile(path(QLatin1String("blocker")), "file");
    CreateLocalRepositoryOperation blocked;
    blocked.setArguments({ m_installer, path(QLatin1String("blocker/repo")) });
    QVERIFY(!install(blocked));
    QVERIFY2(blocked.errorString().startsWith(QLatin1String("Cannot create directory")), qPrintable(blocked.errorString()));
}

void tst_CreateLocalRepositoryOperation::payloadNamesStayInside_data()
{
    QTest::addColumn<QByteArray>("name");
    // Seen from repo/comp.a this leads to the temporary folder itself, where the test looks for
    // escaped.7z afterwards.
    QTest::newRow("parent") << QByteArray("../../escaped.7z");
    // This name would stay inside the repository but is refused too: a resource name has to be a
    // plain file name.
    QTest::newRow("sub-folder") << QByteArray("sub/x.7z");
    QTest::newRow("absolute") << QByteArray("/tmp/escaped.7z");
    QTest::newRow("empty") << QByteArray();
}

void tst_CreateLocalRepositoryOperation::payloadNamesStayInside()
{
    QFETCH(QByteArray, name);
    // Replaces the installer from init(). The collection has to be a listed component, or its
    // resource would be skipped and the name not looked at.
    writeFile(m_installer, installerWith({ { QByteArray("comp.a"), { { name, QByteArray("evil") } } } }));
    const QString repository = path(QLatin1String("repo"));
    CreateLocalRepositoryOperation op;
    op.setArguments({ m_installer, repository });
    QVERIFY(!install(op));
    QCOMPARE(op.error(), int(UpdateOperation::UserDefinedError));
    QVERIFY2(op.errorString().startsWith(QLatin1String("Cannot create file")), qPrintable(op.errorString()));
    QVERIFY(!QFileInfo::exists(path(QLatin1String("escaped.7z"))));
    // The metadata was in place before the bad name was met, so undo has real files to remove
    // here.
    QVERIFY(op.undoOperation());
    QVERIFY(!QFileInfo::exists(repository));
}

// The moc output is included below because the Q_OBJECT class is declared in this source file and
// not in a header.
ORVAN_TEST_MAIN(tst_CreateLocalRepositoryOperation)
#include "tst_createlocalrepositoryoperation.moc"
