/*
 * Checks the factory that maps URL schemes to downloaders and passes its redirect and proxy
 * settings to what it creates. The factory is a single shared instance, so what one test registers
 * or sets is visible to the next. Qt Test runs the slots in the order of declaration, and the
 * exact scheme list is compared before the last test adds a scheme of its own. That last test also
 * puts the redirect and proxy settings back to their defaults.
 */
#include "metadata/filedownloader.h"
#include "metadata/filedownloaderfactory.h"
#include "metadata/filedownloaderproxyfactory.h"
#include "foundation/repository.h"

#include "common/orvantest.h"

#include <QSslSocket>
#include <QTemporaryDir>

using Lumet::FileDownloader;
using Lumet::FileDownloaderFactory;
using Lumet::FileDownloaderProxyFactory;

namespace {

// The tag identifies the original a copy was made from, since clone() carries it over while the
// pointer differs.
class TestProxyFactory : public FileDownloaderProxyFactory
{
public:
    explicit TestProxyFactory(int tag) : m_tag(tag) {}
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &) override { return {}; }
    FileDownloaderProxyFactory *clone() const override { return new TestProxyFactory(m_tag); }
    int m_tag;
};

// Does nothing but exist, so that the settings the factory applies on creation can be read back
// from it.
class TestDownloader : public FileDownloader
{
    Q_OBJECT
public:
    explicit TestDownloader(QObject *parent) : FileDownloader(QStringLiteral("test"), parent) {}
    bool canDownload() const override { return true; }
    bool isDownloaded() const override { return false; }
    QString downloadedFileName() const override { return QString(); }
    void setDownloadedFileName(const QString &) override {}
    FileDownloader *clone(QObject *parent) const override { return new TestDownloader(parent); }

protected:
    void onError() override {}
    void onSuccess() override {}
    void doDownload() override {}
};

} // namespace

class tst_FileDownloaderFactory : public QObject
{
    Q_OBJECT

private slots:
    void schemesInRegistrationOrder()
    {
        FileDownloaderFactory &factory = FileDownloaderFactory::instance();
        QCOMPARE(&factory, &FileDownloaderFactory::instance());

        QStringList expected{ QStringLiteral("file"), QStringLiteral("ftp"),
                              QStringLiteral("http"), QStringLiteral("resource") };
        // The https creator depends on the SSL support Qt finds at run time, so the expected list
        // has four or five entries, with https last.
        if (QSslSocket::supportsSsl())
            expected << QStringLiteral("https");
        QCOMPARE(factory.supportedSchemes(), expected);
        for (const QString &scheme : expected)
            QVERIFY(factory.hasCreator(scheme));

        // isSupportedScheme() ignores case, while hasCreator() and create() want the scheme
        // exactly as registered. Callers must therefore lower-case a scheme before create(), which
        // returns null for one it does not find.
        QVERIFY(factory.isSupportedScheme(QStringLiteral("HTTP")));
        QVERIFY(!factory.isSupportedScheme(QStringLiteral("gopher")));
        QVERIFY(!factory.hasCreator(QStringLiteral("HTTP")));
        QCOMPARE(factory.create(QStringLiteral("HTTP")), nullptr);
        QCOMPARE(factory.create(QStringLiteral("gopher")), nullptr);
    }

    void repositoryRecordsSeeTheSchemes()
    {
        // Makes sure the factory exists before the repository is asked; within the QCOMPARE alone,
        // the order of the two calls would not be fixed.
        FileDownloaderFactory::instance();
        QCOMPARE(Korvex::Repository::supportedSchemes(),
                 FileDownloaderFactory::instance().supportedSchemes());

        // A relative path named like a handled URL stays that URL.
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("ftp:/mirror")));
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("svn:/mirror")));
        // From here on both texts also name existing relative directories, so the two readings,
        // URL and local path, really compete.
        QVERIFY(QDir::setCurrent(dir.path()));
        QCOMPARE(Korvex::Repository::fromText(QStringLiteral("ftp:/mirror")).url().scheme(),
                 QStringLiteral("ftp"));
        // No creator handles "svn", so the text is taken as the local directory and becomes a file
        // URL.
        QCOMPARE(Korvex::Repository::fromText(QStringLiteral("svn:/mirror")).url().scheme(),
                 QStringLiteral("file"));
    }

    void createConfiguresDownloaders()
    {
        FileDownloaderFactory &factory = FileDownloaderFactory::instance();
        QVERIFY(!factory.followRedirects());
        // The scheme stays registered for the rest of the process, which is why this test comes
        // after the one comparing the full list.
        factory.registerCreator(QStringLiteral("test"),
                                [](QObject *parent) -> FileDownloader * { return new TestDownloader(parent); });

        QObject parent;
        // Created before any setting is changed, to show the defaults: no redirects and no proxy
        // factory.
        FileDownloader *plain = factory.create(QStringLiteral("test"), &parent);
        QVERIFY(plain);
        QCOMPARE(plain->parent(), &parent);
        QVERIFY(!plain->followRedirects());
        QCOMPARE(plain->proxyFactory(), nullptr);

        factory.setFollowRedirects(true);
        factory.setProxyFactory(new TestProxyFactory(1));
        FileDownloader *first = factory.create(QStringLiteral("test"), &parent);
        FileDownloader *second = factory.create(QStringLiteral("test"), &parent);
        QVERIFY(first->followRedirects());
        QVERIFY(first->proxyFactory());
        // Each downloader holds a copy of its own, shared neither with its sibling nor with the
        // factory.
        QVERIFY(first->proxyFactory() != second->proxyFactory());
        QVERIFY(first->proxyFactory() != factory.proxyFactory());

        // Replacing the factory's proxy factory leaves existing downloaders alone.
        factory.setProxyFactory(new TestProxyFactory(2));
        // The cast holds because only TestProxyFactory objects were set and their clone() returns
        // the same type.
        QCOMPARE(static_cast<TestProxyFactory *>(first->proxyFactory())->m_tag, 1);
        QCOMPARE(static_cast<TestProxyFactory *>(factory.create(QStringLiteral("test"), &parent)
                                                     ->proxyFactory())->m_tag, 2);
        // Undoes the settings on the shared instance, so that later users of it start from the
        // defaults checked above.
        factory.setProxyFactory(nullptr);
        factory.setFollowRedirects(false);
    }
};

ORVAN_TEST_MAIN(tst_FileDownloaderFactory)
#include "tst_filedownloaderfactory.moc"
