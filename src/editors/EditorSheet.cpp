/*
 * Implements the key-text handling shared by the editors. Typed or pasted text and an imported
 * file both go through takeKeyText, which stores the text and detects its type. Each path then
 * offers a title to the concrete editor (the key's comment or the file's name) before formChanged
 * is emitted. The pause lengths are process-wide statics that tests can shorten.
 */
#include "EditorSheet.h"

#include "KeyImport.h"
#include "app/Notices.h"

#include <QGuiApplication>
#include <QInputMethod>

namespace {
std::chrono::milliseconds g_pickerPause{200};
std::chrono::milliseconds g_storePause{300};
} // namespace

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
    // A null detection, from blank text or an encrypted PKCS#8 key, is stored as "Unknown".
    return m_detectedKeyType.isNull() ? QStringLiteral("Unknown") : m_detectedKeyType;
}

void EditorSheet::setPrivateKey(const QString& text)
{
    // Unchanged text is not detected again, offers no comment and emits no formChanged.
    if (text == m_privateKey)
        return;
    takeKeyText(text);
    if (const QString comment = KeyImport::keyComment(text); !comment.isEmpty())
        offerKeyComment(comment);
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
    // An import offers the file's name as the title, never the key's comment, even when the key
    // carries one.
    takeKeyText(read.value());
    offerKeyTitle(KeyImport::titleFromFileName(path));
    Q_EMIT formChanged();
}
