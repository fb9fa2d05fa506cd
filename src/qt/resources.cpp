/*
 * Pulls the Qt resource collection into the program.
 */
#include <qt/resources.h>

#include <QtGlobal>

void QrvInitResources()
{
    // Must match the .qrc file's base name; fails inside a namespace.
    Q_INIT_RESOURCE(quorvalenton);
}
