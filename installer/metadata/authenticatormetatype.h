#ifndef LUMET_AUTHENTICATORMETATYPE_H
#define LUMET_AUTHENTICATORMETATYPE_H

#include <QAuthenticator>
#include <QMetaType>

// Credentials travel through signals and task values.
Q_DECLARE_METATYPE(QAuthenticator)

#endif // LUMET_AUTHENTICATORMETATYPE_H
