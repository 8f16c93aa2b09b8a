/*
 * Tests the 7z library from both ends: archives are made by the external packer, by libarchive
 * directly or by the library itself, then extracted, and the resulting tree, hook calls, progress
 * and error texts are compared. Extraction can run through one reader, through separate writers
 * for small files or through parallel segments, and many tests run the same input over more than
 * one of these. The statistics of the latest extraction tell which way was taken, so they are read
 * before the next one starts. All slots share one temporary folder, hence the distinct names, and
 * the LIB7Z_SEQUENTIAL variable is process-wide, so a test that sets it must unset it again.
 */
#include "binarycontent/fileengine.h"
#include "binarycontent/lib7z.h"
#include "binarycontent/lib7zextract_p.h"
#include "binarycontent/lib7zsegments_p.h"
#include "binarycontent/lib7zstreams.h"
#include "binarycontent/lib7zwriter_p.h"
#include "common/orvantest.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <archive.h>
#include <archive_entry.h>

#include <sys/stat.h>

using namespace Lib7z;

namespace {

// Writes down the hook calls in the order they arrive, as "prepare <path>" and "note <path>", so
// that two runs can be compared as plain string lists. By default it lets everything pass; a test
// sets refuse or abortWith before the extraction to make one hook fail.
class RecordingCallback : public ExtractCallback
{
public:
    bool prepareTargetFile(const QString &filename) override
    {
        calls << QStringLiteral("prepare ") + filename;
        // The check for an empty refuse has to come first: each string ends with the empty string,
        // so without it the default callback would refuse every file.
        return refuse.isEmpty() || !filename.endsWith(refuse);
    }
    void noteExtractedFile(const QString &filename) override
    {
        calls << QStringLiteral("note ") + filename;
    }
    HRESULT reportProgress(quint64 completed, quint64 total) override
    {
        // The report is stored before the result is returned, so the call that aborts the
        // extraction is recorded too.
        progress << qMakePair(completed, total);
        return abortWith;
    }
    QStringList calls;
    QVector<QPair<quint64, quint64>> progress;
    QString refuse;
    HRESULT abortWith = S_OK;
};

// One archive item for the two writers below. A non-empty link wins over directory when the file
// type is chosen, and an item with neither is a regular file, possibly empty.
struct CraftedEntry
{
    QByteArray name;
    QByteArray content;
    QByteArray link; // a symbolic link when set
    bool directory = false;
};

// Archives no packing tool would produce, written straight through libarchive.
void writeCrafted(const QString &path, const QVector<CraftedEntry> &entries)
{
    struct archive *a = archive_write_new();
    archive_write_set_format_7zip(a);
    // A failing QVERIFY leaves just this helper, not the test that called it. Callers that go on
    // to use the archive therefore ask QTest::currentTestFailed() afterwards.
    QVERIFY(archive_write_open_filename(a, QFile::encodeName(path).constData()) == ARCHIVE_OK);
    for (const CraftedEntry &e : entries) {
        // Each item gets its own entry object, released at the end of the round; libarchive does
        // not take it over when the header is written.
        struct archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.constData());
        if (!e.link.isEmpty()) {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_perm(entry, 0777);
            archive_entry_set_symlink(entry, e.link.constData());
        } else if (e.directory) {
            archive_entry_set_filetype(entry, AE_IFDIR);
            archive_entry_set_perm(entry, 0755);
        } else {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 0644);
            // The size has to be known before the header is written, since libarchive accepts no
            // more data for an item than its header declares.
            archive_entry_set_size(entry, e.content.size());
        }
        // A fixed moment in September 2020, well away from the current time, so a test can tell a
        // time taken from the archive from one the file system set.
        archive_entry_set_mtime(entry, 1600000000, 0);
        QVERIFY(archive_write_header(a, entry) == ARCHIVE_OK);
        if (!e.content.isEmpty())
            archive_write_data(a, e.content.constData(), size_t(e.content.size()));
        archive_entry_free(entry);
    }
    // The 7z format keeps its item list at the end, so closing writes it. A failure at this stage
    // would leave an unreadable archive and has to count.
    QVERIFY(archive_write_close(a) == ARCHIVE_OK);
    archive_write_free(a);
}

// The ways an extraction places items: one reader decoding straight into
// the target; many small files decoded on one thread and written by others;
// one LZMA2 block with dictionary resets decoded in segments side by side.
// Whichever it is, the extracting thread places every item, so every check
// on links must hold on each.
enum class Shape { OneReader, SmallFiles, Segments };

// The entries behind enough data of their own to send the extraction down
// the path of its shape. A small file ends the padding: libarchive cannot
// list a link that directly follows a megabyte or more of skipped data.
void writeShaped(const QString &path, const QVector<CraftedEntry> &entries, Shape shape)
{
    const CraftedEntry separator { "pad/z", "z", {}, false };
    if (shape == Shape::OneReader) {
        writeCrafted(path, entries);
        return;
    }
    if (shape == Shape::SmallFiles) {
        QVector<CraftedEntry> padded;
        // 64 files of 136 KiB make 8.5 MiB of padding. Each file is filled with a single letter
        // derived from its index, f0 with 'a', f25 with 'z' and f26 with 'a' again, so a test can
        // state the expected content without keeping it.
        for (int i = 0; i < 64; ++i) {
            padded.append({ "pad/f" + QByteArray::number(i),
                            QByteArray(136 * 1024, char('a' + i % 26)), {}, false });
        }
        // The order matters: padding, then the small separator, then the items under test, so that
        // these meet an extraction already running on its parallel path.
        writeCrafted(path, padded + QVector<CraftedEntry>{ separator } + entries);
        return;
    }
    // Lib7z's writer at the lowest level resets the dictionary every 4 MiB.
    QVector<CraftedEntry> padded { { "pad/big", QByteArray(9 << 20, 'p'), {}, false }, separator };
    // With a dictionary reset every 4 MiB, the 9 MiB of pad/big are cut at 4 and at 8 MiB. That
    // gives the extraction more than one segment before it comes to the items under test.
    padded += entries;
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Declared after the file it writes to, so it is destroyed first and never holds a pointer to
    // a closed and destroyed device.
    SevenZipWriter writer(&file, 1);
    for (const CraftedEntry &e : qAsConst(padded)) {
        WriterItem item;
        item.name = QString::fromUtf8(e.name);
        item.directory = e.directory;
        const quint32 mode = !e.link.isEmpty() ? (S_IFLNK | 0777)
                                               : e.directory ? (S_IFDIR | 0755) : (S_IFREG | 0644);
        // The upper 16 bits carry the Unix mode, 0x8000 marks them as present, and the low bits
        // are the Windows attributes for a directory (0x10) or a plain file (0x20). A regular file
        // with 0644 has mode 0x81A4 and so gets 0x81A48020; a folder with 0755 gets 0x41ED8010.
        item.attributes = 0x8000 | (mode << 16) | (e.directory ? 0x10 : 0x20);
        item.hasMtime = true;
        item.mtime = SevenZipWriter::fileTime(1600000000, 0);
        QVERIFY2(writer.addItem(item), qPrintable(writer.errorString()));
        // In a 7z archive the target of a symbolic link is the data of its item, so it goes
        // through write() just as file content does. An empty file or a folder writes nothing.
        const QByteArray data = e.link.isEmpty() ? e.content : e.link;
        if (!data.isEmpty())
            QVERIFY2(writer.write(data.constData(), data.size()), qPrintable(writer.errorString()));
    }
    QVERIFY2(writer.finish(), qPrintable(writer.errorString()));
}

// Every table of link cases, once for each shape.
template <typename AddRows>
void forEachShape(AddRows addRows)
{
    // This column is added after those of the calling slot, so each row has to stream its shape
    // last. The suffix keeps the row names apart: "drive" becomes "drive, in segments" for the
    // third shape.
    QTest::addColumn<Shape>("shape");
    const QVector<QPair<Shape, QByteArray>> shapes {
        { Shape::OneReader, "" }, { Shape::SmallFiles, ", small files apart" },
        { Shape::Segments, ", in segments" } };
    for (const auto &shape : shapes)
        addRows(shape.first, shape.second);
}

// A missing file and an empty one both give an empty array. Comparing two results therefore does
// not prove that a file is there; the tests compare the tree listings for that.
QByteArray fileContent(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Makes the parent folders as well and cuts an existing file to the new content. As in the other
// helpers, a failed check returns from here only.
void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}

// Text from a small vocabulary, which compresses well and depends on nothing but length and seed,
// so a failure can be repeated with the same bytes. The spare 16 bytes cover the last word: the
// longest has 10 characters, so the text grows at most 9 beyond the wanted length before it is
// cut.
QByteArray pseudoText(int bytes, quint32 seed)
{
    QRandomGenerator gen(seed);
    static const char *words[] = { "alpha ", "orvan ", "setup ", "payload ", "archive ",
                                   "launcher\n", "extract ", "7 ", "component ", "zeta " };
    QByteArray out;
    out.reserve(bytes + 16);
    while (out.size() < bytes)
        out += words[gen.bounded(10)];
    out.truncate(bytes);
    return out;
}

// Sorted relative paths of everything below root. The System filter brings in dangling links and
// Hidden the dot names, so leftovers of a failed run show up. Links are listed but not followed,
// so what lies behind a link to a folder is not listed a second time.
QStringList listTree(const QString &root)
{
    QStringList result;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        result << QDir(root).relativeFilePath(it.next());
    result.sort();
    return result;
}

} // namespace

// QFETCH and addColumn carry values by their meta type, so types of this file have to be declared
// before a data table can hold them.
Q_DECLARE_METATYPE(CraftedEntry)
Q_DECLARE_METATYPE(QVector<CraftedEntry>)
Q_DECLARE_METATYPE(Shape)

class tst_Lib7z : public QObject
{
    Q_OBJECT

private:
    // The packer's full path, or empty when it is not installed. Some tests run without it and
    // then leave out just the cross-check.
    QString m_7zz;
    // Shared by all slots and removed with the test object. Two tests that chose the same relative
    // name would see each other's files, except where reuse is meant, as for abc.7z.
    QTemporaryDir m_dir;

    QString path(const QString &relative) const { return m_dir.filePath(relative); }

    // Runs the packer in a working folder; fails the test on a non-zero exit.
    bool run7zz(const QStringList &arguments, const QString &workingDirectory = QString(),
                int *exitCode = nullptr, QByteArray *output = nullptr)
    {
        QProcess p;
        // Both output channels arrive in one stream, so a caller asking for output gets the
        // packer's error messages along with its listing.
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.setWorkingDirectory(workingDirectory.isEmpty() ? m_dir.path() : workingDirectory);
        p.start(m_7zz, arguments);
        // Also false when the packer could not be started. In both cases exitCode is left
        // untouched, so a caller that starts from 0 and expects a failure code does not mistake a
        // hanging packer for a verdict.
        if (!p.waitForFinished(120000))
            return false;
        if (output)
            *output = p.readAll();
        if (exitCode)
            *exitCode = p.exitCode();
        // A caller that passes exitCode judges the code itself and learns here only whether the
        // process ended normally. Without it, an exit code such as 2 makes the result false.
        return p.exitStatus() == QProcess::NormalExit && (exitCode || p.exitCode() == 0);
    }

    void require7zz()
    {
        if (m_7zz.isEmpty())
            QSKIP("7zz is not installed");
    }

    // An archive holding only the file a/b/c.txt.
    QString abcArchive()
    {
        // Built on first use and then shared by several tests, whichever of them runs first. An
        // empty result means the packer failed.
        const QString archive = path("abc.7z");
        if (!QFile::exists(archive)) {
            const QString src = path("abc-src");
            writeFile(src + "/a/b/c.txt", "hello");
            // The packer runs inside the source folder and gets only the file's path, so the
            // archive has no items for a and a/b. The extraction has to create these two itself,
            // which is what the hook tests look at.
            if (!run7zz({ "a", "-bd", archive, "a/b/c.txt" }, src))
                return QString();
        }
        return archive;
    }

    void extract(const QString &archive, const QString &target, ExtractCallback *cb = nullptr)
    {
        // The archive is opened by name through QFile, so a path into the registered payload works
        // as well as a local one. Exceptions pass through to the caller.
        QFile file(archive);
        QVERIFY(file.open(QIODevice::ReadOnly));
        extractArchive(&file, target, cb);
    }

    // Extracts the entries, in an archive of the given shape, into
    // base/deep/T, beside base/outside, to which the user's link T/out leads;
    // the extraction must fail naming named, on the path of its shape, and
    // leave no staging folder.
    void extractRefused(const QString &base, const QVector<CraftedEntry> &entries,
                        const QString &named, Shape shape = Shape::OneReader)
    {
        // The extra level "deep" gives an item that climbs out of T a place to land inside the
        // test's own folder: "../evil.txt" would become deep/evil.txt, where the caller can look
        // for it.
        const QString T = base + "/deep/T";
        QVERIFY(QDir().mkpath(T));
        QVERIFY(QDir().mkpath(base + "/outside"));
        // This link is there before the extraction, as if the user had made it. It is legitimate
        // by itself; what the archive tries to do through it is not.
        QVERIFY(QFile::link(base + "/outside", T + "/out"));
        const QString archive = base + "/crafted.7z";
        writeShaped(archive, entries, shape);
        // The checks in writeShaped leave only that helper, so without this test a broken setup
        // would go on to be extracted and hide the real cause.
        if (QTest::currentTestFailed())
            return;
        try {
            extract(archive, T);
            QFAIL("no exception");
        } catch (const SevenZipException &e) {
            QVERIFY2(e.message().contains(named), qPrintable(e.message()));
        }
        const ExtractStatistics statistics = lastExtractStatistics();
        // Shows that the refusal came from the path the shape stands for. Without these two checks
        // a changed threshold could send all three shapes through one reader and the table would
        // still pass.
        QCOMPARE(statistics.parallel, shape != Shape::OneReader);
        QCOMPARE(statistics.segmentedFolders, shape == Shape::Segments ? 1 : 0);
        // The staging folder is a hidden neighbour of the target, so the listing is made in its
        // parent and needs the Hidden filter.
        QCOMPARE(QDir(base + "/deep").entryList({ ".T.lib7z*" }, QDir::AllEntries | QDir::Hidden),
                 QStringList());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_7zz = QStandardPaths::findExecutable("7zz");
        registerCodecsOnce();
        registerCodecsOnce(); // a second call is harmless
    }

    // Runs first: the process-wide last error text is still empty here.
    void describeResult_data()
    {
        QTest::addColumn<qint64>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("E_NOTIMPL") << qint64(E_NOTIMPL) << "internal code: E_NOTIMPL";
        QTest::newRow("E_NOINTERFACE") << qint64(E_NOINTERFACE) << "internal code: E_NOINTERFACE";
        QTest::newRow("E_ABORT") << qint64(E_ABORT) << "internal code: E_ABORT";
        QTest::newRow("E_FAIL") << qint64(E_FAIL) << "internal code: E_FAIL";
        QTest::newRow("STG") << qint64(STG_E_INVALIDFUNCTION) << "internal code: STG_E_INVALIDFUNCTION";
        QTest::newRow("E_OUTOFMEMORY") << qint64(E_OUTOFMEMORY) << "not enough memory";
        QTest::newRow("E_INVALIDARG") << qint64(E_INVALIDARG) << "internal code: E_INVALIDARG";
        // A code without a text of its own is printed as a signed decimal: 0x80070005 is
        // 2147942405 unsigned, and less 4294967296 that is -2147024891.
        QTest::newRow("other") << qint64(HRESULT(0x80070005u)) << "Error: -2147024891";
    }
    void describeResult()
    {
        QFETCH(qint64, code);
        QFETCH(QString, text);
        QCOMPARE(lastError(), QString());
        QCOMPARE(Lib7z::describeResult(HRESULT(code)), text);
    }

    void exceptionIsAnError()
    {
        // Catching by the base type is the point: code that handles only Korvex::Error must still
        // get the message of a failed archive operation. If the types were unrelated, the
        // exception would escape this slot.
        try {
            throw SevenZipException("plain text");
        } catch (const Korvex::Error &e) {
            QCOMPARE(e.message(), QString("plain text"));
        }
    }

    void hooksInOrder_data()
    {
        QTest::addColumn<bool>("targetExists");
        QTest::newRow("existing target") << true;
        QTest::newRow("missing target") << false;
    }
    void hooksInOrder()
    {
        require7zz();
        QFETCH(bool, targetExists);
        const QString archive = abcArchive();
        QVERIFY(!archive.isEmpty());
        const QString T = path(targetExists ? "order-existing/T" : "order-missing/T");
        // For the missing target only its parent is made, so the extraction has to create T itself
        // and must report that before anything below it.
        QVERIFY(QDir().mkpath(targetExists ? T : QFileInfo(T).path()));

        RecordingCallback cb;
        extract(archive, T, &cb);
        QStringList expected;
        if (!targetExists)
            expected << "note " + T;
        // Folders are noted from the outside in, before the file they were made for. The file is
        // announced before it is written and noted once it is in place.
        expected << "note " + T + "/a" << "note " + T + "/a/b"
                 << "prepare " + T + "/a/b/c.txt" << "note " + T + "/a/b/c.txt";
        QCOMPARE(cb.calls, expected);
        QCOMPARE(fileContent(T + "/a/b/c.txt"), QByteArray("hello"));
        QCOMPARE(cb.targetDirectory(), T);
        // Only the file itself, no stray temporary names.
        QCOMPARE(listTree(T), QStringList({ "a", "a/b", "a/b/c.txt" }));
    }

    void existingDirectoryIsNotReportedAsCreated()
    {
        const QString archive = path("dirs.7z");
        writeCrafted(archive, { { "d", {}, {}, true }, { "d/f.txt", "x", {}, false } });
        const QString T = path("dirs-target");
        // With T and T/d already there, no folder has to be made on the way to f.txt and none is
        // noted before it. The one note for d belongs to the archive's own item.
        QVERIFY(QDir().mkpath(T + "/d"));
        RecordingCallback cb;
        extract(archive, T, &cb);
        // The writer stores entries with data before empty ones (d comes last).
        QCOMPARE(cb.calls, QStringList({ "prepare " + T + "/d/f.txt", "note " + T + "/d/f.txt",
                                         "note " + T + "/d" }));
    }

    void refusingHookFails()
    {
        require7zz();
        const QString T = path("refused");
        RecordingCallback cb;
        // Compared with the end of the full path, so T/a/b/c.txt is refused at prepareTargetFile;
        // the notes for the folders made before it are not affected.
        cb.refuse = "c.txt";
        try {
            extract(abcArchive(), T, &cb);
            QFAIL("no exception");
        } catch (const SevenZipException &e) {
            // A hook that merely returns false has no text of its own, so the caller sees the
            // general failure code spelled out.
            QCOMPARE(e.message(), QString("internal code: E_FAIL"));
        }
        QVERIFY(!QFile::exists(T + "/a/b/c.txt"));
        QVERIFY(!QFileInfo::exists(T + "/a/b")); // created for the item, removed again
    }

    void overwritesExistingFile()
    {
        require7zz();
        const QString T = path("overwrite");
        // The old content is longer than the new "hello". If the file were opened without being
        // cut or replaced, the rest of the old text would still follow those five bytes.
        writeFile(T + "/a/b/c.txt", "an older and much longer content");
        extract(abcArchive(), T);
        QCOMPARE(fileContent(T + "/a/b/c.txt"), QByteArray("hello"));
    }

    void targetUnderAFile()
    {
        require7zz();
        // A regular file stands where a parent folder of the target would have to be, so the
        // target cannot be created, whatever the archive holds.
        writeFile(path("plainfile"), "x");
        try {
            extract(abcArchive(), path("plainfile/T"));
            QFAIL("no exception");
        } catch (const SevenZipException &e) {
            QCOMPARE(e.message(), QString("Path \"%1\" exists but is not a directory.")
                                      .arg(QDir::toNativeSeparators(path("plainfile"))));
        }
        // Met inside the archive, the guard's own text reaches the caller.
        const QString archive = path("fileasdir.7z");
        // The same conflict from within: the first item makes x a file, and the second needs x to
        // be a folder. The message may carry more around the guard's text here, so the test only
        // looks for the phrase.
        writeCrafted(archive, { { "x", "file", {}, false }, { "x/y.txt", "y", {}, false } });
        try {
            extract(archive, path("fileasdir"));
            QFAIL("no exception");
        } catch (const SevenZipException &e) {
            QVERIFY2(e.message().contains("exists but is not a directory"), qPrintable(e.message()));
        }
    }

    void supportedArchives()
    {
        require7zz();
        const QString src = path("support-src");
        writeFile(src + "/f.txt", pseudoText(5000, 1));
        // One source file in three containers. libarchive could read all of them, but only 7z and
        // xz count as supported; zip must be turned down by the query and by the extraction alike.
        QVERIFY(run7zz({ "a", "-bd", "-tzip", path("s.zip"), "f.txt" }, src));
        QVERIFY(run7zz({ "a", "-bd", "-t7z", path("s.7z"), "f.txt" }, src));
        QVERIFY(run7zz({ "a", "-bd", "-txz", path("s.xz"), "f.txt" }, src));
        writeFile(path("s.txt"), pseudoText(5000, 2));

        QVERIFY(!isSupportedArchive(path("s.zip")));
        QVERIFY(isSupportedArchive(path("s.7z")));
        QVERIFY(isSupportedArchive(path("s.xz")));
        QVERIFY(!isSupportedArchive(path("s.txt")));
        QVERIFY(!isSupportedArchive(path("does-not-exist.7z")));
        QVERIFY(isSupportedArchive(createTemporaryEmptyArchive()));

        // The query on an open device has to put the read position back, for accepted and for
        // refused content. Starting at 123 rather than 0 tells a restored position from a plain
        // rewind.
        for (const QString name : { "s.zip", "s.7z", "s.txt" }) {
            QFile file(path(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY(file.seek(123));
            isSupportedArchive(&file);
            QCOMPARE(file.pos(), qint64(123));
        }

        // A zip file is refused by the extraction as well.
        try {
            extract(path("s.zip"), path("zip-target"));
            QFAIL("no exception");
        } catch (const SevenZipException &e) {
            QVERIFY(e.message().startsWith("Cannot open archive"));
        }
        // An xz stream holds one file named after the archive.
        extract(path("s.xz"), path("xz-target"));
        QCOMPARE(fileContent(path("xz-target/s")), fileContent(src + "/f.txt"));
    }

    void keepsModesAndTimes()
    {
        require7zz();
        const QString src = path("modes-src");
        writeFile(src + "/bin/run.sh", "#!/bin/sh\n");
        writeFile(src + "/data.txt", "data");
        // Gives run.sh mode 0750 while data.txt has no execute bit, so the checks below would
        // catch both a lost bit and a bit given to everything.
        QFile::setPermissions(src + "/bin/run.sh", QFileDevice::ReadUser | QFileDevice::WriteUser
                              | QFileDevice::ExeUser | QFileDevice::ReadOwner | QFileDevice::WriteOwner
                              | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup);
        QVERIFY(run7zz({ "a", "-bd", path("modes.7z"), "bin", "data.txt" }, src));
        const QString T = path("modes-target");
        extract(path("modes.7z"), T);
        QVERIFY(QFileInfo(T + "/bin/run.sh").isExecutable());
        QVERIFY(!QFileInfo(T + "/data.txt").isExecutable());
        // Compared in whole seconds, which leaves out the fraction of the source file's time.
        QCOMPARE(QFileInfo(T + "/data.txt").lastModified().toSecsSinceEpoch(),
                 QFileInfo(src + "/data.txt").lastModified().toSecsSinceEpoch());
    }

    void progress()
    {
        require7zz();
        const QString src = path("progress-src");
        // 3 << 20 is 3145728 bytes. The last report has to carry this number both as completed and
        // as total, so progress counts unpacked bytes, not packed ones.
        writeFile(src + "/big.txt", pseudoText(3 << 20, 3));
        QVERIFY(run7zz({ "a", "-bd", path("progress.7z"), "big.txt" }, src));

        RecordingCallback cb;
        extract(path("progress.7z"), path("progress-target"), &cb);
        QVERIFY(!cb.progress.isEmpty());
        QCOMPARE(cb.progress.last(), qMakePair(quint64(3 << 20), quint64(3 << 20)));

        RecordingCallback aborting;
        // The first report already returns the abort code. It must come back as the error of the
        // whole extraction, and big.txt must not exist, not even with part of its content.
        aborting.abortWith = E_ABORT;
        try {
            extract(path("progress.7z"), path("progress-aborted"), &aborting);
            QFAIL("no exception");
        } catch (const SevenZipException &e) {
            QCOMPARE(e.message(), QString("internal code: E_ABORT"));
        }
        QVERIFY(!QFile::exists(path("progress-aborted/big.txt")));

        // Empty files only: a total of 0 never reaches the hook.
        const QString empty = path("empty.7z");
        // The file has no data, so there is nothing to report, yet the file itself has to be
        // created.
        writeCrafted(empty, { { "e.txt", {}, {}, false } });
        RecordingCallback none;
        extract(empty, path("empty-target"), &none);
        QVERIFY(none.progress.isEmpty());
        QVERIFY(QFileInfo(path("empty-target/e.txt")).isFile());
    }

    void unsafeEntries_data()
    {
        QTest::addColumn<QVector<CraftedEntry>>("entries");
        QTest::addColumn<QString>("named");
        // Ten rows for each of three shapes make thirty cases. Each row names the item the error
        // message has to mention, in the spelling the library uses after its own clean-up of the
        // name.
        forEachShape([](Shape shape, const QByteArray &suffix) {
            auto row = [&](const char *name, const QVector<CraftedEntry> &entries,
                           const QString &named) {
                QTest::newRow(QByteArray(name + suffix).constData()) << entries << named << shape;
            };
            row("dot-dot", { { "../evil.txt", "x", {}, false } }, "../evil.txt");
            // The folder a hides one of the two steps up: a/.. is T and the next .. is deep, so
            // the file would land outside. The harmless ok.txt comes first and may stay.
            row("nested dot-dot", { { "ok.txt", "fine", {}, false },
                                    { "a/../../evil.txt", "x", {}, false } }, "a/../../evil.txt");
            // Backslashes are read as separators, which is why the message is expected to show the
            // name with a forward slash.
            row("backslash dot-dot", { { "..\\evil.txt", "x", {}, false } }, "../evil.txt");
            row("absolute", { { "/tmp/evil.txt", "x", {}, false } }, "/tmp/evil.txt");
            // On Unix this would be a legal relative name with a folder called "C:". It is refused
            // all the same.
            row("drive", { { "C:/evil.txt", "x", {}, false } }, "C:/evil.txt");
            // Read from T, the target is deep/outside, which does not even exist. The link is
            // refused for where it points, whether or not something is there.
            row("link out", { { "lnk", {}, "../outside", false } }, "lnk");
            row("link absolute", { { "lnk", {}, "/etc", false } }, "lnk");
            // Links are resolved from their own folder: from T/d, the first .. gives T and the
            // second gives deep, so ../../x is outside, while ../x would have been inside.
            row("link deep out", { { "d/lnk", {}, "../../x", false } }, "d/lnk");
            // The name holds no step up at all. Only a look at the disk shows that out is a link
            // and that the file would land in base/outside.
            row("through link", { { "out/evil.txt", "x", {}, false } }, "out/evil.txt");
            // The missing folders would be made beyond the link.
            row("through link, new folders", { { "out/new/deeper/evil.txt", "x", {}, false } },
                "out/new/deeper/evil.txt");
        });
    }
    void unsafeEntries()
    {
        QFETCH(QVector<CraftedEntry>, entries);
        QFETCH(QString, named);
        QFETCH(Shape, shape);
        // The slot runs once for each row, and the static counter survives between the runs, so
        // each case gets a fresh base folder.
        static int round = 0;
        const QString base = path(QString("unsafe-%1").arg(++round));
        const QString T = base + "/deep/T";
        const QString outside = base + "/outside";
        extractRefused(base, entries, named, shape);
        if (QTest::currentTestFailed())
            return;
        // The folder behind the user's link has to stay empty, which also covers folders created
        // on the way to a refused file.
        QCOMPARE(listTree(outside), QStringList());
        QVERIFY(!QFile::exists(base + "/deep/evil.txt"));
        QVERIFY(!QFile::exists("/tmp/evil.txt"));
        // What may remain is the user's own link, the harmless first item and the padding.
        // Anything else would be a trace of the refused item.
        const QStringList left = listTree(T);
        for (const QString &entry : left) {
            QVERIFY2(entry == "out" || entry == "ok.txt" || entry == "pad" || entry.startsWith("pad/"),
                     qPrintable(entry));
        }
    }

    // A link that stays inside when read as text can still lead out through
    // other links: those in place before it and those the archive adds later.
    void linksThroughLinks_data()
    {
        QTest::addColumn<QVector<CraftedEntry>>("entries");
        QTest::addColumn<QString>("named");
        forEachShape([](Shape shape, const QByteArray &suffix) {
            auto row = [&](const char *name, const QVector<CraftedEntry> &entries,
                           const QString &named) {
                QTest::newRow(QByteArray(name + suffix).constData()) << entries << named << shape;
            };
            // As text, s/../secret is T/secret. But s leads to T itself, so the step up from there
            // gives deep, and t would reach deep/secret. The link t is refused because s is
            // already in place.
            row("through a link placed before", { { "s", {}, ".", false },
                                                  { "t", {}, "s/../secret", false } }, "\"t\"");
            // Here t comes first and is harmless as long as s is missing. Adding s would turn it
            // into a way out, so now s is the item to refuse.
            row("through a link placed after", { { "t", {}, "s/../secret", false },
                                                 { "s", {}, ".", false } }, "\"s\"");
            // The target "out" is a plain name inside T, but it is the user's link to
            // base/outside, so following l would leave the target.
            row("through the user's link", { { "l", {}, "out", false } }, "\"l\"");
            // d/up leads back to T. Read as text, d/up/../secret is d/secret, but followed on disk
            // it goes from T one step up to deep/secret. The file d/keep.txt makes the folder d
            // exist first.
            row("through a chain", { { "d/keep.txt", "k", {}, false }, { "d/up", {}, "..", false },
                                     { "x", {}, "d/up/../secret", false } }, "\"x\"");
        });
    }
    void linksThroughLinks()
    {
        QFETCH(QVector<CraftedEntry>, entries);
        QFETCH(QString, named);
        QFETCH(Shape, shape);
        static int round = 0;
        const QString base = path(QString("linkchain-%1").arg(++round));
        const QString T = base + "/deep/T";
        // A real file at the place the links aim for. canonicalFilePath() returns an empty string
        // for a dangling link, so without this file a link that leads out would pass the check
        // below.
        writeFile(base + "/deep/secret", "not yours");
        extractRefused(base, entries, named, shape);
        if (QTest::currentTestFailed())
            return;
        // Every link the archive left leads nowhere or stays inside.
        const QString inside = QFileInfo(T).canonicalFilePath();
        for (const QString &entry : listTree(T)) {
            const QFileInfo info(T + "/" + entry);
            if (!info.isSymLink() || entry == "out")
                continue;
            const QString reached = info.canonicalFilePath();
            // The slash after the folder name matters: without it a sibling such as T2 would pass
            // as being inside T.
            QVERIFY2(reached.isEmpty() || reached == inside || reached.startsWith(inside + "/"),
                     qPrintable(entry + " -> " + reached));
        }
    }

    void directoryItemOverAnOutsideLink()
    {
        const QString base = path("dirlink-out");
        const QString T = base + "/T";
        const QString outside = base + "/outside";
        QVERIFY(QDir().mkpath(T));
        QVERIFY(QDir().mkpath(outside));
        const QFileInfo before(outside);
        QVERIFY(QFile::link(outside, T + "/out"));
        const QString archive = base + "/a.7z";
        // The archive calls out a folder, while on disk it is a link to one. Such an item is
        // accepted, so no exception is expected, but its mode and time must not reach the folder
        // behind the link.
        writeCrafted(archive, { { "out", {}, {}, true } }); // 0755, mtime in 2020
        // Mode 0700 differs from the archive's 0755 in the bits for group and others, so a mode
        // applied through the link would show.
        QVERIFY(QFile::setPermissions(outside, QFileDevice::ReadUser | QFileDevice::WriteUser
                                      | QFileDevice::ExeUser | QFileDevice::ReadOwner
                                      | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        extract(archive, T);
        const QFileInfo after(outside);
        // The mask drops Qt's separate owner bits (0x7000) and keeps user, group and others; for
        // 0700 exactly 0x0700 is left.
        QCOMPARE(after.permissions() & 0x0fff, QFileDevice::ReadUser | QFileDevice::WriteUser
                 | QFileDevice::ExeUser);
        QCOMPARE(after.lastModified(), before.lastModified());
    }

    void linksInsideTheTarget()
    {
        const QString archive = path("links.7z");
        // All of these links stay inside and must be accepted. The last one goes the long way
        // round: dirlink is d, the step up is T again, dirlink/lnk is d/lnk, and that leads to
        // a.txt. through.txt is written through the archive's own link and so ends up in d.
        writeCrafted(archive, { { "a.txt", "content", {}, false },
                                { "d", {}, {}, true },
                                { "d/lnk", {}, "../a.txt", false },
                                { "dirlink", {}, "d", false },
                                { "dirlink/through.txt", "via link", {}, false },
                                { "chain", {}, "dirlink/../dirlink/lnk", false } });
        const QString T = path("links-target");
        extract(archive, T);
        QCOMPARE(fileContent(T + "/chain"), QByteArray("content"));
        QCOMPARE(QFileInfo(T + "/d/lnk").symLinkTarget(), QFileInfo(T + "/a.txt").absoluteFilePath());
        QCOMPARE(QFile::symLinkTarget(T + "/d/lnk"), QFileInfo(T + "/a.txt").canonicalFilePath());
        QCOMPARE(fileContent(T + "/d/lnk"), QByteArray("content"));
        QCOMPARE(fileContent(T + "/d/through.txt"), QByteArray("via link"));
        char buffer[256] = {};
        // readlink() adds no terminating zero. The buffer starts zeroed and its last byte is held
        // back, so the QByteArray made from it ends after the 8 characters of ../a.txt.
        QCOMPARE(::readlink(QFile::encodeName(T + "/d/lnk").constData(), buffer, sizeof buffer - 1),
                 ssize_t(8));
        QCOMPARE(QByteArray(buffer), QByteArray("../a.txt")); // kept relative
    }

    // libarchive stumbles when it passes over much data to reach a link;
    // such an archive is still extracted whole.
    void linkAfterMuchData()
    {
        QVector<CraftedEntry> entries;
        // 16 files of 136 KiB are 2176 KiB, just over 2 MiB of data that a reader listing the
        // items has to pass over.
        for (int i = 0; i < 16; ++i)
            entries.append({ "pad/f" + QByteArray::number(i), QByteArray(136 * 1024, char('a' + i)), {}, false });
        // Unlike the shaped archives, no small separator stands before this link. That is the
        // point of the case, so the padding and the link must stay next to each other.
        entries.append({ "lnk", {}, "pad/f3", false });
        entries.append({ "after.txt", "after", {}, false });
        const QString archive = path("link-after-data.7z");
        writeCrafted(archive, entries);
        const QString T = path("link-after-data");
        extract(archive, T);
        QCOMPARE(QFile::symLinkTarget(T + "/lnk"), QFileInfo(T + "/pad/f3").canonicalFilePath());
        // The letter follows from the index: f3 is filled with 'd' and f15 with 'p'.
        QCOMPARE(fileContent(T + "/lnk"), QByteArray(136 * 1024, 'd'));
        QCOMPARE(fileContent(T + "/pad/f15"), QByteArray(136 * 1024, 'p'));
        QCOMPARE(fileContent(T + "/after.txt"), QByteArray("after"));
    }

    void corruptedBlock_data()
    {
        // The switch is passed to the packer and also used in the file names, so the two rows do
        // not overwrite each other's archive or target.
        QTest::addColumn<QString>("level");
        QTest::newRow("compressed") << "-mx=5";  // the decoder trips over it
        QTest::newRow("stored") << "-mx=0";      // only the checksum shows it
    }
    void corruptedBlock()
    {
        require7zz();
        QFETCH(QString, level);
        const QString src = path("corrupt-src");
        writeFile(src + "/one.txt", pseudoText(400000, 7));
        writeFile(src + "/two.txt", pseudoText(400000, 8));
        const QString archive = path("corrupt" + level + ".7z");
        QVERIFY(run7zz({ "a", "-bd", level, archive, "one.txt", "two.txt" }, src));
        QByteArray bytes = fileContent(archive);
        // The packed stream starts right after the 32-byte signature header.
        const int flip = 32 + (bytes.size() - 32) / 3;
        // An XOR with a non-zero mask always changes the byte, so the archive is certain to be
        // damaged whatever value was there.
        bytes[flip] = char(bytes.at(flip) ^ 0x40);
        writeFile(archive, bytes);

        int code = 0;
        // The return value is of no interest, as a failure is expected. If the packer does not
        // finish, code stays 0 and the next check fails.
        run7zz({ "t", archive }, QString(), &code);
        QVERIFY(code != 0); // the packer agrees that the archive is broken

        const QString T = path("corrupt-target" + level);
        try {
            extract(archive, T);
            QFAIL("no exception");
        } catch (const SevenZipException &e) {
            QVERIFY2(e.message().startsWith("Cannot extract \""), qPrintable(e.message()));
            qInfo().noquote() << "corrupted archive:" << e.message();
        }
        // Whatever is there is complete and right.
        for (const QString &name : listTree(T)) {
            // Files are written under a temporary name with this ending until they are complete,
            // so one found here would be an unfinished file left behind.
            QVERIFY2(!name.endsWith(".part"), qPrintable(name));
            QCOMPARE(fileContent(T + "/" + name), fileContent(src + "/" + name));
        }
    }

    // A run killed while it writes leaves its private files behind: the
    // partial file beside its final name, or the staging folder beside the
    // target. The next run into the same target takes them away, and only
    // them.
    void killedRunIsCleanedUpByTheNext_data()
    {
        QTest::addColumn<bool>("sequential");
        QTest::newRow("one reader") << true;
        QTest::newRow("small files apart") << false;
    }
    void killedRunIsCleanedUpByTheNext()
    {
        QFETCH(bool, sequential);
        const QString base = path(sequential ? "killed-seq" : "killed-par");
        const QString T = base + "/T";
        const QString archive = base + "/a.7z";
        QVERIFY(QDir().mkpath(base));
        // Both rows use the same archive, large enough for the parallel path. What makes the first
        // row run with one reader is the environment variable, set for the child process here and
        // for this process further down.
        writeShaped(archive, { { "after.txt", "after", {}, false } }, Shape::SmallFiles);
        if (QTest::currentTestFailed())
            return;

        QProcess killed;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (sequential)
            environment.insert("LIB7Z_SEQUENTIAL", "1");
        killed.setProcessEnvironment(environment);
        killed.start(OrvanTest::binaryPath("tests/installer/binarycontent/lib7z_extract_fixture"),
                     { archive, T });
        QVERIFY(killed.waitForStarted(30000));
        // The loop ends with a full line, with the end of the child or after 60 seconds, so a
        // fixture that hangs or dies leads to a failed comparison and not to a test that waits for
        // ever.
        QDeadlineTimer deadline(60000);
        while (!killed.canReadLine() && killed.state() == QProcess::Running && !deadline.hasExpired())
            killed.waitForReadyRead(1000);
        // The line serves as a signal that the extraction is under way. Killing the child before
        // it had come this far could leave nothing to clean up.
        QCOMPARE(killed.readLine(), QByteArray("extracting\n"));
        // On Unix this sends SIGKILL, which runs no handler and no destructor, so the files of the
        // child stay as they are at that moment.
        killed.kill();
        QVERIFY(killed.waitForFinished(30000));

        // Two different leftovers: one reader writes hidden .part files next to the final names,
        // the parallel path collects its files in a hidden folder beside the target. Both lambdas
        // read the disk anew at each call, before and after the second run.
        const auto partials = [&] {
            return QDir(T + "/pad").entryList({ "*.part" }, QDir::Files | QDir::Hidden);
        };
        const auto staging = [&] {
            return QDir(base).entryList({ ".T.lib7z-*" }, QDir::Dirs | QDir::Hidden);
        };
        // What the killed run left, as the next one finds it.
        QVERIFY2(!(sequential ? partials() : staging()).isEmpty(), qPrintable(listTree(base).join(' ')));
        // Private-looking names that are no partial of this archive's items.
        const QStringList foreign { ".notes.part", ".other.bin.k3x9.part", ".f1.NOT36.part",
                                    ".f2.part" };
        // Near misses that must survive: .f1 and .f2 are items of the archive, but their names do
        // not have the full form of a partial file, and .other.bin.k3x9.part has a middle piece
        // but belongs to no item. After a killed parallel run T/pad may not exist yet; writeFile
        // creates it.
        for (const QString &name : foreign)
            writeFile(T + "/pad/" + name, "keep");
        // Looks like the staging folder of a run into a target U in the same place, which could
        // still be working, so a run into T has to leave it alone.
        QVERIFY(QDir().mkpath(base + "/.U.lib7z-Ab12Cd"));

        if (sequential)
            qputenv("LIB7Z_SEQUENTIAL", "1");
        // The variable is cleared on both ways out. If it stayed set, the later tests that expect
        // a parallel extraction would run with one reader and fail.
        try {
            extract(archive, T);
        } catch (const SevenZipException &e) {
            qunsetenv("LIB7Z_SEQUENTIAL");
            QFAIL(qPrintable(e.message()));
        }
        qunsetenv("LIB7Z_SEQUENTIAL");
        QCOMPARE(lastExtractStatistics().parallel, !sequential);

        // The foreign names are taken out one by one, each of which must still be there. What then
        // remains could only come from the killed run, or from this one, and has to be nothing.
        QStringList left = partials();
        for (const QString &name : foreign)
            QVERIFY2(left.removeOne(name), qPrintable(name));
        QCOMPARE(left, QStringList());
        QCOMPARE(staging(), QStringList());
        QVERIFY(QFileInfo(base + "/.U.lib7z-Ab12Cd").isDir());
        QCOMPARE(fileContent(T + "/pad/f0"), QByteArray(136 * 1024, 'a'));
        QCOMPARE(fileContent(T + "/after.txt"), QByteArray("after"));
    }

    // An archive of several solid blocks is decoded by several readers; what
    // the caller sees must not change.
    void severalBlocks()
    {
        require7zz();
        const QString src = path("blocks-src");
        QRandomGenerator gen(99);
        // 24 files of 700 KiB, together about 16 MiB. Two of three are random bytes, which do not
        // compress and so keep the blocks large; each third one is text. i % 4 spreads them over
        // four folders.
        for (int i = 0; i < 24; ++i) {
            QByteArray data(700 * 1024, Qt::Uninitialized);
            gen.fillRange(reinterpret_cast<quint32 *>(data.data()), data.size() / 4);
            if (i % 3 == 0)
                data = pseudoText(data.size(), quint32(i));
            writeFile(QString("%1/d%2/f%3.bin").arg(src).arg(i % 4).arg(i), data);
        }
        writeFile(src + "/d0/empty.txt", QByteArray());
        const QString archive = path("blocks.7z");
        // Limits a solid block to 2 MiB, so the files cannot all share one. The listing below
        // confirms that the packer really made several.
        QVERIFY(run7zz({ "a", "-bd", "-ms=2m", archive, "d0", "d1", "d2", "d3" }, src));
        QByteArray listing;
        run7zz({ "l", "-slt", archive }, QString(), nullptr, &listing);
        // The line break belongs to the search text: without it, a count such as 12 would also
        // match "Blocks = 1".
        QVERIFY2(listing.contains("Blocks = ") && !listing.contains("Blocks = 1\n"), listing.constData());

        // The two runs write to different folders. Replacing the root by the same letter leaves
        // lists that match exactly when the hooks came in the same order with the same items.
        auto relative = [](QStringList calls, const QString &root) {
            for (QString &c : calls)
                c.replace(root, "T");
            return calls;
        };
        RecordingCallback parallel;
        extract(archive, path("blocks-parallel"), &parallel);
        qputenv("LIB7Z_SEQUENTIAL", "1");
        RecordingCallback sequential;
        extract(archive, path("blocks-sequential"), &sequential);
        qunsetenv("LIB7Z_SEQUENTIAL");
        // Several readers finish in no fixed order, yet the hooks have to arrive as they do with a
        // single reader.
        QCOMPARE(relative(parallel.calls, path("blocks-parallel")),
                 relative(sequential.calls, path("blocks-sequential")));
        const QStringList files = listTree(src);
        QCOMPARE(listTree(path("blocks-parallel")), files);
        for (const QString &name : files) {
            if (QFileInfo(src + "/" + name).isFile())
                QCOMPARE(fileContent(path("blocks-parallel/") + name), fileContent(src + "/" + name));
        }
        QVERIFY(!parallel.progress.isEmpty());
        // At the end completed and total are equal, also when several decoders have added to the
        // count.
        QCOMPARE(parallel.progress.last().first, parallel.progress.last().second);
        // The decoders run ahead of the placing, yet the progress only grows.
        for (int i = 1; i < parallel.progress.size(); ++i)
            QVERIFY2(parallel.progress.at(i).first >= parallel.progress.at(i - 1).first,
                     qPrintable(QString("report %1 went back").arg(i)));
        // No staging folder is left beside the target.
        QCOMPARE(QDir(m_dir.path()).entryList({ ".blocks-parallel*" }, QDir::AllEntries | QDir::Hidden),
                 QStringList());

        // Damage in a later block: everything before it is right, nothing after.
        QByteArray bytes = fileContent(archive);
        // Far enough into the file that whole blocks lie before the damage, so the run has already
        // placed files when it fails.
        const int flip = int(bytes.size() * 0.6);
        bytes[flip] = char(bytes.at(flip) ^ 0x10);
        const QString broken = path("blocks-broken.7z");
        writeFile(broken, bytes);
        RecordingCallback failing;
        try {
            extract(broken, path("blocks-broken"), &failing);
            QFAIL("no exception");
        } catch (const SevenZipException &e) {
            QVERIFY2(e.message().startsWith("Cannot extract \""), qPrintable(e.message()));
        }
        for (const QString &name : listTree(path("blocks-broken"))) {
            QVERIFY2(!name.endsWith(".part"), qPrintable(name));
            if (QFileInfo(src + "/" + name).isFile())
                QCOMPARE(fileContent(path("blocks-broken/") + name), fileContent(src + "/" + name));
        }
        QCOMPARE(QDir(m_dir.path()).entryList({ ".blocks-broken*" }, QDir::AllEntries | QDir::Hidden),
                 QStringList());

        // Cancelling while the readers run stops them and cleans up.
        RecordingCallback aborting;
        // The hook aborts at its first report, while other readers may still be decoding ahead.
        // The error has to come back and the staging folder has to go.
        aborting.abortWith = E_ABORT;
        try {
            extract(archive, path("blocks-aborted"), &aborting);
            QFAIL("no exception");
        } catch (const SevenZipException &e) {
            QCOMPARE(e.message(), QString("internal code: E_ABORT"));
        }
        QCOMPARE(QDir(m_dir.path()).entryList({ ".blocks-aborted*" }, QDir::AllEntries | QDir::Hidden),
                 QStringList());
    }

    // A block with dictionary resets (what a multi-threaded packer writes) is
    // decoded in segments side by side; files that straddle two segments are
    // joined and checked like any other.
    void segmentedBlock_data()
    {
        QTest::addColumn<bool>("x86");
        QTest::newRow("lzma2") << false;
        QTest::newRow("lzma2 then x86") << true;
    }
    void segmentedBlock()
    {
        require7zz();
        QFETCH(bool, x86);
        const QString name = x86 ? "seg-x86" : "seg";
        const QString src = path(name + "-src");
        // A separate seed for each row, so both rows get data that is the same from run to run.
        QRandomGenerator gen(x86 ? 31 : 32);
        if (x86) {
            // Call and jump opcodes among other bytes: the filter rewrites them.
            static const QByteArray pieces[] = { "\x55\x48\x89\xe5", "\xe8", QByteArray(4, '\0'),
                                                 "\xc3", "mov eax ", "\xe9\x10\x20\x00\x00" };
            // Three files of at least 3500000 bytes each, about 10 MB in one block. The pieces are
            // strung together at random, so the call and jump opcodes fall at irregular places,
            // including those where two segments meet.
            for (int i = 0; i < 3; ++i) {
                QByteArray code;
                while (code.size() < 3500000)
                    code += pieces[gen.bounded(6)];
                writeFile(QString("%1/bin/p%2.exe").arg(src).arg(i), code);
            }
        } else {
            // The sizes 3000000, 3000001 and 3000002 are no multiple of a segment length, so file
            // borders and segment borders do not coincide. With the noise file the block holds
            // 11000003 bytes.
            for (int i = 0; i < 3; ++i)
                writeFile(QString("%1/t/f%2.txt").arg(src).arg(i), pseudoText(3000000 + i, quint32(i)));
            QByteArray noise(2000000, Qt::Uninitialized);
            gen.fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
            writeFile(src + "/t/noise.bin", noise);
        }
        const QString archive = path(name + ".7z");
        // A small dictionary and several threads make the packer cut its LZMA2 stream into pieces
        // that start with a dictionary reset. Such pieces can be decoded without what comes before
        // them.
        QStringList switches = { "a", "-bd", "-m0=lzma2:d=1m", "-mmt=4" };
        if (x86)
            switches << "-mf=BCJ";
        QVERIFY(run7zz(switches + QStringList{ archive, x86 ? "bin" : "t" }, src));

        QVector<Lzma2Segment> segments;
        {
            QFile file(archive);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const SevenZipLayout layout = sevenZipLayout(&file);
            // One block in all: the speed-up has to come from segments inside it, not from several
            // blocks side by side.
            QCOMPARE(layout.folders, 1);
            QCOMPARE(int(layout.folderInfo.first().method),
                     int(x86 ? SevenZipFolder::Lzma2X86 : SevenZipFolder::Lzma2));
            segments = lzma2Segments(file.handle(), layout.folderInfo.first());
            QVERIFY2(segments.size() >= 2, qPrintable(QString::number(segments.size())));
            // Together with the next checks this shows that the segments cover the block without a
            // gap or an overlap: the first starts at 0, each one starts where the one before it
            // ends, and the last ends at the unpacked size.
            QCOMPARE(segments.first().unpackStart, qint64(0));
            QCOMPARE(segments.last().unpackEnd, layout.folderInfo.first().unpackSize);
            for (int s = 1; s < segments.size(); ++s)
                QCOMPARE(segments.at(s).unpackStart, segments.at(s - 1).unpackEnd);
        }

        auto relative = [](QStringList calls, const QString &root) {
            for (QString &c : calls)
                c.replace(root, "T");
            return calls;
        };
        RecordingCallback parallel;
        extract(archive, path(name + "-parallel"), &parallel);
        const ExtractStatistics statistics = lastExtractStatistics();
        QCOMPARE(statistics.segmentedFolders, 1);
        // The extraction has to use the same cut as the plan read above, and with no fallback,
        // which would mean that the block was decoded a second time.
        QCOMPARE(statistics.segments, segments.size());
        QCOMPARE(statistics.fallbacks, 0);
        qputenv("LIB7Z_SEQUENTIAL", "1");
        RecordingCallback sequential;
        extract(archive, path(name + "-sequential"), &sequential);
        qunsetenv("LIB7Z_SEQUENTIAL");
        // Confirms that the variable took effect; otherwise two parallel runs would be compared
        // with each other and agree for the wrong reason.
        QVERIFY(!lastExtractStatistics().parallel);
        QCOMPARE(relative(parallel.calls, path(name + "-parallel")),
                 relative(sequential.calls, path(name + "-sequential")));
        const QStringList files = listTree(src);
        QCOMPARE(listTree(path(name + "-parallel")), files);
        for (const QString &file : files) {
            if (QFileInfo(src + "/" + file).isFile())
                QCOMPARE(fileContent(path(name + "-parallel/") + file), fileContent(src + "/" + file));
        }
        QCOMPARE(parallel.progress.last().first, parallel.progress.last().second);

        // Damage in the second segment, in a chunk header or in its data: the
        // block is decoded again the ordinary way, which names the damaged
        // file; nothing wrong or half-written is left.
        const QByteArray original = fileContent(archive);
        qint64 packOffset = 0;
        {
            // QBuffer wants a non-const pointer, but it is opened for reading only, so the
            // original bytes stay as they are for the damaged copies made from them.
            QBuffer buffer(const_cast<QByteArray *>(&original));
            buffer.open(QIODevice::ReadOnly);
            packOffset = sevenZipLayout(&buffer).folderInfo.first().packOffset;
        }
        // The last flip lands in stored chunks of the noise file (for the
        // plain row), where only the checksum can tell.
        const Lzma2Segment &second = segments.at(1);
        const Lzma2Segment &last = segments.last();
        // Segment positions count from the start of the packed data, so packOffset turns them into
        // file positions. The first flip, two bytes in, hits the size field of the LZMA2 chunk
        // header; the second hits the middle of the segment; the third lies 5000 bytes before the
        // end of the last segment.
        const QVector<qint64> flips = { packOffset + second.packStart + 2,
                                        packOffset + (second.packStart + second.packEnd) / 2,
                                        packOffset + last.packEnd - 5000 };
        for (int k = 0; k < flips.size(); ++k) {
            QByteArray bytes = original;
            // Always made from the undamaged copy, so each archive has exactly one damaged byte.
            bytes[int(flips.at(k))] = char(bytes.at(int(flips.at(k))) ^ 0x21);
            const QString broken = path(QString("%1-broken%2.7z").arg(name).arg(k));
            writeFile(broken, bytes);
            const QString T = path(QString("%1-broken%2").arg(name).arg(k));
            try {
                extract(broken, T);
                QFAIL("no exception");
            } catch (const SevenZipException &e) {
                QVERIFY2(e.message().startsWith("Cannot extract \""), qPrintable(e.message()));
            }
            // A chunk size that no longer adds up keeps the block whole; bad
            // data inside a segment sends the block back to libarchive.
            if (k == 0)
                QCOMPARE(lastExtractStatistics().segments, 0);
            else
                QCOMPARE(lastExtractStatistics().fallbacks, 1);
            // What was placed before the failure may stay, but only under its final name and with
            // the right content.
            for (const QString &file : listTree(T)) {
                QVERIFY2(!file.endsWith(".part"), qPrintable(file));
                if (QFileInfo(T + "/" + file).isFile())
                    QCOMPARE(fileContent(T + "/" + file), fileContent(src + "/" + file));
            }
            QCOMPARE(QDir(m_dir.path()).entryList({ QString(".%1-broken%2.lib7z*").arg(name).arg(k) },
                                                  QDir::AllEntries | QDir::Hidden),
                     QStringList());
        }
    }

    // Many small files in one block: decoded on one thread, written on
    // others; the caller sees the same hooks, files and failures.
    void manySmallFiles()
    {
        require7zz();
        const QString src = path("small-src");
        // 3000 files spread over 30 folders. The sizes run from 1000 to 4999 bytes: for i = 200,
        // 7400 % 4000 is 3400, which gives 4400. No file is large enough to be worth a reader of
        // its own.
        for (int i = 0; i < 3000; ++i)
            writeFile(QString("%1/s/%2/f%3.txt").arg(src).arg(i % 30).arg(i),
                      pseudoText(1000 + (i * 37) % 4000, quint32(i)));
        const QString archive = path("small.7z");
        QVERIFY(run7zz({ "a", "-bd", archive, "s" }, src));

        RecordingCallback parallel;
        extract(archive, path("small-parallel"), &parallel);
        QVERIFY(lastExtractStatistics().parallel);
        // Parallel, but without segments: this pins the path on which one thread decodes and
        // others write.
        QCOMPARE(lastExtractStatistics().segments, 0);
        qputenv("LIB7Z_SEQUENTIAL", "1");
        RecordingCallback sequential;
        extract(archive, path("small-sequential"), &sequential);
        qunsetenv("LIB7Z_SEQUENTIAL");
        // replaceInStrings() changes the list in place and returns it, so from here on both
        // records hold the shortened paths.
        QCOMPARE(parallel.calls.replaceInStrings(path("small-parallel"), "T"),
                 sequential.calls.replaceInStrings(path("small-sequential"), "T"));
        const QStringList files = listTree(src);
        QCOMPARE(listTree(path("small-parallel")), files);
        for (const QString &name : files) {
            if (QFileInfo(src + "/" + name).isFile())
                QCOMPARE(fileContent(path("small-parallel/") + name), fileContent(src + "/" + name));
        }
        // Compared without rounding to seconds, so a time that lost its fraction on the way would
        // be noticed.
        QCOMPARE(QFileInfo(path("small-parallel/s/0/f0.txt")).lastModified(),
                 QFileInfo(src + "/s/0/f0.txt").lastModified());
        QCOMPARE(parallel.progress.last().first, parallel.progress.last().second);

        // Damage half-way: the files before it are right, none is left
        // half-written, and no staging folder stays behind.
        QByteArray bytes = fileContent(archive);
        // A single bit in the middle of the file. The check that something is left proves that the
        // files decoded before this point were really placed, as an empty target would make the
        // loop below pass without looking at anything.
        bytes[bytes.size() / 2] = char(bytes.at(bytes.size() / 2) ^ 0x08);
        writeFile(path("small-broken.7z"), bytes);
        try {
            extract(path("small-broken.7z"), path("small-broken"));
            QFAIL("no exception");
        } catch (const SevenZipException &e) {
            QVERIFY2(e.message().startsWith("Cannot extract \""), qPrintable(e.message()));
        }
        const QStringList left = listTree(path("small-broken"));
        QVERIFY(!left.isEmpty());
        for (const QString &name : left) {
            if (QFileInfo(path("small-broken/") + name).isFile())
                QCOMPARE(fileContent(path("small-broken/") + name), fileContent(src + "/" + name));
        }

        RecordingCallback aborting;
        aborting.abortWith = E_ABORT;
        try {
            extract(archive, path("small-aborted"), &aborting);
            QFAIL("no exception");
        } catch (const SevenZipException &e) {
            QCOMPARE(e.message(), QString("internal code: E_ABORT"));
        }
        // The pattern covers the parallel, sequential, damaged and aborted runs of this test in
        // one look.
        QCOMPARE(QDir(m_dir.path()).entryList({ ".small-*" }, QDir::AllEntries | QDir::Hidden),
                 QStringList());
    }

    // An archive in the installer's payload takes the same parallel paths as
    // an archive file: its readers open the installer's file at the
    // archive's offset. Damage still sends a segmented block back to one
    // reader, which names it.
    void payloadArchive_data()
    {
        QTest::addColumn<Shape>("shape");
        QTest::addColumn<bool>("damaged");
        QTest::newRow("segments") << Shape::Segments << false;
        QTest::newRow("small files") << Shape::SmallFiles << false;
        QTest::newRow("damaged segment") << Shape::Segments << true;
    }
    void payloadArchive()
    {
        QFETCH(Shape, shape);
        QFETCH(bool, damaged);
        // The row name becomes part of the file and collection names: "small files" gives
        // payload-small-files. The blank is replaced because the name also ends up in an installer
        // path.
        const QString name = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-');
        const QString archive = path("payload-" + name + ".7z");
        writeShaped(archive, { { "top/readme.txt", pseudoText(5000, 7), {}, false } }, shape);
        QByteArray bytes = fileContent(archive);
        if (damaged) {
            QFile file(archive);
            QVERIFY(file.open(QIODevice::ReadOnly));
            // value(0) gives a default folder when the layout is empty, where first() would not be
            // allowed. A failed plan then shows in the segment count below.
            const SevenZipFolder folder = sevenZipLayout(&file).folderInfo.value(0);
            const QVector<Lzma2Segment> segments = lzma2Segments(file.handle(), folder);
            QVERIFY(segments.size() >= 2);
            // The middle of the second segment. With cuts at 4 and 8 MiB this lies inside the 9
            // MiB of pad/big, which is why the error is expected to name that file.
            const qint64 at = folder.packOffset + (segments.at(1).packStart + segments.at(1).packEnd) / 2;
            bytes[int(at)] = char(bytes.at(int(at)) ^ 0x21);
        }
        // The archive between other bytes of the installer's file.
        const QString installer = path("payload-" + name + ".bin");
        // 4099 is 4096 plus 3, so the archive begins at no round position. A reader that forgot
        // the offset, or rounded it, would meet the filler bytes and fail.
        const QByteArray program(4099, 'P');
        writeFile(installer, program + bytes + QByteArray(64, 'T'));
        ResourceCollection collection("payload-" + name.toUtf8());
        auto resource = QSharedPointer<Korvex::Resource>::create(
            installer, Range::fromStartAndLength(program.size(), bytes.size()));
        resource->setName("content.7z");
        collection.appendResource(resource);
        Korvex::BinaryFormatEngineHandler::instance()->registerCollections({ collection });

        const QString T = path("payload-" + name);
        RecordingCallback fromPayload;
        try {
            extract("installer://payload-" + name + "/content.7z", T, &fromPayload);
            // Reached only when nothing was thrown, which is right for the intact rows alone. The
            // handler below makes the opposite check.
            QVERIFY(!damaged);
        } catch (const SevenZipException &e) {
            QVERIFY2(damaged && e.message().startsWith("Cannot extract \"pad/big\""),
                     qPrintable(e.message()));
        }
        // Valid after a failure too: also the damaged row has to have started on the parallel path
        // and then gone back exactly once.
        const ExtractStatistics statistics = lastExtractStatistics();
        QVERIFY(statistics.parallel);
        QCOMPARE(statistics.segmentedFolders, shape == Shape::Segments ? 1 : 0);
        QCOMPARE(statistics.fallbacks, damaged ? 1 : 0);
        QCOMPARE(QDir(m_dir.path()).entryList({ ".payload-" + name + ".lib7z*" },
                                              QDir::AllEntries | QDir::Hidden), QStringList());
        if (damaged)
            return;
        // The same archive read from its own file serves as the reference. Hooks, tree and
        // contents must not depend on where the bytes come from.
        RecordingCallback fromFile;
        extract(archive, T + "-file", &fromFile);
        QCOMPARE(fromPayload.calls.replaceInStrings(T, "T"),
                 fromFile.calls.replaceInStrings(T + "-file", "T"));
        const QStringList files = listTree(T + "-file");
        QCOMPARE(listTree(T), files);
        for (const QString &file : files) {
            if (QFileInfo(T + "-file/" + file).isFile())
                QCOMPARE(fileContent(T + "/" + file), fileContent(T + "-file/" + file));
        }
    }

    // Single flipped bytes anywhere: a clear error or the right content,
    // never a crash and never a wrong file.
    void damagedArchives()
    {
        require7zz();
        const QString src = path("damage-src");
        writeFile(src + "/t/one.txt", pseudoText(30000, 21));
        writeFile(src + "/t/sub/two.txt", pseudoText(20000, 22));
        writeFile(src + "/t/three.bin", QByteArray(4000, '\x11'));
        // Blocks of at most 20 KiB keep the archive small and still give it more than one block,
        // so damage in one need not spoil the files of another.
        QVERIFY(run7zz({ "a", "-bd", "-ms=20k", path("damage.7z"), "t" }, src));
        const QByteArray original = fileContent(path("damage.7z"));
        QRandomGenerator gen(5);
        int failures = 0;
        for (int round = 0; round < 300; ++round) {
            QByteArray bytes = original;
            // The first 60 rounds go backwards through the last 60 bytes, from the very last one
            // on, because a 7z archive keeps its header at the end and damage there is the most
            // varied. The other 240 rounds pick places at random.
            const int at = round < 60 ? bytes.size() - 1 - round : int(gen.bounded(bytes.size()));
            // Shifting 1 by 0 to 7 flips exactly one bit, so the byte always changes.
            bytes[at] = char(bytes.at(at) ^ (1 << gen.bounded(8)));
            {
                QBuffer buffer(&bytes);
                buffer.open(QIODevice::ReadOnly);
                sevenZipLayout(&buffer); // must cope with anything
            }
            const QString archive = path("damaged.7z");
            writeFile(archive, bytes);
            QFile file(archive);
            QVERIFY(file.open(QIODevice::ReadOnly));
            for (const SevenZipFolder &folder : sevenZipLayout(&file).folderInfo)
                lzma2Segments(file.handle(), folder); // must cope with anything too
            isSupportedArchive(&file);
            const QString T = path(QString("damaged-%1").arg(round));
            try {
                // Returning normally is allowed, since some bytes do not matter for the content;
                // the loop below then checks what was written.
                extractArchive(&file, T);
            } catch (const SevenZipException &e) {
                QVERIFY(!e.message().isEmpty());
                ++failures;
            }
            for (const QString &name : listTree(T)) {
                // A damaged header can change a name. A file under a name the source does not have
                // would be a wrong file, even with the right content.
                QVERIFY2(QFileInfo::exists(src + "/" + name), qPrintable(name));
                if (QFileInfo(T + "/" + name).isFile())
                    QCOMPARE(fileContent(T + "/" + name), fileContent(src + "/" + name));
            }
            // Without this, 300 extracted trees would pile up in the temporary folder.
            QDir(T).removeRecursively();
        }
        // Makes sure the damage matters: if most flips went unnoticed, or the extraction stopped
        // reading the altered file, the checks above would pass without having tested much.
        QVERIFY(failures > 100);
    }

    // The block of every item as the header reader plans it, against what
    // libarchive lists; empty files and folders have no data.
    void headerLayout_data()
    {
        QTest::addColumn<QString>("packer");
        QTest::addColumn<int>("blocks");
        // The library puts everything in one block. The packer is told to start a new one after
        // 100 KiB, which each of the three files of 300000 bytes exceeds, hence three.
        QTest::newRow("Lib7z") << "lib7z" << 1;
        QTest::newRow("7zz, packed header") << "7zz" << 3;
        QTest::newRow("7zz, plain header") << "7zz-plain" << 3;
    }
    void headerLayout()
    {
        QFETCH(QString, packer);
        QFETCH(int, blocks);
        const QString src = path("layout-src");
        // The source tree is shared by the three rows and made by whichever runs first.
        if (!QFileInfo::exists(src)) {
            writeFile(src + "/t/a.txt", pseudoText(300000, 31));
            writeFile(src + "/t/empty.txt", QByteArray());
            QVERIFY(QDir().mkpath(src + "/t/folder"));
            writeFile(src + "/t/folder/b.txt", pseudoText(300000, 32));
            writeFile(src + "/t/folder/c.txt", pseudoText(300000, 33));
        }
        const QString archive = path("layout-" + packer + ".7z");
        if (packer == "lib7z") {
            createArchive(archive, { src + "/t" });
        } else {
            require7zz();
            QStringList arguments { "a", "-bd", "-ms=100k" };
            // Leaves the header uncompressed, so the reader is tested both with a header it must
            // unpack first and with one it can read directly.
            if (packer == "7zz-plain")
                arguments << "-mhc=off";
            QVERIFY(run7zz(arguments + QStringList { archive, "t" }, src));
        }

        // What libarchive sees, item by item.
        QVector<qint64> sizes;
        QStringList names;
        {
            struct archive *a = archive_read_new();
            archive_read_support_format_7zip(a);
            QCOMPARE(archive_read_open_filename(a, QFile::encodeName(archive).constData(), 1 << 16),
                     ARCHIVE_OK);
            struct archive_entry *entry = nullptr;
            // The loop ends at the end of the archive and equally on an error, so a listing cut
            // short is possible; the check for known names after it guards against that.
            while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
                sizes << archive_entry_size(entry);
                names << QString::fromUtf8(archive_entry_pathname_utf8(entry));
            }
            archive_read_free(a);
        }
        QVERIFY2(names.contains("t/empty.txt") && names.contains("t/folder/"), qPrintable(names.join(' ')));

        QFile file(archive);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Any position but 0 will do: reading the layout has to work from the start of the device
        // and then put the position back.
        QVERIFY(file.seek(7));
        const SevenZipLayout layout = sevenZipLayout(&file);
        QCOMPARE(file.pos(), qint64(7));
        QCOMPARE(layout.folders, blocks);
        QCOMPARE(layout.folderOfItem.size(), sizes.size());
        for (int i = 0; i < sizes.size(); ++i) {
            // The index of the block is negative for an item without data. Items come in archive
            // order in both lists, so they can be compared by position.
            QCOMPARE(layout.folderOfItem.at(i) >= 0, sizes.at(i) > 0);
            QCOMPARE(layout.sizeOfItem.at(i), sizes.at(i));
        }

        // A header that fails its checksums is not planned from.
        const QByteArray bytes = fileContent(archive);
        // Three different places: the checksum of the start header, the checksum of the item
        // header and a byte near the end, inside that header. Zero folders means that there is no
        // plan.
        for (const int at : { 8, 28, bytes.size() - 3 }) {
            QByteArray damaged = bytes;
            damaged[at] = char(damaged.at(at) ^ 0x20);
            QBuffer buffer(&damaged);
            QVERIFY(buffer.open(QIODevice::ReadOnly));
            QCOMPARE(sevenZipLayout(&buffer).folders, 0);
        }
    }

    // Only the start header's checksum is wrong: the decoder would read the
    // archive as if it were whole.
    void damagedStartHeader_data()
    {
        QTest::addColumn<int>("at");
        QTest::addColumn<bool>("checksumField");
        // The checksum takes bytes 8 to 11, so the first two rows damage its first and its last
        // byte. The other two rows damage the fields after it, which it protects.
        QTest::newRow("checksum") << 8 << true;
        QTest::newRow("checksum, last byte") << 11 << true;
        QTest::newRow("header offset") << 12 << false;
        QTest::newRow("header checksum") << 28 << false;
    }
    void damagedStartHeader()
    {
        QFETCH(int, at);
        QFETCH(bool, checksumField);
        const QString src = path("start-src");
        writeFile(src + "/f.txt", pseudoText(20000, 41));
        const QString archive = path(QString("start-%1.7z").arg(at));
        createArchive(archive, { src + "/f.txt" });
        QByteArray bytes = fileContent(archive);
        bytes[at] = char(bytes.at(at) ^ 0x01);
        writeFile(archive, bytes);
        // The cross-check is left out without the packer, while the rest of the test needs no
        // external tool.
        if (!m_7zz.isEmpty() && checksumField) {
            int code = 0;
            run7zz({ "t", archive }, QString(), &code);
            QVERIFY(code != 0); // the packer refuses it too
        }

        const QString T = path(QString("start-target-%1").arg(at));
        try {
            extract(archive, T);
            QFAIL("no exception");
        } catch (const SevenZipException &e) {
            QVERIFY2(e.message().startsWith(QString("Cannot open archive \"%1\"").arg(archive)),
                     qPrintable(e.message()));
            if (checksumField) {
                QCOMPARE(e.message(), QString("Cannot open archive \"%1\": the checksum of its "
                                              "start header is wrong (the archive is damaged)")
                                          .arg(archive));
            }
        }
        // The archive is rejected before anything is created, so not even the target folder may
        // appear.
        QVERIFY(!QFileInfo::exists(T));
        // Still an archive to the component that asks: a damaged one must
        // reach the extraction and fail there, not be copied as a plain file.
        if (checksumField)
            QVERIFY(isSupportedArchive(archive));
    }

    void createDeviceForm()
    {
        require7zz();
        const QString src = path("create-src");
        writeFile(src + "/tree/a.txt", pseudoText(100000, 11));
        writeFile(src + "/tree/sub/b.bin", QByteArray(5000, '\x7f'));
        QVERIFY(QDir().mkpath(src + "/tree/emptydir"));
        const QString archive = path("device.7z");
        {
            QFile out(archive);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write("", 0);
            // The device is opened for writing only, so this form has to manage without reading
            // back. The block around it closes the file, which flushes it before the content is
            // checked.
            createArchive(&out, { src + "/tree" }, Compression::Normal);
        }
        QCOMPARE(fileContent(archive).left(6), QByteArray::fromHex("377ABCAF271C"));
        QVERIFY(run7zz({ "t", archive }));

        const QString T = path("device-target");
        extract(archive, T);
        // The names begin at the folder that was passed in, not at the root of the file system,
        // and the empty folder is kept.
        QCOMPARE(listTree(T), QStringList({ "tree", "tree/a.txt", "tree/emptydir", "tree/sub",
                                            "tree/sub/b.bin" }));
        QCOMPARE(fileContent(T + "/tree/a.txt"), fileContent(src + "/tree/a.txt"));
        QCOMPARE(fileContent(T + "/tree/sub/b.bin"), fileContent(src + "/tree/sub/b.bin"));
        QCOMPARE(QFileInfo(T + "/tree/a.txt").lastModified().toSecsSinceEpoch(),
                 QFileInfo(src + "/tree/a.txt").lastModified().toSecsSinceEpoch());
    }

    void createPathForm_data()
    {
        // Both enums travel as plain int, which QtTest can store without a declared meta type, and
        // are turned back where the archive is made.
        QTest::addColumn<int>("tmpFile");
        QTest::addColumn<int>("level");
        QTest::newRow("direct, stored") << int(TmpFile::No) << 0;
        QTest::newRow("temporary, normal") << int(TmpFile::Yes) << 5;
    }
    void createPathForm()
    {
        QFETCH(int, tmpFile);
        QFETCH(int, level);
        const QString src = path(QString("path-src-%1").arg(tmpFile));
        const QByteArray text = pseudoText(200000, 12);
        writeFile(src + "/f.txt", text);
        const QString archive = path(QString("path-%1.7z").arg(tmpFile));
        createArchive(archive, { src + "/f.txt" }, TmpFile(tmpFile), Compression(level));
        const qint64 size = QFileInfo(archive).size();
        // Stored data is slightly larger than the 200000 bytes of text because the headers are
        // added; normal compression has to bring it below 100000. So the level is shown to have an
        // effect.
        if (level == 0)
            QVERIFY(size > text.size());
        else
            QVERIFY(size < text.size() / 2);
        if (!m_7zz.isEmpty())
            QVERIFY(run7zz({ "t", archive }));

        // A failing run keeps the old archive as it was.
        const QByteArray before = fileContent(archive);
        try {
            // The first source is fine and the second does not exist, so the failure can come
            // after writing has begun. The message has to name the missing path.
            createArchive(archive, { src + "/f.txt", src + "/missing" }, TmpFile(tmpFile));
            QFAIL("no exception");
        } catch (const SevenZipException &e) {
            QVERIFY2(e.message().contains("missing"), qPrintable(e.message()));
        }
        QCOMPARE(fileContent(archive), before);
        const QString name = QFileInfo(archive).fileName();
        // The two patterns find temporary files named after the archive, with or without a leading
        // dot. The archive itself matches the first one and must be the only hit.
        QCOMPARE(QDir(m_dir.path()).entryList({ name + "*", "." + name + "*" }, QDir::Files | QDir::Hidden),
                 QStringList({ name }));
    }

    // Archives made here read back the same through Lib7z and through 7zz:
    // links, empty files and folders, modes and times; large ones are cut
    // into blocks with dictionary resets and so decode in segments.
    void createdArchiveReadsBack_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("segmented");
        QTest::newRow("stored") << 0 << false;
        // Only the lowest compressing level is expected to produce dictionary resets; the stored
        // archive has to come out as a block without usable segments.
        QTest::newRow("fastest, several blocks") << 1 << true;
    }
    void createdArchiveReadsBack()
    {
        require7zz();
        QFETCH(int, level);
        QFETCH(bool, segmented);
        const QString name = QString("made%1").arg(level);
        const QString src = path(name + "-src");
        writeFile(src + "/t/a.txt", "hello");
        writeFile(src + "/t/empty.txt", QByteArray());
        QVERIFY(QDir().mkpath(src + "/t/emptydir"));
        QVERIFY(QFile::link("a.txt", src + "/t/link"));
        // Three files of 4000000 bytes are 12000000 together, more than two full stretches of 4
        // MiB, so the fastest level has to cut the block.
        for (int i = 0; i < 3; ++i)
            writeFile(QString("%1/t/big/%2.txt").arg(src).arg(i), pseudoText(4000000, quint32(40 + i)));
        // Comes after the writing, as the owner may no longer write to the file. The read-only
        // mode has to survive packing and both extractions.
        QVERIFY(QFile::setPermissions(src + "/t/big/0.txt", QFileDevice::ReadOwner | QFileDevice::ReadGroup));
        const QDateTime old = QDateTime::fromSecsSinceEpoch(1500000000);
        {
            QFile f(src + "/t/a.txt");
            QVERIFY(f.open(QIODevice::ReadWrite));
            // Qt sets a file time through an open handle. Nothing is written through this one, so
            // closing it does not replace the old time by the current one.
            QVERIFY(f.setFileTime(old, QFileDevice::FileModificationTime));
        }
        const QString archive = path(name + ".7z");
        createArchive(archive, { src + "/t" }, TmpFile::No, Compression(level));
        QVERIFY(run7zz({ "t", archive }));

        {
            QFile file(archive);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const SevenZipLayout layout = sevenZipLayout(&file);
            QCOMPARE(layout.folders, 1);
            // One check for both rows: two or more segments exactly when the row expects them.
            QCOMPARE(lzma2Segments(file.handle(), layout.folderInfo.first()).size() >= 2, segmented);
        }
        extract(archive, path(name + "-lib7z"));
        QCOMPARE(lastExtractStatistics().segmentedFolders, segmented ? 1 : 0);
        QCOMPARE(lastExtractStatistics().fallbacks, 0);
        QVERIFY(run7zz({ "x", "-snl", "-o" + path(name + "-7zz"), archive }));
        const QStringList files = listTree(src);
        for (const QString &out : { path(name + "-lib7z"), path(name + "-7zz") }) {
            QCOMPARE(listTree(out), files);
            for (const QString &file : files) {
                const QFileInfo original(src + "/" + file), copy(out + "/" + file);
                QCOMPARE(copy.isSymLink(), original.isSymLink());
                QCOMPARE(copy.isDir(), original.isDir());
                if (original.isSymLink()) {
                    // The link was stored as the relative a.txt, so in each extracted tree it has
                    // to lead to the file of that tree and not back to the source.
                    QCOMPARE(copy.symLinkTarget(), QFileInfo(out + "/t/a.txt").absoluteFilePath());
                    // Permissions and content of a link are those of the file behind it, which has
                    // its own turn in the loop.
                    continue;
                }
                QCOMPARE(copy.permissions(), original.permissions());
                if (original.isFile())
                    QCOMPARE(fileContent(copy.filePath()), fileContent(original.filePath()));
            }
            QCOMPARE(QFileInfo(out + "/t/a.txt").lastModified(), old);
        }
    }

    void addingKeepsExistingEntries()
    {
        const QString src = path("add-src");
        writeFile(src + "/first.txt", "1");
        writeFile(src + "/second.txt", "2");
        const QString archive = path("add.7z");
        createArchive(archive, { src + "/first.txt" });
        // Without a temporary file the second source is added to the archive that is already
        // there, so both files come out below.
        createArchive(archive, { src + "/second.txt" }, TmpFile::No);
        extract(archive, path("add-target"));
        QCOMPARE(listTree(path("add-target")), QStringList({ "first.txt", "second.txt" }));
        // With a temporary file a new archive is built and takes the place of the old one:
        // first.txt is gone afterwards.
        createArchive(archive, { src + "/second.txt" }, TmpFile::Yes);
        extract(archive, path("add-replaced"));
        QCOMPARE(listTree(path("add-replaced")), QStringList({ "second.txt" }));
    }

    void emptyArchive()
    {
        const QString name = createTemporaryEmptyArchive();
        // An archive without items is nothing but the signature header, so the literal is cut to
        // its 32 bytes and has to match the whole file.
        QCOMPARE(fileContent(name), QByteArray::fromHex(
            "377ABCAF271C00038D9BD50F00000000000000000000000000000000000000000000"
            "0000").left(32));
        extract(name, path("empty-archive-target"));
        // The name was chosen by the library, not taken from the test's own folder, so the test
        // removes the file itself.
        QFile::remove(name);
    }

    void directoryGuard()
    {
        const QString deep = path("guard/a/b");
        {
            DirectoryGuard guard(deep);
            // None of the three folders exists yet, and they are returned in the order they were
            // made, outermost first. The extraction needs this order to report new folders from
            // the outside in.
            QCOMPARE(guard.createMissing(), QStringList({ path("guard"), path("guard/a"), deep }));
            QVERIFY(QFileInfo(deep).isDir());
        }
        QVERIFY(!QFileInfo::exists(deep));        // the guard removed its path
        QVERIFY(QFileInfo(path("guard/a")).isDir()); // but not the parents
        {
            // The parents are left from the first guard, so this one has only the last folder to
            // make. After release() its destructor must leave that folder in place.
            DirectoryGuard guard(deep);
            guard.createMissing();
            guard.release();
        }
        QVERIFY(QFileInfo(deep).isDir());
        DirectoryGuard existing(deep);
        // Nothing was missing, so nothing is listed. An empty path is handled the same way and
        // creates nothing.
        QCOMPARE(existing.createMissing(), QStringList());
        QCOMPARE(DirectoryGuard(QString()).createMissing(), QStringList());
    }

    void streams()
    {
        QBuffer buffer;
        buffer.setData("0123456789");
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        // The stream counts its references and deletes itself, so it is made with new and held by
        // AddRef(). A plain delete or an object on the stack would clash with that.
        auto in = new QIODeviceInStream(&buffer);
        in->AddRef();
        quint64 position = 0;
        // The second argument is the origin: 0 counts from the start, 1 from the current position,
        // 2 from the end. Any other value is refused, as checked below with 3.
        QCOMPARE(in->Seek(4, 0, &position), S_OK);
        QCOMPARE(position, quint64(4));
        char data[4];
        quint32 read = 0;
        QCOMPARE(in->Read(data, 4, &read), S_OK);
        QCOMPARE(QByteArray(data, int(read)), QByteArray("4567"));
        // One before the end of ten bytes is 9. The next step would go from 9 to 109 and is
        // lowered to 10.
        QCOMPARE(in->Seek(-1, 2, &position), S_OK);
        QCOMPARE(position, quint64(9));
        QCOMPARE(in->Seek(100, 1, &position), S_OK); // lowered to the end
        QCOMPARE(position, quint64(10));
        QCOMPARE(in->Seek(0, 3, &position), STG_E_INVALIDFUNCTION);
        void *out = nullptr;
        QCOMPARE(in->QueryInterface(IID_IInStream, &out), E_NOINTERFACE);
        QCOMPARE(in->QueryInterface(IID_IUnknown, &out), S_OK);
        // Two calls, because the successful QueryInterface() took a second reference; the refused
        // one before it took none.
        in->Release();
        in->Release();

        auto gone = new QBuffer;
        gone->open(QIODevice::ReadOnly);
        auto orphan = new QIODeviceInStream(gone);
        orphan->AddRef();
        // The device goes away while the stream still exists. The stream has to notice and return
        // E_FAIL, not use the dead pointer.
        delete gone;
        QCOMPARE(orphan->Read(data, 4, &read), E_FAIL);
        QCOMPARE(orphan->Seek(0, 0, &position), E_FAIL);
        orphan->Release();

        auto target = new QBuffer;
        target->open(QIODevice::WriteOnly);
        // QPointer turns null when its object is destroyed, so it can show after the last
        // Release() whether the buffer was deleted along with the stream.
        QPointer<QBuffer> watch(target);
        auto outStream = new QIODeviceSequentialOutStream(target);
        outStream->AddRef();
        quint32 written = 0;
        QCOMPARE(outStream->Write("abc", 3, &written), S_OK);
        QCOMPARE(written, quint32(3));
        outStream->Release();
        QVERIFY(watch.isNull()); // the adapter owned the device
    }
};

ORVAN_TEST_MAIN(tst_Lib7z)
#include "tst_lib7z.moc"
