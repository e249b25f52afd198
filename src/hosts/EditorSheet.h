#pragma once

#include "app/PageController.h"

#include <QVariant>
#include <QVariantMap>

#include <chrono>

// Base of the editor sheets' controllers. A controller belongs to the sheet that is on top when it is
// made (the sheet's view builds its page, and with it the controller, while it opens), so it can tell
// whether its sheet is still open after an await and close exactly that sheet.
class EditorSheet : public PageController
{
    Q_OBJECT

public:
    explicit EditorSheet(QObject* parent = nullptr);

    // True while the sheet this controller belongs to is open.
    bool isShown() const override;
    // The arguments the sheet was opened with.
    QVariantMap sheetArgs() const;
    // Closes this sheet with `result` (nothing happens when it is closed already).
    void closeSheet(const QVariant& result);

    // The editors' short pauses: before the key picker opens, and before a record is stored (the
    // on-screen keyboard goes away meanwhile). Tests shorten them.
    static std::chrono::milliseconds pickerPause();
    static std::chrono::milliseconds storePause();
    static void setPausesForTesting(std::chrono::milliseconds picker, std::chrono::milliseconds store);

Q_SIGNALS:
    // The view takes the keyboard focus away from the fields and hides the on-screen keyboard.
    void dismissKeyboard();

protected:
    // Asks the view to drop the focus and hides the on-screen keyboard.
    void releaseKeyboard();

private:
    quint64 m_sheetId = 0;
};
