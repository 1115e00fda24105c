/*
 * Builds one-line error texts from libpq results and connections. It prefers the server's
 * structured fields and falls back to libpq's message, with trailing newlines and spaces trimmed.
 */
#include "pg/messages.h"

namespace pg {
namespace {

std::string Trimmed(const char* text) {
  std::string s = text ? text : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

std::string ResultError(const PGresult* result) {
  const char* severity = PQresultErrorField(result, PG_DIAG_SEVERITY_NONLOCALIZED);
  const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
  const char* code = PQresultErrorField(result, PG_DIAG_SQLSTATE);
  // Without both of these fields, the trimmed libpq message is used, or "unknown error" when that
  // is empty.
  if (severity == nullptr || primary == nullptr) {
    std::string text = Trimmed(PQresultErrorMessage(result));
    return text.empty() ? "unknown error" : text;
  }
  std::string text = std::string(severity) + ": " + primary;
  if (code != nullptr) text += std::string(" (SQLSTATE ") + code + ")";
  return text;
}

std::string ConnError(const PGconn* conn) {
  std::string text = Trimmed(PQerrorMessage(conn));
  return text.empty() ? "connection failed" : text;
}

}  // namespace pg
