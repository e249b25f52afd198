#pragma once
#include "Api.h"

#include <nlohmann/json.hpp>
#include <string>

namespace orvelle::server {

// A request that fails deep inside a route: thrown, and answered as {"error": text} with its status.
struct ApiError
{
    int status;
    std::string text;
};

HttpResponse jsonReply(int status, const nlohmann::ordered_json& body);
// {"error": text}
HttpResponse errorReply(int status, const std::string& text);
// 200 {"message": text}
HttpResponse messageReply(const std::string& text);

} // namespace orvelle::server
