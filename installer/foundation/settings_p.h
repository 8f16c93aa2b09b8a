#ifndef KORVEX_SETTINGS_P_H
#define KORVEX_SETTINGS_P_H

#include <QMultiHash>
#include <QSharedData>
#include <QString>
#include <QVariant>

namespace Korvex {

// Shared by the value set and its configuration-file reader.
class SettingsData : public QSharedData
{
public:
    QMultiHash<QString, QVariant> m_data;
    bool m_replacementRepos = false; // temporary repositories replace all others
};

} // namespace Korvex

#endif // KORVEX_SETTINGS_P_H
