#include "foundation/repository.h"
#include "foundation/repositorycategory.h"

#include "common/orvantest.h"

#include <QBuffer>
#include <QDir>
#include <QSet>

using Korvex::Repository;
using Korvex::RepositoryCategory;

namespace {

QStringList s_schemes;
QStringList testSchemes()
{
    return s_schemes;
}

Repository fullRecord()
{
    Repository repository(QUrl(QStringLiteral("https://example.org/repo/ü päth?x=1")), true, true);
    repository.setEnabled(false);
    repository.setUsername(QStringLiteral("usér"));
    repository.setPassword(QStringLiteral("p:a@ss/wörd"));
    repository.setDisplayName(QStringLiteral("Main repository"));
    repository.setCategoryName(QStringLiteral("Extras"));
    return repository;
}

} // namespace

class tst_Repository : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        s_schemes = QStringList{ QStringLiteral("file"), QStringLiteral("ftp"),
                                 QStringLiteral("http"), QStringLiteral("resource"),
                                 QStringLiteral("https") };
        Repository::setSupportedSchemesProvider(&testSchemes);
    }

    void construction()
    {
        const Repository empty;
        QVERIFY(!empty.isDefault());
        QVERIFY(!empty.isEnabled());
        QVERIFY(!empty.isCompressed());
        QVERIFY(!empty.isValid());
        QVERIFY(empty.displayName().isEmpty());

        const Repository repository(QUrl(QStringLiteral("http://host/path")), true);
        QVERIFY(repository.isDefault());
        QVERIFY(repository.isEnabled());
        QVERIFY(!repository.isCompressed());
        QVERIFY(repository.isValid());
        QCOMPARE(repository.displayName(), QStringLiteral("http://host/path"));

        QVERIFY(QMetaType::type("Repository") != QMetaType::UnknownType);
        QCOMPARE(QMetaType::type("Repository"), qMetaTypeId<Repository>());
        QCOMPARE(QByteArray(QVariant::fromValue(repository).typeName()),
                 QByteArray("Korvex::Repository"));
    }

    void equalityAndHash()
    {
        const QUrl url(QStringLiteral("http://host/path"));
        Repository a(url, true);
        a.setPassword(QStringLiteral("one"));
        Repository b(url, true);
        b.setPassword(QStringLiteral("two"));
        QVERIFY(a != b);
        QCOMPARE(qHash(a), qHash(b));
        QCOMPARE((QSet<Repository>{ a, b }).size(), 2);

        // Category name and compressed flag are not part of the identity.
        Repository c(url, true, true);
        c.setPassword(QStringLiteral("one"));
        c.setCategoryName(QStringLiteral("Other"));
        QVERIFY(a == c);
        QSet<Repository> set{ a };
        set.insert(c);
        QCOMPARE(set.size(), 1);
        QCOMPARE(set.begin()->categoryName(), QString());
    }

    void fromTextCredentials()
    {
        const Repository repository = Repository::fromText(
            QStringLiteral("https://us%20er:p%40ss@example.org:8080/some/path"), true);
        QCOMPARE(repository.username(), QStringLiteral("us er"));
        QCOMPARE(repository.password(), QStringLiteral("p@ss"));
        QCOMPARE(repository.url(), QUrl(QStringLiteral("https://example.org:8080/some/path")));
        QVERIFY(!repository.isDefault());
        QVERIFY(repository.isEnabled());
        QVERIFY(repository.isCompressed());
        QVERIFY(repository.categoryName().isEmpty());
    }

    void fromTextLocalPath()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());

        const Repository local = Repository::fromText(dir.path());
        QCOMPARE(local.url().scheme(), QStringLiteral("file"));
        QCOMPARE(local.url().toLocalFile(), dir.path());
        QVERIFY(local.url().toString().startsWith(QLatin1String("file:///")));

        const QString missing = dir.filePath(QStringLiteral("missing"));
        const Repository other = Repository::fromText(missing);
        QCOMPARE(other.url(), QUrl(missing, QUrl::TolerantMode));

        // A scheme the downloaders handle is kept even if a same-named path exists.
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("http:/host")));
        QVERIFY(QDir::setCurrent(dir.path()));
        const Repository remote = Repository::fromText(QStringLiteral("http:/host"));
        QCOMPARE(remote.url().scheme(), QStringLiteral("http"));
        // Compared exactly: "HTTP" is parsed to lower case by QUrl, so use a
        // scheme the list does not hold to see the local path win.
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("svn:/host")));
        const Repository unknown = Repository::fromText(QStringLiteral("svn:/host"));
        QCOMPARE(unknown.url(), QUrl::fromLocalFile(dir.filePath(QStringLiteral("svn:/host"))));
    }

    void streamRoundTrip()
    {
        const Repository original = fullRecord();
        QByteArray data;
        {
            QDataStream out(&data, QIODevice::WriteOnly);
            out.setVersion(QDataStream::Qt_5_12);
            out << original << qint32(4711);
        }
        QDataStream in(data);
        in.setVersion(QDataStream::Qt_5_12);
        Repository read;
        qint32 trailer = 0;
        in >> read >> trailer;
        QCOMPARE(in.status(), QDataStream::Ok);
        QCOMPARE(trailer, 4711);
        QVERIFY(read == original);
        QCOMPARE(read.url(), original.url());
        QCOMPARE(read.categoryName(), original.categoryName());
        QCOMPARE(read.displayName(), original.displayName());
        QVERIFY(!read.isCompressed());

        // A record without a display name keeps it empty through the stream.
        Repository plain(QUrl(QStringLiteral("http://h/")), false);
        QByteArray plainData;
        {
            QDataStream out(&plainData, QIODevice::WriteOnly);
            out << plain;
        }
        Repository plainRead;
        QDataStream plainIn(plainData);
        plainIn >> plainRead;
        QVERIFY(plainRead == plain);
    }

    void streamTruncatedLeavesRecord()
    {
        QByteArray data;
        {
            QDataStream out(&data, QIODevice::WriteOnly);
            out.setVersion(QDataStream::Qt_5_12);
            out << fullRecord();
        }
        data.chop(3);
        QDataStream in(data);
        in.setVersion(QDataStream::Qt_5_12);
        Repository read(QUrl(QStringLiteral("http://kept/")), false);
        in >> read;
        QVERIFY(in.status() != QDataStream::Ok);
        QCOMPARE(read.url(), QUrl(QStringLiteral("http://kept/")));
    }

    void variantStream()
    {
        const QVariant value = QVariant::fromValue(fullRecord());
        QByteArray data;
        {
            QDataStream out(&data, QIODevice::WriteOnly);
            out.setVersion(QDataStream::Qt_5_12);
            out << QVariantList{ value, value };
        }
        QDataStream in(data);
        in.setVersion(QDataStream::Qt_5_12);
        QVariantList list;
        in >> list;
        QCOMPARE(list.size(), 2);
        QVERIFY(list.at(1).value<Repository>() == fullRecord());
    }

    void categoryBasics()
    {
        RepositoryCategory first;
        first.setDisplayName(QStringLiteral("Extras"));
        first.setRepositories({ fullRecord() });
        RepositoryCategory second;
        second.setDisplayName(QStringLiteral("Extras"));
        QVERIFY(first == second);
        QCOMPARE(qHash(first), qHash(second));
        QVERIFY(!second.isEnabled());

        const Repository other(QUrl(QStringLiteral("http://other/")), true);
        first.setRepositories({ other });
        QCOMPARE(first.repositories(), (QSet<Repository>{ fullRecord(), other }));
        first.setRepositories({ other }, true);
        QCOMPARE(first.repositories(), QSet<Repository>{ other });
        QCOMPARE(QByteArray(QVariant::fromValue(first).typeName()),
                 QByteArray("Korvex::RepositoryCategory"));
        QCOMPARE(QMetaType::type("RepositoryCategory"), qMetaTypeId<RepositoryCategory>());
    }

    void categoryStreamRoundTrip()
    {
        RepositoryCategory category;
        category.setDisplayName(QStringLiteral("Extras ünd more"));
        category.setTooltip(QStringLiteral("not streamed"));
        category.setEnabled(true);
        const Repository other(QUrl(QStringLiteral("http://other/")), true);
        category.setRepositories({ fullRecord(), other });

        QByteArray data;
        {
            QDataStream out(&data, QIODevice::WriteOnly);
            out.setVersion(QDataStream::Qt_5_12);
            out << category << qint32(-12345);
        }
        QDataStream in(data);
        in.setVersion(QDataStream::Qt_5_12);
        RepositoryCategory read;
        read.setTooltip(QStringLiteral("kept"));
        qint32 trailer = 0;
        in >> read >> trailer;
        QCOMPARE(in.status(), QDataStream::Ok);
        QCOMPARE(trailer, -12345);
        QCOMPARE(read.displayName(), category.displayName());
        QCOMPARE(read.repositories(), category.repositories());
        QCOMPARE(read.tooltip(), QStringLiteral("kept"));
        QVERIFY(!read.isEnabled());
        QVERIFY(in.atEnd());

        // Inside a variant, as the maintenance tool's settings carry it.
        QByteArray variantData;
        {
            QDataStream out(&variantData, QIODevice::WriteOnly);
            out.setVersion(QDataStream::Qt_5_12);
            out << QVariant::fromValue(category) << QStringLiteral("after");
        }
        QDataStream vin(variantData);
        vin.setVersion(QDataStream::Qt_5_12);
        QVariant variant;
        QString after;
        vin >> variant >> after;
        QCOMPARE(after, QStringLiteral("after"));
        QCOMPARE(variant.value<RepositoryCategory>().repositories(), category.repositories());
    }
};

ORVAN_TEST_MAIN(tst_Repository)
#include "tst_repository.moc"
