/*
 * Turns an HTTP status code into its reason phrase using Beast's table, falling back to "status
 * code N" when Beast has no phrase for it.
 */
#include "web/status_text.h"

#include <ostream>  // Beast's status header uses std::ostream without including it

#include <boost/beast/http/status.hpp>

namespace web {

std::string StatusText(int code) {
  namespace http = boost::beast::http;
  // Only codes in 100–999 are cast to Beast's enum; an unknown class or a code Beast lists no
  // phrase for, e.g. 299, yields "status code 299".
  if (code >= 100 && code <= 999) {
    auto status = static_cast<http::status>(code);
    if (http::to_status_class(status) != http::status_class::unknown) {
      auto text = http::obsolete_reason(status);
      if (text != "<unknown-status>") return std::string(text);
    }
  }
  return "status code " + std::to_string(code);
}

}  // namespace web
