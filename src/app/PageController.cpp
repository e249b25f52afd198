/*
 * Ties a controller to the navigator entry being built when it is constructed, or else to the top
 * entry, and answers mounted checks and argument lookups through that id.
 */
#include "PageController.h"

#include "Navigator.h"

PageController::PageController(QObject* parent)
    : QObject(parent), m_entryId(navigatorKey().buildingEntry() ? navigatorKey().buildingEntry()
                                                                : navigatorKey().currentEntryId())
{
}

bool PageController::isMounted() const
{
    return m_entryId != 0 && navigatorKey().contains(m_entryId);
}

QVariantMap PageController::pageArgs() const
{
    return navigatorKey().argsOf(m_entryId);
}
