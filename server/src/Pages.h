#pragma once
#include <string>

namespace orvelle::server {

// The HTML of the page `name` ("terms", "privacy" or "security"): <dataDir>/pages/<name>.html when that file
// exists and is not empty, otherwise the built-in page.
std::string pageHtml(const std::string& dataDir, const std::string& name);

} // namespace orvelle::server
