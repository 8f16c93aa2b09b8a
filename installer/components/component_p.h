/*
 * Holds the working state of one component as plain public fields: its place in the tree, its
 * operations, and its script, licence and path data. ComponentModelHelper reads m_core and the
 * child lists from here to decide which children the selection tree gets. Nothing guards the
 * fields, so code that changes one must keep the related ones consistent.
 */
#ifndef KORVEX_COMPONENT_P_H
#define KORVEX_COMPONENT_P_H

#include <QHash>
#include <QJSValue>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QWidget>

namespace Lumet {
class UpdateOperation;
}

namespace Korvex {

class Component;
class ComponentHost;

class ComponentPrivate
{
public:
    ComponentPrivate(ComponentHost *core, Component *qq);
    ~ComponentPrivate();

    Component *q;
    ComponentHost *m_core;
    Component *m_parentComponent = nullptr;
    QList<Lumet::UpdateOperation *> m_operations;
    Lumet::UpdateOperation *m_licenseOperation = nullptr;
    Lumet::UpdateOperation *m_minimumProgressOperation = nullptr;

    bool m_installationPerformed = false;
    bool m_operationsCreated = false;
    bool m_autoCreateOperations = true;
    bool m_operationsCreatedSuccessfully = true;
    bool m_updateAvailable = false;
    bool m_metaDataRejected = false;

    QString m_componentName;
    QUrl m_repositoryUrl;
    QString m_localTempPath;
    QJSValue m_scriptContext;
    QHash<QString, QString> m_values;
    // ComponentModelHelper::shownChildren uses this list while virtual components are hidden, and
    // m_allChildComponents while they are shown.
    QList<Component *> m_childComponents;
    QList<Component *> m_allChildComponents;
    QStringList m_downloadableArchives;
    QStringList m_stopProcessForUpdateRequests;
    // A QPointer turns null when its widget is destroyed elsewhere, so test an entry before using
    // it.
    QHash<QString, QPointer<QWidget>> m_userInterfaces;
    QHash<QString, QPair<QString, QString>> m_licenses;
    QList<QPair<QString, bool>> m_pathsForUninstallation;
};

} // namespace Korvex

#endif // KORVEX_COMPONENT_P_H
