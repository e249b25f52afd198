#pragma once

#include "app/PageController.h"

#include <QVariant>
#include <QVariantMap>

// Base of the controllers of sheets. A controller belongs to the sheet that is on top when it is made
// (the sheet's view builds it while the sheet opens), so it can tell whether its sheet is still open
// after an await and close exactly that sheet.
class SheetController : public PageController
{
    Q_OBJECT

public:
    explicit SheetController(QObject* parent = nullptr);

    // True while the sheet this controller belongs to is open.
    bool isShown() const override;
    // The arguments the sheet was opened with.
    QVariantMap sheetArgs() const;
    // Closes this sheet with `result` (nothing happens when it is closed already).
    void closeSheet(const QVariant& result);
    // Closes this sheet without a result (nothing happens when it is closed already).
    void dismissSheet();

private:
    quint64 m_sheetId = 0;
};
