/*
 * Checks a factory that maps keys to creator functions and hands out new objects through a base
 * class pointer. TestFactory fixes the base as Product, the key as QString and the constructor
 * argument as one int. A test registers a type with registerProduct or a function with
 * registerCreator, then calls create, which gives null when there is no object to return. The
 * caller owns the result, hence the scoped pointers and the delete.
 */
#include "foundation/genericfactory.h"

#include "common/orvantest.h"

#include <QObject>
#include <QPointer>
#include <QString>

namespace {

class Product
{
public:
    explicit Product(int value) : m_value(value) {}
    // Being virtual, it lets objects be deleted through a Product pointer, and it makes the
    // dynamic_cast checks possible.
    virtual ~Product() { ++destroyed; }
    int value() const { return m_value; }
    static int destroyed;

private:
    int m_value;
};
int Product::destroyed = 0;

class PlainProduct : public Product
{
public:
    explicit PlainProduct(int value) : Product(value) {}
};

// QObject comes first, so the Product part does not start at the object's
// address: the factory must hand out the Product part, not a reinterpreted one.
class QObjectProduct : public QObject, public Product
{
public:
    // The factor makes the result tell which class was built: 4 becomes 40.
    explicit QObjectProduct(int value) : Product(value * 10) {}
    ~QObjectProduct() override { ++qobjectDestroyed; }
    static int qobjectDestroyed;
};
int QObjectProduct::qobjectDestroyed = 0;

class TestFactory : public GenericFactory<Product, QString, int>
{
public:
    TestFactory() = default;
};

} // namespace

class tst_GenericFactory : public QObject
{
    Q_OBJECT

private slots:
    void lookupIsExact()
    {
        TestFactory factory;
        QVERIFY(!factory.hasCreator(QLatin1String("Plain")));
        QCOMPARE(factory.create(QLatin1String("Plain"), 1), nullptr);

        factory.registerProduct<PlainProduct>(QLatin1String("Plain"));
        QVERIFY(factory.hasCreator(QLatin1String("Plain")));
        QVERIFY(!factory.hasCreator(QLatin1String("plain")));
        QCOMPARE(factory.create(QLatin1String("plain"), 1), nullptr);

        QScopedPointer<Product> product(factory.create(QLatin1String("Plain"), 7));
        QVERIFY(product);
        QCOMPARE(product->value(), 7);
        // The value alone would also fit a plain Product; the cast proves the registered type was
        // created.
        QVERIFY(dynamic_cast<PlainProduct *>(product.data()));
    }

    void registeringAgainReplaces()
    {
        TestFactory factory;
        factory.registerCreator(QLatin1String("k"), [](int v) { return new Product(v + 1); });
        factory.registerCreator(QLatin1String("k"), [](int v) { return new Product(v + 2); });
        QCOMPARE(factory.keys(), QList<QString>{ QLatin1String("k") });
        QScopedPointer<Product> product(factory.create(QLatin1String("k"), 1));
        // 1 + 2 from the second creator; the first would have given 2.
        QCOMPARE(product->value(), 3);
    }

    void creatorMayReturnNull()
    {
        TestFactory factory;
        factory.registerCreator(QLatin1String("none"), [](int) -> Product * { return nullptr; });
        // This creator holds no function, and create must return null for it too.
        factory.registerCreator(QLatin1String("empty"), TestFactory::Creator());
        // True means the key is registered, not that create will deliver an object.
        QVERIFY(factory.hasCreator(QLatin1String("none")));
        QCOMPARE(factory.create(QLatin1String("none"), 1), nullptr);
        QCOMPARE(factory.create(QLatin1String("empty"), 1), nullptr);
    }

    void qobjectFirstProductIsUpcast()
    {
        TestFactory factory;
        factory.registerProduct<QObjectProduct>(QLatin1String("Q"));
        Product *product = factory.create(QLatin1String("Q"), 4);
        QVERIFY(product);
        QCOMPARE(product->value(), 40);
        auto *object = dynamic_cast<QObjectProduct *>(product);
        QVERIFY(object);
        // The upcast shifts the address past the QObject part, so equality shows that the factory
        // returned the real Product part.
        QCOMPARE(static_cast<Product *>(object), product);

        // The counter is static and outlives single objects, so the test compares the difference.
        const int before = QObjectProduct::qobjectDestroyed;
        delete product;
        QCOMPARE(QObjectProduct::qobjectDestroyed, before + 1);
    }
};

ORVAN_TEST_MAIN(tst_GenericFactory)
#include "tst_genericfactory.moc"
