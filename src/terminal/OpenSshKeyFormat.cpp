#include "OpenSshKeyFormat.h"

bool SshWireReader::bytes(qsizetype count, QByteArray& out)
{
    if (count < 0 || m_data.size() - m_pos < count)
        return false;
    out = m_data.mid(m_pos, count);
    m_pos += count;
    return true;
}

bool SshWireReader::uint32(quint32& out)
{
    QByteArray raw;
    if (!bytes(4, raw))
        return false;
    const auto* p = reinterpret_cast<const unsigned char*>(raw.constData());
    out = (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
    return true;
}

bool SshWireReader::string(QByteArray& out)
{
    const qsizetype start = m_pos;
    quint32 length = 0;
    if (uint32(length) && length <= quint32(m_data.size()) && bytes(qsizetype(length), out))
        return true;
    m_pos = start;
    return false;
}

std::optional<OpenSshKeyHead> OpenSshKeyHead::read(SshWireReader& reader)
{
    static const QByteArray magic("openssh-key-v1\0", 15);
    QByteArray start;
    OpenSshKeyHead head;
    if (!reader.bytes(magic.size(), start) || start != magic || !reader.string(head.cipher) ||
        !reader.string(head.kdf) || !reader.string(head.kdfOptions) || !reader.uint32(head.keyCount) ||
        head.keyCount == 0)
        return std::nullopt;
    return head;
}
