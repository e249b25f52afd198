/*
 * Ties a sheet controller to one entry of the Sheets stack by id. The constructor takes the id of
 * the sheet on top, and every later query or close looks that id up again in a fresh snapshot from
 * openSheets(). A controller whose sheet has gone therefore finds nothing and does nothing.
 */
#include "SheetController.h"

#include "Sheets.h"

#include <algorithm>

namespace {

// Reads the id from an {id, page, args} map. A missing id gives 0, which no sheet has, since ids
// start at 1.
quint64 idOf(const QVariant& sheet)
{
    return sheet.toMap().value(QStringLiteral("id")).toULongLong();
}

} // namespace

SheetController::SheetController(QObject* parent) : PageController(parent)
{
    // Must run while its own sheet is on top. With no sheet open the id stays 0, and isShown()
    // then returns false.
    const QVariantList open = Sheets::instance().openSheets();
    if (!open.isEmpty())
        m_sheetId = idOf(open.constLast());
}

bool SheetController::isShown() const
{
    if (m_sheetId == 0)
        return false;
    const QVariantList open = Sheets::instance().openSheets();
    return std::any_of(open.begin(), open.end(), [this](const QVariant& s) { return idOf(s) == m_sheetId; });
}

QVariantMap SheetController::sheetArgs() const
{
    for (const QVariant& sheet : Sheets::instance().openSheets()) {
        if (idOf(sheet) == m_sheetId)
            return sheet.toMap().value(QStringLiteral("args")).toMap();
    }
    return {};
}

void SheetController::closeSheet(const QVariant& result)
{
    auto& sheets = Sheets::instance();
    const QVariantList open = sheets.openSheets();
    // Sheets::close() acts only on the top sheet, so a result is passed only when this sheet is
    // that one. With sheets 3 and 4 open, the controller of 3 dismisses 3 without a result and 4
    // stays.
    if (!open.isEmpty() && idOf(open.constLast()) == m_sheetId)
        sheets.close(result);
    else
        dismissSheet(); // another sheet lies over it: it can only go without a result
}

void SheetController::dismissSheet()
{
    if (isShown())
        Sheets::instance().dismiss(m_sheetId);
}
