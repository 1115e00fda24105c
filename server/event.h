#pragma once
#include <cstdint>
#include <string>

namespace server {

// One stored event. Every use starts from a fresh, zeroed record.
struct Event {
  std::int64_t ID = 0;
  std::string Title;
  std::string Description;
  std::string Location;
  std::string Date;  // text in both directions: never parsed or checked
};

}  // namespace server
