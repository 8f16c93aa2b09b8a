#ifndef GENERICFACTORY_H
#define GENERICFACTORY_H

#include <QHash>
#include <QList>

#include <functional>

// A table from a key to a creator function. The operation factory (by name),
// the file-downloader factory (by URL scheme) and the wizard page factory (by
// page identifier) are all built on it. A creator takes the arguments given to
// create() and returns a new product, or null; the caller owns the product.
//
// Lookups compare keys exactly (QHash semantics), so a QString key is
// case-sensitive. Registering a key that is already present replaces its
// creator. The only virtual member is the destructor: subclasses add their own
// state but do not change how the table works.
template <typename Product, typename Key, typename... Args>
class GenericFactory
{
public:
    using Creator = std::function<Product *(Args...)>;

    virtual ~GenericFactory() = default;

    // Inserts the creator under the key, replacing an earlier one.
    void registerCreator(const Key &key, Creator creator)
    {
        m_creators.insert(key, std::move(creator));
    }

    // Registers a creator that allocates a T with the creation arguments and
    // hands it out as a Product pointer. The conversion is a static upcast,
    // so for a T that derives from QObject first and from Product second the
    // caller gets the address of the Product part, and deleting it through
    // that pointer destroys the whole object (Product needs a virtual
    // destructor for that, as every product base here has).
    template <typename T>
    void registerProduct(const Key &key)
    {
        registerCreator(key, [](Args... args) -> Product * {
            return static_cast<Product *>(new T(std::forward<Args>(args)...));
        });
    }

    // True when a creator is registered under exactly this key.
    bool hasCreator(const Key &key) const { return m_creators.contains(key); }

    // Calls the creator registered under the key; null for an unknown key or
    // when the creator itself gives nothing.
    Product *create(const Key &key, Args... args) const
    {
        const auto it = m_creators.constFind(key);
        if (it == m_creators.constEnd() || !*it)
            return nullptr;
        return (*it)(std::forward<Args>(args)...);
    }

    // The registered keys in no particular order; subclasses that need the
    // registration order keep it themselves.
    QList<Key> keys() const { return m_creators.keys(); }

protected:
    GenericFactory() = default;

private:
    Q_DISABLE_COPY(GenericFactory)
    QHash<Key, Creator> m_creators;
};

#endif // GENERICFACTORY_H
