/*
 * Checks the images and translation catalogues that the program carries as Qt resources, and that
 * registering them by hand can be repeated. Qt Test runs the slots in the order they are declared,
 * so the slot that registers has to stay behind those that look at the state before it. A slot
 * ending in _data supplies the rows for the slot of the same name, which runs once for each row.
 */
#include "foundation/globals.h"
#include "foundation/resources.h"
#include "common/orvantest.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QTranslator>

// Nothing in this test registers a resource before the checks marked
// "before registration": what they find was registered by static
// initialisation, ahead of main.
class tst_Resources : public QObject
{
    Q_OBJECT
private slots:
    void translationsBeforeRegistration_data()
    {
        QTest::addColumn<QString>("code");
        for (const char *code : {"ca", "da", "de", "en", "es", "fr", "it", "ja", "pl", "ru", "zh_CN"})
            QTest::newRow(code) << QString::fromLatin1(code);
    }
    void translationsBeforeRegistration()
    {
        QFETCH(QString, code);
        for (const QString &catalogue : {QStringLiteral("korvex_"), QStringLiteral("qt_")}) {
            // For the row "de" the two passes give :/translations/korvex_de.qm and
            // :/translations/qt_de.qm.
            const QString path = QStringLiteral(":/translations/") + catalogue + code
                + QStringLiteral(".qm");
            QFile file(path);
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
            QVERIFY(file.size() > 0);
            // The catalogue must load from the resource on its own, without
            // companion files beside it.
            QTranslator translator;
            QVERIFY2(translator.load(path), qPrintable(path));
            // The English catalogues must exist and load, yet hold no messages: a lookup then
            // finds nothing and the source text is shown as it is.
            if (code == QLatin1String("en"))
                QVERIFY2(translator.isEmpty(), qPrintable(path));
        }
    }

    void qtCatalogueTranslates()
    {
        QTranslator translator;
        QVERIFY(translator.load(QStringLiteral(":/translations/qt_de.qm")));
        QVERIFY(!translator.isEmpty());
        // A lookup needs both the context and the source text to match the catalogue, so this
        // proves real content, which a successful load alone does not.
        QCOMPARE(translator.translate("QPlatformTheme", "Cancel"), QStringLiteral("Abbrechen"));
    }

    void iconsBeforeRegistration_data()
    {
        QTest::addColumn<QString>("name");
        for (const char *name : {"installer.png", "install.png", "uninstall.png",
                                 "keepinstalled.png", "keepuninstalled.png", "installer.ico"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void iconsBeforeRegistration()
    {
        QFETCH(QString, name);
        // Decoding depends on the format handlers Qt finds at run time; the .ico row needs the one
        // for ICO.
        const QImage image(QStringLiteral(":/") + name);
        QVERIFY2(!image.isNull(), qPrintable(name));
        QCOMPARE(image.size(), QSize(16, 16));
    }

    void icnsIsAnIconFamily()
    {
        QFile file(QStringLiteral(":/installer.icns"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray data = file.readAll();
        QVERIFY(data.startsWith("icns"));
        // Bytes 4 to 7 hold the length, highest byte first, and it counts the whole file including
        // this header: 00 00 01 00 would mean 256 bytes. A truncated or padded file fails the
        // comparison.
        const quint32 length = (quint8(data[4]) << 24) | (quint8(data[5]) << 16)
            | (quint8(data[6]) << 8) | quint8(data[7]);
        QCOMPARE(int(length), data.size());
    }

    void registeringAgainIsHarmless()
    {
        // Called twice in a row, on top of what static initialisation has done; the files must
        // still be found afterwards.
        Korvex::registerIconResource();
        Korvex::registerIconResource();
        Korvex::registerTranslationResource();
        QVERIFY(QFile::exists(QStringLiteral(":/install.png")));
        QVERIFY(QFile::exists(QStringLiteral(":/translations/korvex_de.qm")));
    }

    void metadataFolderNames()
    {
        QCOMPARE(Korvex::metadataFolderNames(),
                 QStringList({QStringLiteral("Script"), QStringLiteral("Licenses"),
                              QStringLiteral("UserInterfaces"), QStringLiteral("Translations")}));
    }
};

ORVAN_TEST_GUI_MAIN(tst_Resources)
#include "tst_resources.moc"
