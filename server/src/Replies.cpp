#include "Replies.h"

namespace orvelle::server {

using json = nlohmann::ordered_json;

HttpResponse jsonReply(int status, const json& body)
{
    HttpResponse r;
    r.status = status;
    r.body = body.dump();
    return r;
}

HttpResponse errorReply(int status, const std::string& text)
{
    return jsonReply(status, json{{"error", text}});
}

HttpResponse messageReply(const std::string& text)
{
    return jsonReply(200, json{{"message", text}});
}

} // namespace orvelle::server
