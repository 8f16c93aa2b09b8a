/*
 * Feeds small and multi-megabyte index texts through the parser and checks the entries, the
 * validity verdict, the lookups, merging and the pooling of strings. A text becomes an index
 * either directly in memory through parse() or through a temporary file and getIndexFromFile();
 * the first route yields an index even for bad input and flags it invalid, the second yields null
 * and logs a report. Slots ending in _data build rows that Qt Test hands one by one to the slot of
 * the same name without the suffix. Tests of shared text compare buffer addresses, so they need
 * the indices they compare to stay alive.
 */
#include "common/orvantest.h"
#include "content/index.h"

#include "src/contentfixture.h"
#include "src/logcapture.h"

#include <QtConcurrent>

namespace {

// Passes the explicit length, so a NUL inside the bytes reaches the parser instead of cutting the
// text short. The parser is destroyed on return while the index lives on through the shared
// pointer; the caller then holds it without any parser behind it.
QSharedPointer<Index> parse(const QByteArray &text)
{
    IndexParser parser;
    parser.parse(text.constData(), text.size());
    return parser.index();
}

// Stands in the checksum field where a row needs a realistic length; other rows put a plain "h"
// there and still count as valid, so neither length nor hex digits are required of that field.
const QByteArray hash = "0123456789abcdef0123456789abcdef";

} // namespace

// Qt Test finds the tests through the meta-object, so a test has to be a private slot to run.
// Because Q_OBJECT is used in a .cpp file, the generated .moc has to be included at the end, after
// the class is complete.
class TestIndex : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this slot once, ahead of the first test function, so the setting is in place
    // for all rows of all tests.
    void initTestCase() { ContentFixture::useLoopbackEdition(); }

    // Each row gives one line, the three texts and three numbers expected from it, and whether the
    // index is valid. The two verdicts are separate: a damaged line still produces an entry with
    // whatever could be read.
    void fields_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QList<qint64>>("numbers");
        // A line that is not six fields with three sizes is still read as
        // before, but a damaged index may not be used.
        QTest::addColumn<bool>("parses");
        QTest::newRow("plain") << "app:/a.exe,ab/cd," + hash + ",10,5,0"
                               << QStringList{ "app:/a.exe", "ab/cd", hash } << QList<qint64>{ 10, 5, 0 } << true;
        // A field that does not convert counts as 0 and does not disturb its neighbours: "x,5,1"
        // gives 0, 5, 1. Only the verdict tells this 0 from a real one.
        QTest::newRow("size not a number") << "n,ab/cd," + hash + ",x,5,1" << QStringList{ "n", "ab/cd", hash }
                                           << QList<qint64>{ 0, 5, 1 } << false;
        // The carriage return stays in the sixth field; the conversion, like
        // Qt's, passes over surrounding white space.
        QTest::newRow("CR LF") << "n,ab/cd," + hash + ",10,5,7\r\n" << QStringList{ "n", "ab/cd", hash }
                               << QList<qint64>{ 10, 5, 7 } << true;
        // With two fields the carriage return ends up in a text, where nothing trims it, so the
        // cache path is "ab/cd\r". The third text wraps round to "n".
        QTest::newRow("CR LF, fewer fields") << QByteArray("n,ab/cd\r\n") << QStringList{ "n", "ab/cd\r", "n" }
                                             << QList<qint64>{ 0, 0, 0 } << false;
        // 2147483648 is 2^31, one more than a signed 32-bit integer holds, and 6442450944 is three
        // times that. Any narrowing to 32 bits on the way would change at least one of them.
        QTest::newRow("2 GiB and more") << "n,ab/cd," + hash + ",2147483648,6442450944,0"
                                        << QStringList{ "n", "ab/cd", hash }
                                        << QList<qint64>{ 2147483648LL, 6442450944LL, 0 } << true;
        // Missing commas: the search starts again at the line's start.
        QTest::newRow("two fields") << QByteArray("a,b") << QStringList{ "a", "b", "a" } << QList<qint64>{ 0, 0, 0 }
                                    << false;
        // With no comma at all each of the six reads finds the whole line, so "7" serves as name,
        // cache path, checksum and all three sizes. The sizes convert without error here, which
        // shows that validity also depends on the field count.
        QTest::newRow("no comma") << QByteArray("7") << QStringList{ "7", "7", "7" } << QList<qint64>{ 7, 7, 7 }
                                  << false;
        // One flipped byte: a comma that is no longer one, one too many, a
        // digit that is none.
        QTest::newRow("comma flipped") << "n,ab/cd," + hash + ",10,5l0" << QStringList{ "n", "ab/cd", hash }
                                       << QList<qint64>{ 10, 0, 0 } << false;
        // The surplus field is dropped rather than joined to the sixth, so the entry reads just
        // like a good one; the count alone makes the index invalid.
        QTest::newRow("seven fields") << "n,ab/cd," + hash + ",10,5,0,1" << QStringList{ "n", "ab/cd", hash }
                                      << QList<qint64>{ 10, 5, 0 } << false;
        QTest::newRow("digit flipped") << "n,ab/cd," + hash + ",1q,5,0" << QStringList{ "n", "ab/cd", hash }
                                       << QList<qint64>{ 0, 5, 0 } << false;
        // The conversion succeeds and the entry keeps -10. It is the sign that makes the index
        // invalid, so code reading sizes from an invalid index can meet negative values.
        QTest::newRow("negative size") << "n,ab/cd," + hash + ",-10,5,0" << QStringList{ "n", "ab/cd", hash }
                                       << QList<qint64>{ -10, 5, 0 } << false;
    }
    void fields()
    {
        QFETCH(QByteArray, line);
        QFETCH(QStringList, texts);
        QFETCH(QList<qint64>, numbers);
        QFETCH(bool, parses);
        const QSharedPointer<Index> index = parse(line);
        // QCOMPARE leaves the function when it fails, so first() below is not reached with an
        // empty list.
        QCOMPARE(index->entries().size(), 1);
        const IndexEntry entry = index->entries().first();
        QCOMPARE(entry.name(), texts.at(0));
        QCOMPARE(entry.cachePath(), texts.at(1));
        QCOMPARE(entry.checksum(), texts.at(2));
        QCOMPARE(entry.size(), numbers.at(0));
        QCOMPARE(entry.transferSize(), numbers.at(1));
        QCOMPARE(entry.reserved(), numbers.at(2));
        QCOMPARE(index->isValid(), parses);
    }

    void lines_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("names");
        // A line feed ends a line and does not open another: this text and the next, which lacks
        // the last one, both give two entries and no empty third.
        QTest::newRow("final line feed") << QByteArray("a,x,h,1,1,0\nb,y,h,1,1,0\n") << QStringList{ "a", "b" };
        QTest::newRow("no final line feed") << QByteArray("a,x,h,1,1,0\nb,y,h,1,1,0") << QStringList{ "a", "b" };
        QTest::newRow("empty line in the middle") << QByteArray("a,x,h,1,1,0\n\nb,y,h,1,1,0\n")
                                                  << QStringList{ "a", "", "b" };
        // The length 23 is 11 bytes, the NUL and 11 more bytes. Without it QByteArray would
        // measure the literal up to the NUL and the second line would be lost.
        QTest::newRow("NUL ends a line") << QByteArray("a,x,h,1,1,0\0b,y,h,1,1,0", 23) << QStringList{ "a", "b" };
        // The second line stops after its fourth field, yet it still yields an entry with its
        // name; this test does not look at validity.
        QTest::newRow("cut inside a line") << QByteArray("a,x,h,1,1,0\nb,y,h,1") << QStringList{ "a", "b" };
        QTest::newRow("empty file") << QByteArray() << QStringList{};
    }
    void lines()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, names);
        const QSharedPointer<Index> index = parse(text);
        QStringList parsed;
        for (const IndexEntry &entry : index->entries())
            parsed << entry.name();
        QCOMPARE(parsed, names);
        // A null QString equals an empty one, so this picks the row with the empty line. There the
        // blank entry is the second of three, hence at(1).
        if (names.contains(QString())) {
            const IndexEntry empty = index->entries().at(1);
            QVERIFY(empty.cachePath().isEmpty() && empty.checksum().isEmpty());
            // The sum stands for three zeros; the fields of an empty line have nothing to convert.
            QCOMPARE(empty.size() + empty.transferSize() + empty.reserved(), 0);
        }
    }

    // A text of several MiB is parsed in pieces: the entries still come in
    // file order, every line once, NUL and empty lines as in a small text,
    // and the first unsafe path is the one reported.
    void largeIndexParsedInPieces()
    {
        QByteArray text;
        QStringList names;
        for (int i = 0; i < 60000; ++i) {
            const QByteArray name = "res:/set" + QByteArray::number(i % 7) + "/file_" + QByteArray::number(i);
            QByteArray cachePath = "ab/" + QByteArray::number(i, 16) + "_0123456789abcdef0123456789abcdef";
            // The two escaping paths lie 18000 lines apart, so they can fall into different
            // pieces. A result that depended on which piece finished first could then report the
            // later one.
            if (i == 41000)
                cachePath = "../first-escape";
            if (i == 59000)
                cachePath = "../second-escape";
            text += name + "," + cachePath + ",0123456789abcdef0123456789abcdef," + QByteArray::number(i) + ",1,0";
            // Every 5000th line ends in NUL instead of a line feed: i = 4999, 9999 and so on.
            // Losing or doubling a line at either kind of end would shift the names after it.
            text += i % 5000 == 4999 ? '\0' : '\n';
            names << QString::fromLatin1(name);
            // The blank line adds one entry with an empty name, so 60000 written lines give 60001
            // expected names.
            if (i == 30000) {
                text += '\n';
                names << QString();
            }
        }
        text.chop(1); // the last line has no end
        QVERIFY(text.size() > 4 * 1024 * 1024);
        IndexParser parser;
        parser.parse(text.constData(), text.size());
        const QSharedPointer<Index> index = parser.index();
        // Checked ahead of the loop, since at(i) needs an index within the list.
        QCOMPARE(index->entries().size(), names.size());
        for (int i = 0; i < names.size(); ++i) {
            if (index->entries().at(i).name() != names.at(i))
                QFAIL(qPrintable(QStringLiteral("entry %1 is %2").arg(i).arg(index->entries().at(i).name())));
        }
        // The size field holds the line's own number, so this also proves that the unterminated
        // last line was read to its final digit group and not cut.
        QCOMPARE(index->entries().last().size(), 59999);
        QVERIFY(!index->isValid());
        QCOMPARE(index->unsafePath(), QStringLiteral("../first-escape"));
    }

    void cutLineDoesNotReadPastTheData()
    {
        // The buffer ends inside a line: the parser must stop at its length.
        const QByteArray text = "a,x,h,1,1,0\nb,y,h,12345";
        const QSharedPointer<Index> index = [&] {
            IndexParser parser;
            // Three bytes less leaves "b,y,h,12". The bytes "345" are still there in memory behind
            // the given length, so a parser that ran on to the next terminator would read 12345
            // instead of 12.
            parser.parse(text.constData(), text.size() - 3);
            return parser.index();
        }();
        QCOMPARE(index->entries().size(), 2);
        QCOMPARE(index->entries().at(1).size(), 12);
    }

    // Rows vary the name, the cache path or the field count and state whether the index may be
    // used. The rules depend on the prefix: names beginning with "app:" are checked as paths,
    // those with "res:" are not.
    void unsafePaths_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("safe");
        QTest::newRow("ordinary") << QByteArray("app:/bin64/a.exe,ab/cd,h,1,1,0") << true;
        // A cache path beginning with "sym:" is exempt from the dot-dot check that rejects "../x"
        // further down.
        QTest::newRow("symbolic") << QByteArray("app:/x,sym:../../x,h,1,1,0") << true;
        QTest::newRow("opaque name") << QByteArray("res:/../x,ab/cd,h,1,1,0") << true;
        // An empty cache path does not count as unsafe, so code that uses one from a valid index
        // has to expect it.
        QTest::newRow("empty cache path") << QByteArray("app:/x,,h,1,1,0") << true;
        QTest::newRow("dot-dot cache path") << QByteArray("app:/x,../x,h,1,1,0") << false;
        QTest::newRow("dot-dot inside") << QByteArray("app:/x,ab/../../x,h,1,1,0") << false;
        QTest::newRow("absolute cache path") << QByteArray("app:/x,/etc/x,h,1,1,0") << false;
        // The doubled backslash is C++ escaping; the parser sees a single one. It is refused even
        // without dot-dot, on whichever platform the test runs.
        QTest::newRow("backslash") << QByteArray("app:/x,ab\\x,h,1,1,0") << false;
        QTest::newRow("drive") << QByteArray("app:/x,C:/x,h,1,1,0") << false;
        QTest::newRow("drive-relative") << QByteArray("app:/x,C:x,h,1,1,0") << false;
        QTest::newRow("app name leaves") << QByteArray("app:/../../x,ab/cd,h,1,1,0") << false;
        QTest::newRow("app name absolute") << QByteArray("app://etc/x,ab/cd,h,1,1,0") << false;
        QTest::newRow("app name backslash") << QByteArray("app:/a\\..\\..\\x,ab/cd,h,1,1,0") << false;
        QTest::newRow("app name drive") << QByteArray("app:C:/x,ab/cd,h,1,1,0") << false;
        // Joined to the folder as it stands: "app:x" would land beside it.
        QTest::newRow("app name without slash") << QByteArray("app:x.exe,ab/cd,h,1,1,0") << false;
        QTest::newRow("app name without slash, deeper") << QByteArray("app:bin/x.exe,ab/cd,h,1,1,0") << false;
        QTest::newRow("app name dot") << QByteArray("app:.x,ab/cd,h,1,1,0") << false;
        QTest::newRow("app name empty") << QByteArray("app:,ab/cd,h,1,1,0") << false;
        // Both paths are fine here; the line has five fields instead of six, and that leads to the
        // same refusal and the same report.
        QTest::newRow("line that does not parse") << QByteArray("app:/x,ab/cd,h,1,1") << false;
    }
    void unsafePaths()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, safe);
        // The bad line after good ones still spoils the whole index.
        const QByteArray text = "app:/ok,ab/ok,h,1,1,0\n" + line + "\n";
        QCOMPARE(parse(text)->isValid(), safe);

        // The capture exists before the load whose reports it counts. parse() above has already
        // run by then, so the count belongs to getIndexFromFile().
        LogCapture log;
        const QString path = QDir::temp().filePath("unsafe.txt");
        OrvanTest::writeFile(path, text);
        QCOMPARE(getIndexFromFile(path).isNull(), !safe);
        // A refused file is reported exactly once, and a good one not at all.
        QCOMPARE(ContentFixture::reports(log, "InvalidIndex"), safe ? 0 : 1);
    }

    // One file of the folder ("app:" name) with two checksums: the folder
    // cannot hold both, so the index is not used. A line that repeats is no
    // conflict, and opaque names are not files of the folder.
    void conflictingEntries_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("conflict"); // empty: the index is valid
        // Works on a copy, because replace() changes the array in place. Both zeros become 'f',
        // giving a checksum of the same length that differs in two places.
        const QByteArray other = QByteArray(hash).replace('0', 'f');
        QTest::newRow("same name, two checksums")
                << QByteArray("app:/a,aa/1," + hash + ",1,1,0\napp:/b,bb/2,h,2,2,0\napp:/a,aa/3," + other + ",1,1,0\n")
                << "app:/a";
        QTest::newRow("same line twice") << QByteArray("app:/a,aa/1," + hash + ",1,1,0\napp:/a,aa/1," + hash + ",1,1,0\n")
                                         << QString();
        QTest::newRow("same name and checksum, two cache paths")
                << QByteArray("app:/a,aa/1," + hash + ",1,1,0\napp:/a,aa/2," + hash + ",1,1,0\n") << QString();
        QTest::newRow("opaque names") << QByteArray("res:/a,aa/1," + hash + ",1,1,0\nres:/a,aa/2," + other + ",1,1,0\n")
                                      << QString();
        // Empty lines yield entries, but they neither make the index invalid like a line with too
        // few fields nor conflict with each other.
        QTest::newRow("empty lines") << QByteArray("\n\napp:/a,aa/1," + hash + ",1,1,0\n") << QString();
        QByteArray large;
        for (int i = 0; i < 40000; ++i)
            large += "app:/c/" + QByteArray::number(i) + ",cc/" + QByteArray::number(i) + "_" + hash + "," + hash
                    + ",1,1,0\n";
        // Clashes with the line written for i = 7, nearly 40000 lines earlier. A check that looked
        // at each piece by itself would miss the pair.
        large += "app:/c/7,cc/late," + other + ",1,1,0\n";
        QVERIFY(large.size() > 2 * 1024 * 1024); // parsed in pieces
        QTest::newRow("in pieces, far apart") << large << "app:/c/7";
    }
    void conflictingEntries()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, conflict);
        const QSharedPointer<Index> index = parse(text);
        QCOMPARE(index->isValid(), conflict.isEmpty());
        QCOMPARE(index->conflictingPath(), conflict);

        LogCapture log;
        const QString path = QDir::temp().filePath("conflicting.txt");
        OrvanTest::writeFile(path, text);
        QCOMPARE(getIndexFromFile(path).isNull(), !conflict.isEmpty());
        QCOMPARE(ContentFixture::reports(log, "InvalidIndex"), conflict.isEmpty() ? 0 : 1);
    }

    void lookups()
    {
        // "app:/a" appears twice with the same checksum, so this is no conflict, and the two
        // lookups resolve it differently: cachePathFor() gives the first entry, aa/1, while
        // entriesByName() keeps the last, aa/3.
        const QSharedPointer<Index> index = parse("app:/a,aa/1,h,1,1,0\napp:/b,bb/2,h,2,2,0\napp:/a,aa/3,h,3,3,0\n");
        QCOMPARE(index->cachePathFor("app:/a"), QStringLiteral("aa/1"));
        QCOMPARE(index->cachePathFor("app:/c"), QString());
        const QHash<QString, IndexEntry> byName = Index::entriesByName(index);
        QCOMPARE(byName.size(), 2);
        QCOMPARE(byName.value("app:/a").cachePath(), QStringLiteral("aa/3"));
        // The braces make a null pointer, which gives an empty hash.
        QVERIFY(Index::entriesByName({}).isEmpty());
    }

    void combine()
    {
        // Both names have the cache path aa/1 and both stay: parsing does not remove repeats, only
        // merging looks at cache paths.
        const QSharedPointer<Index> index = parse("a,aa/1,h,1,1,0\nb,aa/1,h,1,1,0\n");
        index->combine({});
        QCOMPARE(index->entries().size(), 2);
        // "c" is left out because aa/1 is already present, although its name is new.
        index->combine(parse("c,aa/1,h,1,1,0\n"));
        QCOMPARE(index->entries().size(), 2);
        // New cache paths are all added, also when they repeat among themselves.
        index->combine(parse("d,aa/2,h,1,1,0\ne,aa/1,h,1,1,0\nf,aa/2,h,1,1,0\n"));
        QStringList names;
        for (const IndexEntry &entry : index->entries())
            names << entry.name();
        QCOMPARE(names, (QStringList{ "a", "b", "d", "f" }));
        // An index that must not be used adds nothing.
        index->combine(parse("g,../x,h,1,1,0\n"));
        QCOMPARE(index->entries().size(), 4);
    }

    // A cache path and checksum that several names share (files of the
    // same content) are stored once in the index, non-ASCII text too.
    void repeatsShareOneCopy()
    {
        const QByteArray cachePath = "pp/\xc3\xa9t\xc3\xa9";
        // The middle line has the checksum in upper case. It must keep its own text, so sharing
        // has to compare exact characters and not ignore case.
        const QSharedPointer<Index> index = parse("a," + cachePath + "," + hash + ",1,1,0\nb,pp/other,"
                                                  + hash.toUpper() + ",1,1,0\nc," + cachePath + "," + hash
                                                  + ",1,1,0\n");
        QCOMPARE(index->entries().size(), 3);
        const IndexEntry a = index->entries().at(0);
        const IndexEntry b = index->entries().at(1);
        const IndexEntry c = index->entries().at(2);
        QCOMPARE(a.cachePath(), QString::fromLocal8Bit(cachePath));
        QCOMPARE(b.cachePath(), QStringLiteral("pp/other"));
        QCOMPARE(b.checksum(), QString::fromLatin1(hash.toUpper()));
        // Equal addresses mean one shared buffer; comparing the strings themselves would also pass
        // for two separate copies.
        QCOMPARE(a.cachePath().constData(), c.cachePath().constData());
        QCOMPARE(a.checksum().constData(), c.checksum().constData());
    }

    // Indices of the same text share one copy of each name, cache path and
    // checksum, also when parsed on other threads at once, in pieces, or
    // not ASCII; internString hands out the same copy.
    void stringsArePooled_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("one line") << QByteArray("app:/pooled.exe,pp/pooled," + hash + ",1,1,0\n");
        QTest::newRow("not ASCII") << QByteArray("app:/\xc3\xa9t\xc3\xa9.exe,pp/\xc3\xa9," + hash + ",1,1,0\n");
        QByteArray large;
        for (int i = 0; i < 40000; ++i)
            large += "res:/pooled/" + QByteArray::number(i) + ",pp/" + QByteArray::number(i * 7) + "_"
                    + hash + "," + hash + "," + QByteArray::number(i) + ",1,0\n";
        QVERIFY(large.size() > 2 * 1024 * 1024); // parsed in pieces
        QTest::newRow("in pieces") << large;
    }

    void stringsArePooled()
    {
        QFETCH(QByteArray, text);
        const QSharedPointer<Index> first = parse(text);
        // The lambdas refer to the local text, so it has to outlive both threads. The list in the
        // loop below calls result() on both futures before any check can leave the function.
        QFuture<QSharedPointer<Index>> second = QtConcurrent::run([&] { return parse(text); });
        QFuture<QSharedPointer<Index>> third = QtConcurrent::run([&] { return parse(text); });
        for (const QSharedPointer<Index> &other : { second.result(), third.result() }) {
            QCOMPARE(other->entries().size(), first->entries().size());
            for (int i = 0; i < first->entries().size(); ++i) {
                const IndexEntry a = first->entries().at(i);
                const IndexEntry b = other->entries().at(i);
                // Addresses are compared while both indices are alive. Once one were freed, its
                // buffers could be reused and equal addresses would prove nothing.
                if (a.name().constData() != b.name().constData() || a.cachePath().constData() != b.cachePath().constData()
                    || a.checksum().constData() != b.checksum().constData())
                    QFAIL(qPrintable(QStringLiteral("entry %1 (%2) has its own texts").arg(i).arg(a.name())));
            }
        }
        const IndexEntry last = first->entries().last();
        // Cuts the first field out of the last line. Searching from size - 2 skips the final line
        // feed; with a single line the search gives -1, plus 1 is 0, so "app:/pooled.exe" is taken
        // from 0 up to the comma at 15.
        QString name = QString::fromLocal8Bit(text.left(text.indexOf(',', text.lastIndexOf('\n', text.size() - 2) + 1))
                                                      .mid(text.lastIndexOf('\n', text.size() - 2) + 1));
        QCOMPARE(name, last.name());
        // The name has a buffer of its own up to here. internString() works on the variable passed
        // in and makes it refer to the pooled copy.
        internString(name);
        QCOMPARE(name.constData(), last.name().constData());
    }

    // The pool keeps a text while an index holds it and forgets it once no
    // index does: it does not keep every text of every index ever read.
    void textsGoWithTheirIndex()
    {
        // Many texts in the same pool slots: those still held stay found
        // when others around them are forgotten.
        QByteArray kept;
        // Numbers divisible by three go to kept, the others to gone: 10000 and 20000 lines,
        // interleaved by number.
        QByteArray gone;
        for (int i = 0; i < 30000; ++i) {
            QByteArray &text = i % 3 ? gone : kept;
            text += "res:/going/" + QByteArray::number(i) + ",gg/" + QByteArray::number(i) + ",c" + QByteArray::number(i)
                    + ",1,1,0\n";
        }
        QSharedPointer<Index> first = parse(kept + gone);
        const QSharedPointer<Index> holder = parse(kept);
        // The order matters: holder takes its share of the kept texts while first is still alive,
        // so they are never without an index. After the reset the texts from gone have no index
        // left.
        first.reset();
        const QSharedPointer<Index> again = parse(kept);
        QCOMPARE(again->entries().size(), holder->entries().size());
        for (int i = 0; i < holder->entries().size(); ++i) {
            if (again->entries().at(i).name().constData() != holder->entries().at(i).name().constData()
                || again->entries().at(i).checksum().constData() != holder->entries().at(i).checksum().constData())
                QFAIL(qPrintable(QStringLiteral("entry %1 lost its pooled texts").arg(i)));
        }
        // The texts only the freed index had are pooled no longer: an equal
        // text keeps its own copy.
        for (const QByteArray &field : { QByteArray("res:/going/29999"), QByteArray("gg/29998"), QByteArray("c29996") }) {
            QString text = QString::fromLatin1(field);
            const QChar *data = text.constData();
            internString(text);
            // An unchanged address shows that internString() found no older copy to swap in.
            // constData() is used because data() could detach and move the buffer by itself.
            QVERIFY2(text.constData() == data, field.constData());
        }
    }

    void entriesAreImplicitlyShared()
    {
        IndexEntry entry("n", "ab/cd", QString::fromLatin1(hash), 1, 2, 3);
        IndexEntry copy = entry;
        // Writing to the copy has to detach it first; otherwise the original would show 99 as
        // well.
        copy.setSize(99);
        QCOMPARE(entry.size(), 1);
        QCOMPARE(copy.size(), 99);
        QVERIFY(IndexEntry().isNull());
        QCOMPARE(IndexEntry().size(), 0);
    }

    void fromFile()
    {
        // One capture spans both failing calls: an empty path gives null silently, a missing file
        // gives null with one report.
        LogCapture log;
        QVERIFY(getIndexFromFile(QString()).isNull());
        QCOMPARE(ContentFixture::reports(log, "OpenFailed"), 0);
        QVERIFY(getIndexFromFile(QDir::temp().filePath("missing.txt")).isNull());
        QCOMPARE(ContentFixture::reports(log, "OpenFailed"), 1);
        QVERIFY(log.contains("Couldn't open index file " + QDir::temp().filePath("missing.txt")));

        const QString path = QDir::temp().filePath("index.txt");
        OrvanTest::writeFile(path, "app:/a,aa/1," + hash + ",10,5,0\n");
        const QSharedPointer<Index> index = getIndexFromFile(path);
        QVERIFY(index);
        QCOMPARE(index->entries().size(), 1);
        // Writing the parsed index out again gives the same bytes, including the final line feed.
        QCOMPARE(index->toText(), QByteArray("app:/a,aa/1," + hash + ",10,5,0\n"));

        // The file's end is the text's end, with or without a line feed;
        // an empty file is an empty index, not none.
        OrvanTest::writeFile(path, "app:/a,aa/1," + hash + ",10,5,0\napp:/b,bb/2," + hash + ",20,6,1");
        const QSharedPointer<Index> unterminated = getIndexFromFile(path);
        QVERIFY(unterminated);
        QCOMPARE(unterminated->entries().size(), 2);
        QCOMPARE(unterminated->entries().last().reserved(), 1);
        OrvanTest::writeFile(path, QByteArray());
        const QSharedPointer<Index> empty = getIndexFromFile(path);
        // Callers can therefore tell a file that could not be used, which gives null, from one
        // that simply has no lines.
        QVERIFY(empty);
        QVERIFY(empty->entries().isEmpty());
    }
};

ORVAN_TEST_MAIN(TestIndex)
#include "tst_index.moc"
