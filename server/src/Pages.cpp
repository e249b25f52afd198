#include "Pages.h"

#include <fstream>
#include <sstream>

namespace orvelle::server {

namespace {

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string defaultPage(const std::string& name)
{
    std::string title, body;
    if (name == "terms") {
        title = "Terms of Service";
        body = "<p>This Orvelle sync server stores your account and an encrypted copy of your vault so that "
               "your "
               "devices can keep it in step. Use it only for your own data and do not try to disrupt it.</p>"
               "<p>The service is provided as is, without warranty. The operator may end accounts that abuse "
               "it.</p>";
    } else if (name == "privacy") {
        title = "Privacy Policy";
        body =
            "<p>The server keeps your e-mail address, a salted Argon2id hash of your account password, your "
            "device sessions (device name, type, operating system and app version, network address and "
            "times) and the encrypted vault exactly as your device sent it.</p>"
            "<p>Your vault is encrypted on your device with your master password before upload. The server "
            "never receives the master password and cannot read the vault.</p>"
            "<p>Deleting your account removes the account, its sessions, codes and vault copy.</p>";
    } else {
        title = "Security";
        body = "<p>Vaults are encrypted and decrypted only on your devices. Account passwords are stored as "
               "Argon2id hashes, refresh tokens only as SHA-256 digests, and e-mail codes only as keyed "
               "hashes; codes expire after 15 minutes and after 5 wrong attempts.</p>"
               "<p>To report a vulnerability, contact the operator of this server.</p>";
    }
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
           "content=\"width=device-width, initial-scale=1\"><title>Orvelle - " +
           title +
           "</title></head>\n<body style=\"font-family: sans-serif; max-width: 40em; margin: 2em auto\">"
           "<h1>" +
           title + "</h1>" + body + "</body></html>\n";
}

} // namespace

std::string pageHtml(const std::string& dataDir, const std::string& name)
{
    std::string html = readFile(dataDir + "/pages/" + name + ".html");
    return html.empty() ? defaultPage(name) : html;
}

} // namespace orvelle::server
