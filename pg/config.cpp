#include "pg/config.h"

#include <map>

#include "base/traced_error.h"
#include "pg/dsn.h"

namespace pg {
namespace {

struct EnvKey {
  const char* variable;
  const char* key;
};

constexpr EnvKey kEnvKeys[] = {
    {"PGHOST", "host"},
    {"PGPORT", "port"},
    {"PGDATABASE", "dbname"},
    {"PGUSER", "user"},
    {"PGPASSWORD", "password"},
    {"PGOPTIONS", "options"},
    {"PGAPPNAME", "application_name"},
    {"PGSSLMODE", "sslmode"},
    {"PGSSLCERT", "sslcert"},
    {"PGSSLKEY", "sslkey"},
    {"PGSSLROOTCERT", "sslrootcert"},
    {"PGSSLSNI", "sslsni"},
    {"PGCONNECT_TIMEOUT", "connect_timeout"},
    {"PGCLIENTENCODING", "client_encoding"},
    {"PGDATESTYLE", "datestyle"},
    {"PGTZ", "timezone"},
    {"PGGEQO", "geqo"},
};

constexpr const char* kRefused[] = {
    "PGHOSTADDR",  "PGSERVICE",     "PGSERVICEFILE", "PGREALM",      "PGREQUIRESSL", "PGSSLCRL",
    "PGREQUIREPEER", "PGKRBSRVNAME", "PGGSSLIB",      "PGSYSCONFDIR", "PGLOCALEDIR",
};

// Keys that shape the connection on this side and never reach the server as settings.
constexpr const char* kClientKeys[] = {
    "host",    "port",        "user",     "dbname",      "password",   "options",
    "sslmode", "sslcert",     "sslkey",   "sslrootcert", "sslsni",     "connect_timeout",
    "client_encoding", "datestyle", "application_name", "fallback_application_name",
    "extra_float_digits", "timezone", "geqo",
};

// Must be an absent path: libpq then reads no password file, and PGPASSWORD stays the only
// source of a password. Nothing can exist below /dev/null.
constexpr const char* kNoPassFile = "/dev/null/no-password-file";

bool IsClientKey(const std::string& key) {
  for (const char* k : kClientKeys) {
    if (key == k) return true;
  }
  return false;
}

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool EncodingIsUtf8(std::string_view value) {
  std::string folded;
  for (char c : value) {
    if (c >= 'A' && c <= 'Z') {
      folded += static_cast<char>(c - 'A' + 'a');
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      folded += c;
    }
  }
  return folded == "utf8" || folded == "unicode";
}

// The server splits "options" at white space; a backslash keeps the next character.
std::string EscapeOption(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      out += '\\';
    }
    out += c;
  }
  return out;
}

void AddSetting(std::string& options, std::string_view key, std::string_view value) {
  if (!options.empty()) options += ' ';
  options += "-c ";
  options += EscapeOption(std::string(key) + "=" + std::string(value));
}

// libpq itself sends PGDATESTYLE, PGTZ and PGGEQO as start-up parameters, except the value
// "default" in any case; a setting it will already send needs no "-c" of ours.
bool LibpqSendsItself(const Environment& env, const char* variable, const std::string& value) {
  std::optional<std::string> own = env(variable);
  return own && !EqualsIgnoringAsciiCase(*own, "default") && *own == value;
}

}  // namespace

ConfigResult BuildConfig(std::string_view dsn, const Environment& env) {
  for (const char* name : kRefused) {
    if (env(name)) throw base::TracedError(std::string("setting ") + name + " not supported");
  }

  std::map<std::string, std::string> settings{{"port", "5432"}, {"extra_float_digits", "2"}};
  for (const EnvKey& e : kEnvKeys) {
    if (std::optional<std::string> value = env(e.variable)) settings[e.key] = std::move(*value);
  }
  DsnParse parsed = ParseDsn(dsn);
  if (parsed.error) return ConfigResult{std::nullopt, std::move(parsed.error)};
  // Kept in the string's order apart from the map, so that unknown keys reach the server
  // in a stable order.
  std::vector<std::string> extra_keys;
  for (auto& [key, value] : parsed.pairs) {
    if (!IsClientKey(key) && settings.count(key) == 0) extra_keys.push_back(key);
    settings[key] = std::move(value);
  }
  auto get = [&settings](const char* key) -> const std::string* {
    auto it = settings.find(key);
    return it == settings.end() ? nullptr : &it->second;
  };

  if (const std::string* v = get("client_encoding"); v && !EncodingIsUtf8(*v)) {
    return ConfigResult{std::nullopt, "client_encoding must be absent or UTF8, not \"" + *v + "\""};
  }
  if (const std::string* v = get("datestyle"); v && *v != "ISO, MDY") {
    return ConfigResult{std::nullopt, "setting datestyle must be absent or \"ISO, MDY\", not \"" + *v + "\""};
  }

  ConnectConfig config;
  if (const std::string* v = get("connect_timeout"); v && *v != "0") {
    if (!AllDigits(*v) || v->size() > 9) {
      return ConfigResult{std::nullopt, "invalid value for parameter connect_timeout: \"" + *v + "\""};
    }
    long seconds = std::stol(*v);
    if (seconds > 0) config.timeout = std::chrono::seconds(seconds);
  }
  if (const std::string* v = get("sslmode");
      v && *v != "disable" && *v != "allow" && *v != "prefer") {
    return ConfigResult{std::nullopt, "sslmode \"" + *v + "\" is not supported: this client has no TLS"};
  }

  config.port = *get("port");
  if (!AllDigits(config.port) || config.port.size() > 5 || std::stoi(config.port) < 1 ||
      std::stoi(config.port) > 65535) {
    return ConfigResult{std::nullopt, "invalid port \"" + config.port + "\""};
  }
  const std::string* host = get("host");
  config.host = host && !host->empty() ? *host : "localhost";

  // Date style and float digits come after the caller's options so that the session ends
  // up with them whatever those options say, as it would with start-up parameters.
  std::string options;
  if (const std::string* v = get("options")) options = *v;
  AddSetting(options, "datestyle", "ISO, MDY");
  AddSetting(options, "extra_float_digits", *get("extra_float_digits"));
  if (const std::string* v = get("timezone"); v && !LibpqSendsItself(env, "PGTZ", *v)) {
    AddSetting(options, "timezone", *v);
  }
  if (const std::string* v = get("geqo"); v && !LibpqSendsItself(env, "PGGEQO", *v)) {
    AddSetting(options, "geqo", *v);
  }
  for (const std::string& key : extra_keys) AddSetting(options, key, settings[key]);

  auto& kw = config.keywords;
  kw.emplace_back("port", config.port);
  for (const char* key : {"user", "dbname", "password", "application_name", "fallback_application_name"}) {
    if (const std::string* v = get(key); v && !v->empty()) kw.emplace_back(key, *v);
  }
  kw.emplace_back("passfile", kNoPassFile);
  kw.emplace_back("options", options);
  kw.emplace_back("client_encoding", "UTF8");
  kw.emplace_back("sslmode", "disable");
  kw.emplace_back("gssencmode", "disable");
  kw.emplace_back("channel_binding", "disable");
  // libpq checks its TLS version range even with TLS off, so its variables for the range
  // (which are not ours) must not reach it.
  kw.emplace_back("ssl_min_protocol_version", "TLSv1.2");
  kw.emplace_back("ssl_max_protocol_version", "TLSv1.3");
  kw.emplace_back("target_session_attrs", "any");
  // libpq's own limit applies only to its blocking connect; ours is an Asio timer.
  kw.emplace_back("connect_timeout", "0");
  // A database cut off silently (packets dropped, no reset) must end an attempt rather than
  // leave it to the kernel's retry limits: minutes for a connect, a quarter of an hour on an
  // open connection. Data left unacknowledged for 10 s, a connect's SYN included, ends the
  // connection; so do keepalive probes on one that waits for a reply or lies idle in the
  // pool (4 s of silence, then probes 2 s apart: 10 s too where there is no user timeout).
  // A call makes at most three attempts, so a request fails within about 30 s.
  kw.emplace_back("keepalives", "1");
  kw.emplace_back("keepalives_idle", "4");
  kw.emplace_back("keepalives_interval", "2");
  kw.emplace_back("keepalives_count", "3");
  kw.emplace_back("tcp_user_timeout", "10000");
  return ConfigResult{std::move(config), std::nullopt};
}

}  // namespace pg
