#include "EditorSheet.h"

#include "KeyImport.h"
#include "app/Notices.h"
#include "app/Sheets.h"

#include <QGuiApplication>
#include <QInputMethod>

namespace {
std::chrono::milliseconds g_pickerPause{200};
std::chrono::milliseconds g_storePause{300};

quint64 idOf(const QVariant& sheet)
{
    return sheet.toMap().value(QStringLiteral("id")).toULongLong();
}
} // namespace

EditorSheet::EditorSheet(QObject* parent) : PageController(parent)
{
    const QVariantList open = Sheets::instance().openSheets();
    if (!open.isEmpty())
        m_sheetId = idOf(open.constLast());
}

bool EditorSheet::isShown() const
{
    if (m_sheetId == 0)
        return false;
    const QVariantList open = Sheets::instance().openSheets();
    return std::any_of(open.begin(), open.end(), [this](const QVariant& s) { return idOf(s) == m_sheetId; });
}

QVariantMap EditorSheet::sheetArgs() const
{
    for (const QVariant& sheet : Sheets::instance().openSheets()) {
        if (idOf(sheet) == m_sheetId)
            return sheet.toMap().value(QStringLiteral("args")).toMap();
    }
    return {};
}

void EditorSheet::closeSheet(const QVariant& result)
{
    auto& sheets = Sheets::instance();
    const QVariantList open = sheets.openSheets();
    if (!open.isEmpty() && idOf(open.constLast()) == m_sheetId)
        sheets.close(result);
    else if (isShown())
        sheets.dismiss(m_sheetId); // another sheet lies over it: it can only go without a result
}

std::chrono::milliseconds EditorSheet::pickerPause()
{
    return g_pickerPause;
}

std::chrono::milliseconds EditorSheet::storePause()
{
    return g_storePause;
}

void EditorSheet::setPausesForTesting(std::chrono::milliseconds picker, std::chrono::milliseconds store)
{
    g_pickerPause = picker;
    g_storePause = store;
}

void EditorSheet::releaseKeyboard()
{
    Q_EMIT dismissKeyboard();
    if (auto* input = QGuiApplication::inputMethod())
        input->hide();
}

void EditorSheet::takeKeyText(const QString& text)
{
    m_privateKey = text;
    m_detectedKeyType = KeyImport::detectKeyType(text);
}

QString EditorSheet::storedKeyType() const
{
    return m_detectedKeyType.isNull() ? QStringLiteral("Unknown") : m_detectedKeyType;
}

void EditorSheet::setPrivateKey(const QString& text)
{
    if (text == m_privateKey)
        return;
    takeKeyText(text);
    Q_EMIT formChanged();
}

QCoro::Task<> EditorSheet::_importKeyFile(QString path)
{
    const auto read = co_await attempt(KeyImport::readKeyFileInBackground(path));
    if (!read.alive())
        co_return;
    if (read.failed()) {
        Notices::instance().showError(QStringLiteral("Failed to read key file: ") + read.error());
        co_return;
    }
    takeKeyText(read.value());
    offerKeyTitle(KeyImport::titleFromFileName(path));
    Q_EMIT formChanged();
}
