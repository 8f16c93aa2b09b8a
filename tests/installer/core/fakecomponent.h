#ifndef FAKECOMPONENT_H
#define FAKECOMPONENT_H

#include <QHash>
#include <QObject>
#include <QStringList>

// Stands for a component where the core reads one through its script
// interface: name, dependencies, values and whether it is to be installed.
class FakeComponent : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name)
    Q_PROPERTY(QStringList dependencies READ dependencies)

public:
    FakeComponent(const QString &name, const QStringList &dependencies = QStringList(),
                  bool install = true, QObject *parent = nullptr)
        : QObject(parent), m_name(name), m_dependencies(dependencies), m_install(install)
    {}

    QString name() const { return m_name; }
    QStringList dependencies() const { return m_dependencies; }
    void setValue(const QString &key, const QString &value) { m_values.insert(key, value); }

    Q_INVOKABLE bool installationRequested() const { return m_install; }
    Q_INVOKABLE QString value(const QString &key, const QString &defaultValue) const
    {
        return m_values.value(key, defaultValue);
    }

private:
    QString m_name;
    QStringList m_dependencies;
    bool m_install;
    QHash<QString, QString> m_values;
};

#endif // FAKECOMPONENT_H
